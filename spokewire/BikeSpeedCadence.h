#pragma once
// The ANT+ bicycle speed and cadence receivers: cadence sensor, speed sensor and the combined
// speed-and-cadence sensor. One line per new revolution, and a zero line per message once a
// sensor has stopped.

#include <optional>

#include "spokewire/BackgroundPages.h"
#include "spokewire/EventTiming.h"
#include "spokewire/ISimBase.h"

namespace spokewire {

// The revolutions of a crank or a wheel as a sensor counts them: a 16-bit count and the time of
// the last one in 1/1024 s. Each message is compared with the one before; 16 messages in a row
// without a new revolution mean the crank or wheel has stopped, until it turns again. When the
// messages arrived tells how long new revolutions took where the event times cannot (a stop or
// a silence longer than their span), and whether a count that fell was started again.
class RevolutionEvents {
  public:
    // `period`: the sensor's message period in 1/32768 s.
    explicit RevolutionEvents(uint16_t period) : interval_(1024, period) {}
    // Where counting starts (the first message).
    void start(uint16_t count, uint16_t time, const Arrival& at) {
        previousCount_ = count;
        interval_.start(time, at);
    }
    // The next message; whether it brought new revolutions. A count that fell after a silence
    // was started again by the sensor: counting starts again from it, and it brings none.
    bool next(uint16_t count, uint16_t time, const Arrival& at);
    uint16_t count() const { return count_; }
    // What the last message with new revolutions brought: how many, over how long (1/1024 s;
    // none when that is not known).
    uint32_t revolutions() const { return revolutions_; }
    std::optional<uint32_t> span() const { return span_; }
    bool stopped() const { return stopped_; }

  private:
    // Faster than any wheel or crank turns (a wheel at 50 turns a second is near 380 km/h).
    static constexpr double kMostRevolutionsPerSecond = 50;
    uint16_t count_ = 0, previousCount_ = 0;
    EventInterval interval_;
    uint32_t revolutions_ = 0;
    std::optional<uint32_t> span_ = 0;
    uint8_t quietMessages_ = 0;
    bool stopped_ = false;
};

// Speed and distance from wheel revolutions and the wheel's circumference.
struct WheelDistance {
    uint32_t revolutionTotal = 0;
    std::optional<uint32_t> speed = 0;  // m/h; none when not known
    uint32_t distance = 0;              // cm
    uint32_t distanceAtLine = 0;

    // Takes the wheel's new revolutions; the distance since the last line.
    int advance(const RevolutionEvents& wheel, uint16_t circumference);
};

// A cadence sensor or a speed sensor: one crank or wheel, the page toggle and the background
// pages. Its lines come from the derived sensor.
class RevolutionSensorDisplay : public ISimBase {
  public:
    void InitializeSim();
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getTransmissionType() override { return 0; }
    double getTimerInterval() override { return 3600000.0; }
    void restartDecoding() override;
    void HandleReceive(const uint8_t* payload);
    void UpdateDisplay(uint8_t page);

  protected:
    // `backgroundName` names the sensor in its background-page lines; `period` is its message
    // period (1/32768 s).
    RevolutionSensorDisplay(const char* backgroundName, uint16_t period)
        : events(period), backgroundName_(backgroundName), period_(period) {}
    // The lines of a message; `turned` when it brought new revolutions.
    virtual void writeLines(bool turned) = 0;
    // Forgets what was measured (the sensor's settings stay).
    virtual void forgetMeasures() = 0;
    virtual void resetSensor() { forgetMeasures(); }

    RevolutionEvents events;

  private:
    const char* backgroundName_;
    uint16_t period_;
    PageToggle pageState;
    bool paged = false;
    bool seedNext = false;  // the next message starts counting afresh
    BackgroundPages background;
};

class BikeCadenceDisplay : public RevolutionSensorDisplay {
  public:
    BikeCadenceDisplay() : RevolutionSensorDisplay("cd", 8102) { InitializeSim(); }
    uint8_t getDeviceType() override { return 122; }
    uint16_t getTransmitPeriod() override { return 8102; }

  private:
    void writeLines(bool turned) override;
    void forgetMeasures() override { cadence = 0; }

    std::optional<uint8_t> cadence = 0;  // rpm; none when not known
};

class BikeSpeedDisplay : public RevolutionSensorDisplay {
  public:
    BikeSpeedDisplay() : RevolutionSensorDisplay("sp", 8118) { InitializeSim(); }
    uint8_t getDeviceType() override { return 123; }
    uint16_t getTransmitPeriod() override { return 8118; }

  private:
    void writeLines(bool turned) override;
    void forgetMeasures() override { travel = WheelDistance(); }
    void resetSensor() override;

    WheelDistance travel;
};

class BikeSpdCadDisplay : public ISimBase {
  public:
    BikeSpdCadDisplay() { InitializeSim(); }
    void InitializeSim();
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 121; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return kPeriod; }
    double getTimerInterval() override { return 3600000.0; }
    void restartDecoding() override;
    void HandleReceive(const uint8_t* payload);

  private:
    static constexpr uint16_t kPeriod = 8086;
    bool initialised = false;
    RevolutionEvents crank{kPeriod}, wheel{kPeriod};
    std::optional<uint8_t> cadence = 0;  // rpm; none when not known
    WheelDistance travel;
};

}  // namespace spokewire
