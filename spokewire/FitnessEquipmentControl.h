#pragma once
// ANT+ fitness-equipment control (FE-C): the page codec that keeps the commands waiting to be
// sent (the newest control command, a target power or a basic resistance, and a calibration
// request), and the trainer channel's device object that sends one after each received message.

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "spokewire/ISimBase.h"
#include "spokewire/TrainerField.h"

namespace spokewire {

class FitnessEquipmentControl {
  public:
    enum Pending : uint8_t { NONE = 0, CALIBRATION = 1, BASIC_RESISTANCE = 48, TARGET_POWER = 49 };

    void Decode(const uint8_t* payload);
    // Each keeps its command to be sent; false once the commands have ended (the channel is
    // gone): nothing is kept then.
    bool SetLoad(uint16_t quarterWatts);
    bool SetResistance(uint16_t halfPercent);
    bool InitSpindown();
    void Reset();
    bool NeedsToBeSent();
    // Encodes the pending command into `out`; with nothing pending `out` is left alone.
    // Returns the command encoded (NONE when nothing was).
    uint8_t EncodeMainData(uint8_t packetNumber, uint8_t* out);
    void SetChannel(uint8_t channel) { channelNumber = channel; }
    void SetWheelCirc(uint16_t millimetres) { wheelCircumference = millimetres; }
    void SetDeviceId(uint16_t) {}
    void SetSensorId(uint16_t) {}

    static void EncodeCalibrationRequest(uint8_t* out, uint8_t, uint8_t);
    static void EncodeSetTargetPower(uint8_t* out, uint16_t quarterWatts);
    static void EncodeSetBasicResistance(uint8_t* out, float halfPercent);
    void EncodeSetWindResistance(uint8_t* out, float windCoefficient, uint8_t windSpeed,
                                 float draftingFactor);
    void EncodeSetTrackResistance(uint8_t* out, float grade, float rollingResistance);

    // Clears the pending command only if no newer command came since the last encoding.
    void ResetIfUnchanged();

    // A command that never reached the trainer, and how often it was sent again.
    struct Undelivered {
        uint8_t command;
        uint16_t retries;
    };
    // The channel is gone: takes the commands still waiting, and from now on keeps none and
    // encodes none.
    std::vector<Undelivered> EndCommands();
    // The text of the one line that tells the host a command failed to reach the trainer.
    static std::string FailedText(uint8_t command, uint16_t retries);

    uint8_t channelNumber = 0;
    uint16_t targetPower = 0;
    uint16_t resistance = 0;
    uint8_t windCoefficient = 0, windSpeed = 0, draftingFactor = 0;
    uint16_t grade = 0;
    uint8_t rollingResistance = 0;
    uint8_t echoedRollingResistance = 0;
    uint16_t maximumResistance = 0xFFFF;
    uint8_t basicResistanceSupported = 0, targetPowerSupported = 0, simulationSupported = 0;
    uint16_t userWeight = 0xFFFF;
    uint16_t bicycleWeight = 0x0FFF;
    uint8_t wheelDiameter = 0xFF;
    uint8_t gearRatio = 0;
    uint8_t lastCommandId = 0xFF, sequenceNumber = 0xFF;
    uint32_t commandStatus = 255;
    uint8_t echoedBasicResistance = 0;
    uint16_t echoedTargetPower = 0;
    uint8_t echoedWindCoefficient = 0, echoedWindSpeed = 0, echoedDraftingFactor = 0;
    uint16_t echoedGrade = 0;
    uint32_t feState = 1;
    uint8_t lapToggle = 0;
    uint32_t heartRateSource = 0;
    uint8_t distanceEnabled = 0, virtualSpeed = 0;
    uint8_t updateEventCount = 0;
    // Values the trainer marks invalid; the cadence, the power and the speed start as such,
    // unmeasured.
    static constexpr uint8_t kInvalidCadence = 0xFF;
    static constexpr uint16_t kInvalidPower = 0xFFF;
    static constexpr uint16_t kInvalidSpeed = 0xFFFF;
    uint8_t instantaneousCadence = kInvalidCadence;
    uint16_t accumulatedPower = 0;
    uint16_t instantaneousPower = kInvalidPower;
    uint8_t trainerStatus1 = 0, trainerStatus2 = 0, trainerStatus3 = 0;
    uint8_t targetPowerFlag1 = 0, targetPowerFlag2 = 0;
    uint8_t torqueEventCount = 0, wheelTicks = 0;
    uint16_t wheelPeriod = 0, accumulatedTorque = 0;
    uint8_t calibrationTemperature = 0;
    uint16_t zeroOffset = 0xFFFF;
    uint16_t spindownTime = 0xFFFF;
    uint16_t zeroOffsetResult = 0, spindownResult = 0;
    uint8_t zeroOffsetInProgress = 0, spindownInProgress = 0;
    uint16_t targetSpeed = 0xFFFF;
    uint16_t targetSpindownTime = 0xFFFF;
    uint32_t equipmentType = 16;
    uint8_t elapsedTime = 0, distance = 0;
    uint16_t speed = kInvalidSpeed;
    uint8_t heartRate = 0xFF;
    uint16_t subfieldValue = 0;
    uint16_t wheelCircumference = 0;

  private:
    std::mutex pendingMutex;  // commands arrive on the command thread, leave on the library's
    // The commands waiting, oldest first: at most one control command (the newest) and one
    // calibration request, so that neither takes the other's place; each numbered, so that one
    // given anew while the last was on its way stays to be sent.
    struct Waiting {
        uint8_t command;
        uint32_t generation;
        uint16_t sends = 0;
    };
    std::vector<Waiting> waiting;
    uint32_t generation = 0, encodedGeneration = 0;
    bool ended = false;
    void take(uint8_t command);
    void feStateFrom(const uint8_t* payload);
};

class FitnessEquipmentControlDisplay : public ISimBase {
  public:
    FitnessEquipmentControlDisplay(uint8_t channel, uint16_t deviceNumber, uint8_t pairing,
                                   uint16_t proximityBin, uint16_t wheelCircumference);

    void InitializeSim() {}
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 17; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8192; }
    double getTimerInterval() override { return 3600000.0; }
    void setDeviceNum(uint16_t number) override;

    // What the control pages carry: the target power in quarter watts in 16 bits (whole watts
    // up to 16383), the basic resistance in 0.5 % steps up to 100 % (a fraction 0 to 1).
    static constexpr TrainerField kTargetPowerField{"the target power", "W", 1, 0, 16383};
    static constexpr TrainerField kBasicResistanceField{"the basic resistance", "", 200, 0, 200};

    // Each is false when the trainer's commands have ended (its channel is gone): the command
    // will never be sent.
    virtual bool SetLoad(uint16_t quarterWatts);
    virtual bool SetResistance(uint16_t halfPercent);
    virtual bool SendData();
    bool InitSpindown();
    void HandleReceive(uint8_t event, const uint8_t* payload);
    void UpdateDisplay(uint8_t);
    static void printMsg(const uint8_t* payload, std::ostream& stream);

    FitnessEquipmentControl& codec() { return *fec; }

  private:
    std::unique_ptr<FitnessEquipmentControl> fec;
    uint32_t ulReceiveCount = 0;
    uint8_t ucPacketNumber = 0;
};

}  // namespace spokewire
