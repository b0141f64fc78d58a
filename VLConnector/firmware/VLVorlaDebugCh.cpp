#include "VLConnector/firmware/VLVorlaDebugCh.h"

bool VLVorlaDebugCh::decodeCharacteristicData() {
    data_.reset();
    auto value = characteristicValue();
    if (value.empty())
        return false;
    data_ = Bytes(value.begin(), value.end());
    return true;
}

void VLVorlaDebugCh::reset() {
    VLCharacteristicDecoder::reset();
    data_.reset();
}

bool VLVorlaEnvironmentalCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    uint8_t flags = v[0];
    // A field is read only when its bytes are there: a short value keeps the previous reading.
    if ((flags & 0x01) && v.size() >= 4)
        pressure_ = static_cast<float>(v[1] | (v[2] << 8) | (v[3] << 16)) / 100.0f;
    if ((flags & 0x02) && v.size() >= 6) {
        auto raw = static_cast<int16_t>(v[4] | (v[5] << 8));
        // Readings above 127.00 degrees are the device's wrapped negative values.
        if (raw > 12700)
            raw = static_cast<int16_t>(raw - 25600);
        temperature_ = static_cast<float>(raw) / 100.0f;
    }
    setHasData(true);
    return true;
}

void VLVorlaEnvironmentalCh::reset() {
    VLCharacteristicDecoder::reset();
    pressure_ = 0;
    temperature_ = 0;
}

bool VLEnvironmentalPressureCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < 3)
        return false;
    pressure_ = static_cast<float>(v[0] | (v[1] << 8) | (v[2] << 16)) * 10.0f;
    setHasData(true);
    return true;
}

void VLEnvironmentalPressureCh::reset() {
    VLCharacteristicDecoder::reset();
    pressure_ = 0;
}

bool VLEnvironmentalTemperatureCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.size() < 2)
        return false;
    temperature_ = static_cast<float>(v[0] | (v[1] << 8)) / 100.0f;
    setHasData(true);
    return true;
}

void VLEnvironmentalTemperatureCh::reset() {
    VLCharacteristicDecoder::reset();
    temperature_ = 0;
}
