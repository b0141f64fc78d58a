#pragma once
// A cycling power meter's measurement (0x2A63): a rider pedals in bouts and stops (SimRider),
// the meter measures the power, counts the crank and wheel revolutions with the times of their
// last events, and sums the torque of each revolution, and sends them once a second as the
// profile lays them out. A personality, drawn from a number, says which of the profile's fields
// it sends (pedal balance, accumulated torque, wheel and crank revolutions, the extreme forces,
// dead-spot angles and energy after them), whether it measures one leg (a crank or pedal on
// one side: it sends that side's half), silences after which it may start its counts again
// from 0, notifications lost on the air, a wheel count that starts far on (past 65536) and
// one that another head unit sets to 0 while the meter is heard. A trainer's meter sends the
// power its brake holds instead of the rider's. Each notification is kept with the truth it
// carried.
//
//   SimPowerMeter meter(SimPowerMeter::Personality::draw(seed));
//   script.generator = [&meter] { return meter.nextMeasurement(); };  // every second

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Types.h"
#include "platform/runtime/Clock.h"
#include "sim/ble/SimRider.h"

namespace sim::ble {

class SimPowerMeter {
  public:
    struct Personality {
        SimRider::Personality rider;
        bool withBalance = false;
        bool withTorque = false;
        bool withWheel = false;
        bool withCrank = true;
        bool withExtras = false;  // extreme forces, dead-spot angles, accumulated energy
        uint8_t location = 0x0D;  // sensor location: 5 to 8 measure one side
        // Every `silenceEvery` seconds the meter sends nothing for `silenceFor`; with `restarts`
        // it comes back with its counts, times and torque from 0. 0: never.
        double silenceEvery = 0;
        double silenceFor = 0;
        bool restarts = false;
        unsigned loseEvery = 0;  // every n-th notification is lost on the air; 0: none
        // The wheel revolutions it counted before the ride (the count it sends starts there),
        // and the notification at which another head unit sets its wheel count to 0 (0: none).
        uint32_t wheelOdometer = 0;
        uint64_t wheelSetAt = 0;
        uint64_t seed = 0;
        // 0: the plain meter (power and crank revolutions, the whole rider).
        static Personality draw(uint64_t seed);
        std::string describe() const;
        bool oneSide() const { return location >= 5 && location <= 8; }
    };
    // One notification sent: what it carried, as the truth has it (the event times unwrapped,
    // in seconds of the ride), and the start of the counts it belongs to.
    struct Sent {
        double sentAt = 0;  // seconds since 2001 on the platform clock
        bool lost = false;  // sent, and lost on the air
        int16_t power = 0;  // watts as sent (one side's for a one-sided meter)
        uint64_t wheelCount = 0, crankCount = 0;  // since the counts' start
        double wheelEventAt = 0, crankEventAt = 0;
        double torque = 0;  // newton-metres summed since the counts' start
        uint64_t epoch = 0;       // the start of all its counts (the meter started again)
        uint64_t wheelEpoch = 0;  // the start of its wheel count (also when set anew)
        // The counts and event times as they went on the air (none of a side it does not send).
        uint32_t wheelOnAir = 0;
        uint16_t wheelTicksOnAir = 0, crankOnAir = 0, crankTicksOnAir = 0;
    };
    // The power the meter measures now, instead of the rider's (a trainer's brake).
    using PowerSource = std::function<int16_t()>;

    explicit SimPowerMeter(Personality personality, PowerSource source = {});
    const Personality& personality() const { return personality_; }
    // The measurement now (empty while the meter is silent or the notification is lost).
    platform::ble::Bytes nextMeasurement();
    // The next measurement comes from a meter that started again: counts, times and torque
    // from 0.
    void startAgain();
    // The notifications sent, oldest first (the latest few hundred).
    std::vector<Sent> sent() const;
    // Every whole revolution counted and the torque summed, across its starts.
    uint64_t countedWheel() const;
    uint64_t countedCrank() const;
    double countedTorque() const;

  private:
    void rideTo(double now);
    double riderPower(double t, uint64_t n) const;

    Personality personality_;
    SimRider rider_;
    PowerSource source_;
    mutable std::mutex mutex_;
    std::optional<platform::MonoTime> start_;
    double at_ = 0;
    double wheel_ = 0, crank_ = 0;
    double wheelEventAt_ = 0, crankEventAt_ = 0;
    double torque_ = 0;
    double bootAt_ = 0;
    uint64_t epoch_ = 0;
    uint64_t wheelEpoch_ = 0;
    uint64_t count_ = 0;
    uint64_t countedWheel_ = 0, countedCrank_ = 0;
    uint32_t wheelOdometer_ = 0;  // added to the wheel count sent
    double countedTorque_ = 0;
    bool silent_ = false;
    bool startAgain_ = false;
    std::deque<Sent> sent_;
};

}  // namespace sim::ble
