// The treadmill control point: requests bytes out, answers in, rewrites on the manual clock.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "SimDevice.h"
#include "VLConnector/sensors/running/VLTreadmillControlPointCh.h"
#include "platform/ble/Types.h"

using namespace sim_device;

namespace {

constexpr uint16_t kTreadmill = 0xE008;

sim::ble::PeripheralSpec treadmill() {
    using namespace platform::ble;
    return deviceSpec(
        {service(0x1814, {characteristic(0x2A53, kPropertyNotify),
                          characteristic(kTreadmill, kPropertyWrite | kPropertyIndicate)})});
}

struct Fixture : SimDevice {
    std::shared_ptr<VLTreadmillControlPointCh> cp;
    Fixture() : SimDevice(treadmill()) {
        cp = VLCharacteristicDecoder::initWithCharacteristic<VLTreadmillControlPointCh>(
            characteristicOf(kTreadmill), peripheral, VLCharacteristicUpdateTypeIndicate);
        world->clearWrites();
    }
    bool answer(Bytes value) {
        characteristicOf(kTreadmill)->setValue(std::move(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
};

}  // namespace

TEST(TreadmillControlPoint, WritesItsRequests) {
    struct Case {
        const char* name;
        std::function<bool(VLTreadmillControlPointCh&)> request;
        Bytes written;
    };
    const Case cases[] = {
        {"set mode", [](auto& cp) { return cp.treadmillSetMode(3); }, {0x02, 0x03}},
        {"read mode", [](auto& cp) { return cp.treadmillReadMode(); }, {0x03}},
        {"set incline -1.5",
         [](auto& cp) { return cp.treadmillSetIncline(-1.5f); },
         {0x04, 0x24, 0xFA}},
        {"set incline 2.0",
         [](auto& cp) { return cp.treadmillSetIncline(2.0f); },
         {0x04, 0xD0, 0x07}},
        {"read incline", [](auto& cp) { return cp.treadmillReadIncline(); }, {0x05}},
        {"set workout time 30.5 s",
         [](auto& cp) { return cp.treadmillSetWorkoutTime(30.5); },
         {0x06, 0x00, 0x7A, 0x00, 0x00}},
        {"read workout time", [](auto& cp) { return cp.treadmillReadWorkoutTime(); }, {0x07}},
        {"set workout type",
         [](auto& cp) { return cp.treadmillSetWorkoutType(0xFF); },
         {0x08, 0xFF}},
        {"read workout type", [](auto& cp) { return cp.treadmillReadWorkoutType(); }, {0x09}},
    };
    for (const auto& k : cases) {
        Fixture f;
        EXPECT_TRUE(k.request(*f.cp)) << k.name;
        EXPECT_EQ(f.writesTo(kTreadmill), std::vector<Bytes>{k.written}) << k.name;
    }
}

TEST(TreadmillControlPoint, RefusesWhatCannotBeSent) {
    Fixture f;
    EXPECT_FALSE(f.cp->treadmillSetIncline(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(f.cp->treadmillSetWorkoutTime(std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(f.writesTo(kTreadmill).empty());

    auto unbound = VLCharacteristicDecoder::make<VLTreadmillControlPointCh>();
    EXPECT_FALSE(unbound->treadmillReadMode());
    EXPECT_FALSE(unbound->treadmillSetMode(1));
}

// A value its field cannot hold is refused, never sent wrapped: 40 % would otherwise reach
// the treadmill as a decline of 25.536 %, -1 s as about 48 days, and mode 0x103 as mode 3.
TEST(TreadmillControlPoint, RefusesValuesItsFieldsCannotHold) {
    struct Case {
        const char* name;
        std::function<bool(VLTreadmillControlPointCh&)> request;
        std::optional<Bytes> written;  // none: refused
    };
    const Case cases[] = {
        {"incline 40", [](auto& cp) { return cp.treadmillSetIncline(40.0f); }, std::nullopt},
        {"incline 32.768", [](auto& cp) { return cp.treadmillSetIncline(32.768f); }, std::nullopt},
        {"incline 32.767", [](auto& cp) { return cp.treadmillSetIncline(32.767f); },
         Bytes{0x04, 0xFE, 0x7F}},
        {"incline -32.768", [](auto& cp) { return cp.treadmillSetIncline(-32.768f); },
         Bytes{0x04, 0x00, 0x80}},
        {"incline -32.769", [](auto& cp) { return cp.treadmillSetIncline(-32.769f); },
         std::nullopt},
        {"incline -40", [](auto& cp) { return cp.treadmillSetIncline(-40.0f); }, std::nullopt},
        {"workout time -1 s", [](auto& cp) { return cp.treadmillSetWorkoutTime(-1.0); },
         std::nullopt},
        {"workout time -0.0001 s", [](auto& cp) { return cp.treadmillSetWorkoutTime(-0.0001); },
         std::nullopt},
        {"workout time 0 s", [](auto& cp) { return cp.treadmillSetWorkoutTime(0.0); },
         Bytes{0x06, 0x00, 0x00, 0x00, 0x00}},
        {"workout time 4194303.999 s",
         [](auto& cp) { return cp.treadmillSetWorkoutTime(4194303.999); },
         Bytes{0x06, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"workout time 4194304 s", [](auto& cp) { return cp.treadmillSetWorkoutTime(4194304.0); },
         std::nullopt},
        {"workout time 1e12 s", [](auto& cp) { return cp.treadmillSetWorkoutTime(1e12); },
         std::nullopt},
        {"mode 0x103", [](auto& cp) { return cp.treadmillSetMode(0x103); }, std::nullopt},
        {"mode -1", [](auto& cp) { return cp.treadmillSetMode(-1); }, std::nullopt},
        {"workout type 0x104", [](auto& cp) { return cp.treadmillSetWorkoutType(0x104); },
         std::nullopt},
    };
    for (const auto& k : cases) {
        Fixture f;
        EXPECT_EQ(k.request(*f.cp), k.written.has_value()) << k.name;
        EXPECT_EQ(f.writesTo(kTreadmill),
                  k.written ? std::vector<Bytes>{*k.written} : std::vector<Bytes>{})
            << k.name;
        // A refused request leaves nothing to be written again either.
        f.runtime.advanceSeconds(5.0);
        EXPECT_EQ(f.writesTo(kTreadmill).size(), k.written ? 2u : 0u) << k.name;
    }
}

TEST(TreadmillControlPoint, RewritesAnUnansweredRequestEvery5sUntilTheAnswer) {
    Fixture f;
    ASSERT_TRUE(f.cp->treadmillReadMode());
    f.runtime.advanceSeconds(4.9);
    EXPECT_EQ(f.writesTo(kTreadmill).size(), 1u);
    f.runtime.advanceSeconds(0.1);
    EXPECT_EQ(f.writesTo(kTreadmill).size(), 2u);
    // A reset of the fields leaves the pending request alone.
    f.cp->resetUsingLock();
    f.runtime.advanceSeconds(5.0);
    EXPECT_EQ(f.writesTo(kTreadmill).size(), 3u);
    ASSERT_TRUE(f.answer({0x01, 0x03, 0x01, 0x00, 0x02}));
    f.runtime.advanceSeconds(20.0);
    EXPECT_EQ(f.writesTo(kTreadmill).size(), 3u);
}

TEST(TreadmillControlPoint, ReadsItsAnswers) {
    struct Case {
        const char* name;
        Bytes value;
        int32_t response;
        bool success;
        int32_t status;
        int32_t mode;
        float incline;
        double seconds;
        int32_t type;
    };
    const Case cases[] = {
        {"set mode", {0x01, 0x02, 0x01, 0x00}, 0x01, true, 0, 0, 0, 0, 0},
        {"set incline failed", {0x01, 0x04, 0x00, 0x03}, 0x04, false, 3, 0, 0, 0, 0},
        {"read mode", {0x01, 0x03, 0x01, 0x00, 0x02}, 0x02, true, 0, 2, 0, 0, 0},
        {"read incline reads signed",
         {0x01, 0x05, 0x01, 0x00, 0x24, 0xFA},
         0x08,
         true,
         0,
         0,
         -1.5f,
         0,
         0},
        {"read incline 2.0", {0x01, 0x05, 0x01, 0x00, 0xD0, 0x07}, 0x08, true, 0, 0, 2.0f, 0, 0},
        {"read workout time",
         {0x01, 0x07, 0x01, 0x00, 0x00, 0x7A, 0x00, 0x00},
         0x20,
         true,
         0,
         0,
         0,
         30.5,
         0},
        {"read workout type", {0x01, 0x09, 0x01, 0x00, 0x05}, 0x80, true, 0, 0, 0, 0, 5},
        {"read without its value", {0x01, 0x05, 0x01, 0x00, 0x24}, 0, false, 0, 0, 0, 0, 0},
        {"unknown request opcode", {0x01, 0x0A, 0x01, 0x00}, 0, false, 0, 0, 0, 0, 0},
        {"not an answer", {0x02, 0x03, 0x01, 0x00, 0x02}, 0, false, 0, 0, 0, 0, 0},
        {"opcode alone", {0x01}, 0, false, 0, 0, 0, 0, 0},
    };
    for (const auto& k : cases) {
        Fixture f;
        EXPECT_TRUE(f.answer(k.value)) << k.name;
        EXPECT_EQ(f.cp->eResponse(), k.response) << k.name;
        EXPECT_EQ(f.cp->bResponseSuccess(), k.success) << k.name;
        EXPECT_EQ(f.cp->eResponseStatus(), k.status) << k.name;
        EXPECT_EQ(f.cp->eTreadmillMode(), k.mode) << k.name;
        EXPECT_FLOAT_EQ(f.cp->fpIncline(), k.incline) << k.name;
        EXPECT_DOUBLE_EQ(f.cp->workoutTime(), k.seconds) << k.name;
        EXPECT_EQ(f.cp->eWorkoutType(), k.type) << k.name;
    }
}

// Only the answer to the request waiting ends its rewrites: an answer to an earlier request
// (or a treadmill's event) leaves it going, and is still taken.
TEST(TreadmillControlPoint, OnlyItsOwnAnswerEndsARequest) {
    Fixture f;
    ASSERT_TRUE(f.cp->treadmillReadIncline());
    ASSERT_TRUE(f.cp->treadmillSetWorkoutType(3));
    ASSERT_TRUE(f.answer({0x01, 0x05, 0x01, 0x00, 0xD0, 0x07}));  // the incline read's answer
    EXPECT_EQ(f.cp->eResponse(), VLTreadmillControlPointCh::ResponseReadIncline);
    EXPECT_FLOAT_EQ(f.cp->fpIncline(), 2.0f);
    ASSERT_TRUE(f.answer({0x02, 0x01}));        // not an answer
    ASSERT_TRUE(f.answer({0x01, 0x09, 0x01}));  // a read answer without its value
    f.runtime.advanceSeconds(10.0);
    auto writes = f.writesTo(kTreadmill);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes.back(), (Bytes{0x08, 0x03}));
    ASSERT_TRUE(f.answer({0x01, 0x08, 0x01, 0x00}));
    EXPECT_EQ(f.cp->eResponse(), VLTreadmillControlPointCh::ResponseSetWorkoutType);
    f.runtime.advanceSeconds(20.0);
    EXPECT_EQ(f.writesTo(kTreadmill).size(), 4u);
}
