#pragma once
// The application's handle on one power meter or smart trainer: typed snapshots, every
// power-meter and trainer command, and the answers passed on to the application's two
// delegates (some also as notifications).
//
// A command goes to the Bluetooth LE power service of the connection's device; when there is
// none or it refuses, to the ANT+ power decoder when the command exists there. Answers arrive on
// the main thread from the service or the decoder, which pass no connection; the connection
// passes its outermost connection on.
//
// VLBikePowerConnectionPrivate holds the delegates, the factory, service, brake-strength and
// flywheel-trainer commands and their answers; VLBikePowerConnection adds the data getters,
// calibration and the trainer modes.

#include <any>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensors/power/VLBikePowerDelegates.h"
#include "VLConnector/sensors/power/VLBikePowerSensorLink.h"
#include "platform/runtime/Clock.h"

class VLBTLEBikePowerService;
class VLBikePowerData;
class VLBikePowerRawData;

class VLBikePowerConnectionPrivate : public VLSensorConnection,
                                     public VLBikePowerDelegate,
                                     public VLBikeTrainerDelegate,
                                     public VLTrainerLifeListener {
  public:
    VLBikePowerConnectionPrivate();

    static const char* notificationCenterNameForDidReceiveTrainerInitSpindownResponse() {
        return "VLBikePowerConnectionDidReceiveTrainerInitSpindownResponse";
    }
    static const char* notificationCenterNameForDidReceiveTrainerSpindownResultResponse() {
        return "VLBikePowerConnectionDidReceiveTrainerSpindownResultResponse";
    }
    static const char* notificationCenterNameForDidReceiveTrainerSetBrakeStrengthFactorResponse() {
        return "VLBikePowerConnectionDidReceiveTrainerSetBrakeStrengthFactorResponse";
    }
    static const char* notificationCenterNameForDidReceiveTrainerGetBrakeStrengthFactorResponse() {
        return "VLBikePowerConnectionDidReceiveTrainerGetBrakeStrengthFactorResponse";
    }

    // The Bluetooth LE power service (0x1818, else 0x1900) of the device; none otherwise.
    std::shared_ptr<VLBTLEBikePowerService> cpmService() const;
    // The ANT+ power decoder of the device; none otherwise.
    std::shared_ptr<VLBikePowerSensorLink> bikePowerSensor() const;

    // With a child connection these are the child's.
    std::shared_ptr<VLBikePowerDelegate> cpmDelegate() const;
    void setCpmDelegate(std::weak_ptr<VLBikePowerDelegate> delegate);
    std::shared_ptr<VLBikeTrainerDelegate> btDelegate() const;
    void setBtDelegate(std::weak_ptr<VLBikeTrainerDelegate> delegate);

    // Becomes the answer receiver of its service and decoder when connected; no spindown result
    // is awaited past a link that ends.
    void setConnectionStatus(VLSensorConnectionStatus status) override;
    // The spindowns the trainer accepted before it started again owe no result.
    void trainerStartedAgain() override;
    void disconnect() override;

    // Commands (NO when no transport took them or while the connection is being ended; results
    // arrive through the delegates).
    bool trainerInitSpindown();
    bool trainerInitBrakeOnSpindown(float brakeLevel);
    bool trainerSetBrakeStrengthFactor(float factor);
    // On Bluetooth LE a spindown's command (the warm-up's standard mode, a plain or brake-on
    // start, a brake strength factor) that waits for the trainer's answer is written again
    // until it comes: this ends that, so that it is written no more. NO when none waits. The
    // caller's spindowns the trainer has accepted are given up too: their results, when they
    // come, are told to nobody.
    bool cancelSpindownCommand();
    bool trainerGetBrakeStrengthFactor();
    bool trainerTestOptical();
    bool trainerSetPasscode(uint32_t newPasscode, uint32_t currentPasscode);
    bool trainerResetPasscode();
    bool trainerEnableControl(bool enable, uint32_t passcode);
    bool sendAssignDeviceInfo(uint16_t deviceNumber, uint32_t serialNumber);
    bool sendEnableAntRadio(bool enable);
    bool sendFactoryCalibrateRequest(uint8_t value);
    bool sendReadAccelerometerRequest();
    bool sendReadTemperatureRequest();
    bool sendReadCrankLengthRequest();
    bool sendReadCalibrationRequest();
    bool sendReadDeviceInfoRequest();
    bool sendReadDeviceCapabilitiesRequest();
    bool sendSetSlopeRequest(uint16_t slope);
    bool sendSetTemperatureSlopeRequest(float slope);
    bool sendSetCrankLengthRequest(float millimetres);
    bool sendSetDeviceCapabilitiesRequest(uint16_t capabilities);
    bool sendReadPairedAntDeviceId(int32_t channelType);
    bool sendSetPairedAntDeviceId(int32_t channelType, uint16_t deviceId);
    bool sendRequestPairedAntDeviceState(int32_t channelType, uint16_t deviceId);
    bool braskSetDriveCircumference(float circumference, uint8_t driveRatio);
    bool braskSetSpindownParams(uint16_t first, uint16_t startPeriod, uint16_t endPeriod,
                                uint16_t debounceThreshold);
    bool braskSetDragParams(float drag, float offsetYIntercept);
    bool braskSetMomentOfInertia(float moment);
    bool braskSetProFlyWheelEnabled(bool proFlywheel, bool spindownEnabled);

    // Answers to the power-meter delegate.
    void cpmConnectionDidReceiveCalibrationResponse(
        const VLBikePowerConnectionPtr&, const VLCPMCalibrationResponseObject& response) override;
    void cpmConnectionDidReceiveSetCrankLengthResponse(const VLBikePowerConnectionPtr&,
                                                       uint8_t status) override;
    void cpmConnectionDidReceiveReadCrankLengthResponse(const VLBikePowerConnectionPtr&,
                                                        uint8_t status, float crankLength) override;
    void cpmConnectionDidReceiveAntIdResponse(const VLBikePowerConnectionPtr&,
                                              uint8_t status) override;
    void cpmConnectionDidReceiveFactoryCalibrateResponse(const VLBikePowerConnectionPtr&,
                                                         uint8_t status,
                                                         uint16_t strainTicks) override;
    void cpmConnectionDidReceiveReadAccelerometerResponse(const VLBikePowerConnectionPtr&,
                                                          uint8_t status, float xAxis, float yAxis,
                                                          float zAxis) override;
    void cpmConnectionDidReceiveReadTemperatureResponse(const VLBikePowerConnectionPtr&,
                                                        uint8_t status,
                                                        int8_t temperature) override;
    void cpmConnectionDidReceiveSetSlopeResponse(const VLBikePowerConnectionPtr&,
                                                 uint8_t status) override;
    void cpmConnectionDidReceiveSetTemperatureSlopeResponse(const VLBikePowerConnectionPtr&,
                                                            uint8_t status) override;
    void cpmConnectionDidReceiveReadCalibrationResponse(const VLBikePowerConnectionPtr&,
                                                        uint8_t status, float slope,
                                                        float temperatureSlope,
                                                        uint8_t dpotValue) override;
    void cpmConnectionDidReceiveReadDeviceInfoResponse(const VLBikePowerConnectionPtr&,
                                                       uint8_t status, uint32_t serialNumber,
                                                       uint16_t antId) override;
    void cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(const VLBikePowerConnectionPtr&,
                                                              uint8_t status) override;
    void cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(
        const VLBikePowerConnectionPtr&, uint8_t status, uint16_t deviceCapabilities) override;
    void cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(const VLBikePowerConnectionPtr&,
                                                             uint8_t status,
                                                             int32_t channelType) override;
    void cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(const VLBikePowerConnectionPtr&,
                                                              uint8_t status, int32_t channelType,
                                                              uint16_t deviceId) override;
    void cpmConnectionDidReceivePairedAntDeviceState(const VLBikePowerConnectionPtr&, int32_t state,
                                                     int32_t channelType,
                                                     uint16_t deviceId) override;

    // Answers of the hidden base's commands to the trainer delegate.
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr&, const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidReceiveTrainerInitSpindownResponse(const VLBikePowerConnectionPtr&,
                                                            uint8_t status) override;
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr&,
                                                      float spindownTime, float temperature,
                                                      uint16_t offset) override;
    void cpmConnectionDidReceiveBraskSpindownResult(const VLBikePowerConnectionPtr&,
                                                    uint32_t period) override;
    void cpmConnectionDidReceiveBraskSetProFlywheelEnabled(const VLBikePowerConnectionPtr&,
                                                           bool proFlywheel, bool spindownEnabled,
                                                           bool response) override;
    void cpmConnectionDidReceiveTrainerTestOpticalResult(const VLBikePowerConnectionPtr&,
                                                         bool success) override;
    void cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(const VLBikePowerConnectionPtr&,
                                                                  uint8_t status) override;
    void cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(const VLBikePowerConnectionPtr&,
                                                                    uint8_t status) override;
    void cpmConnectionDidReceiveTrainerEnableControlResponse(const VLBikePowerConnectionPtr&,
                                                             uint8_t status) override;
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr&,
                                                       float factor,
                                                       const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidGetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr&,
                                                       float factor,
                                                       const VLTrainerResponseInfo& info) override;

  protected:
    // Service first, then the ANT+ decoder.
    template <class ServiceCall, class SensorCall>
    bool routeBoth(ServiceCall serviceCall, SensorCall sensorCall) const;
    template <class ServiceCall>
    bool routeLE(ServiceCall serviceCall) const;

    // The outermost connection, as the application knows it.
    VLBikePowerConnectionPtr outermostPowerConnection();
    // This connection's own delegates (not the child's).
    std::shared_ptr<VLBikePowerDelegate> ownCpmDelegate() const;
    std::shared_ptr<VLBikeTrainerDelegate> ownBtDelegate() const;
    // Whether a trainer's answer (`selector` its delegate call) is the library's own request's,
    // for the library only.
    bool isLibraryAnswer(const VLTrainerResponseInfo& info, const char* selector);
    // Posts a notification with this connection as its object on a later turn of the main queue.
    void postLater(const char* name, std::map<std::string, std::any> userInfo);

  private:
    template <class Delegate>
    using DelegateSlot = std::weak_ptr<Delegate> VLBikePowerConnectionPrivate::*;

    std::shared_ptr<VLBikePowerConnectionPrivate> childPowerConnection() const;
    // The delegate in `slot`: this connection's own, else (before the winning child was known)
    // the outermost connection's.
    template <class Delegate>
    std::shared_ptr<Delegate> ownDelegate(DelegateSlot<Delegate> slot) const;
    // The child's delegate while there is a child, else this connection's own.
    template <class Delegate>
    std::shared_ptr<Delegate> delegateIn(DelegateSlot<Delegate> slot) const;
    // Set on this connection and on its child.
    template <class Delegate>
    void setDelegateIn(DelegateSlot<Delegate> slot, std::weak_ptr<Delegate> delegate);

    // A spindown whose start the trainer accepted and whose result it still owes.
    struct AwaitedSpindown {
        bool byLibrary = false;  // asked within an AskedByLibrary, else the application's
        bool givenUp = false;    // its asker gave it up: its result is nobody's
        // When its start was asked (none when not known): its coast-down began after that, so
        // its result, which carries the coast-down's time, comes no sooner than that time later.
        std::optional<platform::MonoTime> askedAt;
        // When the trainer's acceptance of its start was heard.
        platform::MonoTime acceptedAt{};
    };
    // The connection that keeps the awaited spindowns: the one the application holds, whatever
    // leg hears the trainer.
    std::shared_ptr<VLBikePowerConnectionPrivate> spindownKeeper();
    // A spindown start asked now (of this thread's asker), for its result's earliest time;
    // forgotten again when it was not kept (refused at once: no answer comes for it).
    platform::MonoTime noteSpindownStartAsked();
    void forgetSpindownStartAsked(platform::MonoTime askedAt);
    bool askSpindownStart(const std::function<bool()>& ask);
    // A spindown start's answer: an accepted start awaits its result.
    void noteSpindownStartAnswer(const VLTrainerResponseInfo& info);
    // What the trainer reports of a spindown.
    struct SpindownResult {
        float time = 0, temperature = 0;
        uint16_t offset = 0;
        bool operator==(const SpindownResult&) const = default;
    };
    // The spindown `result` belongs to (the oldest awaited, in the order the trainer accepted
    // their starts), taken off; none when nobody awaits one, its asker gave it up, or it is the
    // result heard last said again: it came sooner after the awaited spindown's start was asked
    // than the coast-down it reports lasts (a trainer still saying its last result once it
    // accepted a new start), or no start was accepted since and it came sooner after the last
    // result than the awaited spindown's start was accepted after the last result's own (two
    // coast-downs that measure the same end as far apart as they began; a result said twice
    // comes again at once).
    std::optional<AwaitedSpindown> takeAwaitedSpindown(const SpindownResult& result);
    void giveUpAwaitedSpindowns(bool byLibrary);
    void forgetAwaitedSpindowns();

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLBikePowerDelegate> cpmDelegate_;
    std::weak_ptr<VLBikeTrainerDelegate> btDelegate_;
    std::mutex spindownMutex_;
    std::deque<AwaitedSpindown> awaitedSpindowns_;
    // The last result heard, and whether the trainer accepted a start since.
    std::optional<SpindownResult> lastSpindownResult_;
    bool startAcceptedSinceResult_ = false;
    // When the last result was heard, and when the start of the spindown it was taken for was
    // accepted (none when it was nobody's).
    platform::MonoTime lastSpindownResultAt_{};
    std::optional<platform::MonoTime> lastResultStartAcceptedAt_;
    // The spindown starts asked and not answered yet, oldest first, by asker (0: the
    // application, 1: the library); the ask the last answer of each asker answered (a start
    // sent over both radios is answered on each).
    std::array<std::deque<platform::MonoTime>, 2> spindownStartsAsked_;
    std::array<std::optional<platform::MonoTime>, 2> lastAnsweredStartAsk_;
};

class VLBikePowerConnection : public VLBikePowerConnectionPrivate {
  public:
    VLBikePowerConnection() = default;

    std::shared_ptr<VLBikePowerData> getBikePowerData() const;
    std::shared_ptr<VLBikePowerRawData> getBikePowerRawData() const;

    bool setManualZeroCalibration();
    bool setBikePowerCalibration(const std::array<uint8_t, 7>& calibration);
    bool setBikePowerCalibrationOffset(uint16_t offset);
    // YES without an ANT+ decoder.
    bool autoCalibrate() const;
    void setAutoCalibrate(bool enabled);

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
    bool trainerRequestAntConnection(VLSensorType sensorType, uint16_t deviceId, bool useForPower);
    bool trainerSetFeatureEnabledState(int32_t feature, bool enable);
    bool trainerReadFeatureEnabledState(int32_t feature);

    // Answers to the trainer delegate.
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        uint8_t status) override;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, uint8_t status) override;
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, float grade,
                                         const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidSetTrainerRollingResistance(const VLBikePowerConnectionPtr&,
                                                     uint8_t status) override;
    void cpmConnectionDidSetTrainerRollingResistance(const VLBikePowerConnectionPtr&, float value,
                                                     const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidSetTrainerWindResistance(const VLBikePowerConnectionPtr&,
                                                  uint8_t status) override;
    void cpmConnectionDidSetTrainerWindResistance(const VLBikePowerConnectionPtr&, float value,
                                                  const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr&,
                                             uint8_t status) override;
    void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr&, float value,
                                             const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidSetTrainerWheelCircumference(const VLBikePowerConnectionPtr&,
                                                      uint8_t status) override;
    void cpmConnectionDidSetTrainerWheelCircumference(const VLBikePowerConnectionPtr&,
                                                      uint16_t value,
                                                      const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidReceiveTrainerReadModeResponse(const VLBikePowerConnectionPtr&,
                                                        VLTrainerMode mode,
                                                        const VLTrainerModeParams& params,
                                                        const VLTrainerResponseInfo& info) override;
    // Also passed on as cpmConnectionDidReceiveTrainerReadModeResponse(status, mode).
    void cpmConnectionDidReceiveTrainerReadModeResponseWithParams(
        const VLBikePowerConnectionPtr&, uint8_t status, VLTrainerMode mode,
        const VLTrainerModeParams& params) override;
    void cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(const VLBikePowerConnectionPtr&,
                                                                    uint8_t status) override;
    void cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr&, int32_t status, int32_t feature, bool enabled) override;
    void cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr&, int32_t status, int32_t feature, bool enabled) override;
};

// Registers the bike power connection class and the power service processor (0x1818, 0x1900).
void VLRegisterBikePowerProfile();
