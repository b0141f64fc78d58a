#pragma once
// Byte-level decoders of the ANT+ bicycle power profile: the power pages with calibration
// page 1 (BikePower) and the common pages 80 to 83 (CommonData).

#include <cstdint>

namespace spokewire {

class CommonData {
  public:
    enum Code { PAGE_NOT_LISTED = 0, INVALID_BATTERY_STATUS = 1, BYTE1_NOT_FF = 2 };

    explicit CommonData(bool strict = false) : strict(strict) {}
    // Decodes pages 80 to 83; in strict mode a malformed page throws its Code.
    void Decode(const uint8_t* payload);

    uint8_t hardwareRevision = 0;
    uint16_t manufacturerId = 0;
    uint16_t modelNumber = 0;
    uint8_t softwareRevision = 0;
    uint8_t supplementalSoftwareRevision = 0;
    uint32_t serialNumber = 0;
    uint32_t cumulativeOperatingTime = 0;
    uint16_t batteryVoltage = 0;  // 1/256 V
    uint32_t batteryStatus = 0;
    uint32_t operatingTimeResolution = 0;  // seconds per unit: 2 or 16
    uint8_t seconds = 0, minutes = 0, hours = 0, day = 0, month = 0, year = 0;
    uint32_t dayOfWeek = 0;
    bool strict = false;
};

class BikePower {
  public:
    enum Code {
        RESERVED_NOT_FF = 0,
        PAGE_NOT_LISTED = 1,
        CALIBRATION_ID_NOT_LISTED = 2,
        CTF_ID_NOT_LISTED = 3,
        CTF_ACK_INVALID = 4,
        AUTO_ZERO_INVALID = 5
    };

    explicit BikePower(bool strict = false) : strict(strict) {}
    virtual ~BikePower() = default;
    // Decodes pages 1, 16, 17, 18 and 32; in strict mode a malformed page throws its Code.
    void Decode(const uint8_t* payload);

    uint32_t sensorType = 0;  // 0 unknown, 1 power only, 2 wheel torque, 3 crank torque, 4 CTF
    uint8_t powerEventCount = 0;
    uint8_t pedalPower = 0;
    uint8_t instantaneousCadence = 0;
    uint16_t accumulatedPower = 0;
    uint16_t instantaneousPower = 0;
    uint8_t wheelTorqueEventCount = 0, wheelTicks = 0;
    uint16_t wheelPeriod = 0;
    uint16_t accumulatedTorque = 0;
    uint8_t crankTorqueEventCount = 0, crankTicks = 0;
    uint16_t crankPeriod = 0;
    uint8_t ctfEventCount = 0;
    uint16_t ctfSlope = 0;
    uint16_t ctfTimeStamp = 0;
    uint16_t ctfTorqueTicksStamp = 0;
    int16_t calibrationData = 0;
    uint8_t autoZeroEnable = 0, autoZeroStatus = 0;
    int16_t autoZeroValue1 = 0, autoZeroValue2 = 0;
    uint16_t ctfOffset = 0;
    uint16_t ctfSlopeReply = 0;
    uint16_t ctfSerialReply = 0;
    uint8_t ctfAcknowledgement = 0;
    uint8_t calibrationId = 0;
    uint8_t ctfId = 0;
    bool strict = false;
    uint8_t powerOnlyPageCounter = 0;

  private:
    void decodeCalibration(const uint8_t* payload);
    void autoZeroFromByte(uint8_t value);
};

}  // namespace spokewire
