#pragma once
// The truth of the world's ANT-FS scale: its data file is a FIT file of weighings, dated by the
// scale's own clock, which may be far from UTC (hours, days or years off), or count from the
// scale's start with or without the offset to UTC written in the file. It keeps what it wrote
// of each weighing, and judges a file the application received as the library's parse reads
// it: every weighing's values, and its date as the scale dated it, moved to UTC where the file
// says how, or none where nothing does.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "sim/ant/SimFitFile.h"

class VLFitMessageObject;

namespace explorer {

class AntFSScaleTruth {
  public:
    // How the scale's clock runs.
    enum class Clock {
        Utc,              // UTC, or off from it by `driftSeconds`
        OwnWithOffset,    // counts from its start; its offset to UTC is in the file
        OwnWithoutOffset  // counts from its start; nothing says how far that is from UTC
    };
    struct Personality {
        Clock clock = Clock::Utc;
        int64_t driftSeconds = 0;
        uint32_t startCount = 0;  // an own clock's count at the scale's start
        bool bigEndian = false;
        bool makersField = false;  // a field of the maker's own among the weighing's
        uint32_t noWeightEvery = 0;  // 0: every weighing has a weight
        bool fat = true;             // body fat given
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };

    AntFSScaleTruth(Personality personality, platform::WallTime start);

    // The messages that open the data file (file id, settings, the weighing's definition).
    const std::vector<uint8_t>& head() const { return head_; }
    // The bytes of one weighing.
    size_t recordSize() const { return weighing_.dataSize(); }
    // The scale weighs at `now`: the weighing's message, its truth kept.
    std::vector<uint8_t> weigh(platform::WallTime now);
    // The host set the scale's clock to `fitTime` (FIT seconds) at `at`: it counts on from there.
    void setClock(uint32_t fitTime, platform::WallTime at);

    // A file the application received (as received) against what the scale wrote, as the
    // library's parse of it read it: what is wrong, one line each (none when the file is no
    // data file of this scale).
    std::vector<std::string> judge(
        const std::vector<uint8_t>& received,
        const std::vector<std::shared_ptr<VLFitMessageObject>>& parsed) const;

  private:
    struct Weighing {
        uint32_t number = 0;
        std::optional<uint16_t> hundredthsKg;
        std::optional<uint16_t> fatHundredths;
        uint32_t count = 0;  // the scale's clock as it dated the weighing
    };
    // A time the scale wrote, as the library is to date it: FIT seconds, or none.
    std::optional<uint32_t> expectedTime(uint32_t count) const;
    uint32_t countAt(platform::WallTime t) const;  // mutex_ held, but in the constructor

    Personality personality_;
    platform::WallTime start_;
    uint32_t utcOffset_ = 0;  // of an own clock: FIT seconds of UTC less its count
    simant::fit::MessageKind weighing_;
    std::vector<uint8_t> head_;
    uint32_t createdCount_ = 0;
    mutable std::mutex mutex_;  // the rest
    uint32_t weighings_ = 0;
    uint32_t lastCount_ = 0;
    // The time the host last set the clock to, and when (none: never set).
    std::optional<std::pair<uint32_t, platform::WallTime>> clockSet_;
    bool setSinceLastWeighing_ = false;
    // Keyed by the record's bytes (as text: a map keyed by byte vectors trips a false
    // out-of-bounds warning in optimised builds).
    std::map<std::string, Weighing> written_;
};

}  // namespace explorer
