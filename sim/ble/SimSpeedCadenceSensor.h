#pragma once
// A speed and cadence sensor: the Cycling Speed and Cadence service with its measurement (wheel
// and crank revolutions with their event times, once a second), feature, SC control point (the
// odometer is set to the revolutions written) and the system's own speed and cadence control
// point (0xEB8B), which sets the sensor's clock, sends the 52 weekly odometer records it keeps
// as 02 notifications before its answer, and reads and writes the gear ratio. A request it does
// not know is answered "not supported".
//
//   auto sensor = std::make_shared<sim::ble::SimSpeedCadenceSensor>();
//   world->addPeripheral(sim::ble::speedCadenceSensor("…identifier…", "KADENZ 1", sensor));

#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ble/SimRider.h"
#include "sim/ble/World.h"

namespace sim::ble {

class SimSpeedCadenceSensor {
  public:
    static constexpr uint8_t kWeeks = 52;

    struct Personality {
        SimRider::Personality rider;
        bool withWheel = true;
        bool withCrank = true;
        // Every `silenceEvery` seconds the sensor sends nothing for `silenceFor` (out of reach,
        // asleep); with `restarts` it comes back with its counts and times from 0. 0: never.
        double silenceEvery = 0;
        double silenceFor = 0;
        bool restarts = false;
        // The result with which it refuses to set its wheel count ("invalid parameter" 03 or
        // "operation failed" 04); 0: it sets it.
        uint8_t refusesCountWith = 0;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    // One notification sent: the counts and the event times as the truth has them (unwrapped:
    // seconds of the ride), and the restart it belongs to (counts of two restarts do not pair),
    // and for the wheel the setting of its count too (a set count starts the wheel's alone).
    struct Sent {
        double sentAt = 0;  // seconds since 2001 on the platform clock
        bool withWheel = false, withCrank = false;
        uint64_t wheelCount = 0, crankCount = 0;  // since the last restart or setting
        double wheelEventAt = 0, crankEventAt = 0;
        uint64_t epoch = 0;
        uint64_t wheelSet = 0;
        // The counts and event times as they went on the air.
        uint32_t wheelOnAir = 0;
        uint16_t wheelTicksOnAir = 0, crankOnAir = 0, crankTicksOnAir = 0;
    };

    SimSpeedCadenceSensor() : SimSpeedCadenceSensor(Personality{}) {}
    explicit SimSpeedCadenceSensor(Personality personality);
    const Personality& personality() const { return personality_; }
    // The notifications sent, oldest first (the latest few hundred).
    std::vector<Sent> sent() const;
    // Every whole wheel and crank turn the sensor counted (restarts and settings aside).
    uint64_t countedWheel() const;
    uint64_t countedCrank() const;

    // The notifications that answer a write to the SC control point or to the vendor one.
    std::vector<Reply> answerControlPoint(const Bytes& written);
    std::vector<Reply> answerVendorControlPoint(const Bytes& written);
    // The measurement now (empty while the sensor is silent).
    Bytes nextMeasurement();
    // The next measurement comes from a sensor that started again: counts and times from 0 (a
    // sensor switched off and on, whatever its personality).
    void startAgain();

    uint32_t wheelRevolutions() const;
    uint16_t gearNumerator() const;
    uint16_t gearDenominator() const;

  private:
    // Rides on to `now` (seconds since the sensor's start).
    void rideTo(double now);

    Personality personality_;
    SimRider rider_;
    mutable std::mutex mutex_;
    std::optional<platform::MonoTime> start_;
    double at_ = 0;                             // how far the ride has been followed
    double wheel_ = 0, crank_ = 0;              // turns since the last restart, in part
    double wheelEventAt_ = 0, crankEventAt_ = 0;
    double bootAt_ = 0;                         // the event times count from here
    uint64_t epoch_ = 0;
    uint64_t wheelSet_ = 0;
    uint64_t countedWheel_ = 0, countedCrank_ = 0;
    bool silent_ = false;
    bool startAgain_ = false;
    std::deque<Sent> sent_;
    uint32_t wheelRevolutions_ = 0;  // the whole turns sent
    uint16_t gearNumerator_ = 34;
    uint16_t gearDenominator_ = 17;
};

// The sensor's peripheral, driven by `sensor`.
PeripheralSpec speedCadenceSensor(const std::string& identifier, const std::string& name,
                                  std::shared_ptr<SimSpeedCadenceSensor> sensor);

}  // namespace sim::ble
