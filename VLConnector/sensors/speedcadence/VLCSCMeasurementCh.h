#pragma once
// CSC Measurement (0x2A5B): the cumulative wheel and crank revolution counters with their 16-bit
// event times (1/1024 s), turned into accumulated revolutions and times and instantaneous rpm.
// Counters and times roll over at 65536; implausible samples are dropped and sudden jumps are
// held back until the next sample confirms them.

#include <cstdint>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/core/VLRollingCount.h"
#include "VLConnector/sensordata/VLTimestamp.h"

class VLCSCMeasurementCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A5B;
    // Above these a sample is taken for noise (revolutions per second).
    static constexpr double kMaxWheelRevsPerSecond = 50.0;
    static constexpr double kMaxCrankRevsPerSecond = 10.0;
    // A rise of at least this much in one sample waits for confirmation (rpm).
    static constexpr int kWheelJumpLimit = 100;
    static constexpr int kCrankJumpLimit = 80;

    // The raw counters of the latest packet.
    struct RawRecord {
        uint16_t usLastCadence1024 = 0;
        uint16_t usCumCadenceRevCount = 0;
        uint16_t usLastTime1024 = 0;
        uint16_t usCumSpeedRevCount = 0;
    };
    struct CalculatedData {
        uint32_t accumWheelRevolutions = 0;
        float accumSpeedTime = 0;  // 1/1024 s
        uint16_t instantWheelRPM = 0;
        uint32_t accumCrankRevolutions = 0;
        float accumCadenceTime = 0;  // 1/1024 s
        uint8_t instantCrankRPM = 0;
        uint32_t accumPower = 0;
    };

    VLCSCMeasurementCh();
    const char* className() const override { return "VLCSCMeasurementCh"; }
    // NO, with nothing changed, for a value shorter than its flags announce.
    bool decodeCharacteristicData() override;
    void reset() override;
    // The wheel count may have been set anew (a set the sensor may have taken, its answer not
    // heard): the next packet's wheel count pairs with none heard before it. Call under the lock.
    void forgetWheelPairing();

    bool hasSpeedData() const { return hasSpeedData_; }
    bool hasCadenceData() const { return hasCadenceData_; }
    RawRecord stCBSCPage0Data() const { return current_; }
    RawRecord stPrevCBSCPage0Data() const { return previous_; }
    CalculatedData stCalculatedData() const { return calculated_; }
    // The full cumulative wheel revolutions of the latest packet: the sensor's odometer.
    uint32_t ulTotalWheelRevs() const { return ulTotalWheelRevs_; }

    uint8_t lastCrankRPM() const { return lastCrankRPM_; }
    uint8_t instantCrankRPM() const { return instantCrankRPM_; }
    uint32_t lastAccumCrankRevolutions() const { return lastAccumCrankRevolutions_; }
    float lastAccumCadenceTime() const { return lastAccumCadenceTime_; }
    uint32_t lastAccumWheelRevolutions() const { return lastAccumWheelRevolutions_; }
    float lastAccumSpeedTime() const { return lastAccumSpeedTime_; }
    uint16_t lastWheelRPM() const { return lastWheelRPM_; }
    uint16_t instantWheelRPM() const { return instantWheelRPM_; }

    const VLTimestamp& timestampSpeed() const { return timestampSpeed_; }
    const VLTimestamp& timestampCadence() const { return timestampCadence_; }
    // Seconds since 2001-01-01 of the last new wheel or crank event; 0 before one.
    double lastDataTime() const { return lastDataTime_; }
    double lastWheelDataTime() const { return lastWheelDataTime_; }
    double lastCadenceDataTime() const { return lastCadenceDataTime_; }

  private:
    // A new event `ticks` (1/1024 s) after the one before; none when that is not known.
    void wheelSample(double now, std::optional<uint32_t> ticks);
    void crankSample(double now, std::optional<uint32_t> ticks);

    bool dataInitialized_ = false;
    // Whether each side has been seen since the reset: a sensor that sends one side per packet
    // must not take its first reading of the other side as a difference from zero.
    bool wheelSeen_ = false;
    bool crankSeen_ = false;
    bool hasSpeedData_ = false;
    bool hasCadenceData_ = false;
    RawRecord current_;
    RawRecord previous_;
    CalculatedData calculated_;
    uint32_t ulTotalWheelRevs_ = 0;

    uint8_t lastCrankRPM_ = 0;
    uint8_t lastRawCrankRPM_ = 0;
    uint8_t instantCrankRPM_ = 0;
    uint32_t lastAccumCrankRevolutions_ = 0;
    float lastAccumCadenceTime_ = 0;
    uint32_t lastAccumWheelRevolutions_ = 0;
    float lastAccumSpeedTime_ = 0;
    uint16_t lastWheelRPM_ = 0;
    uint16_t lastRawWheelRPM_ = 0;
    uint16_t instantWheelRPM_ = 0;

    VLTimestamp timestampSpeed_;
    VLTimestamp timestampCadence_;
    VLEventInterval wheelInterval_{1024};
    VLEventInterval crankInterval_{1024};
    double lastDataTime_ = 0;
    double lastWheelDataTime_ = 0;
    double lastCadenceDataTime_ = 0;
};
