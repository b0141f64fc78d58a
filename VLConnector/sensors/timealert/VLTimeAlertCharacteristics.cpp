#include "VLConnector/sensors/timealert/VLTimeAlertCharacteristics.h"

#include <ctime>
#include <vector>

#include "VLConnector/core/VLUtf8.h"

namespace {
constexpr uint8_t kAdjustReasonManualUpdate = 0x01;
constexpr int32_t kQuarterHour = 15 * 60;
constexpr int8_t kTimeZoneUnknown = -128;
constexpr uint8_t kDaylightSavingUnknown = 255;
}  // namespace

std::array<uint8_t, 10> VLCurrentTimeCh::currentTimeValue(platform::WallTime now,
                                                          const platform::TimeZone& zone) {
    int milliseconds = 0;
    const std::tm local = zone.localTime(now, &milliseconds);
    const auto year = static_cast<uint16_t>(local.tm_year + 1900);
    return {static_cast<uint8_t>(year),
            static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(local.tm_mon + 1),
            static_cast<uint8_t>(local.tm_mday),
            static_cast<uint8_t>(local.tm_hour),
            static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_sec),
            static_cast<uint8_t>(local.tm_wday == 0 ? 7 : local.tm_wday),
            static_cast<uint8_t>(milliseconds * 256 / 1000),
            kAdjustReasonManualUpdate};
}

void VLCurrentTimeCh::sendCurrentTime() {
    const auto value = currentTimeValue(platform::Clock::wallNow(), *platform::TimeZone::current());
    writeBytes(value.data(), value.size());
}

std::array<uint8_t, 2> VLLocalTimeInformationCh::localTimeInformationValue(
    platform::WallTime now, const platform::TimeZone& zone) {
    const platform::ZoneOffsets offsets = zone.offsetsAt(now);
    // UTC-12:00 to UTC+14:00 in quarter hours.
    int8_t timeZone = kTimeZoneUnknown;
    if (offsets.standardSeconds % kQuarterHour == 0 &&
        offsets.standardSeconds >= -48 * kQuarterHour &&
        offsets.standardSeconds <= 56 * kQuarterHour)
        timeZone = static_cast<int8_t>(offsets.standardSeconds / kQuarterHour);
    uint8_t daylightSaving = kDaylightSavingUnknown;
    switch (offsets.daylightSavingSeconds) {
        case 0:
            daylightSaving = 0;
            break;
        case 1800:
            daylightSaving = 2;
            break;
        case 3600:
            daylightSaving = 4;
            break;
        case 7200:
            daylightSaving = 8;
            break;
        default:
            break;
    }
    return {static_cast<uint8_t>(timeZone), daylightSaving};
}

void VLLocalTimeInformationCh::sendLocalTimeInformation() {
    const auto value =
        localTimeInformationValue(platform::Clock::wallNow(), *platform::TimeZone::current());
    write(value[0], value[1]);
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
