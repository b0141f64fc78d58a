#include "explorer/rows/AntFSScaleTruth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "fit/VLFitMessages.h"

namespace explorer {

namespace {
// 1989-12-31 00:00:00 UTC in seconds since 1970-01-01, the format's epoch.
constexpr int64_t kEpochUnix = 631065600;
// Times below this count from a device's own clock.
constexpr uint32_t kOwnClockLimit = 0x10000000;
constexpr uint64_t kNone16 = 0xFFFF;
// The format's message numbers.
constexpr uint16_t kFileId = 0, kDeviceSettings = 2, kWeightScale = 30;
constexpr uint8_t kWeightFile = 9;

int64_t unixSeconds(platform::WallTime t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string duration(int64_t s) {
    const int64_t a = s < 0 ? -s : s;
    char text[64];
    if (a % (365 * 86400) == 0)
        std::snprintf(text, sizeof text, "%lld years", static_cast<long long>(a / (365 * 86400)));
    else if (a % 86400 == 0)
        std::snprintf(text, sizeof text, "%lld days", static_cast<long long>(a / 86400));
    else
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(a));
    return std::string(text) + (s < 0 ? " behind" : " ahead of");
}
}  // namespace

AntFSScaleTruth::Personality AntFSScaleTruth::Personality::draw(uint64_t seed) {
    Personality p;
    if (seed == 0)
        return p;
    static constexpr int64_t kDrifts[] = {0,          3 * 3600,         -7 * 3600,
                                          2 * 86400,  -40 * 86400,      3 * 365 * 86400,
                                          -5 * 365 * 86400, 1800 + 17};
    switch ((seed >> 3) % 4) {
        case 0:
        case 1:
            p.clock = Clock::Utc;
            p.driftSeconds = kDrifts[(seed >> 5) % std::size(kDrifts)];
            break;
        case 2:
            p.clock = Clock::OwnWithOffset;
            break;
        default:
            p.clock = Clock::OwnWithoutOffset;
            break;
    }
    static constexpr uint32_t kStarts[] = {0, 1, 3600, 86400 * 400 + 5};
    p.startCount = kStarts[(seed >> 8) % std::size(kStarts)];
    p.bigEndian = (seed >> 10) % 3 == 0;
    p.makersField = (seed >> 12) % 2 == 0;
    static constexpr uint32_t kNoWeight[] = {0, 0, 2, 3};
    p.noWeightEvery = kNoWeight[(seed >> 13) % std::size(kNoWeight)];
    p.fat = (seed >> 15) % 3 != 0;
    return p;
}

std::string AntFSScaleTruth::Personality::describe() const {
    std::string text;
    switch (clock) {
        case Clock::Utc:
            text = driftSeconds ? "its clock " + duration(driftSeconds) + " UTC" : "its clock on UTC";
            break;
        case Clock::OwnWithOffset:
            text = "its own clock from " + std::to_string(startCount) + " s, the offset in the file";
            break;
        case Clock::OwnWithoutOffset:
            text = "its own clock from " + std::to_string(startCount) + " s, no offset given";
            break;
    }
    if (bigEndian)
        text += ", big-endian";
    if (makersField)
        text += ", a field of its maker's";
    if (noWeightEvery)
        text += ", no weight every " + std::to_string(noWeightEvery) + " weighings";
    if (!fat)
        text += ", no body fat";
    return text;
}

AntFSScaleTruth::AntFSScaleTruth(Personality personality, platform::WallTime start)
    : personality_(personality),
      start_(start),
      weighing_(2, kWeightScale, personality.bigEndian,
                personality.makersField
                    ? std::vector<simant::fit::MessageKind::Field>{{253, 4, 0x86},
                                                                  {250, 3, 0x0D},
                                                                  {0, 2, 0x84},
                                                                  {1, 2, 0x84}}
                    : std::vector<simant::fit::MessageKind::Field>{
                          {253, 4, 0x86}, {0, 2, 0x84}, {1, 2, 0x84}}) {
    const auto fitNow = static_cast<uint32_t>(unixSeconds(start) - kEpochUnix);
    if (personality_.clock != Clock::Utc)
        utcOffset_ = fitNow - personality_.startCount;
    createdCount_ = countAt(start);
    const simant::fit::MessageKind fileId(0, kFileId, personality.bigEndian,
                                          {{0, 1, 0x00},
                                           {1, 2, 0x84},
                                           {2, 2, 0x84},
                                           {3, 4, 0x8C},
                                           {4, 4, 0x86}});
    auto append = [&](const std::vector<uint8_t>& bytes) {
        head_.insert(head_.end(), bytes.begin(), bytes.end());
    };
    append(fileId.definition());
    append(fileId.data({kWeightFile, 255, 7, 0x51A1E001, createdCount_}));
    if (personality_.clock == Clock::OwnWithOffset) {
        const simant::fit::MessageKind settings(1, kDeviceSettings, personality.bigEndian,
                                                {{1, 4, 0x86}});
        append(settings.definition());
        append(settings.data({utcOffset_}));
    }
    append(weighing_.definition());
}

uint32_t AntFSScaleTruth::countAt(platform::WallTime t) const {
    if (clockSet_) {
        const auto since = std::chrono::floor<std::chrono::seconds>(t - clockSet_->second).count();
        return clockSet_->first + static_cast<uint32_t>(since < 0 ? 0 : since);
    }
    if (personality_.clock == Clock::Utc)
        return static_cast<uint32_t>(unixSeconds(t) - kEpochUnix + personality_.driftSeconds);
    const auto since = std::chrono::floor<std::chrono::seconds>(t - start_).count();
    return personality_.startCount + static_cast<uint32_t>(since < 0 ? 0 : since);
}

std::optional<uint32_t> AntFSScaleTruth::expectedTime(uint32_t count) const {
    if (count >= kOwnClockLimit)
        return count;
    if (personality_.clock == Clock::OwnWithOffset)
        return count + utcOffset_;
    return std::nullopt;  // a count on a clock whose offset nobody gave
}

std::vector<uint8_t> AntFSScaleTruth::weigh(platform::WallTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Weighing w;
    w.number = weighings_++;
    // The scale dates no two weighings in the same second (of one setting of its clock).
    w.count = countAt(now);
    if (w.number > 0 && w.count <= lastCount_ && !setSinceLastWeighing_)
        w.count = lastCount_ + 1;
    lastCount_ = w.count;
    setSinceLastWeighing_ = false;
    const uint32_t n = w.number;
    if (!personality_.noWeightEvery || n % personality_.noWeightEvery != personality_.noWeightEvery - 1)
        w.hundredthsKg = static_cast<uint16_t>(5200 + (n * 37) % 81 * 100 + (n * 7) % 100);
    if (personality_.fat)
        w.fatHundredths = static_cast<uint16_t>(1200 + (n * 13) % 600);
    std::vector<uint64_t> values = {w.count};
    if (personality_.makersField)
        values.push_back(0xA5B4C3);
    values.push_back(w.hundredthsKg ? *w.hundredthsKg : kNone16);
    values.push_back(w.fatHundredths ? *w.fatHundredths : kNone16);
    auto bytes = weighing_.data(values);
    written_[std::string(bytes.begin(), bytes.end())] = w;
    return bytes;
}

void AntFSScaleTruth::setClock(uint32_t fitTime, platform::WallTime at) {
    std::lock_guard<std::mutex> lock(mutex_);
    clockSet_ = std::make_pair(fitTime, at);
    setSinceLastWeighing_ = true;
}

std::vector<std::string> AntFSScaleTruth::judge(
    const std::vector<uint8_t>& received,
    const std::vector<std::shared_ptr<VLFitMessageObject>>& parsed) const {
    std::vector<std::string> wrong;
    const auto body = simant::fit::bodyOf(received);
    if (!body || body->size() < head_.size() || !std::equal(head_.begin(), head_.end(), body->begin()))
        return wrong;
    std::vector<Weighing> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t at = head_.size(); at + recordSize() <= body->size(); at += recordSize()) {
            const std::string bytes(body->begin() + static_cast<std::ptrdiff_t>(at),
                                    body->begin() + static_cast<std::ptrdiff_t>(at + recordSize()));
            auto found = written_.find(bytes);
            if (found == written_.end()) {
                wrong.push_back("the file received holds a weighing the scale never wrote");
                return wrong;
            }
            held.push_back(found->second);
        }
    }
    std::vector<const VLFitMessageWeightScale*> shown;
    const VLFitMesgFileId* fileId = nullptr;
    for (const auto& m : parsed) {
        if (auto* w = dynamic_cast<const VLFitMessageWeightScale*>(m.get()))
            shown.push_back(w);
        else if (auto* f = dynamic_cast<const VLFitMesgFileId*>(m.get()); f && !fileId)
            fileId = f;
    }
    if (shown.size() != held.size())
        wrong.push_back("the parse gave " + std::to_string(shown.size()) + " weighings of the " +
                        std::to_string(held.size()) + " the file holds");
    const auto expectedRaw = [&](uint32_t count) {
        // The library moves a count of an own clock by the offset the file gives.
        return count < kOwnClockLimit && personality_.clock == Clock::OwnWithOffset
                   ? count + utcOffset_
                   : count;
    };
    if (fileId && fileId->pstFileId().time_created != expectedRaw(createdCount_))
        wrong.push_back("the file's creation time read as " +
                        std::to_string(fileId->pstFileId().time_created) + ", written " +
                        std::to_string(createdCount_) + " (to be read as " +
                        std::to_string(expectedRaw(createdCount_)) + ")");
    char text[240];
    for (size_t i = 0; i < std::min(shown.size(), held.size()); ++i) {
        const Weighing& w = held[i];
        const VLFitMessageWeightScale& s = *shown[i];
        const double kg = s.weight();
        const bool weightOk = w.hundredthsKg ? std::fabs(kg - *w.hundredthsKg / 100.0) <= 0.005
                                             : kg == -1.0;
        if (!weightOk) {
            if (w.hundredthsKg)
                std::snprintf(text, sizeof text, "weighing %u read as %.3f kg, the scale weighed %.2f",
                              w.number, kg, *w.hundredthsKg / 100.0);
            else
                std::snprintf(text, sizeof text, "weighing %u read as %.3f kg, the scale weighed none",
                              w.number, kg);
            wrong.push_back(text);
        }
        const uint16_t fat = s.pstWeightScale().percent_fat;
        if (fat != (w.fatHundredths ? *w.fatHundredths : kNone16)) {
            std::snprintf(text, sizeof text,
                          "weighing %u's body fat read as %u hundredths %%, the scale gave %s", w.number,
                          fat, w.fatHundredths ? std::to_string(*w.fatHundredths).c_str() : "none");
            wrong.push_back(text);
        }
        const auto date = s.timestamp();
        const auto expected = expectedTime(w.count);
        const std::optional<int64_t> shownUnix =
            date ? std::optional<int64_t>(unixSeconds(*date)) : std::nullopt;
        const std::optional<int64_t> expectedUnix =
            expected ? std::optional<int64_t>(kEpochUnix + *expected) : std::nullopt;
        if (shownUnix != expectedUnix) {
            std::snprintf(text, sizeof text,
                          "weighing %u (its clock read %u) dated %s, to be dated %s (Unix seconds)",
                          w.number, w.count,
                          shownUnix ? std::to_string(*shownUnix).c_str() : "none",
                          expectedUnix ? std::to_string(*expectedUnix).c_str() : "none");
            wrong.push_back(text);
        }
    }
    return wrong;
}

}  // namespace explorer
