#include "VLConnector/display/service/VLInOrderTeller.h"

#include <exception>
#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"

void VLInOrderTeller::queue(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

void VLInOrderTeller::tell() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (telling_)
            return;  // that thread makes these too, in their turn
        telling_ = true;
    }
    for (;;) {
        Call next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (calls_.empty()) {
                telling_ = false;
                return;
            }
            next = std::move(calls_.front());
            calls_.pop_front();
        }
        make(next);
    }
}

void VLInOrderTeller::make(const Call& call) const {
    // The exception is not passed on: it would leave the calls behind it untold and this
    // teller taken for ever, on a queue of the library's where nobody could catch it.
    try {
        if (call)
            call();
    } catch (const std::exception& e) {
        VL_DEBUG_LOG("ERROR: %s threw: %s", whose_, e.what());
    } catch (...) {
        VL_DEBUG_LOG("ERROR: %s threw", whose_);
    }
}
