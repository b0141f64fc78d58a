#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;

namespace {

constexpr const char* kStrap = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";

// A measurement decoder fed values directly, as the Bluetooth queue would.
struct MeasurementFeed {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<VLHeartrateMeasurementCh> decoder =
        VLCharacteristicDecoder::make<VLHeartrateMeasurementCh>();
    std::shared_ptr<platform::ble::Characteristic> characteristic =
        std::make_shared<platform::ble::Characteristic>(*Uuid::fromString("2A37"),
                                                        platform::ble::kPropertyNotify,
                                                        std::weak_ptr<platform::ble::Service>());
    MeasurementFeed() { decoder->setCharacteristic(characteristic); }

    bool feed(Bytes value) {
        characteristic->setValue(std::move(value));
        return decoder->decodeCharacteristicDataUsingLock();
    }
};

}  // namespace

TEST(HeartrateMeasurement, DecodesTheStandardLayouts) {
    struct Case {
        Bytes value;
        bool decoded;
        uint16_t rate;
        bool wide;
        int contact;
        bool hasEnergy;
        uint16_t energy;
    };
    const Case cases[] = {
        {{0x00, 0x48}, true, 72, false, 0, false, 0},
        {{0x01, 0xB4, 0x00}, true, 180, true, 0, false, 0},
        {{0x08, 0x50, 0x34, 0x12}, true, 80, false, 0, true, 0x1234},
        {{0x09, 0x50, 0x00, 0x34, 0x12}, true, 80, true, 0, true, 0x1234},
        {{0x16, 0x40, 0x00, 0x04}, true, 64, false, 3, false, 0},  // RR values are not read
        {{0x04, 0x40}, true, 64, false, 2, false, 0},
        // Shorter than the flags announce: ignored whole.
        {{}, false, 0, false, 0, false, 0},
        {{0x00}, false, 0, false, 0, false, 0},
        {{0x01, 0x2C}, false, 0, false, 0, false, 0},
        {{0x08, 0x50, 0x34}, false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        MeasurementFeed f;
        EXPECT_EQ(f.feed(c.value), c.decoded) << ::testing::PrintToString(c.value);
        EXPECT_EQ(f.decoder->usHeartrate(), c.rate);
        EXPECT_EQ(f.decoder->has16bit(), c.wide);
        EXPECT_EQ(f.decoder->eContactStatus(), c.contact);
        EXPECT_EQ(f.decoder->hasExpendedEnergy(), c.hasEnergy);
        EXPECT_EQ(f.decoder->usExpendedEnergy(), c.energy);
        EXPECT_FALSE(f.decoder->hasRRInterval());
        EXPECT_TRUE(f.decoder->rrIntervals().empty());
        EXPECT_EQ(f.decoder->hasData(), c.decoded);
    }
}

TEST(HeartrateMeasurement, CountsWholeBeatsAndCarriesTheRest) {
    struct Step {
        double afterSeconds;
        uint8_t rate;
        float wantBeats;
        double wantAdvance;  // of lastDataTime since the previous step
        bool wantData;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"60 bpm, 2 s apart", {{0, 60, 0, 0, true}, {2.0, 60, 2, 2.0, true}}},
        {"90 bpm, 1 s apart", {{0, 90, 0, 0, true}, {1.0, 90, 1, 60.0 / 90, true}}},
        {"229 counts", {{0, 229, 0, 0, true}, {5.0, 229, 19, 19 * double(60.0f / 229), true}}},
        // A rate out of range counts nothing, and neither its time nor the time until the next
        // notification is counted at the next rate.
        {"230 does not",
         {{0, 72, 0, 0, true},
          {1.0, 230, 0, 1.0, false},
          {1.0, 60, 0, 1.0, true},
          {1.0, 60, 1, 1.0, true}}},
        {"0 does not",
         {{0, 72, 0, 0, true},
          {1.0, 0, 0, 1.0, false},
          {1.5, 60, 0, 1.5, true},
          {1.5, 60, 1, 1.0, true}}},
        // A strap often starts with its "no reading": that is no rate, the first value too.
        {"a first 0 is no rate",
         {{0, 0, 0, 0, false}, {1.0, 60, 0, 1.0, true}, {1.0, 60, 1, 1.0, true}}},
        {"a first 255 is no rate",
         {{0, 255, 0, 0, false}, {1.0, 60, 0, 1.0, true}, {1.0, 60, 1, 1.0, true}}},
        // A strap silent for longer than the stale-data time was not measuring: its silence
        // counts at no rate.
        {"a silence",
         {{0, 60, 0, 0, true},
          {5.0, 60, 5, 5.0, true},
          {600.0, 60, 5, 600.0, true},
          {1.0, 60, 6, 1.0, true}}},
    };
    for (const Case& c : cases) {
        MeasurementFeed f;
        double previous = 0;
        for (const Step& s : c.steps) {
            f.runtime.advanceSeconds(s.afterSeconds);
            EXPECT_TRUE(f.feed({0x00, s.rate})) << c.name;
            if (previous != 0) {
                EXPECT_NEAR(f.decoder->lastDataTime() - previous, s.wantAdvance, 1e-5) << c.name;
            }
            previous = f.decoder->lastDataTime();
            EXPECT_EQ(f.decoder->accumBeatCount(), s.wantBeats) << c.name;
            EXPECT_EQ(f.decoder->hasData(), s.wantData) << c.name;
        }
    }
}

namespace {

// Routes the peripheral's events to the service, as the device object does.
struct ServiceRouter : platform::ble::PeripheralDelegate {
    std::shared_ptr<VLBTLEServiceProcessor> service;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        service->peripheralDidUpdateValueForCharacteristic(p, c, error);
    }
};

struct CommonData : VLBTLEServiceDelegate {
    void btleServiceRequestsCommonDataConfiguration(VLBTLEServiceProcessor&,
                                                    VLBTLECommonData& data) override {
        data.setDeviceName("PULSR 1A2B");
    }
};

struct NoCentralEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

}  // namespace

// Beats are counted from the arrival times handed to the decode, not from the clock.
TEST(HeartrateMeasurement, CountsBeatsFromTheNotificationsArrivalTimes) {
    MeasurementFeed f;
    f.characteristic->setValue(Bytes{0x00, 60});
    ASSERT_TRUE(f.decoder->decodeCharacteristicDataUsingLock(7000.0));
    EXPECT_EQ(f.decoder->lastDataTime(), 7000.0);
    f.runtime.advanceSeconds(30);
    f.characteristic->setValue(Bytes{0x00, 60});
    ASSERT_TRUE(f.decoder->decodeCharacteristicDataUsingLock(7002.5));
    EXPECT_EQ(f.decoder->accumBeatCount(), 2.0f);
    EXPECT_EQ(f.decoder->lastDataTime(), 7002.0);
    EXPECT_EQ(f.decoder->rateTime(), 7002.5);      // when the rate held was measured
    f.characteristic->setValue(Bytes{0x00, 250});  // no rate: the one held keeps its time
    f.decoder->decodeCharacteristicDataUsingLock(7003.0);
    EXPECT_EQ(f.decoder->rateTime(), 7002.5);
    EXPECT_EQ(f.decoder->dateReceived(), 7000.0);
}

TEST(HeartrateService, BindsTheStrapAndBuildsSnapshots) {
    platform::ManualRuntime runtime;
    auto world = sim::ble::World::create();
    sim::ble::PeripheralSpec strap;
    strap.identifier = kStrap;
    strap.name = "PULSR 1A2B";
    strap.services = {
        {*Uuid::fromString("180D"),
         {{*Uuid::fromString("2A37"),
           platform::ble::kPropertyNotify,
           {},
           sim::ble::NotifyScript{1s, {{0x06, 0x3C}, {0x06, 0x3C}}, nullptr}},
          {*Uuid::fromString("2A38"), platform::ble::kPropertyRead, {0x01}, std::nullopt}}}};
    world->addPeripheral(strap);
    auto events = std::make_shared<NoCentralEvents>();
    auto central = world->createCentral(events, nullptr);
    auto peripheral = central->retrievePeripherals({kStrap}).at(0);
    central->connectPeripheral(peripheral);
    runtime.advance(100ms);
    peripheral->discoverServices(std::nullopt);
    runtime.advance(20ms);
    auto hrService = peripheral->services().at(0);
    peripheral->discoverCharacteristics(std::nullopt, hrService);
    runtime.advance(20ms);

    auto service = std::make_shared<VLBTLEHeartrateService>();
    auto router = std::make_shared<ServiceRouter>();
    router->service = service;
    peripheral->setDelegate(router);
    auto delegate = std::make_shared<CommonData>();
    service->setServiceDelegate(delegate);
    EXPECT_EQ(service->sensorType(), VL_SENSORTYPE_HEARTRATE);
    ASSERT_TRUE(service->startUpdatingForService(hrService, peripheral));
    EXPECT_FALSE(service->getDataUsingLock());

    runtime.advance(1s);  // the first notification only starts the beat clock
    runtime.advance(1s);
    ASSERT_TRUE(service->bodySensorLocationCh());
    EXPECT_EQ(service->bodySensorLocationCh()->eSensorLocation(), 1);
    auto data = std::dynamic_pointer_cast<VLBTLEHeartrateData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->computedHeartrate(), 60);
    EXPECT_EQ(data->accumBeatCount(), 1u);
    EXPECT_EQ(data->sensorContactStatus(), 3);
    EXPECT_EQ(data->btleCommonData()->deviceName(), "PULSR 1A2B");
    EXPECT_FALSE(service->hasData());
    EXPECT_FALSE(data->isDataStale());
    EXPECT_EQ(data->formattedHeartrate(false), "60");

    // The snapshot is as old as its rate: once the strap stops sending it goes stale.
    central->cancelPeripheralConnection(peripheral);
    runtime.advance(6s);
    data = std::dynamic_pointer_cast<VLBTLEHeartrateData>(service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->isDataStale());
    EXPECT_EQ(data->formattedHeartrate(false), "--");
    central->connectPeripheral(peripheral);
    runtime.advance(100ms);
    peripheral->discoverServices(std::nullopt);
    runtime.advance(20ms);
    hrService = peripheral->services().at(0);
    peripheral->discoverCharacteristics(std::nullopt, hrService);
    runtime.advance(20ms);

    // Re-binding keeps the measurement decoder; reset starts the beat count anew.
    auto measurement = service->hrMeasurementCh();
    service->startUpdatingForService(hrService, peripheral);
    EXPECT_EQ(service->hrMeasurementCh(), measurement);
    service->reset();
    EXPECT_FALSE(service->getDataUsingLock());
    auto raw = std::dynamic_pointer_cast<VLHeartrateRawData>(service->getRawDataUsingLock());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->btleCommonData()->deviceName(), "PULSR 1A2B");
    service->prepareForDelete();
}
