#include "sensorweave/testing/PipedConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Scheduler.h"
#include "sensorweave/ConsoleProgram.h"

namespace sensorweave::testing {

namespace {

using namespace std::chrono_literals;

// Long enough for a loaded two-core machine running sanitizer builds.
constexpr auto kBound = 60s;

[[noreturn]] void stopProcess(const char* why) {
    std::fprintf(stderr, "piped console: %s\n", why);
    std::abort();
}

bool timedOut(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

}  // namespace

PipedConsole::PipedConsole() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        stopProcess("no pipes");
    inRead_ = in[0];
    inWrite_ = in[1];
    outWrite_ = out[1];
    output_.emplace(out[0], false);
    // The host reads what the console writes as it comes, so that the console never waits on
    // a full pipe; the lines are taken from what it read (newLines).
    reader_ = std::thread([this] {
        for (;;) {
            int fd;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (output_->ended())
                    return;
                fd = output_->fd();
            }
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, -1) < 0 && errno != EINTR)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            output_->readAll();
        }
    });
    program_ = std::thread([this] {
        const int code = ConsoleProgram().run(inRead_, outWrite_);
        std::lock_guard<std::mutex> lock(mutex_);
        exitCode_ = code;
        ended_.notify_all();
    });
    if (!platform::RunLoop::main().waits(kBound))
        stopProcess("the console's main loop did not come up");
}

PipedConsole::~PipedConsole() {
    if (!joined_)
        closeInput();
    if (!joined_)
        stopProcess("the console did not end when its input was closed");
    if (inWrite_ >= 0)
        close(inWrite_);
}

bool PipedConsole::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !exitCode_;
}

std::optional<int> PipedConsole::exitCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exitCode_;
}

size_t PipedConsole::unread() const {
    int bytes = 0;
    if (inRead_ < 0 || ioctl(inRead_, FIONREAD, &bytes) != 0)
        return 0;
    return static_cast<size_t>(bytes);
}

bool PipedConsole::send(const std::string& text) {
    return write(text) && awaitRead(true);
}

bool PipedConsole::sendFromAnotherThread(const std::string& text) {
    return write(text) && awaitRead(false);
}

bool PipedConsole::write(const std::string& text) {
    if (inWrite_ < 0 || !running())
        return false;
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::write(inWrite_, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool PipedConsole::awaitRead(bool runClock) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        // What the console read it handled inside the clock's run that read it.
        if (runClock)
            runUntilIdle();
        if (unread() == 0)
            return true;
        if (!running() || timedOut(deadline))
            return false;
        std::this_thread::yield();
    }
}

void PipedConsole::runUntilIdle() {
    if (running()) {
        platform::scheduler::runUntilIdle();
        if (platform::RunLoop::main().waits())
            return;
    }
    // Woken (here, or on the clock's runs while a host thread of its own wrote the command
    // that stopped it), the console's main loop ends its run: the clock no longer runs
    // meanwhile, as no queue work runs after a program's main loop.
    awaitEnd();
}

bool PipedConsole::awaitEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!exitCode_) {
        lock.unlock();
        // A loop woken for another reason waits again: the clock is run as before.
        if (platform::RunLoop::main().waits())
            return false;
        lock.lock();
        if (timedOut(deadline))
            return false;
        ended_.wait_for(lock, 10ms);
    }
    lock.unlock();
    if (!joined_) {
        program_.join();
        // Its run has returned: nothing writes to its output any more, and the host reads it
        // to its end.
        close(outWrite_);
        outWrite_ = -1;
        reader_.join();
        close(inRead_);
        inRead_ = -1;
        joined_ = true;
    }
    return true;
}

std::optional<int> PipedConsole::closeInput() {
    if (inWrite_ >= 0) {
        close(inWrite_);
        inWrite_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!joined_ && !timedOut(deadline)) {
        runUntilIdle();
        std::this_thread::yield();
    }
    return exitCode();
}

std::vector<std::string> PipedConsole::newLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    output_->readAll();
    const auto& lines = output_->lines();
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(taken_),
                                   lines.end());
    taken_ = lines.size();
    return fresh;
}

}  // namespace sensorweave::testing
