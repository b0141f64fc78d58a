#pragma once
// A scriptable stand-in for the trainer's bike power connection.

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeLinks.h"
#include "VLConnector/calibration/VLCalibrationLinks.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/NotificationCenter.h"

class FakeTrainer : public VLSpindownTrainerLink {
  public:
    const void* notificationSender() const override { return this; }
    int32_t connectionStatus() const override { return status; }
    Handle suppressNextDelegateCallbackForSelector(const std::string& s) override {
        return suppressions.suppress(s);
    }
    void undoSuppressNextDelegateCallbackForSelectorWithHandle(const Handle& h) override {
        suppressions.undo(h);
    }
    bool trainerInitSpindown() override {
        commands.push_back("spindown");
        return accept;
    }
    bool trainerInitBrakeOnSpindown(float level) override {
        commands.push_back("brakeOn " + std::to_string(level).substr(0, 3));
        return accept;
    }
    bool trainerSetBrakeStrengthFactor(float factor) override {
        factors.push_back(factor);
        commands.push_back("factor");
        return accept;
    }
    bool cancelSpindownCommand() override {
        ++commandCancels;
        return true;
    }
    bool trainerSetStandardMode(int32_t level) override {
        commands.push_back("standard " + std::to_string(level));
        return accept;
    }
    std::shared_ptr<VLBikePowerData> getBikePowerData() const override { return data; }
    std::optional<uint16_t> deviceProductID() const override { return productID; }
    std::optional<uint8_t> deviceHardwareVersion() const override { return hardware; }
    std::optional<std::string> deviceSerialNumber() const override { return serial; }
    std::optional<std::string> deviceFirmwareVersion() const override { return firmware; }
    std::optional<std::string> deviceIdentifier() const override { return device; }
    bool isDeviceIdentityPending() const override { return identityPending; }
    // The trainer answers the request for its device-info record.
    void tellIdentity(std::optional<uint16_t> product, std::optional<uint8_t> hardwareVersion) {
        productID = product;
        hardware = hardwareVersion;
        identityPending = false;
        platform::NotificationCenter::defaultCenter().post(
            VLCalibrationNotifications::kDeviceInfoRequestEnded, this);
    }

    // A wheel event at the given rpm now, then a connector data tick. Event times never repeat
    // within the process: the calibrators remember the last one process-wide.
    void wheel(uint16_t rpm) {
        double now = platform::Clock::referenceDateNow();
        data = std::make_shared<VLBikePowerData>(now, now, now);
        data->setInstantWheelRPM(rpm);
        data->setWheelTimestamp(now + (++events) * 1e-3);
        FakeStrap::tick();
    }
    void post(const char* name, std::map<std::string, std::any> info) {
        platform::NotificationCenter::defaultCenter().post(name, this, std::move(info));
    }
    void startAnswer(uint8_t status) {
        post(VLCalibrationNotifications::kTrainerInitSpindown,
             {{"status", status}, {"responseOrigin", uint32_t{0}}, {"askedByLibrary", true}});
    }
    // The trainer's answer to a spindown start the application asked itself.
    void applicationStartAnswer(uint8_t status) {
        post(VLCalibrationNotifications::kTrainerInitSpindown,
             {{"status", status}, {"responseOrigin", uint32_t{0}}});
    }
    void result(float time, float temperature, uint16_t offset) {
        post(VLCalibrationNotifications::kTrainerSpindownResult,
             {{"spindownTime", time},
              {"spindownTemperature", temperature},
              {"spindownOffset", offset},
              {"askedByLibrary", true}});
    }
    // The result of a spindown the application started itself.
    void applicationResult(float time, float temperature, uint16_t offset) {
        post(VLCalibrationNotifications::kTrainerSpindownResult,
             {{"spindownTime", time},
              {"spindownTemperature", temperature},
              {"spindownOffset", offset}});
    }
    // A factor answer whose bytes named no factor: the connection posts it without one.
    void factorAnswerWithoutFactor(uint8_t status, uint32_t trainerStatus) {
        post(VLCalibrationNotifications::kTrainerSetBrakeStrengthFactor,
             {{"status", status},
              {"responseOrigin", uint32_t{0}},
              {"askedByLibrary", true},
              {"VLBikeTrainerStatus", trainerStatus}});
    }
    void factorAnswer(uint8_t status, float factor, uint32_t trainerStatus) {
        post(VLCalibrationNotifications::kTrainerSetBrakeStrengthFactor,
             {{"status", status},
              {"responseOrigin", uint32_t{0}},
              {"brakeStrengthFactor", factor},
              {"askedByLibrary", true},
              {"VLBikeTrainerStatus", trainerStatus}});
    }
    // The trainer's answer to a factor the application set itself.
    void applicationFactorAnswer(uint8_t status, float factor) {
        post(VLCalibrationNotifications::kTrainerSetBrakeStrengthFactor,
             {{"status", status},
              {"responseOrigin", uint32_t{0}},
              {"brakeStrengthFactor", factor},
              {"VLBikeTrainerStatus", uint32_t{0}}});
    }

    int32_t status = 2;
    bool accept = true;
    static inline int events = 0;
    FakeSuppressions suppressions;
    std::vector<std::string> commands;
    std::vector<float> factors;
    int commandCancels = 0;  // starts or factors ended before the trainer answered
    std::shared_ptr<VLBikePowerData> data;
    std::optional<uint16_t> productID = 0x0101;
    std::optional<uint8_t> hardware = 3;
    std::optional<std::string> serial = "SN-1";
    std::optional<std::string> firmware = "1.2.3";
    std::optional<std::string> device = "trainer-1";
    bool identityPending = false;
};
