#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/calibration/links/VLRawMotionSensorServiceLink.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/rawmotion/VLBTLEVorlaRawSensorService.h"

namespace {

// The product id and hardware version of the trainer's device-info record (its firmware
// service's), through the Bluetooth LE device object that the connection holds; none on ANT,
// without the service, or before the trainer answered the request for it.
std::optional<std::pair<uint16_t, uint8_t>> firmwareDeviceIdentity(
    VLBikePowerConnection& connection) {
    auto device = std::dynamic_pointer_cast<VLBTLEDevice>(connection.getDevice());
    if (!device || !device->isDeviceInfoAvailable())
        return std::nullopt;
    auto info = device->pstDeviceInfo();
    if (!info)
        return std::nullopt;
    return std::pair<uint16_t, uint8_t>(info->productId, info->hardwareVersion);
}

// Whether the trainer's device-info record may still come: the request made at binding went
// out, and has neither been answered nor failed.
bool firmwareDeviceIdentityPending(VLBikePowerConnection& connection) {
    auto device = std::dynamic_pointer_cast<VLBTLEDevice>(connection.getDevice());
    return device && device->isDeviceInfoRequestPending();
}

}  // namespace

// Strap
//
// The calibrator's commands are the library's own requests on the application's connection, as
// the trainer's are below: their answers go to the calibrator only (marked askedByLibrary), the
// application's own answers of the same kind to the application only, and its cancel ends only
// what it asked.

VLHeartrateConnectionStrapLink::VLHeartrateConnectionStrapLink(
    std::shared_ptr<VLHeartrateConnection> connection)
    : connection_(std::move(connection)) {}

const void* VLHeartrateConnectionStrapLink::notificationSender() const {
    // The connection posts its answers with the outermost connection as sender.
    auto outer = connection_->outermostConnection();
    // The most-derived object's address, as the connection's own typed pointer gives it.
    return outer ? dynamic_cast<const void*>(outer.get())
                 : dynamic_cast<const void*>(connection_.get());
}

int32_t VLHeartrateConnectionStrapLink::connectionStatus() const {
    return connection_->connectionStatus();
}

// The calibrator's answers never reach the application's delegate: there is nothing to
// suppress. Kept on the connection, a suppression would take the application's own next answer
// of the kind, asked while the calibrator works.
VLHeartrateConnectionStrapLink::Handle
VLHeartrateConnectionStrapLink::suppressNextDelegateCallbackForSelector(const std::string&) {
    return {};
}

void VLHeartrateConnectionStrapLink::undoSuppressNextDelegateCallbackForSelectorWithHandle(
    const Handle&) {}

bool VLHeartrateConnectionStrapLink::setActivityType(int64_t type) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->setActivityType(type);
}

bool VLHeartrateConnectionStrapLink::getActivityCalibrationForActivityType(int64_t type) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->getActivityCalibrationForActivityType(type);
}

bool VLHeartrateConnectionStrapLink::setActivityCalibration(
    const VLVorlaCalibrationProfilePtr& profile) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->setActivityCalibration(profile);
}

bool VLHeartrateConnectionStrapLink::resetActivityCalibrationToDefaultsForActivityType(
    int64_t type) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->resetActivityCalibrationToDefaultsForActivityType(type);
}

bool VLHeartrateConnectionStrapLink::cancelActivityCalibrationCommand() {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->cancelActivityCalibrationCommand();
}

double VLHeartrateConnectionStrapLink::motionAnalysisLastDataTime() const {
    return connection_->motionAnalysisLastDataTime();
}

std::shared_ptr<VLVorlaMotionAnalysisData> VLHeartrateConnectionStrapLink::getMotionAnalysisData()
    const {
    return connection_->getMotionAnalysisData();
}

std::shared_ptr<VLRawMotionSensorLink> VLHeartrateConnectionStrapLink::rawMotionSensorService()
    const {
    if (rawProvider_)
        return rawProvider_(*connection_);
    auto service = std::dynamic_pointer_cast<VLBTLEVorlaRawSensorService>(
        connection_->serviceProcessorForSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR));
    if (!service)
        return nullptr;
    if (!rawServiceLink_ || !rawServiceLink_->isLinkTo(service))
        rawServiceLink_ = std::make_shared<VLRawMotionSensorServiceLink>(service);
    return rawServiceLink_;
}

// Trainer
//
// The calibrator's commands are the library's own requests on the application's connection:
// their answers go to the calibrator only, and its cancel ends only what it asked.

VLBikePowerConnectionTrainerLink::VLBikePowerConnectionTrainerLink(
    std::shared_ptr<VLBikePowerConnection> connection)
    : connection_(std::move(connection)) {}

const void* VLBikePowerConnectionTrainerLink::notificationSender() const {
    auto outer = connection_->outermostConnection();
    // The most-derived object's address, as the connection's own typed pointer gives it.
    return outer ? dynamic_cast<const void*>(outer.get())
                 : dynamic_cast<const void*>(connection_.get());
}

int32_t VLBikePowerConnectionTrainerLink::connectionStatus() const {
    return connection_->connectionStatus();
}

// The calibrator's answers and results never reach the application's delegate: there is
// nothing to suppress. Kept on the connection, a suppression would take the application's own
// next answer or result of the kind, asked while the calibrator works.
VLBikePowerConnectionTrainerLink::Handle
VLBikePowerConnectionTrainerLink::suppressNextDelegateCallbackForSelector(const std::string&) {
    return {};
}

void VLBikePowerConnectionTrainerLink::undoSuppressNextDelegateCallbackForSelectorWithHandle(
    const Handle&) {}

bool VLBikePowerConnectionTrainerLink::trainerInitSpindown() {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->trainerInitSpindown();
}

bool VLBikePowerConnectionTrainerLink::trainerInitBrakeOnSpindown(float level) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->trainerInitBrakeOnSpindown(level);
}

bool VLBikePowerConnectionTrainerLink::trainerSetBrakeStrengthFactor(float factor) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->trainerSetBrakeStrengthFactor(factor);
}

bool VLBikePowerConnectionTrainerLink::cancelSpindownCommand() {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->cancelSpindownCommand();
}

bool VLBikePowerConnectionTrainerLink::trainerSetStandardMode(int32_t level) {
    VLControlPointDecoder::AskedByLibrary calibrations;
    return connection_->trainerSetStandardMode(level);
}

std::shared_ptr<VLBikePowerData> VLBikePowerConnectionTrainerLink::getBikePowerData() const {
    return connection_->getBikePowerData();
}

std::optional<std::pair<uint16_t, uint8_t>> VLBikePowerConnectionTrainerLink::deviceIdentity()
    const {
    return infoProvider_ ? infoProvider_(*connection_) : firmwareDeviceIdentity(*connection_);
}

std::optional<uint16_t> VLBikePowerConnectionTrainerLink::deviceProductID() const {
    auto info = deviceIdentity();
    return info ? std::optional<uint16_t>(info->first) : std::nullopt;
}

std::optional<uint8_t> VLBikePowerConnectionTrainerLink::deviceHardwareVersion() const {
    auto info = deviceIdentity();
    return info ? std::optional<uint8_t>(info->second) : std::nullopt;
}

std::optional<std::string> VLBikePowerConnectionTrainerLink::deviceSerialNumber() const {
    auto info = connection_->deviceInformation();
    if (!info)
        return std::nullopt;
    return info->serialNumber();
}

std::optional<std::string> VLBikePowerConnectionTrainerLink::deviceFirmwareVersion() const {
    auto info = connection_->deviceInformation();
    if (!info || info->firmwareVersion().empty())
        return std::nullopt;
    return info->firmwareVersion();
}

std::optional<std::string> VLBikePowerConnectionTrainerLink::deviceIdentifier() const {
    return connection_->deviceIDString();
}

bool VLBikePowerConnectionTrainerLink::isDeviceIdentityPending() const {
    return !infoProvider_ && firmwareDeviceIdentityPending(*connection_);
}

std::optional<double> VLBikePowerConnectionTrainerLink::lastHeardTime() const {
    // A Bluetooth LE link tells its drop by the connection's status; an ANT channel goes on
    // searching for a trainer gone out of reach, and only its silence tells.
    const auto device = connection_->getDevice();
    if (!device || std::dynamic_pointer_cast<VLBTLEDevice>(device))
        return std::nullopt;
    const double heard = device->lastMessageTime();
    if (heard <= 0)
        return std::nullopt;
    return heard;
}
