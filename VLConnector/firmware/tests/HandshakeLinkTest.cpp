// The application handshake on the connection control point as an application asks it of a
// connection's firmware service, through the hardware connector on the simulated radio: a
// handshake asked ends with one verdict, whatever the link or the application does meanwhile.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"

namespace {

using namespace std::chrono_literals;
using connectortest::kStrapA;

constexpr const char* kHandshakeAppUUID = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C99";

struct HandshakeLink : connectortest::ConnectorScenario {
    std::shared_ptr<fwtest::Recorder> recorder = std::make_shared<fwtest::Recorder>();
    // While false the strap hears the handshake's requests and answers none of them.
    std::shared_ptr<bool> answers = std::make_shared<bool>(true);
    std::shared_ptr<VLSensorConnection> connection;

    void SetUp() override {
        VLRegisterFirmwareServiceProcessor();
        ConnectorScenario::SetUp();
    }

    // A heart-rate strap whose firmware service has a connection control point that accepts
    // the application (id 7) while it answers.
    sim::ble::PeripheralSpec strapWithHandshake() {
        auto spec = fwtest::strapWithFirmwareService(
            kStrapA, [](const platform::ble::Bytes& written) {
                std::vector<sim::ble::Reply> out;
                if (!written.empty() && written[0] == 0x20)
                    out.push_back({fwtest::charUuid(0xE002),
                                   fwtest::hex("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 01"),
                                   5ms});
                return out;
            });
        spec.services.back().characteristics.push_back(
            {fwtest::charUuid(0xE009), platform::ble::kPropertyWrite | platform::ble::kPropertyNotify,
             {}, std::nullopt});
        sim::ble::AnswerRule rule;
        rule.written = fwtest::charUuid(0xE009);
        rule.respond = [on = answers](const platform::ble::Bytes& written) {
            std::vector<sim::ble::Reply> out;
            if (!*on || written.empty() || written[0] < 0x02 || written[0] > 0x06)
                return out;
            const uint8_t op = written[0];
            out.push_back({fwtest::charUuid(0xE009), {0x01, op, 0x01, 0x07}, 5ms});
            if (op == 0x06)
                out.push_back({fwtest::charUuid(0xE009), {0x06, 0x07, 0x01}, 10ms});
            return out;
        };
        spec.answers.push_back(rule);
        return spec;
    }

    std::shared_ptr<VLBTLEFirmwareUpdateService> service() {
        return std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(
            connection->vorlaFirmwareService());
    }

    void connectStrap() {
        world->addPeripheral(strapWithHandshake());
        powerOn();
        connection = request(connectortest::heartRateRequest(kStrapA));
        ASSERT_TRUE(connection);
        waitUntilConnected(connection);
        ASSERT_TRUE(service());
        service()->setConnectionDelegate(recorder);
        recorder->events.clear();
    }
};

// A handshake that cannot be sent (its link is down) is a NO, and nothing of it runs on: no retry
// is written, no verdict told; one under way before it ends, told once.
TEST_F(HandshakeLink, AHandshakeThatCannotBeSentIsANoAndRunsNoFurther) {
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "one under way before" : "none under way");
        TearDown();
        world = sim::ble::World::create();
        app = std::make_shared<connectortest::RecordingDelegate>();
        recorder->events.clear();
        SetUp();
        *answers = false;
        connectStrap();
        auto firmware = service();
        if (underWay) {
            ASSERT_TRUE(firmware->sendConnectionConfirmForRole(2, "Mac", kHandshakeAppUUID, "App"));
        }
        world->setConnectLatency(std::chrono::hours(24));
        world->dropLink(kStrapA);
        advance(1);
        EXPECT_FALSE(firmware->sendConnectionConfirmForRole(2, "Mac", kHandshakeAppUUID, "App"));
        *answers = true;
        advance(30);
        std::vector<std::string> verdicts;
        for (const auto& event : recorder->events)
            if (event.rfind("handshake", 0) == 0)
                verdicts.push_back(event);
        EXPECT_EQ(verdicts, underWay ? std::vector<std::string>{"handshake 2 error The handshake could not be sent."}
                                     : std::vector<std::string>{});
        EXPECT_FALSE(firmware->connectionControlPointCh()->connectionInProgress());
    }
}

// What happens to a handshake under way, and what the application is then told of it.
struct Meanwhile {
    const char* name;
    std::function<void(HandshakeLink&)> act;
    std::vector<std::string> told;
};

void PrintTo(const Meanwhile& m, std::ostream* out) {
    *out << m.name;
}

struct HandshakeCut : HandshakeLink, ::testing::WithParamInterface<Meanwhile> {};

// A handshake under way as its link goes is told its verdict once: on the link that comes back
// when the device answers there, or, when the connection ends first, as refused with the reason.
TEST_P(HandshakeCut, IsToldOneVerdict) {
    *answers = false;
    connectStrap();
    ASSERT_TRUE(service()->sendConnectionConfirmForRole(2, "Mac", kHandshakeAppUUID, "App"));
    advance(2);
    GetParam().act(*this);
    advance(30);
    std::vector<std::string> verdicts;
    for (const auto& event : recorder->events)
        if (event.rfind("handshake", 0) == 0)
            verdicts.push_back(event);
    EXPECT_EQ(verdicts, GetParam().told);
}

const char* const kEnded = "handshake 2 error The connection ended before the device's verdict.";

INSTANTIATE_TEST_SUITE_P(
    Moments, HandshakeCut,
    ::testing::Values(
        Meanwhile{"TheLinkComesBack",
                  [](HandshakeLink& f) {
                      f.world->dropLink(kStrapA);
                      f.advance(1);
                      *f.answers = true;
                      f.waitUntilConnected(f.connection);
                  },
                  {"handshake 1"}},
        Meanwhile{"TheServiceIsSetUpAgain",
                  [](HandshakeLink& f) {
                      *f.answers = true;
                      connectortest::setUpServiceAgain(*f.service(), fwtest::serviceUuid());
                  },
                  {"handshake 1"}},
        Meanwhile{"TheApplicationDisconnects",
                  [](HandshakeLink& f) { f.connection->disconnect(); }, {kEnded}},
        Meanwhile{"TheLinkGoesForGoodAndTheApplicationDisconnects",
                  [](HandshakeLink& f) {
                      f.world->setConnectLatency(std::chrono::hours(24));
                      f.world->dropLink(kStrapA);
                      f.advance(30);
                      f.connection->disconnect();
                  },
                  {kEnded}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
