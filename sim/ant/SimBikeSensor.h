#pragma once
// ANT+ bicycle speed, cadence and combined speed-and-cadence sensors on a rider: the wheel and
// the cranks turn at rates that rise and fall, each revolution an event whose time (1/1024 s,
// 16 bits) and count (16 bits) the pages carry. The rider may stop now and then, for longer
// than the event time's span too; while stopped the pages repeat the last event. A personality
// chooses the rider's rates and stops, whether the sensor starts its counts and event times again
// from 0 when it comes back after a silence (a battery change, asleep), whether background pages
// (operating time, manufacturer, product) take the place of the main page now and then (speed
// and cadence sensors only: their pages carry the events all the same) and whether broadcasts
// are lost on the air. What each page carried is kept, unwrapped, with what was counted.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/ant/SimAntDevices.h"

namespace simant {

class SimBikeSensor : public SimLiveDevice {
  public:
    enum class Kind { Speed, Cadence, SpeedAndCadence };

    struct Personality {
        double wheelRpm = 200;   // the rider's mean, wheel revolutions a minute
        double crankRpm = 85;    // and the cranks'
        double swing = 0;        // share of the mean either side
        double rideSeconds = 0;  // riding before each stop; 0: never stops
        double stopSeconds = 0;
        bool restarts = false;
        int backgroundEvery = 0;  // a background page in place of every n-th main page; 0: never
        int lostEvery = 0;        // every n-th broadcast lost; 0: none
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    // One wheel's or cranks' last event as a page carried it, unwrapped: its time in 1/1024 s
    // and the revolutions, both since the sensor last started its counts.
    struct Events {
        uint64_t ticks = 0;
        uint64_t revolutions = 0;
    };
    struct Sent {
        uint32_t atMs = 0;   // library clock
        uint64_t epoch = 0;  // counts of two starts do not pair
        Events wheel, crank;
        bool moving = true;  // the rider rode at the page's time (false: stood)
    };

    SimBikeSensor(Kind kind, uint16_t deviceNumber, MsClock clock, Personality personality);
    static uint8_t deviceTypeOf(Kind kind);
    static uint16_t periodOf(Kind kind);

    Kind kind() const { return kind_; }
    const Personality& personality() const { return personality_; }
    // When it was made (library clock, ms).
    uint32_t startMs() const { return startMs_; }
    // The pages it sent, oldest first (the last thousand).
    std::vector<Sent> sent() const;
    // Every revolution counted up to the last page, starts again aside.
    uint64_t countedWheel() const;
    uint64_t countedCrank() const;

  protected:
    Bytes pageNow(uint64_t n, uint32_t nowMs) override;

  private:
    struct Turning {
        double phase = 0;      // of the revolution under way
        double lastEvent = 0;  // seconds of the sensor's life
        uint64_t revolutions = 0, counted = 0;
    };
    // The rider up to `t` (seconds of the sensor's life).
    void rideTo(double t);
    bool moving(double t) const;
    Events eventsOf(const Turning& turning) const;

    Kind kind_;
    Personality personality_;
    uint32_t startMs_;
    double riddenTo_ = 0, epochStart_ = 0;
    std::optional<uint32_t> previousMs_;
    uint64_t epoch_ = 0, broadcasts_ = 0, mainPages_ = 0;
    Turning wheel_, crank_;
    std::deque<Sent> sent_;
};

}  // namespace simant
