// ANT+ and Suunto-network heart-rate decoders: pages in, values out.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/ant/profiles/VLSuuntoHeartrateSensor.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

Page hrPage(uint8_t page, uint16_t beatTime, uint8_t count, uint8_t rate, uint8_t b1 = 0,
            uint8_t b2 = 0, uint8_t b3 = 0) {
    return {page,  b1,  b2, b3, static_cast<uint8_t>(beatTime), static_cast<uint8_t>(beatTime >> 8),
            count, rate};
}

TEST(HeartrateDecoder, BeatCountAccumulatesAcrossRollover) {
    platform::ManualRuntime runtime;
    VLHeartrateSensor hr;
    const auto first = dataBuffer(hrPage(0, 1000, 40, 60));
    hr.processMessage(&first);
    // The first page only primes: its 40 beats were counted before the connection.
    EXPECT_EQ(hr.accumBeatCount(), 0u);
    const auto second = dataBuffer(hrPage(0, 2024, 41, 60));
    hr.processMessage(&second);
    EXPECT_EQ(hr.accumBeatCount(), 1u);

    hr.reset();
    const uint8_t counts[] = {250, 252, 3};
    const uint32_t totals[] = {0, 2, 9};
    for (int i = 0; i < 3; ++i) {
        runtime.advanceSeconds(1);
        const auto b = dataBuffer(hrPage(0, 2000 + 1024 * i, counts[i], 62));
        EXPECT_TRUE(hr.processMessage(&b));
        EXPECT_EQ(hr.accumBeatCount(), totals[i]);
    }
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(hr.getData());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->computedHeartrate(), 62);
    EXPECT_EQ(data->beatTime(), 2000 + 2048);
    EXPECT_EQ(data->accumBeatCount(), 9u);
    EXPECT_FALSE(hr.hasData());
    EXPECT_TRUE(hr.processMessage(nullptr));
}

// The strap's computed rate 0 is its "no reading": no rate is shown, the first page's neither;
// every other rate, 255 included, is one.
TEST(HeartrateDecoder, ARateOfZeroIsNoReading) {
    struct Case {
        const char* name;
        std::vector<uint8_t> rates;
        std::optional<int> shown;  // after the last page
    };
    const Case cases[] = {
        {"a first 0", {0}, std::nullopt},
        {"0 after a rate", {70, 0}, std::nullopt},
        {"a rate after 0", {0, 71}, 71},
        {"1", {1}, 1},
        {"255", {255}, 255},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        VLHeartrateSensor hr;
        uint8_t count = 10;
        uint16_t beatTime = 1000;
        for (uint8_t rate : c.rates) {
            const auto b = dataBuffer(hrPage(0, beatTime, count++, rate));
            beatTime = static_cast<uint16_t>(beatTime + 1024);
            hr.processMessage(&b);
        }
        auto data = std::dynamic_pointer_cast<VLHeartrateData>(hr.getData());
        ASSERT_EQ(data != nullptr, c.shown.has_value())
            << c.name << ": " << (data ? int{data->computedHeartrate()} : -1);
        if (data) {
            EXPECT_EQ(int{data->computedHeartrate()}, *c.shown) << c.name;
        }
    }
    // The Suunto strap with no beat measured yet has no rate either.
    platform::ManualRuntime runtime;
    VLSuuntoHeartrateSensor suunto;
    const auto stats = dataBuffer({2, 0x10, 0x0B, 100, 0, 0, 0, 0});
    suunto.processMessage(&stats);
    EXPECT_EQ(suunto.getData(), nullptr);
}

Page suuntoBeat(uint8_t count, uint16_t t1, uint16_t t2, uint16_t t3);

// A strap sends four pages a second, at 120 beats a minute. After a silence it may start its
// count again: a fall over a silence adds nothing, a rollover after steady reception counts, and
// a silence long enough for the count to turn whole tells nothing.
TEST(HeartrateDecoder, ACountStartedAgainAfterASilenceAddsNothing) {
    struct Case {
        const char* name;
        double silence;
        uint8_t countAfter;   // the count of the first page after it
        uint32_t beatsAdded;  // by that page
    };
    const Case cases[] = {
        {"a fall after 5 s of silence: started again", 5, 3, 0},
        {"a fall after 1 s without pages: rolled over", 1, 3, 4},
        {"the same count after 5 s of silence", 5, 255, 0},
        {"60 s of silence: the count may have turned whole", 60, 125, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualRuntime runtime;
        VLHeartrateSensor hr;
        VLSuuntoHeartrateSensor suunto;
        uint8_t count = 235;
        for (int i = 0; i < 40; ++i) {
            runtime.advanceSeconds(0.25);
            if (i % 2 == 1)
                ++count;
            feedPage(hr, hrPage(0, static_cast<uint16_t>(512 * count), count, 120));
            feedPage(suunto, suuntoBeat(count, static_cast<uint16_t>(512 * count), 0, 0));
        }
        ASSERT_EQ(count, 255);
        const uint32_t before = hr.accumBeatCount(), suuntoBefore = suunto.accumBeatCount();
        runtime.advanceSeconds(c.silence);
        feedPage(hr, hrPage(0, 1000, c.countAfter, 120));
        feedPage(suunto, suuntoBeat(c.countAfter, 1000, 0, 0));
        EXPECT_EQ(hr.accumBeatCount() - before, c.beatsAdded);
        EXPECT_EQ(suunto.accumBeatCount() - suuntoBefore, c.beatsAdded) << "suunto";
        // Counting goes on from there.
        runtime.advanceSeconds(0.5);
        feedPage(hr, hrPage(0, 1512, static_cast<uint8_t>(c.countAfter + 1), 120));
        EXPECT_EQ(hr.accumBeatCount() - before, c.beatsAdded + 1);
    }
}

TEST(HeartrateDecoder, BackgroundPagesOnlyOnceTheStrapNumbersItsPages) {
    platform::ManualRuntime runtime;
    VLHeartrateSensor numbered;
    numbered.setDeviceNumber(0x1234);
    const Page pages[] = {hrPage(0, 0, 1, 60), hrPage(4, 1024, 2, 60, 0, 0x10, 0x02),
                          hrPage(0x82, 2048, 3, 60, 7, 0xCD, 0xAB),
                          hrPage(0x01, 3072, 4, 60, 0x10, 0, 0)};
    for (const auto& p : pages) {
        const auto b = dataBuffer(p);
        numbered.processMessage(&b);
    }
    EXPECT_EQ(numbered.pageState(), 2);
    EXPECT_EQ(numbered.previousBeat(), 0x0210);  // taken with the page that moved to state 2
    EXPECT_EQ(numbered.operatingTime(), 32u);
    auto raw = std::dynamic_pointer_cast<VLHeartrateRawData>(numbered.getRawData());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->commonData()->manufacturerId(), 7);
    EXPECT_EQ(raw->commonData()->serialNumberUpper(), 0xABCD);
    EXPECT_EQ(raw->commonData()->serialNumberLower(), 0x1234);
    // The record's beat (4, at 3072) came next after beat 3 (at 2048): the page 4 of beat 2
    // tells nothing of it.
    EXPECT_EQ(raw->previousBeatTime(), 2048);

    VLHeartrateSensor legacy;  // byte 0 never changes: no background page is decoded
    for (int i = 0; i < 4; ++i) {
        const auto b = dataBuffer(hrPage(0x01, 1024 * i, i, 60, 0x10, 0, 0));
        legacy.processMessage(&b);
    }
    EXPECT_EQ(legacy.pageState(), 1);
    EXPECT_EQ(legacy.operatingTime(), 0u);
}

// A record's previous beat time is that of the beat just before its own beat: from a page 4 of
// that beat, or the beat heard just before; after lost beats none is known, and the record gives
// its own beat time (no interval), never a page 4's of another beat.
TEST(HeartrateDecoder, TheRecordsPreviousBeatIsThatOfItsOwnBeat) {
    platform::ManualRuntime runtime;
    VLHeartrateSensor hr;
    struct Step {
        const char* name;
        Page page;
        uint16_t beatTime, previousBeatTime;
    };
    // A strap that numbers its pages: page 4 and page 2, the toggle bit changing every page.
    const Step steps[] = {
        {"the first page", hrPage(0x04, 1000, 9, 75, 0, 0x18, 0x00), 1000, 1000},
        {"page 4 of beat 10", hrPage(0x84, 1800, 10, 75, 0, 0xE8, 0x03), 1800, 1000},
        {"a background page of the next beat", hrPage(0x02, 2600, 11, 75, 7, 0, 0), 2600, 1800},
        {"the same beat again", hrPage(0x82, 2600, 11, 75, 7, 0, 0), 2600, 1800},
        {"a beat lost: none known", hrPage(0x02, 4200, 13, 75, 7, 0, 0), 4200, 4200},
        {"page 4 tells it again", hrPage(0x84, 5000, 14, 75, 0, 0x68, 0x10), 5000, 4200},
        {"the next beat after page 4's", hrPage(0x02, 5800, 15, 75, 7, 0, 0), 5800, 5000},
    };
    for (const auto& s : steps) {
        runtime.advanceSeconds(0.25);
        feedPage(hr, s.page);
        auto raw = std::dynamic_pointer_cast<VLHeartrateRawData>(hr.getRawData());
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->beatTime(), s.beatTime) << s.name;
        EXPECT_EQ(raw->previousBeatTime(), s.previousBeatTime) << s.name;
    }
}

Page suuntoBeat(uint8_t count, uint16_t t1, uint16_t t2, uint16_t t3) {
    return {1,
            count,
            static_cast<uint8_t>(t1),
            static_cast<uint8_t>(t1 >> 8),
            static_cast<uint8_t>(t2),
            static_cast<uint8_t>(t2 >> 8),
            static_cast<uint8_t>(t3),
            static_cast<uint8_t>(t3 >> 8)};
}

TEST(SuuntoHeartrateDecoder, HeartRateFromTwoBeatIntervals) {
    platform::ManualRuntime runtime;
    VLSuuntoHeartrateSensor hr;
    struct Step {
        Page page;
        uint16_t bpm1, bpm2;
    } steps[] = {
        {suuntoBeat(1, 3000, 2000, 1000), 60, 0},   // span 2000: two 1000 ms beats
        {suuntoBeat(2, 3400, 3200, 3000), 60, 60},  // span 400: no new value
        {suuntoBeat(2, 3400, 3200, 3000), 60, 60},  // same count: nothing moves
        {suuntoBeat(3, 1464, 200, 65000), 60, 60},  // rollover: span 2000
        {suuntoBeat(4, 3399, 2431, 1464), 62, 60},  // span 1935
    };
    for (const auto& s : steps) {
        const auto b = dataBuffer(s.page);
        hr.processMessage(&b);
        EXPECT_EQ(hr.computedBPM(0), s.bpm1);
        EXPECT_EQ(hr.computedBPM(1), s.bpm2);
    }
    EXPECT_EQ(hr.accumBeatCount(), 3u);  // the first beat page only primes
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(hr.getData());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->computedHeartrate(), (62 + 60 + 60 + 60) / 4);  // zeros left out
    EXPECT_EQ(data->beatTime(), 3399);

    const auto stats = dataBuffer({2, 0x10, 0x0B, 100, 0, 0, 0, 0});
    hr.processMessage(&stats);
    auto raw = std::dynamic_pointer_cast<VLHeartrateRawData>(hr.getRawData());
    EXPECT_EQ(raw->commonData()->operatingTime(), 3000u);
    EXPECT_EQ(raw->commonData()->manufacturerId(), 2);

    // The count survives a reset; the first beat page after it primes again.
    hr.reset();
    const auto afterReset = dataBuffer(suuntoBeat(100, 5000, 4000, 3000));
    hr.processMessage(&afterReset);
    EXPECT_EQ(hr.accumBeatCount(), 3u);
    const auto next = dataBuffer(suuntoBeat(101, 6000, 5000, 4000));
    hr.processMessage(&next);
    EXPECT_EQ(hr.accumBeatCount(), 4u);
}

TEST(SuuntoHeartrateDecoder, AverageOfTheNonZeroHistory) {
    platform::ManualRuntime runtime;
    VLSuuntoHeartrateSensor hr;
    const auto a = dataBuffer(suuntoBeat(1, 1935, 968, 0));      // span 1935 -> 62
    const auto b = dataBuffer(suuntoBeat(2, 4000, 3000, 2000));  // span 2000 -> 60
    hr.processMessage(&a);
    hr.processMessage(&b);
    auto data = std::dynamic_pointer_cast<VLHeartrateData>(hr.getData());
    EXPECT_EQ(data->computedHeartrate(), 61);
    // The shortest span taken (469) gives 256 bpm: the 8-bit fields read 255, never 0.
    const auto fast = dataBuffer(suuntoBeat(3, 4469, 4234, 4000));
    hr.processMessage(&fast);
    EXPECT_EQ(hr.computedBPM(0), 256);
    VLSuuntoHeartrateSensor alone;
    alone.processMessage(&fast);
    auto only = std::dynamic_pointer_cast<VLHeartrateData>(alone.getData());
    EXPECT_EQ(int{only->computedHeartrate()}, 255);
    auto raw = std::dynamic_pointer_cast<VLHeartrateRawData>(alone.getRawData());
    EXPECT_EQ(int{raw->computedHeartrate()}, 255);
}

// A snapshot is as old as the last beat: fresh while beats come, stale once the strap has been
// quiet for the stale-data time (a lost strap shows no rate as if measured), and none before the
// first beat.
TEST(SuuntoHeartrateDecoder, TheSnapshotIsAsOldAsTheLastBeat) {
    platform::ManualRuntime runtime;
    VLSuuntoHeartrateSensor hr;
    EXPECT_EQ(hr.getData(), nullptr);
    const auto a = dataBuffer(suuntoBeat(1, 3000, 2000, 1000));
    hr.processMessage(&a);
    EXPECT_FALSE(hr.getData()->isDataStale());
    runtime.advanceSeconds(4);
    // The same beat again (a repeated page) is no new measurement.
    hr.processMessage(&a);
    runtime.advanceSeconds(2);
    EXPECT_TRUE(hr.getData()->isDataStale());
    const auto b = dataBuffer(suuntoBeat(2, 4000, 3000, 2000));
    hr.processMessage(&b);
    EXPECT_FALSE(hr.getData()->isDataStale());
    runtime.advanceSeconds(600);
    EXPECT_TRUE(hr.getData()->isDataStale());
}

}  // namespace
