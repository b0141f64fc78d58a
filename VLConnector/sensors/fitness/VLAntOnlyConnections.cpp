#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"

#include <mutex>

#include "VLConnector/core/VLAPIUtilities.h"

namespace {
constexpr uint8_t kMultiSportTransmissionType = 5;
constexpr int32_t kGeoCacheNothingToProgram = 4;
}  // namespace

std::shared_ptr<VLFitnessEquipmentData> VLFitnessEquipmentConnection::getFitnessEquipmentData()
    const {
    return std::dynamic_pointer_cast<VLFitnessEquipmentData>(getData());
}

std::shared_ptr<VLFitnessEquipmentRawData>
VLFitnessEquipmentConnection::getFitnessEquipmentRawData() const {
    return std::dynamic_pointer_cast<VLFitnessEquipmentRawData>(getRawData());
}

std::shared_ptr<VLCalorieData> VLCalorimeterConnection::getCalorieData() const {
    return std::dynamic_pointer_cast<VLCalorieData>(getData());
}

std::shared_ptr<VLMultiSportSensorLink> VLMultiSportConnection::multiSportSensor() const {
    return std::dynamic_pointer_cast<VLMultiSportSensorLink>(getDevice());
}

#define VL_MULTISPORT_FORWARD(call)                  \
    auto sensor = requestTarget(multiSportSensor()); \
    return sensor && sensor->call;

bool VLMultiSportConnection::setDistance(float metres) const {
    VL_MULTISPORT_FORWARD(setDistance(metres))
}
bool VLMultiSportConnection::setElevation(float metres) const {
    VL_MULTISPORT_FORWARD(setElevation(metres))
}
bool VLMultiSportConnection::setFixType(int32_t fixType) const {
    VL_MULTISPORT_FORWARD(setFixType(fixType))
}
bool VLMultiSportConnection::setHeading(double degrees) const {
    VL_MULTISPORT_FORWARD(setHeading(degrees))
}
bool VLMultiSportConnection::setLatitude(double degrees) const {
    VL_MULTISPORT_FORWARD(setLatitude(degrees))
}
bool VLMultiSportConnection::setLongitude(double degrees) const {
    VL_MULTISPORT_FORWARD(setLongitude(degrees))
}
bool VLMultiSportConnection::setSpeed(float metresPerSecond) const {
    VL_MULTISPORT_FORWARD(setSpeed(metresPerSecond))}
#undef VL_MULTISPORT_FORWARD

std::shared_ptr<VLConnectionParams> VLMultiSportConnection::defaultConnectionParams() {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE);
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    device->setDeviceNumber(VLAPIUtilities::deviceNumber());
    device->setTransmissionType(kMultiSportTransmissionType);
    params->setDevice1(device);
    return params;
}

std::shared_ptr<VLGeoCacheData> VLGeoCacheConnection::getGeoCacheData() const {
    return std::dynamic_pointer_cast<VLGeoCacheData>(getData());
}

std::shared_ptr<VLGeoCacheSensorLink> VLGeoCacheConnection::geoCacheSensor() const {
    return std::dynamic_pointer_cast<VLGeoCacheSensorLink>(getDevice());
}

int32_t VLGeoCacheConnection::programDevice(
    const std::shared_ptr<VLGeoCacheProgramData>& data) const {
    auto sensor = requestTarget(geoCacheSensor());
    return sensor ? sensor->programDevice(data) : kGeoCacheNothingToProgram;
}

bool VLGeoCacheConnection::requestPIN() const {
    auto sensor = requestTarget(geoCacheSensor());
    return sensor && sensor->requestPIN();
}

float VLGeoCacheConnection::dataTransferPercent() const {
    auto sensor = geoCacheSensor();
    return sensor ? sensor->transferPercent() : 0.0f;
}

void VLRegisterAntOnlyConnections() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_FITNESS_EQUIPMENT, [] {
            return std::make_shared<VLFitnessEquipmentConnection>();
        });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_CALORIMETER, [] { return std::make_shared<VLCalorimeterConnection>(); });
        VLSensorConnection::registerConnectionClass(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE, [] {
            return std::make_shared<VLMultiSportConnection>();
        });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_GEO_CACHE, [] { return std::make_shared<VLGeoCacheConnection>(); });
    });
}
