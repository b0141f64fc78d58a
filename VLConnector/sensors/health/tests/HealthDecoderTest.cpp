// Thermometer, blood pressure and glucose decoders: bytes in, values out.

#include <gtest/gtest.h>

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

}  // namespace

TEST(ThermometerDecoders, TemperatureTypeAndIntervalLayouts) {
    struct Case {
        const char* name;
        Bytes value;
        bool decoded;
        float celsius;
        int32_t type;
        bool hasTimestamp;
    };
    const Case cases[] = {
        {"98.6 F", {0x01, 0xDA, 0x03, 0x00, 0xFF}, true, 37.0f, 0, false},
        {"type at byte 5", {0x04, 0x72, 0x01, 0x00, 0xFF, 0x02}, true, 37.0f, 2, false},
        {"type at byte 12 after a time",
         concat({{0x06, 0x72, 0x01, 0x00, 0xFF}, kDateTime, {0x03}}), true, 37.0f, 3, true},
        {"type announced but missing", {0x04, 0x72, 0x01, 0x00, 0xFF}, false, 0, 0, false},
    };
    for (const auto& k : cases) {
        Bound b;
        for (auto d : {std::static_pointer_cast<VLTemperatureMeasurementCh>(
                           b.make<VLTemperatureMeasurementCh>()),
                       std::static_pointer_cast<VLTemperatureMeasurementCh>(
                           b.make<VLIntermediateTemperatureCh>())}) {
            EXPECT_EQ(b.decode(*d, k.value), k.decoded) << k.name;
            EXPECT_NEAR(d->temperature(), k.celsius, 1e-4) << k.name;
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
    EXPECT_NEAR(m->systolic(), 16.0f * 7.50061683f, 1e-3);  // 120.01 mmHg
    EXPECT_NEAR(m->diastolic(), 10.7f * 7.50061683f, 1e-3);
    EXPECT_FLOAT_EQ(m->heartRate(), 72.0f);
    EXPECT_TRUE(m->hasHeartRate());

    // Every optional field, in flag order: time, pulse, user id, status.
    ASSERT_TRUE(b.decode(*m, concat({{0x1E, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00},
                                     kDateTime,
                                     {0x41, 0x00, 0x03, 0x2D, 0x00}})));
    EXPECT_FLOAT_EQ(m->systolic(), 120.0f);
    EXPECT_FLOAT_EQ(m->diastolic(), 80.0f);
    EXPECT_FLOAT_EQ(m->meanArterialPressure(), 93.0f);
    EXPECT_GT(m->timestamp(), 0);
    EXPECT_FLOAT_EQ(m->heartRate(), 65.0f);
    EXPECT_EQ(m->ucUserId(), 3);
    EXPECT_EQ(m->usStatus(), 0x2D);

    // Fields without their flag become 0; a short value changes nothing.
    ASSERT_TRUE(b.decode(*m, {0x00, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00}));
    EXPECT_FALSE(m->hasTimestamp() || m->hasHeartRate() || m->hasUserId() || m->hasStatus());
    EXPECT_EQ(m->timestamp(), 0);
    EXPECT_EQ(m->heartRate(), 0);
    EXPECT_EQ(m->ucUserId(), 0);
    EXPECT_EQ(m->usStatus(), 0);
    EXPECT_FALSE(b.decode(*m, {0x10, 0x79, 0x00, 0x50, 0x00, 0x5D, 0x00, 0x01}));
    EXPECT_FLOAT_EQ(m->systolic(), 120.0f);

    auto cuff = b.make<VLIntermediateCuffPressureCh>();
    ASSERT_TRUE(b.decode(*cuff, {0x00, 0x96, 0x00, 0x50, 0x00, 0x5D, 0x00}));
    EXPECT_FLOAT_EQ(cuff->intermediateCuffPressure(), 150.0f);
    EXPECT_EQ(cuff->diastolic(), 0);
    EXPECT_EQ(cuff->meanArterialPressure(), 0);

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
        float concentration;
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
        {"status announced but missing", concat({{0x08, 0x07, 0x00}, kDateTime, {0x01}}), false, 0,
         0, 0, 0, 0},
        {"no base time", {0x00, 0x07, 0x00, 0xE5, 0x07}, false, 0, 0, 0, 0, 0},
    };
    for (const auto& k : cases) {
        Bound b;
        auto m = b.make<VLGlucoseMeasurementCh>();
        EXPECT_EQ(b.decode(*m, k.value), k.decoded) << k.name;
        EXPECT_NEAR(m->concentration(), k.concentration, 1e-3) << k.name;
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
    ASSERT_TRUE(b.decode(*m, concat({{0x10, 0x02, 0x00}, kDateTime})));
    EXPECT_FLOAT_EQ(m->concentration(), 92.0f);  // kept: the flag was clear
    EXPECT_FALSE(m->hasSample());
    EXPECT_TRUE(m->hasContext());
    EXPECT_EQ(m->usSequence(), 2);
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
    EXPECT_NEAR(c->carbohydrate(), 0.05f, 1e-6);
    EXPECT_EQ(c->ucMealInfo(), 2);
    EXPECT_EQ(c->ucTesterInfo(), 1);
    EXPECT_EQ(c->ucHealthInfo(), 2);
    EXPECT_EQ(c->usExerciseDuration(), 60);
    EXPECT_EQ(c->ucExerciseIntensity(), 80);
    EXPECT_EQ(c->ucMedicationId(), 4);
    EXPECT_NEAR(c->medication(), 0.01f, 1e-6);
    EXPECT_EQ(c->ucMedUnits(), 1);
    EXPECT_FLOAT_EQ(c->hbA1c(), 6.0f);

    // Only the meal this time: the rest stays; a short value changes nothing.
    ASSERT_TRUE(b.decode(*c, {0x02, 0x08, 0x00, 0x03}));
    EXPECT_EQ(c->ucMealInfo(), 3);
    EXPECT_EQ(c->ucCarbId(), 1);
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
