// The firmware control point's requests as an application asks them of a connection's firmware
// service, through the hardware connector on the simulated radio: every request asked ends once,
// with the device's reply or, when that cannot come, with its failure, whatever the device, the
// link, the radio, the service's set-up or the application does meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"

namespace {

using namespace std::chrono_literals;
using connectortest::kStrapA;

// How the strap treats the requests of the table below (it always answers its device-info
// request, which its service asks on binding).
// RefusesAtLink: an error answers the write itself.
enum class StrapWay { Answers, NeverAnswers, AnswersTooLate, Refuses, RefusesAtLink };

struct FirmwareRequest {
    const char* name;
    std::function<bool(VLBTLEFirmwareUpdateService&)> ask;
    const char* reply;       // the strap's reply
    const char* answered;    // what the application hears of it
    const char* refused;     // ... of the strap's refusal (status 2)
    const char* unanswered;  // ... when no reply can come
};

const FirmwareRequest kFirmwareRequests[] = {
    {"bootloader version", [](auto& s) { return s.sendGetBootloaderVersion(); },
     "01 0B 01 05 02 02 02", "bootloader YES [05 02 02 02]", "bootloader NO [-]",
     "bootloader NO [-]"},
    {"jtag on", [](auto& s) { return s.sendEnableJtagRequest(); },
     "01 10 01 02 01 00 00 05 00 00 00", "jtag on YES 258 5", "jtag on NO 0 0", "jtag on NO 0 0"},
    {"jtag off", [](auto& s) { return s.sendDisableJtagRequest(); }, "01 11 01", "jtag off YES",
     "jtag off NO", "jtag off NO"},
    {"self test",
     [](auto& s) { return s.sendSelfTestCommandWithPayloadData(fwtest::hex("01 02")); },
     "01 30 01 AA", "selftest YES [AA]", "selftest NO [-]", "selftest NO [-]"},
    {"nordic dfu", [](auto& s) { return s.sendStartNordicDFURequest(); }, "01 80 01", "dfu YES",
     "dfu NO", "dfu NO"},
    {"firmware version", [](auto& s) { return s.sendReadFirmwareVersionRequest(); },
     "01 21 01 0F 07 03 01 04 62", "version 3.1.4 vendor 7 bank 98 life -", "version none",
     "version none"},
    {"debug on", [](auto& s) { return s.sendEnableDebugRequest(); }, "01 0A 01", "debug on 1",
     "debug on 2", "debug on 255"},
    {"debug off", [](auto& s) { return s.sendDisableDebugRequest(); }, "01 0C 01", "debug off 1",
     "debug off 2", "debug off 255"},
    {"debug mode", [](auto& s) { return s.sendSetDebugMode(3); }, "01 40 01", "debug mode 1",
     "debug mode 2", "debug mode 255"},
    {"debug command", [](auto& s) { return s.sendDebugCommand(5, fwtest::hex("09")); },
     "01 41 01 05 AB", "debug command 1 5 [AB]", "debug command 2 5 []", "debug command 255 5 []"},
};

// What happens once every request of the table is asked, and what each request then ends with.
enum class FirmwareEnd { Answered, Refused, Unanswered };

struct FirmwareMoment {
    const char* name;
    StrapWay way;
    std::function<void(struct FirmwareRequestsScenario&)> after;
    FirmwareEnd end;
};

void PrintTo(const FirmwareMoment& moment, std::ostream* out) {
    *out << moment.name;
}

struct FirmwareRequestsScenario : connectortest::ConnectorScenario,
                                  ::testing::WithParamInterface<FirmwareMoment> {
    std::shared_ptr<fwtest::Recorder> recorder = std::make_shared<fwtest::Recorder>();
    std::shared_ptr<StrapWay> way = std::make_shared<StrapWay>(StrapWay::Answers);
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEFirmwareUpdateService> service;

    void SetUp() override {
        VLRegisterFirmwareServiceProcessor();
        ConnectorScenario::SetUp();
    }

    // A heart-rate strap with the firmware service, replying to each request of the table as
    // `way` says.
    sim::ble::PeripheralSpec strapWithFirmwareRequests() {
        auto spec = fwtest::strapWithFirmwareService(
            kStrapA, [w = way](const platform::ble::Bytes& written) {
                std::vector<sim::ble::Reply> out;
                const uint8_t op = written.empty() ? 0 : written[0];
                auto reply = [&](const std::string& text, platform::Duration after) {
                    out.push_back({fwtest::charUuid(0xE002), fwtest::hex(text), after});
                };
                if (op == 0x20) {
                    reply("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 01", 5ms);
                    return out;
                }
                for (const auto& r : kFirmwareRequests) {
                    const auto bytes = fwtest::hex(r.reply);
                    if (bytes[1] != op)
                        continue;
                    switch (*w) {
                        case StrapWay::Answers:
                            reply(r.reply, 5ms);
                            break;
                        case StrapWay::AnswersTooLate:
                            reply(r.reply, 8s);
                            break;
                        case StrapWay::Refuses: {
                            // A debug command's reply names the command.
                            platform::ble::Bytes refusal{0x01, op, 0x02};
                            if (op == 0x41)
                                refusal.push_back(written.at(1));
                            reply(fwtest::hex(refusal), 5ms);
                            break;
                        }
                        case StrapWay::NeverAnswers:
                        case StrapWay::RefusesAtLink:
                            break;
                    }
                }
                return out;
            });
        spec.answers.at(0).refuse =
            [w = way](const platform::ble::Bytes& written) -> std::optional<platform::ble::Error> {
            if (*w != StrapWay::RefusesAtLink || written.empty() || written[0] == 0x20)
                return std::nullopt;
            return platform::ble::Error{platform::ble::kErrorRequestNotSupported,
                                        "The request is not supported."};
        };
        return spec;
    }

    void connectStrap() {
        world->addPeripheral(strapWithFirmwareRequests());
        powerOn();
        connection = request(connectortest::heartRateRequest(kStrapA));
        ASSERT_TRUE(connection);
        advance(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        service = std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(
            connection->vorlaFirmwareService());
        ASSERT_TRUE(service);
        service->setFirmwareDelegate(recorder);
        service->setDebugDelegate(recorder);
    }
};

TEST_P(FirmwareRequestsScenario, EveryRequestEndsOnceWithItsReplyOrItsFailure) {
    const auto& moment = GetParam();
    *way = moment.way;
    connectStrap();
    for (const auto& r : kFirmwareRequests)
        ASSERT_TRUE(r.ask(*service)) << r.name;
    if (moment.after)
        moment.after(*this);
    advance(120);
    std::vector<std::string> expected;
    for (const auto& r : kFirmwareRequests)
        expected.push_back(moment.end == FirmwareEnd::Answered  ? r.answered
                           : moment.end == FirmwareEnd::Refused ? r.refused
                                                                : r.unanswered);
    EXPECT_EQ(recorder->events, expected);
}

TEST_P(FirmwareRequestsScenario, EachAskOfARequestAskedTwiceEndsOnce) {
    const auto& moment = GetParam();
    *way = moment.way;
    connectStrap();
    for (const auto& r : kFirmwareRequests) {
        ASSERT_TRUE(r.ask(*service)) << r.name;
        ASSERT_TRUE(r.ask(*service)) << r.name;
    }
    if (moment.after)
        moment.after(*this);
    advance(120);
    std::vector<std::string> expected;
    for (const auto& r : kFirmwareRequests) {
        const char* end = moment.end == FirmwareEnd::Answered  ? r.answered
                          : moment.end == FirmwareEnd::Refused ? r.refused
                                                               : r.unanswered;
        expected.insert(expected.end(), 2, end);
    }
    auto told = recorder->events;
    std::sort(told.begin(), told.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);
}

// A request whose write the strap refuses at the link (an error answers the write) ends at once,
// once, with its failure, written once: it is not left to wait for a reply that cannot come.
TEST_F(FirmwareRequestsScenario, ARequestWhoseWriteIsRefusedAtTheLinkEndsAtOnceWithItsFailure) {
    *way = StrapWay::RefusesAtLink;
    connectStrap();
    world->clearWrites();
    std::vector<std::string> expected;
    for (const auto& r : kFirmwareRequests) {
        ASSERT_TRUE(r.ask(*service)) << r.name;
        advance(1);
        expected.push_back(r.unanswered);
        EXPECT_EQ(recorder->events, expected) << r.name;
    }
    EXPECT_EQ(world->writes().size(), std::size(kFirmwareRequests));
    advance(120);
    EXPECT_EQ(recorder->events, expected);
}

// A request asked again while in flight is one request with two asks: when its link goes
// before the reply, each ask ends with the failure, every request of the table alike.
TEST_F(FirmwareRequestsScenario, EachAskOfARequestInFlightEndsWhenTheRadioGoesOff) {
    *way = StrapWay::NeverAnswers;
    connectStrap();
    for (const auto& r : kFirmwareRequests) {
        service = std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(
            connection->vorlaFirmwareService());
        ASSERT_TRUE(service) << r.name;
        service->setFirmwareDelegate(recorder);
        service->setDebugDelegate(recorder);
        recorder->events.clear();
        ASSERT_TRUE(r.ask(*service)) << r.name;
        ASSERT_TRUE(r.ask(*service)) << r.name;
        world->setState(platform::ble::CentralState::PoweredOff);
        advance(2);
        EXPECT_EQ(recorder->events, std::vector<std::string>(2, r.unanswered)) << r.name;
        world->setState(platform::ble::CentralState::PoweredOn);
        advance(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FirmwareRequestsScenario,
    ::testing::Values(
        FirmwareMoment{"TheStrapAnswers", StrapWay::Answers, {}, FirmwareEnd::Answered},
        FirmwareMoment{"TheStrapRefuses", StrapWay::Refuses, {}, FirmwareEnd::Refused},
        FirmwareMoment{"TheStrapNeverAnswers", StrapWay::NeverAnswers, {}, FirmwareEnd::Unanswered},
        FirmwareMoment{
            "TheStrapRefusesTheWrites", StrapWay::RefusesAtLink, {}, FirmwareEnd::Unanswered},
        FirmwareMoment{
            "TheStrapAnswersTooLate", StrapWay::AnswersTooLate, {}, FirmwareEnd::Unanswered},
        FirmwareMoment{"TheLinkDropsAndComesBack", StrapWay::NeverAnswers,
                       [](auto& f) { f.world->dropLink(kStrapA); }, FirmwareEnd::Unanswered},
        FirmwareMoment{"TheLinkDropsForGood", StrapWay::NeverAnswers,
                       [](auto& f) {
                           f.world->setConnectLatency(std::chrono::hours(24));
                           f.world->dropLink(kStrapA);
                       },
                       FirmwareEnd::Unanswered},
        FirmwareMoment{"TheRadioGoesOffAndOn", StrapWay::NeverAnswers,
                       [](auto& f) {
                           f.world->setState(platform::ble::CentralState::PoweredOff);
                           f.advance(2);
                           f.world->setState(platform::ble::CentralState::PoweredOn);
                       },
                       FirmwareEnd::Unanswered},
        FirmwareMoment{"TheApplicationDisconnects", StrapWay::NeverAnswers,
                       [](auto& f) { f.connection->disconnect(); }, FirmwareEnd::Unanswered},
        FirmwareMoment{
            "TheServiceIsSetUpAgain", StrapWay::NeverAnswers,
            [](auto& f) { connectortest::setUpServiceAgain(*f.service, fwtest::serviceUuid()); },
            FirmwareEnd::Unanswered},
        FirmwareMoment{"TheDecodersAreBoundAnew", StrapWay::NeverAnswers,
                       [](auto& f) { f.service->clearCharacteristicProcessors(); },
                       FirmwareEnd::Unanswered}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
