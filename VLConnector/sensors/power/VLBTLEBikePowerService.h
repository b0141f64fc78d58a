#pragma once
// The service processor of the Cycling Power service (0x1818) and of the maker's own power
// service (0x1900), in one file per role:
// - VLBTLEBikePowerService.cpp: one decoder per known characteristic, notifications routed to
//   them, and the power snapshot from the measurement;
// - VLBTLEBikePowerServiceTrainer.cpp: the connection's power-meter and trainer commands carried
//   to the right control point, and the control points' answers turned into callbacks to the bike
//   power connection on the main thread;
// - VLBraskFlywheelSequence: the flywheel-trainer configuration sequence, which this service
//   starts, feeds with the trainer's answers and carries out.
//
// Answers are decoded on the Bluetooth queue; each callback carries the control point's values
// as they were right after the decode that caused it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/core/VLFileLogger.h"
#include "VLConnector/sensors/power/VLBikePowerDelegates.h"
#include "VLConnector/sensors/power/VLBraskFlywheelSequence.h"
#include "VLConnector/sensors/power/VLCPMControlPointCh.h"
#include "VLConnector/sensors/power/VLCPMPowerMeasurementCh.h"
#include "VLConnector/sensors/power/VLSensorLocationCh.h"
#include "VLConnector/sensors/power/VLVorlaCPMControlPointCh.h"

class VLBTLEBikePowerService : public VLBTLEServiceProcessor,
                               public VLBraskFlywheelSequence::Trainer {
  public:
    // The services it serves: the Cycling Power service and the maker's own power service.
    static constexpr uint16_t kCyclingPowerService = 0x1818;
    static constexpr uint16_t kVorlaPowerService = 0x1900;

    VLBTLEBikePowerService();
    ~VLBTLEBikePowerService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void peripheralDidDiscoverDescriptorsForCharacteristic(const PeripheralPtr& peripheral,
                                                           const CharacteristicPtr& characteristic,
                                                           const Error* error) override;
    void reset() override;
    void resetSensorData() override;
    std::shared_ptr<VLSensorData> getData() override;

    // YES for the maker's devices known by name.
    bool isVorlaCPMDevice() const;
    // Tells a maker device that follows the standard profile (a User Description descriptor on
    // its measurement) from a legacy one, and swaps in the standard decoders.
    bool checkdescriptorsForSpecProfile(const CharacteristicPtr& characteristic);
    bool bVorlaSpecDevice() const;

    std::shared_ptr<VLBikePowerDelegate> delegate() const;
    void setDelegate(std::shared_ptr<VLBikePowerDelegate> delegate);
    std::shared_ptr<VLBikeTrainerDelegate> btDelegate() const;
    void setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate);

    std::shared_ptr<VLCPMFeatureCh> powerFeatureCh() const;
    std::shared_ptr<VLCPMPowerMeasurementCh> powerMeasurementCh() const;
    std::shared_ptr<VLVorlaCPMControlPointCh> vorlaCPMControlPointCh() const;
    std::shared_ptr<VLCPMControlPointCh> cpmControlPointCh() const;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh() const;

    // Commands through the trainer control point; NO without it.
    bool sendAssignDeviceInfo(uint16_t deviceNumber, uint32_t serialNumber);
    bool sendEnableAntRadio(bool enable);
    bool sendFactoryCalibrateRequest(uint8_t value);
    bool sendReadAccelerometerRequest();
    bool sendReadTemperatureRequest();
    bool sendSetSlopeRequest(uint16_t slope);
    bool sendSetTemperatureSlopeRequest(float slope);
    bool sendReadCalibrationRequest();
    bool sendReadDeviceInfoRequest();
    bool sendReadDeviceCapabilitiesRequest();
    bool sendSetDeviceCapabilitiesRequest(uint16_t capabilities);
    bool sendReadPairedAntDeviceId(int32_t channelType);
    bool sendSetPairedAntDeviceId(int32_t channelType, uint16_t deviceId);
    bool sendRequestPairedAntDeviceState(int32_t channelType, uint16_t deviceId);

    bool trainerSetErgMode(uint16_t watts);
    bool trainerSetFtpMode(uint16_t ftp, uint16_t percent);
    bool trainerSetResistanceMode(float resistance);
    bool trainerSetStandardMode(int32_t level);
    bool trainerSetSimMode(float weight, float rollingResistance, float windResistance);
    bool trainerSetRollingResistance(double rollingResistance);
    bool trainerSetWindResistance(float windResistance);
    bool trainerSetGrade(float grade);
    bool trainerSetWindSpeed(float windSpeed);
    bool trainerSetWheelCircumference(float circumference);
    bool trainerReadMode();
    bool trainerReadModeWithParams(uint8_t selector);
    bool trainerInitSpindown();
    bool trainerInitBrakeOnSpindown(float brakeLevel);
    bool trainerRequestAntConnection(VLSensorType sensorType, uint16_t deviceId, bool useForPower);
    bool trainerTestOptical();
    bool trainerSetPasscode(uint32_t newPasscode, uint32_t currentPasscode);
    bool trainerResetPasscode();
    bool trainerEnableControl(bool enable, uint32_t passcode);
    bool trainerSetFeatureEnabledState(int32_t feature, bool enable);
    bool trainerReadFeatureEnabledState(int32_t feature);
    bool trainerSetBrakeStrengthFactor(float factor);
    // NO without the trainer control point or without a spindown's command (warm-up mode,
    // start, factor) waiting for its answer.
    bool cancelSpindownCommand();
    bool trainerGetBrakeStrengthFactor();
    bool braskSetDriveCircumference(float circumference, uint8_t driveRatio) override;
    bool braskSetSpindownParams(uint16_t first, uint16_t startPeriod, uint16_t endPeriod,
                                uint16_t debounceThreshold) override;
    bool braskSetDragParams(float drag, float offsetYIntercept) override;
    bool braskSetMomentOfInertia(float moment) override;

    // Commands through the Cycling Power Control Point; NO without it.
    bool sendManualZeroRequest();
    bool sendSetCrankLengthRequest(float millimetres);
    bool sendReadCrankLengthRequest();

    // Starts the flywheel-trainer configuration, or queues it after the one running; NO
    // without the trainer control point.
    bool braskSetProFlyWheelEnabled(bool proFlywheel, bool spindownEnabled);
    int32_t braskSetConfiguartionState() const;
    int32_t braskInitalConfiguartionState() const;
    unsigned braskSetConfigurationRetryCount() const;
    bool braskSetFlywheel() const;
    bool braskProFlywheel() const;
    bool braskSpindownEnabled() const;

    // Flywheel set-ups still running or waiting end as not done, each reported (the application
    // lets the trainer go, or the service ends with its device).
    void braskEndSetUps();
    void prepareForDelete() override;

  private:
    using Fields = VLVorlaCPMControlPointFields;

    void createDecoder(const CharacteristicPtr& characteristic, const PeripheralPtr& peripheral);
    // `unanswered`: the end of a request the trainer never answered (told on the main thread,
    // where its connection may be ending: every call is made now).
    void dispatchTrainerAnswer(const Fields& f, bool unanswered = false);
    // The answer to a request the library asked itself (askedByLibrary in its record).
    void dispatchLibraryAnswer(const Fields& f);
    void dispatchPowerControlPointAnswer(const std::shared_ptr<VLCPMControlPointCh>& cp);
    void reportPowerControlPointAnswer(int32_t response,
                                       const VLCPMCalibrationResponseObject& calibration,
                                       uint8_t status, float crankLength);
    // A request either control point never had answered is told as a failed answer
    // (status VLTrainerResponseStatusNoAnswer), and a setpoint a newer one replaced with
    // VLTrainerResponseStatusReplaced, through the same calls as an answer.
    void reportUnansweredRequests(VLControlPointDecoder& controlPoint);
    // Runs `work` on the main thread with this service still alive (dropped once it is gone).
    void onMain(std::function<void(VLBTLEBikePowerService&)> work);

    void delegateSetTrainerMode(const Fields& f);
    void delegateTrainerReadModeResponse(const Fields& f);
    void reportReadMode(const Fields& f, const VLTrainerModeParams& params);
    // Asks for the next value of a read that comes one value per answer.
    void readNextSelector(const Fields& f, uint8_t selector);
    void delegateTrainerSpindownResult(const Fields& f);

    void processBraskResponse(const Fields& f);
    std::shared_ptr<VLBraskFlywheelSequence> flywheelSequence() const;
    void braskSequenceEndsItsCommands() override;
    void braskSequenceDidFinish(bool proFlywheel, bool spindownEnabled, bool success) override;

    mutable std::mutex mutex_;  // delegates, decoders and the flywheel sequence
    std::shared_ptr<VLBikePowerDelegate> delegate_;
    std::shared_ptr<VLBikeTrainerDelegate> btDelegate_;
    std::shared_ptr<VLCPMFeatureCh> powerFeatureCh_;
    std::shared_ptr<VLCPMPowerMeasurementCh> powerMeasurementCh_;
    std::shared_ptr<VLVorlaCPMControlPointCh> vorlaCPMControlPointCh_;
    std::shared_ptr<VLCPMControlPointCh> cpmControlPointCh_;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh_;
    std::shared_ptr<VLFileLogger> fileLogger_;
    bool bVorlaSpecDevice_ = false;

    std::shared_ptr<VLBraskFlywheelSequence> flywheelSequence_;
    bool setUpsEnded_ = false;  // a set-up asked from then on is refused
};
