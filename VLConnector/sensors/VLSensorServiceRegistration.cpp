#include "VLConnector/sensors/VLSensorServiceRegistration.h"

#include <memory>
#include <mutex>

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/sensors/VLBTLEBatteryService.h"
#include "VLConnector/sensors/VLBTLEDeviceInfoService.h"
#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"
#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/proximity/VLProximityConnection.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorConnection.h"
#include "VLConnector/sensors/running/VLFootpodConnection.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"

void VLRegisterSensorServiceProcessors() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            0x180A, [] { return std::make_shared<VLBTLEDeviceInfoService>(); });
        VLBTLEServiceProcessorRegistry::registerProcessor(
            0x180F, [] { return std::make_shared<VLBTLEBatteryService>(); });
        VLRegisterBikePowerProfile();
        VLHeartrateConnection::registerProfile();
        VLVorlaRawSensorConnection::registerProfile();
        VLBikeSpeedCadenceConnection::registerProfile();
        VLFootpodConnection::registerProfile();
        VLWeightScaleConnection::registerProfile();
        VLProximityConnection::registerProfile();
        VLRegisterHealthProfiles();
        VLRegisterAntOnlyConnections();
    });
}
