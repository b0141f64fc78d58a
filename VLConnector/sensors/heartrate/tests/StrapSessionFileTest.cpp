// The strap's session records: the packed summary, the current-session record and the session
// file with its blocks, checksums and trimming footer.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "VLConnector/core/VLCRC.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"

namespace {

using Bytes = std::vector<uint8_t>;
using CP = VLVorlaPULSRXControlPointCh;
using Entry = std::array<uint8_t, 3>;

const Bytes kSummary = {0x00, 0x4E, 0x72, 0x53, 0x10, 0x0E, 0x00,
                        0x01, 0x00, 0x02, 0x8C, 0x20, 0x1C, 0x00};

uint32_t unix(const VLOptionalDate& d) {
    return d ? CP::getUnixTimetampSecondsFromDate(*d) : 0;
}

struct FileSpec {
    std::vector<Entry> entries;
    uint16_t trim = 0;
    int footerChecksumDelta = 0;
    int corruptBlock = -1;
    uint8_t version = 0;
    uint8_t scheme = 0;
    uint8_t summaryFlags = 0x01;
    int crcDelta = 0;
};

Bytes sessionFileFromSpec(const FileSpec& s) {
    Bytes summary = kSummary;
    summary[7] = s.summaryFlags;
    Bytes file{s.version};
    file.insert(file.end(), summary.begin(), summary.end());
    uint16_t crc = static_cast<uint16_t>(crc16(file) + s.crcDelta);
    file.push_back(crc & 0xFF);
    file.push_back(crc >> 8);
    file.push_back(s.scheme);
    file.push_back(1);  // one entry per second
    for (size_t start = 0, block = 0; start < s.entries.size(); start += 50, ++block) {
        uint8_t sum = 101;
        for (size_t i = start; i < std::min(s.entries.size(), start + 50); ++i) {
            for (uint8_t b : s.entries[i]) {
                file.push_back(b);
                sum = static_cast<uint8_t>(sum + b);
            }
        }
        file.push_back(static_cast<int>(block) == s.corruptBlock ? sum + 1 : sum);
    }
    file.push_back(s.trim & 0xFF);
    file.push_back(s.trim >> 8);
    file.push_back(
        static_cast<uint8_t>(101 + (s.trim & 0xFF) + (s.trim >> 8) + s.footerChecksumDelta));
    return file;
}

}  // namespace

TEST(StrapSessionRecords, PackedSummary) {
    EXPECT_EQ(CP::getActivitySessionSummaryInfoPackedLengthForSessionSummaryInfoVersion(0), 14u);
    EXPECT_EQ(CP::getActivitySessionSummaryInfoPackedLengthForSessionSummaryInfoVersion(1), 0u);

    VLVorlaHRActivitySessionSummary summary;
    uint64_t offset = 0;
    ASSERT_TRUE(CP::unpackActivitySessionInfoFromData(kSummary, &offset, 0, &summary));
    EXPECT_EQ(offset, 14u);
    EXPECT_EQ(unix(summary.startTimestamp()), 1400000000u);  // 2014-05-13 16:53:20 UTC
    EXPECT_EQ(summary.sessionDuration(), 3600);
    EXPECT_FALSE(summary.motionAnalysisEnabled());
    EXPECT_EQ(summary.activityType(), 2);
    EXPECT_EQ(summary.averageBPM(), 140);
    EXPECT_EQ(summary.totalMotionCount(), 7200u);
    EXPECT_EQ(summary.averageCadenceRPM(), 2.0);

    Bytes noDuration = kSummary;
    noDuration[4] = noDuration[5] = 0;
    noDuration[7] = 0;
    VLVorlaHRActivitySessionSummary zero;
    ASSERT_TRUE(CP::unpackActivitySessionInfoFromData(noDuration, nullptr, 0, &zero));
    EXPECT_EQ(zero.averageCadenceRPM(), 0);
    EXPECT_TRUE(zero.motionAnalysisEnabled());

    // Another version, or too few bytes: nothing read, the offset where it was.
    VLVorlaHRActivitySessionSummary untouched;
    offset = 3;
    EXPECT_FALSE(CP::unpackActivitySessionInfoFromData(kSummary, &offset, 1, &untouched));
    EXPECT_FALSE(CP::unpackActivitySessionInfoFromData(kSummary, &offset, 0, &untouched));
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(untouched.sessionDuration(), 0);
    CP::updateFlagsInSessionObject(nullptr, 1);  // nothing to update
}

TEST(StrapSessionRecords, CurrentSessionRecord) {
    VLVorlaHRActivitySessionSummary v0, v1;
    uint64_t offset = 0;
    ASSERT_TRUE(CP::unpackCurrentSessionInformationFromData(kSummary, &offset, 0, &v0));
    EXPECT_EQ(offset, 10u);
    EXPECT_EQ(v0.averageBPM(), 0);
    EXPECT_EQ(v0.activityType(), 2);
    ASSERT_TRUE(CP::unpackCurrentSessionInformationFromData(kSummary, nullptr, 1, &v1));
    EXPECT_EQ(v1.averageBPM(), 140);
    EXPECT_EQ(v1.totalMotionCount(), 7200u);
    EXPECT_EQ(v1.averageCadenceRPM(), 0);  // not derived for the current session
    EXPECT_FALSE(CP::unpackCurrentSessionInformationFromData(kSummary, nullptr, 2, &v1));
    EXPECT_FALSE(CP::unpackCurrentSessionInformationFromData(Bytes(13, 0), nullptr, 1, &v1));
}

TEST(StrapSessionRecords, SessionFile) {
    std::vector<Entry> hundredTwenty;
    for (int i = 0; i < 120; ++i)
        hundredTwenty.push_back({static_cast<uint8_t>(i % 40 == 0), 100, 80});
    struct Case {
        const char* name;
        FileSpec spec;
        bool parsed, malformed, unsupported;
        size_t datums, markers;
    };
    const Case cases[] = {
        {"one block", {{{0x01, 0x78, 0x50}, {0x00, 0x7A, 0x52}}}, true, false, false, 2, 1},
        {"blocks of 50, 50 and 20", {hundredTwenty}, true, false, false, 120, 3},
        {"a damaged block loses its points", {hundredTwenty, 0, 0, 1}, true, false, false, 70, 2},
        {"trim one, drop later markers",
         {{{0x00, 1, 1}, {0x01, 2, 2}}, 1},
         true,
         false,
         false,
         1,
         0},
        {"trim with a bad footer checksum",
         {{{0x00, 1, 1}, {0x01, 2, 2}}, 1, 1},
         true,
         false,
         false,
         2,
         1},
        {"trim of every datum is refused",
         {{{0x00, 1, 1}, {0x01, 2, 2}}, 2},
         true,
         false,
         false,
         2,
         1},
        {"no entries", {{}}, true, false, false, 0, 0},
        {"summary version 1", {{{0, 1, 1}}, 0, 0, -1, 1}, false, false, true, 0, 0},
        {"recording scheme 1", {{{0, 1, 1}}, 0, 0, -1, 0, 1}, false, false, true, 0, 0},
        {"recorded with motion analysis",
         {{{0, 1, 1}}, 0, 0, -1, 0, 0, 0x00},
         false,
         false,
         true,
         0,
         0},
        {"header CRC", {{{0, 1, 1}}, 0, 0, -1, 0, 0, 0x01, 1}, false, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        bool malformed = true, unsupported = true;
        auto session =
            CP::parseCompleteSessionData(sessionFileFromSpec(c.spec), &malformed, &unsupported);
        EXPECT_EQ(session != nullptr, c.parsed) << c.name;
        EXPECT_EQ(malformed, c.malformed) << c.name;
        EXPECT_EQ(unsupported, c.unsupported) << c.name;
        if (!session)
            continue;
        EXPECT_EQ(session->datums().size(), c.datums) << c.name;
        EXPECT_EQ(session->markers().size(), c.markers) << c.name;
        EXPECT_EQ(session->averageBPM(), 140) << c.name;
    }

    auto session = CP::parseCompleteSessionData(
        sessionFileFromSpec({{{0x01, 0x78, 0x50}, {0x00, 0x7A, 0x52}}}), nullptr, nullptr);
    ASSERT_TRUE(session);
    const auto& d = session->datums();
    EXPECT_EQ(unix(d[0]->datumTimestamp()), 1400000000u);
    EXPECT_EQ(unix(d[1]->datumTimestamp()), 1400000001u);
    EXPECT_EQ(d[0]->heartRateBPM(), 120);
    EXPECT_EQ(d[0]->cadenceRPM(), 80);
    EXPECT_EQ(d[1]->heartRateBPM(), 122);
    EXPECT_EQ(d[1]->cadenceRPM(), 82);
    EXPECT_FALSE(d[0]->motionAnalysisSample());
    EXPECT_EQ(unix(session->markers()[0]->markerTimestamp()), 1400000000u);
    EXPECT_EQ(session->markers()[0]->markerType(), 0);
    Bytes bytes = sessionFileFromSpec({{{0x01, 0x78, 0x50}, {0x00, 0x7A, 0x52}}});
    EXPECT_EQ(bytes[bytes.size() - 4], 0xFA);  // the block checksum of the example

    // A damaged block does not stop the clock: the next block's entries keep their times.
    auto damaged = CP::parseCompleteSessionData(sessionFileFromSpec({hundredTwenty, 0, 0, 0}),
                                                nullptr, nullptr);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(unix(damaged->datums()[0]->datumTimestamp()), 1400000050u);
}

TEST(StrapSessionRecords, EveryCutOfAFileIsRefusedWithoutReadingPastIt) {
    Bytes file =
        sessionFileFromSpec({{{0x01, 0x78, 0x50}, {0x00, 0x7A, 0x52}, {0x00, 0x7B, 0x53}}});
    for (size_t n = 0; n < file.size(); ++n) {
        Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        bool malformed = false, unsupported = false;
        auto session = CP::parseCompleteSessionData(cut, &malformed, &unsupported);
        // A cut inside the entries may still frame as a (shorter, damaged) file; never a crash.
        if (!session) {
            EXPECT_TRUE(malformed || unsupported) << n;
        }
    }
}
