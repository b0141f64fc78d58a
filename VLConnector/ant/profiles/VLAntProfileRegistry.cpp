#include "VLConnector/ant/profiles/VLAntProfileRegistry.h"

#include "VLConnector/ant/profiles/VLFootpodSensor.h"
#include "VLConnector/ant/profiles/VLGeoCacheSensor.h"
#include "VLConnector/ant/profiles/VLGlucoseSensor.h"
#include "VLConnector/ant/profiles/VLMultiSportSensor.h"
#include "VLConnector/ant/profiles/VLWeightScaleSensor.h"

void VLRegisterAntRunningAndHealthDecoders() {
    VLAntDevice::registerSensorClass(
        VL_SENSORTYPE_FOOTPOD, [](VLNetworkType) { return std::make_shared<VLFootpodSensor>(); });
    VLAntDevice::registerSensorClass(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE, [](VLNetworkType) {
        return std::make_shared<VLMultiSportSensor>();
    });
    VLAntDevice::registerSensorClass(VL_SENSORTYPE_WEIGHT_SCALE, [](VLNetworkType) {
        return std::make_shared<VLWeightScaleSensor>();
    });
    VLAntDevice::registerSensorClass(VL_SENSORTYPE_GEO_CACHE, [](VLNetworkType) {
        return std::make_shared<VLGeoCacheSensor>();
    });
    VLAntDevice::registerSensorClass(
        VL_SENSORTYPE_GLUCOSE, [](VLNetworkType) { return std::make_shared<VLGlucoseSensor>(); });
}
