#include "ant_lib/system/DSIClock.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "ant_lib/system/DSIThread.h"

namespace {

class RealClock : public DSIClockSource {
  public:
    uint32_t systemTimeMs() override {
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return 0;
        return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                     static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    }

    uint8_t timedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                      uint32_t milliseconds) override {
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
            return DSI_THREAD_EFAIL;
        const uint64_t deadlineNs = static_cast<uint64_t>(milliseconds) * 1000000u +
                                    static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                                    static_cast<uint64_t>(now.tv_nsec);
        timespec deadline{};
        deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000u);
        deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000u);
        const int result = pthread_cond_timedwait(cond, mutex, &deadline);
        if (result == 0)
            return DSI_THREAD_ENONE;
        return result == ETIMEDOUT ? DSI_THREAD_ETIMEOUT : DSI_THREAD_EFAIL;
    }

    void sleep(uint32_t milliseconds) override {
        timespec remaining{static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }
};

std::atomic<DSIClockSource*> gInstalled{nullptr};

}  // namespace

DSIClockSource& DSIClock_Real() {
    static RealClock clock;
    return clock;
}

void DSIClock_Install(DSIClockSource* source) {
    gInstalled.store(source);
}

DSIClockSource& DSIClock_Current() {
    DSIClockSource* source = gInstalled.load();
    return source != nullptr ? *source : DSIClock_Real();
}

DSIClockSource& DSIClock_ThreadEnds() {
    DSIClockSource& current = DSIClock_Current();
    return current.timesThreadEnds() ? current : DSIClock_Real();
}
