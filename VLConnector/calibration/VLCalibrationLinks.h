#pragma once
// What the calibrators need of the connections they drive, as small interfaces: the strap's
// heart-rate connection with its raw motion sensor service, and the trainer's bike power
// connection. calibration/links adapts the real connections; tests use fakes. Keeping the
// calibrators behind these interfaces lets the sensor profiles use this area without a cycle.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/core/VLError.h"

class VLVorlaMotionAnalysisData;
class VLBikePowerData;

// Notification names the calibrators observe (the connections' and the connector's own texts).
namespace VLCalibrationNotifications {
inline constexpr const char* kConnectorHasData = "VLConnectorVLHardwareConnectorHasData";
inline constexpr const char* kSetActivityType =
    "VLHeartrateConnectionPULSRXDidSetActivityTypeWithError";
inline constexpr const char* kGetCalibration =
    "VLHeartrateConnectionPULSRXDidGetCalibrationWithError";
inline constexpr const char* kSetCalibration =
    "VLHeartrateConnectionPULSRXDidSetCalibrationWithError";
inline constexpr const char* kResetCalibration =
    "VLHeartrateConnectionPULSRXDidResetCalibrationWithError";
inline constexpr const char* kTapEvent = "VLHeartrateConnectionPULSRXDidReceiveTapEvent";
inline constexpr const char* kTrainerInitSpindown =
    "VLBikePowerConnectionDidReceiveTrainerInitSpindownResponse";
inline constexpr const char* kTrainerSpindownResult =
    "VLBikePowerConnectionDidReceiveTrainerSpindownResultResponse";
inline constexpr const char* kTrainerSetBrakeStrengthFactor =
    "VLBikePowerConnectionDidReceiveTrainerSetBrakeStrengthFactorResponse";
// A Bluetooth LE device's request for its device-info record (the trainer's product id and
// hardware version) has ended: answered, or failed.
inline constexpr const char* kDeviceInfoRequestEnded = "VLBTLEDeviceDeviceInfoRequestDidEnd";
// A sensor connection's status changed (sender: the connection).
inline constexpr const char* kConnectionStateChanged =
    "VLConnectorVLSensorConnectionConnectionStateChangedEvent";
// userInfo key of a trainer's or a strap's answer to a request the library asked itself (a
// calibration's step): present (true) where the connection knows the answer is the library's
// own. An answer without it is an application's, except a trainer's over ANT (responseOrigin 1),
// where the asker is not known.
inline constexpr const char* kAskedByLibraryKey = "askedByLibrary";
// userInfo keys of the strap's answers.
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingErrorKey";
inline constexpr const char* kCalibrationProfileKey = "CalibrationProfile";
}  // namespace VLCalibrationNotifications

// Shared by both connections.
class VLCalibrationConnectionLink {
  public:
    using Handle = std::vector<std::string>;
    virtual ~VLCalibrationConnectionLink() = default;

    // The sender with which the connection posts its notifications.
    virtual const void* notificationSender() const = 0;
    virtual int32_t connectionStatus() const = 0;
    virtual Handle suppressNextDelegateCallbackForSelector(const std::string& selector) = 0;
    virtual void undoSuppressNextDelegateCallbackForSelectorWithHandle(const Handle& handle) = 0;
};

// One raw accelerometer sample; every value may be absent.
struct VLRawAccelerometerSample {
    std::optional<double> sampleRate;  // samples per second
    std::optional<double> xAxisReading;
    std::optional<double> yAxisReading;
    std::optional<double> zAxisReading;
};

// Receives the raw sensor service's reports on the main thread; every operation is optional.
class VLRawMotionSensorEventsReceiver {
  public:
    virtual ~VLRawMotionSensorEventsReceiver() = default;
    virtual void vorlaRawSensorControlDidActivateMeasurements(const std::vector<int>&,
                                                              const std::optional<VLError>&) {}
    virtual void vorlaRawSensorControlDidDeactivateMeasurements(const std::vector<int>&,
                                                                const std::optional<VLError>&) {}
    virtual void vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        const std::optional<double>&, const std::optional<VLError>&) {}
    virtual void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        const std::optional<VLRawAccelerometerSample>&, const std::optional<VLError>&) {}
};

// The strap's raw motion sensor service (measurement type 1 is the accelerometer).
class VLRawMotionSensorLink {
  public:
    virtual ~VLRawMotionSensorLink() = default;
    virtual bool activateMeasurements(const std::vector<int>& types) = 0;
    virtual bool deactivateMeasurements(const std::vector<int>& types) = 0;
    // Whether the sensor streams this measurement already (switched on by the application, for
    // example); NO when not known.
    virtual bool isMeasurementActive(int /*type*/) const { return false; }
    // Not owned; none clears. The receiver clears itself before it goes.
    virtual void setControlEventsDelegate(VLRawMotionSensorEventsReceiver* receiver) = 0;
    virtual void setMeasurementEventsDelegate(VLRawMotionSensorEventsReceiver* receiver) = 0;
};

// The motion strap's heart-rate connection. Its commands are the calibrator's own: their answers
// carry kAskedByLibraryKey, and reach no application delegate; the application's own answers of
// the same kinds carry none, and are never the calibrator's.
class VLMotionStrapLink : public VLCalibrationConnectionLink {
  public:
    virtual bool setActivityType(int64_t activityType) = 0;
    virtual bool getActivityCalibrationForActivityType(int64_t activityType) = 0;
    virtual bool setActivityCalibration(const VLVorlaCalibrationProfilePtr& profile) = 0;
    virtual bool resetActivityCalibrationToDefaultsForActivityType(int64_t activityType) = 0;
    // Ends the calibration command under way (activity type, calibration read or write,
    // reset), so that nothing more of it reaches the strap; it is answered as cancelled. NO
    // when none was under way (or the link cannot end one).
    virtual bool cancelActivityCalibrationCommand() { return false; }
    virtual double motionAnalysisLastDataTime() const = 0;
    virtual std::shared_ptr<VLVorlaMotionAnalysisData> getMotionAnalysisData() const = 0;
    // The raw motion sensor service (sensor type 0x8000000) of the strap, or none.
    virtual std::shared_ptr<VLRawMotionSensorLink> rawMotionSensorService() const = 0;
};

// The smart trainer's bike power connection.
class VLSpindownTrainerLink : public VLCalibrationConnectionLink {
  public:
    virtual bool trainerInitSpindown() = 0;
    virtual bool trainerInitBrakeOnSpindown(float brakeLevel) = 0;
    virtual bool trainerSetBrakeStrengthFactor(float factor) = 0;
    // A spindown's command (warm-up mode, start, factor) written and not yet answered goes no
    // further (NO when none waits, or the link cannot end one).
    virtual bool cancelSpindownCommand() { return false; }
    virtual bool trainerSetStandardMode(int32_t level) = 0;
    virtual std::shared_ptr<VLBikePowerData> getBikePowerData() const = 0;
    // Device data for the backend record; none when not known (the first two come from the
    // trainer's firmware device-info record, only on Bluetooth LE).
    virtual std::optional<uint16_t> deviceProductID() const = 0;
    virtual std::optional<uint8_t> deviceHardwareVersion() const = 0;
    virtual std::optional<std::string> deviceSerialNumber() const = 0;
    virtual std::optional<std::string> deviceFirmwareVersion() const = 0;
    // Which trainer the link reaches now, so that device data are never taken from another
    // one; none when not known.
    virtual std::optional<std::string> deviceIdentifier() const { return std::nullopt; }
    // The product id and hardware version may still become known: the trainer was asked for
    // its device-info record, and the request has neither been answered nor failed.
    virtual bool isDeviceIdentityPending() const { return false; }
    // When the trainer was last heard (seconds, VLSensorData::now()), where its link does not
    // tell a drop by its status (an ANT channel goes on searching for a trainer gone out of
    // reach); none where the status tells it, or nothing was heard yet.
    virtual std::optional<double> lastHeardTime() const { return std::nullopt; }
};

// Reads a number from a notification's userInfo whatever integer or floating type it was
// stored as; none when absent or not a number.
std::optional<double> VLCalibrationNumber(const std::map<std::string, std::any>& userInfo,
                                          const std::string& key);
// The error stored under the underlying-error key, or none.
std::optional<VLError> VLCalibrationUnderlyingError(
    const std::map<std::string, std::any>& userInfo);
