// Runs the built console with pipes, as the host does.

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
    std::string out, err;
};

// Writes `input`, closes standard input and reads until the program ends (bounded: 20 s).
Result runConsole(const std::string& input, bool closeInput = true) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(SENSORWEAVE_BIN), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, SENSORWEAVE_BIN, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    if (closeInput)
        close(in[1]);

    Result result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, 20000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    if (!closeInput)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> bodies(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        out.push_back(line.substr(line.find('|') + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

}  // namespace

TEST(ConsoleProcess, RefusesBadCommandsAndExitsOnCommand13) {
    Result r = runConsole("10 0 2000\n11 0 -1.5\n8 3000\n17 0 1.5\n9 a b\n24\n\n15\n13\n",
                          /*closeInput=*/false);
    EXPECT_EQ(r.exitCode, 0);
    auto lines = bodies(r.out);
    ASSERT_GE(lines.size(), 2u);
    lines.erase(lines.begin(), lines.begin() + 2);  // the start-up "version" and radio lines
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "log|error|1|SET_LOAD: 2000. Expected between 0 and 1800|",
                  "log|error|1|SET_GRADE: -1.500. Expected between -1.000 and 1.000|",
                  "log|error|1|SET_WHEEL_CIRC: wheelCircMM:3000.0. Expected between 0 and 3000|",
                  "log|error|1|SET_BRAKE_RESISTANCE: 1.500. Expected between 0 and 1.000000|",
                  "log|error|2|unknown command: 9 with 2 params|",
                  "log|error|2|invalid command: 24. Valid values are 1 to 23|",
                  "log|error|2|invalid command: . Valid values are 1 to 23|"}));
    EXPECT_NE(r.err.find("Outta here!"), std::string::npos);
}

TEST(ConsoleProcess, EndOfInputExitsTheSameWay) {
    Result r = runConsole("12 0 3");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("Outta here!"), std::string::npos);
}
