#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/SimTrainer.h"
#include "sim/ble/SimulatedRadio.h"
#include "sim/ble/tests/SimTestDelegate.h"

using namespace std::chrono_literals;
using namespace sim::ble;
using namespace platform::ble;

namespace {

std::shared_ptr<Peripheral> connectAll(platform::ManualRuntime& runtime,
                                       const std::shared_ptr<CentralManager>& central,
                                       const std::shared_ptr<simtest::Recorder>& recorder,
                                       const char* identifier) {
    auto p = central->retrievePeripherals({identifier}).at(0);
    p->setDelegate(recorder);
    central->connectPeripheral(p);
    runtime.advance(100ms);
    p->discoverServices(std::nullopt);
    runtime.advance(20ms);
    for (const auto& s : p->services())
        p->discoverCharacteristics(std::nullopt, s);
    runtime.advance(20ms);
    return p;
}

uint16_t powerOf(const std::string& hexValue) {
    // flags (2 bytes) then the power, little-endian.
    return static_cast<uint16_t>(std::stoul(hexValue.substr(4, 2), nullptr, 16) |
                                 std::stoul(hexValue.substr(6, 2), nullptr, 16) << 8);
}

}  // namespace

TEST(BuiltinWorld, ThreeSensorsSendValuesOnceASecond) {
    platform::ManualRuntime runtime;
    auto world = makeBuiltinWorld();
    auto recorder = std::make_shared<simtest::Recorder>();
    auto central = world->createCentral(recorder, nullptr);
    central->scanForPeripherals(std::nullopt);
    runtime.advance(1s);
    std::vector<std::string> found(recorder->events.begin() + 1, recorder->events.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{"discover PULSR 1A2B -52", "discover SPDCAD 3C4D -61",
                                        "discover VELDR 5E6F -58"}));
    central->stopScan();

    for (const char* id : {kBuiltinHeartRateId, kBuiltinSpeedCadenceId}) {
        auto p = connectAll(runtime, central, recorder, id);
        std::string uuid = id == kBuiltinHeartRateId ? "2A37" : "2A5B";
        auto measurement = simtest::findCharacteristic(p, uuid.c_str());
        ASSERT_TRUE(measurement);
        p->setNotifyValue(true, measurement);
        recorder->events.clear();
        runtime.advance(3s);
        int values = 0;
        for (const auto& e : recorder->events)
            values += e.rfind("value " + uuid, 0) == 0;
        EXPECT_EQ(values, 3) << id;
    }
}

TEST(BuiltinWorld, TrainerAnswersTheControlPointAndFollowsTheErgTarget) {
    platform::ManualRuntime runtime;
    auto world = makeBuiltinWorld();
    auto recorder = std::make_shared<simtest::Recorder>();
    auto central = world->createCentral(recorder, nullptr);
    auto p = connectAll(runtime, central, recorder, kBuiltinPowerTrainerId);
    auto cp = simtest::findCharacteristic(p, kTrainerControlPointUuid);
    auto power = simtest::findCharacteristic(p, "2A63");
    ASSERT_TRUE(cp && power);
    p->setNotifyValue(true, cp);
    p->setNotifyValue(true, power);
    runtime.advance(20ms);

    struct Case {
        platform::ble::Bytes request;
        std::string answer;
    };
    const Case cases[] = {
        {{0x42, 0xFA, 0x00},
         "014201"
         "00FA00"},
        {{0x41, 0x03},
         "01410100"
         "03"},
        {{0x46, 0x00, 0x80},
         "01460100"
         "0080"},
        {{0x4A, 0x01},
         "014A0100"
         "01"
         "01"
         "03"},  // standard level 3 after 0x41
        {{0x42, 0xFA, 0x00},
         "014201"
         "00FA00"},
        {{0x4A, 0x01},
         "014A0100"
         "02"
         "01"
         "FA00"
         "00"},
        {{0x77}, "01770200"},  // unknown request: not supported
    };
    for (const auto& c : cases) {
        recorder->events.clear();
        p->writeValue(c.request, cp, WriteType::WithResponse);
        runtime.advance(100ms);
        std::string expected = "value " + std::string(kTrainerControlPointUuid) + " " + c.answer;
        EXPECT_NE(std::find(recorder->events.begin(), recorder->events.end(), expected),
                  recorder->events.end())
            << expected;
    }

    recorder->events.clear();
    runtime.advance(3s);
    int seen = 0;
    for (const auto& e : recorder->events) {
        if (e.rfind("value 2A63 ", 0) != 0)
            continue;
        uint16_t watts = powerOf(e.substr(11));
        EXPECT_NEAR(watts, 250, 5);
        ++seen;
    }
    EXPECT_EQ(seen, 3);

    // A spindown is acknowledged, and its result follows later.
    recorder->events.clear();
    p->writeValue({0x49}, cp, WriteType::WithResponse);
    runtime.advance(16s);
    std::string result = "value " + std::string(kTrainerControlPointUuid) + " 5A78373B7E1000";
    EXPECT_NE(std::find(recorder->events.begin(), recorder->events.end(), result),
              recorder->events.end());
}

TEST(BuiltinWorld, SimWorldSelectsTheSimulatedRadio) {
    installSimulatedRadio();
    platform::ManualRuntime runtime;
    auto backend = platform::ble::selectBackend("builtin");
    ASSERT_NE(backend, platform::ble::nullBackend());
    EXPECT_EQ(platform::ble::selectBackend("/nonexistent.json"), platform::ble::nullBackend());
    auto recorder = std::make_shared<simtest::Recorder>();
    auto central = CentralManager::create(recorder, nullptr, backend);
    runtime.runUntilIdle();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"state 5"});
    platform::ble::setSimulatedRadioLoader(nullptr);
}

// A trainer's spindown result reports the coast-down it measured: it comes no sooner than that
// coast-down is over after the start, whatever the trainer's coast-down lasts.
TEST(SimTrainer, ASpindownResultComesNoSoonerThanTheCoastDownItReports) {
    const auto controlPoint = *Uuid::fromString(kTrainerControlPointUuid);
    for (uint16_t millis : {uint16_t{9800}, uint16_t{14200}, uint16_t{15200}, uint16_t{30000}}) {
        SCOPED_TRACE(millis);
        SimTrainer::Limits limits;
        limits.spindownMillis = millis;
        SimTrainer trainer(limits);
        const auto replies = trainer.answer(controlPoint, {0x49});
        const auto result = std::find_if(replies.begin(), replies.end(), [](const Reply& r) {
            return !r.value.empty() && r.value[0] == 0x5A;
        });
        ASSERT_NE(result, replies.end());
        ASSERT_GE(result->value.size(), 3u);
        EXPECT_EQ(result->value[1] | result->value[2] << 8, millis);
        EXPECT_GT(result->after, std::chrono::milliseconds(millis));
    }
    // With the brake partly on: 9.8 s.
    SimTrainer trainer;
    for (const auto& reply : trainer.answer(controlPoint, {0x5C, 0x00, 0x10}))
        if (!reply.value.empty() && reply.value[0] == 0x5A) {
            EXPECT_GT(reply.after, 9800ms);
        }
}
