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
    uint16_t revolutionCount = 0, previousRevolutionCount = 0;
    uint16_t eventTime = 0, previousEventTime = 0;
    uint8_t stopped = 0;
    uint8_t cadence = 0;
    uint8_t noEventCount = 0;  // messages without a new revolution, per sensor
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
    uint16_t revolutionCount = 0, previousRevolutionCount = 0;
    uint16_t eventTime = 0, previousEventTime = 0;
    uint8_t stopped = 0;
    uint32_t revolutionTotal = 0;
    uint32_t speed = 0;     // m/h
    uint32_t distance = 0;  // cm
    uint32_t distanceAtLine = 0;
    uint8_t noEventCount = 0;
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
    uint8_t cadenceStopped = 0, speedStopped = 0;
    uint16_t cadenceCount = 0, previousCadenceCount = 0;
    uint16_t cadenceTime = 0, previousCadenceTime = 0;
    uint8_t cadence = 0;
    uint16_t wheelCount = 0, previousWheelCount = 0;
    uint16_t wheelTime = 0, previousWheelTime = 0;
    uint32_t wheelRevolutionTotal = 0;
    uint32_t speed = 0;
    uint32_t distance = 0;
    uint32_t distanceAtLine = 0;
    uint8_t noCadenceEventCount = 0, noSpeedEventCount = 0;
};

}  // namespace spokewire
