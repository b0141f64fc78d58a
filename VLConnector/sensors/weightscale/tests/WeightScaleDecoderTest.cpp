// The weight measurement and the weight scale control point: bytes in, values out; requests
// bytes out.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "VLConnector/sensors/weightscale/VLVorlaWeightScaleControlPointCh.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleMeasurementCh.h"
#include "platform/ble/Types.h"

using namespace sim_device;
using namespace platform::ble;

namespace {

constexpr uint16_t kScaleControlPoint = 0xE003;
const Bytes kDateTime{0xE5, 0x07, 0x06, 0x0F, 0x08, 0x1E, 0x00};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ControlPointFixture : SimDevice {
    std::shared_ptr<VLVorlaWeightScaleControlPointCh> cp;
    ControlPointFixture()
        : SimDevice(deviceSpec({service(
              0x1901, {characteristic(0x2B01, kPropertyNotify),
                       characteristic(kScaleControlPoint, kPropertyWrite | kPropertyIndicate)})})) {
        cp = VLCharacteristicDecoder::initWithCharacteristic<VLVorlaWeightScaleControlPointCh>(
            characteristicOf(kScaleControlPoint), peripheral, VLCharacteristicUpdateTypeIndicate);
        world->clearWrites();
    }
    bool answer(Bytes value) {
        characteristicOf(kScaleControlPoint)->setValue(std::move(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
};

std::shared_ptr<VLBTLEWeightScaleUser> userRecord(int32_t id, float min, float max) {
    auto u = VLBTLEWeightScaleUser::userRecordWithInitials("ab ", min, max, 180, 55, 2);
    u->setUser_id(id);
    return u;
}

}  // namespace

TEST(WeightMeasurement, DecodesWeightTimeUserAndBmi) {
    struct Case {
        const char* name;
        Bytes value;
        bool decoded;
        float weight;  // -1: no weight
        bool hasTime;
        uint8_t userId;
        float bmi;
        bool stabilized;
    };
    const Case cases[] = {
        {"tenths of a kilogram", {0x00, 0x23, 0x1C, 0x00, 0x00}, true, 720.3f, false, 0, 0, false},
        {"with exponent -1", {0x00, 0x23, 0x1C, 0x00, 0xFF}, true, 72.03f, false, 0, 0, false},
        {"pounds", {0x01, 0x75, 0x06, 0x00, 0x00}, true, 165.3f / 2.2046f, false, 0, 0, false},
        {"time, user id at 12, BMI at 13",
         concat({{0x8E, 0xD5, 0x02, 0x00, 0x00}, kDateTime, {0x03, 0xF3, 0x00, 0x00, 0x00}}), true,
         72.5f, true, 3, 24.3f, true},
        {"user id at 5 without a time",
         {0x04, 0xD5, 0x02, 0x00, 0x00, 0x07},
         true,
         72.5f,
         false,
         7,
         0,
         false},
        {"BMI announced but missing",
         {0x08, 0xD5, 0x02, 0x00, 0x00, 0xF3},
         false,
         -1,
         false,
         0,
         0,
         false},
        {"weight cut short", {0x00, 0xD5, 0x02}, false, -1, false, 0, 0, false},
        // The special codes of a 32-bit number are no weight and no BMI; the same mantissas
        // with another exponent are weights.
        {"weight not a number, BMI +infinity",
         {0x88, 0xFF, 0xFF, 0x7F, 0x00, 0xFE, 0xFF, 0x7F, 0x00},
         true,
         -1,
         false,
         0,
         0,
         true},
        {"weight not at this resolution, in pounds",
         {0x01, 0x00, 0x00, 0x80, 0x00},
         true,
         -1,
         false,
         0,
         0,
         false},
        {"weight -infinity, BMI reserved",
         {0x08, 0x02, 0x00, 0x80, 0x00, 0x01, 0x00, 0x80, 0x00},
         true,
         -1,
         false,
         0,
         0,
         false},
        {"the largest ordinary mantissa",
         {0x00, 0xFD, 0xFF, 0x7F, 0xFD},
         true,
         838.8605f,
         false,
         0,
         0,
         false},
        {"a weight and a BMI beyond a float (1 x 10^48)",
         {0x08, 0x01, 0x00, 0x00, 0x30, 0x01, 0x00, 0x00, 0x30},
         true,
         -1,
         false,
         0,
         0,
         false},
        {"not-a-number's mantissa at exponent -3",
         {0x00, 0xFF, 0xFF, 0x7F, 0xFD},
         true,
         838.8607f,
         false,
         0,
         0,
         false},
    };
    for (const auto& k : cases) {
        platform::ManualRuntime runtime;
        auto c =
            std::make_shared<Characteristic>(Uuid::from16(0x2B01), 0, std::weak_ptr<Service>());
        auto d = VLCharacteristicDecoder::make<VLWeightScaleMeasurementCh>();
        d->setCharacteristic(c);
        c->setValue(k.value);
        EXPECT_EQ(d->decodeCharacteristicDataUsingLock(), k.decoded) << k.name;
        EXPECT_NEAR(d->weight().value_or(-1), k.weight, 1e-3) << k.name;
        EXPECT_EQ(d->hasTimestamp(), k.hasTime) << k.name;
        EXPECT_EQ(d->timestamp() > 0, k.hasTime) << k.name;
        EXPECT_EQ(d->ucUserId(), k.userId) << k.name;
        EXPECT_NEAR(d->bmi().value_or(0), k.bmi, 1e-4) << k.name;
        EXPECT_EQ(d->isWeightStabilized(), k.stabilized) << k.name;
    }
}

TEST(WeightScaleControlPoint, WritesItsRequests) {
    struct Case {
        const char* name;
        std::function<bool(VLVorlaWeightScaleControlPointCh&)> request;
        bool sent;
        Bytes written;
    };
    const Case cases[] = {
        {"all history", [](auto& cp) { return cp.requestAllHistory(); }, true, {0x01, 0x01}},
        {"history since a time",
         [](auto& cp) { return cp.requestHistorySinceTimestamp(1000.9); },
         true,
         {0x01, 0x07, 0xE8, 0x03, 0x00, 0x00}},
        {"clear all history", [](auto& cp) { return cp.clearAllHistory(); }, true, {0x03, 0x01}},
        {"clear one history record",
         [](auto& cp) { return cp.clearHistoryRecordWithTimestamp(0x01020304); },
         true,
         {0x03, 0x08, 0x04, 0x03, 0x02, 0x01}},
        {"metric display",
         [](auto& cp) { return cp.setDisplayUnitsToMetric(true); },
         true,
         {0x07, 0x00, 0x01}},
        {"imperial display",
         [](auto& cp) { return cp.setDisplayUnitsToMetric(false); },
         true,
         {0x07, 0x00, 0x02}},
        {"store a user",
         [](auto& cp) { return cp.storeUserRecord(*userRecord(3, 50, 60)); },
         true,
         {0x08, 0x00, 0x03, 0x41, 0x42, 0x00, 0xF4, 0x01, 0x58, 0x02, 0x26, 0x02, 0x02, 0xB4}},
        {"a user with id 0 is not stored",
         [](auto& cp) { return cp.storeUserRecord(*userRecord(0, 50, 60)); },
         false,
         {}},
        {"a user whose range is empty is not stored",
         [](auto& cp) {
             auto u = userRecord(3, 50, 60);
             u->setUser_range_max_weight_kg(50);
             return cp.storeUserRecord(*u);
         },
         false,
         {}},
        {"request a user id", [](auto& cp) { return cp.requestUserId(); }, true, {0x09, 0x00}},
        {"test connection",
         [](auto& cp) { return cp.testConnection(12.34f); },
         true,
         {0x0A, 0x00, 0x7B, 0x00}},
        {"test with no number", [](auto& cp) { return cp.testConnection(NAN); }, false, {}},
        {"clear all users", [](auto& cp) { return cp.clearAllUserRecords(); }, true, {0x0B, 0x01}},
        {"assign a user to a record",
         [](auto& cp) { return cp.assignUserId(5, 1000); },
         true,
         {0x0C, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x05}},
        {"a time before 2001 is refused",
         [](auto& cp) { return cp.assignUserId(5, -1); },
         false,
         {}},
        {"all users", [](auto& cp) { return cp.requestAllUserRecords(); }, true, {0x0D, 0x01}},
        {"clear one user",
         [](auto& cp) { return cp.clearUserRecordWithId(7); },
         true,
         {0x0E, 0x00, 0x07}},
    };
    for (const auto& k : cases) {
        ControlPointFixture f;
        EXPECT_EQ(k.request(*f.cp), k.sent) << k.name;
        auto writes = f.writesTo(kScaleControlPoint);
        if (k.sent)
            EXPECT_EQ(writes, std::vector<Bytes>{k.written}) << k.name;
        else
            EXPECT_TRUE(writes.empty()) << k.name;
    }

    ControlPointFixture f;
    const auto now = static_cast<uint32_t>(platform::Clock::referenceDateNow());
    ASSERT_TRUE(f.cp->setDeviceTime());
    EXPECT_EQ(
        f.writesTo(kScaleControlPoint),
        (std::vector<Bytes>{{0x04, 0x00, static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                             static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)}}));
    auto unbound = VLCharacteristicDecoder::make<VLVorlaWeightScaleControlPointCh>();
    EXPECT_FALSE(unbound->requestAllHistory());
}

TEST(WeightScaleControlPoint, CollectsHistoryAndUsersUntilTheFinalAnswer) {
    ControlPointFixture f;
    ASSERT_TRUE(f.cp->requestAllHistory());
    // Count 3 but room for one record only: no reading beyond the notification.
    ASSERT_TRUE(f.answer({0x02, 0x00, 0x03, 0xE8, 0x03, 0x00, 0x00, 0xD5, 0x02, 0xE7, 0x00, 0x02}));
    EXPECT_FALSE(f.cp->isHistoryAvailable());
    ASSERT_TRUE(f.answer({0x02, 0x00, 0x01, 0xF0, 0x03, 0x00, 0x00, 0xD0, 0x02, 0xE6, 0x00, 0x02}));
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x01, 0x01}));
    EXPECT_TRUE(f.cp->isHistoryAvailable());
    ASSERT_EQ(f.cp->historyBuffer().size(), 2u);
    const auto& first = *f.cp->historyBuffer()[0];
    EXPECT_DOUBLE_EQ(first.timeStamp(), 1000);
    EXPECT_FLOAT_EQ(first.bodyWeight(), 72.5f);
    EXPECT_FLOAT_EQ(first.bmi(), 23.1f);
    EXPECT_EQ(first.userProfileId(), 2);
    // The next notification is no history answer; a new request starts empty.
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x0B, 0x01}));
    EXPECT_FALSE(f.cp->isHistoryAvailable());
    ASSERT_TRUE(f.cp->requestHistorySinceTimestamp(0));
    EXPECT_TRUE(f.cp->historyBuffer().empty());
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x01, 0x06}));  // none since

    ASSERT_TRUE(f.cp->requestAllUserRecords());
    ASSERT_TRUE(f.answer({0x0F, 0x00, 0x01, 0x04, 0x4A, 0x44, 0x00, 0x26, 0x02, 0x8A, 0x02, 0x58,
                          0x02, 0x14, 0xB4}));
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x0D, 0x01}));
    EXPECT_TRUE(f.cp->isUsersAvailable());
    ASSERT_EQ(f.cp->usersBuffer().size(), 1u);
    const auto& u = *f.cp->usersBuffer()[0];
    EXPECT_EQ(u.user_id(), 4);
    EXPECT_EQ(u.c_initial_left(), 'J');
    EXPECT_EQ(u.c_initial_middle(), 'D');
    EXPECT_FLOAT_EQ(u.user_range_min_weight_kg(), 55.0f);
    EXPECT_FLOAT_EQ(u.user_range_max_weight_kg(), 65.0f);
    EXPECT_FLOAT_EQ(u.user_goal_weight_kg(), 60.0f);
    EXPECT_FLOAT_EQ(u.tolerance_kg(), 2.0f);
    EXPECT_EQ(u.height_in_cm(), 180);
    // "No records" also completes the answer.
    ASSERT_TRUE(f.cp->requestAllUserRecords());
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x0D, 0x06}));
    EXPECT_TRUE(f.cp->isUsersAvailable());
    EXPECT_TRUE(f.cp->usersBuffer().empty());
}

TEST(WeightScaleControlPoint, TimeUserIdAndTestAnswersCountOnce) {
    ControlPointFixture f;
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(f.cp->bTimeSet());
    EXPECT_EQ(f.cp->ulTimeOffset(), 16u);
    ASSERT_TRUE(f.cp->requestUserId());
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x09, 0x04}));
    EXPECT_TRUE(f.cp->hasReceivedUserIdResponse());
    EXPECT_EQ(f.cp->nextUserId(), 4);
    ASSERT_TRUE(f.cp->testConnection(1));
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x0A, 0x01}));
    EXPECT_TRUE(f.cp->testCompleted());
    EXPECT_TRUE(f.cp->testSuccessful());
    EXPECT_FALSE(f.cp->hasReceivedUserIdResponse());  // that answer was the one before
    ASSERT_TRUE(f.cp->testConnection(1));
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x0A, 0x03}));
    EXPECT_TRUE(f.cp->testCompleted());
    EXPECT_FALSE(f.cp->testSuccessful());
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x0B, 0x01}));
    EXPECT_FALSE(f.cp->testCompleted());
    // An answer while no such request waits (one that comes after its request's time-out) is
    // none.
    ASSERT_TRUE(f.answer({0x06, 0x00, 0x09, 0x07}));
    EXPECT_FALSE(f.cp->hasReceivedUserIdResponse());
}
