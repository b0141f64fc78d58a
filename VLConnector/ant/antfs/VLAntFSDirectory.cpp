#include "VLConnector/ant/antfs/VLAntFSDirectory.h"

#include <ctime>
#include <optional>

#include "VLConnector/core/VLUnpackBytes.h"
#include "fit/VLFitMessages.h"
#include "fit/VLFitParser.h"

std::string VLFitFileInfo::stringFromTimestamp() const {
    if (!dated)
        return {};
    std::tm local = platform::Clock::localTime(timestamp);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%x %H:%M", &local);
    return std::string(text, n);
}

VLAntFSDirectory::VLAntFSDirectory(const uint8_t* buffer, uint32_t length) {
    if (buffer && length)
        dataBuffer_.assign(buffer, buffer + length);
    numberOfEntries_ = length >= 16 ? length / 16 - 1 : 0;
}

std::optional<VLAntFSDirectory::Header> VLAntFSDirectory::pstHeader() const {
    if (dataBuffer_.size() < 16)
        return std::nullopt;
    const uint8_t* b = dataBuffer_.data();
    Header h;
    h.ucVersion = b[0];
    h.ucElementLength = b[1];
    h.ucTimeFormat = b[2];
    std::copy(b + 3, b + 8, h.aucReserved);
    h.ulSystemTime = le32(b + 8);
    h.ulLastModified = le32(b + 12);
    return h;
}

std::optional<VLAntFSDirectory::Entry> VLAntFSDirectory::entryAtIndex(uint32_t index) const {
    if (index >= numberOfEntries_)
        return std::nullopt;
    const uint8_t* b = dataBuffer_.data() + 16 + 16 * size_t{index};
    Entry e;
    e.usFileIndex = le16(b);
    e.ucFileDataType = b[2];
    e.ucFileSubType = b[3];
    e.usFileNumber = le16(b + 4);
    e.ucSpecificFlags = b[6];
    e.ucGeneralFlags = b[7];
    e.ulFileSize = le32(b + 8);
    e.ulDate = le32(b + 12);
    return e;
}

std::vector<std::shared_ptr<VLFitFileInfo>> VLAntFSDirectory::getActivityEntries() const {
    // What the device's clock lags UTC by, when its settings file gives it (all ones: not given).
    std::optional<uint32_t> offset;
    if (settingsFileData_ && settingsFileData_->deviceSettingsMesg()) {
        const uint32_t given = settingsFileData_->deviceSettingsMesg()->pstDeviceSettings().utc_offset;
        if (given != 0xFFFFFFFF)
            offset = given;
    }
    std::vector<std::shared_ptr<VLFitFileInfo>> entries;
    for (uint32_t i = 0; i < numberOfEntries_; ++i) {
        const auto e = *entryAtIndex(i);
        if (e.ucFileDataType != kFitDataType || e.ucFileSubType != kFitActivity)
            continue;
        auto info = std::make_shared<VLFitFileInfo>();
        info->usFileIndex = e.usFileIndex;
        info->ucFileDataType = e.ucFileDataType;
        info->ucFileSubType = e.ucFileSubType;
        info->usFileNumber = e.usFileNumber;
        info->ucSpecificFlags = e.ucSpecificFlags;
        info->ucGeneralFlags = e.ucGeneralFlags;
        info->ulFileSize = e.ulFileSize;
        uint32_t date = e.ulDate;
        if (date < kFitDeviceClockLimit) {
            if (offset)
                date += *offset;  // modulo 2^32
            else
                info->dated = false;  // on the device's own clock, its offset not known
        }
        info->timestamp = VLFitParser::getDateFromTimestamp(date);
        entries.push_back(std::move(info));
    }
    return entries;
}
