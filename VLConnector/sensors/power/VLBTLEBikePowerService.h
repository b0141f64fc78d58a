#pragma once
// The service processor of the Cycling Power service (0x1818) and of the maker's own power
// service (0x1900), in one file per role:
// - VLBTLEBikePowerService.cpp: one decoder per known characteristic, notifications routed to
//   them, and the power snapshot from the measurement;
// - VLBTLEBikePowerServiceTrainer.cpp: the connection's power-meter and trainer commands carried
//   to the right control point, and the control points' answers turned into callbacks to the bike
//   power connection on the main thread;
// - the flywheel-trainer configuration sequence, for now in VLBTLEBikePowerService.cpp.
//
// Answers are decoded on the Bluetooth queue; each callback carries the control point's values
// as they were right after the decode that caused it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/core/VLFileLogger.h"
#include "VLConnector/sensors/power/VLBikePowerDelegates.h"
#include "VLConnector/sensors/power/VLCPMControlPointCh.h"
#include "VLConnector/sensors/power/VLCPMPowerMeasurementCh.h"
#include "VLConnector/sensors/power/VLSensorLocationCh.h"
#include "VLConnector/sensors/power/VLVorlaCPMControlPointCh.h"
#include "platform/runtime/Scheduler.h"

class VLBTLEBikePowerService : public VLBTLEServiceProcessor {
  public:
    // Time a flywheel-trainer step may wait for its answer, and the attempts of one sequence.
    static constexpr double kBraskStepTimeout = 10.0;
    static constexpr unsigned kBraskAttempts = 3;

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
    bool trainerGetBrakeStrengthFactor();
    bool braskSetDriveCircumference(float circumference, uint8_t driveRatio);
    bool braskSetSpindownParams(uint16_t first, uint16_t startPeriod, uint16_t endPeriod,
                                uint16_t debounceThreshold);
    bool braskSetDragParams(float drag, float offsetYIntercept);
    bool braskSetMomentOfInertia(float moment);

    // Commands through the Cycling Power Control Point; NO without it.
    bool sendManualZeroRequest();
    bool sendSetCrankLengthRequest(float millimetres);
    bool sendReadCrankLengthRequest();

    // Starts the flywheel-trainer configuration; NO while one runs.
    bool braskSetProFlyWheelEnabled(bool proFlywheel, bool spindownEnabled);
    int32_t braskSetConfiguartionState() const;
    int32_t braskInitalConfiguartionState() const;
    unsigned braskSetConfigurationRetryCount() const;
    bool braskSetFlywheel() const;
    bool braskProFlywheel() const;
    bool braskSpindownEnabled() const;

  private:
    using Fields = VLVorlaCPMControlPointFields;

    void createDecoder(const CharacteristicPtr& characteristic, const PeripheralPtr& peripheral);
    void dispatchTrainerAnswer(const Fields& f);
    void dispatchPowerControlPointAnswer(const std::shared_ptr<VLCPMControlPointCh>& cp);
    // Runs `work` on the main thread with this service still alive (dropped once it is gone).
    void onMain(std::function<void(VLBTLEBikePowerService&)> work);

    void delegateSetTrainerMode(const Fields& f);
    void delegateTrainerReadModeResponse(const Fields& f);
    void reportReadMode(const Fields& f, const VLTrainerModeParams& params);
    void delegateTrainerSpindownResult(const Fields& f);

    void processBraskResponse(const Fields& f);
    void braskConfigNextState();
    void braskConfigFailed();
    void braskConfigDidTimeout(uint64_t generation);
    void startBraskTimeout();
    void stopBraskTimeout();
    void delegateBraskSetProFlywheel(bool pro, bool spindown, bool response);

    std::weak_ptr<VLBTLEBikePowerService> weakSelf();

    mutable std::mutex mutex_;  // delegates and decoders
    std::shared_ptr<VLBikePowerDelegate> delegate_;
    std::shared_ptr<VLBikeTrainerDelegate> btDelegate_;
    std::shared_ptr<VLCPMFeatureCh> powerFeatureCh_;
    std::shared_ptr<VLCPMPowerMeasurementCh> powerMeasurementCh_;
    std::shared_ptr<VLVorlaCPMControlPointCh> vorlaCPMControlPointCh_;
    std::shared_ptr<VLCPMControlPointCh> cpmControlPointCh_;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh_;
    std::shared_ptr<VLFileLogger> fileLogger_;
    bool bVorlaSpecDevice_ = false;

    // The flywheel-trainer sequence: touched from the Bluetooth queue and the main thread.
    mutable std::mutex braskMutex_;
    unsigned braskSetConfigurationRetryCount_ = 0;
    int32_t braskInitalConfiguartionState_ = 0;
    int32_t braskSetConfiguartionState_ = 0;
    bool braskSetFlywheel_ = false;
    bool braskProFlywheel_ = false;
    bool braskSpindownEnabled_ = false;
    bool braskLastResponseSuccess_ = false;
    uint64_t braskTimeoutGeneration_ = 0;
    platform::Cancellable braskTimeout_;
};
