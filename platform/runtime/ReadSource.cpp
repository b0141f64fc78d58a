#include "platform/runtime/ReadSource.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct ReadSource::State {
    int fd;
    std::shared_ptr<DispatchQueue> queue;
    std::function<void()> handler;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> started{false};
    int wakePipe[2] = {-1, -1};

    ~State() {
        if (wakePipe[0] >= 0)
            close(wakePipe[0]);
        if (wakePipe[1] >= 0)
            close(wakePipe[1]);
    }
};

namespace {

// Watches the descriptor on its own thread; the thread owns the state it needs, so the source
// can be cancelled and dropped from inside its own handler.
void watch(std::shared_ptr<ReadSource::State> state) {
    while (!state->cancelled.load()) {
        pollfd fds[2] = {{state->fd, POLLIN, 0}, {state->wakePipe[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (state->cancelled.load() || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;

        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        state->queue->async([&, state] {
            if (!state->cancelled.load())
                state->handler();
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        if (fds[0].revents & POLLNVAL)
            break;
    }
}

}  // namespace

ReadSource::ReadSource(int fd, std::shared_ptr<DispatchQueue> queue, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->queue = std::move(queue);
    state_->handler = std::move(handler);
    if (pipe2(state_->wakePipe, O_CLOEXEC) != 0) {
        state_->wakePipe[0] = state_->wakePipe[1] = -1;
    }
}

ReadSource::~ReadSource() {
    cancel();
}

void ReadSource::resume() {
    if (state_->started.exchange(true) || state_->cancelled.load())
        return;
    std::thread(watch, state_).detach();
}

void ReadSource::cancel() {
    if (state_->cancelled.exchange(true))
        return;
    if (state_->wakePipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto written = write(state_->wakePipe[1], &byte, 1);
    }
}

bool ReadSource::isCancelled() const {
    return state_->cancelled.load();
}

}  // namespace platform
