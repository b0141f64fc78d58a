// The FIT settings file a device hands over by ANT-FS: the downloaded bytes as a file, read by
// the settings reader the way the ANT-FS host reads its download, then every value the reader
// took in, as a directory's activity dates take the device's UTC offset.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "fit/VLFitParser.h"
#include "platform/fuzzing/ScratchFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VLSilentDebugLogger quiet;
    VLDebugLogger::setDelegate(&quiet);
    const auto path =
        platform::fuzzing::writeScratchFile("settings.fit", std::span<const uint8_t>(data, size));
    const auto settings = VLFitParser::parseSettingsFit(path);
    if (!settings)
        return 0;
    volatile uint64_t sink = 0;
    uint32_t offset = 0;
    if (const auto& device = settings->deviceSettingsMesg())
        offset = device->pstDeviceSettings().utc_offset;
    if (const auto& fileId = settings->fileIdMesg()) {
        const auto& id = fileId->pstFileId();
        uint32_t created = id.time_created;
        if (created < kFitDeviceClockLimit)
            created += offset;  // modulo 2^32, as the directory does
        sink = sink + static_cast<uint64_t>(
                          VLFitParser::getDateFromTimestamp(created).time_since_epoch().count());
        sink = sink + id.serial_number + id.manufacturer;
    }
    if (const auto& user = settings->userProfileMesg()) {
        const auto& profile = user->pstUserProfile();
        // The name field need not end in a zero byte.
        sink = sink + strnlen(profile.friendly_name, sizeof profile.friendly_name);
        sink = sink + profile.weight + profile.age + profile.height + profile.resting_heart_rate;
    }
    if (const auto& hrm = settings->hrmProfileMesg())
        sink = sink + hrm->pstHRMProfile().hrm_ant_id + hrm->pstHRMProfile().enabled;
    (void)sink;
    return 0;
}
