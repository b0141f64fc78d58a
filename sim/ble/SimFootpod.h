#pragma once
// A running speed and cadence sensor (0x2A53) on a runner: the speed and cadence now, and where
// its personality sends them, the stride length and the total distance since it started. It may
// fall silent now and then and come back with its total from 0, as one that restarted. What
// each notification carried is kept, with the truth.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Types.h"
#include "platform/runtime/Clock.h"

namespace sim::ble {

class SimFootpod {
  public:
    struct Personality {
        bool withStride = false;
        // With the stride length in only two notifications of every three (as a pod that
        // sends it while it knows one).
        bool strideNowAndThen = false;
        bool withDistance = false;
        double silenceEvery = 0;  // seconds; 0: never silent
        double silenceFor = 0;
        bool restarts = false;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Sent {
        double sentAt = 0;  // seconds since 2001 on the platform clock
        double speed = 0;   // m/s, as sent (1/256)
        int cadence = 0;
        std::optional<double> strideLength;  // m, as sent (1/100); none when left out
        // The strides it measured up to this notification, from its first: each stretch since
        // the one before, when both carry a cadence and it sent without a break (no silence of
        // its own, its link up, not quiet), at this one's cadence.
        double stridesMeasured = 0;
    };
    // Notifications further apart than this (seconds) have a silence between them.
    static constexpr double kUnbrokenGap = 5.5;

    explicit SimFootpod(Personality personality);
    platform::ble::Bytes nextMeasurement();
    std::vector<Sent> sent() const;
    const Personality& personality() const { return personality_; }
    // Every metre the pod measured, restarts aside.
    double countedDistance() const;

  private:
    Personality personality_;
    mutable std::mutex mutex_;
    std::optional<platform::MonoTime> start_;
    double at_ = 0, total_ = 0, counted_ = 0;
    bool silent_ = false;
    std::optional<Sent> last_;
    std::deque<Sent> sent_;
    uint64_t notifications_ = 0;
};

}  // namespace sim::ble
