#pragma once
// Periodic work on a queue that holds nothing strongly: neither the queue nor its owner. A
// stopped repeater leaves only a flag behind in the queue, so it never keeps a queue (or the
// objects around it) alive past their owners.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/runtime/DispatchQueue.h"

namespace sim::ble {

class Repeater {
  public:
    Repeater() = default;
    // Runs `tick` every `period` on `queue`, the first time one period from now.
    Repeater(const std::shared_ptr<platform::DispatchQueue>& queue, platform::Duration period,
             std::function<void()> tick);
    ~Repeater() { stop(); }
    Repeater(Repeater&&) = default;
    Repeater& operator=(Repeater&& other) {
        stop();
        stop_ = std::move(other.stop_);
        return *this;
    }

    void stop() {
        if (stop_)
            stop_->store(true);
    }

  private:
    static void schedule(std::weak_ptr<platform::DispatchQueue> queue, platform::MonoTime due,
                         platform::Duration period, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<std::function<void()>> tick);

    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace sim::ble
