#include "platform/task/testing/PipedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace platform::task::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

int millisecondsUntil(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                    .count();
    return static_cast<int>(std::max<long long>(left, 0));
}

SteadyClock::time_point after(double seconds) {
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(seconds));
}

}  // namespace

PipedProcess::PipedProcess(const std::string& program, Options options)
    : options_(std::move(options)), out_(std::make_unique<PipeLines>(-1, options_.keepTimeStamps)) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    const auto names = [](const std::string& variable) {
        return [variable](const std::string& entry) { return nameOf(entry) == variable; };
    };
    if (std::none_of(options_.environment.begin(), options_.environment.end(), names("HOME"))) {
        home_.emplace("piped-home");
        options_.environment.push_back("HOME=" + home_->path().string());
        for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            if (std::none_of(options_.environment.begin(), options_.environment.end(),
                             names(folder)))
                options_.unset.push_back(folder);
        }
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string name = nameOf(*e);
        if (std::none_of(options_.unset.begin(), options_.unset.end(),
                         [&](const std::string& n) { return n == name; }) &&
            std::none_of(options_.environment.begin(), options_.environment.end(), names(name)))
            env.emplace_back(*e);
    }
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{program};
    args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    for (size_t sent = 0; sent < options_.inputAtStart.size();) {
        const ssize_t n =
            write(in[1], options_.inputAtStart.data() + sent, options_.inputAtStart.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = std::make_unique<PipeLines>(out[0], options_.keepTimeStamps);
    errFd_ = err[0];
}

PipedProcess::~PipedProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    closeInput();
    if (errFd_ >= 0)
        close(errFd_);
}

void PipedProcess::send(const std::string& text) {
    size_t sent = 0;
    while (in_ >= 0 && sent < text.size()) {
        ssize_t n = write(in_, text.data() + sent, text.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
}

void PipedProcess::closeInput() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

bool PipedProcess::readSome(int timeoutMs) {
    pollfd fds[2] = {{out_->fd(), POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (out_->ended() && errFd_ < 0)
        return false;
    if (poll(fds, 2, timeoutMs) <= 0)
        return true;
    if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        out_->readOnce();
    if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[4096];
        ssize_t n = read(errFd_, buffer, sizeof buffer);
        if (n <= 0) {
            close(errFd_);
            errFd_ = -1;
        } else {
            err_.append(buffer, static_cast<size_t>(n));
        }
    }
    return !out_->ended() || errFd_ >= 0;
}

bool PipedProcess::waitFor(const std::function<bool(const std::string&)>& matches, double seconds) {
    const auto deadline = after(seconds);
    const auto& lines = out_->lines();
    for (size_t i = cursor_;;) {
        for (; i < lines.size(); ++i) {
            if (matches(lines[i])) {
                cursor_ = i + 1;
                return true;
            }
        }
        if (out_->ended() || SteadyClock::now() >= deadline)
            return false;
        readSome(millisecondsUntil(deadline));
    }
}

bool PipedProcess::waitForLine(const std::string& exact, double seconds) {
    return waitFor([&](const std::string& line) { return line == exact; }, seconds);
}

bool PipedProcess::waitForPrefix(const std::string& prefix, double seconds) {
    return waitFor([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, seconds);
}

bool PipedProcess::contains(const std::string& line) const {
    return std::find(lines().begin(), lines().end(), line) != lines().end();
}

int PipedProcess::finish(double seconds) {
    closeInput();
    if (exited_)
        return status_;
    if (pid_ <= 0)
        return -1;
    const auto deadline = after(seconds);
    // The streams end when the program (and anything that inherited them) has gone.
    while (SteadyClock::now() < deadline && readSome(millisecondsUntil(deadline))) {
    }
    // The streams are closed; the program's end is awaited on its process descriptor.
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) {
        int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pollfd ended{fd, POLLIN, 0};
        if (fd >= 0 && poll(&ended, 1, millisecondsUntil(deadline)) > 0)
            done = waitpid(pid_, &status, 0);
        if (fd >= 0)
            close(fd);
    }
    if (done != pid_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    return status_;
}

TemporaryFile::TemporaryFile(const std::string& stem)
    : path_((std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + stem))
                .string()) {}

TemporaryFile::~TemporaryFile() {
    holds(nullptr);
}

void TemporaryFile::holds(const char* content) const {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (content)
        std::ofstream(path_) << content;
}

}  // namespace platform::task::testing
