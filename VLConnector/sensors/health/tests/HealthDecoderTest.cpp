// Thermometer, blood pressure and glucose decoders: bytes in, values out.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VLConnector/sensors/health/VLBloodPressureCharacteristics.h"
#include "VLConnector/sensors/health/VLGlucoseCharacteristics.h"
#include "VLConnector/sensors/health/VLHealthThermometerCharacteristics.h"
#include "VLConnector/sensors/health/tests/HealthTestBytes.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/ManualRuntime.h"

using platform::ble::Bytes;

namespace {

struct Bound {
    platform::ManualRuntime runtime;
    std::shared_ptr<platform::ble::Characteristic> c =
        std::make_shared<platform::ble::Characteristic>(platform::ble::Uuid::from16(0x2A1C), 0,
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

using healthtest::concat;
using healthtest::kDateTime;

// A value or none, as shown: none is told apart from every number.
std::string shown(std::optional<float> v) {
    return v ? std::to_string(*v) : "none";
}

void expectValue(std::optional<float> actual, std::optional<float> expected,
                 const std::string& what, float tolerance = 1e-3f) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what << ": " << shown(actual);
    if (expected) {
        EXPECT_NEAR(*actual, *expected, tolerance) << what;
    }
}

// The special codes of a 16-bit number (SFLOAT) and of a 32-bit one (FLOAT), little-endian:
// not a number, +infinity, not at this resolution, reserved, -infinity.
const Bytes kSFloatSpecials[] = {
    {0xFF, 0x07}, {0xFE, 0x07}, {0x00, 0x08}, {0x01, 0x08}, {0x02, 0x08}};
const Bytes kFloatSpecials[] = {{0xFF, 0xFF, 0x7F, 0x00},
                                {0xFE, 0xFF, 0x7F, 0x00},
                                {0x00, 0x00, 0x80, 0x00},
                                {0x01, 0x00, 0x80, 0x00},
                                {0x02, 0x00, 0x80, 0x00}};

}  // namespace

TEST(ThermometerDecoders, TemperatureTypeAndIntervalLayouts) {
    struct Case {
        const char* name;
        Bytes value;
        bool decoded;
        std::optional<float> celsius;
        int32_t type;
        bool hasTimestamp;
    };
    const Case cases[] = {
        {"98.6 F", {0x01, 0xDA, 0x03, 0x00, 0xFF}, true, 37.0f, 0, false},
        {"type at byte 5", {0x04, 0x72, 0x01, 0x00, 0xFF, 0x02}, true, 37.0f, 2, false},
        {"type at byte 12 after a time",
         concat({{0x06, 0x72, 0x01, 0x00, 0xFF}, kDateTime, {0x03}}), true, 37.0f, 3, true},
        {"type announced but missing",
         {0x04, 0x72, 0x01, 0x00, 0xFF},
         false,
         std::nullopt,
         0,
         false},
        {"not a number, with a type",
         {0x04, 0xFF, 0xFF, 0x7F, 0x00, 0x02},
         true,
         std::nullopt,
         2,
         false},
        {"+infinity in Fahrenheit", {0x01, 0xFE, 0xFF, 0x7F, 0x00}, true, std::nullopt, 0, false},
        {"the largest ordinary number", {0x00, 0xFD, 0xFF, 0x7F, 0xFE}, true, 83886.05f, 0, false},
    };
    for (const auto& k : cases) {
        Bound b;
        for (auto d : {std::static_pointer_cast<VLTemperatureMeasurementCh>(
                           b.make<VLTemperatureMeasurementCh>()),
                       std::static_pointer_cast<VLTemperatureMeasurementCh>(
                           b.make<VLIntermediateTemperatureCh>())}) {
            EXPECT_EQ(b.decode(*d, k.value), k.decoded) << k.name;
            expectValue(d->temperature(), k.celsius, k.name, 1e-2f);
            EXPECT_EQ(d->eTemperatureType(), k.type) << k.name;
            EXPECT_EQ(d->hasTimestamp(), k.hasTimestamp) << k.name;
        }
    }

    Bound b;
    auto m = b.make<VLTemperatureMeasurementCh>();
    ASSERT_TRUE(b.decode(*m, {0x04, 0x72, 0x01, 0x00, 0xFF, 0x02}));
    ASSERT_TRUE(b.decode(*m, {0x00, 0x73, 0x01, 0x00, 0xFF}));
    EXPECT_EQ(m->eTemperatureType(), 2);  // kept from the packet that had it
    EXPECT_FALSE(m->hasType());

    auto type = b.make<VLTemperatureTypeCh>();
    EXPECT_TRUE(b.decode(*type, {0x06}));
    EXPECT_EQ(type->eTemperatureType(), 6);
    auto interval = b.make<VLMeasurementIntervalCh>();
    EXPECT_TRUE(b.decode(*interval, {0x2C, 0x01}));
    EXPECT_EQ(interval->usMeasurementInterval(), 300);
    EXPECT_FALSE(b.decode(*interval, {0x2C}));
    EXPECT_EQ(interval->usMeasurementInterval(), 300);
}

TEST(BloodPressureDecoders, MeasurementLayoutAndUnits) {
    Bound b;
    auto m = b.make<VLBPMeasurementCh>();
    // kPa: 16.0 kPa systolic is 120 mmHg; the pulse is never converted.
    ASSERT_TRUE(b.decode(*m, {0x05, 0xA0, 0xF0, 0x6B, 0xF0, 0x85, 0xF0, 0x48, 0x00}));
    expectValue(m->systolic(), 16.0f * 7.50061683f, "systolic");  // 120.01 mmHg
    expectValue(m->diastolic(), 10.7f * 7.50061683f, "diastolic");
    expectValue(m->heartRate(), 72.0f, "pulse");
    EXPECT_TRUE(m->hasHeartRate());

    // Every optional field, in flag order: time, pulse, user id, status.
    ASSERT_TRUE(b.decode(*m, concat({{0x1E, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00},
                                     kDateTime,
                                     {0x41, 0x00, 0x03, 0x2D, 0x00}})));
    expectValue(m->systolic(), 120.0f, "systolic");
    expectValue(m->diastolic(), 80.0f, "diastolic");
    expectValue(m->meanArterialPressure(), 93.0f, "mean");
    EXPECT_GT(m->timestamp(), 0);
    expectValue(m->heartRate(), 65.0f, "pulse");
    EXPECT_EQ(m->ucUserId(), 3);
    EXPECT_EQ(m->usStatus(), 0x2D);

    // Fields without their flag become 0; a short value changes nothing.
    ASSERT_TRUE(b.decode(*m, {0x00, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00}));
    EXPECT_FALSE(m->hasTimestamp() || m->hasHeartRate() || m->hasUserId() || m->hasStatus());
    EXPECT_EQ(m->timestamp(), 0);
    EXPECT_FALSE(m->heartRate());
    EXPECT_EQ(m->ucUserId(), 0);
    EXPECT_EQ(m->usStatus(), 0);
    EXPECT_FALSE(b.decode(*m, {0x10, 0x79, 0x00, 0x50, 0x00, 0x5D, 0x00, 0x01}));
    expectValue(m->systolic(), 120.0f, "systolic");

    auto cuff = b.make<VLIntermediateCuffPressureCh>();
    ASSERT_TRUE(b.decode(*cuff, {0x00, 0x96, 0x00, 0x50, 0x00, 0x5D, 0x00}));
    expectValue(cuff->intermediateCuffPressure(), 150.0f, "cuff");
    EXPECT_FALSE(cuff->diastolic());
    EXPECT_FALSE(cuff->meanArterialPressure());

    auto feature = b.make<VLBPFeatureCh>();
    EXPECT_EQ(feature->usFeatures(), 0xFFFF);
    EXPECT_TRUE(b.decode(*feature, {0x21, 0x00}));
    EXPECT_EQ(feature->usFeatures(), 0x21);
}

TEST(GlucoseDecoders, MeasurementConcentrationInMilligramsPerDecilitre) {
    struct Case {
        const char* name;
        Bytes value;
        bool decoded;
        std::optional<float> concentration;
        uint8_t type, location;
        int16_t offset;
        uint16_t status;
    };
    const Case cases[] = {
        {"kg/L 0.00092", concat({{0x02, 0x07, 0x00}, kDateTime, {0x5C, 0xB0, 0x51}}), true, 92.0f,
         1, 5, 0, 0},
        {"mol/L 0.0051", concat({{0x06, 0x07, 0x00}, kDateTime, {0x33, 0xC0, 0x12}}), true,
         0.0051f * 180.15588f / 1000.0f * 100000.0f, 2, 1, 0, 0},
        {"time offset, sample and status",
         concat({{0x0B, 0x07, 0x00}, kDateTime, {0xFB, 0xFF, 0x5C, 0xB0, 0x51, 0x01, 0x04}}), true,
         92.0f, 1, 5, -5, 0x0401},
        {"status announced but missing", concat({{0x08, 0x07, 0x00}, kDateTime, {0x01}}), false,
         std::nullopt, 0, 0, 0, 0},
        {"no base time", {0x00, 0x07, 0x00, 0xE5, 0x07}, false, std::nullopt, 0, 0, 0, 0},
        {"not a number in kg/L", concat({{0x02, 0x07, 0x00}, kDateTime, {0xFF, 0x07, 0x51}}), true,
         std::nullopt, 1, 5, 0, 0},
        {"-infinity in mol/L", concat({{0x06, 0x07, 0x00}, kDateTime, {0x02, 0x08, 0x12}}), true,
         std::nullopt, 2, 1, 0, 0},
    };
    for (const auto& k : cases) {
        Bound b;
        auto m = b.make<VLGlucoseMeasurementCh>();
        EXPECT_EQ(b.decode(*m, k.value), k.decoded) << k.name;
        expectValue(m->concentration(), k.concentration, k.name);
        EXPECT_EQ(m->ucSampleType(), k.type) << k.name;
        EXPECT_EQ(m->ucSampleLocation(), k.location) << k.name;
        EXPECT_EQ(m->ssTimeOffset(), k.offset) << k.name;
        EXPECT_EQ(m->usStatus(), k.status) << k.name;
        if (k.decoded) {
            EXPECT_EQ(m->usSequence(), 7) << k.name;
            EXPECT_GT(m->baseTime(), 0) << k.name;
        }
    }

    Bound b;
    auto m = b.make<VLGlucoseMeasurementCh>();
    ASSERT_TRUE(b.decode(*m, concat({{0x02, 0x01, 0x00}, kDateTime, {0x5C, 0xB0, 0x51}})));
    ASSERT_TRUE(b.decode(
        *m, concat({{0x0B, 0x02, 0x00}, kDateTime, {0xFB, 0xFF, 0x5C, 0xB0, 0x51, 0x01, 0x04}})));
    // A record carries only its own fields: none of the record before stays.
    ASSERT_TRUE(b.decode(*m, concat({{0x10, 0x03, 0x00}, kDateTime})));
    EXPECT_FALSE(m->concentration());
    EXPECT_EQ(m->ssTimeOffset(), 0);
    EXPECT_EQ(m->ucSampleType(), 0);
    EXPECT_EQ(m->ucSampleLocation(), 0);
    EXPECT_EQ(m->usStatus(), 0);
    EXPECT_FALSE(m->hasSample() || m->hasTimeOffset() || m->hasStatus());
    EXPECT_TRUE(m->hasContext());
    EXPECT_EQ(m->usSequence(), 3);
}

TEST(GlucoseDecoders, ContextInFlagOrderAndFeatureBits) {
    Bound b;
    auto c = b.make<VLGlucoseMeasurementContextCh>();
    ASSERT_TRUE(b.decode(*c, {0xFF, 0x07, 0x00,  // flags, sequence
                              0x00,              // extended flags
                              0x01, 0x32, 0xD0,  // carb id 1, 50e-3 kg
                              0x02,              // meal
                              0x21,              // tester 1, health 2
                              0x3C, 0x00, 0x50,  // 60 s at 80 %
                              0x04, 0x0A, 0xD0,  // medication 4, 10e-3 l
                              0x3C, 0xF0}));     // HbA1c 6.0 %
    EXPECT_TRUE(c->hasExtendedFlags() && c->hasCarbInfo() && c->hasHbA1c());
    EXPECT_EQ(c->usSequence(), 7);
    EXPECT_EQ(c->ucCarbId(), 1);
    expectValue(c->carbohydrate(), 0.05f, "carbohydrate", 1e-6f);
    EXPECT_EQ(c->ucMealInfo(), 2);
    EXPECT_EQ(c->ucTesterInfo(), 1);
    EXPECT_EQ(c->ucHealthInfo(), 2);
    EXPECT_EQ(c->usExerciseDuration(), 60);
    EXPECT_EQ(c->ucExerciseIntensity(), 80);
    EXPECT_EQ(c->ucMedicationId(), 4);
    expectValue(c->medication(), 0.01f, "medication", 1e-6f);
    EXPECT_EQ(c->ucMedUnits(), 1);
    expectValue(c->hbA1c(), 6.0f, "HbA1c");

    // Only the meal this time: nothing of the context before stays; a short value changes
    // nothing.
    ASSERT_TRUE(b.decode(*c, {0x02, 0x08, 0x00, 0x03}));
    EXPECT_EQ(c->ucMealInfo(), 3);
    EXPECT_EQ(c->ucCarbId(), 0);
    EXPECT_FALSE(c->carbohydrate() || c->medication() || c->hbA1c());
    EXPECT_EQ(c->ucTesterInfo() + c->ucHealthInfo() + c->usExerciseDuration(), 0);
    EXPECT_FALSE(c->hasCarbInfo());
    EXPECT_FALSE(b.decode(*c, {0x40, 0x09, 0x00, 0x3C}));
    EXPECT_EQ(c->usSequence(), 8);

    auto f = b.make<VLGlucoseFeatureCh>();
    ASSERT_TRUE(b.decode(*f, {0x01, 0x04}));
    EXPECT_TRUE(f->features().bLowBatteryDetect);
    EXPECT_FALSE(f->features().bSensorMalfunctionDetect);
    EXPECT_TRUE(f->features().bMultipleBond);
    EXPECT_FALSE(b.decode(*f, {0x01}));
}

// Every number of every health record sent as a special code is none, never a number; the
// record's other fields are read as sent.
TEST(HealthDecoders, SpecialCodesAreNoValue) {
    for (const auto& special : kSFloatSpecials) {
        const std::string code = std::to_string(special[0]) + "," + std::to_string(special[1]);
        Bound b;
        auto bp = b.make<VLBPMeasurementCh>();
        for (size_t at : {1u, 3u, 5u, 7u}) {
            Bytes value{0x05, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00, 0x48, 0x00};  // kPa, pulse
            value[at] = special[0];
            value[at + 1] = special[1];
            ASSERT_TRUE(b.decode(*bp, value)) << code;
            const std::optional<float> fields[] = {bp->systolic(), bp->diastolic(),
                                                   bp->meanArterialPressure(), bp->heartRate()};
            for (size_t f = 0; f < 4; ++f)
                EXPECT_EQ(fields[f].has_value(), 1 + 2 * f != at)
                    << code << " at " << at << ": field " << f << " " << shown(fields[f]);
        }
        auto cuff = b.make<VLIntermediateCuffPressureCh>();
        ASSERT_TRUE(b.decode(*cuff, {0x00, special[0], special[1], 0x50, 0x00, 0x5D, 0x00}));
        EXPECT_FALSE(cuff->intermediateCuffPressure()) << code;

        for (uint8_t units : {0x02, 0x06}) {
            auto g = b.make<VLGlucoseMeasurementCh>();
            ASSERT_TRUE(b.decode(
                *g, concat({{units, 0x01, 0x00}, kDateTime, {special[0], special[1], 0x51}})));
            EXPECT_FALSE(g->concentration()) << code << " " << shown(g->concentration());
            EXPECT_EQ(g->ucSampleType(), 1) << code;
        }
        auto context = b.make<VLGlucoseMeasurementContextCh>();
        ASSERT_TRUE(b.decode(*context, {0x51, 0x07, 0x00, 0x01, special[0], special[1], 0x04,
                                        special[0], special[1], special[0], special[1]}));
        EXPECT_FALSE(context->carbohydrate() || context->medication() || context->hbA1c()) << code;
        EXPECT_EQ(context->ucCarbId(), 1) << code;
        EXPECT_EQ(context->ucMedicationId(), 4) << code;
    }
    for (const auto& special : kFloatSpecials) {
        Bound b;
        auto t = b.make<VLTemperatureMeasurementCh>();
        ASSERT_TRUE(b.decode(*t, {0x00, 0x72, 0x01, 0x00, 0xFF}));
        ASSERT_TRUE(b.decode(*t, concat({{0x01}, special})));
        EXPECT_FALSE(t->temperature()) << shown(t->temperature());
    }
}
