// RSC measurement and feature decoders: bytes in, values out, strides counted on the manual
// clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VLConnector/sensors/running/VLRSCFeatureCh.h"
#include "VLConnector/sensors/running/VLRSCMeasurementCh.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/ManualRuntime.h"

using platform::ble::Bytes;

namespace {

struct Bound {
    std::shared_ptr<platform::ble::Characteristic> c =
        std::make_shared<platform::ble::Characteristic>(platform::ble::Uuid::from16(0x2A53), 0,
                                                        std::weak_ptr<platform::ble::Service>());
    template <class T>
    std::shared_ptr<T> make() {
        auto d = VLCharacteristicDecoder::make<T>();
        d->setCharacteristic(c);
        return d;
    }
    bool decode(VLCharacteristicDecoder& d, Bytes value) {
        c->setValue(std::move(value));
        return d.decodeCharacteristicDataUsingLock();
    }
};

}  // namespace

TEST(RSCMeasurement, DecodesTheFlaggedFields) {
    struct Case {
        const char* name;
        Bytes value;
        bool decoded;
        float speed;
        uint8_t cadence;
        float stride;
        uint32_t distance;  // accumulated from a total of 0 before, 1/10 m
        bool walkingOrRunning;
    };
    const Case cases[] = {
        {"speed 768/256 and cadence", {0x00, 0x00, 0x03, 0x5A}, true, 3.0f, 90, 0, 0, false},
        {"stride length in cm",
         {0x01, 0x80, 0x02, 0xB4, 0x7D, 0x00},
         true,
         2.5f,
         180,
         1.25f,
         0,
         false},
        {"distance after the stride",
         {0x07, 0x00, 0x01, 0x50, 0x64, 0x00, 0xE8, 0x03, 0x00, 0x00},
         true,
         1.0f,
         80,
         1.0f,
         1000,
         true},
        {"distance without stride",
         {0x02, 0x00, 0x01, 0x50, 0x10, 0x27, 0x00, 0x00},
         true,
         1.0f,
         80,
         0,
         10000,
         false},
        {"empty", {}, false, 0, 0, 0, 0, false},
        {"shorter than the fixed part", {0x00, 0x00, 0x03}, false, 0, 0, 0, 0, false},
        {"distance announced but missing",
         {0x03, 0x00, 0x03, 0x5A, 0x64, 0x00, 0xE8},
         false,
         0,
         0,
         0,
         0,
         false},
    };
    for (const auto& k : cases) {
        platform::ManualRuntime runtime;
        Bound b;
        auto d = b.make<VLRSCMeasurementCh>();
        if (k.decoded && (k.value[0] & 0x02)) {
            // The sensor's first total only primes: one of 0 comes first.
            Bytes before = k.value;
            std::fill(before.end() - 4, before.end(), 0);
            ASSERT_TRUE(b.decode(*d, before)) << k.name;
        }
        EXPECT_EQ(b.decode(*d, k.value), k.decoded) << k.name;
        EXPECT_EQ(d->hasData(), k.decoded) << k.name;
        EXPECT_FLOAT_EQ(d->fpInstSpeed(), k.speed) << k.name;
        EXPECT_EQ(d->ucInstCadence(), k.cadence) << k.name;
        EXPECT_FLOAT_EQ(d->fpStrideLength(), k.stride) << k.name;
        EXPECT_EQ(d->ulAccumulatedDistance(), k.distance) << k.name;
        EXPECT_EQ(d->hasWalkingOrRunning(), k.walkingOrRunning) << k.name;
    }
}

TEST(RSCMeasurement, CountsStridesFromTheCadenceAndKeepsTheRest) {
    struct Case {
        const char* name;
        uint8_t cadence;
        double after;  // seconds after the first packet
        uint32_t strides;
        double advanced;  // how far the counted time moved
    };
    const Case cases[] = {
        {"120 spm over 1.2 s", 120, 1.2, 2, 1.0},
        {"120 spm over 0.4 s", 120, 0.4, 0, 0.0},
        {"180 spm: a single-precision period just above a third", 180, 1.0, 2,
         2 * static_cast<double>(60.0f / 180.0f)},
        // Nothing counted, and the time is not kept for a later cadence.
        {"230 spm is noise", 230, 5.0, 0, 5.0},
        {"standing still", 0, 5.0, 0, 5.0},
    };
    for (const auto& k : cases) {
        platform::ManualRuntime runtime;
        Bound b;
        auto d = b.make<VLRSCMeasurementCh>();
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, k.cadence}));
        const double start = d->lastDataTime();
        EXPECT_GT(start, 0) << k.name;
        runtime.advanceSeconds(k.after);
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, k.cadence}));
        EXPECT_EQ(d->ulCalculatedStrideCount(), k.strides) << k.name;
        EXPECT_NEAR(d->lastDataTime() - start, k.advanced, 1e-6) << k.name;
    }
}

// Standing still (or a cadence taken as noise) counts nothing, and that time is not counted
// at the next cadence either; nor is a silence longer than the stale-data time.
TEST(RSCMeasurement, TimeWithoutStridesIsNotCountedLater) {
    for (uint8_t still : {0, 230}) {
        platform::ManualRuntime runtime;
        Bound b;
        auto d = b.make<VLRSCMeasurementCh>();
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
        runtime.advanceSeconds(2.0);
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
        EXPECT_EQ(d->ulCalculatedStrideCount(), 2u);
        runtime.advanceSeconds(60.0);
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, still}));
        EXPECT_EQ(d->ulCalculatedStrideCount(), 2u) << int{still};
        runtime.advanceSeconds(1.0);
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));  // its time was still standing
        EXPECT_EQ(d->ulCalculatedStrideCount(), 2u) << int{still};
        runtime.advanceSeconds(1.0);
        ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));  // one second at one stride a second
        EXPECT_EQ(d->ulCalculatedStrideCount(), 3u) << int{still};
    }
    platform::ManualRuntime runtime;
    Bound b;
    auto d = b.make<VLRSCMeasurementCh>();
    ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
    runtime.advanceSeconds(600.0);
    ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
    EXPECT_EQ(d->ulCalculatedStrideCount(), 0u) << "ten minutes of silence";
    runtime.advanceSeconds(2.0);
    ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
    EXPECT_EQ(d->ulCalculatedStrideCount(), 2u);
}

TEST(RSCMeasurement, AccumulatesOnlyIncreasesOfTheTotalDistance) {
    platform::ManualRuntime runtime;
    Bound b;
    auto d = b.make<VLRSCMeasurementCh>();
    auto total = [&](uint32_t tenths) {
        return b.decode(*d, {0x02, 0x00, 0x03, 0x00, static_cast<uint8_t>(tenths),
                             static_cast<uint8_t>(tenths >> 8), 0x00, 0x00});
    };
    for (uint32_t t : {1000u, 1200u, 1100u, 1150u})
        ASSERT_TRUE(total(t));
    EXPECT_EQ(d->ulAccumulatedDistance(), 250u);

    // A reset clears the distances but keeps counting strides; the next total only primes.
    ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
    runtime.advanceSeconds(2.0);
    ASSERT_TRUE(b.decode(*d, {0x00, 0x00, 0x03, 60}));
    const uint32_t strides = d->ulCalculatedStrideCount();
    const double counted = d->lastDataTime();
    d->resetUsingLock();
    EXPECT_FALSE(d->hasData());
    EXPECT_EQ(d->ulAccumulatedDistance(), 0u);
    EXPECT_EQ(d->ulCalculatedStrideCount(), strides);
    EXPECT_EQ(d->lastDataTime(), counted);
    ASSERT_TRUE(total(300));
    EXPECT_EQ(d->ulAccumulatedDistance(), 0u);
}

// The distance of a session is what the sensor's total grows by while it is heard: its total
// when first heard was run before, and a total that falls (after a silence or a broken link, the
// sensor started again, or at any time) adds nothing of the fall and is counted on from.
TEST(RSCMeasurement, TheDistanceIsWhatTheTotalGrowsByWhileHeard) {
    constexpr int64_t kReset = -1;    // the decoder is reset, as for a new session
    constexpr int64_t kSilence = -2;  // a minute without a value
    constexpr int64_t kRebind = -3;   // the link broke and the decoder is bound again
    struct Case {
        const char* name;
        std::vector<int64_t> steps;  // totals in 1/10 m, or one of the above
        uint32_t distance;
    };
    const Case cases[] = {
        {"the first total counts nothing", {52340}, 0},
        {"what it grows by counts", {52340, 52390, 52500}, 160},
        {"the same total again counts nothing", {52340, 52340, 52340}, 0},
        {"a fall is a start again, counted on from", {52340, 52400, 0, 30, 90}, 150},
        {"a fall after a silence", {52340, 52400, kSilence, 20, 70}, 110},
        {"a rise after a silence counts", {52340, 52400, kSilence, 52600}, 260},
        {"after a reset the first total counts nothing", {52340, 52400, kReset, 52500, 52550}, 50},
        {"a reset, then a sensor started again", {52340, 52400, kReset, 0, 40}, 40},
        {"a rise across a broken link counts what can be run", {52340, 52400, kRebind, 52500}, 160},
        {"a fall across a broken link", {52340, 52400, kRebind, 100, 150}, 110},
        {"across a broken link, a rise beyond what can be run is another total",
         {52340, 52400, kRebind, 90000, 90050},
         110},
        {"after a silence, a rise beyond what can be run is another total",
         {52340, 52400, kSilence, 90000, 90050},
         110},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        platform::ManualRuntime runtime;
        Bound b;
        auto d = b.make<VLRSCMeasurementCh>();
        for (int64_t step : k.steps) {
            if (step == kReset) {
                d->resetUsingLock();
                continue;
            }
            if (step == kSilence) {
                runtime.advanceSeconds(60);
                continue;
            }
            if (step == kRebind) {
                d->reinitializeWithCharacteristic(b.c, nullptr, VLCharacteristicUpdateTypeNotify);
                continue;
            }
            runtime.advanceSeconds(1);
            const auto t = static_cast<uint32_t>(step);
            ASSERT_TRUE(b.decode(
                *d, {0x02, 0x00, 0x03, 0x00, static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                     static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 24)}));
        }
        EXPECT_EQ(d->ulAccumulatedDistance(), k.distance);
    }
}

TEST(RSCFeature, ReadsTheFeatureBits) {
    struct Case {
        uint8_t bits;
        bool stride, distance, walking, calibration, locations;
    };
    const Case cases[] = {
        {0x02, false, true, false, false, false},
        {0x1F, true, true, true, true, true},
        {0x11, true, false, false, false, true},
    };
    for (const auto& k : cases) {
        platform::ManualRuntime runtime;
        Bound b;
        auto d = b.make<VLRSCFeatureCh>();
        ASSERT_TRUE(b.decode(*d, {k.bits, 0x00}));
        const auto& f = *d->pstFeatures();
        EXPECT_EQ(f.bInstStrideLengthMeasurementSupported, k.stride) << int(k.bits);
        EXPECT_EQ(f.bTotalDistanceMeasurementSupported, k.distance) << int(k.bits);
        EXPECT_EQ(f.bWalkingOrRunningSupported, k.walking) << int(k.bits);
        EXPECT_EQ(f.bCalibrationSupported, k.calibration) << int(k.bits);
        EXPECT_EQ(f.bMultipleSensorLocationsSupported, k.locations) << int(k.bits);
    }
    platform::ManualRuntime runtime;
    Bound b;
    auto d = b.make<VLRSCFeatureCh>();
    EXPECT_FALSE(b.decode(*d, {}));
}
