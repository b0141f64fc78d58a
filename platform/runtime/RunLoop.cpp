#include "platform/runtime/RunLoop.h"

#include "platform/runtime/DispatchQueue.h"

namespace platform {

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

bool RunLoop::runOnce(std::optional<MonoTime> limit) {
    if (scheduler::mode() == scheduler::Mode::Manual) {
        scheduler::awaitManualTurnWake();
        return true;
    }
    return DispatchQueue::main()->drainMain(limit.value_or(MonoTime::max()));
}

void RunLoop::wakeUp() {
    if (scheduler::mode() == scheduler::Mode::Manual)
        scheduler::wakeManualTurn();
    else
        DispatchQueue::main()->wakeUp();
}

bool RunLoop::waits(Duration within) const {
    return scheduler::manualTurnWaits(within);
}

}  // namespace platform
