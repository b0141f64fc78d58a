#pragma once
// The ANT+ bicycle speed and cadence receivers: cadence sensor, speed sensor and the combined
// speed-and-cadence sensor. One line per new revolution, and a zero line per message once a
// sensor has stopped.

#include "spokewire/BackgroundPages.h"
#include "spokewire/ISimBase.h"

namespace spokewire {

// The revolutions of a crank or a wheel as a sensor counts them: a 16-bit count and the time of
// the last one in 1/1024 s. Each message is compared with the one before; 16 messages in a row
// without a new revolution mean the crank or wheel has stopped, until it turns again.
class RevolutionEvents {
  public:
    // Where counting starts (the first message).
    void start(uint16_t count, uint16_t time) {
        previousCount_ = count;
        previousTime_ = time;
    }
    // The next message; whether it brought new revolutions.
    bool next(uint16_t count, uint16_t time);
    uint16_t count() const { return count_; }
    // What the last message with new revolutions brought: how many, over how long.
    uint32_t revolutions() const { return revolutions_; }
    uint16_t span() const { return span_; }
    bool stopped() const { return stopped_; }

  private:
    uint16_t count_ = 0, previousCount_ = 0;
    uint16_t previousTime_ = 0;
    uint32_t revolutions_ = 0;
    uint16_t span_ = 0;
    uint8_t quietMessages_ = 0;
    bool stopped_ = false;
};

// Speed and distance from wheel revolutions and the wheel's circumference.
struct WheelDistance {
    uint32_t revolutionTotal = 0;
    uint32_t speed = 0;     // m/h
    uint32_t distance = 0;  // cm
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
    void HandleReceive(const uint8_t* payload);
    void UpdateDisplay(uint8_t page);

  protected:
    // `backgroundName` names the sensor in its background-page lines.
    explicit RevolutionSensorDisplay(const char* backgroundName)
        : backgroundName_(backgroundName) {}
    // The lines of a message; `turned` when it brought new revolutions.
    virtual void writeLines(bool turned) = 0;
    virtual void resetSensor() = 0;

    RevolutionEvents events;

  private:
    const char* backgroundName_;
    PageToggle pageState;
    bool paged = false;
    BackgroundPages background;
};

class BikeCadenceDisplay : public RevolutionSensorDisplay {
  public:
    BikeCadenceDisplay() : RevolutionSensorDisplay("cd") { InitializeSim(); }
    uint8_t getDeviceType() override { return 122; }
    uint16_t getTransmitPeriod() override { return 8102; }

  private:
    void writeLines(bool turned) override;
    void resetSensor() override { cadence = 0; }

    uint8_t cadence = 0;
};

class BikeSpeedDisplay : public RevolutionSensorDisplay {
  public:
    BikeSpeedDisplay() : RevolutionSensorDisplay("sp") { InitializeSim(); }
    uint8_t getDeviceType() override { return 123; }
    uint16_t getTransmitPeriod() override { return 8118; }

  private:
    void writeLines(bool turned) override;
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
    uint16_t getTransmitPeriod() override { return 8086; }
    double getTimerInterval() override { return 3600000.0; }
    void HandleReceive(const uint8_t* payload);

  private:
    bool initialised = false;
    RevolutionEvents crank, wheel;
    uint8_t cadence = 0;
    WheelDistance travel;
};

}  // namespace spokewire
