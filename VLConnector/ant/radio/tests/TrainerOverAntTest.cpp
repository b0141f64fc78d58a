// A smart trainer and a power meter's calibration over ANT, through the ANT controller and its
// power channel against the simulated trainer: every command and every calibration request ends
// once, told to its asker, whatever the trainer and the air do.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AntTestSupport.h"
#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "ant_lib/system/DSIClock.h"
#include "platform/runtime/NotificationCenter.h"
#include "sim/ant/SimAntDevices.h"

namespace {

constexpr uint16_t kTrainer = 7788;

uint32_t libraryNowMs() {
    return DSIClock_Current().systemTimeMs();
}

// Every answer told to the application, as "<what> <value> <status>".
struct Told : VLBikeTrainerDelegate {
    std::vector<std::string> lines;
    std::vector<int> origins;  // of the mode answers
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override {
        std::string value = "-";
        if (mode == VL_TRAINER_MODE_ERG)
            value = std::to_string(int(params.at(VLTrainerModeParamsTargetWattsKey)));
        if (mode == VL_TRAINER_MODE_STANDARD)
            value = std::to_string(int(params.at(VLTrainerModeParamsLevelKey)));
        if (mode == VL_TRAINER_MODE_FTP)
            value = std::to_string(int(params.at(VLTrainerModeParamsFTPPowerKey))) + "/" +
                    std::to_string(int(params.at(VLTrainerModeParamsFTPPercentageKey)));
        lines.push_back("mode" + std::to_string(mode) + " " + value + " " +
                        std::to_string(info.status));
        origins.push_back(info.responseOrigin);
    }
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr&, float f,
                                                       const VLTrainerResponseInfo& info) override {
        lines.push_back("brake " + std::to_string(std::lround(f * 1000)) + " " +
                        std::to_string(info.status) + " trainer status " +
                        std::to_string(info.trainerStatus));
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, float grade,
                                         const VLTrainerResponseInfo& info) override {
        lines.push_back("grade " + std::to_string(std::lround(grade * 100)) + " " +
                        std::to_string(info.status));
    }
    void cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(const VLBikePowerConnectionPtr&,
                                                                      int32_t status,
                                                                      int32_t feature,
                                                                      bool enabled) override {
        lines.push_back("feature " + std::to_string(feature) + (enabled ? " on " : " off ") +
                        std::to_string(status));
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr&, const VLTrainerResponseInfo& info) override {
        lines.push_back("spindown " + std::to_string(info.status));
    }
};

class TrainerOverAnt : public ::testing::Test {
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
        // The trainer takes commands once its manufacturer page has named this system's maker.
        if (waitForItsMaker) {
            ASSERT_TRUE(untilMakerHeard());
        }
    }
    // A receiver that found the trainer after its second page hears its manufacturer page next
    // in its pair of every 65 pages (some 16 s on): the wait covers a whole round.
    bool untilMakerHeard() {
        constexpr uint32_t kPagesRoundMs = simant::SimPowerTrainer::kCommonPageEvery *
                                           simant::SimPowerTrainer::kPeriod * 1000 / 32768;
        return stack.pumpUntil([&] { return makerHeard(); }, kPagesRoundMs + 2000);
    }
    bool makerHeard() const {
        VLCommonData data;
        power->configureCommonData(data);
        return data.manufacturerId() == VL_ANT_MANUFACTURER_ID;
    }
    // Runs until `count` answers were told, and then some more (nothing else may come).
    bool toldAfter(size_t count, uint32_t limitMs = 30000) {
        const bool reached =
            stack.pumpUntil([&] { return told->lines.size() >= count; }, limitMs);
        stack.pumpFor(1000);
        return reached;
    }

    bool waitForItsMaker = true;
    // Before the stack: the chip asks it for pages until the stack is gone.
    std::optional<simant::SimPowerTrainer> trainer;
    RadioStack stack{4};
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBikePowerSensor> power;
    std::shared_ptr<Told> told = std::make_shared<Told>();
};

// While the stick takes sends and never tells their end, the send under way holds the test's
// thread in its wait for the stick's word (the command queue runs there). From a thread of its
// own, each send the far end took (`heard` counts them) has that whole wait pass at once, on the
// library's clock only, for the first `sends` (then the thread ends, so that the clock's pump
// sees every other thread asleep again); `atFirst` runs as the first is taken, before its wait
// passes.
class UntoldWaitsPass {
  public:
    UntoldWaitsPass(ManualDSIClock& dsi, size_t sends, std::function<size_t()> heard,
                    std::function<void()> atFirst = {})
        : dsi_(dsi),
          sends_(sends),
          heard_(std::move(heard)),
          atFirst_(std::move(atFirst)),
          seenAtStart_(heard_()) {
        thread_ = std::thread([this] { run(); });
    }
    ~UntoldWaitsPass() {
        stop_ = true;
        thread_.join();
    }
    UntoldWaitsPass(const UntoldWaitsPass&) = delete;
    UntoldWaitsPass& operator=(const UntoldWaitsPass&) = delete;

  private:
    void run() {
        size_t seen = seenAtStart_;
        // Bounded: a send the far end never took fails the test, it does not hold it for good.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (size_t passed = 0; passed < sends_ && !stop_;) {
            const size_t now = heard_();
            if (now == seen && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
                continue;
            }
            seen = now;
            ++passed;
            if (atFirst_)
                std::exchange(atFirst_, nullptr)();
            dsi_.advance(VLANTLib::kResponseTimeoutMs);
        }
    }

    ManualDSIClock& dsi_;
    size_t sends_;
    std::function<size_t()> heard_;
    std::function<void()> atFirst_;
    size_t seenAtStart_;  // before the send is asked: its thread may take it at once
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kNoAnswer = std::to_string(VLTrainerResponseStatusNoAnswer);
const std::string kNotDelivered = std::to_string(VLTrainerResponseStatusNotDelivered);

TEST_F(TrainerOverAnt, AnsweredCommandsReachTheirAskerOnce) {
    ASSERT_TRUE(power->trainerSetErgMode(200));
    ASSERT_TRUE(power->trainerSetGrade(0.5f));
    ASSERT_TRUE(power->trainerSetFeatureEnabledState(3, true));
    ASSERT_TRUE(toldAfter(3));
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"mode2 200 0", "grade 50 0", "feature 3 on 0"}));
    EXPECT_EQ(trainer->power(), 200);
}

// Found, the trainer is a plain power meter until its manufacturer page names this system's
// maker: a command before that page is refused (nothing sent, no sequence number used), after it
// the commands go out and are answered.
class TrainerOverAntBeforeItsMaker : public TrainerOverAnt {
  protected:
    TrainerOverAntBeforeItsMaker() { waitForItsMaker = false; }
};

TEST_F(TrainerOverAntBeforeItsMaker, CommandsGoOutOnlyOnceItsMakerIsHeard) {
    ASSERT_FALSE(makerHeard());
    EXPECT_FALSE(power->trainerSetErgMode(200));
    EXPECT_FALSE(power->trainerSetGrade(0.5f));
    EXPECT_EQ(power->ucCommandSequenceTx(), 0);
    ASSERT_TRUE(untilMakerHeard());
    EXPECT_TRUE(trainer->commandsHeard().empty());
    EXPECT_TRUE(told->lines.empty());
    ASSERT_TRUE(power->trainerSetErgMode(220));
    ASSERT_TRUE(toldAfter(1));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 220 0"}));
    const auto heard = trainer->commandsHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].sequence, 0);
    EXPECT_EQ(trainer->power(), 220);
}

// The trainer says an answer twice, or says an older one again after a newer: each command is
// told its own answer once (ERG 200, 300, then 200 again: told 200 and 300).
TEST_F(TrainerOverAnt, AnAnswerSaidAgainIsNotToldAgain) {
    for (auto habit : {simant::SimPowerTrainer::Habit::AnswersTwice,
                       simant::SimPowerTrainer::Habit::RepeatsAnOlderAnswer}) {
        told->lines.clear();
        trainer->setHabit(habit);
        ASSERT_TRUE(power->trainerSetErgMode(200));
        ASSERT_TRUE(toldAfter(1));
        ASSERT_TRUE(power->trainerSetErgMode(300));
        ASSERT_TRUE(toldAfter(2));
        stack.pumpFor(12000);  // past every time-out
        EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 200 0", "mode2 300 0"}));
    }
}

// After a data reset the sensor no longer remembers the answers it told, and the trainer says
// its feature answer from before again behind the next answer. That answer names a command whose
// end was told already: it is told to nobody, neither as a new end of its own nor as the end of a
// feature command of the same kind still waiting (which is told its own answer once).
TEST_F(TrainerOverAnt, AnOlderAnswerSaidAgainAfterAResetIsNobodys) {
    struct Case {
        bool featureWaiting;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {false, {"grade 50 0"}},
        {true, {"grade 50 0", "feature 4 off 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.featureWaiting ? "a feature command waiting" : "nothing of its kind waiting");
        trainer->setHabit(simant::SimPowerTrainer::Habit::Answers);
        ASSERT_TRUE(power->trainerSetFeatureEnabledState(3, true));
        ASSERT_TRUE(toldAfter(1));
        power->reset();
        told->lines.clear();
        trainer->setHabit(simant::SimPowerTrainer::Habit::RepeatsAnOlderAnswer);
        ASSERT_TRUE(power->trainerSetGrade(0.5f));
        if (c.featureWaiting) {
            ASSERT_TRUE(power->trainerSetFeatureEnabledState(4, false));
        }
        ASSERT_TRUE(toldAfter(c.told.size()));
        stack.pumpFor(12000);  // past every time-out
        EXPECT_EQ(told->lines, c.told);
        told->lines.clear();
    }
}

// The trainer still says answers from before this sensor sent anything (to an application
// that drove it earlier, or another head unit, whose numbers started where this sensor's do).
// Those answer nothing asked here: they are told to nobody, and the answers to this sensor's own
// commands that carry the same numbers (of another kind, or of the same kind) are still each
// told once, not taken for those said again.
TEST_F(TrainerOverAnt, AnswersHeardBeforeAnyCommandHideNoLaterAnswer) {
    feedPage(*power, {0xF0, 0x46, 0x00, 0x01, 0x00, 0x80, 0, 0});
    feedPage(*power, {0xF0, 0x46, 0x00, 0x00, 0x00, 0x80, 0, 0});
    stack.pumpFor(1000);
    EXPECT_TRUE(told->lines.empty());
    ASSERT_TRUE(power->trainerSetErgMode(200));  // number 0, as the last grade answer heard
    ASSERT_TRUE(power->trainerSetGrade(0.5f));   // number 1, as the grade answer before it
    ASSERT_TRUE(toldAfter(2));
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 200 0", "grade 50 0"}));
}

// Another head unit drives the same trainer: its answers carry numbers of its own, the same as
// this sensor's at times. Its answer of another kind is nobody's here, and the answer to this
// sensor's command of that number that follows is still told.
TEST_F(TrainerOverAnt, AnotherHostsAnswerOfTheSameNumberHidesNoAnswer) {
    ASSERT_TRUE(power->trainerSetErgMode(200));  // number 0
    feedPage(*power, {0xF0, 0x46, 0x00, 0x00, 0x00, 0x80, 0, 0});  // its grade, number 0
    ASSERT_TRUE(toldAfter(1));
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 200 0"}));
}

// A trainer that numbers its answers otherwise than this sensor: with 0xFF, the number that says
// "none", or with numbers of its own. While no answer of another head unit has been heard, its
// answer ends the command whose kind and value it names, that has reached the trainer (the
// oldest such). Once another unit's answer has been heard on this air, an answer that does not
// carry the command's own number cannot be told from that unit's: the commands end unanswered.
TEST_F(TrainerOverAnt, AnswersWithoutTheCommandsNumber) {
    using Habit = simant::SimPowerTrainer::Habit;
    struct Case {
        Habit habit;
        bool anotherUnitHeard;
        std::vector<std::string> told;
    };
    const std::vector<std::string> answered{"mode2 200 0", "grade 50 0", "mode1 4 0",
                                            "mode2 200 0"};
    const std::vector<std::string> unanswered{"mode2 200 " + kNoAnswer, "grade 50 " + kNoAnswer,
                                              "mode1 4 " + kNoAnswer, "mode2 200 " + kNoAnswer};
    const Case cases[] = {
        {Habit::NumbersOfItsOwn, false, answered},
        {Habit::NumbersOfItsOwn, true, unanswered},
        // Unnumbered, the two of 200 W are the same command asked again: answered in the order
        // received, each takes the next answer of 200 W (the second's repeats the first's byte
        // for byte).
        {Habit::EchoesNoNumber, false, answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.habit) * 10 + c.anotherUnitHeard);
        told->lines.clear();
        trainer->setHabit(c.habit);
        if (c.anotherUnitHeard)
            feedPage(*power, {0xF0, 0x42, 0x00, 0x93, 0x2C, 0x01, 0, 0});  // its 300 W
        ASSERT_TRUE(power->trainerSetErgMode(200));
        ASSERT_TRUE(power->trainerSetGrade(0.5f));
        ASSERT_TRUE(power->trainerSetStandardMode(4));
        ASSERT_TRUE(power->trainerSetErgMode(200));
        ASSERT_TRUE(toldAfter(4, 15000));
        stack.pumpFor(12000);  // past every time-out
        EXPECT_EQ(told->lines, c.told);
        power->reset();
    }
}

// Another head unit asks the same of a trainer that numbers its answers on its own, and its
// answer comes before this sensor's command has reached the trainer: it cannot be this
// command's, and once it is heard the trainer's own answer cannot be told from that unit's
// either. The command ends unanswered rather than with another unit's answer.
TEST_F(TrainerOverAnt, AnAnswerBeforeTheCommandReachedTheTrainerIsNotItsAnswer) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NumbersOfItsOwn);
    ASSERT_TRUE(power->trainerSetErgMode(200));
    feedPage(*power, {0xF0, 0x42, 0x00, 0x93, 0xC8, 0x00, 0, 0});  // the other unit's 200 W
    ASSERT_TRUE(toldAfter(1, 15000));
    stack.pumpFor(12000);
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 200 " + kNoAnswer}));
}

// A trainer that cannot hold the target asked sets the most it can and answers with that. One
// that echoes the command's number names the command: it ends with the target the trainer took.
// One that does not (it says "none", or numbers its answers on its own) names it by kind alone,
// as another head unit's answer of that kind would: the command ends unanswered, and such an
// answer counts as another unit's (a trainer numbering on its own has its later answers ended
// by nothing but their own number).
struct HoldingLessCase {
    simant::SimPowerTrainer::Habit habit;
    std::vector<std::string> told;
};

// Each case on a connection of its own: what the decoder learnt of one trainer's numbering is
// no other's.
class TrainerOverAntHoldingLess : public TrainerOverAnt,
                                  public ::testing::WithParamInterface<HoldingLessCase> {};

TEST_P(TrainerOverAntHoldingLess, ATargetTheTrainerCannotHoldEndsWithTheOneItTook) {
    trainer->setErgLimit(1000);
    trainer->setHabit(GetParam().habit);
    for (uint16_t watts : {800, 1500, 900}) {
        ASSERT_TRUE(power->trainerSetErgMode(watts));
        ASSERT_TRUE(toldAfter(told->lines.size() + 1, 15000));
    }
    EXPECT_EQ(told->lines, GetParam().told);
    EXPECT_EQ(trainer->power(), 900);
}

INSTANTIATE_TEST_SUITE_P(
    Numberings, TrainerOverAntHoldingLess,
    ::testing::Values(
        HoldingLessCase{simant::SimPowerTrainer::Habit::Answers,
                        {"mode2 800 0", "mode2 1000 0", "mode2 900 0"}},
        HoldingLessCase{simant::SimPowerTrainer::Habit::EchoesNoNumber,
                        {"mode2 800 0", "mode2 1500 " + kNoAnswer, "mode2 900 0"}},
        HoldingLessCase{simant::SimPowerTrainer::Habit::NumbersOfItsOwn,
                        {"mode2 800 0", "mode2 1500 " + kNoAnswer, "mode2 900 " + kNoAnswer}}));

// After a data reset the trainer says its last answer from before again, numbered as this
// sensor's next command is (ERG 300, number 0), while that command (ERG 200) waits: it is no
// answer of that command, not even one with the target the trainer took.
TEST_F(TrainerOverAnt, AStaleAnswerOfTheSameNumberIsNotTakenForAnotherTarget) {
    ASSERT_TRUE(power->trainerSetErgMode(300));
    ASSERT_TRUE(toldAfter(1));
    power->reset();
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    ASSERT_TRUE(power->trainerSetErgMode(200));
    ASSERT_TRUE(stack.pumpUntil([&] { return trainer->commandsHeard().size() == 2; }));
    stack.pumpFor(500);
    feedPage(*power, {0xF0, 0x42, 0x00, 0x00, 0x2C, 0x01, 0, 0});
    ASSERT_TRUE(toldAfter(2, 15000));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 300 0", "mode2 200 " + kNoAnswer}));
}

// Commands of one kind waiting on a trainer whose answers carry no number: each answer names
// its command by its value (the same value asked twice: the oldest first), and an answer that
// names none (another head unit's ERG) ends none.
TEST_F(TrainerOverAnt, AnswersWithoutANumberEndOnlyTheCommandTheyName) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::EchoesNoNumber);
    ASSERT_TRUE(power->trainerSetErgMode(210));
    ASSERT_TRUE(power->trainerSetErgMode(220));
    ASSERT_TRUE(power->trainerSetErgMode(210));
    feedPage(*power, {0xF0, 0x42, 0x00, 0xFF, 0x2C, 0x01, 0, 0});  // 300 W, asked by nobody here
    ASSERT_TRUE(toldAfter(3, 15000));
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"mode2 210 0", "mode2 220 0", "mode2 210 0"}));
}

// Another head unit asks the same kind of command, of another value, just before each of this
// sensor's: its answer is never told as this sensor's. A trainer that echoes numbers (or says
// "none") names this sensor's command in its own answer; one that numbers its answers on its own
// cannot be told from the other unit, and the commands end unanswered.
TEST_F(TrainerOverAnt, AnotherUnitsCommandOfTheSameKindAtTheSameMomentIsNotOurs) {
    using Habit = simant::SimPowerTrainer::Habit;
    struct Case {
        Habit habit;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {Habit::Answers, {"mode2 200 0", "grade 50 0"}},
        {Habit::EchoesNoNumber, {"mode2 200 0", "grade 50 0"}},
        {Habit::NumbersOfItsOwn, {"mode2 200 " + kNoAnswer, "grade 50 " + kNoAnswer}},
    };
    trainer->setAnotherHeadUnitAlongside(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.habit));
        told->lines.clear();
        trainer->setHabit(c.habit);
        ASSERT_TRUE(power->trainerSetErgMode(200));
        ASSERT_TRUE(power->trainerSetGrade(0.5f));
        ASSERT_TRUE(toldAfter(2, 15000));
        stack.pumpFor(12000);  // past every time-out
        EXPECT_EQ(told->lines, c.told);
    }
    EXPECT_EQ(trainer->power(), 200);
}

// Another head unit drives the same trainer (its commands numbered from a count of its own,
// some the same as this sensor's), and the trainer says its last answer again long after: each
// command of this sensor is told its own answer once, across a data reset too (after which the
// sensor's numbers start again and meet the trainer's stale answer).
TEST_F(TrainerOverAnt, OthersAndStaleAnswersAreNobodysHere) {
    trainer->setAnotherHeadUnit(true);
    trainer->setHabit(simant::SimPowerTrainer::Habit::RepeatsItsLastAnswer);
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            const uint16_t watts = static_cast<uint16_t>(150 + 10 * i + round);
            ASSERT_TRUE(power->trainerSetErgMode(watts));
            expected.push_back("mode2 " + std::to_string(watts) + " 0");
            ASSERT_TRUE(toldAfter(expected.size()));
            stack.pumpFor(3000);  // the trainer's other answers and its stale one go by
        }
        power->reset();
    }
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines, expected);
}

// The application asks for the trainer's connection a second time: it gets the living one (one
// channel, one decoder and one count of numbers for the trainer), and commands given through
// either hold are each told once, with their own answers.
TEST_F(TrainerOverAnt, ASecondConnectionToTheTrainerIsTheLivingOne) {
    auto second = stack.controller->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {kTrainer}), 0, nullptr);
    ASSERT_EQ(second, connection);
    auto other = std::dynamic_pointer_cast<VLBikePowerSensor>(second->getDevice());
    ASSERT_EQ(other, power);
    ASSERT_TRUE(power->trainerSetErgMode(200));
    ASSERT_TRUE(other->trainerSetErgMode(200));
    ASSERT_TRUE(other->trainerSetGrade(0.5f));
    ASSERT_TRUE(toldAfter(3));
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 200 0", "mode2 200 0", "grade 50 0"}));
    EXPECT_EQ(stack.connector.connected.size(), 1u);
}

// The answer page decoded for the command it answers: a mode's parameters (an FTP's percentage
// in the byte order the command wrote it), a refusal's status (bit 7 is no part of it), a brake
// strength factor the trainer says is not valid; each told once, however often said.
TEST_F(TrainerOverAnt, AnswerPagesAreDecodedForTheirCommand) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    const auto answer = [&](Page page) {
        page[3] = static_cast<uint8_t>(power->ucCommandSequenceTx() - 1);
        for (int i = 0; i < 3; ++i)
            feedPage(*power, page);
    };
    ASSERT_TRUE(power->trainerSetFtpMode(250, 80));
    answer({0xF0, 0x4B, 0x80, 0, 0xFA, 0x00, 0x50, 0x00});
    ASSERT_TRUE(power->trainerSetFtpMode(250, 300));
    answer({0xF0, 0x4B, 0x00, 0, 0xFA, 0x00, 0x2C, 0x01});
    ASSERT_TRUE(power->trainerSetErgMode(200));
    answer({0xF0, 0x42, 0x03, 0, 0xC8, 0x00, 0, 0});
    ASSERT_TRUE(power->trainerSetBrakeStrengthFactor(1.0f));
    answer({0xF0, 0x5B, 0x00, 0, 0xE8, 0x03, 0x01, 0});
    ASSERT_TRUE(toldAfter(4));
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"mode5 250/80 0", "mode5 250/300 0", "mode2 200 3",
                                        "brake 1000 0 trainer status " +
                                            std::to_string(VLBikeTrainerStatusBrakeStrengthFactorInvalid)}));
    EXPECT_EQ(told->origins, (std::vector<int>(3, VLTrainerResponseOriginANT)));
}

// A feature number is one byte on the air: one beyond it is refused at once, never sent as
// another feature.
TEST_F(TrainerOverAnt, AFeatureBeyondOneByteIsRefusedAtOnce) {
    for (int32_t feature : {-1, 256, 271}) {
        SCOPED_TRACE(feature);
        EXPECT_FALSE(power->trainerSetFeatureEnabledState(feature, true));
        EXPECT_FALSE(power->trainerReadFeatureEnabledState(feature));
    }
    stack.pumpFor(2000);
    EXPECT_TRUE(trainer->commandsHeard().empty());
    EXPECT_TRUE(told->lines.empty());
}

// Two commands of one kind asked before either is answered are each told their own answer.
TEST_F(TrainerOverAnt, TwoCommandsAskedAtOnceEachGetTheirAnswer) {
    ASSERT_TRUE(power->trainerSetErgMode(210));
    ASSERT_TRUE(power->trainerSetErgMode(220));
    ASSERT_TRUE(toldAfter(2));
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 210 0", "mode2 220 0"}));
}

// The sensor's data reset while commands wait for their answers: the commands asked after it
// still carry sequence numbers of their own, so each is told its own answer (none is taken for
// an older one's said again).
TEST_F(TrainerOverAnt, CommandsAskedAcrossADataResetEachGetTheirAnswer) {
    ASSERT_TRUE(power->trainerSetGrade(0.04f));
    ASSERT_TRUE(power->trainerSetStandardMode(4));
    power->reset();
    ASSERT_TRUE(power->trainerSetGrade(-0.01f));
    ASSERT_TRUE(toldAfter(3));
    stack.pumpFor(12000);  // past every time-out
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"grade 4 0", "mode1 4 0", "grade -1 0"}));
    EXPECT_EQ(trainer->commandsAnswered().size(), 3u);
}

// A trainer that never answers: each command ends once, unanswered, within its time-out; its
// answer is never made up as a success.
TEST_F(TrainerOverAnt, AnUnansweredCommandEndsUnansweredOnce) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    ASSERT_TRUE(power->trainerSetErgMode(250));
    ASSERT_TRUE(power->trainerSetStandardMode(4));
    stack.pumpFor(static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000) - 1500);
    EXPECT_TRUE(told->lines.empty());
    ASSERT_TRUE(toldAfter(2, 5000));
    stack.pumpFor(10000);
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"mode2 250 " + kNoAnswer, "mode1 4 " + kNoAnswer}));
    EXPECT_EQ(trainer->commandsHeard().size(), 2u);
}

// A burst that fails on the air ends its command at once as not delivered, once.
TEST_F(TrainerOverAnt, ABurstFailingOnTheAirEndsItsCommand) {
    stack.chip->setTransferOutcome(simant::TransferOutcome::Failed);
    ASSERT_TRUE(power->trainerSetGrade(0.25f));
    ASSERT_TRUE(toldAfter(1, 5000));
    stack.pumpFor(12000);
    EXPECT_EQ(told->lines, (std::vector<std::string>{"grade 25 " + kNotDelivered}));
    EXPECT_TRUE(trainer->commandsHeard().empty());
}

// A burst the stick took whole but whose end it never told (it said nothing, or it was pulled in
// that moment) may have reached the trainer: its command waits for its answer, and without one
// ends unanswered at its time-out, never as not delivered. One the stick never took (pulled
// before it) is not delivered.
struct UntoldBurstCase {
    const char* name;
    simant::SimPowerTrainer::Habit habit;
    bool pulledBefore;
    bool pulledAsItWent;
    std::string end;
    bool heard;
};

// The most attempts of one burst.
constexpr size_t kBurstAttempts = 5;

// Each case on a stack of its own: a stick pulled stays pulled.
class TrainerOverAntUntoldBurst : public TrainerOverAnt,
                                  public ::testing::WithParamInterface<UntoldBurstCase> {};

TEST_P(TrainerOverAntUntoldBurst, ABurstWhoseEndIsNeverToldMayHaveReachedTheTrainer) {
    const UntoldBurstCase& c = GetParam();
    trainer->setHabit(c.habit);
    stack.chip->setTransferOutcome(simant::TransferOutcome::Untold);
    if (c.pulledBefore)
        stack.port->unplug();
    // A stick pulled refuses the burst's every attempt, or its later ones, at once.
    UntoldWaitsPass waits(
        stack.dsi, c.pulledBefore ? 0 : c.pulledAsItWent ? 1 : kBurstAttempts,
        [&] { return trainer->commandsHeard().size(); },
        [&] {
            if (c.pulledAsItWent)
                stack.port->unplug();
        });
    ASSERT_TRUE(power->trainerSetGrade(0.25f));
    ASSERT_TRUE(
        toldAfter(1, static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000) + 5000));
    stack.pumpFor(5000);
    EXPECT_EQ(told->lines, std::vector<std::string>{c.end});
    EXPECT_EQ(!trainer->commandsHeard().empty(), c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Sticks, TrainerOverAntUntoldBurst,
    ::testing::Values(
        UntoldBurstCase{"SaysNothingTheTrainerAnswers", simant::SimPowerTrainer::Habit::Answers,
                        false, false, "grade 25 0", true},
        UntoldBurstCase{"SaysNothingTheTrainerIsSilent",
                        simant::SimPowerTrainer::Habit::NeverAnswers, false, false,
                        "grade 25 " + kNoAnswer, true},
        UntoldBurstCase{"PulledAsItWentOut", simant::SimPowerTrainer::Habit::NeverAnswers, false,
                        true, "grade 25 " + kNoAnswer, true},
        UntoldBurstCase{"PulledBeforeIt", simant::SimPowerTrainer::Habit::NeverAnswers, true,
                        false, "grade 25 " + kNotDelivered, false}),
    [](const ::testing::TestParamInfo<UntoldBurstCase>& info) { return info.param.name; });

// The application gives up its spindown starts (plain and brake-on) while they wait: each ends
// at once, told as unanswered, once; the trainer's answers that come after are nobody's, whether
// it answers at once or never; its other commands go on and get their own answers.
TEST_F(TrainerOverAnt, SpindownStartsGivenUpEndUnansweredOnce) {
    for (auto habit : {simant::SimPowerTrainer::Habit::Answers,
                       simant::SimPowerTrainer::Habit::NeverAnswers}) {
        SCOPED_TRACE(static_cast<int>(habit));
        told->lines.clear();
        trainer->setHabit(habit);
        ASSERT_TRUE(power->trainerInitSpindown());
        ASSERT_TRUE(power->trainerInitBrakeOnSpindown(0.5f));
        ASSERT_TRUE(power->trainerSetGrade(0.02f));
        EXPECT_TRUE(power->cancelSpindownCommand());
        EXPECT_FALSE(power->cancelSpindownCommand());  // none waits any more
        ASSERT_TRUE(toldAfter(2, 3000));
        stack.pumpFor(static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000) + 2000);
        auto lines = told->lines;
        std::sort(lines.begin(), lines.end());
        const std::string grade =
            habit == simant::SimPowerTrainer::Habit::NeverAnswers ? "grade 2 " + kNoAnswer
                                                                  : "grade 2 0";
        EXPECT_EQ(lines, (std::vector<std::string>{grade, "spindown " + kNoAnswer,
                                                   "spindown " + kNoAnswer}));
    }
}

// The connection ends (or the stick goes) with commands waiting: each ends then, once.
TEST_F(TrainerOverAnt, CommandsWaitingEndWithTheirConnection) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    ASSERT_TRUE(power->trainerSetErgMode(180));
    ASSERT_TRUE(stack.pumpUntil([&] { return trainer->commandsHeard().size() == 1; }));
    connection->disconnect();
    ASSERT_TRUE(toldAfter(1, 3000));
    stack.pumpFor(12000);
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 180 " + kNoAnswer}));
}

// The connection ends while a command's burst is on its way to the trainer (the stick took it
// and has not said how the air went) and a second command waits behind it on the command
// queue: the first may still reach the trainer and ends unanswered, and is not sent again; the
// second never goes out and ends not delivered, also where the power connection ends the
// requests before the channel closes (a burst starting then would still reach the trainer).
struct EndUnderWayCase {
    const char* name;
    bool channelClosed;  // the connection's end closes the channel; else only the requests end
};

class TrainerOverAntEndUnderWay : public TrainerOverAnt,
                                  public ::testing::WithParamInterface<EndUnderWayCase> {};

TEST_P(TrainerOverAntEndUnderWay, ABurstUnderWayMayArriveOneNotStartedNeverGoes) {
    const EndUnderWayCase& c = GetParam();
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    stack.chip->setTransferOutcome(simant::TransferOutcome::Untold);
    std::atomic<bool> ended{false};
    {
        // The first attempt's end is never told; the stick confirms every later send.
        UntoldWaitsPass waits(
            stack.dsi, 1, [&] { return trainer->commandsHeard().size(); },
            [&] {
                stack.chip->setTransferOutcome(simant::TransferOutcome::Completed);
                if (c.channelClosed)
                    connection->disconnect();
                else
                    power->endRequests();
                ended = true;
            });
        ASSERT_TRUE(power->trainerSetGrade(0.25f));
        ASSERT_TRUE(power->trainerSetErgMode(210));
        ASSERT_TRUE(toldAfter(2, 8000));
    }
    EXPECT_TRUE(ended);
    stack.pumpFor(static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000) + 2000);
    EXPECT_EQ(told->lines,
              (std::vector<std::string>{"grade 25 " + kNoAnswer, "mode2 210 " + kNotDelivered}));
    const auto heard = trainer->commandsHeard();
    EXPECT_FALSE(heard.empty());
    EXPECT_TRUE(std::none_of(heard.begin(), heard.end(), [&](const auto& h) {
        return h.opcode != heard.front().opcode;
    })) << "the command told not delivered reached the trainer";
    // The first went on no more attempts once its request ended.
    EXPECT_EQ(heard.size(), 1u) << "the burst under way was sent again after its request ended";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TrainerOverAntEndUnderWay,
    ::testing::Values(EndUnderWayCase{"ChannelClosed", true},
                      EndUnderWayCase{"RequestsEndedFirst", false}),
    [](const ::testing::TestParamInfo<EndUnderWayCase>& info) { return info.param.name; });

// A pulled stick ends them at the latest by their time-out (the connector's reset of the pool,
// which this stand-in does not do, would end them at once).
TEST_F(TrainerOverAnt, CommandsWaitingEndWhenTheStickIsPulled) {
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    ASSERT_TRUE(power->trainerSetErgMode(190));
    ASSERT_TRUE(stack.pumpUntil([&] { return trainer->commandsHeard().size() == 1; }));
    stack.port->unplug();
    ASSERT_TRUE(toldAfter(1, static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000)));
    stack.pumpFor(12000);
    EXPECT_EQ(told->lines, (std::vector<std::string>{"mode2 190 " + kNoAnswer}));
}

// ---- calibration ----

struct CalibrationNotices {
    std::vector<std::map<std::string, std::any>> infos;
    platform::NotificationObserver observer =
        platform::NotificationCenter::defaultCenter().addObserver(
            VLBikePowerCalibrationNotification, nullptr,
            [this](const platform::Notification& n) { infos.push_back(n.userInfo); });
    // The notices that end a request: "<outcome> <attempts> <meter>".
    std::vector<std::string> ends() const {
        std::vector<std::string> out;
        for (const auto& i : infos) {
            auto outcome = i.find(VLBikePowerCalibrationOutcomeKey);
            if (outcome == i.end())
                continue;
            out.push_back(
                std::to_string(std::any_cast<int32_t>(outcome->second)) + " " +
                std::to_string(std::any_cast<int>(i.at(VLBikePowerCalibrationAttemptsKey))) +
                " " +
                std::to_string(std::any_cast<uint16_t>(i.at(VLBikePowerCalibrationDeviceNumberKey))));
        }
        return out;
    }
};

std::string calibrationEnd(VLBikePowerCalibrationOutcome outcome, int attempts) {
    return std::to_string(outcome) + " " + std::to_string(attempts) + " " +
           std::to_string(kTrainer);
}

TEST_F(TrainerOverAnt, ACalibrationEndsOnceWithinItsBound) {
    using CH = simant::SimPowerTrainer::CalibrationHabit;
    struct Case {
        const char* name;
        CH habit;
        simant::TransferOutcome air;
        std::string end;
        int heard;
    };
    const int attempts = 5;  // the most sends of one request
    const Case cases[] = {
        {"answered", CH::Answers, simant::TransferOutcome::Completed,
         calibrationEnd(VLBikePowerCalibrationAnswered, 1), 1},
        {"confirmed, never answered", CH::ConfirmsButNeverAnswers,
         simant::TransferOutcome::Completed, calibrationEnd(VLBikePowerCalibrationNoAnswer, 1), 1},
        {"failing on the air", CH::Answers, simant::TransferOutcome::Failed,
         calibrationEnd(VLBikePowerCalibrationNotDelivered, attempts), 0},
        // Heard each time, the stick never telling it: no send is known not to have reached it.
        {"confirmation never told, never answered", CH::ConfirmsButNeverAnswers,
         simant::TransferOutcome::Untold, calibrationEnd(VLBikePowerCalibrationNoAnswer, attempts),
         attempts},
    };
    for (const Case& c : cases) {
        CalibrationNotices notices;
        trainer->setCalibrationHabit(c.habit);
        stack.chip->setTransferOutcome(c.air);
        const int heardBefore = trainer->calibrationsHeard();
        std::optional<UntoldWaitsPass> waits;
        if (c.air == simant::TransferOutcome::Untold)
            waits.emplace(stack.dsi, attempts, [&] { return size_t(trainer->calibrationsHeard()); });
        ASSERT_TRUE(power->setCalibration({0xAA, 0, 0, 0, 0, 0, 0})) << c.name;
        ASSERT_TRUE(stack.pumpUntil([&] { return !notices.ends().empty(); }, 40000)) << c.name;
        stack.pumpFor(15000);
        EXPECT_EQ(notices.ends(), std::vector<std::string>{c.end}) << c.name;
        EXPECT_EQ(trainer->calibrationsHeard() - heardBefore, c.heard) << c.name;
        EXPECT_FALSE(power->isWaitingForCalibrationAck()) << c.name;
    }
}

// The meter goes out of reach during a zero offset: before the request is sent, or just as it
// took it (back within a second, or after the answer window). The request ends once within its
// bound, with what happened; the answer the meter still says when it comes back ends nothing
// more.
TEST_F(TrainerOverAnt, ACalibrationEndsOnceWhenTheMeterGoesOutOfReach) {
    struct Case {
        const char* name;
        bool awayBeforeTheRequest;
        uint32_t awayMs;
        std::vector<std::string> ends;  // the one it ends with is one of these
    };
    // The meter answers in the period it took the request: whether that answer left before it
    // went out of reach depends on which of the two came first in that moment, so a meter away
    // past the answer window may have been heard answering.
    const Case cases[] = {
        {"away before the request", true, 20000,
         {calibrationEnd(VLBikePowerCalibrationNotDelivered, 5)}},  // its most sends
        {"away a moment as it took it", false, 700,
         {calibrationEnd(VLBikePowerCalibrationAnswered, 1)}},
        {"away past the answer window", false, 15000,
         {calibrationEnd(VLBikePowerCalibrationNoAnswer, 1),
          calibrationEnd(VLBikePowerCalibrationAnswered, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationNotices notices;
        const int heardBefore = trainer->calibrationsHeard();
        if (c.awayBeforeTheRequest)
            stack.chip->setInReach(kTrainer, false);
        ASSERT_TRUE(power->setCalibration({0xAA, 0, 0, 0, 0, 0, 0}));
        if (!c.awayBeforeTheRequest) {
            ASSERT_TRUE(stack.pumpUntil([&] { return trainer->calibrationsHeard() > heardBefore; }));
            stack.chip->setInReach(kTrainer, false);
        }
        stack.pumpFor(c.awayMs);
        stack.chip->setInReach(kTrainer, true);
        ASSERT_TRUE(stack.pumpUntil([&] { return !notices.ends().empty(); }, 40000));
        stack.pumpFor(15000);
        const auto ends = notices.ends();
        ASSERT_EQ(ends.size(), 1u) << testing::PrintToString(ends);
        EXPECT_THAT(c.ends, testing::Contains(ends.front()));
        EXPECT_FALSE(power->isWaitingForCalibrationAck());
    }
}

// Calibration requests asked while a trainer command's burst is on its way (the stick took it
// and has not said how the air went) wait behind it on the command queue. One replaced, or ended
// with its connection, before its send started is told so, sent no time, and the meter never
// hears it, also where the power connection ends the requests before the channel closes; the
// one that replaced it goes out and is answered.
struct CalibrationBehindABurstCase {
    const char* name;
    enum class Then { Nothing, ConnectionEnds, RequestsEnd } then;  // after the replacing one
    std::vector<std::string> ends;
    int heard;
};

class TrainerOverAntCalibrationBehindABurst
    : public TrainerOverAnt,
      public ::testing::WithParamInterface<CalibrationBehindABurstCase> {};

TEST_P(TrainerOverAntCalibrationBehindABurst, OneEndedBeforeItsSendStartedIsNeverSent) {
    const CalibrationBehindABurstCase& c = GetParam();
    CalibrationNotices notices;
    trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
    stack.chip->setTransferOutcome(simant::TransferOutcome::Untold);
    std::atomic<bool> asked{false};
    {
        // The grade burst's end is never told; the stick confirms every later send.
        UntoldWaitsPass waits(
            stack.dsi, 1, [&] { return trainer->commandsHeard().size(); },
            [&] {
                stack.chip->setTransferOutcome(simant::TransferOutcome::Completed);
                power->setCalibration({0xAA, 0, 0, 0, 0, 0, 0});
                power->setCalibration({0xAB, 0, 0, 0, 0, 0, 0});
                if (c.then == CalibrationBehindABurstCase::Then::ConnectionEnds)
                    connection->disconnect();
                if (c.then == CalibrationBehindABurstCase::Then::RequestsEnd)
                    power->endRequests();
                asked = true;
            });
        ASSERT_TRUE(power->trainerSetGrade(0.25f));
        ASSERT_TRUE(stack.pumpUntil([&] { return notices.ends().size() >= c.ends.size(); },
                                    20000));
    }
    EXPECT_TRUE(asked);
    stack.pumpFor(static_cast<uint32_t>(VLBikePowerSensor::kAnswerWindow * 1000) + 2000);
    EXPECT_EQ(notices.ends(), c.ends);
    EXPECT_EQ(trainer->calibrationsHeard(), c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TrainerOverAntCalibrationBehindABurst,
    ::testing::Values(
        CalibrationBehindABurstCase{"Replaced",
                                    CalibrationBehindABurstCase::Then::Nothing,
                                    {calibrationEnd(VLBikePowerCalibrationReplaced, 0),
                                     calibrationEnd(VLBikePowerCalibrationAnswered, 1)},
                                    1},
        CalibrationBehindABurstCase{"ReplacedThenTheConnectionEnds",
                                    CalibrationBehindABurstCase::Then::ConnectionEnds,
                                    {calibrationEnd(VLBikePowerCalibrationReplaced, 0),
                                     calibrationEnd(VLBikePowerCalibrationEnded, 0)},
                                    0},
        CalibrationBehindABurstCase{"ReplacedThenTheRequestsEnd",
                                    CalibrationBehindABurstCase::Then::RequestsEnd,
                                    {calibrationEnd(VLBikePowerCalibrationReplaced, 0),
                                     calibrationEnd(VLBikePowerCalibrationEnded, 0)},
                                    0}),
    [](const ::testing::TestParamInfo<CalibrationBehindABurstCase>& info) {
        return info.param.name;
    });

TEST_F(TrainerOverAnt, ACalibrationWaitingEndsWithItsConnection) {
    CalibrationNotices notices;
    trainer->setCalibrationHabit(simant::SimPowerTrainer::CalibrationHabit::ConfirmsButNeverAnswers);
    ASSERT_TRUE(power->setCalibration({0xAA, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(stack.pumpUntil([&] { return trainer->calibrationsHeard() == 1; }));
    connection->disconnect();
    ASSERT_TRUE(stack.pumpUntil([&] { return !notices.ends().empty(); }, 3000));
    stack.pumpFor(12000);
    EXPECT_EQ(notices.ends(),
              std::vector<std::string>{calibrationEnd(VLBikePowerCalibrationEnded, 1)});
}

}  // namespace
