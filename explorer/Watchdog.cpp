#include "explorer/Watchdog.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace explorer {

std::chrono::steady_clock::duration scriptBound(const Script& script, std::chrono::seconds slack) {
    return slack + std::chrono::seconds(script.steps.size());
}

std::string threadStacks(pid_t pid) {
    // The process to look at may be this one: let a debugger of another process attach to it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // Bounded: while the debugger holds the process, a signal to end it (a `timeout` around the
    // explorer) goes to the debugger, and a debugger slow to read a large program's symbols on
    // a busy machine kept a hung script from ending for many minutes.
    const std::string command = "timeout -k 5 " + std::to_string(kStacksSeconds) +
                                " gdb -nx -batch -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt' </dev/null 2>&1";
    FILE* gdb = popen(command.c_str(), "r");
    if (!gdb)
        return "no stacks: gdb did not start\n";
    std::string stacks;
    std::array<char, 4096> chunk;
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), gdb)) > 0)
        stacks.append(chunk.data(), n);
    const int status = pclose(gdb);
    if (stacks.find("Thread ") == std::string::npos)
        stacks = "no stacks (gdb ended with status " + std::to_string(status) + "):\n" + stacks;
    return stacks;
}

Watchdog::Watchdog(OnHang onHang, bool withStacks)
    : onHang_(std::move(onHang)), withStacks_(withStacks), thread_([this] { watch(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::arm(std::chrono::steady_clock::duration bound) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = std::chrono::steady_clock::now() + bound;
    }
    changed_.notify_all();
}

void Watchdog::disarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_.reset();
    }
    changed_.notify_all();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!due_) {
            changed_.wait(lock);
            continue;
        }
        const auto due = *due_;
        if (changed_.wait_until(lock, due) == std::cv_status::no_timeout ||
            std::chrono::steady_clock::now() < due || !due_ || *due_ != due)
            continue;
        // The bound passed with the script still running.
        lock.unlock();
        onHang_(withStacks_ ? threadStacks(getpid()) : std::string());
        std::fflush(nullptr);
        _exit(kHangExit);
    }
}

}  // namespace explorer
