#include <gtest/gtest.h>

#include "platform/task/Task.h"

namespace {

TEST(Task, ReportsExitStatusSignalAndLaunchFailure) {
    struct Case {
        std::string path;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 0"}, 0},
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"/bin/sh", {"-c", "test \"$1\" = 'two words' && exit 9", "sh", "two words"}, 9},
        {"/bin/sh", {"-c", "kill -TERM $$"}, 128 + 15},
        {"/no/such/program", {}, platform::task::kLaunchFailedStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.args.empty() ? "" : " " + c.args.back()));
        EXPECT_EQ(platform::task::run(c.path, c.args), c.status);
    }
}

}  // namespace
