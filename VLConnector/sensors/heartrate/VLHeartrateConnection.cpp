#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"

#include <mutex>

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"

VLHeartrateConnection::VLHeartrateConnection() : VLSensorConnection(VL_SENSORTYPE_HEARTRATE) {}

std::shared_ptr<VLBTLEHeartrateService> VLHeartrateConnection::heartrateService() const {
    return std::dynamic_pointer_cast<VLBTLEHeartrateService>(
        serviceProcessorForSensorType(VL_SENSORTYPE_HEARTRATE));
}

std::shared_ptr<VLHeartrateData> VLHeartrateConnection::getHeartrateData() const {
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(getData());
    if (std::dynamic_pointer_cast<VLBTLEHeartrateData>(data)) {
        if (auto service = heartrateService())
            service->clearRRIntervalCache();
    }
    return data;
}

std::shared_ptr<VLHeartrateRawData> VLHeartrateConnection::getHeartrateRawData() const {
    return std::dynamic_pointer_cast<VLHeartrateRawData>(getRawData());
}

double VLHeartrateConnection::motionAnalysisLastDataTime() const {
    auto service = heartrateService();
    return service ? service->motionAnalysisLastDataTime() : -1;
}

bool VLHeartrateConnection::pulsrxCpSetDeviceTimePerformed() const {
    auto service = heartrateService();
    return service && service->pulsrxCpSetDeviceTimePerformed();
}

void VLHeartrateConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            VLBTLEHeartrateService::kServiceNumber,
            [] { return std::make_shared<VLBTLEHeartrateService>(); });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_HEARTRATE, [] { return std::make_shared<VLHeartrateConnection>(); });
    });
}
