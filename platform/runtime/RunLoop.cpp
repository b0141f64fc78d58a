#include "platform/runtime/RunLoop.h"

#include "platform/runtime/DispatchQueue.h"

namespace platform {

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

bool RunLoop::runOnce(std::optional<MonoTime> limit) {
    if (scheduler::mode() == scheduler::Mode::Manual) {
        scheduler::runUntilIdle();
        return true;
    }
    return DispatchQueue::main()->drainMain(limit.value_or(MonoTime::max()));
}

void RunLoop::wakeUp() {
    DispatchQueue::main()->wakeUp();
}

}  // namespace platform
