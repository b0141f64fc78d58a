#include "VLConnector/ant/profiles/VLAntDevice.h"

#include <map>

#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/ant/profiles/VLBikeSpeedCadenceSensors.h"
#include "VLConnector/ant/profiles/VLCalorieSensor.h"
#include "VLConnector/ant/profiles/VLFitnessEquipmentSensor.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/ant/profiles/VLSuuntoHeartrateSensor.h"
#include "VLConnector/core/VLUUIDFormat.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "VLConnector/sensordata/VLSensorData.h"

namespace {

struct TypeRow {
    VLSensorType sensorType;
    uint8_t deviceType;
};

constexpr TypeRow kTypes[] = {
    {VL_SENSORTYPE_BIKE_POWER, 11},
    {VL_SENSORTYPE_BIKE_SPEED, 123},
    {VL_SENSORTYPE_BIKE_CADENCE, 122},
    {VL_SENSORTYPE_BIKE_SPEED_CADENCE, 121},
    {VL_SENSORTYPE_FOOTPOD, 124},
    {VL_SENSORTYPE_HEARTRATE, 120},
    {VL_SENSORTYPE_WEIGHT_SCALE, 119},
    {VL_SENSORTYPE_CALORIMETER, 21},
    {VL_SENSORTYPE_GEO_CACHE, 19},
    {VL_SENSORTYPE_FITNESS_EQUIPMENT, 17},
    {VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE, 15},
    {VL_SENSORTYPE_GLUCOSE, 23},
};

std::mutex registryMutex;
std::map<VLSensorType, VLAntDevice::Maker>& registry() {
    static std::map<VLSensorType, VLAntDevice::Maker> makers;
    return makers;
}

}  // namespace

VLAntDevice::VLAntDevice() {
    resetBase();
}

VLAntDevice::Locked::Locked(const VLAntDevice& device) : device_(device), lock_(device.mutex_) {}

namespace {
// The queue of the caller that holds its own lock around calls into decoders on this thread.
thread_local std::vector<std::function<void()>>* tCallerQueue = nullptr;
}  // namespace

VLAntDevice::DeferredCallsScope::DeferredCallsScope(std::vector<std::function<void()>>& queue)
    : previous_(tCallerQueue) {
    tCallerQueue = &queue;
}

VLAntDevice::DeferredCallsScope::~DeferredCallsScope() {
    tCallerQueue = previous_;
}

VLAntDevice::Locked::~Locked() {
    std::vector<std::function<void()>> work = std::move(device_.deferred_);
    device_.deferred_.clear();
    lock_.unlock();
    if (tCallerQueue) {
        for (auto& action : work)
            tCallerQueue->push_back(std::move(action));
        return;
    }
    for (auto& action : work)
        action();
}

void VLAntDevice::later(std::function<void()> action) const {
    deferred_.push_back(std::move(action));
}

std::shared_ptr<VLANTLib> VLAntDevice::antLib() const {
    std::lock_guard<std::mutex> lock(libMutex_);
    return antLib_;
}

void VLAntDevice::setAntLib(std::shared_ptr<VLANTLib> lib) {
    {
        std::lock_guard<std::mutex> lock(libMutex_);
        antLib_ = lib;
    }
    responseQueue_.setAntLib(std::move(lib));
}

void VLAntDevice::setChannelNumber(uint8_t channel) {
    channelNumber_ = channel;
    responseQueue_.setChannelNumber(channel);
}

bool VLAntDevice::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return false;
    Locked lock(*this);
    return takeCommonPage(*buffer);
}

bool VLAntDevice::takeCommonPage(const VLAntMessageBuffer& buffer) {
    setLastMessageTime(VLSensorData::now());
    const uint8_t* b = buffer.data();
    switch (b[3]) {
        case 80:
            stPage80Data_.ucPg80ReserveByte1 = b[4];
            stPage80Data_.ucPg80ReserveByte2 = b[5];
            stPage80Data_.ucHwVersion = b[6];
            stPage80Data_.usManId = le16(b + 7);
            stPage80Data_.usModelNumber = le16(b + 9);
            return true;
        case 81:
            stPage81Data_.ucPg81ReserveByte1 = b[4];
            stPage81Data_.ucPg81ReserveByte2 = b[5];
            stPage81Data_.ucSwVersion = b[6];
            stPage81Data_.ulSerialNumber =
                uint32_t{b[7]} | uint32_t{b[8]} << 8 | uint32_t{b[9]} << 16 | uint32_t{b[10]} << 24;
            return true;
        case 82:
            stPage82Data_.ucPg82ReserveByte1 = b[4];
            stPage82Data_.ucPg82ReserveByte2 = b[5];
            stPage82Data_.ulCumOperatingTime =
                uint32_t{b[6]} | uint32_t{b[7]} << 8 | uint32_t{b[8]} << 16;
            stPage82Data_.ucBattVoltage256 = b[9];
            stPage82Data_.ucBattVoltage = b[10] & 0x0F;
            stPage82Data_.ucBattStatus = (b[10] >> 4) & 7;
            stPage82Data_.ucCumOperatingTimeRes = b[10] >> 7;
            return true;
        default:
            return false;
    }
}

bool VLAntDevice::processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    if (responseQueue_.isEmpty())
        return false;
    return responseQueue_.processEvent(eventCode, buffer);
}

bool VLAntDevice::processResponse(const VLAntMessageBuffer*) {
    return false;
}

void VLAntDevice::configureCommonData(VLCommonData& data) const {
    Locked lock(*this);
    configureCommonDataLocked(data);
}

void VLAntDevice::configureCommonDataLocked(VLCommonData& data) const {
    data.setHardwareVersion(stPage80Data_.ucHwVersion);
    data.setManufacturerId(stPage80Data_.usManId);
    data.setModelNumber(stPage80Data_.usModelNumber);
    data.setSoftwareVersion(stPage81Data_.ucSwVersion);
    data.setSerialNumberLower(static_cast<uint16_t>(stPage81Data_.ulSerialNumber & 0xFFFF));
    data.setSerialNumberUpper(static_cast<uint16_t>(stPage81Data_.ulSerialNumber >> 16));
    data.setOperatingTime(stPage82Data_.ulCumOperatingTime *
                          (stPage82Data_.ucCumOperatingTimeRes ? 2 : 16));
    if (stPage82Data_.ucBattVoltage == 15)
        data.setBatteryVoltage(-1.0f);
    else
        data.setBatteryVoltage(static_cast<float>(stPage82Data_.ucBattVoltage) +
                               static_cast<float>(stPage82Data_.ucBattVoltage256) / 256.0f);
    data.setBatteryStatus(stPage82Data_.ucBattStatus < 6 ? stPage82Data_.ucBattStatus : 0);
}

void VLAntDevice::resetBase() {
    stPage80Data_ = Page80{};
    stPage81Data_ = Page81{};
    stPage82Data_ = Page82{};
    lastDataTime_ = 0;
    // The command sequence numbers are the link's, not the sensor's data: commands may still
    // wait for their answers, and a number used again would take an older command's answer.
}

void VLAntDevice::reset() {
    Locked lock(*this);
    resetBase();
}

uint8_t VLAntDevice::deviceTypeFromSensorType(VLSensorType sensorType) {
    for (const auto& row : kTypes)
        if (row.sensorType == sensorType)
            return row.deviceType;
    return 0;
}

VLSensorType VLAntDevice::sensorTypeFromDeviceType(uint8_t deviceType) {
    if (deviceType == 4)
        return VL_SENSORTYPE_HEARTRATE;
    for (const auto& row : kTypes)
        if (row.deviceType == deviceType)
            return row.sensorType;
    return VL_SENSORTYPE_NONE;
}

uint8_t VLAntDevice::transmissionTypeForSensorSubtype(VLSensorSubType subType) {
    switch (subType) {
        case VL_SENSOR_SUBTYPE_VELDR:
            return 0xA5;
        case VL_SENSOR_SUBTYPE_STAGES:
            return 0x55;
        default:
            return 0;
    }
}

VLSensorSubType VLAntDevice::sensorSubtypeFromTransmissionType(uint8_t transmissionType,
                                                               VLSensorType sensorType) {
    if (sensorType == VL_SENSORTYPE_BIKE_POWER &&
        (transmissionType == 0x55 || transmissionType == 0xA5))
        return VL_SENSOR_SUBTYPE_VELDR;
    return VL_SENSOR_SUBTYPE_NONE;
}

std::string VLAntDevice::UUIDForANTDeviceWithDeviceType(uint8_t deviceType,
                                                        uint8_t transmissionType,
                                                        uint16_t deviceId) {
    return VLUUIDString({0xFF, 0xFF, 0xFF, 0xFF, 0, deviceType, 0, transmissionType,
                         static_cast<uint8_t>(deviceId >> 8), static_cast<uint8_t>(deviceId & 0xFF),
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

void VLAntDevice::registerSensorClass(VLSensorType sensorType, Maker maker) {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry()[sensorType] = std::move(maker);
}

std::shared_ptr<VLAntDevice> VLAntDevice::sensorForSensorType(VLSensorType sensorType,
                                                              VLNetworkType network) {
    switch (sensorType) {
        case VL_SENSORTYPE_BIKE_POWER:
            return std::make_shared<VLBikePowerSensor>();
        case VL_SENSORTYPE_BIKE_SPEED:
            return std::make_shared<VLBikeSpeedSensor>();
        case VL_SENSORTYPE_BIKE_CADENCE:
            return std::make_shared<VLBikeCadenceSensor>();
        case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
            return std::make_shared<VLBikeSpeedCadenceSensor>();
        case VL_SENSORTYPE_HEARTRATE:
            if (network == VL_NETWORKTYPE_SUUNTO)
                return std::make_shared<VLSuuntoHeartrateSensor>();
            return std::make_shared<VLHeartrateSensor>();
        case VL_SENSORTYPE_CALORIMETER:
            return std::make_shared<VLCalorieSensor>();
        case VL_SENSORTYPE_FITNESS_EQUIPMENT:
            return std::make_shared<VLFitnessEquipmentSensor>();
        default:
            break;
    }
    Maker maker;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = registry().find(sensorType);
        if (it != registry().end())
            maker = it->second;
    }
    return maker ? maker(network) : nullptr;
}
