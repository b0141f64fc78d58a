#pragma once
// The calibrators' connection interfaces over the real connections: the motion strap's
// heart-rate connection and the trainer's bike power connection.
//
//   auto calibrator = VLVorlaMotionAnalysisCalibratorRunning::initWithSensorConnection(
//       std::make_shared<VLHeartrateConnectionStrapLink>(heartrateConnection));

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "VLConnector/calibration/VLCalibrationLinks.h"

class VLHeartrateConnection;
class VLBikePowerConnection;
class VLRawMotionSensorServiceLink;

class VLHeartrateConnectionStrapLink : public VLMotionStrapLink {
  public:
    // Finds the strap's raw motion sensor service (sensor type 0x8000000) as a link, in place
    // of the connection's own.
    using RawServiceProvider =
        std::function<std::shared_ptr<VLRawMotionSensorLink>(VLHeartrateConnection&)>;

    explicit VLHeartrateConnectionStrapLink(std::shared_ptr<VLHeartrateConnection> connection);

    const void* notificationSender() const override;
    int32_t connectionStatus() const override;
    Handle suppressNextDelegateCallbackForSelector(const std::string& selector) override;
    void undoSuppressNextDelegateCallbackForSelectorWithHandle(const Handle& handle) override;
    bool setActivityType(int64_t activityType) override;
    bool getActivityCalibrationForActivityType(int64_t activityType) override;
    bool setActivityCalibration(const VLVorlaCalibrationProfilePtr& profile) override;
    bool resetActivityCalibrationToDefaultsForActivityType(int64_t activityType) override;
    bool cancelActivityCalibrationCommand() override;
    double motionAnalysisLastDataTime() const override;
    std::shared_ptr<VLVorlaMotionAnalysisData> getMotionAnalysisData() const override;
    // The connection's service processor for the raw motion sensor type, or none when the
    // strap has no such service (or is not connected); a provider, when set, answers instead.
    std::shared_ptr<VLRawMotionSensorLink> rawMotionSensorService() const override;
    void setRawServiceProvider(RawServiceProvider provider) { rawProvider_ = std::move(provider); }

    const std::shared_ptr<VLHeartrateConnection>& connection() const { return connection_; }

  private:
    std::shared_ptr<VLHeartrateConnection> connection_;
    RawServiceProvider rawProvider_;
    // One link per service processor, so that the calibrator clears what it set.
    mutable std::shared_ptr<VLRawMotionSensorServiceLink> rawServiceLink_;
};

class VLBikePowerConnectionTrainerLink : public VLSpindownTrainerLink {
  public:
    // The trainer's product id and hardware version, where an application knows them better.
    using DeviceInfoProvider =
        std::function<std::optional<std::pair<uint16_t, uint8_t>>(VLBikePowerConnection&)>;

    explicit VLBikePowerConnectionTrainerLink(std::shared_ptr<VLBikePowerConnection> connection);

    const void* notificationSender() const override;
    int32_t connectionStatus() const override;
    Handle suppressNextDelegateCallbackForSelector(const std::string& selector) override;
    void undoSuppressNextDelegateCallbackForSelectorWithHandle(const Handle& handle) override;
    bool trainerInitSpindown() override;
    bool trainerInitBrakeOnSpindown(float brakeLevel) override;
    bool trainerSetBrakeStrengthFactor(float factor) override;
    bool cancelSpindownCommand() override;
    bool trainerSetStandardMode(int32_t level) override;
    std::shared_ptr<VLBikePowerData> getBikePowerData() const override;
    // From the provider when one is set; otherwise from the trainer's device-info record (its
    // firmware service's), through the connection's Bluetooth LE device: none on ANT, and none
    // until the trainer has answered the request for it.
    std::optional<uint16_t> deviceProductID() const override;
    std::optional<uint8_t> deviceHardwareVersion() const override;
    std::optional<std::string> deviceSerialNumber() const override;
    std::optional<std::string> deviceFirmwareVersion() const override;
    // The connection's device: its Bluetooth LE identifier or its ANT device number; none
    // while not connected.
    std::optional<std::string> deviceIdentifier() const override;
    // Without a provider: the request for the trainer's device-info record went out and has
    // neither been answered nor failed.
    bool isDeviceIdentityPending() const override;
    // On ANT only: the last message of the trainer's decoder.
    std::optional<double> lastHeardTime() const override;
    void setDeviceInfoProvider(DeviceInfoProvider provider) { infoProvider_ = std::move(provider); }

  private:
    std::optional<std::pair<uint16_t, uint8_t>> deviceIdentity() const;

    std::shared_ptr<VLBikePowerConnection> connection_;
    DeviceInfoProvider infoProvider_;
};
