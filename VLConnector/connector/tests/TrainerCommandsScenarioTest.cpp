// Trainer and power-meter commands of a bike power connection as an application holds it, through
// the hardware connector on the simulated radio: what reaches the device after a long outage,
// requests whose bytes depend on what the meter has said, and answers taken for the request they
// answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/power/tests/RecordingDelegate.h"
#include "sim/ble/SimTrainer.h"

using namespace connectortest;
using platform::ble::Bytes;

namespace {

constexpr const char* kScenarioTrainerId = "6D2A8E41-3B7C-4F90-A1D2-5E6F7A8B9C01";
constexpr const char* kScenarioCrankMeterId = "6D2A8E41-3B7C-4F90-A1D2-5E6F7A8B9C02";
constexpr const char* kScenarioTrainerControlPoint = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";
constexpr const char* kScenarioPowerControlPoint = "2A66";

std::string writtenHex(const Bytes& bytes) {
    std::string out;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", b);
        out += byte;
    }
    return out;
}

using ControlPointResponder = std::function<std::vector<sim::ble::Reply>(const Bytes& written)>;

// A power meter (measurements once a second with the power `watts` gives) whose control point
// `controlPoint` answers by `respond`.
sim::ble::PeripheralSpec simulatedPowerMeter(const char* identifier, const char* name,
                                             const char* controlPoint,
                                             ControlPointResponder respond,
                                             std::function<int16_t(uint64_t)> watts) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = identifier;
    p.name = name;
    p.advertisement.localName = name;
    p.advertisement.serviceUuids = {Uuid::from16(0x1818)};
    auto n = std::make_shared<uint64_t>(0);
    sim::ble::NotifyScript measurements;
    measurements.period = 1s;
    measurements.generator = [n, watts] {
        const auto w = static_cast<uint16_t>(watts((*n)++));
        return Bytes{0x00, 0x00, static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    };
    p.services = {{Uuid::from16(0x1818),
                   {{uuid("2A63"), kPropertyNotify, {}, measurements},
                    {uuid("2A65"), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
                    {uuid("2A5D"), kPropertyRead, {0x0D}, std::nullopt},
                    {uuid(controlPoint), kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
    sim::ble::AnswerRule rule;
    rule.written = uuid(controlPoint);
    rule.notify = rule.written;
    rule.respond = std::move(respond);
    p.answers.push_back(std::move(rule));
    return p;
}

std::shared_ptr<VLConnectionParams> bikePowerRequestFor(const char* identifier) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_BIKE_POWER);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_BTLE);
    device->setDeviceUUIDString(std::string(identifier));
    params->setDevice1(device);
    return params;
}

struct TrainerCommandsScenario : ConnectorScenario {
    std::shared_ptr<sim::ble::SimTrainer> trainer = std::make_shared<sim::ble::SimTrainer>();
    std::shared_ptr<powertest::RecordingDelegate> answers =
        std::make_shared<powertest::RecordingDelegate>();
    bool poweredOn = false;

    // The trainer of this world, answering as `respond` says (the simulated trainer by default).
    void addTrainer(ControlPointResponder respond = {}) {
        if (!respond) {
            respond = [t = trainer](const Bytes& written) {
                return t->answer(uuid(kScenarioTrainerControlPoint), written);
            };
        }
        world->addPeripheral(simulatedPowerMeter(
            kScenarioTrainerId, "Brisko Ride 2", kScenarioTrainerControlPoint, std::move(respond),
            [t = trainer](uint64_t i) { return t->power(i); }));
    }

    // A bike power connection to `identifier`, connected, with this test's delegates (the radio
    // turned on for the first).
    std::shared_ptr<VLBikePowerConnection> connectTo(const char* identifier) {
        if (!poweredOn) {
            powerOn();
            poweredOn = true;
        }
        auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(
            request(bikePowerRequestFor(identifier)));
        EXPECT_TRUE(connection);
        if (!connection)
            return nullptr;
        for (int waited = 0;
             waited < 20 && connection->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED;
             ++waited)
            advance(0.5);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        connection->setBtDelegate(answers);
        connection->setCpmDelegate(answers);
        advance(2);
        world->clearWrites();
        return connection;
    }

    // What was written to the control point since the last look, in order.
    std::vector<std::string> written(const char* controlPoint) {
        std::vector<std::string> out;
        for (const auto& w : world->writes()) {
            if (w.characteristic == uuid(controlPoint))
                out.push_back(writtenHex(w.value));
        }
        world->clearWrites();
        return out;
    }

    static int count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

}  // namespace

// The application gives a grade every second through a minute-long outage of the trainer's link,
// as a console does (simulation mode, grade, read of the mode). Each is kept; each newer one
// replaces the one still waiting, which ends told once, so that when the link is back the trainer
// is written the last grade whole, once, and holds it.
TEST_F(TrainerCommandsScenario, GradesThroughAMinuteLongOutageEndAtTheLastOne) {
    addTrainer();
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->trainerSetErgMode(250));
    advance(2);
    answers->take();
    written(kScenarioTrainerControlPoint);

    world->setConnectLatency(60s);
    world->dropLink(kScenarioTrainerId);
    advance(0.5);
    for (int percent = 1; percent <= 40; ++percent) {
        SCOPED_TRACE(percent);
        EXPECT_TRUE(connection->trainerSetSimMode(85.0f, 0.004f, 0.6f));
        EXPECT_TRUE(connection->trainerSetGrade(static_cast<float>(percent) / 100.0f));
        EXPECT_TRUE(connection->trainerReadMode());
        advance(1);
    }
    EXPECT_TRUE(written(kScenarioTrainerControlPoint).empty());
    for (int waited = 0; waited < 60 && trainer->mode() != 3; ++waited)
        advance(1);
    advance(5);

    // 40 % is (0.40 + 1) x 32768 = 45875 = B333.
    EXPECT_EQ(written(kScenarioTrainerControlPoint),
              (std::vector<std::string>{"43 34 21 28 00 58 02", "46 33 B3", "4A 01", "4A 03",
                                        "4A 04", "4A 06", "4A 05"}));
    EXPECT_EQ(trainer->mode(), 3);
    const auto lines = answers->take();
    // Every replaced request ended once, told with its status; the last grade was answered.
    EXPECT_EQ(count(lines, "grade status 254"), 39);
    EXPECT_EQ(count(lines, "mode 3 status 254"), 39);
    EXPECT_EQ(count(lines, "grade status 0"), 1);
    EXPECT_EQ(count(lines, "mode 3 status 0"), 1);
    // The read of the last grade, once (it is told in two forms).
    EXPECT_EQ(count(lines, "read mode status 0 mode 3"), 1);
    int grades = 0;
    for (const auto& line : lines) {
        if (line.rfind("grade ", 0) == 0 && line.ends_with(" [0 0 0]")) {
            ++grades;
            EXPECT_EQ(line, "grade 0.399994 [0 0 0]");
        }
    }
    EXPECT_EQ(grades, 1);
    EXPECT_NEAR(connection->getBikePowerData()->instantPower(), 150 + 0.4 * 1500, 10);
}

// A crank-length set asked while the read that tells the meter's unit is unanswered goes out in
// the unit the meter has told by the time it is written: 172.5 mm in tenths (06BD), not in the
// half millimetres assumed before the answer (0159).
TEST_F(TrainerCommandsScenario, ACrankLengthIsWrittenInTheUnitTheMeterToldMeanwhile) {
    world->addPeripheral(simulatedPowerMeter(
        kScenarioCrankMeterId, "Fenmark PM1", kScenarioPowerControlPoint,
        [](const Bytes& written) -> std::vector<sim::ble::Reply> {
            const auto cp = uuid(kScenarioPowerControlPoint);
            if (written == Bytes{0x05})  // tenths of a millimetre after a pad byte
                return {{cp, {0x20, 0x05, 0x01, 0x00, 0xBD, 0x06}, 1s}};
            if (!written.empty() && written[0] == 0x04)
                return {{cp, {0x20, 0x04, 0x01}, 30ms}};
            return {};
        },
        [](uint64_t) { return int16_t{180}; }));
    auto connection = connectTo(kScenarioCrankMeterId);
    ASSERT_TRUE(connection);

    ASSERT_TRUE(connection->sendReadCrankLengthRequest());
    advance(0.1);
    ASSERT_TRUE(connection->sendSetCrankLengthRequest(172.5f));
    advance(3);
    EXPECT_EQ(written(kScenarioPowerControlPoint), (std::vector<std::string>{"05", "04 BD 06"}));
    EXPECT_EQ(answers->take(),
              (std::vector<std::string>{"read crank length 1 172.5", "set crank length 1"}));

    // From then on in tenths, also for a length asked while the link is down.
    world->dropLink(kScenarioCrankMeterId);
    advance(0.05);
    ASSERT_TRUE(connection->sendSetCrankLengthRequest(170.0f));
    advance(10);
    EXPECT_EQ(written(kScenarioPowerControlPoint), (std::vector<std::string>{"04 A4 06"}));
    EXPECT_EQ(answers->take(), (std::vector<std::string>{"set crank length 1"}));
}

// Each answer ends the write it answers. A target asked again while in flight is written again
// and ends once both asks are answered; the trainer is slow with the answer to the first write,
// and the next target waits for it. That one's first write the trainer loses: it is written again
// until its own answer comes, and the trainer ends at the newer target.
TEST_F(TrainerCommandsScenario, ALateAnswerToAnEarlierTargetLeavesTheNewerOneGoing) {
    auto writesOf = std::make_shared<std::map<Bytes, int>>();
    addTrainer([t = trainer, writesOf](const Bytes& written) -> std::vector<sim::ble::Reply> {
        const int n = ++(*writesOf)[written];
        const Bytes erg200{0x42, 0xC8, 0x00};
        const Bytes erg250{0x42, 0xFA, 0x00};
        if (written == erg250 && n == 1)
            return {};  // lost on the air
        auto replies = t->answer(uuid(kScenarioTrainerControlPoint), written);
        if (written == erg200 && n == 1) {
            for (auto& reply : replies)
                reply.after = 3s;  // the trainer is slow to answer the first write
        }
        return replies;
    });
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);

    ASSERT_TRUE(connection->trainerSetErgMode(200));
    ASSERT_TRUE(connection->trainerSetErgMode(200));  // asked again while in flight
    ASSERT_TRUE(connection->trainerSetErgMode(250));
    advance(0.1);
    // The second write of 200 answered at once: that is one ask of the two.
    EXPECT_EQ(written(kScenarioTrainerControlPoint),
              (std::vector<std::string>{"42 C8 00", "42 C8 00"}));
    EXPECT_EQ(answers->take(), (std::vector<std::string>{"mode 2 {targetWatts=200} [0 0 0]",
                                                         "mode 2 status 0"}));
    advance(2);
    EXPECT_TRUE(written(kScenarioTrainerControlPoint).empty());
    // The answer to the first write (at 3 s) is the other ask's; then 250 goes out, is lost,
    // and is written again 5 s later and answered.
    advance(10);
    EXPECT_EQ(written(kScenarioTrainerControlPoint),
              (std::vector<std::string>{"42 FA 00", "42 FA 00"}));
    EXPECT_EQ(answers->take(),
              (std::vector<std::string>{"mode 2 {targetWatts=200} [0 0 0]", "mode 2 status 0",
                                        "mode 2 {targetWatts=250} [0 0 0]", "mode 2 status 0"}));
    advance(3);
    EXPECT_NEAR(connection->getBikePowerData()->instantPower(), 250, 5);
}

// The host's last word holds also when it repeats a target the trainer has not answered yet:
// 200 W, then 250 W and 200 W again while the first 200 W waits for its (slow) answer. The trainer
// ends at 200 W; 250 W, replaced before it was written, is told once as replaced.
TEST_F(TrainerCommandsScenario, ATargetAskedAgainWhileInFlightStaysTheLastWord) {
    auto writes = std::make_shared<int>(0);
    addTrainer([t = trainer, writes](const Bytes& written) -> std::vector<sim::ble::Reply> {
        auto replies = t->answer(uuid(kScenarioTrainerControlPoint), written);
        if ((*writes)++ == 0) {
            for (auto& reply : replies)
                reply.after = 3s;  // the trainer is slow to answer the first write
        }
        return replies;
    });
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);

    ASSERT_TRUE(connection->trainerSetErgMode(200));
    advance(0.1);
    ASSERT_TRUE(connection->trainerSetErgMode(250));
    ASSERT_TRUE(connection->trainerSetErgMode(200));
    advance(6);
    EXPECT_EQ(written(kScenarioTrainerControlPoint),
              (std::vector<std::string>{"42 C8 00", "42 C8 00"}));
    const auto lines = answers->take();
    EXPECT_EQ(count(lines, "mode 2 status 254"), 1);
    EXPECT_EQ(count(lines, "mode 2 status 0"), 2);
    advance(3);
    EXPECT_NEAR(connection->getBikePowerData()->instantPower(), 200, 5);
}

// The application ends its connection to a trainer that has not answered yet: every request
// still kept ends once, through the calls that would have brought its answer: the one in
// flight as not answered (status 255: the trainer may have carried it out), those waiting behind
// it as not delivered (status 253: never written), before the connection
// goes; nothing is written after the end, and a request asked afterwards is refused.
TEST_F(TrainerCommandsScenario, RequestsKeptWhenTheConnectionEndsAreEachToldOnce) {
    addTrainer([](const Bytes&) { return std::vector<sim::ble::Reply>{}; });
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->trainerSetErgMode(200));
    ASSERT_TRUE(connection->trainerSetGrade(0.05f));
    ASSERT_TRUE(connection->trainerSetWindSpeed(3.0f));
    advance(1);
    EXPECT_EQ(written(kScenarioTrainerControlPoint), std::vector<std::string>{"42 C8 00"});
    EXPECT_TRUE(answers->take().empty());

    connection->disconnect();
    advance(60);
    EXPECT_TRUE(written(kScenarioTrainerControlPoint).empty());
    EXPECT_EQ(answers->take(),
              (std::vector<std::string>{"mode 2 {targetWatts=200} [255 0 0]", "mode 2 status 255",
                                        "grade 0.0499878 [253 0 0]", "grade status 253",
                                        "wind speed 3 [253 0 0]", "wind speed status 253"}));
    EXPECT_FALSE(connection->trainerSetErgMode(250));
    advance(10);
    EXPECT_TRUE(answers->take().empty());
}

// The application ends its connection to a trainer with requests unanswered, ends it again, and
// connects the same trainer again at once: the old requests are told once, and the new
// connection's requests are written and answered to its delegates as on a first connection.
TEST_F(TrainerCommandsScenario, ATrainerConnectedAgainRightAfterItsEndTakesRequestsAsNew) {
    auto silent = std::make_shared<bool>(true);
    addTrainer([silent, t = trainer](const Bytes& written) {
        if (*silent)
            return std::vector<sim::ble::Reply>{};
        return t->answer(uuid(kScenarioTrainerControlPoint), written);
    });
    auto first = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->trainerSetErgMode(200));
    advance(1);
    first->disconnect();
    first->disconnect();
    *silent = false;
    auto again = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
    EXPECT_EQ(answers->take(),
              (std::vector<std::string>{"mode 2 {targetWatts=200} [255 0 0]", "mode 2 status 255"}));
    ASSERT_TRUE(again->trainerSetErgMode(250));
    advance(3);
    EXPECT_EQ(written(kScenarioTrainerControlPoint), std::vector<std::string>{"42 FA 00"});
    const auto told = answers->take();
    EXPECT_EQ(count(told, "mode 2 status 255"), 0);
    EXPECT_FALSE(told.empty());
    EXPECT_NEAR(again->getBikePowerData()->instantPower(), 250, 5);
}

// An application that answers the not-sent report of a request by asking again, on the same
// connection, from inside the report: the connection has ended, so the new request is refused at
// once; nothing is written, and each request is still told once.
TEST_F(TrainerCommandsScenario, ARequestAskedFromInsideTheNotSentReportIsRefused) {
    struct AskingAgain : powertest::RecordingDelegate {
        std::vector<bool> askedAgain;
        void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode mode,
                                            uint8_t s) override {
            RecordingDelegate::cpmConnectionDidSetTrainerMode(c, mode, s);
            if (c)
                askedAgain.push_back(c->trainerSetErgMode(300));
        }
    };
    auto asking = std::make_shared<AskingAgain>();
    answers = asking;
    addTrainer([](const Bytes&) { return std::vector<sim::ble::Reply>{}; });
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->trainerSetErgMode(200));
    advance(1);
    EXPECT_EQ(written(kScenarioTrainerControlPoint), std::vector<std::string>{"42 C8 00"});
    connection->disconnect();
    advance(60);
    EXPECT_EQ(asking->take(),
              (std::vector<std::string>{"mode 2 {targetWatts=200} [255 0 0]", "mode 2 status 255"}));
    EXPECT_EQ(asking->askedAgain, std::vector<bool>{false});
    EXPECT_TRUE(written(kScenarioTrainerControlPoint).empty());
}

// A trainer that cannot do what it is asked sets the nearest it can and answers with that: the
// target ends once, at that answer, told with the value the trainer took; it is written once and
// never told as failed. The same target asked again later is answered again.
TEST_F(TrainerCommandsScenario, ATrainerThatClampsATargetEndsItOnceWithTheValueItTook) {
    using Ask = std::function<bool(VLBikePowerConnection&)>;
    struct Case {
        const char* name;
        Ask ask;
        const char* written;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"ERG above its power", [](auto& c) { return c.trainerSetErgMode(2500); }, "42 C4 09",
         {"mode 2 {targetWatts=2000} [0 0 0]", "mode 2 status 0"}},
        {"grade beyond its incline", [](auto& c) { return c.trainerSetGrade(0.5f); }, "46 00 C0",
         {"grade 0.199982 [0 0 0]", "grade status 0"}},
        {"level above its highest", [](auto& c) { return c.trainerSetStandardMode(12); }, "41 0C",
         {"mode 1 {level=9} [0 0 0]", "mode 1 status 0"}},
    };
    sim::ble::SimTrainer::Limits limits;
    limits.maxWatts = 2000;
    limits.maxGrade = 0.2;
    limits.maxLevel = 9;
    trainer = std::make_shared<sim::ble::SimTrainer>(limits);
    addTrainer();
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int time = 0; time < 2; ++time) {
            SCOPED_TRACE(time);
            ASSERT_TRUE(c.ask(*connection));
            advance(40);
            EXPECT_EQ(written(kScenarioTrainerControlPoint), std::vector<std::string>{c.written});
            EXPECT_EQ(answers->take(), c.told);
        }
    }
    // What follows goes out and ends at its own answer.
    ASSERT_TRUE(connection->trainerSetErgMode(2500));
    ASSERT_TRUE(connection->trainerSetErgMode(150));
    advance(2);
    EXPECT_EQ(written(kScenarioTrainerControlPoint),
              (std::vector<std::string>{"42 C4 09", "42 96 00"}));
    EXPECT_EQ(answers->take(),
              (std::vector<std::string>{"mode 2 {targetWatts=2000} [0 0 0]", "mode 2 status 0",
                                        "mode 2 {targetWatts=150} [0 0 0]", "mode 2 status 0"}));
    EXPECT_NEAR(connection->getBikePowerData()->instantPower(), 150, 5);
}

// A trainer slow to answer (8 s after each write): a request is written again at 5 s and both
// writes are answered. Each ask is told once, at the first answer that is its own; the answer to
// the other write is late and told to nobody, and it never ends the next request of its opcode,
// also where answers name only their opcode (an optical test). A request asked again while in
// flight is written again and told once per ask.
TEST_F(TrainerCommandsScenario, EachAskIsToldOnceAndALateAnswerEndsNothing) {
    addTrainer([t = trainer](const Bytes& written) {
        auto replies = t->answer(uuid(kScenarioTrainerControlPoint), written);
        for (auto& reply : replies)
            reply.after = 8s;
        return replies;
    });
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);
    using Ask = std::function<bool(VLBikePowerConnection&)>;
    struct Case {
        const char* name;
        Ask ask;
        const char* written;
        std::vector<std::string> told;  // once per ask
    };
    const Case cases[] = {
        {"ERG target", [](auto& c) { return c.trainerSetErgMode(200); }, "42 C8 00",
         {"mode 2 {targetWatts=200} [0 0 0]", "mode 2 status 0"}},
        {"optical test", [](auto& c) { return c.trainerTestOptical(); }, "50", {"optical 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once: written at 0 s and 5 s, answered at 8 s and 13 s.
        ASSERT_TRUE(c.ask(*connection));
        advance(9);
        EXPECT_EQ(answers->take(), c.told);
        // Asked anew at 9 s: the answer at 13 s is the last one's, not this one's.
        ASSERT_TRUE(c.ask(*connection));
        advance(4.5);
        EXPECT_TRUE(answers->take().empty());
        advance(40);
        EXPECT_EQ(answers->take(), c.told);
        EXPECT_EQ(written(kScenarioTrainerControlPoint),
                  (std::vector<std::string>{c.written, c.written, c.written, c.written}));

        // Asked twice while in flight: written twice, told twice.
        ASSERT_TRUE(c.ask(*connection));
        advance(1);
        ASSERT_TRUE(c.ask(*connection));
        advance(40);
        auto twice = c.told;
        twice.insert(twice.end(), c.told.begin(), c.told.end());
        EXPECT_EQ(answers->take(), twice);
        EXPECT_EQ(written(kScenarioTrainerControlPoint).size(), 3u);
    }
}

// A trainer that never answers one ERG target and refuses the next (result 2, naming no value):
// the first ends at its time-out, and the refusal, though it comes while the writes of the first
// may still be answered late, is the answer of the target in flight. It is told once, with the
// target it asked, and that target is written once.
TEST_F(TrainerCommandsScenario, ARefusalAfterATimedOutTargetEndsTheTargetInFlight) {
    addTrainer([t = trainer](const Bytes& written) -> std::vector<sim::ble::Reply> {
        if (written == Bytes{0x42, 0xC8, 0x00})
            return {};  // never answered
        if (written == Bytes{0x42, 0xFA, 0x00})
            return {sim::ble::Reply{uuid(kScenarioTrainerControlPoint),
                                    Bytes{0x01, 0x42, 0x02, 0x00}, 50ms}};
        return t->answer(uuid(kScenarioTrainerControlPoint), written);
    });
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);

    ASSERT_TRUE(connection->trainerSetErgMode(200));
    advance(31);
    EXPECT_EQ(written(kScenarioTrainerControlPoint).size(),
              static_cast<size_t>(VLControlPointDecoder::kMaxWrites));
    EXPECT_EQ(answers->take(), (std::vector<std::string>{"mode 2 {targetWatts=200} [255 0 0]",
                                                         "mode 2 status 255"}));

    ASSERT_TRUE(connection->trainerSetErgMode(250));
    advance(40);
    EXPECT_EQ(written(kScenarioTrainerControlPoint), std::vector<std::string>{"42 FA 00"});
    EXPECT_EQ(answers->take(), (std::vector<std::string>{"mode 2 {targetWatts=250} [2 0 0]",
                                                         "mode 2 status 2"}));
}

// Requests asked twice while the trainer's link is away (neither ask written yet) are written
// once per ask when it is back, and each ask is told once: a request whose answer names only
// its opcode (an optical test) and a read of the mode.
TEST_F(TrainerCommandsScenario, ARequestAskedTwiceBeforeItsFirstWriteIsWrittenOncePerAsk) {
    addTrainer();
    auto connection = connectTo(kScenarioTrainerId);
    ASSERT_TRUE(connection);
    world->setConnectLatency(10s);
    world->dropLink(kScenarioTrainerId);
    advance(0.5);
    ASSERT_TRUE(connection->trainerTestOptical());
    ASSERT_TRUE(connection->trainerTestOptical());
    advance(1);
    EXPECT_TRUE(written(kScenarioTrainerControlPoint).empty());
    advance(30);
    EXPECT_EQ(written(kScenarioTrainerControlPoint), (std::vector<std::string>{"50", "50"}));
    EXPECT_EQ(answers->take(), (std::vector<std::string>{"optical 1", "optical 1"}));
}

// A trainer that clamps ERG targets to 2000 W answers the first write of 2500 W only 31 s later,
// after that target has ended at its time-out (its other writes are lost). That late answer, with
// the value the trainer took, was told already as the time-out: it is told to nobody, whether it
// comes while nothing is in flight or while a grade waits for its own (slow) answer, and the
// requests that follow end at their own answers.
TEST_F(TrainerCommandsScenario, ALateClampedAnswerToATimedOutTargetIsToldToNobody) {
    struct Case {
        const char* name;
        bool gradeInFlight;
    };
    const Case cases[] = {{"nothing in flight", false}, {"a grade in flight", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a trainer of its own.
        sim::ble::SimTrainer::Limits limits;
        limits.maxWatts = 2000;
        trainer = std::make_shared<sim::ble::SimTrainer>(limits);
        auto ergWrites = std::make_shared<int>(0);
        const std::string identifier = c.gradeInFlight ? kScenarioCrankMeterId : kScenarioTrainerId;
        world->addPeripheral(simulatedPowerMeter(
            identifier.c_str(), "Brisko Ride 2", kScenarioTrainerControlPoint,
            [t = trainer, ergWrites](const Bytes& written) -> std::vector<sim::ble::Reply> {
                auto replies = t->answer(uuid(kScenarioTrainerControlPoint), written);
                const bool clamped = written == Bytes{0x42, 0xC4, 0x09};
                if (clamped && (*ergWrites)++ > 0)
                    return {};  // lost on the air
                for (auto& reply : replies)
                    reply.after = clamped ? 31s : written[0] == 0x46 ? 2s : 50ms;
                return replies;
            },
            [t = trainer](uint64_t i) { return t->power(i); }));
        auto connection = connectTo(identifier.c_str());
        ASSERT_TRUE(connection);

        ASSERT_TRUE(connection->trainerSetErgMode(2500));
        advance(30.2);
        EXPECT_EQ(written(kScenarioTrainerControlPoint).size(),
                  static_cast<size_t>(VLControlPointDecoder::kMaxWrites));
        EXPECT_EQ(answers->take(), (std::vector<std::string>{"mode 2 {targetWatts=2500} [255 0 0]",
                                                             "mode 2 status 255"}));
        if (c.gradeInFlight) {
            ASSERT_TRUE(connection->trainerSetGrade(0.05f));
        }
        advance(3);
        EXPECT_EQ(answers->take(),
                  c.gradeInFlight
                      ? (std::vector<std::string>{"grade 0.0499878 [0 0 0]", "grade status 0"})
                      : std::vector<std::string>{});

        ASSERT_TRUE(connection->trainerSetErgMode(300));
        advance(2);
        EXPECT_EQ(answers->take(), (std::vector<std::string>{"mode 2 {targetWatts=300} [0 0 0]",
                                                             "mode 2 status 0"}));
    }
}
