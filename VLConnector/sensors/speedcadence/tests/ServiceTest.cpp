#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "CscWorld.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/sensors/speedcadence/VLBTLEBikeSpeedCadenceService.h"

using namespace csc_test;

namespace {

// Every answer the service reports, with the thread it came on.
struct Recorder : VLBikeSpeedCadenceDelegate {
    std::vector<std::string> calls;
    std::shared_ptr<VLOdometerHistory> history;
    bool allOnMainWithoutConnection = true;
    void note(const std::string& call, const std::shared_ptr<VLSensorConnection>& c) {
        calls.push_back(call);
        allOnMainWithoutConnection = allOnMainWithoutConnection && VLIsMainThread() && !c;
    }
    void cscConnectionDidReceiveOdometerHistory(
        const std::shared_ptr<VLSensorConnection>& c,
        const std::shared_ptr<VLOdometerHistory>& h) override {
        note("history", c);
        history = h;
    }
    void cscConnectionDidResetOdometer(const std::shared_ptr<VLSensorConnection>& c,
                                       bool success) override {
        note(std::string("reset ") + (success ? "YES" : "NO"), c);
    }
    void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>& c,
                                          bool success, uint16_t n, uint16_t d) override {
        note("gear " + std::string(success ? "YES " : "NO ") + std::to_string(n) + "/" +
                 std::to_string(d),
             c);
    }
    void cscConnectionDidReceiveSetGearRatioResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                     bool success) override {
        note(std::string("set gear ") + (success ? "YES" : "NO"), c);
    }
};

struct CommonData : VLBTLEServiceDelegate {
    void btleServiceRequestsCommonDataConfiguration(VLBTLEServiceProcessor&,
                                                    VLBTLECommonData& data) override {
        data.setDeviceName("SPDCAD 7777");
    }
};

struct ServiceFixture : CscWorld {
    Settings settings;
    std::shared_ptr<VLBTLEBikeSpeedCadenceService> service =
        std::make_shared<VLBTLEBikeSpeedCadenceService>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<CommonData> common = std::make_shared<CommonData>();

    explicit ServiceFixture(const sim::ble::PeripheralSpec& spec) : CscWorld(spec) {
        router->service = service;
        service->setDelegate(recorder);
        service->setServiceDelegate(common);
        EXPECT_TRUE(service->startUpdatingForService(this->service_(), peripheral));
        runtime.advance(1s);
    }
    ~ServiceFixture() { service->prepareForDelete(); }
    std::shared_ptr<platform::ble::Service> service_() const { return CscWorld::service; }

    // A notification of the sensor, one second after the last.
    void notify(uint16_t number, Bytes value) {
        runtime.advance(1s);
        auto c = characteristic(number);
        c->setValue(std::move(value));
        service->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
    }
    std::shared_ptr<VLBTLEBikeSpeedCadenceData> snapshot() {
        return std::dynamic_pointer_cast<VLBTLEBikeSpeedCadenceData>(service->getDataUsingLock());
    }
};

// Heard a second before the first: the events of the first are dated (a sensor's first packet
// may carry an event of any age, and the pair after it has no rate).
const Bytes kBefore{0x03, 0xD8, 0x00, 0x00, 0x00, 0x77, 0x08, 0x00, 0x00, 0x00, 0x94};
const Bytes kFirst{0x03, 0xD9, 0x00, 0x00, 0x00, 0x77, 0x0C, 0x01, 0x00, 0x00, 0x98};
const Bytes kSecond{0x01, 0xDB, 0x00, 0x00, 0x00, 0x18, 0x12};
const Bytes kThird{0x03, 0xDC, 0x00, 0x00, 0x00, 0x91, 0x14, 0x03, 0x00, 0x4E, 0x9F};

}  // namespace

TEST(SpeedCadenceService, SetsTheClockWhateverTheCharacteristicOrder) {
    struct Case {
        const char* name;
        std::vector<uint16_t> characteristics;
        bool vendorCommands;
        bool odometerReset;
    };
    const Case cases[] = {
        {"standard first", {0x2A5B, 0x2A55, kVendor}, true, true},
        {"vendor first", {kVendor, 0x2A5B, 0x2A55}, true, true},
        {"no SC control point", {0x2A5B, kVendor}, true, false},
        {"no vendor control point", {0x2A5B, 0x2A55}, false, true},
    };
    for (const Case& c : cases) {
        ServiceFixture f(sensorSpec(c.characteristics));
        auto writes = f.writesTo(kVendor);
        EXPECT_EQ(writes.size(), c.vendorCommands ? 1u : 0u) << c.name;
        if (!writes.empty()) {
            EXPECT_EQ(writes[0].size(), 6u) << c.name;
            EXPECT_EQ(writes[0][0], 0x04) << c.name;
        }
        EXPECT_EQ(f.service->getDeviceGearRatio(), c.vendorCommands) << c.name;
        EXPECT_EQ(f.service->setDeviceGearRatioWithNumerator(3, 2), c.vendorCommands) << c.name;
        EXPECT_EQ(f.service->requestHistoryFrom(0, 51), c.vendorCommands) << c.name;
        EXPECT_EQ(f.service->sendRecordCommand(1, 4, std::nullopt), c.vendorCommands) << c.name;
        EXPECT_EQ(f.service->setDeviceTime(), c.vendorCommands) << c.name;
        EXPECT_EQ(f.service->requestOdometerReset(1.0f), c.odometerReset) << c.name;
    }
}

TEST(SpeedCadenceService, BuildsSnapshotsFromTheMeasurements) {
    ServiceFixture f(sensorSpec({0x2A5B, 0x2A5C, 0x2A5D}));
    EXPECT_EQ(f.service->sensorType(), VL_SENSORTYPE_BIKE_SPEED_CADENCE);
    EXPECT_FALSE(f.snapshot());

    f.notify(0x2A5B, kBefore);
    f.notify(0x2A5B, kFirst);
    f.notify(0x2A5B, kSecond);
    f.notify(0x2A5B, kThird);
    EXPECT_TRUE(f.service->hasData());
    auto data = f.snapshot();
    ASSERT_TRUE(data);
    EXPECT_FALSE(f.service->hasData());
    EXPECT_EQ(data->instantWheelRPM(), 97);
    EXPECT_EQ(data->instantCrankRPM(), 65);
    EXPECT_EQ(data->accumWheelRevolutions(), 3u);
    EXPECT_FLOAT_EQ(data->accumSpeedTime(), (1441 + 633) / 1024.0f);
    EXPECT_EQ(data->accumCrankRevolutions(), 2u);
    EXPECT_FLOAT_EQ(data->accumCadenceTime(), 1870 / 1024.0f);
    EXPECT_EQ(data->ulOdometerWheelRevolutions(), 220u);
    EXPECT_GT(data->speedTimestamp(), 0);
    EXPECT_FALSE(data->speedTimestampOverflow() && data->cadenceTimestampOverflow());
    EXPECT_EQ(data->formattedSpeed(false), "12.2");  // 97 rpm on 2.096 m: 3.4 m/s
    EXPECT_EQ(data->formattedCadence(true), "65 RPM");
    ASSERT_TRUE(data->pstFeatures());
    EXPECT_TRUE(data->pstFeatures()->bSpeedMeasurementSupported);
    EXPECT_TRUE(data->pstFeatures()->bCadenceMeasurementSupported);
    EXPECT_FALSE(data->pstFeatures()->bMultipleSensorLocationsSupported);
    EXPECT_EQ(data->eSensorLocation(), 4);
    EXPECT_FALSE(data->vorlaData());
    EXPECT_EQ(data->btleCommonData()->deviceName(), "SPDCAD 7777");

    // A short value is ignored; the snapshot keeps the last good values.
    f.notify(0x2A5B, {0x03, 0xDD, 0x00});
    EXPECT_FALSE(f.service->hasData());
    EXPECT_EQ(f.snapshot()->accumWheelRevolutions(), 3u);
    // A notification that failed changes nothing either.
    auto c = f.characteristic(0x2A5B);
    c->setValue(Bytes{0x01, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x20});
    platform::ble::Error error{1, "failed"};
    f.service->peripheralDidUpdateValueForCharacteristic(f.peripheral, c, &error);
    EXPECT_EQ(f.snapshot()->ulOdometerWheelRevolutions(), 220u);

    // A reconnection keeps the measurement decoder and what it accumulated.
    auto measurement = f.service->cscMeasurementCh();
    ASSERT_TRUE(f.service->startUpdatingForService(f.service_(), f.peripheral));
    EXPECT_EQ(f.service->cscMeasurementCh(), measurement);
    EXPECT_EQ(f.snapshot()->accumWheelRevolutions(), 3u);
    f.service->reset();
    EXPECT_FALSE(f.snapshot());
}

TEST(SpeedCadenceService, TemperatureWithoutHistory) {
    ServiceFixture f(sensorSpec({0x2A5B, 0x2A1C}));
    f.notify(0x2A5B, kFirst);
    EXPECT_FALSE(f.snapshot()->vorlaData());
    f.notify(0x2A1C, {0x00, 0xD7, 0x00, 0x00, 0xFF});  // 215 x 10^-1 degrees
    auto vorla = f.snapshot()->vorlaData();
    ASSERT_TRUE(vorla);
    EXPECT_FLOAT_EQ(vorla->temperature().value_or(-1), 21.5f);
    EXPECT_EQ(vorla->odometerHistory()->getOdometerForWeek(0), -1);
    f.notify(0x2A1C, {0x00, 0xD7, 0x00});  // short: the last temperature stays
    EXPECT_FLOAT_EQ(f.snapshot()->vorlaData()->temperature().value_or(-1), 21.5f);
    // "Not a number" from the sensor is no temperature, never 8388607 degrees.
    f.notify(0x2A1C, {0x00, 0xFF, 0xFF, 0x7F, 0x00});
    EXPECT_FALSE(f.snapshot()->vorlaData()->temperature());
}

TEST(SpeedCadenceService, FetchesTheOdometerHistoryAfterSettingTheClock) {
    ServiceFixture f(answeringSensor({kVendor, 0x2A5B, 0x2A55}));
    f.runtime.advance(1s);
    // Clock set, its answer, the history request, two records and the final answer.
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{0x01, 0x04, 0x00, 0x00, 0x33, 0x00}));
    EXPECT_EQ(f.recorder->calls, std::vector<std::string>{"history"});
    ASSERT_TRUE(f.recorder->history);
    EXPECT_EQ(f.recorder->history->getWheelRevolutionsForWeek(1), 1000u);
    EXPECT_EQ(f.recorder->history->getWheelRevolutionsForWeek(2), 2000u);
    EXPECT_EQ(f.recorder->history->getWheelRevolutionsForWeek(0), VLOdometerHistory::kNoValue);

    // The first measurement completes it with the current reading and reports it again.
    f.notify(0x2A5B, kFirst);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"history", "history"}));
    EXPECT_EQ(f.recorder->history->getWheelRevolutionsForWeek(0), 217u);
    auto vorla = f.snapshot()->vorlaData();
    ASSERT_TRUE(vorla);
    EXPECT_NEAR(vorla->odometerHistory()->getOdometerForWeek(0), 217 * 2.096 / 1000, 1e-4);
    EXPECT_NEAR(vorla->odometerHistory()->getOdometerForWeek(1), 2.096, 1e-4);
    EXPECT_FALSE(vorla->temperature());  // the sensor sent none
    // The snapshot holds its own copy.
    EXPECT_NE(vorla->odometerHistory(), f.service->vlcscControlPointCh()->odometerHistory());

    // Gear ratio answers.
    EXPECT_TRUE(f.service->getDeviceGearRatio());
    EXPECT_TRUE(f.service->setDeviceGearRatioWithNumerator(3, 2));
    f.runtime.advance(1s);
    EXPECT_EQ(f.recorder->calls,
              (std::vector<std::string>{"history", "history", "gear YES 3/2", "set gear YES"}));
    EXPECT_TRUE(f.recorder->allOnMainWithoutConnection);
    // The gear answer ended the history's completion.
    EXPECT_FALSE(f.snapshot()->vorlaData());
}

TEST(SpeedCadenceService, ResetsTheOdometerInTheUsersUnit) {
    struct Case {
        const char* name;
        bool metric;
        float distance;
        bool sent;
        Bytes written;
    };
    const Case cases[] = {
        {"1 km on 2.096 m: 477.09 revolutions", true, 1.0f, true, {0x01, 0xDD, 0x01, 0x00, 0x00}},
        {"1 mile: 767.8 revolutions", false, 1.0f, true, {0x01, 0xFF, 0x02, 0x00, 0x00}},
        {"zero", true, 0.0f, true, {0x01, 0x00, 0x00, 0x00, 0x00}},
        {"negative", true, -1.0f, false, {}},
        {"not a number", true, std::nanf(""), false, {}},
        {"beyond the counter", true, 1e10f, false, {}},
    };
    for (const Case& c : cases) {
        ServiceFixture f(sensorSpec({0x2A5B, 0x2A55}));
        f.settings.settings->setUseMetricUnits(c.metric);
        EXPECT_EQ(f.service->requestOdometerReset(c.distance), c.sent) << c.name;
        auto writes = f.writesTo(0x2A55);
        EXPECT_EQ(writes, c.sent ? std::vector<Bytes>{c.written} : std::vector<Bytes>{}) << c.name;
    }

    // The sensor's answer resets the accumulation and is reported.
    ServiceFixture f(answeringSensor({0x2A5B, 0x2A55, kVendor}));
    f.runtime.advance(1s);
    f.notify(0x2A5B, kFirst);
    f.notify(0x2A5B, kSecond);
    f.runtime.runUntilIdle();
    ASSERT_TRUE(f.snapshot()->vorlaData());
    f.recorder->calls.clear();
    ASSERT_TRUE(f.service->requestOdometerReset(0));
    f.runtime.advance(1s);
    EXPECT_EQ(f.recorder->calls, std::vector<std::string>{"reset YES"});
    EXPECT_FALSE(f.snapshot());
    f.notify(0x2A5B, kThird);
    auto data = f.snapshot();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->accumWheelRevolutions(), 0u);
    EXPECT_FALSE(data->vorlaData());  // the history was cleared with it
}

// The vendor control point is made anew on every link. A request the sensor had not answered
// goes on over the new link, and the clock that every binding sets follows its answer instead
// of replacing it.
TEST(SpeedCadenceService, AnUnansweredVendorRequestGoesOnOverANewLink) {
    ServiceFixture f(sensorSpec({0x2A5B, kVendor}));
    const Bytes setGear{0x07, 0x00, 0x03, 0x00, 0x02, 0x00};
    ASSERT_EQ(f.writesTo(kVendor).size(), 1u);  // the clock
    ASSERT_TRUE(f.service->setDeviceGearRatioWithNumerator(3, 2));
    f.runtime.advance(2s);
    f.world->clearWrites();

    auto before = f.service->vlcscControlPointCh();
    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(50ms);
    f.central->connectPeripheral(f.peripheral);
    f.runtime.advance(100ms);
    f.peripheral->discoverServices(std::nullopt);
    f.runtime.advance(20ms);
    f.CscWorld::service = f.peripheral->services().at(0);
    f.peripheral->discoverCharacteristics(std::nullopt, f.CscWorld::service);
    f.runtime.advance(20ms);
    ASSERT_TRUE(f.service->startUpdatingForService(f.service_(), f.peripheral));
    EXPECT_NE(f.service->vlcscControlPointCh(), before);
    // The request goes out on the new link at once; the clock waits for its answer.
    EXPECT_EQ(f.writesTo(kVendor), (std::vector<Bytes>{setGear}));

    f.notify(kVendor, {0x06, 0x00, 0x07, 0x01});
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"set gear YES"}));
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1][0], 0x04);  // then the clock
    EXPECT_EQ(writes[1].size(), 6u);
}

// A history the application asked that the last link took with it unanswered goes on over the
// new link and ends with its own answer; the clock of the new binding (and the whole history its
// answer fetches) comes after it.
TEST(SpeedCadenceService, AHistoryAskedBeforeANewLinkIsAnsweredOverIt) {
    ServiceFixture f(sensorSpec({0x2A5B, kVendor}));
    const Bytes history{0x01, 0x04, 0x00, 0x00, 0x04, 0x00};
    ASSERT_TRUE(f.service->requestHistoryFrom(0, 4));
    f.runtime.advance(2s);
    f.world->clearWrites();

    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(50ms);
    f.central->connectPeripheral(f.peripheral);
    f.runtime.advance(100ms);
    f.peripheral->discoverServices(std::nullopt);
    f.runtime.advance(20ms);
    f.CscWorld::service = f.peripheral->services().at(0);
    f.peripheral->discoverCharacteristics(std::nullopt, f.CscWorld::service);
    f.runtime.advance(20ms);
    ASSERT_TRUE(f.service->startUpdatingForService(f.service_(), f.peripheral));
    EXPECT_EQ(f.writesTo(kVendor), (std::vector<Bytes>{history}));
    f.notify(kVendor, {0x02, 0x00, 0x01, 0x01, 0xE8, 0x03, 0x00, 0x00});
    f.notify(kVendor, {0x06, 0x00, 0x01, 0x01});
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"history"}));
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1][0], 0x04);  // then the clock
}

// Two requests asked before the sensor answered (its clock, set at binding, still waits too),
// then a new link: both go on over it in the order asked, each once the one before is answered,
// and the clock of the new binding after them. A request the sensor never answers ends with its
// time-out, told as a failed answer, and the next one goes out.
TEST(SpeedCadenceService, RequestsAskedBeforeTheSensorAnsweredAllGoOnOverANewLink) {
    ServiceFixture f(sensorSpec({0x2A5B, kVendor, 0x2A55}));
    const Bytes getGear{0x08, 0x00};
    const Bytes setGear{0x07, 0x00, 0x03, 0x00, 0x02, 0x00};
    ASSERT_TRUE(f.service->getDeviceGearRatio());
    ASSERT_TRUE(f.service->setDeviceGearRatioWithNumerator(3, 2));
    f.runtime.advance(2s);
    ASSERT_EQ(f.writesTo(kVendor).size(), 1u);  // the clock alone
    f.world->clearWrites();

    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(50ms);
    f.central->connectPeripheral(f.peripheral);
    f.runtime.advance(100ms);
    f.peripheral->discoverServices(std::nullopt);
    f.runtime.advance(20ms);
    f.CscWorld::service = f.peripheral->services().at(0);
    f.peripheral->discoverCharacteristics(std::nullopt, f.CscWorld::service);
    f.runtime.advance(20ms);
    ASSERT_TRUE(f.service->startUpdatingForService(f.service_(), f.peripheral));
    EXPECT_EQ(f.writesTo(kVendor), (std::vector<Bytes>{getGear}));
    f.notify(kVendor, {0x06, 0x00, 0x08, 0x01, 0x03, 0x00, 0x02, 0x00});
    EXPECT_EQ(f.writesTo(kVendor), (std::vector<Bytes>{getGear, setGear}));
    f.notify(kVendor, {0x06, 0x00, 0x07, 0x01});
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"gear YES 3/2", "set gear YES"}));
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2][0], 0x04);  // then the clock

    // The clock is never answered; an odometer reset asked meanwhile on the other control point
    // is not held up by it, and one never answered either is told as failed.
    f.recorder->calls.clear();
    ASSERT_TRUE(f.service->requestOdometerReset(0));
    f.runtime.advance(31s);
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"reset NO"}));
    ASSERT_TRUE(f.service->getDeviceGearRatio());
    f.runtime.advance(31s);
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"reset NO", "gear NO 0/0"}));
}

// Settings given twice and before the first is answered: every request is told once, with its
// own answer. An answer that ends none of the requests (the sensor answering both writes of a
// request written again, an answer to nothing) is no answer, and changes nothing.
TEST(SpeedCadenceService, EachRequestIsToldOnceWithItsOwnAnswer) {
    using Ask = std::function<bool(VLBTLEBikeSpeedCadenceService&)>;
    struct Case {
        const char* name;
        Ask ask;
        Ask another;  // of the same kind, another value
        uint16_t on;
        Bytes answer;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"odometer reset",
         [](auto& s) { return s.requestOdometerReset(0); },
         [](auto& s) { return s.requestOdometerReset(1); },
         0x2A55,
         Bytes{0x10, 0x01, 0x01},
         {"reset YES"}},
        {"gear ratio set",
         [](auto& s) { return s.setDeviceGearRatioWithNumerator(3, 2); },
         [](auto& s) { return s.setDeviceGearRatioWithNumerator(4, 2); },
         kVendor,
         Bytes{0x06, 0x00, 0x07, 0x01},
         {"set gear YES"}},
        {"gear ratio read",
         [](auto& s) { return s.getDeviceGearRatio(); },
         nullptr,
         kVendor,
         Bytes{0x06, 0x00, 0x08, 0x01, 0x03, 0x00, 0x02, 0x00},
         {"gear YES 3/2"}},
    };
    for (const Case& c : cases) {
        ServiceFixture f(sensorSpec({0x2A5B, kVendor, 0x2A55}));
        f.runtime.advance(40s);  // the clock of the binding is never answered: it ends
        f.recorder->calls.clear();
        f.notify(c.on, c.answer);  // an answer to nothing
        f.runtime.runUntilIdle();
        EXPECT_TRUE(f.recorder->calls.empty()) << c.name;

        ASSERT_TRUE(c.ask(*f.service)) << c.name;
        f.runtime.advance(5s);     // written, then written again
        f.notify(c.on, c.answer);  // to the first write
        f.notify(c.on, c.answer);  // to the second
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.recorder->calls, c.told) << c.name;
        if (!c.another)
            continue;

        // Another asked before the first is answered: each is answered once.
        f.recorder->calls.clear();
        ASSERT_TRUE(c.ask(*f.service)) << c.name;
        ASSERT_TRUE(c.another(*f.service)) << c.name;
        f.notify(c.on, c.answer);
        f.notify(c.on, c.answer);
        f.notify(c.on, c.answer);
        f.runtime.runUntilIdle();
        auto twice = c.told;
        twice.insert(twice.end(), c.told.begin(), c.told.end());
        EXPECT_EQ(f.recorder->calls, twice) << c.name;
    }
}

// A history request asked while an earlier one's records are on their way: the earlier one is
// answered with its own records, and the later one with its own only.
TEST(SpeedCadenceService, AHistoryAskedWhileAnotherStreamsLeavesItsRecordsAlone) {
    ServiceFixture f(sensorSpec({0x2A5B, kVendor, 0x2A55}));
    f.runtime.advance(40s);
    f.recorder->calls.clear();
    auto weeks = [](const std::shared_ptr<VLOdometerHistory>& h) {
        std::vector<uint32_t> out;
        for (uint8_t week = 1; week <= 12; ++week)
            out.push_back(h->getWheelRevolutionsForWeek(week));
        return out;
    };
    const uint32_t none = VLOdometerHistory::kNoValue;
    ASSERT_TRUE(f.service->requestHistoryFrom(0, 3));
    f.notify(kVendor,
             {0x02, 0x00, 0x02, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x01, 0xD0, 0x07, 0x00, 0x00});
    ASSERT_TRUE(f.service->requestHistoryFrom(10, 11));
    f.notify(kVendor, {0x02, 0x00, 0x01, 0x02, 0xB8, 0x0B, 0x00, 0x00});
    f.notify(kVendor, {0x06, 0x00, 0x01, 0x01});
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.recorder->calls, std::vector<std::string>{"history"});
    EXPECT_EQ(weeks(f.recorder->history),
              (std::vector<uint32_t>{1000, 2000, 3000, none, none, none, none, none, none, none,
                                     none, none}));
    // The second request goes out now; its records start from an empty history.
    EXPECT_EQ(f.writesTo(kVendor).back(), (Bytes{0x01, 0x04, 0x0A, 0x00, 0x0B, 0x00}));
    f.notify(kVendor, {0x02, 0x00, 0x01, 0x0A, 0x10, 0x27, 0x00, 0x00});
    f.notify(kVendor, {0x06, 0x00, 0x01, 0x01});
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.recorder->calls.size(), 2u);
    EXPECT_EQ(weeks(f.recorder->history),
              (std::vector<uint32_t>{none, none, none, none, none, none, none, none, none, none,
                                     10000, none}));
}

// A history asked behind another that the sensor then never answers ends with what came of it:
// nothing, not the records of the one before it.
TEST(SpeedCadenceService, AHistoryUnansweredBehindAnotherEndsWithNoneOfItsRecords) {
    ServiceFixture f(sensorSpec({0x2A5B, kVendor, 0x2A55}));
    f.runtime.advance(40s);
    f.recorder->calls.clear();
    ASSERT_TRUE(f.service->requestHistoryFrom(0, 3));
    ASSERT_TRUE(f.service->requestHistoryFrom(10, 11));
    f.notify(kVendor, {0x02, 0x00, 0x01, 0x01, 0xE8, 0x03, 0x00, 0x00});
    f.notify(kVendor, {0x06, 0x00, 0x01, 0x01});
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.recorder->calls, std::vector<std::string>{"history"});
    EXPECT_EQ(f.recorder->history->getWheelRevolutionsForWeek(2), 1000u);
    f.runtime.advance(60s);
    ASSERT_EQ(f.recorder->calls, (std::vector<std::string>{"history", "history"}));
    for (uint8_t week = 0; week < VLOdometerHistory::kWeeks; ++week)
        EXPECT_EQ(f.recorder->history->getWheelRevolutionsForWeek(week),
                  VLOdometerHistory::kNoValue)
            << int(week);
}

// The sensor counts revolutions: the distances of its odometer are on the wheel the user has
// now, also when the wheel was set after the sensor was bound.
TEST(SpeedCadenceService, TheOdometerIsOnTheWheelSetLast) {
    ServiceFixture f(answeringSensor({0x2A5B, kVendor, 0x2A55}));
    f.runtime.advance(1s);  // the clock set, the history fetched
    f.notify(0x2A5B, {0x01, 0x10, 0x27, 0x00, 0x00, 0x00, 0x04});  // 10000 revolutions
    f.runtime.runUntilIdle();
    auto odometer = [&f] {
        auto data = f.snapshot();
        EXPECT_TRUE(data && data->vorlaData());
        return data && data->vorlaData()
                   ? data->vorlaData()->odometerHistory()->getOdometerForWeek(0)
                   : -1.0f;
    };
    EXPECT_FLOAT_EQ(odometer(), 20.96f);
    EXPECT_FLOAT_EQ(f.recorder->history->getOdometerForWeek(0), 20.96f);

    f.settings.settings->setBikeWheelCircumference(2.3f);
    EXPECT_FLOAT_EQ(odometer(), 23.0f);
    f.settings.settings->setBikeWheelCircumference(2.1f);
    EXPECT_FLOAT_EQ(odometer(), 21.0f);
}

namespace {

// A second application's connection to the fixture's sensor: its own central, peripheral and
// speed and cadence service, bound (its clock set, the history fetched).
struct SecondConnection {
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<ServiceRouter> router = std::make_shared<ServiceRouter>();
    std::shared_ptr<VLBTLEBikeSpeedCadenceService> service =
        std::make_shared<VLBTLEBikeSpeedCadenceService>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    ServiceFixture& f;

    explicit SecondConnection(ServiceFixture& fixture) : f(fixture) {
        central = f.world->createCentral(f.events, nullptr);
        peripheral = central->retrievePeripherals({kSensorId}).at(0);
        central->connectPeripheral(peripheral);
        f.runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        f.runtime.advance(20ms);
        auto csc = peripheral->services().at(0);
        peripheral->discoverCharacteristics(std::nullopt, csc);
        f.runtime.advance(20ms);
        router->service = service;
        peripheral->setDelegate(router);
        service->setDelegate(recorder);
        service->setServiceDelegate(f.common);
        EXPECT_TRUE(service->startUpdatingForService(csc, peripheral));
        f.runtime.advance(1s);
    }
    ~SecondConnection() {
        service->prepareForDelete();
        f.runtime.runUntilIdle();
    }
};

}  // namespace

// Two applications connected to one sensor that indicates every answer to every connection:
// each hears the answers to the other's writes too (the clock each binding sets and the history
// it fetches among them), and takes none of them for its own. Each is told once what it asked,
// whatever the other asked at the same time, and nothing of what it did not ask.
TEST(SpeedCadenceService, AnotherConnectionsAnswersAreNotTakenForOurs) {
    using Ask = std::function<bool(VLBTLEBikeSpeedCadenceService&)>;
    using Lines = std::vector<std::string>;
    const Ask reset = [](auto& s) { return s.requestOdometerReset(0); };
    const Ask setGear = [](auto& s) { return s.setDeviceGearRatioWithNumerator(3, 2); };
    const Ask readGear = [](auto& s) { return s.getDeviceGearRatio(); };
    const Ask history = [](auto& s) { return s.requestHistoryFrom(0, 51); };
    struct Case {
        const char* name;
        Ask first, second;  // what each connection asks (empty: nothing)
        Lines firstTold, secondTold;
    };
    const Case cases[] = {
        {"nothing asked: only the bindings' own", {}, {}, {}, {}},
        {"the first resets the odometer", reset, {}, {"reset YES"}, {}},
        {"the second reads the gear ratio", {}, readGear, {}, {"gear YES 3/2"}},
        {"both set the gear ratio", setGear, setGear, {"set gear YES"}, {"set gear YES"}},
        {"each asks another request", readGear, reset, {"gear YES 3/2"}, {"reset YES"}},
        {"the first asks for its history", history, {}, {"history"}, {}},
        {"both ask for their history", history, history, {"history"}, {"history"}},
        {"one asks for its history, the other its gear ratio", history, setGear, {"history"},
         {"set gear YES"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = answeringSensor({0x2A5B, kVendor, 0x2A55});
        spec.answersEveryCentral = true;
        ServiceFixture f(spec);
        SecondConnection second(f);
        f.runtime.advance(2s);
        // Each binding fetched its own history once, and nothing else.
        EXPECT_EQ(f.recorder->calls, Lines{"history"});
        EXPECT_EQ(second.recorder->calls, Lines{"history"});
        f.recorder->calls.clear();
        second.recorder->calls.clear();
        if (c.first) {
            EXPECT_TRUE(c.first(*f.service));
        }
        if (c.second) {
            EXPECT_TRUE(c.second(*second.service));
        }
        f.runtime.advance(2s);
        EXPECT_EQ(f.recorder->calls, c.firstTold);
        EXPECT_EQ(second.recorder->calls, c.secondTold);
        f.runtime.advance(60s);
        EXPECT_EQ(f.recorder->calls, c.firstTold);
        EXPECT_EQ(second.recorder->calls, c.secondTold);
    }
}

// A count set anew is no turn of the wheel. The sensor counts on from the value set as soon as it
// takes the write, which may be before or after the packets the library hears next, and before
// its answer (if that ever comes): no rate is paired across it. With the set landing a little
// above the count, such a pair would show a speed the rider never rode.
TEST(SpeedCadenceService, NoRateIsPairedAcrossACountSetAnew) {
    struct Case {
        const char* name;
        uint32_t setTo;
        // The first wheel count heard after the set is asked; then two turns more each second.
        uint32_t first;
        bool answered;  // its answer comes after the first count, else never
    };
    const Case cases[] = {
        {"answered after a count from the value set", 1005, 1007, true},
        {"never answered", 1005, 1007, false},
        {"a count from before the set heard after it was asked", 1007, 1006, false},
    };
    auto packet = [](uint32_t count, uint16_t ticks) {
        return Bytes{0x01, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 0x00,
                     0x00, static_cast<uint8_t>(ticks), static_cast<uint8_t>(ticks >> 8)};
    };
    for (const Case& c : cases) {
        ServiceFixture f(sensorSpec({0x2A5B, 0x2A55}));
        // Two turns a second: 120 rpm, all along.
        uint16_t ticks = 0;
        for (uint32_t count : {998u, 1000u, 1002u, 1004u}) {
            f.notify(0x2A5B, packet(count, ticks));
            ticks += 1024;
        }
        ASSERT_EQ(f.snapshot()->instantWheelRPM(), 120) << c.name;
        const double datedBefore = f.snapshot()->lastWheelDataTime();

        ASSERT_TRUE(f.service->requestOdometerReset((c.setTo + 0.5f) * 2.096f / 1000.0f))
            << c.name;
        uint32_t count = c.first;
        // An unanswered set ends after its whole answer time: 30 s.
        for (int second = 0; second < 40; ++second, count = std::max(count + 2, c.setTo + 2)) {
            f.notify(0x2A5B, packet(count, ticks));
            ticks += 1024;
            // The rider's 120 rpm, or none (an answer starts the accumulation afresh).
            auto data = f.snapshot();
            const bool none = !data || (data->instantWheelRPM() == 0 &&
                                        data->lastWheelDataTime() <= datedBefore);
            EXPECT_TRUE(none || data->instantWheelRPM() == 120)
                << c.name << ": count " << count << " heard " << second + 1
                << " s after the set was asked, shown as " << data->instantWheelRPM() << " rpm";
            if (second == 0 && c.answered)
                f.notify(0x2A55, {0x10, 0x01, 0x01});
        }
        // Once the set has ended, the rate is the sensor's again, dated by the last counts.
        f.runtime.runUntilIdle();
        auto data = f.snapshot();
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->instantWheelRPM(), 120) << c.name;
        EXPECT_GT(data->lastWheelDataTime(), datedBefore + 35) << c.name;
    }
}
