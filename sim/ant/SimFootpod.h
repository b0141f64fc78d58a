#pragma once
// An ANT+ footpod (stride-based speed and distance) on a runner whose speed rises and falls:
// page 1 carries the time of the last stride (1/200 s, rolling at 256 s), the distance (1/16 m,
// rolling at 256 m), the speed (1/256 m/s) and the strides (rolling at 256); page 2 the cadence
// (1/16 strides a minute) and the speed. The runner may stop now and then. A personality chooses
// whether page 1 carries the speed (0 otherwise; one that carries it sends 0 when the runner
// stands), how often page 2 takes the place of page 1,
// whether the footpod starts its counts again from 0 when it comes back after a silence, and
// whether broadcasts are lost on the air. What each page carried is kept, with the truth.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/ant/SimAntDevices.h"

namespace simant {

class SimFootpod : public SimLiveDevice {
  public:
    static constexpr uint16_t kPeriod = 8134;

    struct Personality {
        double meanSpeed = 3.0;  // m/s
        double swing = 0;        // m/s either side
        double cadence = 85;     // strides a minute while running
        double runSeconds = 0;   // running before each stop; 0: never stops
        double stopSeconds = 0;
        bool speedOnPage1 = true;
        int secondPageEvery = 2;  // page 2 in place of every n-th page 1
        bool restarts = false;
        int lostEvery = 0;  // every n-th broadcast lost; 0: none
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Sent {
        uint32_t atMs = 0;  // library clock
        int page = 0;
        double speed = 0;    // m/s as the page carries it (in 1/256)
        double cadence = 0;  // page 2 only, as carried (in 1/16)
        // Everything counted up to the page, starts again aside.
        double distance = 0;  // m
        uint64_t strides = 0;
    };

    SimFootpod(uint16_t deviceNumber, MsClock clock, Personality personality);
    const Personality& personality() const { return personality_; }
    // The pages it sent, oldest first (the last thousand).
    std::vector<Sent> sent() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;

  private:
    bool running(double t) const;
    double speedAt(double t) const;
    void runTo(double t);

    Personality personality_;
    uint32_t startMs_;
    std::optional<uint32_t> previousMs_;
    double ranTo_ = 0, phase_ = 0, lastStride_ = 0, epochStart_ = 0;
    double distance_ = 0, epochDistance_ = 0;  // m
    uint64_t strides_ = 0, epochStrides_ = 0, broadcasts_ = 0, pages_ = 0;
    std::deque<Sent> sent_;
};

}  // namespace simant
