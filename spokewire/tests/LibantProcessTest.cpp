// The built program over the project's ANT host library and its simulated stick (SIM_WORLD),
// as the host runs it: commands written to standard input, lines read with bounded waits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kWorld = R"({ "ant": {
  "stick": { "channels": 8, "vid": 4047, "pid": 4104 },
  "sensors": [
    { "deviceNumber": 1234, "deviceType": 120, "transmissionType": 1, "rfFrequency": 57,
      "period": 8070, "networkKey": "3C7E19D4A258E60B",
      "pages": ["0400000000040448", "8400000440070548"] },
    { "deviceNumber": 4321, "deviceType": 11, "transmissionType": 5, "rfFrequency": 57,
      "period": 8182, "networkKey": "3C7E19D4A258E60B",
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "1003FF5A2C016400",
                "1004FF5A90016400", "1005FF5AF4016400", "1006FF5A58026400"] },
    { "deviceNumber": 777, "deviceType": 17, "transmissionType": 5, "rfFrequency": 57,
      "period": 8192, "networkKey": "3C7E19D4A258E60B",
      "pages": ["1019140A88130000", "1901551000C80000"],
      "answers": [ { "acknowledged": "31", "pages": ["473100000000FFFF"] } ] } ] } })";

// One running program with pipes.
class Program {
  public:
    explicit Program(const std::vector<std::string>& env) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> keep;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("SIM_WORLD=", 0) != 0)
                keep.push_back(*e);
        keep.insert(keep.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : keep)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(SPOKEWIRE_BIN), nullptr};
        EXPECT_EQ(posix_spawn(&pid, SPOKEWIRE_BIN, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~Program() {
        if (input >= 0)
            close(input);
        if (pid > 0 && exitCode() == -2)
            kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        close(output);
    }

    void write(const std::string& text) {
        ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        close(input);
        input = -1;
    }
    // Reads lines (time prefix cut off) until one satisfies `done` or 20 s pass without it.
    bool readUntil(const std::function<bool(const std::string&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            size_t newline;
            while ((newline = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                line = line.substr(line.find('|') + 1);
                lines.push_back(line);
                if (done(line))
                    return true;
            }
            pollfd fd{output, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        return false;
    }
    bool readLine(const std::string& wanted) {
        return readUntil([&](const std::string& line) { return line == wanted; });
    }
    // Waits (bounded: 20 s) for the program to end; its exit code.
    int wait() {
        for (int i = 0; i < 200; ++i) {
            int code = exitCode();
            if (code != -2)
                return code;
            readUntil([](const std::string&) { return true; });
            pollfd none{-1, 0, 0};
            poll(&none, 0, 100);
        }
        return -2;
    }

    std::vector<std::string> lines;

  private:
    pid_t pid = -1;
    int input = -1, output = -1;
    int finished = -2;
    std::string buffer;

    int exitCode() {
        if (finished != -2)
            return finished;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return -2;
        finished = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return finished;
    }
};

class SimulatedStick : public ::testing::Test {
  protected:
    std::filesystem::path world;
    void SetUp() override {
        world = std::filesystem::temp_directory_path() /
                ("spokewire-world-" + std::to_string(getpid()) + ".json");
        std::ofstream(world) << kWorld;
    }
    void TearDown() override { std::filesystem::remove(world); }
    std::vector<std::string> env() { return {"SIM_WORLD=" + world.string()}; }
};

TEST_F(SimulatedStick, StartsUpThenHeartRateStrapThenQuits) {
    Program p(env());
    ASSERT_TRUE(p.readUntil([](const std::string& l) { return l.rfind("USB|", 0) == 0; }));
    // Version, the first answer set of channel statuses, then ant_available; the second answer
    // set and the USB line after it, in any order.
    ASSERT_GE(p.lines.size(), 10u);
    EXPECT_EQ(p.lines[0], "Version|0.24.140310|");
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_EQ(p.lines[1 + ch],
                  "channel_status|" + std::to_string(ch) + "|0|STATUS_UNASSIGNED_CHANNEL|");
    EXPECT_EQ(p.lines[9], "ant_available|");
    EXPECT_EQ(p.lines.back(), "USB|4047|4104|8|");

    p.write("-hr 1234\n");
    ASSERT_TRUE(p.readLine("1234|heart|72|812|5|0|"));
    auto seen = [&](const std::string& line) {
        return std::find(p.lines.begin(), p.lines.end(), line) != p.lines.end();
    };
    EXPECT_TRUE(seen("Search Started|hr|0|"));
    EXPECT_TRUE(seen("id|hr|1234|0|"));
    p.write("-q\n");
    EXPECT_EQ(p.wait(), 0);
}

TEST_F(SimulatedStick, EndOfInputExitsOne) {
    Program p(env());
    ASSERT_TRUE(p.readLine("ant_available|"));
    p.closeInput();
    EXPECT_EQ(p.wait(), 1);
}

TEST_F(SimulatedStick, PowerMeterAndFecTrainer) {
    Program p(env());
    ASSERT_TRUE(p.readUntil([](const std::string& l) { return l.rfind("USB|", 0) == 0; }));
    p.write("-pw 4321\n");
    ASSERT_TRUE(p.readUntil(
        [](const std::string& l) { return l.rfind("4321|power|100|90|-1|-1|-1|", 0) == 0; }));
    p.write("-fec 777\n");
    ASSERT_TRUE(p.readLine("Search Started|fec|1|"));
    p.write("-setLoad 1 200\n");
    ASSERT_TRUE(p.readUntil(
        [](const std::string& l) { return l.rfind("777|power|200|85|18000|", 0) == 0; }));
    p.write("-powerOut\n-broadcastPower 250 36 90\n");
    ASSERT_TRUE(p.readLine("powerOutOpen|63333|2|"));
    p.write("-q\n");
    EXPECT_EQ(p.wait(), 0);
}

TEST(NoStick, LogsAndExitsZero) {
    Program p({});
    ASSERT_TRUE(p.readLine("log|error|4|No ant stick found|1|-1|"));
    EXPECT_EQ(p.wait(), 0);
}

}  // namespace
