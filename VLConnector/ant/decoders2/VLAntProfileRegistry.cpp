#include "VLConnector/ant/decoders2/VLAntProfileRegistry.h"

#include "VLConnector/ant/decoders2/VLFootpodSensor.h"
#include "VLConnector/ant/decoders2/VLGeoCacheSensor.h"
#include "VLConnector/ant/decoders2/VLGlucoseSensor.h"
#include "VLConnector/ant/decoders2/VLMultiSportSensor.h"
#include "VLConnector/ant/decoders2/VLWeightScaleSensor.h"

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
