#include "VLConnector/ant/discovery/VLANTDiscovery.h"

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/ant/profiles/VLDeviceInformationANT.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "platform/runtime/Clock.h"

std::shared_ptr<VLDeviceInformation> VLDeviceInformationForANTDevice(uint8_t deviceType,
                                                                     uint8_t transmissionType,
                                                                     uint16_t deviceId) {
    const VLSensorType type = VLAntDevice::sensorTypeFromDeviceType(deviceType);
    auto support = VLDeviceInformation::networkSupport();
    std::shared_ptr<VLDeviceInformation> info;
    if (support.antDeviceInformation)
        info = support.antDeviceInformation(type, transmissionType, deviceId);
    if (!info) {
        info = std::make_shared<VLDeviceInformation>();
        info->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
        info->setDeviceIdentifier(std::to_string(deviceId));
        info->setConnected(false);
        info->setSignalStrength(1.0);
        info->setLastUpdate(platform::Clock::wallNow());
        if (type != VL_SENSORTYPE_NONE) {
            info->setSupportedSensorTypes(std::vector<VLSensorType>{type});
            info->setName(VLAPIUtilities::displayStringFromSensorType(type));
        } else {
            info->setDummyDevice(true);
        }
        info->setRawName(info->name());
    }
    // The discovery finds the record again by the UUID of the device's channel ID.
    info->setUUID(
        VLAntDevice::UUIDForANTDeviceWithDeviceType(deviceType, transmissionType, deviceId));
    return info;
}

VLANTDiscovery::VLANTDiscovery(ControllerProvider provider) : provider_(std::move(provider)) {}

VLANTDiscovery::~VLANTDiscovery() = default;

std::shared_ptr<VLAntControllerImpl> VLANTDiscovery::antController() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return antController_;
}

void VLANTDiscovery::setAntController(std::shared_ptr<VLAntControllerImpl> controller) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    antController_ = std::move(controller);
}

void VLANTDiscovery::discoverSensorTypes(const std::vector<VLSensorType>& types,
                                         VLNetworkType network) {
    VLNetworkDiscovery::discoverSensorTypes(types, network);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        scanAsked_ = false;
        setDiscovering(true);
    }
    startScanOnceAntIsReady();
}

void VLANTDiscovery::startScanOnceAntIsReady() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!isDiscovering() || scanAsked_)
            return;
    }
    auto controller = provider_ ? provider_() : nullptr;
    // The controller holds its scan's owner weakly: this discovery, while it lives.
    auto self = std::static_pointer_cast<VLANTDiscovery>(weak_from_this().lock());
    if (!controller || !self)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!isDiscovering() || scanAsked_)
            return;
        scanAsked_ = true;
        antController_ = controller;
    }
    controller->discoverDevicesWithScanChannelDelegate(
        std::static_pointer_cast<VLAntScanChannelDelegate>(self));
}

void VLANTDiscovery::cancelDiscovery() {
    VLNetworkDiscovery::cancelDiscovery();
    setDiscovering(false);
    // Only this run's scan ends: a run that replaced this one may have asked for its own
    // already (a manager cancels its scanners once more when it goes). A run going away
    // without a cancel has its scan ended by the controller.
    auto self = std::static_pointer_cast<VLANTDiscovery>(weak_from_this().lock());
    auto controller = antController();
    if (controller && self)
        controller->cancelDiscovery(std::static_pointer_cast<VLAntScanChannelDelegate>(self));
}

void VLANTDiscovery::antScanChannelDidDiscoverDevice(VLAntScanChannel&,
                                                     const VLAntDeviceInfo& device) {
    const std::string uuid = VLAntDevice::UUIDForANTDeviceWithDeviceType(
        device.ucDeviceType(), device.ucTransmissionType(), device.usDeviceId());
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto record = discoveredDevice(uuid);
    if (!record) {
        record = VLDeviceInformationForANTDevice(device.ucDeviceType(), device.ucTransmissionType(),
                                                 device.usDeviceId());
        addDiscoveredDevice(record);
    }
    record->setLastUpdate(platform::Clock::wallNow());
    VLDeviceInformationANT::updateANTSignalStrengthFromUpdateDeltas(*record);
}

void VLANTDiscovery::statusCheckTimerDidFire() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const auto& [uuid, record] : discoveredDevices())
            VLDeviceInformationANT::updateANTSignalStrengthFromUpdateDeltas(*record);
    }
    VLNetworkDiscovery::statusCheckTimerDidFire();
    // ANT was not ready when the discovery started (the radio was being reset, say, by the end
    // of the discovery before): the scan starts once it is, within the discovery's time.
    startScanOnceAntIsReady();
}
