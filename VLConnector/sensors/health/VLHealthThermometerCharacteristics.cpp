#include "VLConnector/sensors/health/VLHealthThermometerCharacteristics.h"

bool VLTemperatureTypeCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    eTemperatureType_ = v[0];
    setHasData(true);
    return true;
}

void VLTemperatureTypeCh::reset() {
    VLCharacteristicDecoder::reset();
    eTemperatureType_ = 0;
}

bool VLMeasurementIntervalCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < 2)
        return false;
    usMeasurementInterval_ = static_cast<uint16_t>(v[0] | v[1] << 8);
    setHasData(true);
    return true;
}

void VLMeasurementIntervalCh::reset() {
    VLCharacteristicDecoder::reset();
    usMeasurementInterval_ = 0;
}
