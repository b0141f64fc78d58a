#pragma once
// An ANT-FS directory as read from a client: a 16-byte header and 16-byte entries, plus the
// device's parsed FIT settings file when one was read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fit/VLFitFileData.h"
#include "platform/runtime/Clock.h"

class VLFitFileInfo {
  public:
    uint16_t usFileIndex = 0;
    uint8_t ucFileDataType = 0;
    uint8_t ucFileSubType = 0;
    uint16_t usFileNumber = 0;
    uint8_t ucSpecificFlags = 0;
    uint8_t ucGeneralFlags = 0;
    uint32_t ulFileSize = 0;
    platform::WallTime timestamp{};
    // False for a date on the device's own clock whose offset from UTC is not known (its
    // settings file not read, or giving none): `timestamp` then holds that count from the FIT
    // epoch, not a date.
    bool dated = true;

    // Local short date and short time; empty when not dated.
    std::string stringFromTimestamp() const;
};

class VLAntFSDirectory {
  public:
    struct Header {
        uint8_t ucVersion = 0, ucElementLength = 0, ucTimeFormat = 0;
        uint8_t aucReserved[5] = {};
        uint32_t ulSystemTime = 0, ulLastModified = 0;
    };
    struct Entry {
        uint16_t usFileIndex = 0;
        uint8_t ucFileDataType = 0, ucFileSubType = 0;
        uint16_t usFileNumber = 0;
        uint8_t ucSpecificFlags = 0, ucGeneralFlags = 0;
        uint32_t ulFileSize = 0;
        uint32_t ulDate = 0;
    };
    static constexpr uint8_t kFitDataType = 0x80;
    static constexpr uint8_t kFitSettings = 2;
    static constexpr uint8_t kFitActivity = 4;

    VLAntFSDirectory(const uint8_t* buffer, uint32_t length);

    std::optional<Header> pstHeader() const;
    std::optional<Entry> entryAtIndex(uint32_t index) const;
    uint32_t numberOfEntries() const { return numberOfEntries_; }
    std::vector<std::shared_ptr<VLFitFileInfo>> getActivityEntries() const;
    void adjustTimestamps() {}

    const std::shared_ptr<VLFitSettingsFileData>& settingsFileData() const {
        return settingsFileData_;
    }
    void setSettingsFileData(std::shared_ptr<VLFitSettingsFileData> data) {
        settingsFileData_ = std::move(data);
    }
    bool settingsFileRequested() const { return settingsFileRequested_; }
    void setSettingsFileRequested(bool requested) { settingsFileRequested_ = requested; }
    const std::vector<uint8_t>& dataBuffer() const { return dataBuffer_; }

  private:
    std::vector<uint8_t> dataBuffer_;
    uint32_t numberOfEntries_ = 0;
    std::shared_ptr<VLFitSettingsFileData> settingsFileData_;
    bool settingsFileRequested_ = false;
};
