#pragma once
// A heart-rate strap (Heart Rate Measurement, 0x2A37) on a rider whose heart rate rises and falls
// with the effort: each notification carries the rate now, as 8 or 16 bits, with the energy spent
// and the R-R intervals of the beats since the last one where its personality sends them. Some
// straps send 0 ("no reading") before they have found the beat, and again when the contact is
// lost. What each notification carried is kept, with the truth.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Types.h"
#include "platform/runtime/Clock.h"

namespace sim::ble {

class SimHeartRateStrap {
  public:
    struct Personality {
        bool wide = false;        // 16-bit rate
        bool withEnergy = false;
        bool withIntervals = false;
        int noReadingFirst = 0;   // notifications of 0 before the first rate
        int noReadingEvery = 0;   // and one of every n afterwards; 0: none
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Sent {
        double sentAt = 0;            // seconds since 2001 on the platform clock
        std::optional<int> rate;      // none: "no reading"
        // The beats it measured up to this notification, from its first: each stretch since
        // the one before, when both carry a rate and the strap sent without a break (no
        // silence: it sends only while it has a link and is not quiet), at this one's rate.
        double beatsMeasured = 0;
    };
    // Notifications further apart than this (seconds) have a silence between them.
    static constexpr double kUnbrokenGap = 5.5;

    explicit SimHeartRateStrap(Personality personality);
    platform::ble::Bytes nextMeasurement();
    std::vector<Sent> sent() const;
    const Personality& personality() const { return personality_; }

  private:
    Personality personality_;
    mutable std::mutex mutex_;
    std::optional<platform::MonoTime> start_;
    uint64_t count_ = 0;
    uint16_t energy_ = 0;
    double lastBeatAt_ = 0;
    std::optional<Sent> last_;
    std::deque<Sent> sent_;
};

}  // namespace sim::ble
