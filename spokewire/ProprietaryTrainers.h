#pragma once
// The PowerBeam Pro, ic300 and ic400 trainers: 8-byte messages on network 1 whose data bytes
// are scrambled with the trainer's device number. Two codecs (ic300 for the power sensors,
// PowerBeamPro for the resistance units) and four channel objects.

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "spokewire/ISimBase.h"
#include "spokewire/TrainerField.h"

namespace spokewire {

// Scrambling of bytes 1-7 keyed with a device number and three one-byte masks.
struct TrainerScrambler {
    static uint8_t swapNibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }
    static void encrypt(uint8_t* message, uint16_t deviceNumber, const uint8_t masks[3]);
    static void decrypt(uint8_t* message, uint16_t deviceNumber, const uint8_t masks[3]);
};

class ic300 {
  public:
    static constexpr uint8_t kMasks[3] = {0x5D, 0x36, 0xC9};

    void Decode(const uint8_t* payload);
    static void EncodeManualCalibrationRequest(uint8_t* out);
    void EncodeAutoZeroMsg(uint8_t* out) const;
    void encryptMessage(uint8_t* payload) const;
    void decryptMessage(uint8_t* payload) const;
    static uint8_t swapNibbles(uint8_t b) { return TrainerScrambler::swapNibbles(b); }
    void SetDeviceId(uint16_t id) { deviceNumber = id; }
    void SetChannel(uint8_t channel) { channelNumber = channel; }
    void SetAutoZeroMode(uint8_t mode) { autoZeroMode = mode != 0; }
    static unsigned hexToInt(const std::string& text);
    static void printMsg(const uint8_t* payload, std::ostream& stream);

    uint8_t messageType = 0, sequence = 0;
    uint8_t cadence = 0;
    uint16_t power = 0;
    uint8_t reserved = 0;
    uint16_t speed = 0;  // cm/s
    uint16_t period = 0;
    uint16_t secondValue = 0;
    float speedKmh = 0, speedMph = 0;
    uint32_t speedMh = 0;
    uint16_t deviceNumber = 0;
    uint8_t responseId = 0;
    uint16_t calibrationValue = 0;
    uint8_t autoZeroEnable = 0, autoZeroStatus = 0;
    uint16_t calibrationValue1 = 0, calibrationValue2 = 0;
    uint8_t batteryBit = 0;
    std::string batteryText;
    uint8_t stopped = 0;
    bool autoZeroMode = false;
    uint8_t channelNumber = 0;
};

class PowerBeamPro {
  public:
    static constexpr uint8_t kMasks[3] = {0x2B, 0x74, 0xE1};

    void Decode(const uint8_t* payload);
    void EncodeMainData(uint8_t packetNumber, uint8_t* out);
    void SetLoad(uint16_t watts);
    void SetGradient(uint16_t gradient);
    void SetGearRatio(uint16_t ratio);
    // The gear ratio the unit is paired with, unless the host gave one: the host's stays.
    void SetDefaultGearRatio(uint16_t ratio);
    void SetSensorId(uint16_t id);
    void SetDeviceId(uint16_t id);
    void SetChannel(uint8_t channel) { channelNumber = channel; }
    void SetRollDownCalibrationMode(uint8_t mode);
    void SetManualCalibrationMode();
    void SetManualCalibrationValue(uint16_t value);
    void IncreaseManualCalibrationValue();
    void DecreaseManualCalibrationValue();
    void SetCalExit();
    void encryptMessage(uint8_t* payload) const;
    void decryptMessage(uint8_t* payload) const;
    static uint8_t swapNibbles(uint8_t b) { return TrainerScrambler::swapNibbles(b); }
    static unsigned hexToInt(const std::string& text) { return ic300::hexToInt(text); }
    static void printMsg(const uint8_t* payload, std::ostream& stream) {
        ic300::printMsg(payload, stream);
    }

    // The wall clock of the warm-up; tests set their own.
    std::function<std::time_t()> now = [] { return std::time(nullptr); };

    uint8_t messageType = 0, sequence = 0;
    uint8_t cadence = 0;
    uint16_t power = 0;
    uint8_t status = 0;
    uint8_t dataByte3 = 0;
    uint16_t speed = 0;  // cm/s
    uint16_t calibrationWord = 0;
    uint8_t calibrationFlags = 0;
    uint16_t calibrationResult = 0;
    uint16_t manualCalibrationReading = 0;
    uint8_t statusClass = 0, statusStep = 0;
    uint16_t statusExtra = 0;
    uint8_t responseId = 0;
    uint8_t cadenceValid = 0, cadenceMarker = 0;
    float speedKmh = 0;
    uint16_t deviceNumber = 0;
    uint8_t weightByte = 80;
    uint16_t gearRatio = 0;
    bool gearRatioGiven = false;  // the host set the gear ratio
    uint16_t responseValue1 = 0, responseValue2 = 0, responseValue3 = 0;
    uint32_t speedMh = 0;
    uint16_t manualCalibrationValue = 10000;
    uint16_t storedCalibrationResult = 0;
    std::time_t warmupEnd = 0, warmupCheck = 0;
    uint16_t remainingWarmup = 0;
    uint32_t warmupLength = 0;
    uint8_t rollDownMode = 0;
    uint8_t commandMode = 0x10;
    uint16_t load = 100, loadCopy = 100;
    uint16_t gradient = 0;
    uint16_t sensorId = 0;
    uint8_t channelNumber = 0;

  private:
    // Commands come from the command thread, messages leave on the library's thread. Plain: no
    // method under it calls another that takes it (the output lines it writes take only the
    // output's own lock).
    std::mutex mutex;
};

// The ic300 trainer's power sensor; the ic400's power tap is the same with another name.
class ic300Display : public ISimBase {
  public:
    explicit ic300Display(uint8_t channel) : ic300Display(channel, "ic300") {}

    void InitializeSim() {}
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 8; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 10923; }
    double getTimerInterval() override { return 3600000.0; }
    void setDeviceNum(uint16_t number) override;
    using ISimBase::SendCalibrationMsg;
    virtual void SendCalibrationMsg();
    virtual void SendAutoZeroMsg();
    virtual void SetAutoZeroMode(uint8_t mode);
    static constexpr TrainerField kAutoZeroModeField{"the auto-zero mode", "", 1, 0, 255};

    void HandleReceive(uint8_t event, const uint8_t* payload);
    void UpdateDisplay(uint8_t);
    ic300& codec() { return *sensor; }

  protected:
    ic300Display(uint8_t channel, const char* name);

  private:
    std::unique_ptr<ic300> sensor;
    const char* batteryName;
    std::mutex codecMutex;
};

class ic400ptDisplay : public ic300Display {
  public:
    explicit ic400ptDisplay(uint8_t channel) : ic300Display(channel, "ic400pt") {}
};

// The resistance units: the ic400's, and the PowerBeam Pro with its power line and
// calibration procedures. The current command goes out every third broadcast received.
class ResistanceUnitDisplay : public ISimBase {
  public:
    void InitializeSim() {}
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 24; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8182; }
    double getTimerInterval() override { return 3600000.0; }
    void setDeviceNum(uint16_t number) override;

    // What the command message carries: the target power as two 12-bit copies, the gradient up
    // to 100 (a gradient beyond either end is held there), the gear ratio in one byte.
    static constexpr TrainerField kLoadField{"the target power", "W", 1, 0, 4095};
    static constexpr TrainerField kGradientField{"the gradient", "", 1, 0, 100, true};
    static constexpr TrainerField kGearRatioField{"the gear ratio", "", 1, 0, 255};

    virtual bool SetLoad(uint16_t watts);
    virtual void SetGearRatio(uint16_t ratio);
    void SetDefaultGearRatio(uint16_t ratio);
    virtual void SetGradient(uint16_t gradient);
    virtual void SetSensorId(uint16_t id);
    virtual void SendData();

    void HandleReceive(uint8_t event, const uint8_t* payload);
    void UpdateDisplay(uint8_t);
    PowerBeamPro& codec() { return *unit; }

  protected:
    ResistanceUnitDisplay(uint8_t channel, bool writesPowerLines);
    std::unique_ptr<PowerBeamPro> unit;

  private:
    bool writesPowerLines;
    uint32_t ulReceiveCount = 0;
    uint8_t ucPacketNumber = 0;
};

class PowerBeamProDisplay : public ResistanceUnitDisplay {
  public:
    explicit PowerBeamProDisplay(uint8_t channel) : ResistanceUnitDisplay(channel, true) {}

    static constexpr TrainerField kManualCalibrationField{"the calibration value", "", 1, 0, 65535};

    void SendCalibrationMsg(uint8_t mode) override;
    virtual void SendManCalibrationMsg();
    virtual void SetManualCalibrationValue(uint16_t value);
    virtual void IncreaseManualCalibrationValue();
    virtual void DecreaseManualCalibrationValue();
    virtual void SetCalExit();
};

class ic400ruDisplay : public ResistanceUnitDisplay {
  public:
    explicit ic400ruDisplay(uint8_t channel) : ResistanceUnitDisplay(channel, false) {}
};

}  // namespace spokewire
