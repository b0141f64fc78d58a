#include "VLConnector/sensors/timealert/VLTimeAlertCharacteristics.h"

#include <vector>

#include "VLConnector/core/VLUtf8.h"

void VLCurrentTimeCh::sendCurrentTime() {
    static constexpr uint8_t kValue[] = {0xDD, 0x07, 0x07, 0x0F, 0x0C,
                                         0x2B, 0x1F, 0x01, 0xCD, 0x01};
    writeBytes(kValue, sizeof kValue);
}

void VLLocalTimeInformationCh::sendLocalTimeInformation() {
    write(0xEC, 0x04);
}

std::string VLNewAlertCh::alertText(const std::string& message) {
    return VLUtf8Prefix(message, kMaxTextBytes);
}

void VLNewAlertCh::sendNewAlertWithCategory(int32_t category, int32_t count,
                                            const std::string& message) {
    std::vector<uint8_t> value{static_cast<uint8_t>(category & 0xFF),
                               static_cast<uint8_t>(count & 0xFF)};
    const std::string text = alertText(message);
    value.insert(value.end(), text.begin(), text.end());
    writeToCharacteristic(value);
}

void VLSupportedNewAlertCh::sendEnableNewAlertCategories(uint16_t mask) {
    write(static_cast<uint8_t>(mask & 0xFF), static_cast<uint8_t>(mask >> 8));
}
