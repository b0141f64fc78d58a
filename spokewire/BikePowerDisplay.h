#pragma once
// The ANT+ bicycle power receiver: power-only, wheel-torque, crank-torque and crank-torque-
// frequency meters, their calibration pages and common pages, one "power" line per new event.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "spokewire/BikePower.h"
#include "spokewire/EventTiming.h"
#include "spokewire/ISimBase.h"

namespace spokewire {

class BikePowerDisplay : public ISimBase {
  public:
    BikePowerDisplay(uint8_t channel, uint16_t wheelCircumference);
    ~BikePowerDisplay() override;

    void InitializeSim();
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 11; }
    uint8_t getSensorType() override { return static_cast<uint8_t>(powerData.sensorType); }
    void setOffset(uint16_t offset) override;
    void SendCalibrationMsg(uint8_t type) override;
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8182; }
    double getTimerInterval() override { return 3600000.0; }
    void restartDecoding() override;
    virtual void UpdateDisplay(uint8_t page);

    virtual void HandleReceive(uint8_t event, const uint8_t* payload);
    bool HandleRetransmit();

    const BikePower& power() const { return powerData; }

  protected:
    // For trainers whose decoder extends the power decoder.
    BikePowerDisplay(uint8_t channel, uint16_t wheelCircumference,
                     std::unique_ptr<BikePower> decoder);

    CommonData commonData;
    std::unique_ptr<BikePower> powerDecoder;
    BikePower& powerData;

    bool powerOnlyStarted = false, wheelTorqueStarted = false, crankTorqueStarted = false,
         ctfStarted = false;
    uint32_t sensorType = 0;
    uint32_t powerValue = 0;  // 1/256 W
    uint32_t powerEventTotal = 0, powerEventTotalAtLine = 0;
    uint32_t torqueEventTotal = 0, torqueEventTotalAtLine = 0;
    uint32_t tickTotal = 0;
    uint32_t speed = 0;                         // m/h
    // The wheel's travel in mm, and its whole centimetres the lines have told.
    uint64_t distance = 0;
    uint64_t distanceAtLine = 0;
    uint32_t angularVelocity = 0;               // 1/256 rad/s
    uint32_t torque = 0;                        // 1/32 Nm
    uint32_t cadence = 0;
    uint32_t ctfEventTotal = 0;
    // The host's offset (set from the command thread, read on the library's).
    std::atomic<uint16_t> ctfOffset{0};
    std::atomic<bool> ctfOffsetKnown{false};
    bool autoZeroRequest = false;
    uint16_t ctfSerialToSend = 123;
    uint16_t ctfSlopeToSend = 100;
    bool calibrationDecodeFailed = false;
    bool flagA = true, flagB = false;

    // When the meter's messages arrived, and the intervals between its torque events and its
    // crank-torque-frequency events (the period of 1/2048 s and the time stamp of 1/2000 s
    // come round every 32 s).
    static constexpr uint16_t kPeriod = 8182;
    MessageArrivals arrivals{kPeriod};
    EventInterval torqueInterval{2048, kPeriod}, ctfInterval{2000, kPeriod};
    // When the last power-only page arrived.
    Arrival powerPageAt;
    // Faster than any meter counts its events (a wheel at 50 turns a second is near 380 km/h):
    // an event count that moved by more since its last page was started again.
    static constexpr double kMostEventsPerSecond = 50;
    // Whether the crank-torque-frequency cadence and power are those of the last interval timed
    // (not after an interval that could not be).
    bool ctfTimed = true;

    // The previous message's values, per meter so that two meters never mix.
    uint8_t prevPowerEventCount = 0;
    uint16_t prevAccumulatedPower = 0;
    uint8_t prevTorqueEventCount = 0, prevTicks = 0;
    uint16_t prevPeriod = 0, prevTorque = 0;
    uint8_t prevCTFEventCount = 0;
    uint16_t prevTime2000 = 0, prevCTFTicks = 0;
    uint16_t noEventCount = 0;

    // The calibration request being retried; the command thread and the library's thread
    // both reach it.
    std::mutex calibrationMutex;
    uint8_t pendingCalibration = 0;
    uint8_t calibrationRetries = 0;

    void decodePage(const uint8_t* payload);
    void checkSensorType();
    void handlePowerOnlyPage();
    void handleTorquePage(uint8_t page);
    void primeTorque(uint8_t count, uint8_t ticks, uint16_t period, uint16_t accumulated);
    void handleCTFPage();
    void primeCTF();
    void writeCommonPageLine(uint8_t page, const std::string& softwareVersion);
    void writePowerLine(uint8_t page);

  private:
    void retryCalibration(bool& exhausted);
};

}  // namespace spokewire
