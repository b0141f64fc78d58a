// The power measurement's running sums, the legacy layout, the feature and location decoders.

#include <gtest/gtest.h>

#include <optional>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "VLConnector/sensors/power/VLCPMPowerMeasurementCh.h"
#include "VLConnector/sensors/power/VLSensorLocationCh.h"
#include "VLConnector/sensors/power/tests/PowerFixture.h"

using namespace powertest;

namespace {

struct Revs {
    uint32_t revolutions;
    uint16_t eventTime;
};

void put16(Bytes& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}

// A standard measurement: flags from what is given.
Bytes measurement(int16_t power, std::optional<uint16_t> torque, std::optional<Revs> wheel,
                  std::optional<Revs> crank) {
    uint16_t flags = (torque ? 0x04 : 0) | (wheel ? 0x10 : 0) | (crank ? 0x20 : 0);
    Bytes b;
    put16(b, flags);
    put16(b, static_cast<uint16_t>(power));
    if (torque)
        put16(b, *torque);
    if (wheel) {
        put16(b, wheel->revolutions & 0xFFFF);
        put16(b, wheel->revolutions >> 16);
        put16(b, wheel->eventTime);
    }
    if (crank) {
        put16(b, crank->revolutions & 0xFFFF);
        put16(b, crank->eventTime);
    }
    return b;
}

template <class Decoder = VLCPMPowerMeasurementCh>
struct Measurement : PowerFixture {
    std::shared_ptr<Decoder> m;
    explicit Measurement(const PowerOptions& o = {}) : PowerFixture(o) {
        m = VLCharacteristicDecoder::initWithCharacteristic<Decoder>(
            characteristic(kMeasurement), peripheral, VLCharacteristicUpdateTypeNotify);
        runtime.advance(20ms);
    }
    bool deliver(const Bytes& value, std::chrono::milliseconds after = 1s) {
        runtime.advance(after);
        characteristic(kMeasurement)->setValue(value);
        return m->decodeCharacteristicDataUsingLock();
    }
};

struct LogLines : VLDebugLoggerDelegate {
    LogLines() { VLDebugLogger::setDelegate(this); }
    ~LogLines() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        lines.push_back(message);
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST(PowerMeasurement, FirstMeasurementOnlyPrimesTheSums) {
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(180, 100, Revs{10, 1000}, Revs{5, 500})));
    EXPECT_EQ(f.m->ssInstPower(), 180);
    EXPECT_TRUE(f.m->dataInitialized());
    auto c = f.m->stCalculatedData();
    EXPECT_EQ(c.accumWheelRevolutions, 0u);
    EXPECT_EQ(c.accumCrankRevolutions, 0u);
    EXPECT_EQ(f.m->ulAccumPowerEventCount(), 0u);
    EXPECT_EQ(f.m->ulAccumTorque(), 0u);

    // The first new events after the meter is first heard: the events before them may be of any
    // age (a meter that stood longer than a span), so no rate and no revolutions yet; the torque
    // and the power count.
    ASSERT_TRUE(f.deliver(measurement(200, 164, Revs{12, 3048}, Revs{6, 1183})));
    c = f.m->stCalculatedData();
    EXPECT_EQ(c.instantWheelRPM, 0);
    EXPECT_EQ(c.accumWheelRevolutions, 0u);
    EXPECT_EQ(c.accumCrankRevolutions, 0u);
    EXPECT_EQ(c.instantCadence, 0);
    EXPECT_EQ(f.m->ulAccumTorque(), 164u);  // from the counter's start
    EXPECT_EQ(f.m->ulAccumPowerEventCount(), 1u);
    EXPECT_EQ(f.m->lastWheelDataTime(), 0);
    EXPECT_EQ(f.m->lastCadenceDataTime(), 0);

    // Wheel 12 -> 14 in one second (2048 ticks), crank 6 -> 7 in 2/3 s.
    ASSERT_TRUE(f.deliver(measurement(200, 228, Revs{14, 5096}, Revs{7, 1866})));
    c = f.m->stCalculatedData();
    EXPECT_EQ(c.instantWheelRPM, 120);
    EXPECT_EQ(c.accumWheelRevolutions, 2u);
    EXPECT_FLOAT_EQ(c.accumWheelEventTime, 2048.0f);
    EXPECT_EQ(c.accumCrankRevolutions, 1u);
    EXPECT_EQ(c.instantCadence, 89);  // 61440 / 683
    EXPECT_EQ(c.accumPower, 200u * 2 + 200u * 1);
    EXPECT_EQ(f.m->ulAccumTorque(), 228u);
    EXPECT_EQ(f.m->ulAccumPower(), 400u);
    EXPECT_EQ(f.m->ulAccumPowerEventCount(), 2u);
    EXPECT_GT(f.m->lastWheelDataTime(), 0);
    EXPECT_GT(f.m->lastCadenceDataTime(), 0);
}

// One notification, one time: the arrival time handed to the decode is every time the decoder
// keeps for it (data, wheel and crank times, both event clocks, the throughput window), whatever
// the clock says meanwhile.
TEST(PowerMeasurement, EveryTimeOfANotificationIsItsArrivalTime) {
    Measurement<> f;
    // Heard once before, so that the first value's events are dated.
    const double heard = 4999.25, first = 5000.25, second = 5001.25;
    f.characteristic(kMeasurement)->setValue(measurement(170, 90, Revs{9, 64488}, Revs{4, 64512}));
    ASSERT_TRUE(f.m->decodeCharacteristicDataUsingLock(heard));
    f.characteristic(kMeasurement)->setValue(measurement(180, 100, Revs{10, 1000}, Revs{5, 500}));
    ASSERT_TRUE(f.m->decodeCharacteristicDataUsingLock(first));
    f.runtime.advance(3s);
    f.characteristic(kMeasurement)->setValue(measurement(200, 164, Revs{12, 3048}, Revs{6, 1183}));
    ASSERT_TRUE(f.m->decodeCharacteristicDataUsingLock(second));
    EXPECT_EQ(f.m->valueTime(), second);
    EXPECT_EQ(f.m->lastDataTime(), second);
    EXPECT_EQ(f.m->lastWheelDataTime(), second);
    EXPECT_EQ(f.m->lastCadenceDataTime(), second);
    EXPECT_EQ(f.m->timestampSpeed().lastTime(), second);
    EXPECT_EQ(f.m->timestampCadence().lastTime(), second);
    EXPECT_EQ(f.m->timestampSpeed().dataTime(), second);
    EXPECT_EQ(f.m->dateReceived(), heard);
}

TEST(PowerMeasurement, CrankEventTimeWrapsAtSixteenBits) {
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(150, std::nullopt, std::nullopt, Revs{65534, 64000})));
    ASSERT_TRUE(f.deliver(measurement(150, std::nullopt, std::nullopt, Revs{65535, 65000})));
    ASSERT_TRUE(f.deliver(measurement(150, std::nullopt, std::nullopt, Revs{1, 1000})));
    auto c = f.m->stCalculatedData();
    // 65000 -> 1000 is 1536 ticks: 2 revolutions in 1.5 s.
    EXPECT_FLOAT_EQ(c.accumCrankEventTime, 1536.0f);
    EXPECT_EQ(c.accumCrankRevolutions, 2u);
    EXPECT_EQ(c.instantCadence, 80);
}

// A cadence above 255 rpm holds at 255: the 8-bit field never wraps to a slow cadence.
TEST(PowerMeasurement, CadenceAboveTheFieldHoldsAtItsLargest) {
    struct Case {
        uint16_t revolutions, ticks;
        int cadence;
    } cases[] = {{4, 1024, 240}, {17, 4096, 255}, {5, 1024, 255}, {9, 1024, 255}};
    for (const auto& c : cases) {
        Measurement<> f;
        ASSERT_TRUE(f.deliver(measurement(300, std::nullopt, std::nullopt, Revs{65535, 64512})));
        ASSERT_TRUE(f.deliver(measurement(300, std::nullopt, std::nullopt, Revs{0, 0})));
        ASSERT_TRUE(f.deliver(measurement(300, std::nullopt, std::nullopt,
                                          Revs{c.revolutions, c.ticks})));
        EXPECT_EQ(f.m->stCalculatedData().instantCadence, c.cadence) << c.revolutions;
    }
}

// Across a gap longer than the event time's span (32 s of 1/2048 s for the wheel, 64 s of
// 1/1024 s for the crank) a rate is the truth where the notifications in between pin the gap,
// else none: the side goes stale, adds nothing, and the torque summed over the gap is skipped.
TEST(PowerMeasurement, RatesAcrossAGapLongerThanTheEventTimesSpan) {
    struct Case {
        const char* name;
        bool wheel;
        double stillSeconds;
        bool notifiesWhileStill;
        int rpm;  // after the one turn that ends the stop
        bool fresh;
    };
    const Case cases[] = {
        {"wheel, quiet for 32.05 s", true, 32.05, false, 120, false},
        {"wheel, notifying through 32.05 s", true, 32.05, true, 1, true},
        {"crank, quiet for 64.3 s", false, 64.3, false, 120, false},
        {"crank, notifying through 64.3 s", false, 64.3, true, 0, true},
        // Exactly one span: the turn's time equals the last one's, and only its count tells it.
        {"wheel, notifying through exactly 32 s", true, 32, true, 1, true},
        {"crank, notifying through exactly 64 s", false, 64, true, 0, true},
        {"crank, quiet for exactly 64 s", false, 64, false, 120, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement<> f;
        const double ticksPerSecond = c.wheel ? 2048 : 1024;
        auto value = [&](uint32_t revolutions, double seconds, uint16_t torque) {
            const Revs r{revolutions, static_cast<uint16_t>(
                                          static_cast<uint32_t>(seconds * ticksPerSecond))};
            return c.wheel ? measurement(200, torque, r, std::nullopt)
                           : measurement(200, torque, std::nullopt, r);
        };
        auto rpm = [&] {
            const auto d = f.m->stCalculatedData();
            return c.wheel ? int{d.instantWheelRPM} : int{d.instantCadence};
        };
        auto dataTime = [&] {
            return c.wheel ? f.m->lastWheelDataTime() : f.m->lastCadenceDataTime();
        };
        // 120 rpm, one event every half second.
        uint32_t revolutions = 0;
        double eventAt = 0;
        uint16_t torque = 0;
        for (; revolutions <= 6; ++revolutions, eventAt += 0.5, torque += 500)
            ASSERT_TRUE(f.deliver(value(revolutions, eventAt, torque), 500ms));
        ASSERT_EQ(rpm(), 120);
        const double lastRate = dataTime();
        const uint32_t revolutionsBefore = c.wheel
                                               ? f.m->stCalculatedData().accumWheelRevolutions
                                               : f.m->stCalculatedData().accumCrankRevolutions;
        const uint32_t torqueBefore = f.m->ulAccumTorque();
        const double last = eventAt - 0.5;
        const auto stop = std::chrono::milliseconds(static_cast<int>(c.stillSeconds * 1000));
        if (c.notifiesWhileStill) {
            auto still = 0ms;
            for (; still + 1s < stop; still += 1s)
                ASSERT_TRUE(f.deliver(value(revolutions - 1, last, torque - 500), 1s));
            ASSERT_TRUE(f.deliver(value(revolutions, last + c.stillSeconds, torque), stop - still));
        } else {
            ASSERT_TRUE(f.deliver(value(revolutions, last + c.stillSeconds, torque), stop));
        }
        EXPECT_EQ(rpm(), c.rpm);
        const auto d = f.m->stCalculatedData();
        const uint32_t added = (c.wheel ? d.accumWheelRevolutions : d.accumCrankRevolutions) -
                               revolutionsBefore;
        if (c.fresh) {
            EXPECT_DOUBLE_EQ(dataTime(), VLSensorData::now());
            EXPECT_EQ(added, 1u);
            EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore + 500);
        } else {
            EXPECT_DOUBLE_EQ(dataTime(), lastRate);
            EXPECT_EQ(added, 0u);
            EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore);
        }
    }
}

TEST(PowerMeasurement, GlitchesAddNothingAndSkipTheTorqueDelta) {
    LogLines log;
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(150, 900, std::nullopt, Revs{99, 0})));
    ASSERT_TRUE(f.deliver(measurement(150, 1000, std::nullopt, Revs{100, 1024})));
    const uint32_t torqueBefore = f.m->ulAccumTorque();
    // 20 revolutions in one second.
    ASSERT_TRUE(f.deliver(measurement(150, 1100, std::nullopt, Revs{120, 2048})));
    auto c = f.m->stCalculatedData();
    EXPECT_EQ(c.accumCrankRevolutions, 0u);
    EXPECT_EQ(c.accumPower, 0u);
    EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore);
    EXPECT_EQ(f.m->usPreviousAccumTorque(), 1100);
    EXPECT_EQ(log.count("DEVICE PROBABLY HARD RESET!"), 1);
    // The next plausible delta counts again, the torque from the glitch's value on; a fall of
    // 1100 is more than a rider turns in a second (a count started again), adds nothing.
    ASSERT_TRUE(f.deliver(measurement(150, 1200, std::nullopt, Revs{121, 3072})));
    EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore + 100u);
    ASSERT_TRUE(f.deliver(measurement(150, 100, std::nullopt, Revs{122, 4096})));
    EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore + 100u);
    ASSERT_TRUE(f.deliver(measurement(150, 65436, std::nullopt, Revs{123, 5120})));
    EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore + 100u);  // 65336 on: no more plausible
    ASSERT_TRUE(f.deliver(measurement(150, 400, std::nullopt, Revs{124, 6144})));
    EXPECT_EQ(f.m->ulAccumTorque(), torqueBefore + 100u + 500u);  // wrapping
    // 60 wheel revolutions in one second are a wheel glitch.
    Measurement<> w;
    ASSERT_TRUE(w.deliver(measurement(150, std::nullopt, Revs{4294967295u, 63488}, std::nullopt)));
    ASSERT_TRUE(w.deliver(measurement(150, std::nullopt, Revs{0, 0}, std::nullopt)));
    ASSERT_TRUE(w.deliver(measurement(150, std::nullopt, Revs{60, 2048}, std::nullopt)));
    EXPECT_EQ(w.m->stCalculatedData().accumWheelRevolutions, 0u);
}

TEST(PowerMeasurement, RebindingSkipsTheNextTorqueDelta) {
    LogLines log;
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(150, 500, std::nullopt, std::nullopt)));
    ASSERT_TRUE(f.deliver(measurement(150, 600, std::nullopt, std::nullopt)));
    EXPECT_EQ(f.m->ulAccumTorque(), 600u);
    f.m->reinitializeWithCharacteristic(f.characteristic(kMeasurement), f.peripheral,
                                        VLCharacteristicUpdateTypeNotify);
    EXPECT_TRUE(f.m->decoderReinitialized());
    ASSERT_TRUE(f.deliver(measurement(150, 20, std::nullopt, std::nullopt)));
    EXPECT_EQ(f.m->ulAccumTorque(), 600u);
    EXPECT_EQ(log.count("DEVICE PROBABLY HARD RESET!"), 1);
    ASSERT_TRUE(f.deliver(measurement(150, 52, std::nullopt, std::nullopt)));
    EXPECT_EQ(f.m->ulAccumTorque(), 632u);
}

TEST(PowerMeasurement, RepeatedEventTimesStillCountThePower) {
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, Revs{5, 500})));
    ASSERT_TRUE(f.deliver(measurement(120, std::nullopt, std::nullopt, Revs{5, 500})));
    ASSERT_TRUE(f.deliver(measurement(140, std::nullopt, std::nullopt, Revs{5, 500})));
    EXPECT_EQ(f.m->stCalculatedData().accumCrankRevolutions, 0u);
    EXPECT_EQ(f.m->ulAccumPower(), 260u);
    EXPECT_EQ(f.m->ulAccumPowerEventCount(), 2u);
}

TEST(PowerMeasurement, PowerOnlyMeasurementsSetTheDataTime) {
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(f.m->lastDataTime(), 0);
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_GT(f.m->lastDataTime(), 0);
}

TEST(PowerMeasurement, InRideCadenceIsCorrected) {
    PowerOptions o;
    o.name = "InRide by Vorla";
    Measurement<> f(o);
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, Revs{65533, 63488})));
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, Revs{0, 0})));
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, Revs{3, 2048})));
    // 90 rpm measured.
    EXPECT_EQ(f.m->stCalculatedData().instantCadence, 83);
}

TEST(PowerMeasurement, LegacyLayoutUsesItsOwnFlagsAndCrankTicks) {
    Measurement<VLVorlaCPMLegacyPowerCh> f;
    ASSERT_TRUE(f.deliver(hex("08 00 64 00 FE FF 00 F0")));
    ASSERT_TRUE(f.deliver(hex("08 00 64 00 00 00 00 00")));
    ASSERT_TRUE(f.deliver(hex("08 00 64 00 02 00 00 10")));
    EXPECT_TRUE(f.m->hasCadenceData());
    EXPECT_FALSE(f.m->hasSpeedData());
    EXPECT_EQ(f.m->stCalculatedData().instantCadence, 60);
    EXPECT_EQ(f.m->stCalculatedData().accumCrankRevolutions, 2u);
    // The legacy layout keeps no power sum of its own.
    EXPECT_EQ(f.m->ulAccumPowerEventCount(), 0u);
    EXPECT_STREQ(f.m->className(), "VLVorlaCPMLegacyPowerCh");
}

TEST(PowerMeasurement, ValuesShorterThanTheirFlagsAreRefused) {
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(100, std::nullopt, std::nullopt, Revs{1, 100})));
    for (const char* value : {"", "20", "20 00 64", "20 00 64 00 02 00", "34 00 C8 00 01"}) {
        EXPECT_FALSE(f.deliver(hex(value))) << value;
    }
    EXPECT_EQ(f.m->ssInstPower(), 100);
    EXPECT_EQ(f.m->stCBSCPage0Data().usCumCadenceRevCount, 1);
}

TEST(PowerMeasurement, ResetRestartsEverythingButTheAccumulatedPower) {
    Measurement<> f;
    ASSERT_TRUE(f.deliver(measurement(100, 0, std::nullopt, Revs{0, 0})));
    ASSERT_TRUE(f.deliver(measurement(100, 10, std::nullopt, Revs{1, 1024})));
    ASSERT_TRUE(f.deliver(measurement(100, 20, std::nullopt, Revs{2, 2048})));
    ASSERT_EQ(f.m->stCalculatedData().accumPower, 100u);
    f.m->resetUsingLock();
    EXPECT_FALSE(f.m->dataInitialized());
    EXPECT_EQ(f.m->ulAccumTorque(), 0u);
    EXPECT_EQ(f.m->stCalculatedData().accumCrankRevolutions, 0u);
    EXPECT_EQ(f.m->stCalculatedData().accumPower, 100u);
    EXPECT_EQ(f.m->lastCadenceDataTime(), 0);
    EXPECT_EQ(f.m->lastDataTime(), 0);  // no measurement held: stale until the next
}

TEST(PowerFeatureAndLocation, ReadValues) {
    PowerOptions o;
    o.location = 5;
    PowerFixture f(o);
    auto feature = VLCharacteristicDecoder::make<VLCPMFeatureCh>();
    auto location = VLCharacteristicDecoder::make<VLSensorLocationCh>();
    feature->reinitializeWithCharacteristic(f.characteristic(kFeature), f.peripheral,
                                            VLCharacteristicUpdateTypeNone);
    location->reinitializeWithCharacteristic(f.characteristic(kLocation), f.peripheral,
                                             VLCharacteristicUpdateTypeNone);
    EXPECT_FALSE(feature->decodeCharacteristicDataUsingLock());
    EXPECT_FALSE(location->decodeCharacteristicDataUsingLock());
    f.characteristic(kFeature)->setValue(hex("08 00 00 00"));
    f.characteristic(kLocation)->setValue(hex("05"));
    EXPECT_TRUE(feature->decodeCharacteristicDataUsingLock());
    EXPECT_TRUE(feature->hasData());
    EXPECT_TRUE(location->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(location->eSensorLocation(), 5);
    for (auto [value, side] : {std::pair{4, false}, {5, true}, {8, true}, {9, false}}) {
        f.characteristic(kLocation)->setValue(Bytes{static_cast<uint8_t>(value)});
        location->decodeCharacteristicDataUsingLock();
        EXPECT_EQ(location->isLeftOrRightLocation(), side) << value;
    }
    location->resetUsingLock();
    EXPECT_EQ(location->eSensorLocation(), 0);
}

// A meter silent for more than a lost notification may have started its torque count again from
// 0 (a battery change) or turned it whole more than once: the torque summed across the silence is
// not known and adds nothing, where a count that wraps between notifications adds its delta. A
// delta larger than a rider turns in the time (400 N m a second, 2500 W) is a count started
// again too, however short the gap.
TEST(PowerMeasurement, TorqueAcrossASilenceOrStartedAgainIsNotKnown) {
    struct Case {
        const char* name;
        bool withCrank;
        uint16_t torqueBefore;
        std::chrono::milliseconds gap;
        uint16_t torqueAfter;
        uint32_t added;  // to the torque summed before the gap
    };
    const Case cases[] = {
        {"torque alone, wrapping between notifications", false, 65000, 1s, 400, 936},
        {"torque alone, one notification lost", false, 65000, 2s, 400, 936},
        {"torque alone, started again after 5 s", false, 65000, 5s, 300, 0},
        {"torque alone, started again after 70 s", false, 65000, 70s, 300, 0},
        {"torque with cranks, started again after 4 s", true, 65000, 4s, 200, 0},
        {"torque alone, started again with one notification lost", false, 20000, 2s, 100, 0},
        {"torque alone, started again between notifications", false, 20000, 1s, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement<> f;
        std::optional<Revs> crank;
        uint16_t revolutions = 50, eventTime = 10000;
        for (int back = 2; back >= 0; --back) {
            if (c.withCrank)
                crank = Revs{revolutions++, eventTime += 700};
            const auto torque = static_cast<uint16_t>(c.torqueBefore - 500 * back);
            ASSERT_TRUE(f.deliver(measurement(200, torque, std::nullopt, crank)));
        }
        const uint32_t before = f.m->ulAccumTorque();
        // After the gap a started-again meter's cranks count from 0 too.
        if (c.withCrank)
            crank = Revs{1, 700};
        ASSERT_TRUE(f.deliver(measurement(200, c.torqueAfter, std::nullopt, crank), c.gap));
        EXPECT_EQ(f.m->ulAccumTorque(), before + c.added);
    }
}

// A wheel count set anew while the event time stands (the meter's count written, or started
// again under the same time) is no event: the turn after the stop is timed from the wheel's last
// real one, however late the count was set.
TEST(PowerMeasurement, AWheelCountSetWhileTheWheelStandsIsNoEvent) {
    const struct {
        uint32_t from, setTo;
    } cases[] = {
        {500, 0},
        {500, 900000},
        // Set to 0 from just below 65536: in the low 16 bits alone a step of 5 forward.
        {65525, 0},
        // Ridden across 65536 first, then set to 0.
        {65533, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " set to " + std::to_string(c.setTo));
        const uint32_t setTo = c.setTo;
        Measurement<> f;
        auto value = [](uint32_t revolutions, double seconds) {
            return measurement(200, std::nullopt,
                               Revs{revolutions, static_cast<uint16_t>(
                                                     static_cast<uint32_t>(seconds * 2048))},
                               std::nullopt);
        };
        // 120 rpm, one event every half second.
        uint32_t revolutions = c.from;
        double eventAt = 0;
        for (int i = 0; i <= 6; ++i, ++revolutions, eventAt += 0.5)
            ASSERT_TRUE(f.deliver(value(revolutions, eventAt), 500ms));
        ASSERT_EQ(f.m->stCalculatedData().instantWheelRPM, 120);
        ASSERT_EQ(f.m->stCalculatedData().accumWheelRevolutions, 5u);
        const uint32_t revolutionsBefore = f.m->stCalculatedData().accumWheelRevolutions;
        const double last = eventAt - 0.5;
        uint32_t count = revolutions - 1;
        // Standing 35.5 s, notifying every second; the count set 4 s before the wheel turns.
        for (int second = 1; second <= 35; ++second) {
            if (second == 31)
                count = setTo;
            ASSERT_TRUE(f.deliver(value(count, last), 1s));
        }
        ASSERT_TRUE(f.deliver(value(count + 1, last + 35.5), 500ms));
        // One turn in 35.5 s: 1.7 rpm, counted in whole rpm.
        EXPECT_EQ(f.m->stCalculatedData().instantWheelRPM, 1);
        EXPECT_DOUBLE_EQ(f.m->lastWheelDataTime(), VLSensorData::now());
        EXPECT_EQ(f.m->stCalculatedData().accumWheelRevolutions, revolutionsBefore + 1);
    }
}
