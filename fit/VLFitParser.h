#pragma once
// Reads whole FIT files into message objects, and owns the library's FIT time base: seconds
// since 1989-12-31 00:00:00 UTC, values below 0x10000000 counted from a device's own clock.
// Each parse decodes with a decoder of its own, so parses may run at the same time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fit/VLFitFileData.h"
#include "fit/VLFitFileReader.h"
#include "fit/VLFitMessages.h"
#include "platform/runtime/Clock.h"

class VLFitParserDelegate {
  public:
    virtual ~VLFitParserDelegate() = default;
    // Fraction of the file read, 0 to 1; called on the parsing thread after every decoder read.
    virtual void fitParserProgress(float progress) = 0;
};

// The FIT epoch in seconds since 1970-01-01 00:00:00 UTC.
inline constexpr int64_t kFitEpochUnixSeconds = 631065600;
// FIT times below this count from a device's own clock.
inline constexpr uint32_t kFitDeviceClockLimit = 0x10000000;

class VLFitParser {
  public:
    static platform::WallTime fitReferenceDate();
    static platform::WallTime getDateFromTimestamp(uint32_t fitTime);
    // Seconds from the epoch, cut toward zero, modulo 2^32.
    static uint32_t getTimestampFromDate(platform::WallTime date);

    // The file_id, user_profile, device_info, weight_scale and blood_pressure messages of the
    // file, in file order. The parse stops after the read during which *cancel became true (a
    // null flag never cancels); delegate may be null. Times on the device's own clock move to
    // UTC by the file's own device settings (utc_offset) or else by deviceClockOffset, the
    // offset the caller knows for the device (its settings file's); with neither they stay on
    // that clock, and the messages then show no date.
    static std::vector<std::shared_ptr<VLFitMessageObject>> parseFit(
        const std::string& path, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
        std::optional<uint32_t> deviceClockOffset = std::nullopt);

    // An activity file, or null when the file holds no activity file_id before its messages.
    // Times on the device's own clock move to UTC by the offset the activity message gives, or
    // else by deviceClockOffset (the device's settings file's).
    static std::shared_ptr<VLFitActivityFileData> parseActivityFit(
        const std::string& path, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
        std::optional<uint32_t> deviceClockOffset = std::nullopt);

    // A settings file, or null when the file holds no settings file_id.
    static std::shared_ptr<VLFitSettingsFileData> parseSettingsFit(const std::string& path);

    // The same parses over a reader of the caller's (in-memory files).
    static std::vector<std::shared_ptr<VLFitMessageObject>> parseFit(
        VLFitFileReader& reader, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
        std::optional<uint32_t> deviceClockOffset = std::nullopt);
    static std::shared_ptr<VLFitActivityFileData> parseActivityFit(
        VLFitFileReader& reader, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
        std::optional<uint32_t> deviceClockOffset = std::nullopt);
    static std::shared_ptr<VLFitSettingsFileData> parseSettingsFit(VLFitFileReader& reader);

    // The host's offset from UTC (the library's current time zone), in seconds, at the instant
    // of a FIT time taken as UTC.
    static int64_t localTimeOffsetAt(uint32_t fitTime);
};
