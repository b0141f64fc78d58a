// The spindown calibrator on a real bike power connection, through the hardware connector, to a
// simulated trainer: what the trainer's answers carry is what the calibrator records.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/BuiltinWorld.h"

using namespace std::chrono_literals;

namespace {

struct Outcome : VLBikeTrainerSpindownCalibratorDelegate {
    std::vector<VLError> failures;
    std::vector<VLSpindownResultPtr> finished;
    void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
        Calibrator&, const VLError& e) override {
        failures.push_back(e);
    }
    void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
        Calibrator&, const VLSpindownResultPtr& r, const std::optional<VLError>&) override {
        finished.push_back(r);
    }
};

// The application's own trainer delegate: every mode, spindown-start and factor answer it hears.
struct ApplicationTrainer : VLBikeTrainerDelegate {
    std::vector<std::string> heard;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                        const VLTrainerModeParams&,
                                        const VLTrainerResponseInfo& info) override {
        heard.push_back("mode " + std::to_string(mode) + " status " + std::to_string(info.status));
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr&, const VLTrainerResponseInfo& info) override {
        heard.push_back("start status " + std::to_string(info.status));
    }
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr&, float f,
                                                       const VLTrainerResponseInfo& info) override {
        heard.push_back("factor " + std::to_string(f) + " status " + std::to_string(info.status));
    }
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr&, float time,
                                                      float, uint16_t) override {
        char line[32];
        std::snprintf(line, sizeof line, "result %.1f", time);
        heard.push_back(line);
    }
    std::vector<std::string> take() { return std::exchange(heard, {}); }
};

// The built-in trainer, whose answer to a brake strength factor names the factor or, while
// `shortFactorAnswers` holds, only the request, result and status (01 5B 01 00); while
// `silentOnFactors` holds it does not answer a factor at all, nor a spindown start (nor the
// warm-up's standard mode) while `silentOnStarts` holds; while `refusesModes` holds it refuses
// every standard mode (01 41 04 00). It refuses the spindown start written `refusedStart`-th
// (counted from 1; 0 none) as not supported, with no result, and while `repeatsResults` holds
// it sends every spindown result twice. While `resaysLastResult` holds, it says its last
// spindown result again half a second after it accepts a new start.
struct TrainerOnTheRadio {
    platform::ManualRuntime runtime;
    std::shared_ptr<bool> shortFactorAnswers = std::make_shared<bool>(true);
    std::shared_ptr<bool> silentOnFactors = std::make_shared<bool>(false);
    std::shared_ptr<bool> silentOnStarts = std::make_shared<bool>(false);
    std::shared_ptr<bool> refusesModes = std::make_shared<bool>(false);
    std::shared_ptr<int> refusedStart = std::make_shared<int>(0);
    std::shared_ptr<bool> repeatsResults = std::make_shared<bool>(false);
    std::shared_ptr<bool> resaysLastResult = std::make_shared<bool>(false);
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<VLHardwareConnector> connector;
    std::shared_ptr<VLBikePowerConnection> connection;
    platform::ble::Uuid controlPoint =
        *platform::ble::Uuid::fromString(sim::ble::kTrainerControlPointUuid);

    TrainerOnTheRadio() {
        auto trainer = *sim::ble::makeBuiltinWorld()->peripheral(sim::ble::kBuiltinPowerTrainerId);
        auto& rule = trainer.answers.at(0);
        rule.respond = [builtin = rule.respond, shortAnswers = shortFactorAnswers,
                        silent = silentOnFactors,
                        silentStarts = silentOnStarts,
                        refuses = refusesModes, refusedStart = refusedStart,
                        repeats = repeatsResults, resays = resaysLastResult,
                        lastResult = std::make_shared<std::optional<sim::ble::Bytes>>(),
                        starts = std::make_shared<int>(0)](const sim::ble::Bytes& written) {
            const bool factor = !written.empty() && written[0] == 0x5B;
            const bool start = !written.empty() &&
                               (written[0] == 0x49 || written[0] == 0x5C || written[0] == 0x41);
            if ((factor && *silent) || (start && *silentStarts))
                return std::vector<sim::ble::Reply>{};
            auto replies = builtin(written);
            if (!written.empty() && (written[0] == 0x49 || written[0] == 0x5C)) {
                if (++*starts == *refusedStart)
                    replies = {sim::ble::Reply{replies.at(0).characteristic,
                                               {0x01, written[0], 0x02, 0x00},
                                               replies.at(0).after}};
                if (*repeats)
                    for (size_t i = replies.size(); i-- > 0;)
                        if (replies[i].value.at(0) == 0x5A)
                            replies.insert(replies.begin() + i + 1, replies[i]);
                if (*resays && *lastResult && replies.at(0).value.at(2) == 0x01)
                    replies.insert(replies.begin() + 1,
                                   sim::ble::Reply{replies.at(0).characteristic, **lastResult,
                                                   replies.at(0).after + 500ms});
                for (const auto& reply : replies)
                    if (reply.value.at(0) == 0x5A)
                        *lastResult = reply.value;
            }
            if (*shortAnswers && factor)
                replies.at(0).value = {0x01, 0x5B, 0x01, 0x00};
            if (*refuses && !written.empty() && written[0] == 0x41 && !replies.empty())
                replies.at(0).value = {0x01, 0x41, 0x04, 0x00};
            return replies;
        };
        world->addPeripheral(std::move(trainer));
        VLRegisterBikePowerProfile();
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        VLConnectorSettings::setShared(parts.settings);
        connector = VLHardwareConnector::create(parts);
        EXPECT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_BIKE_POWER);
        VLError error;
        connection = std::dynamic_pointer_cast<VLBikePowerConnection>(
            connector->requestSensorConnection(params, 0, &error));
        EXPECT_TRUE(connection) << error.text;
        runtime.advanceSeconds(5);
    }
    ~TrainerOnTheRadio() {
        if (connection)
            connection->disconnect();
        runtime.advanceSeconds(1);
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
        VLConnectorSettings::setShared(VLConnectorSettings::inMemory());
    }
    int writesOf(uint8_t opcode) {
        int n = 0;
        for (const auto& w : world->writes())
            n += w.characteristic == controlPoint && !w.value.empty() && w.value[0] == opcode;
        return n;
    }
    int factorWrites() { return writesOf(0x5B); }
    // A spindown calibrator on the connection, telling `outcome` (when given) how it ends.
    std::shared_ptr<VLBikeTrainerSpindownCalibrator> calibrator(
        const std::shared_ptr<Outcome>& outcome = nullptr) {
        auto made = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
            std::make_shared<VLBikePowerConnectionTrainerLink>(connection));
        if (outcome)
            made->setDelegate(outcome);
        return made;
    }
    // The application's trainer delegate, set on the connection.
    std::shared_ptr<ApplicationTrainer> application() {
        auto app = std::make_shared<ApplicationTrainer>();
        connection->setBtDelegate(app);
        return app;
    }
};

}  // namespace

// A success answer that does not name the factor confirms no factor: the reset asks once more
// and, with no answer naming the default, fails at its time-out; it never finishes on the
// factor the last answer (or none, on a fresh link) left behind.
TEST(SpindownOverTheRadio, AFactorAnswerWithoutTheFactorConfirmsNothing) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    ASSERT_EQ(t.connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto outcome = std::make_shared<Outcome>();
    auto calibrator = t.calibrator(outcome);
    t.world->clearWrites();

    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    t.runtime.advanceSeconds(1);
    EXPECT_EQ(t.factorWrites(), 2);  // asked once more
    EXPECT_TRUE(outcome->finished.empty());
    EXPECT_EQ(calibrator->state(), VLSpindownStateWritingFactor);
    t.runtime.advanceSeconds(10);
    EXPECT_TRUE(outcome->finished.empty());
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].code, 5);
    EXPECT_EQ(calibrator->state(), VLSpindownStateFailed);

    // A trainer that names the factor confirms the default.
    *t.shortFactorAnswers = false;
    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    t.runtime.advanceSeconds(1);
    ASSERT_EQ(outcome->finished.size(), 1u);
    EXPECT_DOUBLE_EQ(outcome->finished[0]->brakeStrength, 1.0);
    EXPECT_EQ(calibrator->state(), VLSpindownStateComplete);
}

// A trainer that does not answer the factor: a spindown aborted while its factor waits for the
// answer, or failed at the answer's time-out, writes the factor no more.
TEST(SpindownOverTheRadio, AnEndedSpindownWritesItsFactorNoMore) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    *t.silentOnFactors = true;
    auto outcome = std::make_shared<Outcome>();
    auto calibrator = t.calibrator(outcome);
    for (bool abort : {true, false}) {
        ASSERT_TRUE(calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false));
        t.runtime.advanceSeconds(16);  // the brake-on spindown, then the factor goes out
        ASSERT_EQ(calibrator->state(), VLSpindownStateWritingFactor) << abort;
        t.world->clearWrites();
        if (abort)
            calibrator->abortSpindown();
        else
            t.runtime.advanceSeconds(10);  // no answer: the calibration fails
        EXPECT_EQ(calibrator->state(), abort ? VLSpindownStateIdle : VLSpindownStateFailed);
        const int before = t.factorWrites();
        t.runtime.advanceSeconds(30);
        EXPECT_EQ(t.factorWrites(), before) << (abort ? "aborted" : "timed out");
    }
    EXPECT_TRUE(outcome->finished.empty());
}

// A trainer that does not answer a spindown start: the start of a spindown aborted before the
// answer, or failed at the answer's time-out, is written no more, so the trainer does not begin
// a spindown later that no one waits for. Nor is the standard mode of a warm-up aborted before
// the trainer answered it.
TEST(SpindownOverTheRadio, AnEndedSpindownWritesItsStartNoMore) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    *t.silentOnStarts = true;
    auto outcome = std::make_shared<Outcome>();
    auto calibrator = t.calibrator(outcome);
    struct Case {
        const char* name;
        uint8_t opcode;
        std::function<bool()> start;
        bool abort;
        int64_t reached = VLSpindownStateRequested;
    } cases[] = {
        {"system drag, aborted", 0x49, [&] { return calibrator->startSystemDragSpindown(); }, true},
        {"system drag, timed out", 0x49, [&] { return calibrator->startSystemDragSpindown(); },
         false},
        {"brake on, aborted", 0x5C,
         [&] { return calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false); },
         true},
        {"brake on, timed out", 0x5C,
         [&] { return calibrator->startBrakeStrengthSpindownWithWarmup(0, false, true, false); },
         false},
        {"warm-up, aborted", 0x41, [&] { return calibrator->startBrakeStrengthSpindown(); }, true,
         VLSpindownStateWarmingUp},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.start()) << c.name;
        t.runtime.advanceSeconds(1);
        ASSERT_EQ(calibrator->state(), c.reached) << c.name;
        if (c.abort)
            calibrator->abortSpindown();
        else
            t.runtime.advanceSeconds(10);  // no answer: the calibration fails
        EXPECT_EQ(calibrator->state(), c.abort ? VLSpindownStateIdle : VLSpindownStateFailed)
            << c.name;
        const int before = t.writesOf(c.opcode);
        t.runtime.advanceSeconds(30);
        EXPECT_EQ(t.writesOf(c.opcode), before) << c.name;
    }
    EXPECT_TRUE(outcome->finished.empty());
}

// An application that lets go of a calibrator without an abort ends its spindown as an abort
// does: the start the trainer has not answered is written no more.
TEST(SpindownOverTheRadio, ACalibratorLetGoOfWritesItsStartNoMore) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    *t.silentOnStarts = true;
    auto calibrator = t.calibrator();
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    t.runtime.advanceSeconds(1);
    ASSERT_EQ(calibrator->state(), VLSpindownStateRequested);
    calibrator.reset();
    const int before = t.writesOf(0x49);
    t.runtime.advanceSeconds(30);
    EXPECT_EQ(t.writesOf(0x49), before);
}


// A spindown's result names no request: it is the result of the oldest spindown whose start
// the trainer accepted, told to its asker only, once: the calibrator's to the calibrator, the
// application's to the application. A result repeated, or of a spindown given up, is nobody's;
// a start refused awaits no result. The application asks a spindown with the brake on (the
// trainer's 9.8 s), the calibrator a plain one (14.2 s).
TEST(SpindownOverTheRadio, EachSpindownResultReachesItsAskerOnce) {
    using Lines = std::vector<std::string>;
    const Lines appsOwn{"start status 0", "result 9.8"};
    struct Case {
        const char* name;
        bool appAsks;
        bool calibratorAsks;
        bool calibratorFirst = false;
        int refusedStart = 0;  // the trainer refuses the n-th start written
        bool repeats = false;
        bool appGivesUp = false;  // once the trainer accepted its start
        Lines app;
        std::optional<double> calibratorFinishes;  // with that spindown time
        std::optional<int64_t> calibratorFails;    // with that code
    };
    const Case cases[] = {
        {"the calibrator alone", false, true, false, 0, false, false, {}, 14.2},
        {"the application alone", true, false, false, 0, false, false, appsOwn},
        {"both, the application first", true, true, false, 0, false, false, appsOwn, 14.2},
        {"both, the calibrator first", true, true, true, 0, false, false, appsOwn, 14.2},
        {"both, every result repeated", true, true, false, 0, true, false, appsOwn, 14.2},
        {"the calibrator alone, its result repeated", false, true, false, 0, true, false, {},
         14.2},
        {"the application alone, its result repeated", true, false, false, 0, true, false,
         appsOwn},
        {"the application's start refused", true, true, false, 1, false, false,
         {"start status 2"}, 14.2},
        {"the calibrator's start refused", true, true, true, 1, false, false, appsOwn,
         std::nullopt, 6},
        {"the application gives its spindown up", true, false, false, 0, false, true,
         {"start status 0"}},
        {"the application gives its spindown up beside the calibrator's", true, true, false, 0,
         false, true, {"start status 0"}, 14.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerOnTheRadio t;
        ASSERT_TRUE(t.connection);
        *t.refusedStart = c.refusedStart;
        *t.repeatsResults = c.repeats;
        auto app = t.application();
        auto outcome = std::make_shared<Outcome>();
        auto calibrator = t.calibrator(outcome);

        if (c.calibratorAsks && c.calibratorFirst) {
            ASSERT_TRUE(calibrator->startSystemDragSpindown());
        }
        if (c.appAsks) {
            ASSERT_TRUE(t.connection->trainerInitBrakeOnSpindown(0.3f));
        }
        if (c.calibratorAsks && !c.calibratorFirst) {
            ASSERT_TRUE(calibrator->startSystemDragSpindown());
        }
        t.runtime.advanceSeconds(1);
        if (c.appGivesUp)
            t.connection->cancelSpindownCommand();
        t.runtime.advanceSeconds(30);

        EXPECT_EQ(app->take(), c.app);
        if (c.calibratorFinishes) {
            ASSERT_EQ(outcome->finished.size(), 1u);
            EXPECT_NEAR(outcome->finished[0]->spindownTime, *c.calibratorFinishes, 1e-3);
        } else {
            EXPECT_TRUE(outcome->finished.empty());
        }
        if (c.calibratorFails) {
            ASSERT_EQ(outcome->failures.size(), 1u);
            EXPECT_EQ(outcome->failures[0].code, *c.calibratorFails);
        } else {
            EXPECT_TRUE(outcome->failures.empty());
        }
        if (!c.calibratorAsks) {
            EXPECT_EQ(calibrator->state(), VLSpindownStateIdle);
        }
    }
}

// A trainer that says its last spindown result again once it has accepted a new start: heard
// sooner after the new start than the coast-down it reports lasts, it is the old result said
// again, told to nobody; the new spindown's own result, the same values measured again, is told
// to its asker when it comes.
TEST(SpindownOverTheRadio, ALastResultSaidAgainAfterANewStartIsNotTheNewSpindowns) {
    using Lines = std::vector<std::string>;
    for (bool byCalibrator : {false, true}) {
        SCOPED_TRACE(byCalibrator ? "the calibrator's spindowns" : "the application's");
        TrainerOnTheRadio t;
        ASSERT_TRUE(t.connection);
        *t.resaysLastResult = true;
        auto app = t.application();
        auto outcome = std::make_shared<Outcome>();
        auto calibrator = t.calibrator(outcome);
        auto start = [&] {
            return byCalibrator ? calibrator->startSystemDragSpindown()
                                : t.connection->trainerInitSpindown();
        };
        auto told = [&] {
            if (!byCalibrator) {
                Lines results;
                for (const auto& line : app->take())
                    if (line.rfind("result", 0) == 0)
                        results.push_back(line);
                return results;
            }
            Lines results;
            for (const auto& r : outcome->finished) {
                char line[32];
                std::snprintf(line, sizeof line, "result %.1f", r->spindownTime);
                results.push_back(line);
            }
            outcome->finished.clear();
            return results;
        };
        ASSERT_TRUE(start());
        t.runtime.advanceSeconds(20);
        EXPECT_EQ(told(), Lines{"result 14.2"});
        ASSERT_TRUE(start());
        t.runtime.advanceSeconds(2);
        EXPECT_EQ(told(), Lines{});
        t.runtime.advanceSeconds(18);
        EXPECT_EQ(told(), Lines{"result 14.2"});
        EXPECT_TRUE(outcome->failures.empty());
    }
}

// The calibrator and the application start plain spindowns at the same moment, and the trainer
// accepts both: each coast-down measures the same, so both results carry the same bytes, each
// its own start's coast-down after it. Each asker is told its own result, once; a trainer that
// says every result twice at once tells no one more.
TEST(SpindownOverTheRadio, TwoSpindownsStartedTogetherThatMeasureTheSameEachTellTheirAsker) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        bool calibratorFirst;
        bool repeats;
    };
    const Case cases[] = {
        {"the calibrator first", true, false},
        {"the application first", false, false},
        {"the calibrator first, every result said twice", true, true},
        {"the application first, every result said twice", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerOnTheRadio t;
        ASSERT_TRUE(t.connection);
        *t.repeatsResults = c.repeats;
        auto app = t.application();
        auto outcome = std::make_shared<Outcome>();
        auto calibrator = t.calibrator(outcome);
        if (c.calibratorFirst) {
            ASSERT_TRUE(calibrator->startSystemDragSpindown());
            ASSERT_TRUE(t.connection->trainerInitSpindown());
        } else {
            ASSERT_TRUE(t.connection->trainerInitSpindown());
            ASSERT_TRUE(calibrator->startSystemDragSpindown());
        }
        t.runtime.advanceSeconds(31);
        EXPECT_EQ(t.writesOf(0x49), 2);
        EXPECT_EQ(app->take(), (Lines{"start status 0", "result 14.2"}));
        ASSERT_EQ(outcome->finished.size(), 1u);
        EXPECT_NEAR(outcome->finished[0]->spindownTime, 14.2, 1e-3);
        EXPECT_TRUE(outcome->failures.empty());
    }
}

// The calibrator's warm-up mode and factor are its own requests on the application's
// connection: their answers reach the calibrator only, and the application's requests of the
// same kinds are answered to the application, each once.
TEST(SpindownOverTheRadio, EachAnswerReachesOnlyItsAsker) {
    using Lines = std::vector<std::string>;
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    *t.shortFactorAnswers = false;
    auto app = t.application();
    auto outcome = std::make_shared<Outcome>();
    auto calibrator = t.calibrator(outcome);

    // The warm-up's mode, then the application's own.
    ASSERT_TRUE(calibrator->startBrakeStrengthSpindown());
    t.runtime.advanceSeconds(1);
    EXPECT_EQ(app->take(), Lines{});
    ASSERT_TRUE(t.connection->trainerSetStandardMode(5));
    t.runtime.advanceSeconds(1);
    EXPECT_EQ(app->take(), Lines{"mode " + std::to_string(VL_TRAINER_MODE_STANDARD) + " status 0"});
    calibrator->abortSpindown();

    // The reset's factor, then the application's own factor and spindown start.
    ASSERT_TRUE(calibrator->resetBrakeStrengthSpindownToDefault());
    t.runtime.advanceSeconds(1);
    ASSERT_EQ(outcome->finished.size(), 1u);
    EXPECT_EQ(app->take(), Lines{});
    ASSERT_TRUE(t.connection->trainerSetBrakeStrengthFactor(1.5f));
    ASSERT_TRUE(t.connection->trainerInitSpindown());
    t.runtime.advanceSeconds(1);
    EXPECT_EQ(app->take(), (Lines{"factor 1.500000 status 0", "start status 0"}));
}

// A calibrator starting again gives up the commands of its earlier start, never the
// application's: a spindown start the application asked goes on to its own end, told once.
TEST(SpindownOverTheRadio, ACalibratorStartLeavesTheApplicationsCommandsAlone) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    *t.silentOnStarts = true;
    auto app = t.application();
    auto calibrator = t.calibrator();
    ASSERT_TRUE(t.connection->trainerInitSpindown());
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    calibrator->abortSpindown();
    t.runtime.advanceSeconds(1);
    EXPECT_EQ(app->heard, std::vector<std::string>{});
    const int before = t.writesOf(0x49);
    t.runtime.advanceSeconds(40);
    EXPECT_GT(t.writesOf(0x49), before);  // still asked for the application
    EXPECT_EQ(app->take(), std::vector<std::string>{"start status 255"});
    t.runtime.advanceSeconds(40);
    EXPECT_EQ(app->take(), std::vector<std::string>{});
}

// A spindown aborted while its start waits for the trainer's answer and started again at once:
// the first start, given up by the calibrator itself, ends telling nobody, so its end is never
// taken for the new start's answer. The trainer's answer to a write of either start answers
// the new one (both ask the same): a trainer that lost the first write and answers the new
// start's next one has started the spindown the calibrator waits for. With no answer the new
// start fails at its own time-out, once.
TEST(SpindownOverTheRadio, AStartAskedRightAfterAnAbortWaitsForItsOwnAnswer) {
    struct Case {
        const char* name;
        sim::ble::Conduct conduct;  // of the trainer from the first start on
        bool answersLater;          // the trainer answers the new start's next write
    };
    sim::ble::Conduct silent;
    silent.answers = sim::ble::Conduct::Answers::Never;
    sim::ble::Conduct late;
    late.answers = sim::ble::Conduct::Answers::Late;
    late.lateBy = 2s;
    const Case cases[] = {
        {"the trainer does not answer, then answers", silent, true},
        {"the trainer never answers", silent, false},
        {"the trainer answers each write 2 s late", late, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerOnTheRadio t;
        ASSERT_TRUE(t.connection);
        auto outcome = std::make_shared<Outcome>();
        auto calibrator = t.calibrator(outcome);
        t.world->setConduct(sim::ble::kBuiltinPowerTrainerId, c.conduct);
        t.world->clearWrites();
        ASSERT_TRUE(calibrator->startSystemDragSpindown());
        t.runtime.advanceSeconds(1);
        ASSERT_EQ(calibrator->state(), VLSpindownStateRequested);
        calibrator->abortSpindown();
        ASSERT_TRUE(calibrator->startSystemDragSpindown());
        // The first start's end is not the new start's answer.
        t.runtime.advanceSeconds(1.5);
        EXPECT_NE(calibrator->state(), VLSpindownStateFailed);
        EXPECT_TRUE(outcome->failures.empty());
        EXPECT_EQ(t.writesOf(0x49), 2);
        if (c.answersLater && c.conduct.answers == sim::ble::Conduct::Answers::Never)
            t.world->setConduct(sim::ble::kBuiltinPowerTrainerId, sim::ble::Conduct{});
        t.runtime.advanceSeconds(c.answersLater ? 6 : 15);
        if (c.answersLater) {
            // Carried out: the coast-down may take its time, no time-out fails it (the built-in
            // trainer sends its result after a while).
            t.runtime.advanceSeconds(30);
            EXPECT_NE(calibrator->state(), VLSpindownStateFailed);
            EXPECT_TRUE(outcome->failures.empty());
        } else {
            EXPECT_EQ(calibrator->state(), VLSpindownStateFailed);
            EXPECT_EQ(outcome->failures.size(), 1u);
        }
    }
}

// A warm-up the calibrator gives up while its standard mode waits for the trainer's answer: the
// trainer's late refusal of that mode is that write's answer, told to nobody; it is not taken for
// a trainer refusing the mode change a spindown start of the application's needs (which would
// tell the application a mode refusal and end its start's ask). The start has its own answer.
TEST(SpindownOverTheRadio, ARefusalOfAGivenUpWarmUpModeIsNotTheApplicationsStartAnswer) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    *t.refusesModes = true;
    sim::ble::Conduct late;
    late.answers = sim::ble::Conduct::Answers::Late;
    late.lateBy = 1s;
    t.world->setConduct(sim::ble::kBuiltinPowerTrainerId, late);
    auto app = t.application();
    auto calibrator = t.calibrator();
    t.world->clearWrites();
    ASSERT_TRUE(calibrator->startBrakeStrengthSpindown());
    ASSERT_TRUE(t.connection->trainerInitSpindown());
    t.runtime.advanceSeconds(0.1);
    ASSERT_EQ(t.writesOf(0x41), 1);
    calibrator->abortSpindown();
    t.runtime.advanceSeconds(0.1);
    ASSERT_EQ(t.writesOf(0x49), 1);
    t.runtime.advanceSeconds(3);
    EXPECT_EQ(app->take(), std::vector<std::string>{"start status 0"});
}

// The link dropped and made again while the trainer measures the application's spindown and
// the calibrator's: the calibrator ends with its link (timed out). Their results are lost with
// the link, and nothing heard on the new link is taken for them: the calibrator started anew
// over the new link ends on its own result, which the application does not hear.
TEST(SpindownOverTheRadio, ALinkDroppedWhileTheTrainerMeasuresLeavesEachResultItsOwn) {
    TrainerOnTheRadio t;
    ASSERT_TRUE(t.connection);
    auto app = t.application();
    auto outcome = std::make_shared<Outcome>();
    auto calibrator = t.calibrator(outcome);
    ASSERT_TRUE(t.connection->trainerInitBrakeOnSpindown(0.3f));
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    t.runtime.advanceSeconds(1);
    t.world->dropLink(sim::ble::kBuiltinPowerTrainerId);
    t.runtime.advanceSeconds(5);
    ASSERT_EQ(t.connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].code, 5);
    t.runtime.advanceSeconds(30);
    EXPECT_EQ(app->take(), std::vector<std::string>{"start status 0"});
    EXPECT_TRUE(outcome->finished.empty());

    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    t.runtime.advanceSeconds(20);
    ASSERT_EQ(outcome->finished.size(), 1u);
    EXPECT_NEAR(outcome->finished[0]->spindownTime, 14.2, 1e-3);
    EXPECT_EQ(app->take(), std::vector<std::string>{});
}

// The link drops while a spindown start waits for the trainer's answer and comes back: the
// start goes out again on the new link, and its asker hears its answer and its result once each.
// Dropped after the trainer accepted the start and back before the result, the result is lost
// with the link, and nothing heard later is taken for it.
TEST(SpindownOverTheRadio, ASpindownStartAcrossALinkDropIsToldOnce) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        double dropAt;  // seconds after the start is asked
        Lines app;
    };
    const Case cases[] = {
        {"before the start's answer", 1, {"start status 0", "result 14.2"}},
        {"after the start's answer", 4, {"start status 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerOnTheRadio t;
        ASSERT_TRUE(t.connection);
        auto app = t.application();
        sim::ble::Conduct late;
        late.answers = sim::ble::Conduct::Answers::Late;
        late.lateBy = 2s;
        t.world->setConduct(sim::ble::kBuiltinPowerTrainerId, late);
        t.world->clearWrites();
        ASSERT_TRUE(t.connection->trainerInitSpindown());
        t.runtime.advanceSeconds(c.dropAt);
        t.world->setConduct(sim::ble::kBuiltinPowerTrainerId, sim::ble::Conduct{});
        t.world->dropLink(sim::ble::kBuiltinPowerTrainerId);
        t.runtime.advanceSeconds(60);
        ASSERT_EQ(t.connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(app->take(), c.app);
        t.runtime.advanceSeconds(60);
        EXPECT_EQ(app->take(), Lines{});
    }
}
