#pragma once
// Connections that exist only on the ANT+ side: fitness equipment, the calorimeter, the
// multisport speed and distance sensor this system transmits, and the geocache.

#include <cstdint>
#include <memory>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLFitnessEquipmentData.h"
#include "VLConnector/sensordata/VLGeoCacheData.h"
#include "VLConnector/sensors/fitness/VLAntSensorLinks.h"

class VLFitnessEquipmentConnection : public VLSensorConnection {
  public:
    VLFitnessEquipmentConnection() : VLSensorConnection(VL_SENSORTYPE_FITNESS_EQUIPMENT) {}
    std::shared_ptr<VLFitnessEquipmentData> getFitnessEquipmentData() const;
    std::shared_ptr<VLFitnessEquipmentRawData> getFitnessEquipmentRawData() const;
};

class VLCalorimeterConnection : public VLSensorConnection {
  public:
    VLCalorimeterConnection() : VLSensorConnection(VL_SENSORTYPE_CALORIMETER) {}
    std::shared_ptr<VLCalorieData> getCalorieData() const;
};

class VLMultiSportConnection : public VLSensorConnection {
  public:
    VLMultiSportConnection() : VLSensorConnection(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE) {}

    // The connection's device when it is the multisport sensor, else none.
    std::shared_ptr<VLMultiSportSensorLink> multiSportSensor() const;
    // The sensor's answer; NO without the sensor.
    bool setDistance(float metres) const;
    bool setElevation(float metres) const;
    bool setFixType(int32_t fixType) const;
    bool setHeading(double degrees) const;
    bool setLatitude(double degrees) const;
    bool setLongitude(double degrees) const;
    bool setSpeed(float metresPerSecond) const;

    // A request for the sensor on ANT+ with this host's serial number (low 16 bits) as its
    // device number and transmission type 5.
    static std::shared_ptr<VLConnectionParams> defaultConnectionParams();
};

class VLGeoCacheConnection : public VLSensorConnection {
  public:
    VLGeoCacheConnection() : VLSensorConnection(VL_SENSORTYPE_GEO_CACHE) {}
    std::shared_ptr<VLGeoCacheData> getGeoCacheData() const;

    // The connection's device when it is a geocache decoder, else none.
    std::shared_ptr<VLGeoCacheSensorLink> geoCacheSensor() const;
    // The decoder's code; 4 (nothing to program) without a decoder.
    int32_t programDevice(const std::shared_ptr<VLGeoCacheProgramData>& data) const;
    bool requestPIN() const;
    float dataTransferPercent() const;
};

// Registers the four connection classes.
void VLRegisterAntOnlyConnections();
