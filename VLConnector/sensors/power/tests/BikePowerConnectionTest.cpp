// The bike power connection: commands routed to the power service or the ANT+ decoder, answers
// passed to the application's delegates with the outermost connection, notifications and their
// suppression, and a trainer driven end to end through the device object on the simulated
// built-in world.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <optional>
#include <set>

#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connections/VLDeviceParams.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/power/tests/PowerFixture.h"
#include "VLConnector/sensors/power/tests/RecordingDelegate.h"
#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "platform/runtime/NotificationCenter.h"
#include "sim/ble/BuiltinWorld.h"

using namespace powertest;

namespace {

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override { ++disconnects; }
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -58.0f; }
    int disconnects = 0;
};

// A device that offers one service under one number.
class FakeBTLEDevice : public VLGenericDevice, public VLBTLEDeviceLink {
  public:
    std::map<uint16_t, std::shared_ptr<VLBTLEServiceProcessor>> services;
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t number) override {
        auto it = services.find(number);
        return it == services.end() ? nullptr : it->second;
    }
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override {
        return nullptr;
    }
    void fillCommonData(VLBTLECommonData&) override {}
};

// An ANT+ power decoder that records what reaches it.
class FakeAntPower : public VLGenericDevice, public VLBikePowerSensorLink {
  public:
    std::vector<std::string> calls;
    std::shared_ptr<VLBikeTrainerDelegate> delegate;
    bool autoCal = false;
    void setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> d) override { delegate = d; }
    bool trainerSetErgMode(uint16_t w) override { return record(text("erg %u", w)); }
    bool trainerSetRollingResistance(float v) override { return record(text("rolling %g", v)); }
    bool trainerInitSpindown() override { return record("spindown"); }
    bool setCalibrationOffset(uint16_t v) override { return record(text("offset %u", v)); }
    bool autoCalibrate() const override { return autoCal; }
    void setAutoCalibrate(bool v) override { autoCal = v; }
    bool record(std::string call) {
        calls.push_back(std::move(call));
        return true;
    }
};

struct ConnectionFixture : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<RecordingDelegate> app = std::make_shared<RecordingDelegate>();

    static void SetUpTestSuite() { VLRegisterBikePowerProfile(); }

    std::shared_ptr<VLBikePowerConnection> child() {
        auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(
            VLSensorConnection::createConnectionWithParams(
                {VL_SENSORTYPE_BIKE_POWER, VL_NETWORKTYPE_BTLE, 0, transport}));
        EXPECT_TRUE(c);
        return c;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(ConnectionFixture, CommandsGoToTheServiceThenToTheAntDecoder) {
    auto connection = child();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->sensorType(), VL_SENSORTYPE_BIKE_POWER);

    // No device at all.
    EXPECT_FALSE(connection->trainerSetErgMode(250));
    EXPECT_TRUE(connection->autoCalibrate());

    // A Bluetooth LE device whose power service has no trainer control point.
    auto device = std::make_shared<FakeBTLEDevice>();
    auto service = std::make_shared<VLBTLEBikePowerService>();
    device->services[0x1900] = service;
    transport->device = device;
    EXPECT_EQ(connection->cpmService(), service);
    EXPECT_FALSE(connection->trainerSetErgMode(250));
    EXPECT_FALSE(connection->setManualZeroCalibration());

    // An ANT+ decoder takes the commands that it has.
    auto ant = std::make_shared<FakeAntPower>();
    transport->device = ant;
    EXPECT_FALSE(connection->cpmService());
    EXPECT_TRUE(connection->trainerSetErgMode(250));
    EXPECT_TRUE(connection->trainerSetRollingResistance(0.004));
    EXPECT_TRUE(connection->trainerInitSpindown());
    EXPECT_TRUE(connection->setBikePowerCalibrationOffset(12));
    EXPECT_FALSE(connection->trainerSetGrade(0.05f));
    EXPECT_FALSE(connection->trainerTestOptical());
    EXPECT_FALSE(connection->trainerSetPasscode(1, 2));
    EXPECT_FALSE(connection->sendFactoryCalibrateRequest(1));
    EXPECT_FALSE(connection->sendReadPairedAntDeviceId(1));
    EXPECT_FALSE(connection->sendSetCrankLengthRequest(172.5f));
    EXPECT_FALSE(connection->braskSetProFlyWheelEnabled(true, true));
    EXPECT_FALSE(connection->setManualZeroCalibration());
    EXPECT_EQ(ant->calls, (Lines{"erg 250", "rolling 0.004", "spindown", "offset 12"}));
    EXPECT_FALSE(connection->autoCalibrate());
    connection->setAutoCalibrate(true);
    EXPECT_TRUE(connection->autoCalibrate());

    // Connected: the decoder answers to the connection.
    connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(ant->delegate.get(), static_cast<VLBikeTrainerDelegate*>(connection.get()));
    connection->disconnect();
    EXPECT_FALSE(ant->delegate);
    EXPECT_EQ(transport->disconnects, 1);
    runtime.runUntilIdle();
}

TEST_F(ConnectionFixture, AnswersReachTheApplicationWithTheOutermostConnection) {
    auto connection = child();
    auto device = std::make_shared<FakeBTLEDevice>();
    auto service = std::make_shared<VLBTLEBikePowerService>();
    device->services[0x1818] = service;
    transport->device = device;
    connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    auto parent = std::dynamic_pointer_cast<VLBikePowerConnection>(
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_BIKE_POWER, {connection}));
    ASSERT_TRUE(parent);
    connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.runUntilIdle();
    ASSERT_EQ(parent->childConnection(), connection);
    EXPECT_EQ(service->btDelegate().get(), static_cast<VLBikeTrainerDelegate*>(connection.get()));
    EXPECT_EQ(service->delegate().get(), static_cast<VLBikePowerDelegate*>(connection.get()));

    // The application sets its delegates on the connection it holds: they land on the child.
    parent->setBtDelegate(app);
    parent->setCpmDelegate(app);
    EXPECT_EQ(parent->btDelegate(), app);
    EXPECT_EQ(connection->btDelegate(), app);

    service->btDelegate()->cpmConnectionDidSetTrainerMode(nullptr, 2, 0);
    service->btDelegate()->cpmConnectionDidReceiveTrainerReadModeResponseWithParams(
        nullptr, 0, 3, {{"grade", 0.5}});
    service->delegate()->cpmConnectionDidReceiveSetCrankLengthResponse(nullptr, 1);
    EXPECT_EQ(app->take(), (Lines{"mode 2 status 0", "read mode status 0 mode 3 {grade=0.5}",
                                  "read mode status 0 mode 3", "set crank length 1"}));
    for (auto* c : app->connections)
        EXPECT_EQ(c, parent.get());

    connection->disconnect();
    // Let go of on the main thread, once what the service's control points kept is told.
    runtime.runUntilIdle();
    EXPECT_FALSE(service->btDelegate());
    EXPECT_FALSE(service->delegate());
    // The transport ends the link.
    connection->invalidate();
    runtime.runUntilIdle();
}

// One trainer asked on both radios: the ANT+ child wins and the application's spindown start
// goes to its decoder; the Bluetooth LE child, let go of, may still hear its radio until its
// link ends (its link came up as the let-go went out). Nothing the application asked went to
// that child: its link's end does not end the spindown the winner's trainer accepted, and a
// start answer or a result it hears (another host's, or another trainer's) is nobody's.
TEST_F(ConnectionFixture, AChildLetGoForTheOtherRadioTouchesNoSpindownOfTheWinner) {
    using LoserHears = std::function<void(VLBikePowerConnection&, VLBikeTrainerDelegate&)>;
    struct Case {
        const char* name;
        LoserHears meanwhile;
    };
    const VLTrainerResponseInfo acceptedOverBTLE{0, VLTrainerResponseOriginBTLEForANT, 0};
    for (const Case& c : {
             Case{"nothing", [](VLBikePowerConnection&, VLBikeTrainerDelegate&) {}},
             Case{"its link ends",
                  [](VLBikePowerConnection& loser, VLBikeTrainerDelegate&) {
                      loser.setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
                      loser.setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_IDLE);
                  }},
             Case{"a result",
                  [](VLBikePowerConnection&, VLBikeTrainerDelegate& heard) {
                      heard.cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 9.5f, 21.0f, 3);
                  }},
             Case{"a start accepted, then its result",
                  [&](VLBikePowerConnection&, VLBikeTrainerDelegate& heard) {
                      heard.cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
                          nullptr, acceptedOverBTLE);
                      heard.cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 9.5f, 21.0f, 3);
                  }},
         }) {
        SCOPED_TRACE(c.name);
        auto overAnt = std::make_shared<FakeTransport>();
        auto ant = std::make_shared<FakeAntPower>();
        overAnt->device = ant;
        auto overBTLE = std::make_shared<FakeTransport>();
        auto device = std::make_shared<FakeBTLEDevice>();
        auto service = std::make_shared<VLBTLEBikePowerService>();
        device->services[0x1818] = service;
        overBTLE->device = device;
        auto antChild = std::dynamic_pointer_cast<VLBikePowerConnection>(
            VLSensorConnection::createConnectionWithParams(
                {VL_SENSORTYPE_BIKE_POWER, VL_NETWORKTYPE_ANTPLUS, 1, overAnt}));
        auto btleChild = std::dynamic_pointer_cast<VLBikePowerConnection>(
            VLSensorConnection::createConnectionWithParams(
                {VL_SENSORTYPE_BIKE_POWER, VL_NETWORKTYPE_BTLE, 0, overBTLE}));
        ASSERT_TRUE(antChild && btleChild);
        auto parent = std::dynamic_pointer_cast<VLBikePowerConnection>(
            VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_BIKE_POWER,
                                                              {antChild, btleChild}));
        ASSERT_TRUE(parent);
        parent->setBtDelegate(app);
        antChild->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        runtime.runUntilIdle();
        ASSERT_EQ(parent->childConnection(), antChild);
        EXPECT_EQ(overBTLE->disconnects, 1);  // let go of
        btleChild->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        ASSERT_TRUE(service->btDelegate());

        ASSERT_TRUE(parent->trainerInitSpindown());
        EXPECT_EQ(ant->calls, (Lines{"spindown"}));
        ant->delegate->cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
            nullptr, {0, VLTrainerResponseOriginANT, 0});
        c.meanwhile(*btleChild, *service->btDelegate());
        runtime.runUntilIdle();
        ant->delegate->cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 14.2f, 23.15f, 16);
        runtime.runUntilIdle();
        EXPECT_EQ(app->take(), (Lines{"init spindown [0 1 0]", "spindown 14.2 23.15 16"}));

        parent->disconnect();
        antChild->invalidate();
        btleChild->invalidate();
        runtime.runUntilIdle();
    }
}

TEST_F(ConnectionFixture, NotifyingAnswersPostAndMayBeSuppressed) {
    auto connection = child();
    connection->setBtDelegate(app);
    std::vector<platform::Notification> posted;
    std::vector<platform::NotificationObserver> observers;
    for (const char* name :
         {VLBikePowerConnection::notificationCenterNameForDidReceiveTrainerInitSpindownResponse(),
          VLBikePowerConnection::notificationCenterNameForDidReceiveTrainerSpindownResultResponse(),
          VLBikePowerConnection::
              notificationCenterNameForDidReceiveTrainerSetBrakeStrengthFactorResponse(),
          VLBikePowerConnection::
              notificationCenterNameForDidReceiveTrainerGetBrakeStrengthFactorResponse()}) {
        observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, connection.get(), [&](const platform::Notification& n) { posted.push_back(n); }));
    }
    auto keys = [](const platform::Notification& n) {
        std::set<std::string> out;
        for (const auto& [k, v] : n.userInfo)
            out.insert(k);
        return out;
    };

    connection->suppressNextDelegateCallbackForSelector(
        "cpmConnection:didReceiveTrainerSpindownResult:temperature:offset:");
    // The application's spindown start, accepted: its result follows.
    connection->cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(nullptr, {0, 2, 0});
    connection->cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 14.2f, 23.15f, 16);
    connection->cpmConnectionDidGetTrainerBrakeStrengthFactor(nullptr, 1.5f, {0, 0, 4});
    // The delegate is called at once; the notifications follow on the main queue.
    EXPECT_EQ(app->take(), (Lines{"init spindown [0 2 0]", "get brake 1.5 [0 0 4]"}));
    EXPECT_TRUE(posted.empty());
    runtime.runUntilIdle();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(keys(posted[0]), (std::set<std::string>{"responseOrigin", "status"}));
    EXPECT_EQ(std::any_cast<uint32_t>(posted[0].userInfo.at("responseOrigin")), 2u);
    EXPECT_EQ(posted[1].name, "VLBikePowerConnectionDidReceiveTrainerSpindownResultResponse");
    EXPECT_EQ(keys(posted[1]),
              (std::set<std::string>{"spindownOffset", "spindownTemperature", "spindownTime"}));
    EXPECT_EQ(std::any_cast<float>(posted[1].userInfo.at("spindownTime")), 14.2f);
    EXPECT_EQ(std::any_cast<uint16_t>(posted[1].userInfo.at("spindownOffset")), 16);
    EXPECT_EQ(keys(posted[2]), (std::set<std::string>{"VLBikeTrainerStatus", "brakeStrengthFactor",
                                                      "responseOrigin", "status"}));
    EXPECT_EQ(std::any_cast<uint32_t>(posted[2].userInfo.at("VLBikeTrainerStatus")), 4u);
    EXPECT_EQ(posted[2].object, connection.get());

    // The suppression was used up.
    connection->cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(nullptr, {0, 2, 0});
    connection->cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 14.2f, 23.15f, 16);
    EXPECT_EQ(app->take(), (Lines{"init spindown [0 2 0]", "spindown 14.2 23.15 16"}));
    runtime.runUntilIdle();

    // A result no spindown awaits (the same said again, or one nobody asked) is told to nobody.
    posted.clear();
    connection->cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 14.2f, 23.15f, 16);
    connection->cpmConnectionDidReceiveTrainerSpindownResult(nullptr, 12.5f, 23.15f, 16);
    runtime.runUntilIdle();
    EXPECT_EQ(app->take(), Lines{});
    EXPECT_TRUE(posted.empty());
}

namespace {

// The built-in world's power meter and trainer behind a real device object.
struct TrainerScenario : ConnectionFixture {
    ScratchHome home;
    std::shared_ptr<sim::ble::World> world = sim::ble::makeBuiltinWorld();
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<VLBTLEDevice> device;
    std::shared_ptr<VLBikePowerConnection> connection;
    Uuid controlPoint = *Uuid::fromString(sim::ble::kTrainerControlPointUuid);

    void SetUp() override {
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({sim::ble::kBuiltinPowerTrainerId}).at(0);
        peripheral->setDelegate(forwarder);
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        for (const auto& s : peripheral->services())
            peripheral->discoverCharacteristics(std::nullopt, s);
        runtime.advance(20ms);
        device = VLBTLEDevice::sensorForSensorType(VL_SENSORTYPE_BIKE_POWER, peripheral, {});
        ASSERT_TRUE(device);
        forwarder->onValue = [this](const auto& c) {
            device->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
        };
        ASSERT_TRUE(device->configurePeripheral(peripheral));
        transport->device = device;
        connection = child();
        connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        connection->setBtDelegate(app);
        connection->setCpmDelegate(app);
        runtime.advance(50ms);
        world->clearWrites();
    }
    void TearDown() override {
        connection->disconnect();
        device->prepareForDelete();
        runtime.runUntilIdle();
    }
    std::vector<std::string> written() {
        std::vector<std::string> out;
        for (const auto& w : world->writes())
            if (w.characteristic == controlPoint)
                out.push_back(hex(w.value));
        world->clearWrites();
        return out;
    }
};

}  // namespace

TEST_F(TrainerScenario, ErgModeIsWrittenAnsweredAndReported) {
    ASSERT_TRUE(connection->trainerSetErgMode(250));
    EXPECT_EQ(written(), (Lines{"42 FA 00"}));
    runtime.advance(100ms);
    EXPECT_EQ(app->take(), (Lines{"mode 2 {targetWatts=250} [0 0 0]", "mode 2 status 0"}));
    for (auto* c : app->connections)
        EXPECT_EQ(c, connection.get());
    runtime.advance(10s);
    EXPECT_TRUE(written().empty());

    // The power follows the target at each measurement.
    auto data = connection->getBikePowerData();
    ASSERT_TRUE(data);
    EXPECT_NEAR(data->instantPower(), 250, 3);
    EXPECT_NEAR(data->instantCadence(), 90, 1);
    EXPECT_EQ(data->sensorLocation(), 0x0D);
}

TEST_F(TrainerScenario, GradeThenReadModeAndSpindown) {
    ASSERT_TRUE(connection->trainerSetSimMode(85.0f, 0.004f, 0.6f));
    runtime.advance(100ms);
    ASSERT_TRUE(connection->trainerSetGrade(0.05f));
    runtime.advance(100ms);
    ASSERT_TRUE(connection->trainerReadMode());
    runtime.advance(1s);
    EXPECT_EQ(written(), (Lines{"43 34 21 28 00 58 02", "46 66 86", "4A 01", "4A 03", "4A 04",
                                "4A 06", "4A 05"}));
    auto lines = app->take();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "mode 3 status 0");
    EXPECT_EQ(lines[3], "grade status 0");
    EXPECT_EQ(lines[6], "read mode status 0 mode 3");

    ASSERT_TRUE(connection->trainerInitSpindown());
    runtime.advance(1s);
    EXPECT_EQ(app->take(), (Lines{"init spindown [0 0 0]", "init spindown status 0"}));
    runtime.advance(15s);
    EXPECT_EQ(app->take(), (Lines{"spindown 14.2 23.15 16"}));
}

TEST_F(TrainerScenario, AnUnansweredCommandIsWrittenEveryFiveSeconds) {
    // A trainer that stops answering.
    auto spec = *world->peripheral(sim::ble::kBuiltinPowerTrainerId);
    ASSERT_FALSE(spec.answers.empty());
    world->setLatency(std::chrono::hours(1));
    ASSERT_TRUE(connection->trainerSetErgMode(250));
    runtime.advance(16s);
    EXPECT_EQ(written(), (Lines{"42 FA 00", "42 FA 00", "42 FA 00", "42 FA 00"}));
    EXPECT_TRUE(app->take().empty());
}

namespace {

// The built-in trainer reached through the hardware connector, as an application holds it.
struct TrainerThroughTheConnector : ::testing::Test {
    ScratchHome home;
    std::shared_ptr<sim::ble::World> world = sim::ble::makeBuiltinWorld();
    std::optional<sim_device::Scenario> scenario;
    std::shared_ptr<VLBikePowerConnection> connection;
    std::shared_ptr<RecordingDelegate> app = std::make_shared<RecordingDelegate>();

    void SetUp() override {
        VLRegisterBikePowerProfile();
        scenario.emplace(world);
        // This very trainer: a connection to it ends once its link stays away too long.
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_BIKE_POWER);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        auto device = std::make_shared<VLDeviceParams>();
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        device->setDeviceUUIDString(sim::ble::kBuiltinPowerTrainerId);
        params->setDevice1(device);
        VLError error;
        connection = std::dynamic_pointer_cast<VLBikePowerConnection>(
            scenario->connector->requestSensorConnection(params, 0, &error));
        ASSERT_TRUE(connection) << error.text;
        connection->setBtDelegate(app);
        scenario->runtime.advanceSeconds(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        app->take();
    }
    void TearDown() override {
        if (connection)
            connection->disconnect();
        scenario->runtime.advanceSeconds(1);
    }
};

}  // namespace

// A trainer that says each answer twice: each request is told its answer once.
TEST_F(TrainerThroughTheConnector, AnAnswerTheTrainerSaysTwiceIsToldOnce) {
    world->setConduct(sim::ble::kBuiltinPowerTrainerId,
                      sim::ble::Conduct{sim::ble::Conduct::Answers::Twice});
    ASSERT_TRUE(connection->trainerSetGrade(0.05f));
    scenario->runtime.advanceSeconds(2);
    EXPECT_EQ(app->take(), (Lines{"grade 0.0499878 [0 0 0]", "grade status 0"}));
    ASSERT_TRUE(connection->trainerReadFeatureEnabledState(1));
    scenario->runtime.advanceSeconds(40);
    EXPECT_EQ(app->take().size(), 1u);
}

// A feature number is one byte on the air: one beyond it is refused at once, never sent as
// another feature (271 is not feature 15, nor -1 feature 255).
TEST_F(TrainerThroughTheConnector, AFeatureBeyondOneByteIsRefusedAtOnce) {
    for (int32_t feature : {-1, 256, 271}) {
        SCOPED_TRACE(feature);
        EXPECT_FALSE(connection->trainerSetFeatureEnabledState(feature, true));
        EXPECT_FALSE(connection->trainerReadFeatureEnabledState(feature));
    }
    scenario->runtime.advanceSeconds(2);
    for (const auto& w : world->writes())
        EXPECT_TRUE(w.value.empty() || (w.value[0] != 0x54 && w.value[0] != 0x55))
            << hex(w.value);
    EXPECT_TRUE(app->take().empty());
    ASSERT_TRUE(connection->trainerSetFeatureEnabledState(255, true));
}

// The radio goes off with a feature setting waiting for its answer, and the application ends
// the connection while the link is away: the setting ends there, told once (no answer) with the
// feature and state it asked, before the connection lets its delegates go.
TEST_F(TrainerThroughTheConnector, ARequestOpenWhenTheConnectionEndsIsToldThere) {
    world->setConduct(sim::ble::kBuiltinPowerTrainerId,
                      sim::ble::Conduct{sim::ble::Conduct::Answers::Never});
    ASSERT_TRUE(connection->trainerSetFeatureEnabledState(1, true));
    scenario->runtime.advanceSeconds(1);
    world->setState(platform::ble::CentralState::PoweredOff);
    scenario->runtime.advanceSeconds(20);
    EXPECT_TRUE(app->take().empty());
    connection->disconnect();
    scenario->runtime.advanceSeconds(1);
    EXPECT_EQ(app->take(), (Lines{"set feature 255 1 1"}));
    connection.reset();
}

// A request asked again while it waits for its answer is one request with it only when nothing
// waits behind it. With another request between the two asks, the second ask takes its own turn
// after it: the trainer is left with what the application asked last, and each ask is answered
// in the order asked.
TEST_F(TrainerThroughTheConnector, ARequestAskedAgainBehindAnotherTakesItsOwnTurn) {
    struct Case {
        const char* name;
        std::vector<std::function<bool(VLBikePowerConnection&)>> asked;
        Lines writes;   // the opcodes written to the control point, in order
        Lines answers;  // what the application hears, in order
    };
    auto erg = [](VLBikePowerConnection& c) { return c.trainerSetErgMode(200); };
    auto grade = [](VLBikePowerConnection& c) { return c.trainerSetGrade(0.03f); };
    auto feature = [](VLBikePowerConnection& c) { return c.trainerReadFeatureEnabledState(1); };
    const std::vector<Case> cases = {
        {"a read asked twice", {feature, feature}, {"55", "55"}, {"feature", "feature"}},
        {"a read asked again behind a grade",
         {feature, grade, feature},
         {"55", "46", "55"},
         {"feature", "grade", "feature"}},
        {"a target asked again behind a grade",
         {erg, grade, erg},
         {"42", "46", "42"},
         {"mode", "grade", "mode"}},
    };
    const auto controlPoint = *Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer takes two seconds: every request is asked while the first waits.
        world->setConduct(sim::ble::kBuiltinPowerTrainerId,
                          sim::ble::Conduct{sim::ble::Conduct::Answers::Late, 2s});
        world->clearWrites();
        for (const auto& ask : c.asked)
            ASSERT_TRUE(ask(*connection));
        scenario->runtime.advanceSeconds(20);
        Lines writes;
        for (const auto& w : world->writes())
            if (w.characteristic == controlPoint)
                writes.push_back(hex(Bytes{w.value.at(0)}));
        EXPECT_EQ(writes, c.writes);
        Lines answers;
        for (const auto& line : app->take()) {
            if (line.starts_with("read feature"))
                answers.push_back("feature");
            else if (line.starts_with("grade status"))
                answers.push_back("grade");
            else if (line.starts_with("mode 2 status"))
                answers.push_back("mode");
        }
        EXPECT_EQ(answers, c.answers);
    }
}
