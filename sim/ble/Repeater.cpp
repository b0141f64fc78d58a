#include "sim/ble/Repeater.h"

namespace sim::ble {

Repeater::Repeater(const std::shared_ptr<platform::DispatchQueue>& queue, platform::Duration period,
                   std::function<void()> tick)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
    schedule(queue, platform::Clock::now() + period, period, stop_,
             std::make_shared<std::function<void()>>(std::move(tick)));
}

void Repeater::schedule(std::weak_ptr<platform::DispatchQueue> queue, platform::MonoTime due,
                        platform::Duration period, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::function<void()>> tick) {
    auto q = queue.lock();
    if (!q || *stop)
        return;
    q->schedule(
        due,
        [queue, due, period, stop, tick] {
            if (*stop)
                return;
            (*tick)();
            // Keep the phase: firing n is due at start + n * period.
            schedule(queue, due + period, period, stop, tick);
        },
        true);
}

}  // namespace sim::ble
