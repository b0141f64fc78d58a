#pragma once
// Cycling Power Measurement (0x2A63, also the maker's 0x2B00) with the running sums from which
// the power snapshot is built: wheel and crank revolutions with their event times, instant wheel
// speed and cadence from revolution deltas, accumulated torque and accumulated power. The legacy
// subclass reads the maker's older layout (other flag bits, crank times in 1/2048 s). The feature
// characteristic (0x2A65) is only marked as read.

#include <cstdint>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/core/VLRollingCount.h"
#include "VLConnector/sensordata/VLTimestamp.h"

// Revolution data in the order of the ANT+ speed-and-cadence page 0.
struct VLCPMRevolutionData {
    uint16_t usLastCadence1024 = 0;     // crank event time
    uint16_t usCumCadenceRevCount = 0;  // crank revolutions
    uint16_t usLastTime1024 = 0;        // wheel event time
    uint16_t usCumSpeedRevCount = 0;    // wheel revolutions, low 16 bits
    // All 32 bits the measurement carries: a count set anew tells itself from one that rolled
    // over only in them (from just below 65536 to 0 is no step forward).
    uint32_t ulCumSpeedRevCount = 0;
};

struct VLCPMCalculatedData {
    uint32_t accumWheelRevolutions = 0;
    float accumWheelEventTime = 0;  // 1/2048 s
    uint16_t instantWheelRPM = 0;
    uint32_t accumCrankRevolutions = 0;
    float accumCrankEventTime = 0;  // 1/1024 s (legacy 1/2048 s)
    uint8_t instantCadence = 0;
    uint32_t accumPower = 0;  // instant power x revolutions of each accepted delta
};

class VLCPMPowerMeasurementCh : public VLCharacteristicDecoder {
  public:
    VLCPMPowerMeasurementCh();
    const char* className() const override { return "VLCPMPowerMeasurementCh"; }

    // Re-binding marks the decoder so that the next torque delta is not added.
    void reinitializeWithCharacteristic(
        std::shared_ptr<platform::ble::Characteristic> characteristic,
        std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType);

    // NO (nothing changed) without a value or when the value is shorter than its flags announce.
    bool decodeCharacteristicData() override;
    void updateCalculatedValues(uint16_t rawAccumTorque);
    void reset() override;

    bool dataInitialized() const { return dataInitialized_; }
    bool decoderReinitialized() const { return decoderReinitialized_; }
    bool hasPedalPowerBalance() const { return hasPedalPowerBalance_; }
    bool hasTorqueFromCrank() const { return hasTorqueFromCrank_; }
    bool hasExtremeForceMagnitudes() const { return hasExtremeForceMagnitudes_; }
    bool hasExtremeTorqueMagnitudes() const { return hasExtremeTorqueMagnitudes_; }
    bool hasExtremeAngles() const { return hasExtremeAngles_; }
    bool hasTopDeadSpotAngle() const { return hasTopDeadSpotAngle_; }
    bool hasBottomDeadSpotAngle() const { return hasBottomDeadSpotAngle_; }
    bool hasAccumulatedEnergy() const { return hasAccumulatedEnergy_; }
    bool hasOffsetCompensation() const { return hasOffsetCompensation_; }
    bool hasSpeedData() const { return hasSpeedData_; }
    bool hasCadenceData() const { return hasCadenceData_; }
    bool hasLeftPedalPower() const { return hasLeftPedalPower_; }
    bool hasAccumTorque() const { return hasAccumTorque_; }
    int16_t ssInstPower() const { return ssInstPower_; }
    uint8_t ucPedalPowerBalance() const { return ucPedalPowerBalance_; }
    uint32_t ulAccumTorque() const { return ulAccumTorque_; }
    uint16_t usPreviousAccumTorque() const { return usPreviousAccumTorque_; }
    uint32_t ulAccumPower() const { return ulAccumPower_; }
    uint32_t ulAccumPowerEventCount() const { return ulAccumPowerEventCount_; }
    VLCPMRevolutionData stCBSCPage0Data() const { return page_; }
    VLCPMRevolutionData stPrevCBSCPage0Data() const { return prevPage_; }
    VLCPMCalculatedData stCalculatedData() const { return calc_; }
    const VLTimestamp& timestampSpeed() const { return timestampSpeed_; }
    const VLTimestamp& timestampCadence() const { return timestampCadence_; }
    double lastDataTime() const { return lastDataTime_; }
    double lastWheelDataTime() const { return lastWheelDataTime_; }
    double lastCadenceDataTime() const { return lastCadenceDataTime_; }

  protected:
    // The older layout of the maker's own devices.
    explicit VLCPMPowerMeasurementCh(bool legacy);

  private:
    struct Flags {
        bool balance = false;
        bool torque = false;
        bool wheel = false;
        bool crank = false;
    };
    Flags readFlags(uint8_t flags0, uint8_t flags1);
    void makeTimestamps();
    bool isInRide() const;

    const bool legacy_;
    bool dataInitialized_ = false;
    bool decoderReinitialized_ = false;
    bool hasPedalPowerBalance_ = false;
    bool hasTorqueFromCrank_ = false;
    bool hasExtremeForceMagnitudes_ = false;
    bool hasExtremeTorqueMagnitudes_ = false;
    bool hasExtremeAngles_ = false;
    bool hasTopDeadSpotAngle_ = false;
    bool hasBottomDeadSpotAngle_ = false;
    bool hasAccumulatedEnergy_ = false;
    bool hasOffsetCompensation_ = false;
    bool hasSpeedData_ = false;
    bool hasCadenceData_ = false;
    bool hasLeftPedalPower_ = false;
    bool hasAccumTorque_ = false;
    int16_t ssInstPower_ = 0;
    uint8_t ucPedalPowerBalance_ = 0;
    uint32_t ulAccumTorque_ = 0;
    uint16_t usPreviousAccumTorque_ = 0;
    uint32_t ulAccumPower_ = 0;
    uint32_t ulAccumPowerEventCount_ = 0;
    VLCPMRevolutionData page_;
    VLCPMRevolutionData prevPage_;
    VLCPMCalculatedData calc_;
    VLTimestamp timestampSpeed_;
    VLTimestamp timestampCadence_;
    // The wheel times are in 1/2048 s, the crank times in 1/1024 s (1/2048 s in the old layout).
    VLEventInterval wheelInterval_{2048.0};
    VLEventInterval crankInterval_;
    double lastDataTime_ = 0;
    double previousValueAt_ = 0;  // the arrival of the value before
    double lastWheelDataTime_ = 0;
    double lastCadenceDataTime_ = 0;
};

class VLVorlaCPMLegacyPowerCh : public VLCPMPowerMeasurementCh {
  public:
    VLVorlaCPMLegacyPowerCh() : VLCPMPowerMeasurementCh(true) {}
    const char* className() const override { return "VLVorlaCPMLegacyPowerCh"; }
};

class VLCPMFeatureCh : public VLCharacteristicDecoder {
  public:
    VLCPMFeatureCh();
    const char* className() const override { return "VLCPMFeatureCh"; }
    bool decodeCharacteristicData() override;
};
