#include "VLConnector/sensors/speedcadence/VLBikeSpeedConnection.h"

VLBikeSpeedConnection::VLBikeSpeedConnection() : VLSensorConnection(VL_SENSORTYPE_BIKE_SPEED) {}

std::shared_ptr<VLBikeSpeedData> VLBikeSpeedConnection::getBikeSpeedData() const {
    return std::dynamic_pointer_cast<VLBikeSpeedData>(getData());
}

std::shared_ptr<VLBikeSpeedRawData> VLBikeSpeedConnection::getBikeSpeedRawData() const {
    return std::dynamic_pointer_cast<VLBikeSpeedRawData>(getRawData());
}

VLBikeCadenceConnection::VLBikeCadenceConnection()
    : VLSensorConnection(VL_SENSORTYPE_BIKE_CADENCE) {}

std::shared_ptr<VLBikeCadenceData> VLBikeCadenceConnection::getBikeCadenceData() const {
    return std::dynamic_pointer_cast<VLBikeCadenceData>(getData());
}

std::shared_ptr<VLBikeCadenceRawData> VLBikeCadenceConnection::getBikeCadenceRawData() const {
    return std::dynamic_pointer_cast<VLBikeCadenceRawData>(getRawData());
}
