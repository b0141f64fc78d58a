#include "VLConnector/sensors/speedcadence/VLTemperatureMeasurementCh.h"

#include "VLConnector/core/VLAPIUtilities.h"

namespace {
constexpr uint8_t kFahrenheit = 0x01;
constexpr uint8_t kTimestampPresent = 0x02;
constexpr uint8_t kTypePresent = 0x04;
constexpr size_t kFloatAt = 1;
constexpr size_t kFloatSize = 4;
constexpr size_t kDateTimeSize = 7;
}  // namespace

VLTemperatureMeasurementCh::VLTemperatureMeasurementCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLTemperatureMeasurementCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    const uint8_t flags = v[0];
    const bool withTimestamp = flags & kTimestampPresent;
    const bool withType = flags & kTypePresent;
    const size_t typeAt = kFloatAt + kFloatSize + (withTimestamp ? kDateTimeSize : 0);
    if (v.size() < typeAt + (withType ? 1 : 0))
        return false;

    temperature_ = bytesToFloat(v.subspan(kFloatAt, kFloatSize));
    if (temperature_ && (flags & kFahrenheit))
        temperature_ = VLAPIUtilities::fahrenheitToCelcius(*temperature_);
    hasTimestamp_ = withTimestamp;
    hasType_ = withType;
    if (withTimestamp) {
        if (auto t = bytesToTimestamp(v.subspan(kFloatAt + kFloatSize, kDateTimeSize)))
            timestamp_ = *t;
    }
    if (withType)
        eTemperatureType_ = v[typeAt];
    setHasData(true);
    return true;
}

void VLTemperatureMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    hasTimestamp_ = false;
    hasType_ = false;
    temperature_.reset();
    timestamp_ = 0;
    eTemperatureType_ = 0;
}
