#pragma once
// Writers for the Current Time and Alert Notification services' characteristics. They only
// compose a value and write it; bind them with update type 0 (no service processor does). Each
// write needs the decoder lock and a connected peripheral that still has the service.

#include <array>
#include <cstdint>
#include <string>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "platform/runtime/TimeZone.h"

// Current Time (0x2A2B): the local date and time now (the platform's clock and time zone), day
// of week (1 Monday to 7 Sunday), fractions of 1/256 s and adjust reason 1 (manual update).
class VLCurrentTimeCh : public VLCharacteristicDecoder {
  public:
    const char* className() const override { return "VLCurrentTimeCh"; }
    void sendCurrentTime();
    static std::array<uint8_t, 10> currentTimeValue(platform::WallTime now,
                                                    const platform::TimeZone& zone);
};

// Local Time Information (0x2A0F): the zone's standard offset in 15-minute steps (-128 when it
// has none) and its daylight-saving offset now (0, 2, 4 or 8 half hours; 255 when another).
class VLLocalTimeInformationCh : public VLCharacteristicDecoder {
  public:
    const char* className() const override { return "VLLocalTimeInformationCh"; }
    void sendLocalTimeInformation();
    static std::array<uint8_t, 2> localTimeInformationValue(platform::WallTime now,
                                                            const platform::TimeZone& zone);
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
