#pragma once
// The ANT+ bicycle speed and cadence receivers: cadence sensor, speed sensor and the combined
// speed-and-cadence sensor. One line per new revolution, and a zero line per message once a
// sensor has stopped.

#include <string>

#include "spokewire/ISimBase.h"

namespace spokewire {

// The background pages that the cadence and the speed sensor share with the heart-rate strap.
class BackgroundPages {
  public:
    void decode(uint8_t page, const uint8_t* payload);
    void write(uint8_t page, uint16_t device, const std::string& name, int channel) const;

  private:
    uint32_t operatingTime = 0;
    uint8_t manufacturerId = 0, hardwareVersion = 0, softwareVersion = 0, modelNumber = 0;
    uint16_t serialNumber = 0;
};

// One revolution count of a sensor: the event time (1/1024 s) and the count of the last two
// messages, and whether the count has stood still for 16 messages.
struct RevolutionCounter {
    uint16_t count = 0, previousCount = 0;
    uint16_t time = 0, previousTime = 0;
    uint8_t noEventCount = 0;
    uint8_t stopped = 0;

    // Takes a message's time and count; the new revolutions since the last message (0: none,
    // and the count of quiet messages goes on).
    uint32_t take(uint16_t eventTime, uint16_t revolutionCount);
    uint16_t elapsed() const { return static_cast<uint16_t>(time - previousTime); }
    // The message becomes the previous one.
    void settle() {
        previousCount = count;
        previousTime = time;
    }
    void startAt(uint16_t eventTime, uint16_t revolutionCount) {
        previousTime = eventTime;
        previousCount = revolutionCount;
    }
};

// A cadence line for every new crank revolution, a zero line per message once stopped.
struct CadenceLines {
    uint8_t cadence = 0;
    void write(const RevolutionCounter& crank, uint32_t revolutions, uint16_t device,
               const char* name, int channel);
};

// A speed line (speed, distance since the last line) for every new wheel revolution, a zero
// line per message once stopped.
struct SpeedLines {
    uint32_t revolutionTotal = 0;
    uint32_t speed = 0;     // m/h
    uint32_t distance = 0;  // cm
    uint32_t distanceAtLine = 0;
    void write(const RevolutionCounter& wheel, uint32_t revolutions, uint16_t circumference,
               uint16_t device, const char* name, int channel);
};

class BikeCadenceDisplay : public ISimBase {
  public:
    BikeCadenceDisplay() { InitializeSim(); }
    void InitializeSim();
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 122; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8102; }
    double getTimerInterval() override { return 3600000.0; }
    void HandleReceive(const uint8_t* payload);
    void UpdateDisplay(uint8_t page);

  private:
    PageToggle pageState;
    bool paged = false;
    RevolutionCounter crank;
    CadenceLines lines;
    BackgroundPages background;
};

class BikeSpeedDisplay : public ISimBase {
  public:
    BikeSpeedDisplay() { InitializeSim(); }
    void InitializeSim();
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 123; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8118; }
    double getTimerInterval() override { return 3600000.0; }
    void HandleReceive(const uint8_t* payload);
    void UpdateDisplay(uint8_t page);

  private:
    PageToggle pageState;
    bool paged = false;
    RevolutionCounter wheel;
    SpeedLines lines;
    BackgroundPages background;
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
    uint32_t initialised = 0;
    RevolutionCounter crank, wheel;
    CadenceLines cadenceLines;
    SpeedLines speedLines;
};

}  // namespace spokewire
