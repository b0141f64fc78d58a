#include "tests/ConsoleProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace sensorweave::testing {

ConsoleProcess::ConsoleProcess(const std::string& simWorld,
                               const std::vector<std::string>& environment) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // The child's environment: ours without SIM_WORLD and the system bus, plus the requested
    // world and environment; a system bus that is nowhere unless one is given.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "SIM_WORLD=", 10) != 0 &&
            std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0)
            env.emplace_back(*e);
    }
    if (!simWorld.empty())
        env.push_back("SIM_WORLD=" + simWorld);
    env.insert(env.end(), environment.begin(), environment.end());
    bool busGiven = std::any_of(environment.begin(), environment.end(), [](const std::string& e) {
        return e.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0;
    });
    if (!busGiven)
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    char* argv[] = {const_cast<char*>(SENSORWEAVE_BIN), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, SENSORWEAVE_BIN, &actions, nullptr, argv, envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    errFd_ = err[0];
}

ConsoleProcess::~ConsoleProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    closeInput();
    if (out_ >= 0)
        close(out_);
    if (errFd_ >= 0)
        close(errFd_);
}

void ConsoleProcess::send(const std::string& text) {
    if (in_ >= 0) [[maybe_unused]]
        auto n = write(in_, text.data(), text.size());
}

void ConsoleProcess::closeInput() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

bool ConsoleProcess::readSome(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return false;
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(fds[i].fd);
            (i == 0 ? out_ : errFd_) = -1;
            continue;
        }
        any = true;
        if (i == 1) {
            err_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            lines_.push_back(line.substr(line.find('|') + 1));
        }
    }
    return any || out_ >= 0 || errFd_ >= 0;
}

bool ConsoleProcess::waitForLine(const std::string& prefix, double seconds, size_t from) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t checked = from;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            if (lines_[checked].rfind(prefix, 0) == 0)
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || out_ < 0)
            return false;
        readSome(static_cast<int>(left));
    }
}

int ConsoleProcess::finish() {
    closeInput();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((out_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < deadline) {
        readSome(1000);
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
}

}  // namespace sensorweave::testing
