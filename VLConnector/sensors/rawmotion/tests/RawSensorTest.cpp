// The raw motion sensor: bit-packed accelerometer samples, rate and counter tracking, the
// control point's activation answers, and the connection against a simulated sensor.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "VLConnector/sensors/rawmotion/VLBTLEVorlaRawSensorService.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorConnection.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;
using Lines = std::vector<std::string>;

namespace {

constexpr const char* kSensorId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C03";

std::string num(const std::optional<double>& v) {
    if (!v)
        return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%g", *v);
    return b;
}
std::string num(const std::optional<uint64_t>& v) {
    return v ? std::to_string(*v) : "-";
}
// An error of the control point's own domain as its code and text; any other (a write the link
// refused) with its domain before them.
std::string err(const VLOptionalError& e) {
    if (!e)
        return "nil";
    const std::string text = std::to_string(e->code) + " " + e->text;
    return e->domain == "VLDeviceControlPointErrorDomain" ? text : e->domain + " " + text;
}

// Records events as lines, with who sent them.
struct Recorder : VLVorlaRawSensorControlEventsDelegate, VLVorlaRawSensorMeasurementEventsDelegate {
    Lines lines;
    std::vector<VLVorlaRawSensorEventSource*> senders;
    bool samplesOnly = false;
    std::string ids(const std::optional<VLMeasurementIdList>& list) {
        if (!list)
            return "nil";
        std::string s = "(";
        for (auto id : *list)
            s += (s.size() > 1 ? " " : "") + std::to_string(id);
        return s + ")";
    }
    void vorlaRawSensorControlDidActivateMeasurements(VLVorlaRawSensorEventSource& s,
                                                      const std::optional<VLMeasurementIdList>& l,
                                                      const VLOptionalError& e) override {
        senders.push_back(&s);
        lines.push_back("activated " + ids(l) + " " + err(e));
    }
    void vorlaRawSensorControlDidDeactivateMeasurements(VLVorlaRawSensorEventSource& s,
                                                        const std::optional<VLMeasurementIdList>& l,
                                                        const VLOptionalError& e) override {
        senders.push_back(&s);
        lines.push_back("deactivated " + ids(l) + " " + err(e));
    }
    void vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource& s, uint64_t rate, const VLOptionalError&) override {
        if (samplesOnly)
            return;  // as a delegate without this operation
        senders.push_back(&s);
        lines.push_back("rate " + std::to_string(rate));
    }
    void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        VLVorlaRawSensorEventSource& s, const VLRawSamplePtr& x, const VLOptionalError&) override {
        senders.push_back(&s);
        lines.push_back("sample " + num(x->sampleIndex()) + " @" + num(x->sampleRate()) + " " +
                        num(x->xAxisReading()) + " " + num(x->yAxisReading()) + " " +
                        num(x->zAxisReading()) + (x->readingRangeIsUnknown() ? " ?" : ""));
    }
    Lines take() {
        Lines out = std::move(lines);
        lines.clear();
        senders.clear();
        return out;
    }
};

// A measurement decoder fed values directly, its events drained on the main queue.
struct MeasurementFeed {
    platform::ManualRuntime runtime;
    std::shared_ptr<VLVorlaRawSensorAccelerometerMeasurementCh> decoder =
        VLCharacteristicDecoder::make<VLVorlaRawSensorAccelerometerMeasurementCh>();
    std::shared_ptr<platform::ble::Characteristic> characteristic =
        std::make_shared<platform::ble::Characteristic>(
            VLUUIDServices::uuidFromCharacteristicEnum(0xE013), platform::ble::kPropertyNotify,
            std::weak_ptr<platform::ble::Service>());
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    MeasurementFeed() {
        decoder->setCharacteristic(characteristic);
        decoder->setMeasurementEventsDelegate(recorder);
    }
    bool feed(Bytes value, bool drain = true) {
        characteristic->setValue(std::move(value));
        bool ok = decoder->decodeCharacteristicDataUsingLock();
        if (drain)
            runtime.runUntilIdle();
        return ok;
    }
};

}  // namespace

TEST(RawSensorMeasurement, UnpacksBitPackedSamples) {
    struct Case {
        const char* name;
        Bytes value;
        bool decoded;
        Lines events;
    };
    const Case cases[] = {
        {"10-bit XYZ, spare bits ignored",
         {0x38, 0x00, 0x7F, 0xF7, 0xFC},
         true,
         {"sample - @- 0.00195312 -0.00195312 0.998047 ?"}},
        {"12-bit X only",
         {0x48, 0x06, 0x4F, 0x38},
         true,
         {"sample - @- 0.0488281 - - ?", "sample - @- -0.0976562 - - ?"}},
        {"range 16: 256 reads 8", {0x3C, 16, 0x40, 0x00, 0x00, 0x00}, true, {"sample - @- 8 0 0"}},
        {"32-bit",
         {0xF8, 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0},
         true,
         {"sample - @- -1 0.5 0 ?"}},
        {"16-bit Y and Z with rate and counter",
         {0xB3, 50, 7, 0x00, 0x01, 0xFF, 0xFF},
         true,
         {"rate 50", "sample 0 @50 - 3.05176e-05 -3.05176e-05 ?"}},
        {"too few bits for one sample", {0x38, 0x00}, true, {}},
        {"no sample data", {0x38}, true, {}},
        {"no axis", {0x00, 0x01, 0x02}, false, {}},
        {"shorter than its header", {0x07, 50}, false, {}},
        {"empty", {}, false, {}},
        {"range 0 reads as unknown", {0x0C, 0, 0x00, 0x40}, true, {"sample - @- 0.00195312 - - ?"}},
    };
    for (const Case& c : cases) {
        MeasurementFeed f;
        EXPECT_EQ(f.feed(c.value), c.decoded) << c.name;
        EXPECT_EQ(f.recorder->take(), c.events) << c.name;
    }
}

TEST(RawSensorMeasurement, CountersRatesAndPendingSamples) {
    MeasurementFeed f;
    // 16-bit X with rate and counter (flags 0x8B); 0x4000 is half of full scale.
    f.feed({0x8B, 50, 250, 0x40, 0x00});
    EXPECT_EQ(f.recorder->take(), (Lines{"rate 50", "sample 0 @50 0.5 - - ?"}));
    f.feed({0x8B, 50, 4, 0x20, 0x00, 0xC0, 0x00});
    EXPECT_EQ(f.recorder->take(), (Lines{"sample 10 @50 0.25 - - ?", "sample 11 @50 -0.5 - - ?"}));
    // A rate change drops what was not yet reported, then reports the change first.
    f.feed({0x8B, 50, 5, 0x10, 0x00}, false);
    f.feed({0x8B, 100, 6, 0x08, 0x00}, false);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.recorder->take(), (Lines{"rate 100", "sample 12 @100 0.0625 - - ?"}));
    EXPECT_EQ(f.decoder->sampleCounterUnwrapped(), 12u);
    // A notification without rate or counter: its samples carry neither.
    f.feed({0x88, 0x40, 0x00});
    EXPECT_EQ(f.recorder->take(), (Lines{"sample - @- 0.5 - - ?"}));
    // Reset: numbering and rate start afresh.
    f.decoder->resetUsingLock();
    f.feed({0x8B, 100, 200, 0x40, 0x00});
    EXPECT_EQ(f.recorder->take(), (Lines{"rate 100", "sample 0 @100 0.5 - - ?"}));
}

namespace {

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -60.0f; }
};

class FakeBTLEDevice : public VLGenericDevice, public VLBTLEDeviceLink {
  public:
    std::shared_ptr<VLBTLEServiceProcessor> service;
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t number) override {
        return number == 0xEE04 ? service : nullptr;
    }
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override {
        return nullptr;
    }
    void fillCommonData(VLBTLECommonData&) override {}
};

struct Router : platform::ble::PeripheralDelegate {
    std::shared_ptr<VLBTLEServiceProcessor> service;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        service->peripheralDidUpdateValueForCharacteristic(p, c, e);
    }
    void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        service->peripheralDidWriteValueForCharacteristic(p, c, e);
    }
};

struct NoEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

Uuid vorla(uint16_t n) {
    return VLUUIDServices::uuidFromCharacteristicEnum(n);
}

// A simulated raw sensor that answers every activation with the first identifier (or with
// `result` when it is not 1) and streams one 16-bit X sample per second with rate and counter.
struct SensorWorld {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<VLBTLEVorlaRawSensorService> service =
        std::make_shared<VLBTLEVorlaRawSensorService>();
    std::shared_ptr<Router> router = std::make_shared<Router>();
    uint8_t result = 1;
    bool silent = false;
    uint8_t counter = 0;

    SensorWorld() {
        VLVorlaRawSensorConnection::registerProfile();
        sim::ble::PeripheralSpec spec;
        spec.identifier = kSensorId;
        spec.name = "Raw sensor";
        spec.services = {{VLUUIDServices::uuidFromServiceEnum(0xEE04),
                          {{vorla(0xE012),
                            platform::ble::kPropertyWrite | platform::ble::kPropertyNotify,
                            {},
                            std::nullopt},
                           {vorla(0xE013),
                            platform::ble::kPropertyNotify,
                            {},
                            sim::ble::NotifyScript{1s, {}, [this] {
                                                       ++counter;
                                                       return Bytes{0x8B, 25, counter, 0x10, 0x00};
                                                   }}}}}};
        sim::ble::AnswerRule rule;
        rule.written = vorla(0xE012);
        rule.prefix = {};
        rule.notify = vorla(0xE012);
        rule.respond = [this](const Bytes& w) {
            if (silent)
                return std::vector<sim::ble::Reply>{};
            Bytes answer{0xFE, w.at(0), result};
            if (result == 1 && w.size() > 1)
                answer.push_back(w[1]);
            return std::vector<sim::ble::Reply>{{vorla(0xE012), answer, {}}};
        };
        spec.answers = {rule};
        world->addPeripheral(spec);
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kSensorId}).at(0);
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        auto s = peripheral->services().at(0);
        peripheral->discoverCharacteristics(std::nullopt, s);
        runtime.advance(20ms);
        router->service = service;
        peripheral->setDelegate(router);
        EXPECT_TRUE(service->startUpdatingForService(s, peripheral));
        runtime.advance(50ms);
    }
    ~SensorWorld() {
        service->prepareForDelete();
        runtime.runUntilIdle();
    }
    Lines written() {
        Lines out;
        for (const auto& w : world->writes()) {
            std::string s;
            char b[4];
            for (uint8_t v : w.value) {
                std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
                s += b;
            }
            out.push_back(s);
        }
        world->clearWrites();
        return out;
    }
};

}  // namespace

TEST(RawSensorConnection, ActivatesAndStreamsThroughTheOutermostConnectionsDelegates) {
    SensorWorld w;
    auto transport = std::make_shared<FakeTransport>();
    auto child = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(
        VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_VORLA_RAW_SENSOR, VL_NETWORKTYPE_BTLE, 0, transport}));
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->activateMeasurements({1}));  // no device yet
    auto device = std::make_shared<FakeBTLEDevice>();
    device->service = w.service;
    transport->device = device;
    auto parent = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_VORLA_RAW_SENSOR, {child}));
    ASSERT_TRUE(parent);
    auto app = std::make_shared<Recorder>();
    parent->setControlEventsDelegate(app);
    parent->setMeasurementEventsDelegate(app);
    child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    w.runtime.advance(10ms);
    EXPECT_EQ(w.service->controlEventsDelegate().get(),
              static_cast<VLVorlaRawSensorControlEventsDelegate*>(child.get()));
    w.runtime.advance(2s);  // samples stream from the start, one a second
    EXPECT_EQ(app->take().size(), 2u);

    VLMeasurementIdList ids;
    for (int i = 1; i <= 20; ++i)
        ids.push_back(i);
    ASSERT_TRUE(parent->activateMeasurements(ids));
    w.runtime.advance(30ms);
    EXPECT_EQ(w.written(), (Lines{"01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11"}));
    EXPECT_EQ(app->lines, (Lines{"activated (1) nil"}));
    ASSERT_EQ(app->senders.size(), 1u);
    EXPECT_EQ(app->senders[0], static_cast<VLVorlaRawSensorEventSource*>(child.get()));
    app->take();
    // Activation restarted the numbering: the next sample is number 0, its rate a change.
    w.runtime.advance(1s);
    EXPECT_EQ(app->take(), (Lines{"rate 25", "sample 0 @25 0.125 - - ?"}));
    w.runtime.advance(1s);
    EXPECT_EQ(app->take(), (Lines{"sample 1 @25 0.125 - - ?"}));

    // A delegate without the rate operation simply does not hear of it.
    app->samplesOnly = true;
    ASSERT_TRUE(parent->activateMeasurements({1}));
    w.runtime.advance(30ms);
    w.runtime.advance(1s);
    EXPECT_EQ(app->take(), (Lines{"activated (1) nil", "sample 0 @25 0.125 - - ?"}));

    struct Refusal {
        uint8_t result;
        const char* line;
    };
    for (const Refusal& r : {Refusal{3, "deactivated nil 2 Invalid parameter"},
                             Refusal{5, "deactivated nil 7 Malformed response"},
                             Refusal{0, "deactivated nil 7 Malformed response"},
                             Refusal{2, "deactivated nil 1 Command not supported"}}) {
        w.result = r.result;
        ASSERT_TRUE(parent->deactivateMeasurements({1}));
        w.runtime.advance(30ms);
        Lines lines = app->take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], r.line);
    }
    w.written();

    // A command the sensor has not answered when the connection ends is told once, as unanswered
    // (written: the sensor may have carried it out), through the delegates the connection still
    // had.
    w.silent = true;
    ASSERT_TRUE(parent->activateMeasurements({2}));
    w.runtime.advance(30ms);
    EXPECT_EQ(w.written().size(), 1u);
    EXPECT_TRUE(app->take().empty());
    child->disconnect();
    child->disconnect();
    // Let go of on the main thread, once what the service's control point kept is told.
    w.runtime.runUntilIdle();
    EXPECT_EQ(app->take(), (Lines{"activated nil 5 No response (timeout)"}));
    EXPECT_FALSE(w.service->controlEventsDelegate());
    EXPECT_FALSE(w.service->measurementEventsDelegate());
    child->invalidate();  // lets go of the parent
    w.runtime.runUntilIdle();
}

// What the sensor last said it streams, also when another connection to it asked: a refusal
// changes nothing, and an answer to a request this service never made counts as well.
TEST(RawSensorService, KnowsWhichStreamsTheSensorSaysAreOn) {
    SensorWorld w;
    EXPECT_FALSE(w.service->isMeasurementActive(1));
    ASSERT_TRUE(w.service->activateMeasurements({1}));
    w.runtime.advance(30ms);
    EXPECT_TRUE(w.service->isMeasurementActive(1));
    EXPECT_FALSE(w.service->isMeasurementActive(2));
    w.result = 3;
    ASSERT_TRUE(w.service->deactivateMeasurements({1}));
    w.runtime.advance(30ms);
    EXPECT_TRUE(w.service->isMeasurementActive(1));
    w.result = 1;
    ASSERT_TRUE(w.service->deactivateMeasurements({1}));
    w.runtime.advance(30ms);
    EXPECT_FALSE(w.service->isMeasurementActive(1));

    // Another connection's activation, heard on the same link.
    auto cp = w.service->controlPointCh();
    w.peripheral->writeValue({0x01, 0x01}, cp->characteristic(),
                             platform::ble::WriteType::WithResponse);
    w.runtime.advance(30ms);
    EXPECT_TRUE(w.service->isMeasurementActive(1));
}

// An identifier travels as one byte: one that no byte holds is refused with nothing written,
// rather than sent wrapped as another measurement's.
TEST(RawSensorService, AnIdentifierNoByteHoldsIsRefused) {
    SensorWorld w;
    w.written();
    for (const VLMeasurementIdList& ids :
         {VLMeasurementIdList{256}, VLMeasurementIdList{1, 300}, VLMeasurementIdList{-1}}) {
        EXPECT_FALSE(w.service->activateMeasurements(ids));
        EXPECT_FALSE(w.service->deactivateMeasurements(ids));
    }
    w.runtime.advance(1s);
    EXPECT_EQ(w.written(), Lines{});
    EXPECT_FALSE(w.service->isMeasurementActive(44));
    ASSERT_TRUE(w.service->activateMeasurements({255}));
    w.runtime.advance(30ms);
    EXPECT_EQ(w.written(), Lines{"01 FF"});
}

// The sensor's late answer to an activation that ended unanswered names the measurements it
// acted on: it is not taken for the answer of the next activation, which asked for others.
TEST(RawSensorService, ALateAnswerOfAnotherActivationIsNotThisOnesAnswer) {
    SensorWorld w;
    auto app = std::make_shared<Recorder>();
    app->samplesOnly = true;
    w.service->setControlEventsDelegate(app);
    w.silent = true;
    ASSERT_TRUE(w.service->activateMeasurements({2}));
    w.runtime.advance(31s);
    ASSERT_EQ(app->lines.size(), 1u);  // its time-out
    ASSERT_TRUE(w.service->activateMeasurements({3}));
    w.runtime.advance(1s);
    auto answer = [&](Bytes value) {
        auto c = w.service->controlPointCh()->characteristic();
        c->setValue(std::move(value));
        w.service->peripheralDidUpdateValueForCharacteristic(w.peripheral, c, nullptr);
        w.runtime.runUntilIdle();
    };
    answer({0xFE, 0x01, 0x01, 0x02});
    EXPECT_EQ(app->lines.size(), 1u);
    answer({0xFE, 0x01, 0x01, 0x03});
    ASSERT_EQ(app->lines.size(), 2u);
    EXPECT_EQ(app->lines[1], "activated (3) nil");
}

// Commands asked one after another are carried out and answered in the order asked: the same
// activation asked again while a deactivation waits does not overtake it, so the stream ends as
// last asked (on) and each command gets its own answer.
TEST(RawSensorService, CommandsAskedAgainKeepTheirTurn) {
    SensorWorld w;
    auto app = std::make_shared<Recorder>();
    app->samplesOnly = true;
    w.service->setControlEventsDelegate(app);
    w.written();
    ASSERT_TRUE(w.service->activateMeasurements({2}));
    ASSERT_TRUE(w.service->activateMeasurements({1}));
    ASSERT_TRUE(w.service->deactivateMeasurements({2}));
    ASSERT_TRUE(w.service->activateMeasurements({2}));
    w.runtime.advance(1s);
    EXPECT_EQ(w.written(), (Lines{"01 02", "01 01", "02 02", "01 02"}));
    EXPECT_EQ(app->lines, (Lines{"activated (2) nil", "activated (1) nil", "deactivated (2) nil",
                                 "activated (2) nil"}));
    EXPECT_TRUE(w.service->isMeasurementActive(2));
}

TEST(RawSensorConnection, WithoutTheServiceCommandsAnswerNo) {
    platform::ManualRuntime runtime;
    VLVorlaRawSensorConnection::registerProfile();
    auto transport = std::make_shared<FakeTransport>();
    auto connection = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(
        VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_VORLA_RAW_SENSOR, VL_NETWORKTYPE_BTLE, 0, transport}));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->sensorType(), VL_SENSORTYPE_VORLA_RAW_SENSOR);
    EXPECT_FALSE(connection->activateMeasurements({1}));
    EXPECT_FALSE(connection->deactivateMeasurements({1}));
    auto service = std::make_shared<VLBTLEVorlaRawSensorService>();
    EXPECT_FALSE(service->activateMeasurements({1}));
    auto cp = VLCharacteristicDecoder::make<VLVorlaRawSensorControlPointCh>();
    EXPECT_FALSE(cp->activateMeasurements({1}));
}

TEST(RawSensorService, BindingCompletesWhenTheControlPointIsSubscribed) {
    SensorWorld w;
    auto controlPoint = w.service->controlPointCh();
    auto measurement = w.service->accelerometerMeasurementCh();
    ASSERT_TRUE(controlPoint && measurement);
    platform::ble::Error failure{1, "failed"};
    const auto cp = controlPoint->characteristic();
    EXPECT_TRUE(
        w.service->isConnectionProcessDoneNowBecauseCharacteristic(cp, false, true, nullptr));
    EXPECT_FALSE(
        w.service->isConnectionProcessDoneNowBecauseCharacteristic(cp, true, false, nullptr));
    EXPECT_FALSE(
        w.service->isConnectionProcessDoneNowBecauseCharacteristic(cp, false, true, &failure));
    EXPECT_FALSE(w.service->isConnectionProcessDoneNowBecauseCharacteristic(
        measurement->characteristic(), false, true, nullptr));

    // A new binding replaces both decoders; the old ones no longer report to the service.
    auto s = w.peripheral->services().at(0);
    EXPECT_TRUE(w.service->startUpdatingForService(s, w.peripheral));
    EXPECT_NE(w.service->controlPointCh(), controlPoint);
    EXPECT_NE(w.service->accelerometerMeasurementCh(), measurement);
    EXPECT_FALSE(controlPoint->controlEventsDelegate());
    EXPECT_FALSE(measurement->measurementEventsDelegate());
    w.runtime.advance(50ms);
}

// An activation or deactivation whose write the link refuses ("Operation failed" from the radio)
// ends with the link's error, never as the sensor's own refusal in its result code, which says
// "Operation failed" too.
TEST(RawSensorService, ACommandWhoseWriteTheLinkRefusesEndsWithTheLinksError) {
    SensorWorld w;
    auto app = std::make_shared<Recorder>();
    app->samplesOnly = true;
    w.service->setControlEventsDelegate(app);
    sim::ble::Conduct refusing;
    refusing.answers = sim::ble::Conduct::Answers::Refused;
    refusing.refusedWith = platform::ble::kErrorOperationFailed;
    w.world->setConduct(kSensorId, refusing);
    ASSERT_TRUE(w.service->activateMeasurements({2}));
    ASSERT_TRUE(w.service->deactivateMeasurements({1}));
    w.runtime.advance(1s);
    EXPECT_EQ(app->take(), (Lines{"activated nil CBErrorDomain 104 The operation failed.",
                                  "deactivated nil CBErrorDomain 104 The operation failed."}));
    // The sensor's own refusal stays its result code.
    w.world->setConduct(kSensorId, sim::ble::Conduct{});
    w.result = 4;
    ASSERT_TRUE(w.service->activateMeasurements({2}));
    w.runtime.advance(1s);
    EXPECT_EQ(app->take(), Lines{"activated nil 3 Operation failed"});
}
