#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "fit/VLFitParser.h"
#include "fit/tests/FitAgreement.h"
#include "fit/tests/FitTestWriter.h"
#include "platform/runtime/TimeZone.h"
#include "platform/runtime/tests/ScopedTZVariable.h"

using fittest::Bytes;
using fittest::Fields;
using fittest::Writer;

namespace {

using fittest::kByte, fittest::kEnum, fittest::kS16, fittest::kS32, fittest::kString, fittest::kU16,
    fittest::kU32, fittest::kU32Z, fittest::kU8;

// A scratch folder of the test's own, removed with it.
class FitFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("fit_tests_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Every file a parse test writes is also held to the reference decoder.
    std::string write(const std::string& name, const Bytes& bytes) {
        fittest::expectDecoderAgreesWithReference(bytes);
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string missing() const { return (dir_ / "absent.fit").string(); }

    std::filesystem::path dir_;
};

// Sets the process's time zone for one test and puts the old one back.
using ScopedTimeZone = platformtest::ScopedTZVariable;

struct ProgressLog : VLFitParserDelegate {
    std::vector<float> values;
    std::atomic<bool>* cancelAfterFirst = nullptr;
    void fitParserProgress(float progress) override {
        values.push_back(progress);
        if (cancelAfterFirst)
            *cancelAfterFirst = true;
    }
};

// Collects the library's log lines while it lives.
struct CapturedLog : VLDebugLoggerDelegate {
    CapturedLog() { VLDebugLogger::setDelegate(this); }
    ~CapturedLog() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        lines.push_back(message);
    }
    std::vector<std::string> lines;
};

void fileId(Writer& w, uint8_t type, uint32_t timeCreated = 700000000) {
    w.definition(15, 0, {{0, 1, kEnum}, {4, 4, kU32}, {3, 4, kU32Z}});
    w.data(15, Fields().u8(type).u32(timeCreated).u32(42));
}

FitRecordMesg invalidRecord() {
    FitRecordMesg record;
    Fit_InitMesg(Fit_GetMesgDef(FIT_MESG_NUM_RECORD), &record);
    return record;
}

FitRecordMesg compressedRecord(uint8_t b0, uint8_t b1, uint8_t b2) {
    FitRecordMesg record = invalidRecord();
    record.compressed_speed_distance[0] = b0;
    record.compressed_speed_distance[1] = b1;
    record.compressed_speed_distance[2] = b2;
    return record;
}

// The writer's file made exactly size bytes long by a message the profile does not have.
Bytes fileOfSize(Writer w, size_t size) {
    const size_t extra = size - w.file().size();  // a definition and its data: at least 10
    size_t numFields = 1;
    while (extra - 7 - 3 * numFields > 255 * numFields)
        ++numFields;
    size_t data = extra - 7 - 3 * numFields;
    std::vector<fittest::FieldDef> fields;
    for (size_t i = 0; i < numFields; ++i) {
        const auto fieldSize = static_cast<uint8_t>(std::min<size_t>(255, data - 255 * i));
        fields.push_back({static_cast<uint8_t>(i), fieldSize, kByte});
    }
    w.definition(14, 0xFF00, fields);
    w.data(14, Fields().raw(Bytes(data, 0x4E)));
    Bytes file = w.file();
    EXPECT_EQ(file.size(), size);
    return file;
}

}  // namespace

TEST(FitTime, EpochAndConversions) {
    const std::time_t epoch =
        std::chrono::system_clock::to_time_t(VLFitParser::getDateFromTimestamp(0));
    std::tm utc{};
    gmtime_r(&epoch, &utc);
    EXPECT_EQ(utc.tm_year, 89);
    EXPECT_EQ(utc.tm_mon, 11);
    EXPECT_EQ(utc.tm_mday, 31);
    EXPECT_EQ(utc.tm_hour + utc.tm_min + utc.tm_sec, 0);
    EXPECT_EQ(VLFitParser::fitReferenceDate(), VLFitParser::getDateFromTimestamp(0));

    const auto reference2001 = platform::WallTime(std::chrono::seconds(978307200));
    EXPECT_EQ(VLFitParser::getTimestampFromDate(reference2001), 347241600u);
    // Cut toward zero.
    EXPECT_EQ(VLFitParser::getTimestampFromDate(reference2001 + std::chrono::milliseconds(999)),
              347241600u);
    EXPECT_EQ(VLFitParser::getTimestampFromDate(VLFitParser::getDateFromTimestamp(0xFFFFFFFF)),
              0xFFFFFFFFu);
}

TEST(FitMessages, RecordDerivedValues) {
    FitRecordMesg r = invalidRecord();
    r.position_lat = 0x40000000;
    r.position_long = -0x40000000;
    r.altitude = 2500;
    r.distance = 123456;
    r.speed = 4321;
    r.grade = -250;
    r.cycle_length = 150;
    r.timestamp = 0;
    const VLFitMessageRecord record(r);
    EXPECT_DOUBLE_EQ(record.latitude(), 90.0);
    EXPECT_DOUBLE_EQ(record.longitude(), -90.0);
    EXPECT_FLOAT_EQ(record.altitude(), 0.0f);
    EXPECT_FLOAT_EQ(record.distance(), 1234.56f);
    EXPECT_FLOAT_EQ(record.speed(), 4.321f);
    EXPECT_FLOAT_EQ(record.grade(), -2.5f);
    EXPECT_FLOAT_EQ(record.cycleLength(), 1.5f);
    EXPECT_FALSE(record.timestamp().has_value());
    EXPECT_EQ(record.stringFromTimestamp(), "");

    r.timestamp = 347241600;
    const VLFitMessageRecord stamped(r);
    ASSERT_TRUE(stamped.timestamp().has_value());
    EXPECT_EQ(*stamped.timestamp(), platform::WallTime(std::chrono::seconds(978307200)));
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(stamped.stringFromTimestamp(), "1/1/01, 12:00 AM");
}

TEST(FitMessages, SummaryWeightAndPressureValues) {
    FitSessionMesg s{};
    s.start_time = 100;
    s.total_elapsed_time = 3723500;
    s.total_timer_time = 3600000;
    s.total_distance = 4200000;
    s.avg_speed = 8333;
    s.nec_lat = 0x20000000;
    const VLFitMessageSession session(s);
    EXPECT_EQ(session.startTime(), VLFitParser::getDateFromTimestamp(100));
    EXPECT_DOUBLE_EQ(session.totalElapsedTime(), 3723.5);
    EXPECT_DOUBLE_EQ(session.totalRunningTime(), 3600.0);
    EXPECT_FLOAT_EQ(session.totalDistance(), 42000.0f);
    EXPECT_FLOAT_EQ(session.avgSpeed(), 8.333f);
    EXPECT_DOUBLE_EQ(session.necLatitude(), 45.0);

    FitWeightScaleMesg w{};
    w.weight = 0xFFFF;
    EXPECT_DOUBLE_EQ(VLFitMessageWeightScale(w).weight(), -1.0);
    w.weight = 7050;
    EXPECT_DOUBLE_EQ(VLFitMessageWeightScale(w).weight(), 70.5);

    FitBloodPressureMesg b{};
    b.systolic_pressure = 120;
    b.diastolic_pressure = 80;
    b.heart_rate = 61;
    const VLFitMessageBloodPressure pressure(b);
    EXPECT_EQ(pressure.systolicPressure(), 120);
    EXPECT_EQ(pressure.diastolicPressure(), 80);
    EXPECT_EQ(pressure.heartRate(), 61);
}

TEST(FitActivityData, DecompressSpeedDistanceCarriesRollovers) {
    VLFitActivityFileData data;
    EXPECT_FALSE(data.decompressSpeedDistance());
    data.addDataRecord(compressedRecord(0x2C, 0x31, 250));  // 0x12C: 3 m/s, 250 m + 3/16 m
    data.addDataRecord(compressedRecord(0xFF, 0x00, 255));  // skipped
    data.addDataRecord(compressedRecord(0x90, 0x01, 3));    // 259 m
    ASSERT_TRUE(data.decompressSpeedDistance());
    const auto& records = data.dataRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].speed, 3000);
    EXPECT_EQ(records[0].distance, ((250u << 4 | 3) * 100) >> 4);
    EXPECT_EQ(records[1].speed, 0xFFFF);
    EXPECT_EQ(records[2].speed, 4000);
    EXPECT_EQ(records[2].distance, 25900u);
}

// A long activity's records are held by value in blocks: one added later moves none of those
// before it, and they come back in order.
TEST(FitActivityData, DataRecordsStayInPlaceAsTheyGrow) {
    VLFitActivityFileData data;
    const size_t count = 2 * VLFitRecordList::kBlockRecords + 3;
    const FitRecordMesg* first = nullptr;
    const FitRecordMesg* lastOfFirstBlock = nullptr;
    for (size_t i = 0; i < count; ++i) {
        FitRecordMesg record = invalidRecord();
        record.timestamp = static_cast<uint32_t>(i);
        data.addDataRecord(record);
        if (i == 0)
            first = &data.dataRecords()[0];
        if (i == VLFitRecordList::kBlockRecords - 1)
            lastOfFirstBlock = &data.dataRecords()[i];
    }
    const VLFitRecordList& records = data.dataRecords();
    ASSERT_EQ(records.size(), count);
    EXPECT_EQ(&records[0], first);
    EXPECT_EQ(&records[VLFitRecordList::kBlockRecords - 1], lastOfFirstBlock);
    uint32_t expected = 0;
    for (const FitRecordMesg& record : records)
        EXPECT_EQ(record.timestamp, expected++);
    EXPECT_EQ(expected, count);
    EXPECT_EQ(std::distance(records.begin(), records.end()), static_cast<std::ptrdiff_t>(count));
}

TEST(FitActivityData, DecompressLeavesFilesWithSpeedAlone) {
    VLFitActivityFileData data;
    for (int i = 0; i < 60; ++i)
        data.addDataRecord(compressedRecord(0x10, 0x10, static_cast<uint8_t>(i)));
    FitRecordMesg withSpeed = invalidRecord();
    withSpeed.speed = 1234;
    data.addDataRecord(withSpeed);
    ASSERT_TRUE(data.decompressSpeedDistance());  // the 61st record is past the probe

    VLFitActivityFileData probed;
    probed.addDataRecord(compressedRecord(0x10, 0x10, 1));
    probed.addDataRecord(withSpeed);
    EXPECT_FALSE(probed.decompressSpeedDistance());
    EXPECT_EQ(probed.dataRecords()[0].speed, 0xFFFF);
}

TEST_F(FitFiles, ParseActivityCollectsEveryKind) {
    Writer w;
    fileId(w, 4);
    w.definition(1, 19, {{253, 4, kU32}, {2, 4, kU32}, {9, 4, kU32}});
    w.data(1, Fields().u32(2000).u32(1000).u32(500000));
    w.definition(2, 18, {{253, 4, kU32}, {2, 4, kU32}, {14, 2, kU16}});
    w.data(2, Fields().u32(2001).u32(1000).u16(5000));
    w.definition(3, 21, {{253, 4, kU32}, {0, 1, kEnum}, {1, 1, kEnum}});
    w.data(3, Fields().u32(1000).u8(0).u8(0));
    w.definition(4, 23, {{253, 4, kU32}, {2, 2, kU16}});
    w.data(4, Fields().u32(1000).u16(1)).data(4, Fields().u32(1000).u16(2));
    w.definition(5, 26, {{8, 16, kString}, {6, 2, kU16}});
    w.data(5, Fields().text("Intervals", 16).u16(4));
    w.definition(6, 30, {{253, 4, kU32}, {0, 2, kU16}});  // not part of an activity
    w.data(6, Fields().u32(1).u16(7000));
    fittest::appendRecords(w, 3, 1000);
    w.definition(7, 34, {{253, 4, kU32}, {1, 2, kU16}});
    w.data(7, Fields().u32(2002).u16(1));

    ProgressLog progress;
    const auto data = VLFitParser::parseActivityFit(write("a.fit", w.file()), nullptr, &progress);
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->fileId());
    EXPECT_EQ(data->fileId()->pstFileId().serial_number, 42u);
    ASSERT_EQ(data->lapRecords().size(), 1u);
    EXPECT_FLOAT_EQ(data->lapRecords()[0]->totalDistance(), 5000.0f);
    ASSERT_EQ(data->sessionRecords().size(), 1u);
    EXPECT_FLOAT_EQ(data->sessionRecords()[0]->avgSpeed(), 5.0f);
    EXPECT_EQ(data->eventRecords().size(), 1u);
    ASSERT_TRUE(data->deviceInfo());
    EXPECT_EQ(data->deviceInfo()->pstDeviceInfo().manufacturer, 2);  // the last one
    ASSERT_EQ(data->workoutRecords().size(), 1u);
    EXPECT_EQ(std::string(data->workoutRecords()[0]->pstWorkout().wkt_name), "Intervals");
    ASSERT_EQ(data->dataRecords().size(), 3u);
    EXPECT_EQ(data->dataRecords()[2].timestamp, 1002u);
    EXPECT_EQ(data->dataRecords()[2].speed, 4502);  // carried: no expansion
    ASSERT_EQ(data->activityRecords().size(), 1u);
    EXPECT_EQ(data->activityRecords()[0]->pstActivity().num_sessions, 1);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
}

TEST_F(FitFiles, ParseActivityNeedsAnActivityFileIdFirst) {
    // Records before the file id are not collected.
    Writer records;
    fittest::appendRecords(records, 2, 10);
    fileId(records, 4);
    const auto late =
        VLFitParser::parseActivityFit(write("late.fit", records.file()), nullptr, nullptr);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->dataRecords().empty());

    Writer settings;
    fileId(settings, 2);
    fittest::appendRecords(settings, 2, 10);
    EXPECT_FALSE(VLFitParser::parseActivityFit(write("s.fit", settings.file()), nullptr, nullptr));
    EXPECT_FALSE(VLFitParser::parseActivityFit(missing(), nullptr, nullptr));
}

// A device that keeps only its own clock dates every message on it (times below 0x10000000); its
// activity message, usually the last of the file, tells that clock's offset from UTC. Every
// message moves to UTC, those before the activity message as those after it; an absent time
// stays absent and a time already in UTC stays as it is.
TEST_F(FitFiles, ParseActivityMovesDeviceClockTimesToUtc) {
    ScopedTimeZone zone("XST-2");  // two hours east of UTC, no daylight saving
    const uint32_t localNoon = 1000000000;
    const uint32_t utcNoon = localNoon - 7200;
    const uint32_t offset = utcNoon - 3600;  // the activity message is at 3600 on the device
    Writer w;
    fileId(w, 4, 3000);
    w.definition(3, 23, {{253, 4, kU32}});  // device info
    w.data(3, Fields().u32(2900));
    fittest::appendRecords(w, 1, 3000);                               // a record
    w.definition(4, 21, {{253, 4, kU32}, {0, 1, kU8}, {1, 1, kU8}});  // an event
    w.data(4, Fields().u32(3100).u8(0).u8(0));
    w.definition(1, 20, {{253, 4, kU32}, {3, 1, kU8}});
    w.data(1, Fields().u32(utcNoon - 50).u8(99));  // a record dated in UTC already
    w.definition(2, 19, {{253, 4, kU32}, {2, 4, kU32}, {5, 4, kS32}});  // a lap
    w.data(2, Fields().u32(3500).u32(0xFFFFFFFF).u32(0));
    w.definition(5, 18, {{253, 4, kU32}, {2, 4, kU32}});  // a session
    w.data(5, Fields().u32(3550).u32(3000));
    w.definition(7, 34, {{253, 4, kU32}, {5, 4, kU32}});  // the activity, last as usual
    w.data(7, Fields().u32(3600).u32(localNoon));
    w.data(7, Fields().u32(3700).u32(localNoon + 100));
    w.data(1, Fields().u32(3800).u8(100));  // a record after it

    const auto data = VLFitParser::parseActivityFit(write("clock.fit", w.file()), nullptr, nullptr);
    ASSERT_TRUE(data);
    struct Case {
        const char* what;
        uint32_t time, expected;
    };
    ASSERT_EQ(data->activityRecords().size(), 2u);
    ASSERT_EQ(data->dataRecords().size(), 3u);
    ASSERT_EQ(data->eventRecords().size(), 1u);
    ASSERT_EQ(data->lapRecords().size(), 1u);
    ASSERT_EQ(data->sessionRecords().size(), 1u);
    ASSERT_TRUE(data->deviceInfo());
    const Case cases[] = {
        {"file created", data->fileId()->pstFileId().time_created, 3000 + offset},
        {"device info", data->deviceInfo()->pstDeviceInfo().timestamp, 2900 + offset},
        {"record before", data->dataRecords()[0].timestamp, 3000 + offset},
        {"record in UTC", data->dataRecords()[1].timestamp, utcNoon - 50},
        {"record after", data->dataRecords()[2].timestamp, 3800 + offset},
        {"event", data->eventRecords()[0]->pstEvent().timestamp, 3100 + offset},
        {"lap", data->lapRecords()[0]->pstLap().timestamp, 3500 + offset},
        {"lap start, absent", data->lapRecords()[0]->pstLap().start_time, 0xFFFFFFFFu},
        {"session", data->sessionRecords()[0]->pstSession().timestamp, 3550 + offset},
        {"session start", data->sessionRecords()[0]->pstSession().start_time, 3000 + offset},
        {"activity", data->activityRecords()[0]->pstActivity().timestamp, utcNoon},
        {"second activity", data->activityRecords()[1]->pstActivity().timestamp, utcNoon + 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.time, c.expected) << c.what;
}

// The local time stamp is read in the zone the library keeps wall times in, which an
// application (or a test) may set apart from the machine's.
TEST_F(FitFiles, ParseActivityReadsTheLocalTimeStampInTheLibrarysZone) {
    ScopedTimeZone machine("UTC0");
    const uint32_t localNoon = 1000000000;
    struct Case {
        const char* zone;
        int32_t east;  // seconds east of UTC
    };
    for (const Case& c : {Case{"five and a half hours east", 5 * 3600 + 1800},
                          Case{"eight hours west", -8 * 3600}, Case{"on UTC", 0}}) {
        platform::ScopedTimeZone zone(platform::TimeZone::fixed(c.east));
        Writer w;
        fileId(w, 4, 3000);
        fittest::appendRecords(w, 1, 3000);
        w.definition(7, 34, {{253, 4, kU32}, {5, 4, kU32}});
        w.data(7, Fields().u32(3600).u32(localNoon));
        const auto data =
            VLFitParser::parseActivityFit(write("zone.fit", w.file()), nullptr, nullptr);
        ASSERT_TRUE(data) << c.zone;
        ASSERT_EQ(data->dataRecords().size(), 1u) << c.zone;
        const uint32_t utcNoon = localNoon - static_cast<uint32_t>(c.east);
        EXPECT_EQ(data->activityRecords()[0]->pstActivity().timestamp, utcNoon) << c.zone;
        EXPECT_EQ(data->dataRecords()[0].timestamp, utcNoon - 600) << c.zone;
    }
}

// An activity whose own activity message tells no offset (none, or one without a local time) is
// dated by the offset known for the device (its settings file's); one that tells its own keeps
// that; with neither its device times stay and show no date.
TEST_F(FitFiles, ParseActivityTakesTheDeviceOffsetWhenTheFileTellsNone) {
    ScopedTimeZone zone("XST-2");  // two hours east of UTC, no daylight saving
    constexpr uint32_t kLocalNoon = 1000000000;
    constexpr uint32_t kOwnOffset = kLocalNoon - 7200 - 3600;  // activity at 3600 on the device
    constexpr uint32_t kDeviceOffset = 900000000;
    enum class Activity { None, WithoutLocalTime, WithLocalTime };
    struct Case {
        const char* name;
        Activity activity;
        std::optional<uint32_t> deviceOffset;
        std::optional<uint32_t> expectedOffset;  // none: the device times stay
    };
    const Case cases[] = {
        {"no activity message, device offset", Activity::None, kDeviceOffset, kDeviceOffset},
        {"activity without local time, device offset", Activity::WithoutLocalTime, kDeviceOffset,
         kDeviceOffset},
        {"own offset wins", Activity::WithLocalTime, kDeviceOffset, kOwnOffset},
        {"no offset known", Activity::WithoutLocalTime, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        fileId(w, 4, 3000);
        w.definition(3, 23, {{253, 4, kU32}});  // device info
        w.data(3, Fields().u32(2900));
        fittest::appendRecords(w, 1, 3000);
        w.definition(5, 18, {{253, 4, kU32}, {2, 4, kU32}});  // a session
        w.data(5, Fields().u32(3550).u32(3000));
        if (c.activity != Activity::None) {
            w.definition(7, 34, {{253, 4, kU32}, {5, 4, kU32}});
            w.data(7, Fields().u32(3600).u32(c.activity == Activity::WithLocalTime ? kLocalNoon
                                                                                   : 0xFFFFFFFF));
        }
        const auto data = VLFitParser::parseActivityFit(write("clock.fit", w.file()), nullptr,
                                                        nullptr, c.deviceOffset);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->dataRecords().size(), 1u);
        ASSERT_EQ(data->sessionRecords().size(), 1u);
        ASSERT_TRUE(data->deviceInfo());
        const uint32_t shift = c.expectedOffset.value_or(0);
        EXPECT_EQ(data->fileId()->pstFileId().time_created, 3000 + shift);
        EXPECT_EQ(data->deviceInfo()->pstDeviceInfo().timestamp, 2900 + shift);
        EXPECT_EQ(data->dataRecords()[0].timestamp, 3000 + shift);
        const auto& session = *data->sessionRecords()[0];
        EXPECT_EQ(session.pstSession().timestamp, 3550 + shift);
        EXPECT_EQ(session.pstSession().start_time, 3000 + shift);
        EXPECT_EQ(session.timestamp().has_value(), c.expectedOffset.has_value());
        for (const auto& activity : data->activityRecords())
            EXPECT_EQ(activity->pstActivity().timestamp, 3600 + shift);
    }
}

// Each of FIT files stored back to back is dated on its own clock: a device whose clock moved
// between two recordings (or another device) tells each file's offset in that file's activity
// message. A file that tells none keeps its device times, as a file read alone does, and never
// takes another file's offset; a file's offset moves none of the other files' messages.
TEST_F(FitFiles, ParseActivityDatesEachFileStoredBackToBackOnItsOwnClock) {
    ScopedTimeZone zone("XST-2");  // two hours east of UTC, no daylight saving
    // One recording: created at start, device info and a record before the activity message
    // (at start + 600 on the device clock), a record and an event after it. A local time of 0
    // leaves the activity message out.
    const auto recording = [](uint32_t start, uint32_t localAtActivity) {
        Writer w;
        fileId(w, 4, start);
        w.definition(3, 23, {{253, 4, kU32}});
        w.data(3, Fields().u32(start + 1));
        w.definition(1, 20, {{253, 4, kU32}, {3, 1, kU8}});
        w.data(1, Fields().u32(start + 10).u8(100));
        if (localAtActivity) {
            w.definition(7, 34, {{253, 4, kU32}, {5, 4, kU32}});
            w.data(7, Fields().u32(start + 600).u32(localAtActivity));
        }
        w.data(1, Fields().u32(start + 700).u8(101));
        w.definition(4, 21, {{253, 4, kU32}, {0, 1, kU8}, {1, 1, kU8}});
        w.data(4, Fields().u32(start + 800).u8(0).u8(0));
        return w.file();
    };
    const uint32_t localA = 1000000000, localB = 1000090000;
    // UTC minus the activity message's device time: each recording's own clock offset.
    const uint32_t offsetA = localA - 7200 - 4600, offsetB = localB - 7200 - 9600;
    ASSERT_NE(offsetA, offsetB);

    struct FileTimes {
        uint32_t created, device, before, after, event;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::vector<FileTimes> expected;   // of each file in turn
        std::vector<uint32_t> activities;  // each dated in UTC by its own local time
    };
    const auto dated = [](uint32_t start, uint32_t offset) {
        return FileTimes{start + offset, start + 1 + offset, start + 10 + offset,
                         start + 700 + offset, start + 800 + offset};
    };
    const Case cases[] = {
        {"two clocks, then one that tells none",
         fittest::chained({recording(4000, localA), recording(9000, localB), recording(20000, 0)}),
         {dated(4000, offsetA), dated(9000, offsetB), dated(20000, 0)},
         {localA - 7200, localB - 7200}},
        {"one that tells none, then one that tells its own",
         fittest::chained({recording(4000, 0), recording(9000, localB)}),
         {dated(4000, 0), dated(9000, offsetB)},
         {localB - 7200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data =
            VLFitParser::parseActivityFit(write("chain.fit", c.file), nullptr, nullptr);
        ASSERT_TRUE(data);
        const size_t files = c.expected.size();
        ASSERT_EQ(data->dataRecords().size(), 2 * files);
        ASSERT_EQ(data->eventRecords().size(), files);
        // The last file's file id and device info are the ones kept.
        ASSERT_TRUE(data->fileId());
        EXPECT_EQ(data->fileId()->pstFileId().time_created, c.expected.back().created);
        ASSERT_TRUE(data->deviceInfo());
        EXPECT_EQ(data->deviceInfo()->pstDeviceInfo().timestamp, c.expected.back().device);
        for (size_t i = 0; i < files; ++i) {
            const FileTimes& e = c.expected[i];
            EXPECT_EQ(data->dataRecords()[2 * i].timestamp, e.before) << "file " << i;
            EXPECT_EQ(data->dataRecords()[2 * i + 1].timestamp, e.after) << "file " << i;
            EXPECT_EQ(data->eventRecords()[i]->pstEvent().timestamp, e.event) << "file " << i;
        }
        std::vector<uint32_t> activities;
        for (const auto& a : data->activityRecords())
            activities.push_back(a->pstActivity().timestamp);
        EXPECT_EQ(activities, c.activities);
    }
}

TEST_F(FitFiles, ParseActivityIgnoresAnAbsentLocalTimestamp) {
    Writer w;
    fileId(w, 4);
    w.definition(7, 34, {{253, 4, kU32}});
    w.data(7, Fields().u32(3600));
    w.definition(1, 20, {{253, 4, kU32}});
    w.data(1, Fields().u32(3000));
    const auto data = VLFitParser::parseActivityFit(write("a.fit", w.file()), nullptr, nullptr);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->activityRecords()[0]->pstActivity().timestamp, 3600u);
    EXPECT_EQ(data->dataRecords()[0].timestamp, 3000u);
}

TEST_F(FitFiles, ParseActivityExpandsCompressedSpeedOnlyAfterACorrectEnd) {
    Writer w;
    fileId(w, 4);
    w.definition(1, 20, {{253, 4, kU32}, {8, 3, kByte}});
    w.data(1, Fields().u32(1).raw({0x2C, 0x31, 250}));
    w.data(1, Fields().u32(2).raw({0x90, 0x01, 3}));
    Bytes file = w.file();
    auto data = VLFitParser::parseActivityFit(write("ok.fit", file), nullptr, nullptr);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->dataRecords()[1].distance, 25900u);

    file.back() ^= 0xFF;
    data = VLFitParser::parseActivityFit(write("bad.fit", file), nullptr, nullptr);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->dataRecords().size(), 2u);
    EXPECT_EQ(data->dataRecords()[1].distance, 0xFFFFFFFFu);

    file.resize(file.size() - 6);  // cut inside the last record
    data = VLFitParser::parseActivityFit(write("cut.fit", file), nullptr, nullptr);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->dataRecords().size(), 1u);
    EXPECT_EQ(data->dataRecords()[0].distance, 0xFFFFFFFFu);
}

TEST_F(FitFiles, ParseActivityReadsMessagesLongerThan255Bytes) {
    Writer w;
    fileId(w, 4);
    fittest::appendRecords(w, 2, 100);
    w.definition(3, 20, {{253, 4, kU32}, {99, 255, kByte}, {98, 255, kByte}, {3, 1, kU8}});
    w.data(3, Fields().u32(102).raw(Bytes(510, 0x4E)).u8(140));
    w.definition(4, 200, {{0, 255, kByte}, {1, 255, kByte}, {2, 255, kByte}});
    w.data(4, Fields().raw(Bytes(765, 0x0E)));
    fittest::appendRecords(w, 2, 103);
    CapturedLog log;
    const auto data = VLFitParser::parseActivityFit(write("long.fit", w.file()), nullptr, nullptr);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->dataRecords().size(), 5u);
    EXPECT_EQ(data->dataRecords()[2].timestamp, 102u);
    EXPECT_EQ(data->dataRecords()[2].heart_rate, 140);
    EXPECT_EQ(data->dataRecords()[4].timestamp, 104u);
    EXPECT_TRUE(log.lines.empty());
}

// FIT files stored back to back in one file are all read; a damaged one keeps what was read
// before the damage, as a single file does.
TEST_F(FitFiles, ParsesReadFilesStoredBackToBack) {
    Writer activity;
    fileId(activity, 4);
    activity.definition(1, 20, {{253, 4, kU32}, {8, 3, kByte}});
    activity.data(1, Fields().u32(1).raw({0x2C, 0x31, 250}));
    activity.data(1, Fields().u32(2).raw({0x90, 0x01, 3}));
    Writer more;
    more.definition(1, 20, {{253, 4, kU32}, {8, 3, kByte}});
    more.data(1, Fields().u32(3).raw({0x90, 0x21, 5}));
    Bytes moreBadCrc = more.file();
    moreBadCrc.back() ^= 0x01;
    Writer settings;
    fileId(settings, 2);
    settings.definition(2, 3, {{4, 2, kU16}});
    settings.data(2, Fields().u16(650));

    {
        CapturedLog log;
        ProgressLog progress;
        const std::string path =
            write("three.fit", fittest::chained({activity.file(), more.file(), settings.file()}));
        const auto data = VLFitParser::parseActivityFit(path, nullptr, &progress);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->dataRecords().size(), 3u);
        EXPECT_EQ(data->dataRecords()[1].distance, 25900u);  // expanded
        EXPECT_EQ(data->dataRecords()[2].timestamp, 3u);
        EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
        EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
        const auto user = VLFitParser::parseSettingsFit(path);
        ASSERT_TRUE(user);
        ASSERT_TRUE(user->userProfileMesg());
        EXPECT_EQ(user->userProfileMesg()->pstUserProfile().weight, 650);
        EXPECT_EQ(VLFitParser::parseFit(path, nullptr, nullptr).size(), 3u);
        EXPECT_TRUE(log.lines.empty());
    }
    {
        CapturedLog log;
        const auto data = VLFitParser::parseActivityFit(
            write("damaged.fit", fittest::chained({activity.file(), moreBadCrc})), nullptr,
            nullptr);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->dataRecords().size(), 3u);
        EXPECT_EQ(data->dataRecords()[1].distance, 25900u);  // the first file ended correctly
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("malformed or wrong CRC"), std::string::npos);
    }
    // A file ending at, before or after the end of the reader's first chunk, alone and with
    // another after it.
    for (size_t size : {VLFitFileReader::kChunkSize - 1, VLFitFileReader::kChunkSize,
                        VLFitFileReader::kChunkSize + 1}) {
        SCOPED_TRACE(size);
        const Bytes first = fileOfSize(activity, size);
        CapturedLog log;
        const auto alone =
            VLFitParser::parseActivityFit(write("alone.fit", first), nullptr, nullptr);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->dataRecords().size(), 2u);
        EXPECT_EQ(alone->dataRecords()[1].distance, 25900u);
        const auto both = VLFitParser::parseActivityFit(
            write("both.fit", fittest::chained({first, more.file()})), nullptr, nullptr);
        ASSERT_TRUE(both);
        EXPECT_EQ(both->dataRecords().size(), 3u);
        EXPECT_TRUE(log.lines.empty());
    }
}

// Each of files stored back to back is a recording of its own: its compressed speed and
// distance are expanded on their own (its distance counts from its own start, and a file that
// carries speed itself leaves the next one's compressed records to be expanded).
TEST_F(FitFiles, ParseActivityExpandsEachFileStoredBackToBackOnItsOwn) {
    const auto compressed = [](uint32_t time, Bytes bytes) {
        Writer w;
        fileId(w, 4);
        w.definition(1, 20, {{253, 4, kU32}, {8, 3, kByte}});
        w.data(1, Fields().u32(time).raw(bytes));
        return w.file();
    };
    Writer carried;
    fileId(carried, 4);
    carried.definition(1, 20, {{253, 4, kU32}, {6, 2, kU16}});
    carried.data(1, Fields().u32(1).u16(5000));

    struct Expected {
        uint16_t speed;
        uint32_t distance;
    };
    struct Case {
        const char* what;
        Bytes file;
        std::vector<Expected> records;
    };
    const Case cases[] = {
        {"a distance that starts again",
         fittest::chained({compressed(1, {0x2C, 0x31, 250}), compressed(2, {0x90, 0x01, 3})}),
         {{3000, 25018}, {4000, 300}}},
        {"a file that carries speed, then one that does not",
         fittest::chained({carried.file(), compressed(2, {0x90, 0x01, 3})}),
         {{5000, 0xFFFFFFFF}, {4000, 300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data =
            VLFitParser::parseActivityFit(write("chain.fit", c.file), nullptr, nullptr);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->dataRecords().size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(data->dataRecords()[i].speed, c.records[i].speed) << "record " << i;
            EXPECT_EQ(data->dataRecords()[i].distance, c.records[i].distance) << "record " << i;
        }
    }
}

TEST_F(FitFiles, ParseActivityReadsFilesLargerThanOneChunk) {
    Writer w;
    fileId(w, 4);
    fittest::appendRecords(w, 10000, 5);
    const Bytes file = w.file();
    ASSERT_GT(file.size(), 3 * VLFitFileReader::kChunkSize);
    ProgressLog progress;
    const auto data = VLFitParser::parseActivityFit(write("big.fit", file), nullptr, &progress);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->dataRecords().size(), 10000u);
    EXPECT_EQ(data->dataRecords()[9999].timestamp, 10004u);
    EXPECT_EQ(data->dataRecords()[9999].distance, 9999u * 450);
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
}

TEST_F(FitFiles, GenericParseKeepsTheDeviceMessagesInOrder) {
    Writer w;
    fileId(w, 9);
    w.definition(1, 30, {{253, 4, kU32}, {0, 2, kU16}});
    w.data(1, Fields().u32(5000).u16(7050));
    w.definition(2, 51, {{253, 4, kU32}, {0, 2, kU16}, {1, 2, kU16}, {6, 1, kU8}});
    w.data(2, Fields().u32(5001).u16(121).u16(79).u8(64));
    fittest::appendRecords(w, 2, 10);  // ignored
    w.definition(3, 3, {{0, 16, kString}, {1, 1, kEnum}});
    w.data(3, Fields().text("Rider", 16).u8(1));
    w.definition(4, 23, {{253, 4, kU32}, {2, 2, kU16}});
    w.data(4, Fields().u32(5002).u16(33));

    const auto messages = VLFitParser::parseFit(write("g.fit", w.file()), nullptr, nullptr);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLFitMesgFileId>(messages[0]));
    const auto weight = std::dynamic_pointer_cast<VLFitMessageWeightScale>(messages[1]);
    ASSERT_TRUE(weight);
    EXPECT_DOUBLE_EQ(weight->weight(), 70.5);
    const auto pressure = std::dynamic_pointer_cast<VLFitMessageBloodPressure>(messages[2]);
    ASSERT_TRUE(pressure);
    EXPECT_EQ(pressure->systolicPressure(), 121);
    const auto profile = std::dynamic_pointer_cast<VLFitMesgUserProfile>(messages[3]);
    ASSERT_TRUE(profile);
    EXPECT_EQ(std::string(profile->pstUserProfile().friendly_name), "Rider");
    EXPECT_TRUE(std::dynamic_pointer_cast<VLFitMessageDeviceInfo>(messages[4]));
}

// A scale and a cuff that date by their own clock: their measurements move to UTC by the
// offset known for the device (the file's own device settings first, else the caller's), and
// without one show no date rather than a day of 1990. Times already in UTC stay.
TEST_F(FitFiles, GenericParseDatesDeviceClockTimesInUtcOnlyWithAKnownOffset) {
    constexpr uint32_t kClock = 5000;      // device clock, below 0x10000000
    constexpr uint32_t kUtc = 1000000000;  // a 2021 date
    constexpr uint32_t kSettingsOffset = 900000000;
    constexpr uint32_t kFileOffset = 950000000;
    struct Case {
        const char* name;
        uint8_t fileType;                      // 9 weight scale, 14 blood pressure
        uint32_t time;                         // measurement and device info time in the file
        std::optional<uint32_t> fileOffset;    // a device settings message in the file
        std::optional<uint32_t> callerOffset;  // the device's settings file
        std::optional<uint32_t> expected;      // FIT time of the dates shown; none: no date
    };
    const Case cases[] = {
        {"scale, no offset known", 9, kClock, std::nullopt, std::nullopt, std::nullopt},
        {"cuff, no offset known", 14, kClock, std::nullopt, std::nullopt, std::nullopt},
        {"scale, settings offset", 9, kClock, std::nullopt, kSettingsOffset,
         kClock + kSettingsOffset},
        {"cuff, settings offset", 14, kClock, std::nullopt, kSettingsOffset,
         kClock + kSettingsOffset},
        {"scale, own offset wins", 9, kClock, kFileOffset, kSettingsOffset, kClock + kFileOffset},
        {"cuff, own offset only", 14, kClock, kFileOffset, std::nullopt, kClock + kFileOffset},
        {"scale, already UTC", 9, kUtc, kFileOffset, kSettingsOffset, kUtc},
        {"cuff, already UTC, no offset", 14, kUtc, std::nullopt, std::nullopt, kUtc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        fileId(w, c.fileType, c.time);
        w.definition(4, 23, {{253, 4, kU32}, {2, 2, kU16}});
        w.data(4, Fields().u32(c.time).u16(33));
        if (c.fileType == 9) {
            w.definition(1, 30, {{253, 4, kU32}, {0, 2, kU16}});
            w.data(1, Fields().u32(c.time).u16(7050));
        } else {
            w.definition(1, 51, {{253, 4, kU32}, {0, 2, kU16}, {1, 2, kU16}, {6, 1, kU8}});
            w.data(1, Fields().u32(c.time).u16(121).u16(79).u8(64));
        }
        if (c.fileOffset) {  // settings often come after the measurements
            w.definition(2, 2, {{1, 4, kU32}});
            w.data(2, Fields().u32(*c.fileOffset));
        }
        const auto messages =
            VLFitParser::parseFit(write("clock.fit", w.file()), nullptr, nullptr, c.callerOffset);
        ASSERT_EQ(messages.size(), 3u);  // the device settings are not handed out
        const auto fileIdMesg = std::dynamic_pointer_cast<VLFitMesgFileId>(messages[0]);
        const auto info = std::dynamic_pointer_cast<VLFitMessageDeviceInfo>(messages[1]);
        const auto measurement = std::dynamic_pointer_cast<VLFitMessageBase>(messages[2]);
        ASSERT_TRUE(fileIdMesg && info && measurement);
        if (c.fileType == 9) {
            ASSERT_TRUE(std::dynamic_pointer_cast<VLFitMessageWeightScale>(measurement));
            EXPECT_DOUBLE_EQ(
                std::dynamic_pointer_cast<VLFitMessageWeightScale>(measurement)->weight(), 70.5);
        } else {
            ASSERT_TRUE(std::dynamic_pointer_cast<VLFitMessageBloodPressure>(measurement));
        }
        const VLFitMessageBase* stamped[] = {info.get(), measurement.get()};
        for (const VLFitMessageBase* m : stamped) {
            if (c.expected) {
                EXPECT_EQ(m->getTimestampFromStructure(), *c.expected);
                ASSERT_TRUE(m->timestamp());
                EXPECT_EQ(*m->timestamp(), VLFitParser::getDateFromTimestamp(*c.expected));
            } else {
                EXPECT_EQ(m->getTimestampFromStructure(), c.time);  // the device's own count
                EXPECT_FALSE(m->timestamp());
                EXPECT_EQ(m->stringFromTimestamp(), "");
            }
        }
        EXPECT_EQ(fileIdMesg->pstFileId().time_created, c.expected.value_or(c.time));
    }
}

TEST_F(FitFiles, GenericParseCancelsAndHandlesEmptyFiles) {
    Writer w;
    fileId(w, 9);
    w.definition(1, 30, {{253, 4, kU32}, {0, 2, kU16}});
    w.data(1, Fields().u32(5000).u16(7050)).data(1, Fields().u32(5001).u16(7060));
    const std::string path = write("w.fit", w.file());

    std::atomic<bool> cancel{false};
    ProgressLog cancelling;
    cancelling.cancelAfterFirst = &cancel;
    EXPECT_EQ(VLFitParser::parseFit(path, &cancel, &cancelling).size(), 1u);
    EXPECT_EQ(cancelling.values.size(), 1u);

    EXPECT_EQ(VLFitParser::parseFit(path, nullptr, nullptr).size(), 3u);

    ProgressLog empty;
    EXPECT_TRUE(VLFitParser::parseFit(write("empty.fit", {}), nullptr, &empty).empty());
    EXPECT_EQ(empty.values, (std::vector<float>{0.0f}));
    EXPECT_TRUE(VLFitParser::parseFit(missing(), nullptr, nullptr).empty());
}

TEST_F(FitFiles, ParseSettingsTakesTheLastOfEachMessage) {
    Writer w;
    fileId(w, 2);
    w.definition(1, 2, {{1, 4, kU32}});
    w.data(1, Fields().u32(3600)).data(1, Fields().u32(7200));
    w.definition(2, 3, {{0, 16, kString}, {4, 2, kU16}});
    w.data(2, Fields().text("Ann", 16).u16(650));
    w.definition(3, 4, {{1, 2, 0x8B}, {0, 1, kEnum}});
    w.data(3, Fields().u16(54321).u8(1));
    const auto settings = VLFitParser::parseSettingsFit(write("Settings.fit", w.file()));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->fileIdMesg());
    ASSERT_TRUE(settings->deviceSettingsMesg());
    EXPECT_EQ(settings->deviceSettingsMesg()->pstDeviceSettings().utc_offset, 7200u);
    ASSERT_TRUE(settings->userProfileMesg());
    EXPECT_EQ(settings->userProfileMesg()->pstUserProfile().weight, 650);
    ASSERT_TRUE(settings->hrmProfileMesg());
    EXPECT_EQ(settings->hrmProfileMesg()->pstHRMProfile().hrm_ant_id, 54321);

    Writer activity;
    fileId(activity, 4);
    activity.definition(1, 2, {{1, 4, kU32}}).data(1, Fields().u32(1));
    EXPECT_FALSE(VLFitParser::parseSettingsFit(write("a.fit", activity.file())));
    EXPECT_FALSE(VLFitParser::parseSettingsFit(missing()));
}

// A file of another kind stored back to back with an activity or settings file adds nothing to
// it: its device info, records and events are not the activity's, its clock offset and user are
// not the settings'. (A file without a file id goes on with the file before it.)
TEST_F(FitFiles, ParsesTakeNothingFromAFileOfAnotherKindStoredBackToBack) {
    // A file of the given type with a device's clock offset, a user, a device info, a record
    // and an event, each telling value.
    const auto file = [](uint8_t type, uint16_t value) {
        Writer w;
        fileId(w, type);
        w.definition(1, 2, {{1, 4, kU32}});
        w.data(1, Fields().u32(value));
        w.definition(2, 3, {{4, 2, kU16}});
        w.data(2, Fields().u16(value));
        w.definition(3, 23, {{253, 4, kU32}, {2, 2, kU16}});
        w.data(3, Fields().u32(1000).u16(value));
        w.definition(4, 20, {{253, 4, kU32}, {6, 2, kU16}});
        w.data(4, Fields().u32(1000).u16(value));
        w.definition(5, 21, {{253, 4, kU32}, {0, 1, kEnum}, {1, 1, kEnum}});
        w.data(5, Fields().u32(value).u8(0).u8(0));
        return w.file();
    };
    constexpr uint8_t kSettings = 2, kActivity = 4, kWeight = 9;
    struct Case {
        const char* what;
        Bytes file;
        uint16_t activityValue, settingsValue;
    };
    const Case cases[] = {
        {"activity, then settings", fittest::chained({file(kActivity, 11), file(kSettings, 22)}),
         11, 22},
        {"settings, then activity", fittest::chained({file(kSettings, 22), file(kActivity, 11)}),
         11, 22},
        {"activity, then a weight scale's file, then settings",
         fittest::chained({file(kActivity, 11), file(kWeight, 33), file(kSettings, 22)}), 11, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write("chain.fit", c.file);
        const auto activity = VLFitParser::parseActivityFit(path, nullptr, nullptr);
        ASSERT_TRUE(activity);
        ASSERT_TRUE(activity->deviceInfo());
        EXPECT_EQ(activity->deviceInfo()->pstDeviceInfo().manufacturer, c.activityValue);
        ASSERT_EQ(activity->dataRecords().size(), 1u);
        EXPECT_EQ(activity->dataRecords()[0].speed, c.activityValue);
        ASSERT_EQ(activity->eventRecords().size(), 1u);
        EXPECT_EQ(activity->eventRecords()[0]->pstEvent().timestamp, c.activityValue);

        const auto settings = VLFitParser::parseSettingsFit(path);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(settings->deviceSettingsMesg());
        EXPECT_EQ(settings->deviceSettingsMesg()->pstDeviceSettings().utc_offset, c.settingsValue);
        ASSERT_TRUE(settings->userProfileMesg());
        EXPECT_EQ(settings->userProfileMesg()->pstUserProfile().weight, c.settingsValue);
    }
}

TEST_F(FitFiles, ParsesRunAtTheSameTime) {
    Writer a;
    fileId(a, 4);
    fittest::appendRecords(a, 3000, 1);
    Writer b;
    fileId(b, 4);
    fittest::appendRecords(b, 2000, 1);
    const std::string pa = write("a.fit", a.file()), pb = write("b.fit", b.file());
    std::shared_ptr<VLFitActivityFileData> ra, rb;
    std::thread ta([&] { ra = VLFitParser::parseActivityFit(pa, nullptr, nullptr); });
    std::thread tb([&] { rb = VLFitParser::parseActivityFit(pb, nullptr, nullptr); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->dataRecords().size(), 3000u);
    EXPECT_EQ(rb->dataRecords().size(), 2000u);
}

TEST_F(FitFiles, ParsesSayWhyTheyStoppedEarly) {
    Writer w;
    fileId(w, 4);
    Bytes notFit = w.file();
    notFit[8] = 'X';
    Bytes newer = w.file(14, 0x20);
    Bytes cut = w.file();
    cut.resize(cut.size() - 3);
    Bytes badCrc = w.file();
    badCrc.back() ^= 1;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {{"notfit.fit", notFit, "not a FIT file"},
                                     {"newer.fit", newer, "protocol version not supported"},
                                     {"empty.fit", {}, "empty or unreadable"},
                                     {"cut.fit", cut, "ends before its CRC"},
                                     {"crc.fit", badCrc, "malformed or wrong CRC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        VLFitParser::parseActivityFit(write(c.name, c.bytes), nullptr, nullptr);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];
    }
    CapturedLog quiet;
    EXPECT_TRUE(VLFitParser::parseActivityFit(write("ok.fit", w.file()), nullptr, nullptr));
    EXPECT_TRUE(quiet.lines.empty());
}

// The reader's chunk boundary inside the second file's header, inside a long record message of
// the second file (before and after its stored fields), and on its compressed timestamp.
TEST_F(FitFiles, ChunkBoundariesInsideALaterFile) {
    Writer activity;
    fileId(activity, 4);
    activity.definition(1, 20, {{253, 4, kU32}});
    activity.data(1, Fields().u32(1000));
    Writer second;
    second.definition(1, 20, {{253, 4, kU32}, {99, 255, kByte}, {98, 255, kByte}, {3, 1, kU8}});
    second.data(1, Fields().u32(2000).raw(Bytes(510, 0x4E)).u8(141));
    second.definition(2, 20, {{3, 1, kU8}});
    second.compressed(2, 19, Fields().u8(142));  // 2000 ends in 16 (of 32): 3 s later
    const Bytes secondFile = second.file();
    // Where the boundary falls in the second file: its header, the long message's timestamp,
    // its skipped bytes, its heart rate, the compressed record.
    for (size_t into : {size_t{1}, size_t{13}, size_t{36}, size_t{300}, size_t{553},
                        secondFile.size() - 4}) {
        SCOPED_TRACE(into);
        const Bytes first = fileOfSize(activity, VLFitFileReader::kChunkSize - into);
        CapturedLog log;
        const auto data = VLFitParser::parseActivityFit(
            write("split.fit", fittest::chained({first, secondFile})), nullptr, nullptr);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->dataRecords().size(), 3u);
        EXPECT_EQ(data->dataRecords()[0].timestamp, 1000u);
        EXPECT_EQ(data->dataRecords()[1].timestamp, 2000u);
        EXPECT_EQ(data->dataRecords()[1].heart_rate, 141);
        EXPECT_EQ(data->dataRecords()[2].timestamp, 2003u);
        EXPECT_EQ(data->dataRecords()[2].heart_rate, 142);
        EXPECT_TRUE(log.lines.empty());
    }
}
