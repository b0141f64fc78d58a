// The thermometer, blood pressure and glucose services on simulated devices, their connections,
// and one scenario per service through the hardware connector.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "VLConnector/sensors/health/VLBTLEBloodPressureService.h"
#include "VLConnector/sensors/health/VLBTLEGlucoseService.h"
#include "VLConnector/sensors/health/VLBTLEHealthThermometerService.h"
#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "VLConnector/sensors/health/tests/HealthTestBytes.h"
#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "platform/ble/Types.h"

using namespace sim_device;
using namespace platform::ble;

namespace {

using healthtest::concat;
using healthtest::kDateTime;

sim::ble::PeripheralSpec thermometer() {
    return deviceSpec({service(0x1809, {characteristic(0x2A1C, kPropertyIndicate),
                                        characteristic(0x2A1D, kPropertyRead, {0x02}),
                                        characteristic(0x2A1E, kPropertyNotify),
                                        characteristic(0x2A21, kPropertyRead | kPropertyIndicate,
                                                       {0x3C, 0x00})})},
                      "THERMO");
}

sim::ble::PeripheralSpec bloodPressureMonitor() {
    return deviceSpec({service(0x1810, {characteristic(0x2A35, kPropertyIndicate),
                                        characteristic(0x2A36, kPropertyNotify),
                                        characteristic(0x2A49, kPropertyRead, {0x01, 0x00})})},
                      "BP CUFF");
}

// Record 1 announces its context; record 2 has none.
const Bytes kGlucoseRecord1 = concat({{0x12, 0x01, 0x00}, kDateTime, {0x5C, 0xB0, 0x11}});
const Bytes kGlucoseRecord2 = concat({{0x02, 0x02, 0x00}, kDateTime, {0x64, 0xB0, 0x11}});

// A glucose measurement of `mgdl` (in kg/L, exponent -5), announcing a context when asked.
Bytes glucoseMeasurement(uint16_t sequence, uint16_t mgdl, bool contextFollows) {
    return concat({{static_cast<uint8_t>(contextFollows ? 0x12 : 0x02),
                    static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8)},
                   kDateTime,
                   {static_cast<uint8_t>(mgdl), static_cast<uint8_t>(0xB0 | (mgdl >> 8)), 0x11}});
}

// A measurement context with its meal (or with no field at all for meal 0).
Bytes glucoseContext(uint16_t sequence, uint8_t meal) {
    Bytes v{static_cast<uint8_t>(meal ? 0x02 : 0x00), static_cast<uint8_t>(sequence),
            static_cast<uint8_t>(sequence >> 8)};
    if (meal)
        v.push_back(meal);
    return v;
}

sim::ble::PeripheralSpec glucoseMeter() {
    auto spec =
        deviceSpec({service(0x1808, {characteristic(0x2A18, kPropertyNotify),
                                     characteristic(0x2A34, kPropertyNotify),
                                     characteristic(0x2A51, kPropertyRead, {0x03, 0x00}),
                                     characteristic(0x2A52, kPropertyWrite | kPropertyIndicate)})},
                   "GLUCO");
    // "Report all stored records": both records, then the general answer (success).
    sim::ble::AnswerRule all;
    all.written = characteristicUuid(0x2A52);
    all.prefix = {0x01, 0x01};
    all.respond = [](const Bytes&) {
        // The first record has a context, sent after it; the second has none.
        return std::vector<sim::ble::Reply>{
            {characteristicUuid(0x2A18), glucoseMeasurement(1, 92, true), 10ms},
            {characteristicUuid(0x2A34), glucoseContext(1, 3), 15ms},
            {characteristicUuid(0x2A18), kGlucoseRecord2, 20ms},
            {characteristicUuid(0x2A52), {0x06, 0x00, 0x01, 0x01}, 30ms}};
    };
    spec.answers.push_back(all);
    return spec;
}

struct GlucoseRecorder : VLBTLEGlucoseDelegate {
    std::vector<std::shared_ptr<VLBTLEGlucoseData>> records;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> answers;
    std::vector<std::shared_ptr<VLSensorConnection>> from;
    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>& c,
                                           const std::shared_ptr<VLBTLEGlucoseData>& r) override {
        records.push_back(r);
        from.push_back(c);
    }
    void glucoseConnectionDidReceiveCommandResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                    int32_t response,
                                                    const std::vector<uint8_t>& data) override {
        answers.emplace_back(response, data);
        from.push_back(c);
    }
};

// A glucose meter that the test plays itself, bound to a service with a recorder as delegate.
sim::ble::PeripheralSpec silentGlucoseMeter() {
    auto spec = glucoseMeter();
    spec.answers.clear();
    return spec;
}

struct PlayedGlucoseMeter {
    SimDevice device{silentGlucoseMeter()};
    std::shared_ptr<VLBTLEGlucoseService> service = std::make_shared<VLBTLEGlucoseService>();
    std::shared_ptr<GlucoseRecorder> recorder = std::make_shared<GlucoseRecorder>();
    PlayedGlucoseMeter() {
        service->setDelegate(recorder);
        device.start(service);
    }
    ~PlayedGlucoseMeter() { service->prepareForDelete(); }
};

}  // namespace

TEST(HealthThermometerService, SnapshotsComeFromTheMeasurementOnly) {
    SimDevice d(thermometer());
    auto service = std::make_shared<VLBTLEHealthThermometerService>();
    d.start(service);
    ASSERT_TRUE(service->temperatureTypeCh());
    EXPECT_TRUE(service->temperatureTypeCh()->hasData());
    ASSERT_TRUE(service->measurementIntervalCh());
    EXPECT_EQ(service->measurementIntervalCh()->usMeasurementInterval(), 60);
    EXPECT_EQ(service->getDataUsingLock(), nullptr);  // the type alone makes no snapshot
    d.notify(0x2A1E, {0x00, 0x72, 0x01, 0x00, 0xFF});
    EXPECT_EQ(service->getDataUsingLock(), nullptr);  // nor the intermediate temperature

    d.notify(0x2A1C, {0x05, 0xDA, 0x03, 0x00, 0xFF, 0x03});
    auto data = std::dynamic_pointer_cast<VLHealthThermometerData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_NEAR(data->temperature().value_or(-1), 37.0f, 1e-4);
    EXPECT_EQ(data->temperatureType(), 3);
    service->reset();
    EXPECT_EQ(service->getDataUsingLock(), nullptr);
}

TEST(BloodPressureService, CuffPressureWhileMeasuringThenTheResult) {
    SimDevice d(bloodPressureMonitor());
    auto service = std::make_shared<VLBTLEBloodPressureService>();
    d.start(service);
    EXPECT_TRUE(service->hasData());                  // the feature was read
    EXPECT_EQ(service->getDataUsingLock(), nullptr);  // but there is nothing to show

    d.notify(0x2A36, {0x00, 0x96, 0x00, 0xFF, 0x07, 0xFF, 0x07});
    auto data = std::dynamic_pointer_cast<VLBloodPressureData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->isMeasurementInProgress());
    EXPECT_FLOAT_EQ(data->cuffPressure().value_or(-1), 150.0f);
    // The cuff's "not a number" in the positions it does not use is no pressure.
    EXPECT_FALSE(data->diastolic());
    EXPECT_FALSE(data->meanArterialPressure());
    EXPECT_EQ(data->pstStatus(), nullptr);

    d.notify(0x2A35, {0x18, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00, 0x02, 0x1D, 0x00});
    data = std::dynamic_pointer_cast<VLBloodPressureData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->isMeasurementInProgress());
    EXPECT_FALSE(data->cuffPressure());
    EXPECT_FLOAT_EQ(data->systolic().value_or(-1), 120.0f);
    EXPECT_FLOAT_EQ(data->diastolic().value_or(-1), 80.0f);
    EXPECT_FALSE(data->heartRate());  // the cuff sent no pulse rate
    EXPECT_EQ(data->userId(), 2);
    ASSERT_TRUE(data->pstStatus());
    EXPECT_TRUE(data->pstStatus()->bBodyMovementDetected);
    EXPECT_FALSE(data->pstStatus()->bCuffTooLoose);
    EXPECT_TRUE(data->pstStatus()->bIrregularPulseDetected);
    EXPECT_EQ(data->pstStatus()->pulseRange, 3);
    EXPECT_FALSE(data->pstStatus()->bImproperPosition);
}

TEST(GlucoseService, RecordsAndAnswersReachTheDelegateAtOnce) {
    auto spec = glucoseMeter();
    spec.answers.clear();  // the test plays the meter
    SimDevice d(spec);
    auto service = std::make_shared<VLBTLEGlucoseService>();
    EXPECT_EQ(service->getData(), nullptr);
    EXPECT_FALSE(service->sendRecordCommand(1, 1, std::nullopt));  // not bound yet
    auto recorder = std::make_shared<GlucoseRecorder>();
    service->setDelegate(recorder);
    d.start(service);

    // One command at a time: the second goes out once the first has its answer.
    ASSERT_TRUE(service->sendRecordCommand(1, 1, std::nullopt));
    ASSERT_TRUE(service->sendRecordCommand(4, 3, Bytes{0x01, 0x05, 0x00}));
    EXPECT_EQ(d.writesTo(0x2A52), (std::vector<Bytes>{{0x01, 0x01}}));

    d.notify(0x2A34, {0x02, 0x01, 0x00, 0x04});
    d.notify(0x2A18, kGlucoseRecord1);
    d.notify(0x2A52, {0x06, 0x00, 0x01, 0x01});  // the answer ends the transfer
    d.notify(0x2A52, {0x06});                    // the opcode alone reaches nobody
    d.runtime.runUntilIdle();
    EXPECT_EQ(d.writesTo(0x2A52),
              (std::vector<Bytes>{{0x01, 0x01}, {0x04, 0x03, 0x01, 0x05, 0x00}}));
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(recorder->answers[0].first, 6);
    EXPECT_EQ(recorder->answers[0].second, (std::vector<uint8_t>{0x00, 0x01, 0x01}));
    ASSERT_EQ(recorder->records.size(), 1u);
    const auto& record = *recorder->records[0];
    EXPECT_FLOAT_EQ(record.pstGlucoseMeasurement()->concentration.value_or(-1), 92.0f);
    EXPECT_EQ(record.pstGlucoseMeasurement()->usSequence, 1);
    EXPECT_EQ(record.pstGlucoseMeasurementContext()->mealInfo, 4);
    EXPECT_TRUE(record.pstDeviceFeatures()->bLowBatteryDetect);
    EXPECT_TRUE(record.pstDeviceFeatures()->bSensorMalfunctionDetect);
    for (const auto& c : recorder->from)
        EXPECT_EQ(c, nullptr);
}

TEST(GlucoseService, EachRecordGetsTheContextWithItsSequenceNumber) {
    struct Event {
        uint16_t characteristic;
        Bytes value;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        // Per record "measurement's sequence/context's sequence/meal"; "answer" for an answer.
        std::vector<std::string> delivered;
    };
    auto m = [](uint16_t seq, bool contextFollows) {
        return Event{0x2A18, glucoseMeasurement(seq, 90 + seq, contextFollows)};
    };
    auto c = [](uint16_t seq, uint8_t meal) { return Event{0x2A34, glucoseContext(seq, meal)}; };
    const Event answer{0x2A52, {0x06, 0x00, 0x01, 0x01}};
    const Case cases[] = {
        {"contexts after their records",
         {m(1, true), c(1, 1), m(2, true), c(2, 2)},
         {"1/1/1", "2/2/2"}},
        {"contexts before their records",
         {c(1, 1), m(1, true), c(2, 2), m(2, true)},
         {"1/1/1", "2/2/2"}},
        {"every context ahead of the records",
         {c(1, 1), c(2, 2), m(1, true), m(2, true)},
         {"1/1/1", "2/2/2"}},
        {"a record without context gets none",
         {m(1, true), c(1, 1), m(2, false), m(3, true), c(3, 3)},
         {"1/1/1", "2/0/0", "3/3/3"}},
        {"a context carries only its own fields",
         {m(1, true), c(1, 4), m(2, true), c(2, 0)},
         {"1/1/4", "2/2/0"}},
        {"an announced context that never comes", {m(1, true), m(2, false)}, {"1/0/0", "2/0/0"}},
        {"the answer follows every record", {m(1, true), answer}, {"1/0/0", "answer"}},
        {"a context for another record is not taken",
         {m(1, true), c(7, 5), m(2, false), c(2, 0)},
         {"1/0/0", "2/0/0"}},
        {"a record that announces no context takes none that came early",
         {c(7, 3), m(7, false)},
         {"7/0/0"}},
        {"a context of an earlier transfer is not taken",
         {c(7, 3), answer, m(7, false)},
         {"answer", "7/0/0"}},
        {"nor by a record that announces one",
         {c(7, 3), answer, m(7, true), answer},
         {"answer", "7/0/0", "answer"}},
        {"a context after the transfer's answer belongs to none",
         {m(1, true), answer, c(1, 3), m(1, true), answer},
         {"1/0/0", "answer", "1/0/0", "answer"}},
        {"once the next transfer's records come, contexts are kept for them again",
         {m(1, true), answer, c(1, 3), m(2, false), c(1, 4), m(1, true), answer},
         {"1/0/0", "answer", "2/0/0", "1/1/4", "answer"}},
    };
    for (const auto& k : cases) {
        PlayedGlucoseMeter meter;
        auto& d = meter.device;
        auto& recorder = meter.recorder;
        std::vector<std::string> delivered;
        auto take = [&] {
            d.runtime.runUntilIdle();
            for (const auto& r : recorder->records)
                delivered.push_back(std::to_string(r->pstGlucoseMeasurement()->usSequence) + "/" +
                                    std::to_string(r->pstGlucoseMeasurementContext()->usSequence) +
                                    "/" +
                                    std::to_string(r->pstGlucoseMeasurementContext()->mealInfo));
            for (size_t i = 0; i < recorder->answers.size(); ++i)
                delivered.push_back("answer");
            recorder->records.clear();
            recorder->answers.clear();
        };
        for (const auto& e : k.events) {
            // An answer answers a report asked; one that answers none reaches nobody.
            if (e.characteristic == 0x2A52) {
                ASSERT_TRUE(meter.service->sendRecordCommand(1, 1, std::nullopt));
            }
            d.notify(e.characteristic, e.value);
            take();
        }
        EXPECT_EQ(delivered, k.delivered) << k.name;
    }
}

TEST(GlucoseService, ARecordWaitsForItsContextOnlySoLong) {
    PlayedGlucoseMeter meter;
    auto& d = meter.device;
    auto& service = meter.service;
    auto& recorder = meter.recorder;
    d.notify(0x2A34, glucoseContext(1, 2));
    d.notify(0x2A18, glucoseMeasurement(1, 92, true));
    d.notify(0x2A18, glucoseMeasurement(2, 95, true));
    d.runtime.advanceSeconds(VLBTLEGlucoseService::kContextWait - 0.1);
    ASSERT_EQ(recorder->records.size(), 1u);
    EXPECT_EQ(recorder->records[0]->pstGlucoseMeasurementContext()->mealInfo, 2);
    // The snapshot pulled meanwhile does not show the first record's context either.
    auto pulled = std::static_pointer_cast<VLBTLEGlucoseData>(service->getDataUsingLock());
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->pstGlucoseMeasurement()->usSequence, 2);
    EXPECT_EQ(pulled->pstGlucoseMeasurementContext()->mealInfo, 0);
    d.runtime.advanceSeconds(0.2);
    ASSERT_EQ(recorder->records.size(), 2u);
    EXPECT_EQ(recorder->records[1]->pstGlucoseMeasurement()->usSequence, 2);
    EXPECT_EQ(recorder->records[1]->pstGlucoseMeasurementContext()->usSequence, 0);
    // A late context finds no record waiting and is kept for one still to come.
    d.notify(0x2A34, glucoseContext(2, 4));
    d.runtime.runUntilIdle();
    EXPECT_EQ(recorder->records.size(), 2u);
}

TEST(GlucoseService, APulledSnapshotShowsAContextOnlyForARecordThatAnnouncesOne) {
    struct {
        bool announced;
        uint8_t meal;
    } cases[] = {{false, 0}, {true, 3}};
    for (const auto& c : cases) {
        PlayedGlucoseMeter meter;
        meter.device.notify(0x2A34, glucoseContext(7, 3));
        meter.device.notify(0x2A18, glucoseMeasurement(7, 92, c.announced));
        meter.device.runtime.runUntilIdle();
        auto pulled =
            std::static_pointer_cast<VLBTLEGlucoseData>(meter.service->getDataUsingLock());
        ASSERT_TRUE(pulled);
        EXPECT_EQ(pulled->pstGlucoseMeasurementContext()->mealInfo, c.meal) << c.announced;
    }
}

TEST(HealthConnections, CommandsNeedTheirServiceOrDecoder) {
    platform::ManualRuntime runtime;
    EXPECT_FALSE(VLBTLEGlucoseConnection().sendRecordCommand(1, 1, std::nullopt));
    EXPECT_FALSE(VLGlucoseConnection().setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5}));
    EXPECT_FALSE(VLGlucoseConnection().setAlertLevelsRising(1, 2, 180, 70));
    EXPECT_FALSE(VLHealthThermometerConnection().healthThermometerService());
    EXPECT_FALSE(VLBloodPressureConnection().getBloodPressureData());
}

TEST(HealthScenario, AThermometerThroughTheConnector) {
    VLRegisterHealthProfiles();
    auto world = sim::ble::World::create();
    auto spec = thermometer();
    spec.services[0].characteristics[0].notify =
        sim::ble::NotifyScript{2s, {{0x00, 0x71, 0x01, 0x00, 0xFF}}, {}};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect<VLHealthThermometerConnection>(VL_SENSORTYPE_HEALTH_THERMOMETER);
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto data = connection->getHealthThermometerData();
    ASSERT_TRUE(data);
    EXPECT_NEAR(data->temperature().value_or(-1), 36.9f, 1e-4);
    EXPECT_EQ(data->btleCommonData()->deviceName(), "THERMO");
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

TEST(HealthScenario, ABloodPressureMonitorThroughTheConnector) {
    VLRegisterHealthProfiles();
    auto world = sim::ble::World::create();
    auto spec = bloodPressureMonitor();
    spec.services[0].characteristics[0].notify =
        sim::ble::NotifyScript{3s, {{0x00, 0x7D, 0x00, 0x52, 0x00, 0x60, 0x00}}, {}};
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect<VLBloodPressureConnection>(VL_SENSORTYPE_BLOOD_PRESSURE);
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto data = connection->getBloodPressureData();
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->systolic().value_or(-1), 125.0f);
    EXPECT_FLOAT_EQ(data->diastolic().value_or(-1), 82.0f);
    EXPECT_TRUE(connection->bloodPressureService());
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

namespace {

// What a thermometer or a blood pressure monitor shows through its connection at one moment.
struct Shown {
    bool present = false;
    bool inProgress = false;
    // The temperature; the cuff pressure while measuring, else the systolic; the concentration.
    std::optional<float> value;
    bool stale = false;
};

// One moment: what the device sends (or a drop of its link), how long after that the
// application looks, and what it sees.
struct Moment {
    const char* what;
    std::optional<std::pair<uint16_t, Bytes>> sent;  // characteristic and value
    bool dropLink;
    double after;
    Shown shown;
};

}  // namespace

// A snapshot is as old as the newest measurement it shows (or the glucose meter's features, read
// once when connecting): a device gone quiet, or out of reach after its link dropped, reads stale.
// A drop ends a blood pressure measurement in progress: the cuff pressure it had reached is no
// longer shown as running.
TEST(HealthScenario, ASnapshotIsAsOldAsItsMeasurementAndADropEndsOneInProgress) {
    VLRegisterHealthProfiles();
    struct Case {
        const char* name;
        sim::ble::PeripheralSpec spec;
        VLSensorType type;
        std::vector<Moment> moments;
    };
    const Bytes cuff150{0x00, 0x96, 0x00, 0xFF, 0x07, 0xFF, 0x07};
    const Bytes cuff160{0x00, 0xA0, 0x00, 0xFF, 0x07, 0xFF, 0x07};
    const Bytes result125{0x00, 0x7D, 0x00, 0x52, 0x00, 0x60, 0x00};
    const Bytes celsius369{0x00, 0x71, 0x01, 0x00, 0xFF}, celsius370{0x00, 0x72, 0x01, 0x00, 0xFF};
    const Bytes record92 = glucoseMeasurement(1, 92, false);
    const Case cases[] = {
        {"blood pressure",
         bloodPressureMonitor(),
         VL_SENSORTYPE_BLOOD_PRESSURE,
         {{"the cuff inflates", std::pair{0x2A36, cuff150}, false, 0.5, {true, true, 150, false}},
          {"4 s on", {}, false, 4, {true, true, 150, false}},
          {"the cuff says nothing more", {}, false, 2, {true, true, 150, true}},
          {"the result", std::pair{0x2A35, result125}, false, 0.5, {true, false, 125, false}},
          {"a new measurement", std::pair{0x2A36, cuff160}, false, 0.5, {true, true, 160, false}},
          {"the link drops", {}, true, 0.5, {true, false, 125, false}},
          {"30 s later", {}, false, 30, {true, false, 125, true}}}},
        {"thermometer",
         thermometer(),
         VL_SENSORTYPE_HEALTH_THERMOMETER,
         {{"a temperature", std::pair{0x2A1C, celsius369}, false, 0.5, {true, false, 36.9f, false}},
          {"4 s on", {}, false, 4, {true, false, 36.9f, false}},
          {"the thermometer says nothing more", {}, false, 2, {true, false, 36.9f, true}},
          {"another", std::pair{0x2A1C, celsius370}, false, 0.5, {true, false, 37.0f, false}},
          {"the link drops", {}, true, 0.5, {true, false, 37.0f, false}},
          {"30 s later", {}, false, 30, {true, false, 37.0f, true}}}},
        {"glucose meter",
         glucoseMeter(),
         VL_SENSORTYPE_BTLE_GLUCOSE,
         {{"the features, read when connecting", {}, false, 0, {true, false, std::nullopt, true}},
          {"a record", std::pair{0x2A18, record92}, false, 0.5, {true, false, 92, false}},
          {"4 s on", {}, false, 4, {true, false, 92, false}},
          {"the meter says nothing more", {}, false, 2, {true, false, 92, true}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device sends what the test gives it, on its next notification slot.
        auto outbox = std::make_shared<std::map<uint16_t, std::deque<Bytes>>>();
        auto spec = c.spec;
        for (auto& characteristic : spec.services[0].characteristics) {
            const auto number = VLUUIDServices::shortUUID(characteristic.uuid);
            characteristic.notify = sim::ble::NotifyScript{100ms, {}, [outbox, number] {
                                                               auto& queue = (*outbox)[number];
                                                               if (queue.empty())
                                                                   return Bytes{};
                                                               Bytes next = queue.front();
                                                               queue.pop_front();
                                                               return next;
                                                           }};
        }
        auto world = sim::ble::World::create();
        world->addPeripheral(spec);
        Scenario s(world);
        auto connection = s.connect<VLSensorConnection>(c.type);
        ASSERT_TRUE(connection);
        s.runtime.advanceSeconds(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        for (const auto& m : c.moments) {
            SCOPED_TRACE(m.what);
            if (m.sent)
                (*outbox)[m.sent->first].push_back(m.sent->second);
            if (m.dropLink) {
                world->setConnectLatency(60s);  // out of reach for a minute
                world->dropLink(kDeviceId);
            }
            s.runtime.advanceSeconds(m.after);
            Shown shown;
            if (auto bp = std::dynamic_pointer_cast<VLBloodPressureData>(connection->getData())) {
                shown = {true, bp->isMeasurementInProgress(),
                         bp->isMeasurementInProgress() ? bp->cuffPressure() : bp->systolic(),
                         bp->isDataStale()};
            } else if (auto t = std::dynamic_pointer_cast<VLHealthThermometerData>(
                           connection->getData())) {
                shown = {true, false, t->temperature(), t->isDataStale()};
            } else if (auto g =
                           std::dynamic_pointer_cast<VLBTLEGlucoseData>(connection->getData())) {
                shown = {true, false, g->pstGlucoseMeasurement()->concentration, g->isDataStale()};
            }
            EXPECT_EQ(shown.present, m.shown.present);
            EXPECT_EQ(shown.inProgress, m.shown.inProgress);
            ASSERT_EQ(shown.value.has_value(), m.shown.value.has_value());
            if (m.shown.value) {
                EXPECT_NEAR(*shown.value, *m.shown.value, 1e-4);
            }
            EXPECT_EQ(shown.stale, m.shown.stale);
        }
        connection->disconnect();
        s.runtime.advanceSeconds(1);
    }
}

TEST(HealthScenario, StoredGlucoseRecordsReachTheDelegateSetAfterConnecting) {
    VLRegisterHealthProfiles();
    auto world = sim::ble::World::create();
    world->addPeripheral(glucoseMeter());
    Scenario s(world);
    auto connection = s.connect<VLBTLEGlucoseConnection>(VL_SENSORTYPE_BTLE_GLUCOSE);
    ASSERT_TRUE(connection);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // Before any record the snapshot carries the meter's features only.
    auto before = connection->getGlucoseData();
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->pstDeviceFeatures()->bSensorMalfunctionDetect);
    EXPECT_EQ(before->pstGlucoseMeasurement()->usSequence, 0);

    // Set on the parent after its child won: kept in the child, answered as the parent.
    auto recorder = std::make_shared<GlucoseRecorder>();
    connection->setGlucoseDelegate(recorder);
    EXPECT_EQ(connection->glucoseDelegate(), recorder);
    EXPECT_FALSE(connection->sendRecordCommand(0x101, 1, std::nullopt));
    ASSERT_TRUE(connection->sendRecordCommand(1, 1, std::nullopt));
    s.runtime.advanceSeconds(1);
    ASSERT_EQ(recorder->records.size(), 2u);
    EXPECT_EQ(recorder->records[0]->pstGlucoseMeasurementContext()->usSequence, 1);
    EXPECT_EQ(recorder->records[0]->pstGlucoseMeasurementContext()->mealInfo, 3);
    EXPECT_FLOAT_EQ(recorder->records[1]->pstGlucoseMeasurement()->concentration.value_or(-1),
                    100.0f);
    EXPECT_EQ(recorder->records[1]->pstGlucoseMeasurementContext()->mealInfo, 0);
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(recorder->answers[0].second, (std::vector<uint8_t>{0x00, 0x01, 0x01}));
    for (const auto& c : recorder->from)
        EXPECT_EQ(c, connection);
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

namespace {

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return 1.0f; }
};

class FakeMonitor : public VLGenericDevice, public VLGlucoseSensorLink {
  public:
    std::shared_ptr<VLGlucoseDelegate> delegate;
    std::vector<uint8_t> key;
    void setDelegate(std::weak_ptr<VLGlucoseDelegate> d) override { delegate = d.lock(); }
    bool setAlertLevelsRising(int32_t, int32_t, uint16_t, uint16_t) override { return true; }
    bool setPermissionKey(const std::vector<uint8_t>& k, const std::vector<uint8_t>& id) override {
        if (k.size() != 4 || id.size() != 5)
            return false;
        key = k;
        return true;
    }
};

struct MonitorApp : VLGlucoseDelegate {
    std::vector<std::shared_ptr<VLSensorConnection>> from;
    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>& c,
                                           const std::shared_ptr<VLGlucoseData>&) override {
        from.push_back(c);
    }
};

}  // namespace

TEST(HealthConnections, TheAntGlucoseMonitorAnswersThroughItsConnection) {
    platform::ManualRuntime runtime;
    VLRegisterHealthProfiles();
    auto transport = std::make_shared<FakeTransport>();
    auto monitor = std::make_shared<FakeMonitor>();
    transport->device = monitor;
    auto connection = std::dynamic_pointer_cast<VLGlucoseConnection>(
        VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_GLUCOSE, VL_NETWORKTYPE_ANTPLUS, 0, transport}));
    ASSERT_TRUE(connection);
    auto app = std::make_shared<MonitorApp>();
    connection->setGlucoseDelegate(app);
    EXPECT_FALSE(connection->setPermissionKey({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}));
    EXPECT_TRUE(monitor->key.empty());
    EXPECT_TRUE(connection->setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5}));
    EXPECT_TRUE(connection->setAlertLevelsRising(2, -2, 180, 70));

    connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(monitor->delegate.get(), static_cast<VLGlucoseDelegate*>(connection.get()));
    monitor->delegate->glucoseConnectionDidReceiveRecord(nullptr,
                                                         std::make_shared<VLGlucoseData>());
    ASSERT_EQ(app->from.size(), 1u);
    EXPECT_EQ(app->from[0], connection);
    connection->disconnect();
    EXPECT_FALSE(monitor->delegate);
}
