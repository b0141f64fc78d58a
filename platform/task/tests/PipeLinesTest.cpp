#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/task/PipeLines.h"

using platform::task::PipeLines;

namespace {

void put(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace

// What one read brings is cut into whole lines in order: a line that comes in parts waits for
// its end, several lines in one read are each kept, time stamps are cut unless kept, and the
// end of the pipe is seen.
TEST(PipeLines, KeepsWholeLinesInOrderWhateverEachReadBrings) {
    for (const bool keep : {false, true}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        PipeLines lines(ends[0], keep);
        EXPECT_FALSE(lines.readOnce());  // nothing there: the read does not wait
        put(ends[1], "01:02:03:04:005|heart|0|7");
        lines.readAll();
        EXPECT_TRUE(lines.lines().empty());
        put(ends[1], "2|\n01:02:03:04:006|searching|hr|1|\nno stamp\n01:02");
        lines.readAll();
        const std::vector<std::string> expected =
            keep ? std::vector<std::string>{"01:02:03:04:005|heart|0|72|",
                                            "01:02:03:04:006|searching|hr|1|", "no stamp"}
                 : std::vector<std::string>{"heart|0|72|", "searching|hr|1|", "no stamp"};
        EXPECT_EQ(lines.lines(), expected);
        close(ends[1]);
        lines.readAll();
        EXPECT_TRUE(lines.ended());
        EXPECT_EQ(lines.lines(), expected);  // an unended last part is no line
    }
}

TEST(PipeLines, FieldsAreWhatTheBarsSeparate) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(PipeLines::fieldsOf("heart|0|72|"), (Fields{"heart", "0", "72"}));
    EXPECT_EQ(PipeLines::fieldsOf("id|hr|1234|0"), (Fields{"id", "hr", "1234", "0"}));
    EXPECT_EQ(PipeLines::fieldsOf("log||x|"), (Fields{"log", "", "x"}));
    EXPECT_EQ(PipeLines::fieldsOf(""), Fields{});
}
