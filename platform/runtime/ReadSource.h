#pragma once
// A read source on a file descriptor: whenever the descriptor is readable (or at end of input)
// the handler runs on the given queue; it never runs twice at the same time, and the source
// waits for it to finish before watching the descriptor again.

#include <functional>
#include <memory>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

class ReadSource {
  public:
    ReadSource(int fd, std::shared_ptr<DispatchQueue> queue, std::function<void()> handler);
    ~ReadSource();
    ReadSource(const ReadSource&) = delete;
    ReadSource& operator=(const ReadSource&) = delete;

    void resume();
    // No handler starts after this returns; safe from inside the handler.
    void cancel();
    bool isCancelled() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
