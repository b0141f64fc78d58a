// Runs the built program with pipes, as the host does, over the fake host library.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Result {
    int exitCode = -1;
    std::vector<std::string> lines;  // without the time prefix
};

// Starts `program` with `args` and `env` added to the environment, writes `input`, closes
// standard input and reads until the program ends (bounded: 20 s without output).
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& env, const std::string& input) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);

    std::string text;
    pollfd fd{out[0], POLLIN, 0};
    while (poll(&fd, 1, 20000) > 0) {
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    Result result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        result.lines.push_back(line.substr(line.find('|') + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

std::string library(const std::string& variant) {
    return "SPOKEWIRE_TEST_LIBANT=" + std::string(FAKEANT_DIR) + "/spokewire_fakeant_" + variant +
           ".so";
}

std::vector<std::string> startUpLines() {
    std::vector<std::string> lines{"Version|0.24.140310|"};
    for (int pass = 0; pass < 2; ++pass) {
        for (int ch = 0; ch < 8; ++ch)
            lines.push_back("channel_status|" + std::to_string(ch) +
                            "|0|STATUS_UNASSIGNED_CHANNEL|");
        if (pass == 0)
            lines.push_back("ant_available|");
    }
    lines.push_back("USB|4047|4104|8|");
    return lines;
}

TEST(SpokewireProcess, HeartRateStrapThenQuit) {
    Result r = run(SPOKEWIRE_TESTPROG, {}, {library("full")}, "-hr 1234\n-q\n");
    auto expected = startUpLines();
    expected.insert(expected.end(),
                    {"Search Started|hr|0|", "id|hr|1234|0|", "1234|heart|72|812|5|0|"});
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(r.exitCode, 0);
}

TEST(SpokewireProcess, ArgumentsAreTheFirstCommandLine) {
    Result r = run(SPOKEWIRE_TESTPROG, {"-hr", "1234"}, {library("full")}, "");
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "1234|heart|72|812|5|0|");
    EXPECT_EQ(r.exitCode, 1);  // end of input
}

TEST(SpokewireProcess, EndsWithTheCodeOfItsCause) {
    struct Case {
        const char* variant;
        std::string input;
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {"full", "", 1, startUpLines()},
        {"nostick", "-hr\n", 0, {"Version|0.24.140310|", "log|error|4|No ant stick found|1|-1|"}},
        {"incomplete",
         "",
         71,
         {"Version|0.24.140310|", "log|error|3|Failed to load ANT Library|1|-1|"}},
    };
    for (const auto& c : cases) {
        Result r = run(SPOKEWIRE_TESTPROG, {}, {library(c.variant)}, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.variant;
        EXPECT_EQ(r.lines, c.lines) << c.variant;
    }
}

}  // namespace
