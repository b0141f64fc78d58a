#pragma once
// Writers for the Current Time and Alert Notification services' characteristics. They only
// compose a value and write it; bind them with update type 0 (no service processor does). Each
// write needs the decoder lock and a connected peripheral that still has the service.

#include <cstdint>
#include <string>

#include "VLConnector/btle/VLCharacteristicDecoder.h"

// Current Time (0x2A2B): a fixed value, 2013-07-15 12:43:31, Monday, 205/256, manual update.
class VLCurrentTimeCh : public VLCharacteristicDecoder {
  public:
    const char* className() const override { return "VLCurrentTimeCh"; }
    void sendCurrentTime();
};

// Local Time Information (0x2A0F): a fixed value, UTC-5 with one hour of daylight saving.
class VLLocalTimeInformationCh : public VLCharacteristicDecoder {
  public:
    const char* className() const override { return "VLLocalTimeInformationCh"; }
    void sendLocalTimeInformation();
};

// New Alert (0x2A46): category, count and at most 18 bytes of text.
class VLNewAlertCh : public VLCharacteristicDecoder {
  public:
    static constexpr size_t kMaxTextBytes = 18;
    const char* className() const override { return "VLNewAlertCh"; }
    void sendNewAlertWithCategory(int32_t category, int32_t count, const std::string& message);
    // The longest start of `message` of at most 18 bytes that does not split a character.
    static std::string alertText(const std::string& message);
};

// Supported New Alert Category (0x2A47): the 16-bit category mask, little-endian.
class VLSupportedNewAlertCh : public VLCharacteristicDecoder {
  public:
    const char* className() const override { return "VLSupportedNewAlertCh"; }
    void sendEnableNewAlertCategories(uint16_t mask);
};
