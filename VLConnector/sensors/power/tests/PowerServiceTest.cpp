// The power service: decoders by characteristic and device name, answers turned into callbacks
// on the main thread, the read-mode report chain, the snapshot, and the flywheel-trainer
// sequence, against a simulated power meter on the manual clock.

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <optional>
#include <random>

#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"
#include "VLConnector/sensors/power/tests/PowerFixture.h"
#include "VLConnector/sensors/power/tests/RecordingDelegate.h"
#include "sim/ble/SimTrainer.h"

using namespace powertest;

namespace {

PowerOptions withTrainer(PowerOptions o = {}) {
    auto trainer = std::make_shared<sim::ble::SimTrainer>();
    sim::ble::AnswerRule rule;
    rule.written = *Uuid::fromString(kTrainerCP);
    rule.notify = rule.written;
    rule.respond = [trainer, cp = rule.written](const Bytes& written) {
        return trainer->answer(cp, written);
    };
    o.answers.push_back(rule);
    return o;
}

struct Service : PowerFixture {
    ScratchHome home;
    std::shared_ptr<VLBTLEBikePowerService> service = std::make_shared<VLBTLEBikePowerService>();
    std::shared_ptr<RecordingDelegate> app = std::make_shared<RecordingDelegate>();

    explicit Service(const PowerOptions& o = {}, bool start = true) : PowerFixture(o) {
        forwarder->onValue = [this](const auto& c) {
            service->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
        };
        forwarder->onDescriptors = [this](const auto& c) {
            service->peripheralDidDiscoverDescriptorsForCharacteristic(peripheral, c, nullptr);
        };
        service->setDelegate(app);
        service->setBtDelegate(app);
        if (start)
            this->start();
    }
    void start() {
        ASSERT_TRUE(service->startUpdatingForService(PowerFixture::service(), peripheral));
        runtime.advance(50ms);
        PowerFixture::start = runtime.now();
    }
    // A notification of the trainer control point, decoded and delivered.
    std::vector<std::string> trainerSays(const std::string& value) {
        return says(kTrainerCP, value);
    }
    std::vector<std::string> says(const char* uuid, const std::string& value) {
        auto c = characteristic(uuid);
        c->setValue(hex(value));
        service->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
        runtime.runUntilIdle();
        return app->take();
    }
    using Lines = std::vector<std::string>;
};

}  // namespace

TEST(PowerService, DecodersFollowTheDeviceName) {
    {
        Service f;
        EXPECT_STREQ(f.service->powerMeasurementCh()->className(), "VLCPMPowerMeasurementCh");
        EXPECT_STREQ(f.service->cpmControlPointCh()->className(), "VLCPMControlPointCh");
        EXPECT_TRUE(f.service->vorlaCPMControlPointCh());
        EXPECT_TRUE(f.service->powerFeatureCh());
        EXPECT_TRUE(f.service->sensorLocationCh());
        EXPECT_EQ(f.service->sensorType(), VL_SENSORTYPE_BIKE_POWER);
        EXPECT_EQ(f.service->dataCharacteristics().size(), 1u);
    }
    PowerOptions o;
    o.name = "stages_power_meter";
    Service f(o);
    auto measurement = f.service->powerMeasurementCh();
    EXPECT_STREQ(measurement->className(), "VLVorlaCPMLegacyPowerCh");
    EXPECT_STREQ(f.service->cpmControlPointCh()->className(), "VLVorlaCPMLegacyControlPointCh");
    EXPECT_FALSE(f.service->bVorlaSpecDevice());

    // A User Description on the measurement tells a device that follows the standard profile.
    auto c = f.characteristic(kMeasurement);
    c->setDescriptors(
        {std::make_shared<platform::ble::Descriptor>(platform::ble::Uuid::from16(0x2901), c)});
    f.service->peripheralDidDiscoverDescriptorsForCharacteristic(f.peripheral, c, nullptr);
    EXPECT_TRUE(f.service->bVorlaSpecDevice());
    EXPECT_STREQ(f.service->powerMeasurementCh()->className(), "VLCPMPowerMeasurementCh");
    EXPECT_EQ(f.service->powerMeasurementCh()->characteristic(), c);
    EXPECT_STREQ(f.service->cpmControlPointCh()->className(), "VLCPMControlPointCh");
    EXPECT_EQ(f.service->cpmControlPointCh()->characteristic(), f.characteristic(kPowerCP));

    // Known descriptors at start: the standard decoder is bound to the examined characteristic.
    Service g(o, false);
    auto gc = g.characteristic(kMeasurement);
    gc->setDescriptors(
        {std::make_shared<platform::ble::Descriptor>(platform::ble::Uuid::from16(0x2901), gc)});
    g.start();
    EXPECT_TRUE(g.service->bVorlaSpecDevice());
    EXPECT_STREQ(g.service->powerMeasurementCh()->className(), "VLCPMPowerMeasurementCh");
    EXPECT_EQ(g.service->powerMeasurementCh()->characteristic(), gc);
    EXPECT_EQ(g.service->cpmControlPointCh()->characteristic(), g.characteristic(kPowerCP));

    // A second start re-binds the measurement and the power control point.
    auto kept = g.service->powerMeasurementCh();
    g.start();
    EXPECT_EQ(g.service->powerMeasurementCh(), kept);
}

TEST(PowerService, TrainerAnswersReachTheTrainerDelegateOnTheMainThread) {
    struct Case {
        const char* value;
        Service::Lines lines;
    };
    const Case cases[] = {
        {"01 42 01 00 FA 00", {"mode 2 {targetWatts=250} [0 0 0]", "mode 2 status 0"}},
        {"01 41 01 83 05", {"mode 1 {level=5} [3 2 0]", "mode 1 status 3"}},
        {"01 40 01 00 FF 1F", {"mode 4 {resistance=0.500031} [0 0 0]", "mode 4 status 0"}},
        {"01 43 02 00", {"mode 3 {} [2 0 0]", "mode 3 status 2"}},
        {"01 4B 01 00 C8 00 4B 00", {"mode 5 {} [0 0 0]", "mode 5 status 0"}},
        {"01 46 01 00 66 86", {"grade 0.0499878 [0 0 0]", "grade status 0"}},
        {"01 44 01 00 28 00", {"rolling 0.004 [0 0 0]", "rolling status 0"}},
        {"01 45 01 00 58 02", {"wind resistance 0.6 [0 0 0]", "wind resistance status 0"}},
        {"01 47 01 00 E8 83", {"wind speed 1 [0 0 0]", "wind speed status 0"}},
        {"01 48 01 00 E0 51", {"wheel 20960 [0 0 0]", "wheel status 0"}},
        {"01 49 01 00", {"init spindown [0 0 0]", "init spindown status 0"}},
        {"01 5C 02 00", {"init spindown [2 0 0]", "init spindown status 2"}},
        {"01 4F 01 00", {"ant connection 0"}},
        {"8A 10 27 00 00", {"brask spindown 10000"}},
        {"01 50 01 00", {"optical 1"}},
        {"01 51 01 00", {"set passcode 0"}},
        {"01 52 01 00", {"reset passcode 0"}},
        {"01 53 01 00", {"enable control 0"}},
        {"01 54 01 00 03 01", {"set feature 0 3 1"}},
        {"01 55 01 00 03 00", {"read feature 0 3 0"}},
        {"01 5B 01 00 E8 03", {"set brake 1 [0 0 0]"}},
        // An answer whose factor bytes are missing names no factor (NaN), not the last one.
        {"01 5B 01 00", {"set brake nan [0 0 0]"}},
        {"01 5D 01 00 E8", {"get brake nan [0 0 0]"}},
        {"01 5D 01 00 E8 03 01", {"get brake 1 [0 0 4]"}},
        {"01 03 01 00 34 12", {"factory calibrate 0 4660"}},
        {"01 04 01 00", {"set slope 0"}},
        {"01 05 01 00", {"set temperature slope 0"}},
        {"01 07 01 00", {"ant id 0"}},
        {"01 08 01 00 16", {"temperature 0 22"}},
        {"01 09 01 00 10 27 18 FC 2A", {"read calibration 0 0.02 -1 42"}},
        {"01 0A 01 00 78 56 34 12 4D 3C", {"device info 0 12345678 3C4D"}},
        {"01 0B 01 00", {"set capabilities 0"}},
        {"01 0C 01 00 02 01", {"capabilities 0 102"}},
        {"01 0D 01 02", {"set paired 2 2"}},
        {"01 0E 01 02 04 03", {"read paired 2 2 304"}},
        {"0F 02 04 03 01", {"paired state 1 2 304"}},
        {"01 21 01 00 E8 03 18 FC F4 01", {"accelerometer 0 1 -1 0.5"}},
        // Reported to nobody.
        {"01 06 01 00", {}},
        {"01 77 01 00", {}},
        {"33 01 02", {}},
    };
    for (const auto& c : cases) {
        Service f;
        // An answer is told to the connection whose write it answers: the request it names is
        // written first.
        const Bytes value = hex(c.value);
        if (value.size() >= 3 && value[0] == 0x01) {
            ASSERT_TRUE(f.service->vorlaCPMControlPointCh()->beginNewCommandTransmit(
                Bytes{value[1]}, false));
            f.runtime.runUntilIdle();
            f.app->take();
        }
        auto cp = f.characteristic(kTrainerCP);
        cp->setValue(value);
        f.service->peripheralDidUpdateValueForCharacteristic(f.peripheral, cp, nullptr);
        // Nothing before the main queue runs.
        EXPECT_TRUE(f.app->lines.empty()) << c.value;
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.app->take(), c.lines) << c.value;
        for (auto* connection : f.app->connections)
            EXPECT_EQ(connection, nullptr);
    }
}

TEST(PowerService, PowerControlPointAnswers) {
    Service f;
    EXPECT_TRUE(f.service->sendManualZeroRequest());
    EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{"0C"}));
    EXPECT_EQ(f.says(kPowerCP, "20 0C 01 F4 01"),
              (Service::Lines{"calibration 1 1 offset 500 ticks 0"}));
    // Each answer names the request it answers, written first.
    auto asked = [&](uint8_t opcode) {
        EXPECT_TRUE(f.service->cpmControlPointCh()->beginNewCommandTransmit(Bytes{opcode}, false));
        f.runtime.runUntilIdle();
    };
    asked(0x04);
    EXPECT_EQ(f.says(kPowerCP, "20 04 03"), (Service::Lines{"set crank length 3"}));
    asked(0x05);
    EXPECT_EQ(f.says(kPowerCP, "20 05 01 5A 01"), (Service::Lines{"read crank length 1 173"}));
    asked(0x09);
    EXPECT_EQ(f.says(kPowerCP, "20 09 01"), (Service::Lines{}));
    // An answer no write of this connection asked for is another connection's: told to nobody.
    EXPECT_EQ(f.says(kPowerCP, "20 04 01"), (Service::Lines{}));
}

TEST(PowerService, CommandsNeedTheirControlPoint) {
    Service f(PowerOptions{}, false);
    EXPECT_FALSE(f.service->trainerSetErgMode(250));
    EXPECT_FALSE(f.service->sendManualZeroRequest());
    EXPECT_FALSE(f.service->braskSetMomentOfInertia(4.0f));
    EXPECT_TRUE(f.world->writes().empty());
    f.start();
    EXPECT_TRUE(f.service->trainerSetErgMode(250));
    EXPECT_TRUE(f.service->sendSetCrankLengthRequest(172.5f));
    EXPECT_EQ(f.writes(kTrainerCP), (std::vector<std::string>{"42 FA 00"}));
    EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{"04 59 01"}));
}

TEST(PowerService, ReadModeAsksForEveryValueBeforeReporting) {
    Service f(withTrainer());
    ASSERT_TRUE(f.service->trainerSetSimMode(85.0f, 0.004f, 0.6f));
    f.runtime.advance(1s);
    ASSERT_TRUE(f.service->trainerSetGrade(0.05f));
    f.runtime.advance(1s);
    f.app->take();
    f.world->clearWrites();
    ASSERT_TRUE(f.service->trainerReadMode());
    f.runtime.advance(1s);
    EXPECT_EQ(f.writes(kTrainerCP),
              (std::vector<std::string>{"4A 01", "4A 03", "4A 04", "4A 06", "4A 05"}));
    EXPECT_EQ(f.app->take(),
              (Service::Lines{"read mode 3 {grade=0.0499878 rollingResistance=0.004 weight=85 "
                              "windResistance=0.6 windSpeed=0} [0 0 0]",
                              "read mode status 0 mode 3 {grade=0.0499878 rollingResistance=0.004 "
                              "weight=85 windResistance=0.6 windSpeed=0}"}));

    ASSERT_TRUE(f.service->trainerSetFtpMode(250, 90));
    f.runtime.advance(1s);
    f.app->take();
    f.world->clearWrites();
    ASSERT_TRUE(f.service->trainerReadMode());
    f.runtime.advance(1s);
    EXPECT_EQ(f.writes(kTrainerCP), (std::vector<std::string>{"4A 01", "4A 08"}));
    EXPECT_EQ(f.app->take(),
              (Service::Lines{"read mode 5 {ftpPercentage=90 ftpPower=250} [0 0 0]",
                              "read mode status 0 mode 5 {ftpPercentage=90 ftpPower=250}"}));

    ASSERT_TRUE(f.service->trainerSetErgMode(250));
    f.runtime.advance(1s);
    f.app->take();
    ASSERT_TRUE(f.service->trainerReadMode());
    f.runtime.advance(1s);
    EXPECT_EQ(f.app->take(),
              (Service::Lines{"read mode 2 {speedSimEnabled=0 targetWatts=250} [0 0 0]",
                              "read mode status 0 mode 2 {speedSimEnabled=0 targetWatts=250}"}));
    // A failed read reports at once, without parameters (on a trainer that answers nothing
    // by itself).
    Service g;
    ASSERT_TRUE(g.service->trainerReadMode());
    g.runtime.runUntilIdle();
    EXPECT_EQ(g.trainerSays("01 4A 02 00 02"),
              (Service::Lines{"read mode 2 {} [2 0 0]", "read mode status 2 mode 2 {}"}));
}

// Every connection on a trainer hears every answer of its control point. A read that comes one
// value per answer goes on only from the answers to the service's own requests: answers to
// another connection's read, or the same step answered twice, ask for nothing more.
TEST(PowerService, AReadGoesOnOnlyFromAnswersToItsOwnRequests) {
    const std::vector<std::string> oneRead{"4A 01", "4A 03", "4A 04", "4A 06", "4A 05"};
    {
        SCOPED_TRACE("answers to another connection's read");
        Service f(withTrainer());
        EXPECT_EQ(f.trainerSays("01 4A 01 00 03 01 34 21"), Service::Lines{});
        EXPECT_EQ(f.trainerSays("01 4A 01 00 03 03 58 02"), Service::Lines{});
        f.runtime.advance(1s);
        EXPECT_TRUE(f.writes(kTrainerCP).empty());
    }
    {
        SCOPED_TRACE("a step answered twice");
        Service f(withTrainer());
        ASSERT_TRUE(f.service->trainerSetSimMode(85.0f, 0.004f, 0.6f));
        f.runtime.advance(1s);
        f.app->take();
        f.world->clearWrites();
        ASSERT_TRUE(f.service->trainerReadMode());
        f.runtime.advance(1s);
        EXPECT_EQ(f.app->take().size(), 2u);
        EXPECT_EQ(f.trainerSays("01 4A 01 00 03 01 34 21"), Service::Lines{});
        f.runtime.advance(1s);
        EXPECT_EQ(f.writes(kTrainerCP), oneRead);
    }
    {
        SCOPED_TRACE("two connections reading at once");
        Service f(withTrainer());
        auto other = std::make_shared<VLBTLEBikePowerService>();
        auto otherApp = std::make_shared<RecordingDelegate>();
        other->setBtDelegate(otherApp);
        f.forwarder->onValue = [&](const auto& c) {
            f.service->peripheralDidUpdateValueForCharacteristic(f.peripheral, c, nullptr);
            other->peripheralDidUpdateValueForCharacteristic(f.peripheral, c, nullptr);
        };
        ASSERT_TRUE(other->startUpdatingForService(f.PowerFixture::service(), f.peripheral));
        f.runtime.advance(50ms);
        ASSERT_TRUE(f.service->trainerSetSimMode(85.0f, 0.004f, 0.6f));
        f.runtime.advance(1s);
        f.app->take();
        otherApp->take();
        f.world->clearWrites();
        ASSERT_TRUE(f.service->trainerReadMode());
        ASSERT_TRUE(other->trainerReadMode());
        f.runtime.advance(2s);
        // Each asks for the five values once (the two reads interleave); each reports the end
        // of its own read once: the other's answers, the very same, are no news for it.
        EXPECT_EQ(f.writes(kTrainerCP).size(), 2 * oneRead.size());
        EXPECT_EQ(f.app->take().size(), 2u);
        EXPECT_EQ(otherApp->take().size(), 2u);
    }
}

// Every connection on a trainer hears every answer of its control point, but each answer is
// told once, to the connection whose request it answers: the other hears nothing of it, also one
// that came up while the answer was awaited, and one waiting for its own answer to another
// request. The same answer to the same request, which no byte tells apart, is each asker's.
TEST(PowerService, EachAnswerIsToldOnlyToTheConnectionThatAsked) {
    const std::string erg250 = "01 42 01 00 FA 00";
    const std::string resistance = "01 40 01 00 FF 1F";
    const Service::Lines told250{"mode 2 {targetWatts=250} [0 0 0]", "mode 2 status 0"};
    const Service::Lines toldResistance{"mode 4 {resistance=0.500031} [0 0 0]",
                                        "mode 4 status 0"};
    enum class Other { AsksNothing, AsksTheSame, AsksAResistance };
    struct Case {
        const char* name;
        bool otherStartsAfterTheAsk;
        Other other;
    } cases[] = {
        {"only one connection asks", false, Other::AsksNothing},
        {"the other comes up while the answer is awaited", true, Other::AsksNothing},
        {"both ask for the same target", false, Other::AsksTheSame},
        {"the other asks for a resistance", false, Other::AsksAResistance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service f;
        auto other = std::make_shared<VLBTLEBikePowerService>();
        auto otherApp = std::make_shared<RecordingDelegate>();
        other->setDelegate(otherApp);
        other->setBtDelegate(otherApp);
        auto startOther = [&] {
            ASSERT_TRUE(other->startUpdatingForService(f.PowerFixture::service(), f.peripheral));
            f.runtime.advance(50ms);
        };
        f.forwarder->onValue = [&](const auto& ch) {
            f.service->peripheralDidUpdateValueForCharacteristic(f.peripheral, ch, nullptr);
            other->peripheralDidUpdateValueForCharacteristic(f.peripheral, ch, nullptr);
        };
        auto trainerSays = [&](const std::string& value) {
            auto ch = f.characteristic(kTrainerCP);
            ch->setValue(hex(value));
            f.forwarder->onValue(ch);
            f.runtime.runUntilIdle();
        };
        if (!c.otherStartsAfterTheAsk)
            startOther();
        ASSERT_TRUE(f.service->trainerSetErgMode(250));
        if (c.other == Other::AsksTheSame) {
            ASSERT_TRUE(other->trainerSetErgMode(250));
        }
        if (c.other == Other::AsksAResistance) {
            ASSERT_TRUE(other->trainerSetResistanceMode(0.5f));
        }
        if (c.otherStartsAfterTheAsk)
            startOther();
        f.runtime.advance(1s);
        f.app->take();
        otherApp->take();
        const bool same = c.other == Other::AsksTheSame;
        trainerSays(erg250);
        EXPECT_EQ(f.app->take(), told250);
        EXPECT_EQ(otherApp->take(), same ? told250 : Service::Lines{});
        if (c.other != Other::AsksNothing) {
            // The other's own write is answered in its turn: told once in all.
            trainerSays(same ? erg250 : resistance);
            EXPECT_EQ(f.app->take(), Service::Lines{});
            EXPECT_EQ(otherApp->take(), same ? Service::Lines{} : toldResistance);
        }
        // Nothing is left waiting: no rewrite, no time-out told later.
        f.world->clearWrites();
        f.runtime.advance(40s);
        EXPECT_TRUE(f.writes(kTrainerCP).empty());
        EXPECT_EQ(f.app->take(), Service::Lines{});
        EXPECT_EQ(otherApp->take(), Service::Lines{});
    }
}

// An unanswered ERG request is written again until its own answer arrives: past a spindown
// result, and past a new link, on which the service makes its trainer control point anew and
// the request goes out at once.
TEST(PowerService, AnUnansweredRequestGoesOnUntilItsOwnAnswer) {
    struct Case {
        const char* between;
        std::function<void(Service&)> happen;
        size_t writtenThen;  // writes once it has happened
    } cases[] = {
        {"a spindown result",
         [](Service& f) {
             EXPECT_EQ(f.trainerSays("5A E8 03 3B 7E 10 00"),
                       (Service::Lines{"spindown 1 23.15 16"}));
         },
         1},
        {"a new link",
         [](Service& f) {
             auto before = f.service->vorlaCPMControlPointCh();
             f.central->cancelPeripheralConnection(f.peripheral);
             f.connect();
             f.start();
             EXPECT_NE(f.service->vorlaCPMControlPointCh(), before);
             EXPECT_FALSE(before->commandPacket());
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between);
        Service f;
        ASSERT_TRUE(f.service->trainerSetErgMode(250));
        c.happen(f);
        EXPECT_EQ(f.writes(kTrainerCP), std::vector<std::string>(c.writtenThen, "42 FA 00"));
        f.runtime.advance(5s);
        EXPECT_EQ(f.writes(kTrainerCP), std::vector<std::string>(c.writtenThen + 1, "42 FA 00"));
        EXPECT_EQ(f.trainerSays("01 42 01 00 FA 00"),
                  (Service::Lines{"mode 2 {targetWatts=250} [0 0 0]", "mode 2 status 0"}));
        f.runtime.advance(10s);
        EXPECT_EQ(f.writes(kTrainerCP).size(), c.writtenThen + 1);
    }
}

// The console's grade is three requests in a row. Asked while the trainer's link is down, each
// is kept (YES) and all three reach the trainer on the new link in the order asked, each once
// the one before is answered; the read that follows reports the grade the trainer now holds.
TEST(PowerService, RequestsAskedWhileTheLinkIsDownAllGoOutInOrderOnTheNewLink) {
    Service f(withTrainer());
    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(50ms);
    EXPECT_TRUE(f.service->trainerSetSimMode(85.0f, 0.004f, 0.6f));
    EXPECT_TRUE(f.service->trainerSetGrade(0.05f));
    EXPECT_TRUE(f.service->trainerReadMode());
    f.runtime.advance(10s);
    EXPECT_TRUE(f.writes(kTrainerCP).empty());

    f.connect();
    f.start();
    f.runtime.advance(2s);
    EXPECT_EQ(f.writes(kTrainerCP),
              (std::vector<std::string>{"43 34 21 28 00 58 02", "46 66 86", "4A 01", "4A 03",
                                        "4A 04", "4A 06", "4A 05"}));
    const auto lines = f.app->take();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "mode 3 status 0");
    EXPECT_EQ(lines[3], "grade status 0");
    EXPECT_NE(lines[4].find("grade=0.0499878"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5].rfind("read mode status 0 mode 3", 0), 0u) << lines[5];
    f.runtime.advance(30s);
    EXPECT_EQ(f.writes(kTrainerCP).size(), 7u);
}

// A request the trainer never answers ends with its time-out and is told through the calls its
// answer would have made, with status VLTrainerResponseStatusNoAnswer (255); the request asked
// after it then goes out. So does the power meter's control point. A request's time-out counts
// from its own first write: the one asked behind it has its whole time once written.
TEST(PowerService, ARequestNeverAnsweredIsToldAndTheNextGoesOut) {
    Service f;  // nothing answers
    ASSERT_TRUE(f.service->trainerSetErgMode(250));
    f.runtime.advance(10s);
    ASSERT_TRUE(f.service->trainerSetGrade(0.05f));
    f.runtime.advance(19s);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.writes(kTrainerCP), std::vector<std::string>(6, "42 FA 00"));
    EXPECT_TRUE(f.app->take().empty());
    f.runtime.advance(2s);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(),
              (Service::Lines{"mode 2 {targetWatts=250} [255 0 0]", "mode 2 status 255"}));
    EXPECT_EQ(f.writes(kTrainerCP).back(), "46 66 86");
    EXPECT_EQ(f.trainerSays("01 46 01 00 66 86"),
              (Service::Lines{"grade 0.0499878 [0 0 0]", "grade status 0"}));

    ASSERT_TRUE(f.service->sendManualZeroRequest());
    f.runtime.advance(10s);
    ASSERT_TRUE(f.service->sendReadCrankLengthRequest());
    f.runtime.advance(21s);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(), Service::Lines{"calibration 0 255 offset 0 ticks 0"});
    EXPECT_EQ(f.writes(kPowerCP).back(), "05");
    f.runtime.advance(28s);
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.app->take().empty());
    const auto crankReads = f.writes(kPowerCP);
    EXPECT_EQ(std::count(crankReads.begin(), crankReads.end(), "05"), 6);
    f.runtime.advance(2s);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(), Service::Lines{"read crank length 255 0"});
}

// A request that ends without its answer (replaced by a newer one before it was written, or
// never answered), or that the trainer refuses with an answer naming no value, is told with
// the value it asked: never with the one an earlier answer named, so that the application
// knows which request ended. A read of the brake strength factor names none; the factor of a
// refusal that names none stays unknown.
TEST(PowerService, ARequestEndingWithoutAnAnsweredValueIsToldItsOwn) {
    using Ask = std::function<bool(VLBTLEBikePowerService&, int)>;
    using Told = std::function<Service::Lines(int, unsigned)>;
    struct Case {
        const char* name;
        Ask ask;              // its value number 0 to 3
        const char* answer0;  // the trainer's answer to value 0
        Told told;            // what value number n ended with a status tells
        const char* refusal;  // an answer refusing it that names no value
        Service::Lines refused3;
    };
    const auto line = [](const std::string& what, unsigned status) {
        return what + text(" [%u 0 0]", status);
    };
    const float grades[] = {0.0625f, 0.125f, -0.25f, 0.5f};
    const int watts[] = {200, 250, 300, 330};
    const int levels[] = {3, 5, 7, 9};
    const float winds[] = {1, 2, -3, 4};
    const float factors[] = {1.0f, 1.5f, 0.75f, 2.0f};
    const Case cases[] = {
        {"grade", [&](VLBTLEBikePowerService& s, int n) { return s.trainerSetGrade(grades[n]); },
         "01 46 01 00 00 88",
         [&](int n, unsigned st) {
             return Service::Lines{line(text("grade %g", grades[n]), st),
                                   text("grade status %u", st)};
         },
         "01 46 02 00", {"grade 0.5 [2 0 0]", "grade status 2"}},
        {"ERG", [&](VLBTLEBikePowerService& s, int n) { return s.trainerSetErgMode(watts[n]); },
         "01 42 01 00 C8 00",
         [&](int n, unsigned st) {
             return Service::Lines{line(text("mode 2 {targetWatts=%d}", watts[n]), st),
                                   text("mode 2 status %u", st)};
         },
         "01 42 02 00", {"mode 2 {targetWatts=330} [2 0 0]", "mode 2 status 2"}},
        {"level",
         [&](VLBTLEBikePowerService& s, int n) { return s.trainerSetStandardMode(levels[n]); },
         "01 41 01 00 03",
         [&](int n, unsigned st) {
             return Service::Lines{line(text("mode 1 {level=%d}", levels[n]), st),
                                   text("mode 1 status %u", st)};
         },
         "01 41 02 00", {"mode 1 {level=9} [2 0 0]", "mode 1 status 2"}},
        {"wind speed",
         [&](VLBTLEBikePowerService& s, int n) { return s.trainerSetWindSpeed(winds[n]); },
         "01 47 01 00 E8 83",
         [&](int n, unsigned st) {
             return Service::Lines{line(text("wind speed %g", winds[n]), st),
                                   text("wind speed status %u", st)};
         },
         "01 47 02 00", {"wind speed 4 [2 0 0]", "wind speed status 2"}},
        {"brake strength factor",
         [&](VLBTLEBikePowerService& s, int n) {
             return s.trainerSetBrakeStrengthFactor(factors[n]);
         },
         "01 5B 01 00 E8 03",
         [&](int n, unsigned st) {
             return Service::Lines{line(text("set brake %g", factors[n]), st)};
         },
         "01 5B 02 00", {"set brake nan [2 0 0]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service f;  // answers only as the test says
        ASSERT_TRUE(c.ask(*f.service, 0));
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.trainerSays(c.answer0), c.told(0, 0));
        // Asked behind a request in flight: value 1 is replaced by value 2 before it is written.
        ASSERT_TRUE(f.service->trainerInitSpindown());
        ASSERT_TRUE(c.ask(*f.service, 1));
        ASSERT_TRUE(c.ask(*f.service, 2));
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.app->take(), c.told(1, VLTrainerResponseStatusReplaced));
        f.runtime.advance(31s);
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.app->take(), (Service::Lines{"init spindown [255 0 0]",
                                                 "init spindown status 255"}));
        f.runtime.advance(31s);
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.app->take(), c.told(2, VLTrainerResponseStatusNoAnswer));
        ASSERT_TRUE(c.ask(*f.service, 3));
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.trainerSays(c.refusal), c.refused3);
    }
}

// A paired ANT device's state asked and never answered ends too: told as the state event of the
// channel type and device asked, with the state VLTrainerResponseStatusNoAnswer.
TEST(PowerService, APairedDeviceStateNeverAnsweredIsTold) {
    Service f;  // nothing answers
    ASSERT_TRUE(f.service->sendRequestPairedAntDeviceState(120, 0x0309));
    f.runtime.advance(29s);
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.app->take().empty());
    f.runtime.advance(2s);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(), Service::Lines{"paired state 255 120 309"});
}

// The state event that answers a request of it is told once: the same event again (the device
// answering a rewrite late, or twice) is no news.
TEST(PowerService, APairedDeviceStateAnsweredTwiceIsToldOnce) {
    Service f;  // answers only as the test says
    ASSERT_TRUE(f.service->sendRequestPairedAntDeviceState(120, 0x0309));
    f.runtime.advance(1s);
    EXPECT_EQ(f.trainerSays("0F 78 09 03 03"), Service::Lines{"paired state 3 120 309"});
    EXPECT_TRUE(f.trainerSays("0F 78 09 03 03").empty());
}

// A trainer that says each answer twice: its refusal of a mode change, said again while a
// spindown start waits for its answer, is that refusal's repeat. It is no news (the mode's asker
// was told), and it is not the refusal of the spindown mode that tells the start's asker its
// fate: the start is told its own answer, once.
TEST(PowerService, ARefusedModeSaidAgainWhileASpindownStartWaitsIsNoNews) {
    struct Case {
        const char* name;
        std::function<bool(VLBTLEBikePowerService&)> start;
        const char* answer;
        Service::Lines told;
    };
    const Case cases[] = {
        {"spindown", [](VLBTLEBikePowerService& s) { return s.trainerInitSpindown(); },
         "01 49 01 00", {"init spindown [0 0 0]", "init spindown status 0"}},
        {"brake-on spindown",
         [](VLBTLEBikePowerService& s) { return s.trainerInitBrakeOnSpindown(0.5f); },
         "01 5C 01 00", {"init spindown [0 0 0]", "init spindown status 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Service f;  // answers only as the test says
        ASSERT_TRUE(f.service->trainerSetResistanceMode(0.0f));
        ASSERT_TRUE(c.start(*f.service));
        EXPECT_EQ(f.trainerSays("01 40 02 00"),
                  (Service::Lines{"mode 4 {resistance=0} [2 0 0]", "mode 4 status 2"}));
        EXPECT_TRUE(f.trainerSays("01 40 02 00").empty());
        EXPECT_EQ(f.trainerSays(c.answer), c.told);
        EXPECT_TRUE(f.trainerSays(c.answer).empty());
    }
}

TEST(PowerService, SnapshotFromTheMeasurement) {
    PowerOptions left;
    left.location = 5;  // left crank
    Service f(left);
    EXPECT_TRUE(f.says(kLocation, "05").empty());
    // Crank data with torque: 100 W on one side. The meter is heard a second before, so that the
    // events of the second value are dated (the first value's event may be of any age).
    f.says(kMeasurement, "24 00 64 00 C0 FF FE FF 00 F8");
    f.runtime.advance(1s);
    f.says(kMeasurement, "24 00 64 00 00 00 00 00 00 00");
    f.runtime.advance(1s);
    f.says(kMeasurement, "24 00 64 00 40 00 02 00 00 08");
    auto data = std::dynamic_pointer_cast<VLBTLEBikePowerData>(f.service->getDataUsingLock());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->sensorType(), VL_BIKE_POWER_TYPE_BTLE);
    EXPECT_EQ(data->sensorLocation(), 5);
    EXPECT_EQ(data->instantPower(), 200);
    EXPECT_EQ(data->instantCadence(), 60);
    EXPECT_TRUE(data->isCrankRevolutionSupported());
    EXPECT_TRUE(data->cadenceSupported());
    EXPECT_FALSE(data->isWheelRevolutionSupported());
    EXPECT_EQ(data->crankRevolutions(), 2);
    EXPECT_DOUBLE_EQ(data->accumulatedTorque(), 2 * 64 * 0.03125);
    EXPECT_EQ(data->accumulatedPower(), 2 * 200);
    EXPECT_EQ(data->accumulatedEventCount(), 2u);
    EXPECT_FALSE(f.service->hasData());

    // Power only: the decoder's own sums, the data time as the basis.
    Service p;
    p.says(kMeasurement, "00 00 96 00");
    p.runtime.advance(1s);
    p.says(kMeasurement, "00 00 C8 00");
    p.runtime.advance(1s);
    p.says(kMeasurement, "00 00 FA 00");
    auto only = std::dynamic_pointer_cast<VLBTLEBikePowerData>(p.service->getDataUsingLock());
    ASSERT_TRUE(only);
    EXPECT_EQ(only->instantPower(), 250);
    EXPECT_EQ(only->sensorLocation(), 0x0D);
    EXPECT_EQ(only->accumulatedPower(), 450);
    EXPECT_EQ(only->accumulatedEventCount(), 2u);
    EXPECT_GT(only->accumulatedTime(), 0);
    EXPECT_EQ(only->accumulatedTime(), only->accumulatedTimestamp());

    Service none(PowerOptions{}, false);
    EXPECT_FALSE(none.service->getData());
}

// A meter that counts no revolutions has every measurement new data, with or without the torque
// it sums: its power is shown, never stale while it is heard.
TEST(PowerService, AMeterWithoutRevolutionsIsFreshWithEveryMeasurement) {
    for (const char* value : {"00 00 C8 00", "04 00 C8 00 10 00", "05 00 C8 00 64 10 00"}) {
        SCOPED_TRACE(value);
        Service p;
        for (int i = 0; i < 3; ++i) {
            p.says(kMeasurement, value);
            p.runtime.advance(1s);
        }
        auto data = std::dynamic_pointer_cast<VLBTLEBikePowerData>(p.service->getDataUsingLock());
        ASSERT_TRUE(data);
        EXPECT_FALSE(data->isDataStale());
        EXPECT_EQ(data->formattedPower(false), "200");
    }
}

// Once the sensor data is reset (the application resets every sensor's), the snapshot holds no
// measurement: stale, never a power of 0 dated as the last one's, until the meter is heard again.
TEST(PowerService, ASnapshotAfterTheDataIsResetIsStaleUntilTheMeterIsHeard) {
    for (const char* value : {"00 00 C8 00", "20 00 C8 00 05 00 00 08"}) {
        SCOPED_TRACE(value);
        Service p;
        p.says(kMeasurement, value);
        p.runtime.advance(1s);
        p.says(kMeasurement, value);
        auto before = std::dynamic_pointer_cast<VLBTLEBikePowerData>(p.service->getDataUsingLock());
        ASSERT_TRUE(before);
        EXPECT_EQ(before->instantPower(), 200);
        p.service->resetSensorData();
        p.runtime.advance(100ms);
        auto reset = std::dynamic_pointer_cast<VLBTLEBikePowerData>(p.service->getDataUsingLock());
        ASSERT_TRUE(reset);
        EXPECT_TRUE(reset->isDataStale()) << reset->instantPower() << " W";
        EXPECT_NE(reset->formattedPower(false), "0");
    }
}

namespace {

struct Flywheel : Service {
    explicit Flywheel(const PowerOptions& o = withTrainer()) : Service(o) {}
    std::vector<std::string> written() {
        auto w = writes(kTrainerCP);
        world->clearWrites();
        return w;
    }
};

}  // namespace

TEST(PowerService, FlywheelSequenceSendsEachStepAfterTheLastAnswer) {
    Flywheel f;
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(true, true));
    EXPECT_EQ(f.written(), (std::vector<std::string>{"83 90 01"}));
    f.runtime.advance(1s);
    EXPECT_EQ(f.written(), (std::vector<std::string>{"80 F0 07 0C", "81 5A 02 8F 02 B6 03 88 09",
                                                     "82 37 FF FF FF 0A 9A 01 00"}));
    EXPECT_EQ(f.app->take(), (Service::Lines{"flywheel 1 1 1"}));
    EXPECT_EQ(f.service->braskSetConfiguartionState(), 0);
    EXPECT_TRUE(f.service->braskSetFlywheel());

    // The same flywheel again: only the spindown parameters.
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(true, true));
    f.runtime.advance(1s);
    EXPECT_EQ(f.written(), (std::vector<std::string>{"81 5A 02 8F 02 B6 03 88 09"}));
    EXPECT_EQ(f.app->take(), (Service::Lines{"flywheel 1 1 1"}));

    // Another flywheel: every step with the standard values.
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(false, false));
    f.runtime.advance(1s);
    EXPECT_EQ(f.written(),
              (std::vector<std::string>{"83 90 01", "80 F0 07 0C", "81 64 00 8F 02 B6 03 EE 20",
                                        "82 8A FA FF FF A8 9A 03 00"}));
    EXPECT_EQ(f.app->take(), (Service::Lines{"flywheel 0 0 1"}));
    // Nothing is left to time out.
    f.runtime.advance(60s);
    EXPECT_TRUE(f.app->take().empty());
}

// Set-ups asked while one runs wait their turn: each runs after the one before it has ended
// (accepted, or given up after its third failure), each is reported once, and the trainer ends
// with the newest choice.
TEST(PowerService, FlywheelSetUpsAskedWhileOneRunsEachRunInTurn) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, bool>> asked;  // pro flywheel, spindown
        bool answered;                             // the trainer accepts each step
        std::vector<std::string> written;
        Service::Lines reported;
    } cases[] = {
        {"the same flywheel twice",
         {{true, true}, {true, true}},
         true,
         {"83 90 01", "80 F0 07 0C", "81 5A 02 8F 02 B6 03 88 09", "82 37 FF FF FF 0A 9A 01 00",
          "81 5A 02 8F 02 B6 03 88 09"},
         {"flywheel 1 1 1", "flywheel 1 1 1"}},
        {"the pro flywheel, then the standard one",
         {{true, true}, {false, false}},
         true,
         {"83 90 01", "80 F0 07 0C", "81 5A 02 8F 02 B6 03 88 09", "82 37 FF FF FF 0A 9A 01 00",
          "83 90 01", "80 F0 07 0C", "81 64 00 8F 02 B6 03 EE 20", "82 8A FA FF FF A8 9A 03 00"},
         {"flywheel 1 1 1", "flywheel 0 0 1"}},
        {"three, the last one back to the first",
         {{true, true}, {false, false}, {true, false}},
         true,
         {"83 90 01", "80 F0 07 0C", "81 5A 02 8F 02 B6 03 88 09", "82 37 FF FF FF 0A 9A 01 00",
          "83 90 01", "80 F0 07 0C", "81 64 00 8F 02 B6 03 EE 20", "82 8A FA FF FF A8 9A 03 00",
          "83 90 01", "80 F0 07 0C", "81 64 00 8F 02 B6 03 88 09", "82 37 FF FF FF 0A 9A 01 00"},
         {"flywheel 1 1 1", "flywheel 0 0 1", "flywheel 1 0 1"}},
        // Unanswered: the first gives up after three attempts of 10 s, then the second runs.
        {"a trainer that does not answer",
         {{true, true}, {false, true}},
         false,
         {},
         {"flywheel 1 1 0", "flywheel 0 1 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Flywheel f(c.answered ? withTrainer() : PowerOptions{});
        for (const auto& [pro, spindown] : c.asked)
            EXPECT_TRUE(f.service->braskSetProFlyWheelEnabled(pro, spindown));
        f.runtime.advance(c.answered ? 1s : 61s);
        if (c.answered) {
            EXPECT_EQ(f.written(), c.written);
        }
        EXPECT_EQ(f.app->take(), c.reported);
        EXPECT_EQ(f.service->braskSetConfiguartionState(), 0);
        // Nothing is left to run or time out.
        f.runtime.advance(60s);
        EXPECT_TRUE(f.app->take().empty());
    }
}

// The service ends with its device while a set-up runs and another waits: each is reported as
// not done, and nothing more is written or reported after. A set-up asked after the end (as an
// application asks again when it hears one end) is refused at once: none would ever end.
TEST(PowerService, FlywheelSetUpsEndWithTheService) {
    Flywheel f(PowerOptions{});
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(true, true));
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(false, false));
    f.runtime.advance(1s);
    f.written();
    f.service->prepareForDelete();
    f.runtime.advance(1s);
    EXPECT_EQ(f.app->take(), (Service::Lines{"flywheel 1 1 0", "flywheel 0 0 0"}));
    EXPECT_FALSE(f.service->braskSetProFlyWheelEnabled(true, true));
    f.runtime.advance(60s);
    EXPECT_TRUE(f.app->take().empty());
    EXPECT_TRUE(f.trainerSays("01 83 01 00").empty());
}

namespace {

// Asks for a set-up again as soon as it hears one end.
struct AsksAgainOnAnEnd : RecordingDelegate {
    std::weak_ptr<VLBTLEBikePowerService> service;  // which holds this one
    std::optional<bool> askedAgain;
    void cpmConnectionDidReceiveBraskSetProFlywheelEnabled(const VLBikePowerConnectionPtr& c,
                                                           bool pro, bool spindown,
                                                           bool response) override {
        RecordingDelegate::cpmConnectionDidReceiveBraskSetProFlywheelEnabled(c, pro, spindown,
                                                                            response);
        if (!askedAgain)
            if (auto s = service.lock())
                askedAgain = s->braskSetProFlyWheelEnabled(true, true);
    }
};

}  // namespace

// Once the trainer is let go of, a set-up asked is refused and writes nothing, also when the
// application asks it on hearing the ends (nothing would ever end it), and also on a service
// that had run none.
TEST(PowerService, ASetUpAskedOnceTheTrainerIsLetGoOfIsRefused) {
    for (const bool oneRan : {true, false}) {
        SCOPED_TRACE(oneRan ? "one running" : "none asked before");
        Flywheel f(PowerOptions{});
        auto app = std::make_shared<AsksAgainOnAnEnd>();
        app->service = f.service;
        f.service->setBtDelegate(app);
        if (oneRan) {
            ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(false, true));
        }
        f.runtime.advance(1s);
        f.written();
        f.service->braskEndSetUps();
        f.runtime.runUntilIdle();
        if (oneRan) {
            ASSERT_TRUE(app->askedAgain.has_value());
            EXPECT_FALSE(*app->askedAgain);
            EXPECT_EQ(app->take(), (Service::Lines{"flywheel 0 1 0"}));
        }
        EXPECT_FALSE(f.service->braskSetProFlyWheelEnabled(true, false));
        f.runtime.advance(60s);
        EXPECT_TRUE(f.written().empty());
        EXPECT_TRUE(app->take().empty());
    }
}

TEST(PowerService, FlywheelStepsTimeOutAndTheThirdFailureReports) {
    Flywheel f(PowerOptions{});
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(true, false));
    f.runtime.advance(9s);
    EXPECT_EQ(f.service->braskSetConfiguartionState(), 2);
    f.runtime.advance(1s);
    // Restarted from the first step.
    EXPECT_EQ(f.service->braskSetConfigurationRetryCount(), 1u);
    EXPECT_EQ(f.service->braskSetConfiguartionState(), 2);
    f.runtime.advance(20s);
    EXPECT_EQ(f.app->take(), (Service::Lines{"flywheel 1 0 0"}));
    EXPECT_EQ(f.service->braskSetConfiguartionState(), 0);
    // Written at 0, rewritten at 5, and so for each of the three attempts; then no more.
    f.runtime.advance(30s);
    EXPECT_EQ(f.writeTimes(kTrainerCP), (std::vector<double>{0, 5, 10, 15, 20, 25}));
    EXPECT_TRUE(f.service->braskSetProFlyWheelEnabled(true, false));
}

TEST(PowerService, FlywheelWrongOrRefusedAnswersRestartTheSequence) {
    Flywheel f(PowerOptions{});
    ASSERT_TRUE(f.service->braskSetProFlyWheelEnabled(false, true));
    f.written();
    f.trainerSays("01 83 01 00");  // moment of inertia accepted
    EXPECT_EQ(f.written(), (std::vector<std::string>{"80 F0 07 0C"}));
    f.trainerSays("01 81 01 00");  // an answer to another step
    EXPECT_EQ(f.written(), (std::vector<std::string>{"83 90 01"}));
    f.trainerSays("01 83 02 00");  // refused
    EXPECT_EQ(f.service->braskSetConfigurationRetryCount(), 2u);
    EXPECT_EQ(f.trainerSays("01 83 02 00"), (Service::Lines{"flywheel 0 1 0"}));
    // The refused step is not written again.
    f.written();
    f.runtime.advance(30s);
    EXPECT_TRUE(f.written().empty());
    // Once idle, a late answer changes nothing.
    EXPECT_TRUE(f.trainerSays("01 83 01 00").empty());
    EXPECT_EQ(f.service->braskSetConfiguartionState(), 0);
}

TEST(PowerService, ArbitraryValuesNeverBreakTheDecoders) {
    Service f(withTrainer());
    std::mt19937 random(20261212);
    const char* characteristics[] = {kMeasurement, kFeature, kLocation, kPowerCP, kTrainerCP};
    for (int i = 0; i < 3000; ++i) {
        Bytes value(random() % 24);
        for (auto& b : value)
            b = static_cast<uint8_t>(random());
        // Mostly answers and events of the control points' own opcodes.
        if (!value.empty() && i % 2)
            value[0] = (i % 4 == 1) ? 0x01 : 0x20;
        auto c = f.characteristic(characteristics[i % 5]);
        c->setValue(value);
        f.service->peripheralDidUpdateValueForCharacteristic(f.peripheral, c, nullptr);
        if (i % 100 == 0) {
            f.runtime.advance(1s);
            f.service->getDataUsingLock();
        }
    }
    f.runtime.advance(30s);
    EXPECT_TRUE(f.service->getDataUsingLock());
}

// A read of the simulation values, one value per answer, that a new link interrupts goes on
// over the new link with the values read before the drop: the report is whole.
TEST(PowerService, AReadInterruptedByANewLinkReportsEveryValue) {
    Service f;
    ASSERT_TRUE(f.service->trainerReadMode());
    EXPECT_EQ(f.trainerSays("01 4A 01 00 03 01 34 21"), Service::Lines{});  // weight 85
    EXPECT_EQ(f.trainerSays("01 4A 01 00 03 03 58 02"), Service::Lines{});  // wind res. 0.6
    EXPECT_EQ(f.writes(kTrainerCP), (std::vector<std::string>{"4A 01", "4A 03", "4A 04"}));

    // The link drops before the rolling resistance is answered; the new link is asked at once.
    f.central->cancelPeripheralConnection(f.peripheral);
    f.connect();
    f.start();
    EXPECT_EQ(f.writes(kTrainerCP), (std::vector<std::string>{"4A 01", "4A 03", "4A 04", "4A 04"}));
    EXPECT_EQ(f.trainerSays("01 4A 01 00 03 04 28 00"), Service::Lines{});
    EXPECT_EQ(f.trainerSays("01 4A 01 00 03 06 66 86"), Service::Lines{});
    EXPECT_EQ(f.trainerSays("01 4A 01 00 03 05 00 80"),
              (Service::Lines{"read mode 3 {grade=0.0499878 rollingResistance=0.004 weight=85 "
                              "windResistance=0.6 windSpeed=0} [0 0 0]",
                              "read mode status 0 mode 3 {grade=0.0499878 rollingResistance=0.004 "
                              "weight=85 windResistance=0.6 windSpeed=0}"}));
    EXPECT_EQ(f.writes(kTrainerCP),
              (std::vector<std::string>{"4A 01", "4A 03", "4A 04", "4A 04", "4A 06", "4A 05"}));
    // An FTP read (two answers) the same way.
    ASSERT_TRUE(f.service->trainerReadMode());
    EXPECT_EQ(f.trainerSays("01 4A 01 00 05 01 C8 00"), Service::Lines{});  // FTP 200
    f.central->cancelPeripheralConnection(f.peripheral);
    f.connect();
    f.start();
    EXPECT_EQ(f.trainerSays("01 4A 01 00 05 08 5A 00"),
              (Service::Lines{"read mode 5 {ftpPercentage=90 ftpPower=200} [0 0 0]",
                              "read mode status 0 mode 5 {ftpPercentage=90 ftpPower=200}"}));
}

// A request of the older dialect still waiting when the meter turns out to follow the standard
// profile goes on as the same request in the standard dialect: the legacy zero (01) would be
// another request there, and a legacy crank length (tenths of a millimetre) would be read as
// half millimetres.
TEST(PowerService, ARequestWaitingInTheLegacyDialectGoesOnInTheStandardOne) {
    struct Case {
        std::function<bool(VLCPMControlPointCh&)> request;
        const char* legacy;
        const char* standard;
    };
    const Case cases[] = {
        {[](VLCPMControlPointCh& cp) { return cp.sendManualZeroRequest(); }, "01", "0C"},
        {[](VLCPMControlPointCh& cp) { return cp.sendSetCrankLengthRequest(172.5f); }, "04 BD 06",
         "04 59 01"},
        {[](VLCPMControlPointCh& cp) { return cp.sendReadCrankLengthRequest(); }, "05", "05"},
    };
    PowerOptions o;
    o.name = "stages_power_meter";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legacy);
        Service f(o);
        auto legacy = f.service->cpmControlPointCh();
        ASSERT_STREQ(legacy->className(), "VLVorlaCPMLegacyControlPointCh");
        ASSERT_TRUE(c.request(*legacy));
        EXPECT_EQ(f.writes(kPowerCP), std::vector<std::string>{c.legacy});

        auto m = f.characteristic(kMeasurement);
        m->setDescriptors(
            {std::make_shared<platform::ble::Descriptor>(platform::ble::Uuid::from16(0x2901), m)});
        f.service->peripheralDidDiscoverDescriptorsForCharacteristic(f.peripheral, m, nullptr);
        auto standard = f.service->cpmControlPointCh();
        ASSERT_STREQ(standard->className(), "VLCPMControlPointCh");
        ASSERT_TRUE(standard->commandPacket());
        EXPECT_EQ(hex(*standard->commandPacket()), c.standard);
        // Written by the control point that takes it over at the main queue's next turn, then
        // again after 5 s.
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{c.legacy, c.standard}));
        f.runtime.advance(5s);
        EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{c.legacy, c.standard, c.standard}));
    }
}

namespace {

// The meter's link drops while a zero offset waits for its answer, and comes back at once or
// after 25 s away (within the request's time): the request is kept for the new link (nothing is
// told meanwhile), written again there, and its answer told once. Nothing more comes of it.
TEST(PowerService, AZeroOffsetAcrossADropEndsOnce) {
    for (auto away : {50ms, 25000ms}) {
        SCOPED_TRACE(away.count());
        Service f;
        ASSERT_TRUE(f.service->sendManualZeroRequest());
        f.runtime.advance(1s);
        f.central->cancelPeripheralConnection(f.peripheral);
        f.service->linkDropped();  // as the device tells its services
        f.runtime.advance(away);
        f.runtime.runUntilIdle();
        EXPECT_TRUE(f.app->take().empty());
        f.connect();
        f.start();
        EXPECT_EQ(f.says(kPowerCP, "20 0C 01 F4 01"),
                  (Service::Lines{"calibration 1 1 offset 500 ticks 0"}));
        f.runtime.advance(60s);
        f.runtime.runUntilIdle();
        EXPECT_TRUE(f.app->take().empty());
        EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{"0C", "0C"}));
    }
}

// Away for longer than its time, the link takes the zero offset with it: told once, as
// unanswered (the meter may have heard it), and never written on the link that comes back.
TEST(PowerService, AZeroOffsetWhoseLinkStaysAwayEndsOnce) {
    Service f;
    ASSERT_TRUE(f.service->sendManualZeroRequest());
    f.runtime.advance(1s);
    f.central->cancelPeripheralConnection(f.peripheral);
    f.service->linkDropped();
    f.runtime.advance(29s);
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.app->take().empty());
    f.runtime.advance(10s);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(), (Service::Lines{"calibration 0 255 offset 0 ticks 0"}));
    f.connect();
    f.start();
    f.runtime.advance(60s);
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.app->take().empty());
    EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{"0C"}));
}

}  // namespace
