#include "platform/ble/bluez/testing/MockBluez.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace platform::ble::bluez::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Starts a helper that ends with the thread that starts it: a test stopped by a sanitizer or a
// crash runs no destructor, and a helper left running would hold its socket and the test's output
// open (CTest waits for that output to end).
int spawn(const std::vector<std::string>& arguments,
          const std::vector<std::pair<int, int>>& descriptors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : descriptors)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    std::vector<std::string> command{SW_SETPRIV, "--pdeathsig", "KILL", "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(int& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

int millisecondsLeft(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string mockWorld(const std::string& name) {
    return std::string(SW_MOCK_BLUEZ_WORLDS) + "/" + name;
}

PrivateBus::PrivateBus() {
    char folderTemplate[] = "/tmp/sw-private-bus-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        error_ = "no temporary folder";
        return;
    }
    folder_ = folderTemplate;
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << folder_
        << "/socket</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    // The daemon prints its address on descriptor 3 once it listens.
    pid_ = spawn(
        {SW_DBUS_DAEMON, "--config-file=" + folder_ + "/bus.conf", "--nofork", "--print-address=3"},
        {{pipeFds[1], 3}});
    close(pipeFds[1]);
    if (pid_ <= 0) {
        error_ = "dbus-daemon did not start";
        close(pipeFds[0]);
        return;
    }
    std::string text;
    auto deadline = SteadyClock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, millisecondsLeft(deadline)) <= 0)
            break;
        char buffer[256];
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (text.find('\n') == std::string::npos) {
        error_ = "dbus-daemon printed no address";
        return;
    }
    address_ = text.substr(0, text.find('\n'));
}

PrivateBus::~PrivateBus() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void PrivateBus::stop() {
    end(pid_);
}

MockBluez::MockBluez(const PrivateBus& bus, const std::string& world) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = spawn({SW_PYTHON3, SW_MOCK_BLUEZ_SCRIPT, "--address", bus.address(), "--world", world},
                 {{in[0], 0}, {out[1], 1}});
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ready_ = pid_ > 0 && waitForLine("ready", 20).has_value();
}

MockBluez::~MockBluez() {
    stop();
}

void MockBluez::stop() {
    end(pid_);
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
    in_ = out_ = -1;
}

bool MockBluez::readSome(int timeoutMs) {
    if (out_ < 0)
        return false;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, newline));
        taken_.push_back(false);
        pending_.erase(0, newline + 1);
    }
    return true;
}

std::optional<std::string> MockBluez::waitForLine(const std::string& prefix, double seconds) {
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(seconds));
    for (;;) {
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!taken_[i] && lines_[i].rfind(prefix, 0) == 0) {
                taken_[i] = true;
                return lines_[i];
            }
        }
        if (SteadyClock::now() >= deadline || out_ < 0)
            return std::nullopt;
        readSome(millisecondsLeft(deadline));
    }
}

std::vector<std::string> MockBluez::linesStartingWith(const std::string& prefix) {
    while (readSome(0)) {
    }
    std::vector<std::string> out;
    for (const auto& line : lines_) {
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    }
    return out;
}

bool MockBluez::command(const std::string& line, double seconds) {
    if (in_ < 0)
        return false;
    std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    return waitForLine("ok " + line, seconds).has_value();
}

SystemBusAddress::SystemBusAddress(const std::string& address) {
    if (const char* current = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        previous_ = current;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

SystemBusAddress::~SystemBusAddress() {
    if (previous_)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace platform::ble::bluez::testing
