#include "VLConnector/sensordata/VLSensorData.h"

#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/runtime/Clock.h"

VLSensorData::VLSensorData() : lastDataTime_(platform::Clock::referenceDateNow()) {}

VLSensorData::VLSensorData(double time) : lastDataTime_(time) {}

bool VLSensorData::isDataStale() const {
    return platform::Clock::referenceDateNow() - lastDataTime_ > settings()->staleDataTimeout();
}

std::shared_ptr<VLConnectorSettings> VLSensorData::settings() {
    return VLConnectorSettings::shared();
}

std::string VLSensorData::rootDescription(const char* className) const {
    return VLRootDescription(className, this);
}

double VLSensorData::now() {
    return platform::Clock::referenceDateNow();
}
