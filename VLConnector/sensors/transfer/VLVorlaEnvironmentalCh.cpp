#include "VLConnector/sensors/transfer/VLVorlaEnvironmentalCh.h"

bool VLVorlaEnvironmentalCh::decodeCharacteristicData() {
    auto v = characteristicValue();
    if (v.empty())
        return false;
    uint8_t flags = v[0];
    if ((flags & 0x01) && v.size() >= 4)
        pressure_ = static_cast<float>(v[1] | (v[2] << 8) | (v[3] << 16)) / 100.0f;
    if ((flags & 0x02) && v.size() >= 6) {
        auto raw = static_cast<int16_t>(v[4] | (v[5] << 8));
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
