#include "platform/runtime/TimeZone.h"

#include <chrono>
#include <mutex>

namespace platform {

namespace {

// Whole seconds since 1970 (rounded down) and the milliseconds of that second.
std::time_t splitSeconds(WallTime t, int* milliseconds) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(ms / 1000);
    long rest = static_cast<long>(ms % 1000);
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    if (milliseconds)
        *milliseconds = static_cast<int>(rest);
    return secs;
}

class FixedTimeZone : public TimeZone {
  public:
    explicit FixedTimeZone(ZoneOffsets offsets) : offsets_(offsets) {}
    ZoneOffsets offsetsAt(WallTime) const override { return offsets_; }

  private:
    ZoneOffsets offsets_;
};

class SystemTimeZone : public TimeZone {
  public:
    ZoneOffsets offsetsAt(WallTime t) const override {
        std::tm local = localTime(t, nullptr);
        const auto total = static_cast<int32_t>(local.tm_gmtoff);
        if (local.tm_isdst <= 0)
            return {total, 0};
        // The standard offset is the one in force at an instant of the same year without
        // daylight saving: mid-January or mid-July, whichever hemisphere the zone is in.
        for (int month : {0, 6}) {
            std::tm probe{};
            probe.tm_year = local.tm_year;
            probe.tm_mon = month;
            probe.tm_mday = 15;
            probe.tm_hour = 12;
            std::time_t at = timegm(&probe);
            std::tm there{};
            if (localtime_r(&at, &there) && there.tm_isdst == 0) {
                const auto standard = static_cast<int32_t>(there.tm_gmtoff);
                return {standard, total - standard};
            }
        }
        return {total - 3600, 3600};  // daylight saving all year: assume the usual hour
    }

    std::tm localTime(WallTime t, int* milliseconds) const override {
        std::time_t secs = splitSeconds(t, milliseconds);
        std::tm out{};
        localtime_r(&secs, &out);
        return out;
    }
};

std::mutex& currentMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const TimeZone>& currentZone() {
    static std::shared_ptr<const TimeZone> zone;
    return zone;
}

}  // namespace

std::tm TimeZone::localTime(WallTime t, int* milliseconds) const {
    const ZoneOffsets offsets = offsetsAt(t);
    std::time_t secs = splitSeconds(t, milliseconds) + offsets.totalSeconds();
    std::tm out{};
    gmtime_r(&secs, &out);
    out.tm_isdst = offsets.daylightSavingSeconds != 0 ? 1 : 0;
    out.tm_gmtoff = offsets.totalSeconds();
    out.tm_zone = nullptr;
    return out;
}

std::shared_ptr<const TimeZone> TimeZone::system() {
    static const auto zone = std::make_shared<const SystemTimeZone>();
    return zone;
}

std::shared_ptr<const TimeZone> TimeZone::fixed(int32_t standardSeconds,
                                                int32_t daylightSavingSeconds) {
    return std::make_shared<const FixedTimeZone>(
        ZoneOffsets{standardSeconds, daylightSavingSeconds});
}

std::shared_ptr<const TimeZone> TimeZone::current() {
    std::lock_guard<std::mutex> lock(currentMutex());
    return currentZone() ? currentZone() : system();
}

void TimeZone::setCurrent(std::shared_ptr<const TimeZone> zone) {
    std::lock_guard<std::mutex> lock(currentMutex());
    currentZone() = std::move(zone);
}

ScopedTimeZone::ScopedTimeZone(std::shared_ptr<const TimeZone> zone) {
    std::lock_guard<std::mutex> lock(currentMutex());
    previous_ = std::move(currentZone());
    currentZone() = std::move(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
    std::lock_guard<std::mutex> lock(currentMutex());
    currentZone() = std::move(previous_);
}

}  // namespace platform
