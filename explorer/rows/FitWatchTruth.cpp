#include "explorer/rows/FitWatchTruth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "VLConnector/ant/antfs/VLAntFSDirectory.h"
#include "fit/VLFitFileData.h"
#include "fit/VLFitMessages.h"

namespace explorer {

namespace {
// 1989-12-31 00:00:00 UTC in seconds since 1970-01-01, the format's epoch.
constexpr int64_t kFitEpochUnix = 631065600;
// Times below this count from a device's own clock.
constexpr uint32_t kFitOwnClockLimit = 0x10000000;
constexpr uint32_t kFitNone32 = 0xFFFFFFFF;
constexpr uint16_t kFitNone16 = 0xFFFF;
constexpr uint8_t kFitNone8 = 0xFF;
// The format's message numbers and file types.
constexpr uint16_t kFitFileId = 0, kFitDeviceSettings = 2, kFitRecord = 20, kFitActivity = 34;
constexpr uint8_t kFitSettingsFile = 2, kFitActivityFile = 4;
constexpr uint32_t kFitSerial = 0x57A7C0DE;
// The watch's files: its settings, and its rides.
constexpr uint16_t kFitSettingsIndex = 1, kFitFirstRideIndex = 10;
constexpr int kFitRides = 2;
// At most this many lines of what is wrong with one read.
constexpr size_t kFitMostLines = 4;

int64_t unixSecondsOf(platform::WallTime t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string zoneText(int64_t s) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld:%02lld", s < 0 ? "-" : "+",
                  static_cast<long long>(std::llabs(s) / 3600),
                  static_cast<long long>(std::llabs(s) % 3600 / 60));
    return text;
}

std::string countText(std::optional<uint32_t> v) {
    return v ? std::to_string(*v) : std::string("none");
}
}  // namespace

FitWatchTruth::Personality FitWatchTruth::Personality::draw(uint64_t seed) {
    Personality p;
    if (seed == 0)
        return p;
    static constexpr Clock kClocks[] = {Clock::Utc,         Clock::OwnLocalStamp,
                                        Clock::OwnLocalStamp, Clock::OwnSettings,
                                        Clock::OwnBoth,     Clock::OwnNeither};
    p.clock = kClocks[(seed >> 3) % std::size(kClocks)];
    static constexpr int64_t kDrifts[] = {0, 3 * 3600, -7 * 3600, -40 * 86400, 3 * 365 * 86400};
    if (p.clock == Clock::Utc)
        p.driftSeconds = kDrifts[(seed >> 6) % std::size(kDrifts)];
    // An own clock counts from its start: zoneText, a year or years before the world's.
    static constexpr uint32_t kStarts[] = {5 * 3600 + 11, 400 * 86400 + 5, 3 * 365 * 86400};
    p.startCount = kStarts[(seed >> 9) % std::size(kStarts)];
    static constexpr int32_t kZones[] = {0,           2 * 3600,  -5 * 3600, 5 * 3600 + 1800,
                                         13 * 3600, -9 * 3600 - 1800, 12 * 3600 + 2700};
    p.zoneSeconds = kZones[(seed >> 11) % std::size(kZones)];
    p.bigEndian = (seed >> 14) % 3 == 0;
    p.activityFirst = (seed >> 16) % 4 == 0;
    static constexpr uint32_t kNoPower[] = {0, 0, 3, 5};
    p.noPowerEvery = kNoPower[(seed >> 18) % std::size(kNoPower)];
    p.heartRate = (seed >> 20) % 4 != 0;
    return p;
}

std::string FitWatchTruth::Personality::describe() const {
    std::string text;
    switch (clock) {
        case Clock::Utc:
            text = driftSeconds ? "its clock " + std::to_string(driftSeconds) + " s off UTC"
                                : "its clock on UTC";
            break;
        case Clock::OwnLocalStamp:
            text = "its own clock, its rides' local time telling the offset";
            break;
        case Clock::OwnSettings:
            text = "its own clock, its settings file telling the offset";
            break;
        case Clock::OwnBoth:
            text = "its own clock, its rides and settings file telling the offset";
            break;
        case Clock::OwnNeither:
            text = "its own clock, nothing telling the offset";
            break;
    }
    if (clock != Clock::Utc)
        text += " (from " + std::to_string(startCount) + " s)";
    text += ", the zone UTC" + zoneText(zoneSeconds);
    if (bigEndian)
        text += ", big-endian";
    if (activityFirst)
        text += ", the activity message first";
    if (noPowerEvery)
        text += ", no power every " + std::to_string(noPowerEvery) + " records";
    if (!heartRate)
        text += ", no heart rate";
    return text;
}

FitWatchTruth::FitWatchTruth(Personality personality, platform::WallTime start)
    : personality_(personality), start_(start) {
    const int64_t startUnix = unixSecondsOf(start);
    if (personality_.clock != Clock::Utc)
        utcOffset_ = static_cast<uint32_t>(startUnix - kFitEpochUnix) - personality_.startCount;
    // The rides: one two zoneText before the world's start, one an hour before, a record a second.
    for (int k = 0; k < kFitRides; ++k) {
        Ride ride;
        ride.index = static_cast<uint16_t>(kFitFirstRideIndex + k);
        const int64_t from = startUnix - (kFitRides - k) * 3600;
        const uint32_t n = 30 + 17 * static_cast<uint32_t>(k);
        uint32_t distance = 0;
        for (uint32_t i = 0; i < n; ++i) {
            Record r;
            r.count = countAt(platform::WallTime(std::chrono::seconds(from + i)));
            if (personality_.heartRate)
                r.heartRate = static_cast<uint8_t>(105 + (i * 7 + static_cast<uint32_t>(k) * 11) % 70);
            r.cadence = static_cast<uint8_t>(60 + (i * 3 + static_cast<uint32_t>(k)) % 45);
            r.speed = static_cast<uint16_t>(6000 + (i * 131 + static_cast<uint32_t>(k) * 977) % 5000);
            distance += r.speed / 10;  // a second at that speed, in cm
            r.distance = distance;
            if (!personality_.noPowerEvery || i % personality_.noPowerEvery != personality_.noPowerEvery - 1)
                r.power = static_cast<uint16_t>(90 + (i * 29 + static_cast<uint32_t>(k) * 53) % 300);
            ride.records.push_back(r);
        }
        ride.startCount = ride.records.front().count;
        ride.endCount = ride.records.back().count + 1;
        rides_.push_back(std::move(ride));
    }
    // The settings file: the offset of an own clock where the settings tell it, 0 for a clock
    // on UTC (nothing to move), else none.
    {
        const bool big = personality_.bigEndian;
        const simant::fit::MessageKind fileId(0, kFitFileId, big,
                                              {{0, 1, 0x00}, {1, 2, 0x84}, {3, 4, 0x8C}, {4, 4, 0x86}});
        const simant::fit::MessageKind settings(1, kFitDeviceSettings, big, {{1, 4, 0x86}});
        File f;
        f.index = kFitSettingsIndex;
        f.subType = kFitSettingsFile;
        f.listedDate = countAt(start);
        const uint32_t offset =
            personality_.clock == Clock::Utc ? 0
            : (personality_.clock == Clock::OwnSettings || personality_.clock == Clock::OwnBoth)
                ? utcOffset_
                : kFitNone32;
        for (const auto& bytes : {fileId.definition(),
                                  fileId.data({kFitSettingsFile, 255, kFitSerial, f.listedDate}),
                                  settings.definition(), settings.data({offset})})
            f.body.insert(f.body.end(), bytes.begin(), bytes.end());
        files_.push_back(std::move(f));
    }
    for (const Ride& ride : rides_)
        files_.push_back(writeRide(ride));
}

uint32_t FitWatchTruth::countAt(platform::WallTime t) const {
    const int64_t s = unixSecondsOf(t);
    if (personality_.clock == Clock::Utc)
        return static_cast<uint32_t>(s - kFitEpochUnix + personality_.driftSeconds);
    return personality_.startCount + static_cast<uint32_t>(s - unixSecondsOf(start_));
}

FitWatchTruth::File FitWatchTruth::writeRide(const Ride& ride) const {
    const bool big = personality_.bigEndian;
    const simant::fit::MessageKind fileId(0, kFitFileId, big,
                                          {{0, 1, 0x00}, {1, 2, 0x84}, {3, 4, 0x8C}, {4, 4, 0x86}});
    const simant::fit::MessageKind record(1, kFitRecord, big,
                                          {{253, 4, 0x86},
                                           {3, 1, 0x02},
                                           {4, 1, 0x02},
                                           {6, 2, 0x84},
                                           {5, 4, 0x86},
                                           {7, 2, 0x84}});
    // Its local time: the clock's reading moved into the zone. Absent where nothing tells it:
    // in the message as "invalid" where the settings tell the offset, not in it at all else.
    const bool stamp = personality_.clock != Clock::OwnNeither;
    std::vector<simant::fit::MessageKind::Field> activityFields = {
        {253, 4, 0x86}, {0, 4, 0x86}, {1, 2, 0x84}, {2, 1, 0x00}, {3, 1, 0x00}, {4, 1, 0x00}};
    if (stamp)
        activityFields.push_back({5, 4, 0x86});
    const simant::fit::MessageKind activity(2, kFitActivity, big, activityFields);
    uint32_t local = kFitNone32;
    if (personality_.clock == Clock::Utc)
        local = ride.endCount + static_cast<uint32_t>(personality_.zoneSeconds);
    else if (personality_.clock == Clock::OwnLocalStamp || personality_.clock == Clock::OwnBoth)
        local = ride.endCount + utcOffset_ + static_cast<uint32_t>(personality_.zoneSeconds);
    std::vector<uint64_t> activityValues = {
        ride.endCount, static_cast<uint64_t>(ride.records.size()) * 1000, 1, 0, 26, 1};
    if (stamp)
        activityValues.push_back(local);

    File f;
    f.index = ride.index;
    f.subType = kFitActivityFile;
    f.listedDate = ride.endCount;
    auto put = [&](const std::vector<uint8_t>& bytes) {
        f.body.insert(f.body.end(), bytes.begin(), bytes.end());
    };
    put(fileId.definition());
    put(fileId.data({kFitActivityFile, 255, kFitSerial, ride.startCount}));
    if (personality_.activityFirst) {
        put(activity.definition());
        put(activity.data(activityValues));
    }
    put(record.definition());
    for (const Record& r : ride.records)
        put(record.data({r.count, r.heartRate ? *r.heartRate : kFitNone8, r.cadence, r.speed,
                         r.distance, r.power ? *r.power : kFitNone16}));
    if (!personality_.activityFirst) {
        put(activity.definition());
        put(activity.data(activityValues));
    }
    return f;
}

std::optional<uint32_t> FitWatchTruth::expected(uint32_t count, bool fromRide,
                                                bool settingsRead) const {
    if (count >= kFitOwnClockLimit)
        return count;
    const Clock c = personality_.clock;
    if (fromRide && (c == Clock::OwnLocalStamp || c == Clock::OwnBoth))
        return count + utcOffset_;
    if (settingsRead && (c == Clock::OwnSettings || c == Clock::OwnBoth))
        return count + utcOffset_;
    return std::nullopt;
}

const FitWatchTruth::File* FitWatchTruth::fileOf(const std::vector<uint8_t>& received,
                                                 bool& foreign) const {
    foreign = false;
    const auto body = simant::fit::bodyOf(received);
    if (!body)
        return nullptr;
    for (const File& f : files_) {
        if (*body == f.body)
            return &f;
        if (body->size() < f.body.size() && std::equal(body->begin(), body->end(), f.body.begin()))
            return nullptr;  // part of it
    }
    foreign = true;
    return nullptr;
}

std::vector<std::string> FitWatchTruth::judgeRide(const File& file,
                                                  const VLFitActivityFileData* parsed,
                                                  bool settingsRead) const {
    std::vector<std::string> wrong;
    const auto ride = std::find_if(rides_.begin(), rides_.end(),
                                   [&](const Ride& r) { return r.index == file.index; });
    if (ride == rides_.end())
        return wrong;
    const std::string name = "ride " + std::to_string(file.index);
    if (!parsed) {
        wrong.push_back(name + " read as no activity");
        return wrong;
    }
    char text[240];
    auto time = [&](const char* what, uint32_t shown, uint32_t count) {
        const auto want = expected(count, true, settingsRead);
        if (shown == want.value_or(count) || wrong.size() >= kFitMostLines)
            return;
        std::snprintf(text, sizeof text,
                      "%s: %s (the watch's clock read %u) read as %u, to be %s%s", name.c_str(),
                      what, count, shown, countText(want.value_or(count)).c_str(),
                      want ? "" : " (no offset known: its own count, undated)");
        wrong.push_back(text);
    };
    if (!parsed->fileId())
        wrong.push_back(name + " read without its file id");
    else
        time("its creation time", parsed->fileId()->pstFileId().time_created, ride->startCount);
    if (parsed->activityRecords().size() != 1)
        wrong.push_back(name + " read with " + std::to_string(parsed->activityRecords().size()) +
                        " activity messages of the 1 it holds");
    else
        time("its activity's time", parsed->activityRecords()[0]->pstActivity().timestamp,
             ride->endCount);
    const auto& shown = parsed->dataRecords();
    if (shown.size() != ride->records.size()) {
        wrong.push_back(name + " read with " + std::to_string(shown.size()) + " records of the " +
                        std::to_string(ride->records.size()) + " the watch wrote");
        return wrong;
    }
    for (size_t i = 0; i < shown.size() && wrong.size() < kFitMostLines; ++i) {
        const Record& r = ride->records[i];
        const FitRecordMesg& s = shown[i];
        time(("record " + std::to_string(i) + "'s time").c_str(), s.timestamp, r.count);
        const VLFitMessageRecord derived(s);
        const uint8_t hr = r.heartRate ? *r.heartRate : kFitNone8;
        const uint16_t power = r.power ? *r.power : kFitNone16;
        if (s.heart_rate != hr || s.cadence != r.cadence || s.power != power ||
            std::fabs(derived.speed() - r.speed / 1000.0) > 0.0005 ||
            std::fabs(derived.distance() - r.distance / 100.0) > 0.005) {
            std::snprintf(text, sizeof text,
                          "%s: record %zu read as %u bpm, %u rpm, %.3f m/s, %.2f m, %u W; the "
                          "watch measured %u, %u, %.3f, %.2f, %u (255, 65535: none)",
                          name.c_str(), i, s.heart_rate, s.cadence, derived.speed(),
                          derived.distance(), s.power, hr, r.cadence, r.speed / 1000.0,
                          r.distance / 100.0, power);
            wrong.push_back(text);
        }
    }
    return wrong;
}

std::vector<std::string> FitWatchTruth::judgeListing(
    const std::vector<std::shared_ptr<VLFitFileInfo>>& entries, bool settingsRead) const {
    std::vector<std::string> wrong;
    char text[240];
    for (const Ride& ride : rides_) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e && e->usFileIndex == ride.index;
        });
        if (entry == entries.end()) {
            wrong.push_back("the listing read lacks ride " + std::to_string(ride.index));
            continue;
        }
        const auto want = expected(ride.endCount, false, settingsRead);
        const VLFitFileInfo& e = **entry;
        const int64_t shown = unixSecondsOf(e.timestamp) - kFitEpochUnix;
        if (e.dated != want.has_value() || (want && shown != *want)) {
            std::snprintf(text, sizeof text,
                          "ride %u listed (the watch's clock read %u) as %s, to be %s",
                          ride.index, ride.endCount,
                          e.dated ? std::to_string(shown).c_str() : "undated",
                          want ? std::to_string(*want).c_str() : "undated");
            wrong.push_back(text);
        }
    }
    for (const auto& e : entries)
        if (e && std::none_of(rides_.begin(), rides_.end(),
                              [&](const Ride& r) { return r.index == e->usFileIndex; }))
            wrong.push_back("the listing read holds an activity " +
                            std::to_string(e->usFileIndex) + " the watch has not");
    return wrong;
}

}  // namespace explorer
