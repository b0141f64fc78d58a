// Whose answer a trainer's answer page is, over ANT against the simulated trainer: another head
// unit's answer is never told as this sensor's, and this sensor's own answer (the target the
// trainer took included) is never lost, whatever the trainer's numbering.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AntTestSupport.h"
#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "ant_lib/system/DSIClock.h"
#include "sim/ant/SimAntDevices.h"

// Named apart from the other trainer tests, which share this binary's unity batches.
namespace answer_ownership {
namespace {

constexpr uint16_t kTrainer = 6655;

uint32_t libraryNowMs() {
    return DSIClock_Current().systemTimeMs();
}

// The ERG and grade answers told to the application, as "<what> <value> <status>".
struct Told : VLBikeTrainerDelegate {
    std::vector<std::string> lines;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override {
        std::string value = "-";
        if (mode == VL_TRAINER_MODE_ERG)
            value = std::to_string(int(params.at(VLTrainerModeParamsTargetWattsKey)));
        lines.push_back("erg " + value + " " + std::to_string(info.status));
    }
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr&, float time,
                                                      float, uint16_t offset) override {
        lines.push_back("spindown " + std::to_string(std::lround(time * 1000)) + " ms offset " +
                        std::to_string(offset));
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, float grade,
                                         const VLTrainerResponseInfo& info) override {
        lines.push_back("grade " + std::to_string(std::lround(grade * 100)) + " " +
                        std::to_string(info.status));
    }
};

const std::string kNoAnswer = std::to_string(VLTrainerResponseStatusNoAnswer);

Page ergAnswer(uint8_t number, uint16_t watts) {
    return {0xF0, 0x42, 0x00, number, uint8_t(watts & 0xFF), uint8_t(watts >> 8), 0, 0};
}

class TrainerAnswerOwnership : public ::testing::Test {
  protected:
    void SetUp() override {
        trainer.emplace(kTrainer, libraryNowMs);
        stack.chip->addSensor(trainer->sensor(VLAntNetworkKey1));
        ASSERT_TRUE(stack.openAndWaitReady());
        connection = stack.controller->requestSensorConnection(
            antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {kTrainer}), 0, nullptr);
        ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
        power = std::dynamic_pointer_cast<VLBikePowerSensor>(connection->getDevice());
        ASSERT_TRUE(power);
        power->setBtDelegate(told);
        // Commands go out once the trainer's manufacturer page has named this system's maker.
        constexpr uint32_t kPagesRoundMs = simant::SimPowerTrainer::kCommonPageEvery *
                                           simant::SimPowerTrainer::kPeriod * 1000 / 32768;
        ASSERT_TRUE(stack.pumpUntil(
            [&] {
                VLCommonData data;
                power->configureCommonData(data);
                return data.manufacturerId() == VL_ANT_MANUFACTURER_ID;
            },
            kPagesRoundMs + 2000));
    }
    // Sends ERG `watts` to a trainer that answers nothing by itself and waits until the command
    // has reached it; its number.
    uint8_t ergReachedTrainer(uint16_t watts) {
        trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
        const size_t heard = trainer->commandsHeard().size();
        const uint8_t number = power->ucCommandSequenceTx();
        EXPECT_TRUE(power->trainerSetErgMode(watts));
        EXPECT_TRUE(stack.pumpUntil([&] { return trainer->commandsHeard().size() > heard; }));
        stack.pumpFor(300);  // the confirmation of the burst
        return number;
    }
    // Runs until `count` answers were told, then past every time-out (nothing else may come).
    bool toldAfter(size_t count) {
        const bool reached = stack.pumpUntil([&] { return told->lines.size() >= count; }, 15000);
        stack.pumpFor(static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000) + 1000);
        return reached;
    }

    std::optional<simant::SimPowerTrainer> trainer;
    RadioStack stack{4};
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBikePowerSensor> power;
    std::shared_ptr<Told> told = std::make_shared<Told>();
};

// Another head unit's ERG command happens to carry the number of this sensor's waiting one (or
// a trainer that numbers its answers on its own gives it that number). Its answer of another
// target, heard before or after this sensor's own, is not told as this sensor's; where no answer
// but one of another target on the command's number comes, that is the target the trainer took,
// on the first command too. Each case on a connection of its own: an answer of another unit
// heard tells the decoder of that unit for the connection.
struct NumberSharedCase {
    const char* name;
    bool echoShown;  // a command answered with its own number before
    // The answers, in order: their number (past the command's) and target.
    std::vector<std::pair<uint8_t, uint16_t>> answers;
    std::string told;
};

void PrintTo(const NumberSharedCase& c, std::ostream* os) {
    *os << c.name;
}

class TrainerAnswerNumberShared : public TrainerAnswerOwnership,
                                  public ::testing::WithParamInterface<NumberSharedCase> {};

TEST_P(TrainerAnswerNumberShared, AnotherUnitsAnswerOfOurNumberIsNotOurs) {
    if (GetParam().echoShown) {
        ASSERT_TRUE(power->trainerSetGrade(0.02f));
        ASSERT_TRUE(toldAfter(1));
        told->lines.clear();
    }
    const uint8_t number = ergReachedTrainer(200);
    for (auto [past, watts] : GetParam().answers)
        feedPage(*power, ergAnswer(static_cast<uint8_t>(number + past), watts));
    ASSERT_TRUE(toldAfter(1));
    EXPECT_EQ(told->lines, std::vector<std::string>{GetParam().told});
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TrainerAnswerNumberShared,
    ::testing::Values(
        NumberSharedCase{"the other unit's first", true, {{0, 250}, {0, 200}}, "erg 200 0"},
        NumberSharedCase{"ours first", true, {{0, 200}, {0, 250}}, "erg 200 0"},
        NumberSharedCase{"only another target", true, {{0, 180}}, "erg 180 0"},
        NumberSharedCase{"only another target on the first command", false, {{0, 180}},
                         "erg 180 0"},
        // A trainer counting the commands it received, its count at this sensor's number.
        NumberSharedCase{"the other unit's first, counted", false, {{0, 207}, {1, 200}},
                         "erg 200 0"},
        // This sensor's own answer lost, and another unit shown to drive the trainer: the
        // target held may be that unit's as well as the one the trainer took.
        NumberSharedCase{"two other targets", true, {{0, 250}, {0, 180}}, "erg 200 " + kNoAnswer},
        NumberSharedCase{"another unit heard meanwhile", true, {{0, 250}, {0x50, 300}},
                         "erg 200 " + kNoAnswer}),
    [](const ::testing::TestParamInfo<NumberSharedCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

// A target the trainer cannot hold asked first of all: it ends with the one the trainer took.
TEST_F(TrainerAnswerOwnership, AFirstTargetTheTrainerCannotHoldEndsWithTheOneItTook) {
    trainer->setErgLimit(1000);
    ASSERT_TRUE(power->trainerSetErgMode(1500));
    ASSERT_TRUE(toldAfter(1));
    ASSERT_TRUE(power->trainerSetErgMode(900));
    ASSERT_TRUE(toldAfter(2));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"erg 1000 0", "erg 900 0"}));
    EXPECT_EQ(trainer->power(), 900);
}

// An answer of another target on the command's number is held a moment, for the command's own
// answer may come right behind it (the other target another head unit's). A command ending
// within that moment for another reason (its connection ended, the trainer power cycled) had no
// time to tell them apart: it ends unanswered, never with the target held.
TEST_F(TrainerAnswerOwnership, ATargetHeldWhenItsCommandEndsOtherwiseIsNotTold) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    Page torque{0x11, 0x64, 0x10, 90, 0x00, 0x08, 0x00, 0x10};
    // The connection's end last: it takes no command after.
    const Case cases[] = {
        {"the trainer power cycled",
         [&] {
             Page again = torque;
             again[1] = 3;  // its event count, from 0 again
             feedPage(*power, again);
         }},
        {"the connection ended", [&] { connection->disconnect(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told->lines.clear();
        feedPage(*power, torque);
        const uint8_t number = ergReachedTrainer(200);
        feedPage(*power, ergAnswer(number, 207));  // another unit's, on our number
        c.end();
        ASSERT_TRUE(toldAfter(1));
        EXPECT_EQ(told->lines, std::vector<std::string>{"erg 200 " + kNoAnswer});
    }
}

// A setpoint refused on the command's number carries no value the trainer took (its value bytes
// may be anything): the command ends refused, told with the value it asked.
TEST_F(TrainerAnswerOwnership, ARefusalOnTheCommandsNumberIsToldWithItsOwnValue) {
    const uint8_t number = ergReachedTrainer(200);
    feedPage(*power, {0xF0, 0x42, 0x02, number, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(toldAfter(1));
    EXPECT_EQ(told->lines, std::vector<std::string>{"erg 200 2"});
}

// A trainer that counts the commands it received answers with its count, which happened to
// be this sensor's numbers (both start at 0) until a number was used that never reached it (a
// request with no command on this air, a burst failing on the air). Its answers go on naming
// the commands by kind and value, one past its last answer's number: each is told its answer.
TEST_F(TrainerAnswerOwnership, ACountingTrainerLosingStepWithOurNumbersStillAnswers) {
    uint8_t count = 0;  // the trainer's next answer number
    const auto answered = [&](uint16_t watts) {
        ergReachedTrainer(watts);
        feedPage(*power, ergAnswer(count++, watts));
    };
    answered(200);
    ASSERT_TRUE(toldAfter(1));
    EXPECT_FALSE(power->trainerGetBrakeStrengthFactor());  // takes a number, sends nothing
    answered(250);
    ASSERT_TRUE(toldAfter(2));
    stack.chip->setTransferOutcome(simant::TransferOutcome::Failed);
    ASSERT_TRUE(power->trainerSetGrade(0.02f));
    ASSERT_TRUE(toldAfter(3));
    stack.chip->setTransferOutcome(simant::TransferOutcome::Completed);
    answered(300);
    ASSERT_TRUE(toldAfter(4));
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"erg 200 0", "erg 250 0",
                                        "grade 2 " + std::to_string(VLTrainerResponseStatusNotDelivered),
                                        "erg 300 0"}));
}

// A trainer that counts the commands it received, its count in step with this sensor's numbers
// (so that its answers look like echoes of them), is power cycled while the connection stays
// up: it starts its count again from 0. The command it lost with its restart ends unanswered as
// soon as the restart shows, and each command after it is told its answer.
TEST_F(TrainerAnswerOwnership, ACountingTrainerPowerCycledKeepsAnswering) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NumbersOfItsOwn);
    trainer->setNumbersInStepWithHost(true);
    for (uint16_t watts : {200, 210, 220}) {
        ASSERT_TRUE(power->trainerSetErgMode(watts));
        ASSERT_TRUE(stack.pumpUntil([&] { return told->lines.size() == size_t(watts - 190) / 10; }));
    }
    ASSERT_EQ(trainer->commandsAnswered().back().answeredWith, power->ucCommandSequenceTx() - 1);
    ergReachedTrainer(225);  // heard, not answered before the restart
    // A restart shows only against counts heard before it: the trainer's answers may have taken
    // every page slot since the connection came up.
    ASSERT_TRUE(stack.pumpUntil([&] { return power->getRawData()->lastDataTime() > 0; }, 5000));
    trainer->restart();
    ASSERT_TRUE(stack.pumpUntil([&] { return told->lines.size() == 4; }, 10000));
    trainer->setHabit(simant::SimPowerTrainer::Habit::NumbersOfItsOwn);
    for (uint16_t watts : {230, 240, 250})
        ASSERT_TRUE(power->trainerSetErgMode(watts));
    ASSERT_TRUE(toldAfter(7));
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"erg 200 0", "erg 210 0", "erg 220 0", "erg 225 " + kNoAnswer,
                                        "erg 230 0", "erg 240 0", "erg 250 0"}));
    EXPECT_EQ(trainer->commandsAnswered().back().answeredWith, 2);
}

// The same trainer power cycled before this sensor heard any page of its data (its answers and
// maker pages took every page slot since the connection came up): no count shows the restart.
// Its answers, counted from 0 again, carry the kinds and values of the commands waiting: they
// are its answers, not another head unit's, and each command is told its own. The command lost
// with the restart ends unanswered at its time-out. The commands after it asked one by one or
// all before the first answer; the first answer back lost on the air; no command lost; each
// answer said twice.
struct UnseenRestartCase {
    const char* name;
    bool together;  // the commands after the restart all asked before the first answer
    bool firstAnswerLost;  // the answer to the first command after the restart lost on the air
    bool commandLost = true;  // a command reached it just before its restart
    bool answersTwice = false;  // each answer page after the restart said twice
};

void PrintTo(const UnseenRestartCase& c, std::ostream* os) {
    *os << c.name;
}

class TrainerRestartUnseen : public TrainerAnswerOwnership,
                             public ::testing::WithParamInterface<UnseenRestartCase> {};

TEST_P(TrainerRestartUnseen, ACountingTrainerPowerCycledKeepsAnswering) {
    for (uint16_t watts : {200, 210, 220}) {
        const uint8_t number = ergReachedTrainer(watts);
        feedPage(*power, ergAnswer(number, watts));  // its count in step with our numbers
        ASSERT_TRUE(stack.pumpUntil([&] { return told->lines.size() == size_t(watts - 190) / 10; }));
    }
    std::vector<std::string> expected = {"erg 200 0", "erg 210 0", "erg 220 0"};
    if (GetParam().commandLost) {
        ergReachedTrainer(225);  // heard, and lost with the restart
        ASSERT_TRUE(toldAfter(4));
        expected.push_back("erg 225 " + kNoAnswer);
    }
    uint8_t count = 0;  // the trainer's count since its restart
    if (GetParam().firstAnswerLost) {
        ergReachedTrainer(228);
        ++count;
        ASSERT_TRUE(toldAfter(expected.size() + 1));
        expected.push_back("erg 228 " + kNoAnswer);
    }
    const uint16_t after[] = {230, 240, 250};
    const auto answer = [&](uint16_t watts) {
        const Page page = ergAnswer(count++, watts);
        feedPage(*power, page);
        if (GetParam().answersTwice)
            feedPage(*power, page);
    };
    if (GetParam().together) {
        for (uint16_t watts : after)
            ergReachedTrainer(watts);
        for (uint16_t watts : after)
            answer(watts);
    } else {
        for (uint16_t watts : after) {
            const size_t before = told->lines.size();
            ergReachedTrainer(watts);
            answer(watts);
            ASSERT_TRUE(stack.pumpUntil([&] { return told->lines.size() > before; }));
        }
    }
    for (uint16_t watts : after)
        expected.push_back("erg " + std::to_string(watts) + " 0");
    ASSERT_TRUE(toldAfter(expected.size()));
    EXPECT_EQ(told->lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, TrainerRestartUnseen,
                         ::testing::Values(UnseenRestartCase{"OneByOne", false, false},
                                           UnseenRestartCase{"Together", true, false},
                                           UnseenRestartCase{"FirstAnswerBackLost", false, true},
                                           UnseenRestartCase{"NoCommandLost", false, false, false},
                                           UnseenRestartCase{"EachAnswerSaidTwice", true, false,
                                                             true, true}),
                         [](const ::testing::TestParamInfo<UnseenRestartCase>& info) {
                             return std::string(info.param.name);
                         });

// The same trainer power cycled just before its event count rolls over: its first count after
// the silence of its restart follows the one before as a rise (a rollover across a few lost
// pages), but its accumulated power, from 0 again too (far from its own rollover at 100 W),
// cannot. The command it lost ends as soon as the restart shows, and the commands after it are
// told their answers.
TEST_F(TrainerAnswerOwnership, ACountingTrainerPowerCycledAtItsRolloverKeepsAnswering) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NumbersOfItsOwn);
    trainer->setNumbersInStepWithHost(true);
    ASSERT_TRUE(power->trainerSetErgMode(100));
    ASSERT_TRUE(stack.pumpUntil([&] { return told->lines.size() == 1; }));
    ASSERT_TRUE(stack.pumpUntil([&] { return trainer->eventCount() >= 249; }, 90000));
    ergReachedTrainer(125);  // heard, not answered before the restart
    ASSERT_GE(trainer->eventCount(), 249);  // not rolled over yet
    trainer->restart();
    EXPECT_TRUE(stack.pumpUntil([&] { return told->lines.size() == 2; }, 3000));
    trainer->setHabit(simant::SimPowerTrainer::Habit::NumbersOfItsOwn);
    for (uint16_t watts : {230, 240})
        ASSERT_TRUE(power->trainerSetErgMode(watts));
    ASSERT_TRUE(toldAfter(4));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"erg 100 0", "erg 125 " + kNoAnswer,
                                                     "erg 230 0", "erg 240 0"}));
}

// A trainer whose pages of another kind (wheel torque, crank torque, crank torque frequency)
// show its event count started again was power cycled as well: the command it received and
// lost ends unanswered then, not at its time-out.
TEST_F(TrainerAnswerOwnership, ARestartShownByAnyPageEndsTheCommandItLost) {
    const Page kinds[] = {{0x11, 0x64, 0x10, 90, 0x00, 0x08, 0x00, 0x10},
                          {0x12, 0x64, 0x10, 90, 0x00, 0x08, 0x00, 0x10},
                          {0x20, 0x64, 0x00, 0x20, 0x10, 0x00, 0x20, 0x00}};
    for (const Page& first : kinds) {
        SCOPED_TRACE(int(first[0]));
        told->lines.clear();
        ergReachedTrainer(200);
        feedPage(*power, first);
        Page again = first;
        again[1] = 3;  // its event count, from 0 again
        feedPage(*power, again);
        ASSERT_TRUE(stack.pumpUntil([&] { return !told->lines.empty(); }, 1000));
        EXPECT_EQ(told->lines, std::vector<std::string>{"erg 200 " + kNoAnswer});
    }
}

// A trainer that has shown it echoes the numbers is power cycled and receives a command as it
// comes back: its first page back is that command's answer, numbered with its count from 0 again
// (no number of ours), and only its next page of data shows the restart. The answer is the
// command's, and tells of no other head unit: the commands after it are told their answers too.
TEST_F(TrainerAnswerOwnership, AnAnswerBeforeTheRestartShowsIsTheCommandsOwn) {
    ASSERT_TRUE(power->trainerSetGrade(0.02f));  // answered with its own number
    ASSERT_TRUE(toldAfter(1));
    told->lines.clear();
    Page torque{0x11, 0x64, 0x10, 90, 0x00, 0x08, 0x00, 0x10};
    feedPage(*power, torque);
    const uint8_t number = ergReachedTrainer(200);
    ASSERT_NE(number, 0);
    feedPage(*power, ergAnswer(0, 200));  // the trainer's first page back
    torque[1] = 3;                        // its event count, from 0 again
    feedPage(*power, torque);
    ergReachedTrainer(250);
    feedPage(*power, ergAnswer(1, 250));
    ASSERT_TRUE(toldAfter(2));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"erg 200 0", "erg 250 0"}));
}

// Another head unit's answer heard before the trainer's last page of data ahead of its restart
// still tells of that unit after it: an answer of our values without our number ends nothing.
TEST_F(TrainerAnswerOwnership, AnotherUnitHeardBeforeARestartStaysHeard) {
    ASSERT_TRUE(power->trainerSetGrade(0.02f));
    ASSERT_TRUE(toldAfter(1));
    told->lines.clear();
    Page torque{0x11, 0x64, 0x10, 90, 0x00, 0x08, 0x00, 0x10};
    feedPage(*power, ergAnswer(0x93, 300));  // another unit's answer
    feedPage(*power, torque);
    const uint8_t number = ergReachedTrainer(200);
    feedPage(*power, ergAnswer(static_cast<uint8_t>(number + 0x20), 200));
    torque[1] = 3;
    feedPage(*power, torque);
    ASSERT_TRUE(toldAfter(1));
    EXPECT_EQ(told->lines, std::vector<std::string>{"erg 200 " + kNoAnswer});
}

// A trainer numbering its answers on its own answers a command only after its time-out: the
// late answer is told to nobody, and is no sign of another head unit, so the trainer's answers
// to the commands after it still end them.
TEST_F(TrainerAnswerOwnership, ALateAnswerHidesNoLaterAnswer) {
    uint8_t count = 0x30;  // the trainer's next answer number
    ergReachedTrainer(200);
    feedPage(*power, ergAnswer(count++, 200));
    ASSERT_TRUE(toldAfter(1));
    ergReachedTrainer(250);
    ASSERT_TRUE(toldAfter(2));  // past its time-out
    feedPage(*power, ergAnswer(count++, 250));
    ergReachedTrainer(300);
    feedPage(*power, ergAnswer(count++, 300));
    ASSERT_TRUE(toldAfter(3));
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"erg 200 0", "erg 250 " + kNoAnswer, "erg 300 0"}));
}

// A trainer that numbers no answer ("none" in place of the number) is asked the same target
// twice before it answers: its answers end the two in turn, each told once.
TEST_F(TrainerAnswerOwnership, TheSameTargetAskedTwiceOfATrainerThatNumbersNothingEndsAnsweredTwice) {
    ergReachedTrainer(200);
    ergReachedTrainer(200);
    feedPage(*power, ergAnswer(0xFF, 200));
    ASSERT_TRUE(stack.pumpUntil([&] { return told->lines.size() == 1; }));
    feedPage(*power, ergAnswer(0xFF, 200));
    ASSERT_TRUE(toldAfter(2));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"erg 200 0", "erg 200 0"}));
}

// A spindown's result is the trainer's own page, no answer: it is passed on whatever the
// decoder has learnt of other head units and of the trainer's numbering, and once however often
// the trainer says it.
TEST_F(TrainerAnswerOwnership, SpindownResultsPassThrough) {
    feedPage(*power, ergAnswer(0x93, 300));  // another unit's answer
    const Page result{0xF0, 0x5A, 0xB8, 0x0B, 0x10, 0x8F, 0x20, 0x03};  // 3000 ms, offset 800
    feedPage(*power, result);
    feedPage(*power, result);
    ASSERT_TRUE(toldAfter(1));
    EXPECT_EQ(told->lines, std::vector<std::string>{"spindown 3000 ms offset 800"});
}

// A trainer that runs each spindown it is asked to the same result (the same coast-down on
// the same day) says it a few times in a row each time: each spindown's result is told once,
// the second one too, though its bytes are those of the first.
TEST_F(TrainerAnswerOwnership, EachSpindownsResultIsToldOnceAlsoWhenItIsTheSame) {
    trainer->setSpindownResults(true);
    const std::string result = "spindown 3000 ms offset 800";
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(round == 1 ? power->trainerInitSpindown()
                               : power->trainerInitBrakeOnSpindown(0.5f));
        ASSERT_TRUE(stack.pumpUntil([&] { return trainer->spindownsDone() == round; }, 10000));
        ASSERT_TRUE(toldAfter(static_cast<size_t>(round)));
    }
    EXPECT_EQ(told->lines, (std::vector<std::string>{result, result}));
}

}  // namespace
}  // namespace answer_ownership
