#pragma once
// The truth of the world's FIT watch, an ANT-FS device the host reads: two rides it recorded
// (a record a second of heart rate, cadence, speed, distance and power, as the watch measured
// them) and a settings file, all dated by the watch's clock. That clock may run on UTC (or off
// it), or count from the watch's start, with its offset told by the local time stamp of each
// ride's activity message (in the host's zone, which the watch keeps too), by the settings
// file, by both, or by neither. It judges what the library reads back through its own parses:
// each ride's records and times, and the dates its directory lists, against what the watch wrote.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "sim/ant/SimFitFile.h"

class VLFitActivityFileData;
class VLFitFileInfo;

namespace explorer {

class FitWatchTruth {
  public:
    enum class Clock {
        Utc,            // UTC, or off from it by `driftSeconds`
        OwnLocalStamp,  // its own count; each ride's activity message gives its local time
        OwnSettings,    // its own count; the settings file gives its offset to UTC
        OwnBoth,        // its own count; both tell
        OwnNeither      // its own count; nothing tells how far that is from UTC
    };
    struct Personality {
        Clock clock = Clock::Utc;
        int64_t driftSeconds = 0;
        uint32_t startCount = 0;  // an own clock's count at the world's start
        int32_t zoneSeconds = 0;  // the host's zone and the watch's local time: east of UTC
        bool bigEndian = false;
        bool activityFirst = false;  // the activity message before the records, not after
        uint32_t noPowerEvery = 0;   // 0: every record has its power
        bool heartRate = true;       // a strap paired: heart rate in the records
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct File {
        uint16_t index = 0;
        uint8_t subType = 0;         // 2 settings, 4 activity
        std::vector<uint8_t> body;   // its messages
        uint32_t listedDate = 0;     // the directory's date: the watch's clock when written
    };

    FitWatchTruth(Personality personality, platform::WallTime start);

    const Personality& personality() const { return personality_; }
    const std::vector<File>& files() const { return files_; }

    // The file a download brought (as received): the watch's file it is, none when it holds
    // only part of one of them (a read of part of a file); `foreign` tells a file the watch
    // never held.
    const File* fileOf(const std::vector<uint8_t>& received, bool& foreign) const;
    // One of the watch's rides as the library's activity parse read it; `settingsRead`: the
    // library had read the watch's settings file with its directory. What is wrong, a line each.
    std::vector<std::string> judgeRide(const File& file, const VLFitActivityFileData* parsed,
                                       bool settingsRead) const;
    // The activity entries of a directory the library read of the watch.
    std::vector<std::string> judgeListing(
        const std::vector<std::shared_ptr<VLFitFileInfo>>& entries, bool settingsRead) const;

  private:
    struct Record {
        uint32_t count = 0;
        std::optional<uint8_t> heartRate;
        uint8_t cadence = 0;
        uint16_t speed = 0;     // mm/s
        uint32_t distance = 0;  // cm
        std::optional<uint16_t> power;
    };
    struct Ride {
        uint16_t index = 0;
        std::vector<Record> records;
        uint32_t startCount = 0, endCount = 0;
    };
    uint32_t countAt(platform::WallTime t) const;
    // A time the watch wrote, as the library is to read it: FIT seconds, or the count itself
    // when nothing tells the offset (`fromRide`: the ride's own local time stamp may tell).
    std::optional<uint32_t> expected(uint32_t count, bool fromRide, bool settingsRead) const;
    File writeRide(const Ride& ride) const;

    Personality personality_;
    platform::WallTime start_;
    uint32_t utcOffset_ = 0;  // of an own clock: FIT seconds of UTC less its count
    std::vector<Ride> rides_;
    std::vector<File> files_;
};

}  // namespace explorer
