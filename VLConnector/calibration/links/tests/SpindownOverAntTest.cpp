// The spindown calibrator on a bike power connection served over ANT, through the hardware
// connector on the simulated stick: the trainer answers each command with its own page, and
// each answer reaches only the one that asked for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "platform/runtime/Scheduler.h"

namespace {

constexpr uint16_t kAntTrainer = 2468;

// An answer page to the command with `opcode` and command sequence `sequence`: the trainer
// numbers its answers by the command's sequence, and puts `value` in the first value byte.
simant::SimAnswer trainerAnswer(uint8_t opcode, uint8_t sequence, uint8_t status,
                                uint8_t value = 0) {
    return {{0x48, opcode, sequence}, {{0xF0, opcode, status, sequence, value, 0, 0, 0}}};
}

// The trainer's spindown result page: `ms` of coast-down at 23.15 degrees, offset 16.
simant::Bytes spindownResult(uint16_t ms) {
    return {0xF0, 0x5A, uint8_t(ms & 0xFF), uint8_t(ms >> 8), 0x3B, 0x7E, 0x10, 0x00};
}

// What a trainer that accepted a spindown start sends (its answer page for command sequence
// `sequence`), then, once the coast-down of `ms` is over, its result: its manufacturer page fills
// the broadcasts between (four a second).
std::vector<simant::Bytes> spindownMeasured(uint8_t sequence, uint16_t ms) {
    std::vector<simant::Bytes> pages{{0xF0, 0x49, 0, sequence, 0, 0, 0, 0}};
    const simant::Bytes manufacturer{0x50, 0xFF, 0xFF, 1,
                                     static_cast<uint8_t>(VL_ANT_MANUFACTURER_ID),
                                     static_cast<uint8_t>(VL_ANT_MANUFACTURER_ID >> 8), 7, 0};
    for (int broadcast = 0; broadcast < ms / 250 + 1; ++broadcast)
        pages.push_back(manufacturer);
    pages.push_back(spindownResult(ms));
    return pages;
}

// When a trainer power cycles with the connection up: its pages count from 0 again from the
// broadcast `at` on (never by default). `last` is the last broadcast made.
struct PowerCycle {
    std::atomic<uint64_t> at{std::numeric_limits<uint64_t>::max()};
    std::atomic<uint64_t> last{0};
};

// A smart trainer on ANT+: a power meter broadcasting power-only pages (200 W, their counts
// running on as a real meter's do), with answer rules.
simant::SimSensor antTrainer(std::vector<simant::SimAnswer> answers,
                             std::shared_ptr<PowerCycle> cycle = nullptr) {
    simant::SimSensor s;
    s.deviceNumber = kAntTrainer;
    s.deviceType = 11;
    s.transmissionType = 5;
    s.period = 8182;
    s.rfFrequency = 57;
    s.networkKey = VLAntNetworkKey1;
    // Its manufacturer page names this system's maker: it takes trainer commands once heard.
    s.pageAt = [cycle](uint64_t n) -> simant::Bytes {
        if (cycle) {
            cycle->last = n;
            if (n >= cycle->at)
                n -= cycle->at;
        }
        if (n % 3 == 0)
            return {0x50, 0xFF, 0xFF, 1, static_cast<uint8_t>(VL_ANT_MANUFACTURER_ID),
                    static_cast<uint8_t>(VL_ANT_MANUFACTURER_ID >> 8), 7, 0};
        const uint64_t events = n - n / 3;
        const uint16_t accumulated = static_cast<uint16_t>(events * 200);
        return {0x10, static_cast<uint8_t>(events), 0xFF, 90, static_cast<uint8_t>(accumulated),
                static_cast<uint8_t>(accumulated >> 8), 0xC8, 0x00};
    };
    s.answers = std::move(answers);
    return s;
}

struct ApplicationOnAnt : VLBikeTrainerDelegate {
    std::vector<std::string> heard;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override {
        auto level = params.find(VLTrainerModeParamsLevelKey);
        heard.push_back("mode " + std::to_string(mode) + " level " +
                        std::to_string(level == params.end() ? -1 : int(level->second)) +
                        " status " + std::to_string(info.status));
    }
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        uint8_t status) override {
        heard.push_back("mode " + std::to_string(mode) + " status " + std::to_string(status));
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr&, const VLTrainerResponseInfo& info) override {
        heard.push_back("start status " + std::to_string(info.status));
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponse(const VLBikePowerConnectionPtr&,
                                                            uint8_t status) override {
        heard.push_back("start " + std::to_string(status));
    }
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr&, float time,
                                                      float, uint16_t) override {
        heard.push_back("result " + std::to_string(std::lround(time * 1000)) + " ms");
    }
};

struct CalibratorOutcome : VLBikeTrainerSpindownCalibratorDelegate {
    std::vector<VLError> failures;
    std::vector<double> finished;  // the spindown times
    void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
        Calibrator&, const VLError& e) override {
        failures.push_back(e);
    }
    void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
        Calibrator&, const VLSpindownResultPtr& r, const std::optional<VLError>&) override {
        finished.push_back(r->spindownTime);
    }
};

struct SpindownOverAnt : ConnectorOnTheStick {
    std::shared_ptr<VLBikePowerConnection> connection;
    std::shared_ptr<ApplicationOnAnt> app = std::make_shared<ApplicationOnAnt>();
    std::shared_ptr<CalibratorOutcome> outcome = std::make_shared<CalibratorOutcome>();
    std::shared_ptr<VLBikeTrainerSpindownCalibrator> calibrator;

    std::shared_ptr<PowerCycle> cycle = std::make_shared<PowerCycle>();

    void connectTo(std::vector<simant::SimAnswer> answers) {
        stack.chip->addSensor(antTrainer(std::move(answers), cycle));
        openAndWaitReady();
        VLError error;
        connection =
            std::dynamic_pointer_cast<VLBikePowerConnection>(connector->requestSensorConnection(
                antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {kAntTrainer}), 0, &error));
        ASSERT_TRUE(connection) << error.text;
        ASSERT_TRUE(stack.pumpUntil([&] {
            return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        }));
        auto meter = std::dynamic_pointer_cast<VLBikePowerSensor>(connection->getDevice());
        ASSERT_TRUE(meter);
        ASSERT_TRUE(stack.pumpUntil([&] {
            VLCommonData data;
            meter->configureCommonData(data);
            return data.manufacturerId() == VL_ANT_MANUFACTURER_ID;
        }, 5000));
        connection->setBtDelegate(app);
        calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
            std::make_shared<VLBikePowerConnectionTrainerLink>(connection));
        calibrator->setDelegate(outcome);
    }
    void TearDown() override {
        if (calibrator)
            calibrator->abortSpindown();
        if (connection)
            connection->disconnect();
        stack.pumpFor(500);
        ConnectorOnTheStick::TearDown();
    }
    // Whether the application heard `line` (pumping the radio until it does, bounded).
    bool appHears(const std::string& line) {
        return stack.pumpUntil([&] {
            return std::find(app->heard.begin(), app->heard.end(), line) != app->heard.end();
        });
    }
};

// The calibrator's warm-up mode (the first command, sequence 0), then the application's own
// mode: only the application's answer reaches the application.
TEST_F(SpindownOverAnt, TheWarmUpModeIsAnsweredToTheCalibratorOnly) {
    ASSERT_NO_FATAL_FAILURE(
        connectTo({trainerAnswer(0x41, 0, 0, 2), trainerAnswer(0x41, 1, 0, 5)}));
    ASSERT_TRUE(calibrator->startBrakeStrengthSpindown());
    ASSERT_TRUE(connection->trainerSetStandardMode(5));
    ASSERT_TRUE(appHears("mode 1 status 0"));
    stack.pumpFor(1000);
    EXPECT_EQ(app->heard, (std::vector<std::string>{"mode 1 level 5 status 0", "mode 1 status 0"}));
}

// The application's spindown start (accepted), then the calibrator's (refused as not supported):
// each hears its own answer, whichever comes first.
TEST_F(SpindownOverAnt, TwoSpindownStartsAreAnsweredEachToItsAsker) {
    ASSERT_NO_FATAL_FAILURE(connectTo({trainerAnswer(0x49, 0, 0), trainerAnswer(0x49, 1, 2)}));
    ASSERT_TRUE(connection->trainerInitSpindown());
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    ASSERT_TRUE(stack.pumpUntil([&] { return !outcome->failures.empty(); }));
    stack.pumpFor(1000);
    EXPECT_EQ(app->heard, (std::vector<std::string>{"start status 0", "start 0"}));
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].text,
              VLBikeTrainerSpindownCalibrator::errorOpcodeNotSupported().text);
}

// A start the calibrator gave up (a new start came) is not the new start's: its late refusal is
// told to nobody, and the new start goes on with its own answer.
TEST_F(SpindownOverAnt, AnAnswerToAGivenUpStartIsNobodys) {
    ASSERT_NO_FATAL_FAILURE(connectTo({trainerAnswer(0x49, 0, 2), trainerAnswer(0x49, 1, 0)}));
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    calibrator->abortSpindown();
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    stack.pumpFor(2000);
    EXPECT_TRUE(outcome->failures.empty());
    EXPECT_EQ(calibrator->state(), VLSpindownStateRequested);
    EXPECT_TRUE(app->heard.empty());
}

// A start the calibrator gave up stays given up however many commands the application sends
// before the trainer's late answer to it: that answer is told to nobody, not to the application.
// (The application's own oldest targets, pushed out of the full list unanswered, end so.)
TEST_F(SpindownOverAnt, AGivenUpStartStaysNobodysBehindAFullListOfCommands) {
    constexpr int kErgCommands = 40;
    // The trainer answers the start only as the last of the application's power targets arrives.
    ASSERT_NO_FATAL_FAILURE(connectTo({{{0x48, 0x42, uint8_t(kErgCommands)},
                                        {{0xF0, 0x49, 2, 0x77, 0, 0, 0, 0}}}}));
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    calibrator->abortSpindown();
    for (int i = 0; i < kErgCommands; ++i) {
        ASSERT_TRUE(connection->trainerSetErgMode(uint16_t(100 + i)));
        stack.pumpFor(100);
    }
    stack.pumpFor(2000);
    const std::string unanswered = std::to_string(VLTrainerResponseStatusNoAnswer);
    for (const std::string& line : app->heard)
        EXPECT_TRUE(line == "mode 2 level -1 status " + unanswered ||
                    line == "mode 2 status " + unanswered)
            << line;
    EXPECT_TRUE(outcome->failures.empty());
}

// The wall clock set forward while a command waits for its answer changes nothing: the
// calibrator's warm-up mode answered after it is still the calibrator's alone.
TEST_F(SpindownOverAnt, TheWarmUpModeIsTheCalibratorsWhateverTheWallClockDoes) {
    // The trainer answers the warm-up only once the application's power target arrives.
    ASSERT_NO_FATAL_FAILURE(connectTo({{{0x48, 0x42}, {{0xF0, 0x41, 0, 0x55, 2, 0, 0, 0}}}}));
    ASSERT_TRUE(calibrator->startBrakeStrengthSpindown());
    stack.pumpFor(500);
    platform::scheduler::setManualWallClockBy(std::chrono::hours(1));
    ASSERT_TRUE(connection->trainerSetErgMode(150));
    stack.pumpFor(2000);
    EXPECT_TRUE(app->heard.empty()) << ::testing::PrintToString(app->heard);
}

// The trainer goes out of reach between a spindown's parts: its start was answered, its result
// never comes. The spindown ends once, told failed, and nothing more of it is sent to the
// trainer after its end, also once the trainer is back.
TEST_F(SpindownOverAnt, ADropBetweenItsPartsEndsTheSpindownOnce) {
    ASSERT_NO_FATAL_FAILURE(connectTo({trainerAnswer(0x49, 0, 0)}));
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    stack.pumpFor(3000);  // the start answered: the coast-down's result is awaited
    ASSERT_TRUE(outcome->failures.empty());
    ASSERT_EQ(calibrator->state(), VLSpindownStateRequested);
    stack.chip->setInReach(kAntTrainer, false);
    // Within the time the trainer may go unheard, and some.
    ASSERT_TRUE(stack.pumpUntil([&] { return !outcome->failures.empty(); },
                                (VLBikeTrainerSpindownCalibrator::kTrainerSilenceLimit + 5) * 1000));
    const auto sentAtEnd = stack.chip->hostDataSequence();
    stack.chip->setInReach(kAntTrainer, true);
    stack.pumpFor(20000);
    EXPECT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(calibrator->state(), VLSpindownStateFailed);
    for (const auto& sent : stack.chip->hostData()) {
        if (sent.sequence >= sentAtEnd && sent.deviceNumber == kAntTrainer) {
            EXPECT_NE(sent.payload.at(0), 0x48) << "a trainer command after the end";
        }
    }
    EXPECT_TRUE(app->heard.empty());
}

}  // namespace

// Spindown results name no command: each is told to the asker of the oldest spindown the
// trainer accepted, once. The application's spindown (its result said twice, as broadcasts
// are), then the calibrator's: each hears its own result only.
TEST_F(SpindownOverAnt, EachSpindownResultReachesItsAskerOnce) {
    ASSERT_NO_FATAL_FAILURE(
        connectTo({{{0x48, 0x49, 0},
                    {{0xF0, 0x49, 0, 0, 0, 0, 0, 0}, spindownResult(9800), spindownResult(9800)}},
                   {{0x48, 0x49, 1}, {{0xF0, 0x49, 0, 1, 0, 0, 0, 0}, spindownResult(14200)}}}));
    ASSERT_TRUE(connection->trainerInitSpindown());
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    ASSERT_TRUE(stack.pumpUntil([&] { return !outcome->finished.empty(); }));
    stack.pumpFor(1000);
    EXPECT_EQ(app->heard,
              (std::vector<std::string>{"start status 0", "start 0", "result 9800 ms"}));
    ASSERT_EQ(outcome->finished.size(), 1u);
    EXPECT_NEAR(outcome->finished[0], 14.2, 1e-3);
    EXPECT_TRUE(outcome->failures.empty());
}

// Two spindowns of the application in turn that measure the same: the second result, after a
// start of its own and its coast-down, is no repeat of the first.
TEST_F(SpindownOverAnt, ASecondSpindownMeasuringTheSameIsHeard) {
    ASSERT_NO_FATAL_FAILURE(connectTo({{{0x48, 0x49, 0}, spindownMeasured(0, 9800)},
                                       {{0x48, 0x49, 1}, spindownMeasured(1, 9800)}}));
    ASSERT_TRUE(connection->trainerInitSpindown());
    ASSERT_TRUE(appHears("result 9800 ms"));
    app->heard.clear();
    ASSERT_TRUE(connection->trainerInitSpindown());
    ASSERT_TRUE(appHears("result 9800 ms"));
    stack.pumpFor(1000);
    EXPECT_EQ(app->heard,
              (std::vector<std::string>{"start status 0", "start 0", "result 9800 ms"}));
}

// The trainer power cycled during the application's spindown (its start accepted, its result lost
// with it): the calibrator's spindown after it hears its own result, and the application hears
// none of it.
TEST_F(SpindownOverAnt, ASpindownLostWithAPowerCycleTakesNoLaterResult) {
    ASSERT_NO_FATAL_FAILURE(
        connectTo({trainerAnswer(0x49, 0, 0),
                   {{0x48, 0x49, 1}, {{0xF0, 0x49, 0, 1, 0, 0, 0, 0}, spindownResult(14200)}}}));
    ASSERT_TRUE(connection->trainerInitSpindown());
    ASSERT_TRUE(appHears("start status 0"));
    cycle->at = cycle->last + 2;
    stack.pumpFor(2000);
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    ASSERT_TRUE(stack.pumpUntil([&] { return !outcome->finished.empty(); }, 8000))
        << ::testing::PrintToString(app->heard);
    stack.pumpFor(1000);
    EXPECT_EQ(app->heard, (std::vector<std::string>{"start status 0", "start 0"}));
    ASSERT_EQ(outcome->finished.size(), 1u);
    EXPECT_NEAR(outcome->finished[0], 14.2, 1e-3);
}
