#include <gtest/gtest.h>

#include <functional>

#include "VLConnector/sensors/transfer/VLBTLESerialDataTransferService.h"
#include "VLConnector/sensors/transfer/tests/SimDeviceFixture.h"

using namespace simdevice;

TEST(SerialTransferControlPoint, DecodesTheDeviceAnswers) {
    struct Step {
        Bytes value;
        bool packet, enabled, disabled, version;
        uint8_t bridgeVersion, channelStart;
    };
    const Step steps[] = {
        {{0x01, 0x10, 0x01, 0x05}, false, true, false, false, 1, 5},
        {{0x01, 0x10, 0x01}, false, true, false, false, 1, 5},  // keeps the channel start
        {{0x01, 0x10, 0x02}, false, false, false, false, 1, 5},
        {{0x01, 0x13, 0x03, 0x07}, false, false, false, true, 1, 5},
        {{0x01, 0x13, 0x01, 0x07}, false, false, false, true, 7, 5},
        {{0x01, 0x11, 0x01}, false, false, true, false, 7, 5},
        {{0x02, 0x03, 0xA4, 0x01, 0x4D}, true, false, false, false, 7, 5},
        {{0x01}, false, false, false, false, 7, 5},
        {{0x02, 0x09, 0xA4}, false, false, false, false, 7, 5},  // held: 8 bytes to come
    };
    auto cp = VLCharacteristicDecoder::make<VLVorlaSerialTransferControlPointCh>();
    auto c = std::make_shared<platform::ble::Characteristic>(
        characteristicUuid(0xE00A), platform::ble::kPropertyNotify,
        std::weak_ptr<platform::ble::Service>());
    cp->setCharacteristic(c);
    EXPECT_EQ(cp->ucBridgeVersion(), 1);
    for (const auto& s : steps) {
        c->setValue(s.value);
        EXPECT_TRUE(cp->decodeCharacteristicDataUsingLock());
        SCOPED_TRACE(::testing::PrintToString(s.value));
        EXPECT_EQ(cp->didReceiveSerialPacket(), s.packet);
        EXPECT_EQ(cp->didEnableANT(), s.enabled);
        EXPECT_EQ(cp->didDisableANT(), s.disabled);
        EXPECT_EQ(cp->didReceiveBridgeVersion(), s.version);
        EXPECT_EQ(cp->ucBridgeVersion(), s.bridgeVersion);
        EXPECT_EQ(cp->ucANTChannelStart(), s.channelStart);
    }
    EXPECT_EQ(cp->serialPacket(), (Bytes{0xA4, 0x01, 0x4D}));
    cp->reset();
    EXPECT_EQ(cp->ucBridgeVersion(), 1);
    EXPECT_FALSE(cp->serialPacket());
}

namespace {

struct Events : VLSerialTransferDelegate {
    std::vector<std::string> log;
    void serialTransportDidDropSerialConnection(VLSerialTransferTransport&) override {
        log.push_back("drop");
    }
    void serialTransportDidEstablishSerialConnection(VLSerialTransferTransport&) override {
        log.push_back("up");
    }
    void serialTransportDidEstablishSerialConnectionWithANTChannelStart(VLSerialTransferTransport&,
                                                                        uint8_t start) override {
        log.push_back("up from " + std::to_string(start));
    }
    void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport&,
                                               const std::vector<uint8_t>& p) override {
        log.push_back("packet " + std::to_string(p.size()));
        packets.push_back(p);
    }
    std::vector<Bytes> packets;
    void serialTransportDidDisconnect(VLSerialTransferTransport&, bool interrupted) override {
        log.push_back(interrupted ? "link lost" : "link closed");
    }
    void serialTransportDidReceiveBridgeVersion(VLSerialTransferTransport&, uint8_t v) override {
        log.push_back("version " + std::to_string(v));
    }
};

sim::ble::AnswerRule answer(Bytes prefix, Bytes reply) {
    sim::ble::AnswerRule rule;
    rule.written = characteristicUuid(0xE00A);
    rule.prefix = std::move(prefix);
    rule.notify = characteristicUuid(0xE00A);
    rule.value = std::move(reply);
    return rule;
}

}  // namespace

TEST(SerialDataTransferService, CarriesTheBridgeAndResetsTheRadio) {
    SimDevice device(0xEE03,
                     {{0xE00A, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}},
                     {answer({0x11}, {0x01, 0x11, 0x01}), answer({0x10}, {0x01, 0x10, 0x01, 0x03}),
                      answer({0x13}, {0x01, 0x13, 0x01, 0x04})});
    std::vector<std::string> registered;
    VLAntBridgeSupportRegistry::setRegistrar(
        [&registered](const std::shared_ptr<VLSerialTransferTransport>&, const std::string& uuid) {
            registered.push_back(uuid);
            return true;
        });
    auto service = std::make_shared<VLBTLESerialDataTransferService>();
    auto events = std::make_shared<Events>();
    EXPECT_FALSE(service->enableAntSerialConnection());  // nothing bound yet
    device.route(service);
    ASSERT_TRUE(service->startUpdatingForService(device.service, device.peripheral));
    service->setSerialDelegate(events);
    EXPECT_EQ(registered, std::vector<std::string>{""});  // no device object to name it
    device.runtime.advance(200ms);  // notifications on: the bridge version is asked
    EXPECT_EQ(events->log, std::vector<std::string>{"version 4"});

    device.takeWrites(0xE00A);
    ASSERT_TRUE(service->resetAntSerialConnection());
    EXPECT_TRUE(service->isAntResetPending());
    device.runtime.advance(200ms);
    EXPECT_EQ(device.takeWrites(0xE00A), (std::vector<Bytes>{{0x11}, {0x10}}));
    EXPECT_FALSE(service->isAntResetPending());
    EXPECT_EQ(events->log, (std::vector<std::string>{"version 4", "drop", "up from 3"}));

    std::vector<uint8_t> payload(18, 0x42);
    EXPECT_TRUE(service->transmitSerialPacket(payload));
    payload.push_back(0x43);
    EXPECT_FALSE(service->transmitSerialPacket(payload));
    device.runtime.advance(50ms);
    auto writes = device.takeWrites(0xE00A);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 20u);
    EXPECT_EQ(writes[0][1], 18);

    device.notify(0xE00A, {0x02, 0x02, 0xA4, 0x00});
    service->transportDisconnected(true);
    device.runtime.runUntilIdle();
    EXPECT_EQ(events->log.back(), "link lost");
    EXPECT_EQ(events->log.at(events->log.size() - 2), "packet 2");
    VLAntBridgeSupportRegistry::setRegistrar(nullptr);
    service->prepareForDelete();
}

namespace {

// A bridge device that sends what the test gives it, bound to a serial data transfer service.
struct BridgeDevice {
    SimDevice device{
        0xEE03, {{0xE00A, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}}, {}};
    std::shared_ptr<VLBTLESerialDataTransferService> service =
        std::make_shared<VLBTLESerialDataTransferService>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    BridgeDevice() {
        device.route(service);
        EXPECT_TRUE(service->startUpdatingForService(device.service, device.peripheral));
        service->setSerialDelegate(events);
        device.runtime.advance(200ms);  // notifications on, the version asked
        events->log.clear();
    }
    ~BridgeDevice() { service->prepareForDelete(); }
};

}  // namespace

TEST(SerialDataTransferService, APacketIsHandedOnOnlyWhole) {
    struct Case {
        const char* name;
        std::vector<Bytes> notifications;
        std::vector<Bytes> packets;  // what reaches the bridge
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"cut short, completed by the next notification",
         {{0x02, 0x05, 0x03, 0x4E}, {0x00, 0x11, 0x22}},
         {{0x03, 0x4E, 0x00, 0x11, 0x22}},
         {"packet 5"}},
        {"completed in several pieces",
         {{0x02, 0x06, 0x04}, {0x4E, 0x01}, {0x0A}, {0x0B, 0x0C}},
         {{0x04, 0x4E, 0x01, 0x0A, 0x0B, 0x0C}},
         {"packet 6"}},
        {"a whole packet drops the held one",
         {{0x02, 0x05, 0x03, 0x4E}, {0x02, 0x02, 0x01, 0x4D}},
         {{0x01, 0x4D}},
         {"packet 2"}},
        {"an answer drops the held one",
         {{0x02, 0x05, 0x03, 0x4E}, {0x01, 0x13, 0x01, 0x07}},
         {},
         {"version 7"}},
        {"more than the rest: dropped whole",
         {{0x02, 0x04, 0x02, 0x4E}, {0x00, 0x11, 0x22}, {0x02, 0x02, 0x01, 0x4D}},
         {{0x01, 0x4D}},
         {"packet 2"}},
        {"never completed: nothing", {{0x02, 0x12, 0x09, 0x4E, 0x00}}, {}, {}},
        {"bytes after the announced length are not the packet's",
         {{0x02, 0x02, 0x01, 0x4D, 0xFF}},
         {{0x01, 0x4D}},
         {"packet 2"}},
    };
    for (const auto& c : cases) {
        BridgeDevice bridge;
        for (const auto& n : c.notifications)
            bridge.device.notify(0xE00A, n);
        bridge.device.runtime.runUntilIdle();
        EXPECT_EQ(bridge.events->packets, c.packets) << c.name;
        EXPECT_EQ(bridge.events->log, c.log) << c.name;
    }

    // A reset drops a held packet: what follows is not taken as its rest.
    BridgeDevice bridge;
    bridge.device.notify(0xE00A, {0x02, 0x03, 0x01});
    bridge.service->reset();
    bridge.device.notify(0xE00A, {0x4D, 0x00});
    bridge.device.runtime.runUntilIdle();
    EXPECT_TRUE(bridge.events->packets.empty());
}

// A write the bridge device refuses at the link (an error answers it): a refused enable ends
// the serial connection it asked for (told dropped: there is none), as does a refused disable of
// a reset; a refused plain disable, packet or version query leaves everything as it was. Each is
// told at most once, and nothing is written again.
TEST(SerialDataTransferService, AWriteRefusedAtTheLinkEndsWhatItAskedFor) {
    struct Case {
        const char* name;
        uint8_t refused;  // the opcode the device refuses
        std::function<bool(VLBTLESerialDataTransferService&)> ask;
        std::vector<std::string> log;
        bool resetPendingAfter;
    };
    const Case cases[] = {
        {"enable", 0x10, [](auto& s) { return s.enableAntSerialConnection(); }, {"drop"}, false},
        {"disable of a reset", 0x11, [](auto& s) { return s.resetAntSerialConnection(); },
         {"drop"}, false},
        {"plain disable", 0x11, [](auto& s) { return s.disableAntSerialConnection(); }, {}, false},
        {"serial packet", 0x12,
         [](auto& s) { return s.transmitSerialPacket(std::vector<uint8_t>(4, 0x42)); }, {}, false},
        {"bridge version", 0x13, [](auto& s) { return s.requestBridgeVersion(); }, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A device that answers nothing in its own form: only the refusal at the link.
        sim::ble::AnswerRule rule;
        rule.written = characteristicUuid(0xE00A);
        rule.respond = [](const Bytes&) { return std::vector<sim::ble::Reply>{}; };
        const uint8_t refused = c.refused;
        rule.refuse = [refused](const Bytes& written) -> std::optional<platform::ble::Error> {
            if (written.empty() || written[0] != refused)
                return std::nullopt;
            return platform::ble::Error{platform::ble::kErrorWriteNotPermitted,
                                        "Writing is not permitted."};
        };
        SimDevice device(0xEE03,
                         {{0xE00A, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}},
                         {rule});
        auto service = std::make_shared<VLBTLESerialDataTransferService>();
        auto events = std::make_shared<Events>();
        device.route(service);
        ASSERT_TRUE(service->startUpdatingForService(device.service, device.peripheral));
        service->setSerialDelegate(events);
        device.runtime.advance(200ms);
        events->log.clear();
        device.takeWrites(0xE00A);
        ASSERT_TRUE(c.ask(*service));
        device.runtime.advance(1s);
        EXPECT_EQ(events->log, c.log);
        EXPECT_EQ(service->isAntResetPending(), c.resetPendingAfter);
        EXPECT_EQ(device.takeWrites(0xE00A).size(), 1u);
        device.runtime.advance(30s);
        EXPECT_TRUE(device.takeWrites(0xE00A).empty());
        EXPECT_EQ(events->log, c.log);
        service->prepareForDelete();
    }
}
