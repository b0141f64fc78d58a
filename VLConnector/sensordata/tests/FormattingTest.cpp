#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "SnapshotFixture.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/sensordata/VLFootpodData.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"

namespace {

class Formatting : public SnapshotTest {
  protected:
    struct Case {
        const char* name;
        bool metric;
        std::function<std::string(double now)> format;  // builds the snapshot and formats it
        const char* expected;
    };
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            settings->setUseMetricUnits(c.metric);
            EXPECT_EQ(c.format(now()), c.expected) << c.name;
        }
    }
};

}  // namespace

TEST_F(Formatting, SpeedAndCadence) {
    auto speed = [](uint16_t rpm, double age, bool units) {
        return [=](double now) {
            VLBikeSpeedData d(now - age);
            d.setInstantWheelRPM(rpm);
            return d.formattedSpeed(units);
        };
    };
    auto distance = [](uint32_t revolutions, double age, bool units) {
        return [=](double now) {
            VLBikeSpeedData d(now - age);
            d.setAccumWheelRevolutions(revolutions);
            return d.formattedDistance(units);
        };
    };
    auto cadence = [](uint8_t rpm, double age, bool units) {
        return [=](double now) {
            VLBikeCadenceData d(now - age);
            d.setInstantCrankRPM(rpm);
            return d.formattedCadence(units);
        };
    };
    // The combined snapshot judges each side by its own last event.
    auto combined = [](double wheelAge, double crankAge, int which) {
        return [=](double now) {
            VLBikeSpeedCadenceData d(now, now - wheelAge, now - crankAge);
            d.setInstantWheelRPM(200);
            d.setInstantCrankRPM(85);
            d.setAccumWheelRevolutions(1000);
            return which == 0   ? d.formattedSpeed(true)
                   : which == 1 ? d.formattedCadence(true)
                                : d.formattedDistance(true);
        };
    };
    check({
        {"200 RPM on 2.07 m", true, speed(200, 0, true), "24.8 km/h"},
        {"without units", true, speed(200, 0, false), "24.8"},
        {"imperial", false, speed(200, 0, true), "15.4 MPH"},
        {"coasting after 3 s", true, speed(200, 3.5, true), "--"},
        {"1000 revolutions", true, distance(1000, 0, true), "2.07 km"},
        {"distance in miles", false, distance(1000, 0, true), "1.29 mi"},
        {"distance is never stale", true, distance(1000, 100, false), "2.07"},
        {"cadence 2 s old", true, cadence(90, 2, true), "90 RPM"},
        {"cadence 4 s old", true, cadence(90, 4, true), "--"},
        {"combined speed", true, combined(1, 10, 0), "24.8 km/h"},
        {"combined cadence stale on crank time", true, combined(1, 10, 1), "--"},
        {"combined cadence", true, combined(10, 1, 1), "85 RPM"},
        {"combined speed stale on wheel time", true, combined(10, 1, 0), "--"},
        {"combined distance", true, combined(10, 10, 2), "2.07 km"},
    });
    settings->setStaleDataString("n/a");
    settings->setBikeCoastingTimeout(5);
    check({{"coasting time-out and stale text from the settings", true, cadence(90, 4, true),
            "90 RPM"},
           {"stale text", true, cadence(90, 6, true), "n/a"}});
}

TEST_F(Formatting, Footpod) {
    auto make = [](float speed, double age, int which, bool units) {
        return [=](double now) {
            VLFootpodData d(now - age);
            d.setInstantaneousSpeed(speed);
            d.setCadence(88.5f);
            d.setAccumulatedDistance(5000);
            switch (which) {
                case 0:
                    return d.formattedSpeed(units);
                case 1:
                    return d.formattedPace(units);
                case 2:
                    return d.formattedCadence(units);
                default:
                    return d.formattedDistance(units);
            }
        };
    };
    check({
        {"speed 4 m/s", true, make(4.0f, 0, 0, true), "4.0 m/s"},
        {"speed in ft/s", false, make(4.0f, 0, 0, true), "13.1 ft/s"},
        {"pace 4:10 per km", true, make(4.0f, 0, 1, true), "4:10 min/km"},
        {"pace per mile", false, make(4.0f, 0, 1, true), "6:42 min/mi"},
        {"pace without units", true, make(4.0f, 0, 1, false), "4:10"},
        {"pace of over an hour prints whole", true, make(0.25f, 0, 1, true), "66:40 min/km"},
        // Speeds of whole-second paces, as near as single precision holds them.
        {"pace 5:00 per mile", false, make(1609.344f / 300, 0, 1, true), "5:00 min/mi"},
        {"pace 8:00 per mile", false, make(1609.344f / 480, 0, 1, true), "8:00 min/mi"},
        {"pace 9:59 per km", true, make(1000.0f / 599, 0, 1, true), "9:59 min/km"},
        {"pace 4:00 per km", true, make(1000.0f / 240, 0, 1, true), "4:00 min/km"},
        {"ten milliseconds short of 4:00 per km", true, make(1000.0f / 239.99, 0, 1, true),
         "3:59 min/km"},
        {"standing: speed", true, make(0.005f, 0, 0, true), "--"},
        {"standing: pace", true, make(0.005f, 0, 1, true), "--"},
        {"stale speed", true, make(4.0f, 6, 0, true), "--"},
        {"a speed that is no number", true, make(NAN, 0, 1, true), "--"},
        {"cadence", true, make(4.0f, 0, 2, true), "88.50 s/m"},
        {"stale cadence", true, make(4.0f, 6, 2, true), "--"},
        {"distance", true, make(4.0f, 0, 3, true), "5.00 km"},
        {"distance in miles, never stale", false, make(0.0f, 60, 3, false), "3.11"},
    });
}

TEST_F(Formatting, HeartRateAndWeight) {
    auto heart = [](uint8_t bpm, double age, bool units) {
        return [=](double now) {
            VLHeartrateData d(now - age);
            d.setComputedHeartrate(bpm);
            return d.formattedHeartrate(units);
        };
    };
    auto weight = [](float kg, bool units) {
        return [=](double) {
            VLWeightScaleData d;
            if (kg != 0)
                d.setBodyWeight(kg);
            return d.formattedWeight(units);
        };
    };
    check({
        {"72 BPM", true, heart(72, 0, true), "72 BPM"},
        {"72 without units", true, heart(72, 0, false), "72"},
        {"stale with units", true, heart(72, 6, true), "--"},
        {"stale without units", true, heart(72, 6, false), "--"},
        {"weight in kg", true, weight(72.5f, true), "72.5 kg"},
        {"weight in lbs", false, weight(80.0f, true), "176.4 lbs"},
        {"weight without units", false, weight(80.0f, false), "176.4"},
        {"no weight yet", true, weight(0, true), "--"},
    });
}

TEST_F(Formatting, BikePower) {
    settings->setBikeWheelCircumference(2.096f);
    auto power = [](int16_t watts, double age, bool units) {
        return [=](double now) {
            VLBikePowerData d(now - age, now, now);
            d.setInstantPower(watts);
            return d.formattedPower(units);
        };
    };
    auto speed = [](uint16_t rpm, double wheelAge, bool units) {
        return [=](double now) {
            VLBikePowerData d(now, now - wheelAge, now);
            d.setInstantWheelRPM(rpm);
            return d.formattedSpeed(units);
        };
    };
    auto cadence = [](uint16_t rpm, double crankAge) {
        return [=](double now) {
            VLBikePowerData d(now, now, now - crankAge);
            d.setInstantCadence(rpm);
            return d.formattedCadence(true);
        };
    };
    auto distance = [](double revolutions, bool units) {
        return [=](double now) {
            VLBikePowerData d(now, now, now);
            d.setWheelRevolutions(revolutions);
            return d.formattedDistance(units);
        };
    };
    check({
        {"250 W", true, power(250, 0, false), "250"},
        {"250 W with units", true, power(250, 0, true), "250 watts"},
        {"negative power", true, power(-12, 0, true), "-12 watts"},
        {"stale power", true, power(250, 6, false), "--"},
        {"120 RPM on 2.096 m", true, speed(120, 0.5, true), "15.1 km/h"},
        {"in MPH", false, speed(120, 0.5, true), "9.4 MPH"},
        {"wheel stopped", true, speed(120, 3.5, true), "--"},
        {"cadence", true, cadence(90, 1), "90 RPM"},
        {"cadence coasting", true, cadence(90, 3.5), "--"},
        {"distance", true, distance(1000, true), "2.10 km"},
        {"distance in miles", false, distance(1000, false), "1.30"},
    });
}

TEST_F(Formatting, BikePowerSpeedAndCoasting) {
    const double t = now();
    settings->setBikeWheelCircumference(2.096f);
    VLBikePowerData moving(t, t - 0.5, t);
    moving.setInstantWheelRPM(120);
    ASSERT_TRUE(moving.instantSpeed());
    EXPECT_NEAR(*moving.instantSpeed(), 4.192, 1e-6);
    VLBikePowerData fresh;
    EXPECT_EQ(fresh.leftTorqueEffectiveness(), -1.0f);
    EXPECT_EQ(fresh.rightTorqueEffectiveness(), -1.0f);
    EXPECT_EQ(fresh.leftPedalSmoothness(), -1.0f);
    EXPECT_EQ(fresh.rightPedalSmoothness(), -1.0f);

    struct Case {
        const char* name;
        bool crank, wheel;
        uint16_t cadence;
        double timeout, crankAge;
        bool coasting;
    };
    const Case cases[] = {
        {"crank-only, cadence 90, limit 2", true, false, 90, 2, 2.5, true},
        {"crank-only, cadence 90, limit 3", true, false, 90, 3, 2.5, false},
        {"crank-only, cadence 0, within 7 s", true, false, 0, 3, 6.9, false},
        {"crank-only, cadence 0, after 7 s", true, false, 0, 3, 7.1, true},
        {"crank-only, cadence 20 gives 4 s", true, false, 20, 2, 3.9, false},
        {"crank-only, long time-out capped at 7", true, false, 90, 30, 7.5, true},
        {"with wheel data the time-out alone", true, true, 20, 2, 2.5, true},
        {"time-out truncated to whole seconds", false, false, 90, 2.9, 2.5, true},
    };
    for (const auto& c : cases) {
        settings->setBikeCoastingTimeout(c.timeout);
        VLBikePowerData d(t, t, t - c.crankAge);
        d.setCrankRevolutionSupported(c.crank);
        d.setWheelRevolutionSupported(c.wheel);
        d.setInstantCadence(c.cadence);
        EXPECT_EQ(d.isCoasting(), c.coasting) << c.name;
    }
}
