#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/WorldFile.h"
#include "sim/ble/tests/SimTestDelegate.h"

using namespace std::chrono_literals;
using namespace sim::ble;
using namespace platform::ble;
using nlohmann::json;

namespace {

const char* kExample = R"({ "ble": { "state": 5,
    "peripherals": [ {
      "identifier": "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01",
      "name": "PULSR 1A2B", "rssi": -50,
      "advertisement": { "localName": "PULSR 1A2B", "services": ["180D"], "manufacturerData": "5D0E01" },
      "services": [ { "uuid": "180D", "characteristics": [
          { "uuid": "2A37", "properties": ["notify"], "notify": { "everyMs": 1000, "values": ["0048", "004A"] } },
          { "uuid": "2A38", "properties": ["read"], "value": "01" } ] },
        { "uuid": "1818", "characteristics": [
          { "uuid": "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", "properties": ["write", "indicate"] } ] } ],
      "answers": [ { "written": "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", "prefix": "42",
                     "notify": "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", "value": "014201", "afterMs": 50 },
                   { "written": "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", "prefix": "06", "refuseWithError": 6 } ],
      "linkDropsAtMs": [] } ] },
  "ant": { "sensors": [ { "whatever": true } ] } })";

std::string writeTemp(const std::string& content) {
    char name[] = "/tmp/sim_world_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(name) << content;
    return name;
}

}  // namespace

TEST(WorldFile, LoadsTheDocumentedExampleAndIgnoresOtherSections) {
    auto path = writeTemp(kExample);
    std::string error;
    auto world = loadWorldFile(path, &error);
    std::remove(path.c_str());
    ASSERT_TRUE(world) << error;
    EXPECT_EQ(world->state(), CentralState::PoweredOn);
    auto p = world->peripheral("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "PULSR 1A2B");
    EXPECT_EQ(p->rssi, -50);
    EXPECT_EQ(p->advertisement.manufacturerData, (Bytes{0x5D, 0x0E, 0x01}));
    ASSERT_EQ(p->services.size(), 2u);
    const auto& hr = p->services[0].characteristics[0];
    EXPECT_EQ(hr.properties, uint32_t{kPropertyNotify});
    ASSERT_TRUE(hr.notify);
    EXPECT_EQ(hr.notify->period, 1000ms);
    EXPECT_EQ(hr.notify->values.size(), 2u);
    EXPECT_EQ(p->services[0].characteristics[1].value, Bytes{0x01});
    ASSERT_EQ(p->answers.size(), 2u);
    EXPECT_EQ(p->answers[0].after, 50ms);

    // The loaded world runs: the answer rule notifies after a matching write.
    platform::ManualRuntime runtime;
    auto recorder = std::make_shared<simtest::Recorder>();
    auto central = world->createCentral(recorder, nullptr);
    auto peripheral = central->retrievePeripherals({p->identifier}).at(0);
    peripheral->setDelegate(recorder);
    central->connectPeripheral(peripheral);
    runtime.advance(100ms);
    peripheral->discoverServices(std::nullopt);
    runtime.advance(20ms);
    for (const auto& s : peripheral->services())
        peripheral->discoverCharacteristics(std::nullopt, s);
    runtime.advance(20ms);
    auto cp = simtest::findCharacteristic(peripheral, "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356");
    ASSERT_TRUE(cp);
    peripheral->setNotifyValue(true, cp);
    runtime.advance(20ms);
    recorder->events.clear();
    peripheral->writeValue({0x42, 0x10}, cp, WriteType::WithResponse);
    runtime.advance(59ms);
    EXPECT_EQ(recorder->events.size(), 1u);  // the write's answer only
    runtime.advance(1ms);
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events[1], "value C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356 014201");

    // A write the refusing rule matches is answered with its error, and nothing follows.
    recorder->events.clear();
    peripheral->writeValue({0x06, 0x01}, cp, WriteType::WithResponse);
    runtime.advance(1s);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].rfind("wrote C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", 0), 0u);
    EXPECT_NE(recorder->events[0], "wrote C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356");
}

// The display world a program can run on loads, and its display answers as one: it hands out
// connection 5 and accepts the application, takes an upload and then shows its first page.
TEST(WorldFile, TheDisplayWorldLoadsAndAnswersAsADisplay) {
    std::string error;
    auto world = loadWorldFile(DISPLAY_WORLD_FILE, &error);
    ASSERT_TRUE(world) << error;
    const std::string display = "7A3E5C10-4B2D-4F6A-8E91-0C2D3E4F5A60";
    ASSERT_TRUE(world->peripheral(display));
    EXPECT_EQ(world->peripheral(display)->name, "GLANX");
    auto answers = [&](const char* characteristic, const Bytes& written) {
        std::vector<Bytes> values;
        for (const auto& reply :
             world->answersFor(display, *Uuid::fromString(characteristic), written))
            values.push_back(reply.value);
        return values;
    };
    const char* connection = "C3B5E009-61F2-4D8E-A4C7-2E9B07D1F356";
    const char* transfer = "C3B5E007-61F2-4D8E-A4C7-2E9B07D1F356";
    EXPECT_EQ(answers(connection, {0x02}), (std::vector<Bytes>{{0x01, 0x02, 0x01, 0x05}}));
    EXPECT_EQ(answers(connection, {0x06, 0x05}),
              (std::vector<Bytes>{{0x01, 0x06, 0x01, 0x05}, {0x06, 0x05, 0x01}}));
    EXPECT_EQ(answers(transfer, {0x03, 0x01, 0x10, 0x00}),
              (std::vector<Bytes>{{0x01, 0x03, 0x01}}));
    EXPECT_EQ(answers(transfer, {0x07}),
              (std::vector<Bytes>{{0x01, 0x07, 0x01}, {0x01, 0x00, 0x00, 0x00, 0x1F, 0x00}}));
}

TEST(WorldFile, DefaultsAdvertiseTheNameAndServices) {
    std::string error;
    auto world = worldFromJson(json::parse(R"({"ble":{"peripherals":[{
        "identifier":"0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c09","name":"X",
        "services":[{"uuid":"1816"}]}]}})"),
                               &error);
    ASSERT_TRUE(world) << error;
    auto p = world->peripheral("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C09");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->advertisement.localName, "X");
    ASSERT_EQ(p->advertisement.serviceUuids.size(), 1u);
    EXPECT_EQ(p->advertisement.serviceUuids[0].toString(), "1816");
    EXPECT_TRUE(worldFromJson(json::parse("{}"), &error));  // no "ble" section: an empty world
}

TEST(WorldFile, RefusesMalformedWorldsNamingTheProblem) {
    const std::string id = R"("identifier":"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01")";
    struct Case {
        std::string document;
        std::string message;
    };
    const Case cases[] = {
        {R"({"ble":[]})", "ble: must be an object"},
        {R"({"ble":{"state":9}})", "ble.state: must be 0 to 5"},
        {R"({"ble":{"peripherals":[{"name":"A"}]}})", "ble.peripherals[0]: missing \"identifier\""},
        {R"({"ble":{"peripherals":[{"identifier":"1234"}]}})",
         "ble.peripherals[0].identifier: \"1234\" is not an 8-4-4-4-12 UUID"},
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"services\":[{\"uuid\":\"18G0\"}]}]}}",
         "ble.peripherals[0].services[0].uuid: \"18G0\" is not a UUID"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"services\":[{\"uuid\":\"180D\",\"characteristics\":[{\"uuid\":\"2A38\","
             "\"value\":\"012\"}]}]}]}}",
         "ble.peripherals[0].services[0].characteristics[0].value: \"012\" is not hex bytes"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"services\":[{\"uuid\":\"180D\",\"characteristics\":[{\"uuid\":\"2A37\","
             "\"properties\":[\"shout\"]}]}]}]}}",
         "ble.peripherals[0].services[0].characteristics[0].properties[0]: unknown property"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"services\":[{\"uuid\":\"180D\",\"characteristics\":[{\"uuid\":\"2A37\","
             "\"properties\":[\"notify\"],\"notify\":{\"everyMs\":0,\"values\":[\"00\"]}}]}]}]}}",
         "ble.peripherals[0].services[0].characteristics[0].notify.everyMs: must be above 0"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"answers\":[{\"written\":\"2A37\",\"notify\":\"2A37\",\"value\":\"00\"}]}]}}",
         "ble.peripherals[0].answers[0].written: no such characteristic"},
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"linkDropsAtMs\":[-5]}]}}",
         "ble.peripherals[0].linkDropsAtMs[0]: must not be negative"},
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"rssi\":4294967246}]}}",
         "ble.peripherals[0].rssi: must be -127 to 20"},
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"rssi\":-128}]}}",
         "ble.peripherals[0].rssi: must be -127 to 20"},
        // Past int64_t: not read as the negative number its bits make (-1 here).
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"rssi\":18446744073709551615}]}}",
         "ble.peripherals[0].rssi: must be -127 to 20"},
        // Times whose nanoseconds would overflow the clock.
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"linkDropsAtMs\":[5000,999999999999999]}]}}",
         "ble.peripherals[0].linkDropsAtMs[1]: must be at most 1000000000000"},
        {"{\"ble\":{\"peripherals\":[{" + id + ",\"linkDropsAtMs\":[18446744073709551615]}]}}",
         "ble.peripherals[0].linkDropsAtMs[0]: must be at most 1000000000000"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"services\":[{\"uuid\":\"180D\",\"characteristics\":[{\"uuid\":\"2A37\","
             "\"properties\":[\"notify\"],\"notify\":{\"everyMs\":1000000000001,"
             "\"values\":[\"00\"]}}]}]}]}}",
         "ble.peripherals[0].services[0].characteristics[0].notify.everyMs: must be at most"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"services\":[{\"uuid\":\"180D\",\"characteristics\":[{\"uuid\":\"2A37\","
             "\"properties\":[\"notify\"]}]}],\"answers\":[{\"written\":\"2A37\","
             "\"notify\":\"2A37\",\"value\":\"00\",\"afterMs\":9223372036854775807}]}]}}",
         "ble.peripherals[0].answers[0].afterMs: must be at most"},
        {"{\"ble\":{\"peripherals\":[{" + id +
             ",\"services\":[{\"uuid\":\"180D\",\"characteristics\":[{\"uuid\":\"2A39\","
             "\"properties\":[\"write\"]}]}],\"answers\":[{\"written\":\"2A39\","
             "\"refuseWithError\":256}]}]}}",
         "ble.peripherals[0].answers[0].refuseWithError: must be 1 to 255"},
        {"{\"ble\":{\"peripherals\":[{" + id + "},{" + id + "}]}}",
         "ble.peripherals[1].identifier: \"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01\" is used twice"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(worldFromJson(json::parse(c.document), &error)) << c.document;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(WorldFile, RefusesUnreadableAndInvalidJsonFiles) {
    std::string error;
    EXPECT_FALSE(loadWorldFile("/nonexistent/world.json", &error));
    EXPECT_EQ(error,
              "cannot read world file \"/nonexistent/world.json\": No such file or directory");
    EXPECT_FALSE(loadWorldFile("/", &error));
    EXPECT_EQ(error, "cannot read world file \"/\": Is a directory");

    auto path = writeTemp("{\"ble\": {\"peripherals\": [}");
    EXPECT_FALSE(loadWorldFile(path, &error));
    std::remove(path.c_str());
    EXPECT_NE(error.find("is not valid JSON"), std::string::npos) << error;
}
