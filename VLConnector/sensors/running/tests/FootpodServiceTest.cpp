// The running speed and cadence service on a simulated footpod with a treadmill, and the
// footpod connection over it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "SimDevice.h"
#include "VLConnector/sensors/running/VLBTLEFootpodService.h"
#include "VLConnector/sensors/running/VLFootpodConnection.h"
#include "platform/ble/Types.h"

using namespace sim_device;

namespace {

constexpr uint16_t kTreadmillControlPoint = 0xE008;

sim::ble::PeripheralSpec footpod(bool withTreadmill) {
    using namespace platform::ble;
    std::vector<sim::ble::VirtualCharacteristic> cs{
        characteristic(0x2A53, kPropertyNotify),
        characteristic(0x2A54, kPropertyRead, {0x03, 0x00}),
        characteristic(0x2A5D, kPropertyRead, {0x07}),
        characteristic(0x2A55, kPropertyWrite | kPropertyIndicate)};
    if (withTreadmill)
        cs.push_back(characteristic(kTreadmillControlPoint, kPropertyWrite | kPropertyIndicate));
    auto spec = deviceSpec({service(0x1814, cs)}, "STRIDE 1");
    spec.answers.push_back(answer(kTreadmillControlPoint, {0x05}, kTreadmillControlPoint,
                                  {0x01, 0x05, 0x01, 0x00, 0xD0, 0x07}));
    spec.answers.push_back(
        answer(kTreadmillControlPoint, {0x02}, kTreadmillControlPoint, {0x01, 0x02, 0x01, 0x00}));
    return spec;
}

struct Recorder : VLTreadmillDelegate {
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<VLSensorConnection>> from;
    void fpConnectionDidReceiveCommandResponse(const std::shared_ptr<VLSensorConnection>& c,
                                               int32_t response, int32_t status) override {
        calls.push_back("command " + std::to_string(response) + " " + std::to_string(status));
        from.push_back(c);
    }
    void fpConnectionDidReceiveReadInclineResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                   float incline, int32_t) override {
        calls.push_back("incline " + std::to_string(incline));
        from.push_back(c);
    }
    void fpConnectionDidReceiveReadWorkoutTypeResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                       int32_t type, int32_t) override {
        calls.push_back("type " + std::to_string(type));
        from.push_back(c);
    }
    void fpConnectionDidReceiveReadModeResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                int32_t mode, int32_t) override {
        calls.push_back("mode " + std::to_string(mode));
        from.push_back(c);
    }
    void fpConnectionDidReceiveRefusal(const std::shared_ptr<VLSensorConnection>& c,
                                       int32_t response, int32_t status,
                                       const VLError* linkError) override {
        calls.push_back("refused " + std::to_string(response) + " " + std::to_string(status) +
                        (linkError ? " " + std::to_string(linkError->code) : ""));
        from.push_back(c);
    }
};

// A treadmill that answers each request with the answer its opcode has in `answers` (none: it
// does not answer), and refuses at the link every write whose opcode is in `refusedAtLink`.
// A treadmill that answers each control point write with what `replies` gives for it and for
// the number of writes before it.
sim::ble::PeripheralSpec countingTreadmill(
    std::function<std::vector<sim::ble::Reply>(const Bytes& written, int before)> replies) {
    auto p = footpod(true);
    p.answers.clear();
    sim::ble::AnswerRule rule;
    rule.written = characteristicUuid(kTreadmillControlPoint);
    rule.respond = [replies = std::move(replies), count = std::make_shared<int>(0)](
                       const Bytes& w) -> std::vector<sim::ble::Reply> {
        if (w.empty())
            return {};
        return replies(w, (*count)++);
    };
    p.answers.push_back(std::move(rule));
    return p;
}

// The treadmill's refusal of a write in its own form (the success byte 0), with its reason.
sim::ble::Reply ownFormRefusal(uint8_t opcode, uint8_t reason, platform::Duration after) {
    return {characteristicUuid(kTreadmillControlPoint), {0x01, opcode, 0x00, reason}, after};
}

struct OwnFormTreadmill {
    std::map<uint8_t, Bytes> answers;
    std::set<uint8_t> refusedAtLink;
    // How many writes it refuses at the link before it takes them all (none: no end).
    std::optional<int> refusalsLeft;
    platform::Duration answerAfter = 10ms;
    sim::ble::PeripheralSpec spec() {
        auto p = footpod(true);
        p.answers.clear();
        sim::ble::AnswerRule rule;
        rule.written = characteristicUuid(kTreadmillControlPoint);
        rule.respond = [this](const Bytes& w) -> std::vector<sim::ble::Reply> {
            auto it = w.empty() ? answers.end() : answers.find(w[0]);
            if (it == answers.end())
                return {};
            return {{characteristicUuid(kTreadmillControlPoint), it->second, answerAfter}};
        };
        rule.refuse = [this](const Bytes& w) -> std::optional<platform::ble::Error> {
            if (w.empty() || !refusedAtLink.count(w[0]) || refusalsLeft == 0)
                return std::nullopt;
            if (refusalsLeft)
                --*refusalsLeft;
            return platform::ble::Error{platform::ble::kErrorRequestNotSupported,
                                        "The request is not supported."};
        };
        p.answers.push_back(std::move(rule));
        return p;
    }
};

}  // namespace

TEST(FootpodService, BuildsSnapshotsFromItsDecoders) {
    SimDevice d(footpod(true));
    auto service = std::make_shared<VLBTLEFootpodService>();
    EXPECT_EQ(service->getData(), nullptr);
    d.start(service);
    EXPECT_EQ(service->getDataUsingLock(), nullptr);  // features and location alone make none

    d.notify(0x2A53, {0x03, 0x00, 0x04, 0x78, 0x96, 0x00, 0xE8, 0x03, 0x00, 0x00});
    EXPECT_TRUE(service->hasData());
    d.runtime.advanceSeconds(1.2);
    d.notify(0x2A53, {0x03, 0x00, 0x04, 0x78, 0x96, 0x00, 0xB0, 0x04, 0x00, 0x00});
    auto data = std::dynamic_pointer_cast<VLBTLEFootpodData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_FALSE(service->hasData());
    EXPECT_FLOAT_EQ(data->instantaneousSpeed(), 4.0f);
    EXPECT_FLOAT_EQ(data->cadence(), 120);
    EXPECT_FLOAT_EQ(data->instStrideLength(), 1.5f);
    // The sensor's total of 100 m when first heard was run before: 20 m since.
    EXPECT_FLOAT_EQ(data->accumulatedDistance(), 20.0f);
    EXPECT_EQ(data->accumulatedStride(), 2u);
    EXPECT_EQ(data->eSensorLocation(), 7);
    EXPECT_DOUBLE_EQ(data->lastDataTime(), service->lastMessageTime());
    ASSERT_TRUE(data->pstFeatures());
    EXPECT_TRUE(data->pstFeatures()->bInstStrideLengthMeasurementSupported);
    EXPECT_TRUE(data->pstFeatures()->bTotalDistanceMeasurementSupported);
    EXPECT_FALSE(data->pstFeatures()->bCalibrationSupported);

    // A reset starts the distance again but keeps the strides.
    service->reset();
    d.notify(0x2A53, {0x02, 0x00, 0x04, 0x78, 0x64, 0x00, 0x00, 0x00});
    data = std::dynamic_pointer_cast<VLBTLEFootpodData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->accumulatedDistance(), 0.0f);
    d.notify(0x2A53, {0x02, 0x00, 0x04, 0x78, 0xC8, 0x00, 0x00, 0x00});
    data = std::dynamic_pointer_cast<VLBTLEFootpodData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->accumulatedDistance(), 10.0f);
    EXPECT_EQ(data->accumulatedStride(), 2u);
}

// A snapshot shows what the footpod's latest measurement carries: a stride length the pod
// stopped sending (walking, say) is none, not the last one it sent.
TEST(FootpodService, AStrideLengthTheLatestMeasurementLeavesOutIsNone) {
    SimDevice d(footpod(false));
    auto service = std::make_shared<VLBTLEFootpodService>();
    d.start(service);
    auto stride = [&](Bytes value) {
        d.notify(0x2A53, std::move(value));
        auto data = std::dynamic_pointer_cast<VLBTLEFootpodData>(service->getDataUsingLock());
        return data ? data->instStrideLength() : -1.0f;
    };
    EXPECT_FLOAT_EQ(stride({0x05, 0x00, 0x04, 0xB4, 0x8C, 0x00}), 1.4f);
    EXPECT_FLOAT_EQ(stride({0x00, 0x80, 0x01, 0x70}), 0.0f);
    EXPECT_FLOAT_EQ(stride({0x03, 0x00, 0x03, 0xA0, 0x78, 0x00, 0x10, 0x00, 0x00, 0x00}), 1.2f);
    EXPECT_FLOAT_EQ(stride({0x02, 0x00, 0x03, 0xA0, 0x20, 0x00, 0x00, 0x00}), 0.0f);
}

TEST(FootpodService, ReportsTreadmillAnswersOnTheMainThread) {
    SimDevice d(footpod(true));
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    ASSERT_TRUE(service->treadmillReadIncline());
    ASSERT_TRUE(service->treadmillSetMode(1));
    d.runtime.advanceSeconds(1);
    d.notify(kTreadmillControlPoint, {0x01, 0x09, 0x01, 0x00, 0x04});
    // An answer no write of this connection asked for (another connection's): told to nobody.
    d.notify(kTreadmillControlPoint, {0x01, 0x0B, 0x01, 0x00});
    d.runtime.runUntilIdle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"incline 2.000000", "command 1 0"}));
    for (const auto& c : recorder->from)
        EXPECT_EQ(c, nullptr);
}

TEST(FootpodService, AnInclineReadsBackAsItWasSet) {
    // A treadmill that keeps the incline bytes it was set to and answers them when read.
    auto spec = footpod(true);
    spec.answers.clear();
    auto incline = std::make_shared<Bytes>(Bytes{0x00, 0x00});
    sim::ble::AnswerRule rule;
    rule.written = characteristicUuid(kTreadmillControlPoint);
    rule.respond = [incline](const Bytes& w) -> std::vector<sim::ble::Reply> {
        const auto on = characteristicUuid(kTreadmillControlPoint);
        if (w.size() == 3 && w[0] == 0x04) {
            *incline = {w[1], w[2]};
            return {{on, {0x01, 0x04, 0x01, 0x00}, 10ms}};
        }
        if (w.size() == 1 && w[0] == 0x05)
            return {{on, {0x01, 0x05, 0x01, 0x00, (*incline)[0], (*incline)[1]}, 10ms}};
        return {};
    };
    spec.answers.push_back(rule);
    SimDevice d(spec);
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    for (float set : {-1.5f, 2.0f, -12.25f}) {
        ASSERT_TRUE(service->treadmillSetIncline(set));
        d.runtime.advanceSeconds(1);
        ASSERT_TRUE(service->treadmillReadIncline());
        d.runtime.advanceSeconds(1);
        ASSERT_EQ(recorder->calls.size(), 2u) << set;
        EXPECT_EQ(recorder->calls[1], "incline " + std::to_string(set));
        recorder->calls.clear();
    }
}

TEST(FootpodService, TreadmillCommandsNeedTheTreadmillControlPoint) {
    SimDevice d(footpod(false));
    auto service = std::make_shared<VLBTLEFootpodService>();
    d.start(service);
    EXPECT_FALSE(service->treadmillSetMode(1));
    EXPECT_FALSE(service->treadmillReadWorkoutTime());
    EXPECT_FALSE(VLFootpodConnection().treadmillReadMode());  // an ANT+ footpod: no service
}

TEST(FootpodScenario, ARunnerOnATreadmillThroughTheConnector) {
    VLFootpodConnection::registerProfile();
    auto world = sim::ble::World::create();
    auto spec = footpod(true);
    // A runner at 3 m/s: the sensor's total, 10 m when first heard, grows by 3 m a second.
    auto sent = std::make_shared<uint32_t>(0);
    auto measurement = [sent] {
        const uint32_t total = 100 + 30 * (*sent)++;
        return Bytes{
            0x02, 0x00, 0x03, 0xA0, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
            0x00, 0x00};
    };
    spec.services[0].characteristics[0].notify = sim::ble::NotifyScript{1s, {}, measurement};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect<VLFootpodConnection>(VL_SENSORTYPE_FOOTPOD);
    ASSERT_TRUE(connection);
    auto recorder = std::make_shared<Recorder>();
    connection->setTreadmillDelegate(recorder);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto data = connection->getFootpodData();
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->instantaneousSpeed(), 3.0f);
    EXPECT_FLOAT_EQ(data->cadence(), 160);
    ASSERT_GE(*sent, 2u);
    EXPECT_FLOAT_EQ(data->accumulatedDistance(), 3.0f * static_cast<float>(*sent - 1));
    EXPECT_FALSE(connection->getFootpodRawData());

    ASSERT_TRUE(connection->treadmillReadIncline());
    s.runtime.advanceSeconds(1);
    ASSERT_EQ(recorder->calls, std::vector<std::string>{"incline 2.000000"});
    EXPECT_EQ(recorder->from[0], connection);
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

// Resetting every sensor's data through the connector starts the footpod's totals again, its
// strides as well as its distance: those before are gone, those after are counted from there.
TEST(FootpodScenario, ResettingAllSensorDataStartsEveryTotalAgain) {
    VLFootpodConnection::registerProfile();
    auto world = sim::ble::World::create();
    auto spec = footpod(false);
    // A runner at 3 m/s and 160 strides a minute.
    auto sent = std::make_shared<uint32_t>(0);
    auto measurement = [sent] {
        const uint32_t total = 100 + 30 * (*sent)++;
        return Bytes{
            0x02, 0x00, 0x03, 0xA0, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
            0x00, 0x00};
    };
    spec.services[0].characteristics[0].notify = sim::ble::NotifyScript{1s, {}, measurement};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect<VLFootpodConnection>(VL_SENSORTYPE_FOOTPOD);
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(30);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto before = connection->getFootpodData();
    ASSERT_TRUE(before);
    ASSERT_GT(before->accumulatedStride(), 60u);
    ASSERT_GT(before->accumulatedDistance(), 60.0f);

    EXPECT_TRUE(s.connector->resetAllSensorData());
    s.runtime.advanceSeconds(5);
    auto after = connection->getFootpodData();
    ASSERT_TRUE(after);
    EXPECT_LE(after->accumulatedStride(), 5u * 160u / 60u);
    EXPECT_LE(after->accumulatedDistance(), 5.0f * 3.0f);
    // And the runner goes on being measured.
    s.runtime.advanceSeconds(5);
    after = connection->getFootpodData();
    ASSERT_TRUE(after);
    EXPECT_GE(after->accumulatedStride(), 5u * 160u / 60u);
    EXPECT_GE(after->accumulatedDistance(), 5.0f * 3.0f);
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

// The treadmill control point is made anew on every link: a request the treadmill had not
// answered when the link dropped goes on over the new link until its own answer.
TEST(FootpodService, AnUnansweredTreadmillRequestGoesOnOverANewLink) {
    SimDevice d(footpod(true));
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    ASSERT_TRUE(service->treadmillSetWorkoutType(3));  // the treadmill does not answer it
    d.runtime.advanceSeconds(2);
    auto before = service->treadmillControlPointCh();
    d.newLink(service);
    EXPECT_NE(service->treadmillControlPointCh(), before);
    // On the new link at once, not at the next 5 s rewrite.
    EXPECT_EQ(d.writesTo(kTreadmillControlPoint), (std::vector<Bytes>{{0x08, 0x03}, {0x08, 0x03}}));
    d.notify(kTreadmillControlPoint, {0x01, 0x08, 0x01, 0x00});
    d.runtime.runUntilIdle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 64 0"}));
    d.runtime.advanceSeconds(20);
    EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 2u);
}

// Incline, then workout type, both asked before the treadmill answered; then a new link: both
// go on over it in the order asked, the workout type once the incline is answered.
TEST(FootpodService, RequestsAskedBeforeTheTreadmillAnsweredAllGoOnOverANewLink) {
    SimDevice d(footpod(true));
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    ASSERT_TRUE(service->treadmillSetIncline(2.0f));
    ASSERT_TRUE(service->treadmillSetWorkoutType(3));
    d.runtime.advanceSeconds(1);
    // The workout type waits for the incline's answer.
    EXPECT_EQ(d.writesTo(kTreadmill), (std::vector<Bytes>{{0x04, 0xD0, 0x07}}));
    d.newLink(service);
    EXPECT_EQ(d.writesTo(kTreadmill), (std::vector<Bytes>{{0x04, 0xD0, 0x07}, {0x04, 0xD0, 0x07}}));
    d.notify(kTreadmill, {0x01, 0x04, 0x01, 0x00});
    EXPECT_EQ(d.writesTo(kTreadmill).back(), (Bytes{0x08, 0x03}));
    d.notify(kTreadmill, {0x01, 0x08, 0x01, 0x00});
    d.runtime.runUntilIdle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 4 0", "command 64 0"}));
    d.runtime.advanceSeconds(30);
    EXPECT_EQ(d.writesTo(kTreadmill).size(), 3u);
}

// A setting asked while one of its kind waits its turn replaces it: the replaced one is told once
// (status VLTreadmillResponseStatusReplaced) and never written; the treadmill gets the last one.
TEST(FootpodService, ATreadmillSettingWaitingItsTurnIsReplacedByANewerOne) {
    SimDevice d(footpod(true));
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    ASSERT_TRUE(service->treadmillSetWorkoutType(3));  // in flight, never answered
    d.runtime.advanceSeconds(10);
    ASSERT_TRUE(service->treadmillSetIncline(1.0f));
    ASSERT_TRUE(service->treadmillSetIncline(2.0f));
    d.runtime.advanceSeconds(1);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 4 -2"}));
    d.runtime.advanceSeconds(20);
    auto writes = d.writesTo(kTreadmill);
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes.back(), (Bytes{0x04, 0xD0, 0x07}));  // 2.0 %, never 1.0 %
    d.notify(kTreadmill, {0x01, 0x04, 0x01, 0x00});
    d.runtime.runUntilIdle();
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"command 4 -2", "command 64 -1", "command 4 0"}));
}

// Nothing waits for ever: a request the treadmill never answers ends with its time-out, told
// through the call its answer would have made (status VLTreadmillResponseStatusNoAnswer), and
// the request asked after it goes out. A request's time is its own, from its first write: one
// asked with it is written in its turn, with all its writes.
TEST(FootpodService, ATreadmillRequestNeverAnsweredIsToldAndTheNextGoesOut) {
    SimDevice d(footpod(true));
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    ASSERT_TRUE(service->treadmillSetWorkoutType(3));  // never answered
    ASSERT_TRUE(service->treadmillSetWorkoutType(4));  // waits behind it, never answered either
    d.runtime.advanceSeconds(10);
    ASSERT_TRUE(service->treadmillReadIncline());  // answered at once, in its turn
    d.runtime.advanceSeconds(19);
    EXPECT_EQ(d.writesTo(kTreadmill), std::vector<Bytes>(6, Bytes{0x08, 0x03}));
    EXPECT_TRUE(recorder->calls.empty());
    d.runtime.advanceSeconds(2);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 64 -1"}));
    EXPECT_EQ(d.writesTo(kTreadmill).back(), (Bytes{0x08, 0x04}));
    d.runtime.advanceSeconds(30);
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"command 64 -1", "command 64 -1", "incline 2.000000"}));
    EXPECT_EQ(d.writesTo(kTreadmill).back(), (Bytes{0x05}));
}

// The application ends its footpod connection while the treadmill has not answered a request:
// the request ends once, told through the call its answer would have made (no answer; one that
// waited its turn and was never written, not sent), before the connection lets its delegate go;
// ending it again tells nothing more.
TEST(FootpodScenario, ATreadmillRequestWaitingWhenTheConnectionEndsIsToldOnce) {
    VLFootpodConnection::registerProfile();
    auto world = sim::ble::World::create();
    world->addPeripheral(footpod(true));
    Scenario s(world);
    auto connection = s.connect<VLFootpodConnection>(VL_SENSORTYPE_FOOTPOD);
    ASSERT_TRUE(connection);
    auto recorder = std::make_shared<Recorder>();
    connection->setTreadmillDelegate(recorder);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_TRUE(connection->treadmillSetWorkoutType(3));  // the treadmill does not answer it
    ASSERT_TRUE(connection->treadmillSetIncline(2.0f));   // waits behind it
    s.runtime.advanceSeconds(1);
    EXPECT_TRUE(recorder->calls.empty());
    connection->disconnect();
    connection->disconnect();
    s.runtime.advanceSeconds(60);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 64 -1", "command 4 -4"}));
    EXPECT_FALSE(connection->treadmillReadIncline());
}

// A read asked again while it waits for its answer, with a setting asked between the two asks:
// the second ask takes its own turn after the setting, so that each is answered in the order
// asked (joined to the first, it would be answered before the setting asked earlier).
TEST(FootpodScenario, ATreadmillReadAskedAgainBehindASettingTakesItsOwnTurn) {
    VLFootpodConnection::registerProfile();
    auto world = sim::ble::World::create();
    world->addPeripheral(footpod(true));
    Scenario s(world);
    auto connection = s.connect<VLFootpodConnection>(VL_SENSORTYPE_FOOTPOD);
    ASSERT_TRUE(connection);
    auto recorder = std::make_shared<Recorder>();
    connection->setTreadmillDelegate(recorder);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // Each answer takes two seconds: all three are asked while the first waits.
    world->setConduct(kDeviceId, sim::ble::Conduct{sim::ble::Conduct::Answers::Late, 2s});
    world->clearWrites();
    ASSERT_TRUE(connection->treadmillReadIncline());
    ASSERT_TRUE(connection->treadmillSetMode(2));
    ASSERT_TRUE(connection->treadmillReadIncline());
    s.runtime.advanceSeconds(20);
    std::vector<Bytes> writes;
    for (const auto& w : world->writes())
        if (w.characteristic == characteristicUuid(kTreadmillControlPoint))
            writes.push_back(w.value);
    EXPECT_EQ(writes, (std::vector<Bytes>{{0x05}, {0x02, 0x02}, {0x05}}));
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"incline 2.000000", "command 1 0", "incline 2.000000"}));
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

// A treadmill refuses in its own form: success byte 0, whatever its status byte says. Each
// refusal is told as a refusal with the treadmill's reason, once; a read refused has no value
// (with or without value bytes); and the request asked after it goes out at once.
TEST(FootpodService, ATreadmillRefusalInItsOwnFormIsToldAsARefusal) {
    struct Case {
        const char* what;
        std::function<bool(VLBTLEFootpodService&)> ask;
        Bytes answer;
        std::string told;
    };
    const std::vector<Case> cases{
        {"incline, status 0",
         [](auto& s) { return s.treadmillSetIncline(2.0f); },
         {0x01, 0x04, 0x00, 0x00},
         "refused 4 0"},
        {"mode, status 3",
         [](auto& s) { return s.treadmillSetMode(2); },
         {0x01, 0x02, 0x00, 0x03},
         "refused 1 3"},
        {"workout time",
         [](auto& s) { return s.treadmillSetWorkoutTime(600); },
         {0x01, 0x06, 0x00, 0x00},
         "refused 16 0"},
        {"read incline, no value",
         [](auto& s) { return s.treadmillReadIncline(); },
         {0x01, 0x05, 0x00, 0x00},
         "refused 8 0"},
        {"read mode, a value all the same",
         [](auto& s) { return s.treadmillReadMode(); },
         {0x01, 0x03, 0x00, 0x02, 0x05},
         "refused 2 2"},
        {"read workout type, no value",
         [](auto& s) { return s.treadmillReadWorkoutType(); },
         {0x01, 0x09, 0x00, 0x01},
         "refused 128 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnFormTreadmill treadmill;
        treadmill.answers[c.answer[1]] = c.answer;
        treadmill.answers[0x08] = {0x01, 0x08, 0x01, 0x00};  // the workout type is taken
        SimDevice d(treadmill.spec());
        auto service = std::make_shared<VLBTLEFootpodService>();
        auto recorder = std::make_shared<Recorder>();
        service->setTreadmillDelegate(recorder);
        d.start(service);
        ASSERT_TRUE(c.ask(*service));
        ASSERT_TRUE(service->treadmillSetWorkoutType(3));
        d.runtime.advanceSeconds(1);
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{c.told, "command 64 0"}));
        d.runtime.advanceSeconds(60);
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 2u);
        EXPECT_EQ(recorder->calls.size(), 2u);
    }
}

// A write the treadmill refuses at the link (an error answers the write itself) ends its own
// request once, as refused with the error: it is written no more, the request behind it goes out
// at once, and the next request of that opcode, which the treadmill carries out, is told its own
// answer. The same with a radio that reports a write's result before its write call returns.
TEST(FootpodService, AWriteTheTreadmillRefusesAtTheLinkEndsItsRequestOnceAsRefused) {
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "results reported within the write call" : "results reported later");
        OwnFormTreadmill treadmill;
        treadmill.answers[0x06] = {0x01, 0x06, 0x01, 0x00};
        treadmill.answers[0x05] = {0x01, 0x05, 0x01, 0x00, 0xD0, 0x07};
        treadmill.refusedAtLink = {0x06};
        SimDevice d(treadmill.spec());
        d.world->setWritesArriveAtOnce(atOnce);
        auto service = std::make_shared<VLBTLEFootpodService>();
        auto recorder = std::make_shared<Recorder>();
        service->setTreadmillDelegate(recorder);
        d.start(service);
        ASSERT_TRUE(service->treadmillSetWorkoutTime(600));
        ASSERT_TRUE(service->treadmillReadIncline());
        d.runtime.advanceSeconds(1);
        EXPECT_EQ(recorder->calls,
                  (std::vector<std::string>{
                      "refused 16 -3 " + std::to_string(platform::ble::kErrorRequestNotSupported),
                      "incline 2.000000"}));
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint),
                  (std::vector<Bytes>{{0x06, 0x00, 0x60, 0x09, 0x00}, {0x05}}));

        treadmill.refusedAtLink.clear();
        ASSERT_TRUE(service->treadmillSetWorkoutTime(600));
        d.runtime.advanceSeconds(60);
        EXPECT_EQ(recorder->calls,
                  (std::vector<std::string>{
                      "refused 16 -3 " + std::to_string(platform::ble::kErrorRequestNotSupported),
                      "incline 2.000000", "command 16 0"}));
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 3u);
    }
}

// The same setting asked twice while its first write is still on its way, the treadmill refusing
// its writes at the link: each ask is told once, with the fate of its own write, and nothing is
// left waiting.
TEST(FootpodService, ASettingAskedTwiceAndRefusedAtTheLinkTellsEachAskOnce) {
    const std::string refused =
        "refused 16 -3 " + std::to_string(platform::ble::kErrorRequestNotSupported);
    struct Case {
        const char* what;
        std::optional<int> refusals;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"both writes refused", std::nullopt, {refused, refused}},
        {"the first refused, the second carried out", 1, {refused, "command 16 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnFormTreadmill treadmill;
        treadmill.answers[0x06] = {0x01, 0x06, 0x01, 0x00};
        treadmill.refusedAtLink = {0x06};
        treadmill.refusalsLeft = c.refusals;
        SimDevice d(treadmill.spec());
        auto service = std::make_shared<VLBTLEFootpodService>();
        auto recorder = std::make_shared<Recorder>();
        service->setTreadmillDelegate(recorder);
        d.start(service);
        ASSERT_TRUE(service->treadmillSetWorkoutTime(600));
        ASSERT_TRUE(service->treadmillSetWorkoutTime(600));
        d.runtime.advanceSeconds(60);
        EXPECT_EQ(recorder->calls, c.told);
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 2u);
    }
}

// A treadmill that says every answer twice while it refuses in its own form, its reason changing
// from one write to the next; the same request asked again between its first answer and the
// repeat of it. The repeat ends no other request and is told no more: each ask is told once, as
// refused, and nothing else is told later.
TEST(FootpodService, ARefusalSaidTwiceIsToldOnce) {
    struct Case {
        const char* what;
        std::function<bool(VLBTLEFootpodService&)> ask;
        uint8_t opcode;
        std::string told;
    };
    const std::vector<Case> cases{
        {"read mode", [](auto& s) { return s.treadmillReadMode(); }, 0x03, "refused 2 "},
        {"set incline", [](auto& s) { return s.treadmillSetIncline(2.0f); }, 0x04, "refused 4 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimDevice d(countingTreadmill([](const Bytes& w, int before) {
            return std::vector{ownFormRefusal(w[0], before % 2 ? 0x03 : 0x00, 10ms)};
        }));
        d.world->setConduct(kDeviceId, sim::ble::Conduct{sim::ble::Conduct::Answers::Twice});
        auto service = std::make_shared<VLBTLEFootpodService>();
        auto recorder = std::make_shared<Recorder>();
        service->setTreadmillDelegate(recorder);
        d.start(service);
        ASSERT_TRUE(c.ask(*service));
        // The first answer has come, its repeat not yet: the second ask goes out now, and its
        // own answer comes after that repeat.
        d.runtime.advance(105ms);
        ASSERT_EQ(recorder->calls.size(), 1u);
        ASSERT_TRUE(c.ask(*service));
        d.runtime.advanceSeconds(60);
        ASSERT_EQ(recorder->calls.size(), 2u);
        for (const auto& told : recorder->calls)
            EXPECT_EQ(told.rfind(c.told, 0), 0u) << told;
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 2u);
    }
}

// A treadmill seen saying an answer twice (the second 100 ms after the first) says every answer
// twice: asks of the same request, each asked after the answer before it and before that
// answer's repeat, are each told their own answer (the treadmill's reason changes from write to
// write), never the one before said again.
TEST(FootpodService, ATreadmillKnownToRepeatItsAnswersHasEachAskToldItsOwn) {
    SimDevice d(countingTreadmill([](const Bytes& w, int before) {
        return std::vector{ownFormRefusal(w[0], static_cast<uint8_t>(1 + before), 10ms)};
    }));
    d.world->setConduct(kDeviceId, sim::ble::Conduct{sim::ble::Conduct::Answers::Twice});
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    // Answered, then said again with nothing waiting: the treadmill repeats its answers.
    ASSERT_TRUE(service->treadmillReadMode());
    d.runtime.advanceSeconds(1);
    ASSERT_EQ(recorder->calls, std::vector<std::string>{"refused 2 1"});
    for (int ask = 0; ask < 3; ++ask) {
        ASSERT_TRUE(service->treadmillReadMode());
        d.runtime.advance(105ms);
    }
    d.runtime.advanceSeconds(60);
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"refused 2 1", "refused 2 2", "refused 2 3", "refused 2 4"}));
    EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 4u);
}

// A request the treadmill never answers, and one asked after it that the treadmill answers at
// once: the first is told its time-out before the second its answer, also on a radio whose write
// calls bring the answer before they return, and whichever way the first ends (written six times,
// or its time run out).
TEST(FootpodService, ATimeOutIsToldBeforeTheAnswerOfTheRequestAskedAfterIt) {
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "answers within the write call" : "answers later");
        OwnFormTreadmill treadmill;
        treadmill.answers[0x05] = {0x01, 0x05, 0x01, 0x00, 0xD0, 0x07};
        treadmill.answerAfter = {};
        SimDevice d(treadmill.spec());
        d.world->setWritesArriveAtOnce(atOnce);
        auto service = std::make_shared<VLBTLEFootpodService>();
        auto recorder = std::make_shared<Recorder>();
        service->setTreadmillDelegate(recorder);
        d.start(service);
        ASSERT_TRUE(service->treadmillSetWorkoutTime(600));  // never answered
        ASSERT_TRUE(service->treadmillReadIncline());
        d.runtime.advanceSeconds(60);
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 16 -1", "incline 2.000000"}));
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint).back(), (Bytes{0x05}));
    }
}

// The same setting asked again once the first is told, on a radio whose write calls bring the
// treadmill's answer before they return (it answers at once, the same bytes both times): the
// answer to the second write is its own, not the first one's said again.
TEST(FootpodService, AnAnswerComingBeforeItsWriteCallReturnsIsTheWritesOwn) {
    OwnFormTreadmill treadmill;
    treadmill.answers[0x06] = {0x01, 0x06, 0x01, 0x00};
    treadmill.answerAfter = {};
    SimDevice d(treadmill.spec());
    d.world->setWritesArriveAtOnce(true);
    auto service = std::make_shared<VLBTLEFootpodService>();
    auto recorder = std::make_shared<Recorder>();
    service->setTreadmillDelegate(recorder);
    d.start(service);
    for (int ask = 0; ask < 2; ++ask) {
        ASSERT_TRUE(service->treadmillSetWorkoutTime(600));
        d.runtime.advance(100ms);
    }
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"command 16 0", "command 16 0"}));
    d.runtime.advanceSeconds(60);
    EXPECT_EQ(recorder->calls.size(), 2u);
    EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 2u);
}

// A treadmill that says answers twice, the repeat a while after the answer, and each request's
// answer its own (the reason changes from write to write): once it is seen repeating, every ask
// is told its own answer, also when a repeat comes while a later request of its opcode waits,
// late within a write's answer time, or only for some answers. (A repeat later than that cannot
// be told from another connection's answer to the same ask: see the control point's tests.)
TEST(FootpodService, ATreadmillRepeatingItsAnswersLateOrNowAndThenHasEachAskToldItsOwn) {
    struct Case {
        const char* name;
        platform::Duration answerAfter;
        platform::Duration repeatAfter;  // after the answer
        int repeatEvery;                 // every n-th answer is said again
        platform::Duration askEvery;
    };
    const Case cases[] = {
        {"each answer said again 4.9 s later", 950ms, 4900ms, 1, 1s},
        {"every other answer said again", 100ms, 100ms, 2, 150ms},
        {"every third answer said again", 100ms, 100ms, 3, 150ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice d(countingTreadmill([&c](const Bytes& w, int before) {
            const auto reason = static_cast<uint8_t>(1 + before);
            std::vector replies{ownFormRefusal(w[0], reason, c.answerAfter)};
            // The first answer is always said again: that is how the treadmill is known.
            if (before % c.repeatEvery == 0)
                replies.push_back(ownFormRefusal(w[0], reason, c.answerAfter + c.repeatAfter));
            return replies;
        }));
        auto service = std::make_shared<VLBTLEFootpodService>();
        auto recorder = std::make_shared<Recorder>();
        service->setTreadmillDelegate(recorder);
        d.start(service);
        ASSERT_TRUE(service->treadmillReadMode());
        d.runtime.advance(c.answerAfter + c.repeatAfter + 1s);
        ASSERT_EQ(recorder->calls, std::vector<std::string>{"refused 2 1"});
        // Two rounds of asks, a pause longer than a write's answer time between them.
        for (int round = 0; round < 2; ++round) {
            for (int ask = 0; ask < 8; ++ask) {
                ASSERT_TRUE(service->treadmillReadMode());
                d.runtime.advance(c.askEvery);
            }
            d.runtime.advanceSeconds(12);
        }
        d.runtime.advanceSeconds(60);
        std::vector<std::string> expected;
        for (int n = 1; n <= 17; ++n)
            expected.push_back("refused 2 " + std::to_string(n));
        EXPECT_EQ(recorder->calls, expected);
        EXPECT_EQ(d.writesTo(kTreadmillControlPoint).size(), 17u);
    }
}
