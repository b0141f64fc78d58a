// The console delegate against a simulated smart trainer that answers its control point from a
// script (and can refuse), with the sensor library put together as the console does it, on the
// manual clock: mode changes, spindown set-up and results, the flywheel trainer, connection
// time-outs and the firmware-update line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/core/tests/TempHome.h"
#include "VLConnector/firmware/VLFirmwareVersionCheck.h"
#include "platform/ble/Backend.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/plist/UserDefaults.h"
#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/LibrarySetup.h"
#include "sensorweave/VLDelegate.h"
#include "sim/ble/World.h"
#include "tests/ConsoleTestSupport.h"

using namespace std::chrono_literals;
using namespace sensorweave;
using platform::ble::Bytes;
using platform::ble::Uuid;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

namespace {

constexpr const char* kTrainerId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C31";
constexpr const char* kAbsentId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C3F";
constexpr const char* kTrainerControlPoint = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// What the trainer answers, by request opcode: each write takes the next list of notifications
// (the last list stays); an empty list leaves the write unanswered. Opcodes without a script
// are accepted ("01 op 01 00").
struct TrainerScript {
    std::mutex mutex;
    std::map<uint8_t, std::deque<std::vector<std::string>>> answers;
    // Whole requests the trainer never answers (whatever the script of their opcode says).
    std::vector<Bytes> neverAnswered;
    // Opcodes whose writes the trainer refuses at the link.
    std::set<uint8_t> refusedAtLink;

    bool refuses(const Bytes& written) {
        std::lock_guard<std::mutex> lock(mutex);
        return !written.empty() && refusedAtLink.count(written[0]) > 0;
    }

    bool answersAtAll(const Bytes& written) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(neverAnswered.begin(), neverAnswered.end(), written) ==
               neverAnswered.end();
    }

    void set(uint8_t op, std::vector<std::vector<std::string>> lists) {
        std::lock_guard<std::mutex> lock(mutex);
        answers[op] = {lists.begin(), lists.end()};
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        answers.clear();
    }
    std::vector<std::string> next(uint8_t op) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = answers.find(op);
        if (it == answers.end() || it->second.empty()) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "01 %02X 01 00", op);
            return {buf};
        }
        auto list = it->second.front();
        if (it->second.size() > 1)
            it->second.pop_front();
        return list;
    }
};

// A power meter that is a smart trainer of the VELDR kind, with device information and the
// firmware service (its control point answers the device-info request).
sim::ble::PeripheralSpec scriptedTrainer(std::shared_ptr<TrainerScript> script) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = kTrainerId;
    p.name = "VELDR 5E6F";
    Uuid controlPoint = *Uuid::fromString(kTrainerControlPoint);
    Uuid firmwareControlPoint = VLUUIDServices::uuidFromCharacteristicEnum(0xE002);
    sim::ble::NotifyScript power;
    power.period = 1s;
    power.values = {{0x00, 0x00, 0xC8, 0x00}};  // 200 W
    p.services = {
        {Uuid::from16(0x1818),
         {{Uuid::from16(0x2A63), kPropertyNotify, {}, power},
          {Uuid::from16(0x2A65), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
          {Uuid::from16(0x2A5D), kPropertyRead, {0x0D}, std::nullopt},
          {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
        {Uuid::from16(0x180A),
         {{Uuid::from16(0x2A29), kPropertyRead, text("Kestivo"), std::nullopt},
          {Uuid::from16(0x2A24), kPropertyRead, text("VELDR Trainer"), std::nullopt},
          {Uuid::from16(0x2A25), kPropertyRead, text("PT-005E6F"), std::nullopt},
          {Uuid::from16(0x2A26), kPropertyRead, text("1.4.2"), std::nullopt}}},
        {VLUUIDServices::uuidFromServiceEnum(0xEE01),
         {{firmwareControlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
    };
    sim::ble::AnswerRule trainer;
    trainer.written = controlPoint;
    trainer.notify = controlPoint;
    trainer.respond = [script, controlPoint](const Bytes& written) {
        std::vector<sim::ble::Reply> replies;
        if (written.empty() || !script->answersAtAll(written))
            return replies;
        for (const auto& value : script->next(written[0]))
            replies.push_back({controlPoint, hex(value), 20ms});
        return replies;
    };
    trainer.refuse = [script](const Bytes& written) -> std::optional<platform::ble::Error> {
        if (!script->refuses(written))
            return std::nullopt;
        return platform::ble::Error{platform::ble::kErrorRequestNotSupported,
                                    "The request is not supported."};
    };
    sim::ble::AnswerRule deviceInfo;
    deviceInfo.written = firmwareControlPoint;
    deviceInfo.prefix = {0x20};
    deviceInfo.notify = firmwareControlPoint;
    deviceInfo.value = hex("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 02");
    deviceInfo.after = 20ms;
    p.answers = {trainer, deviceInfo};
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {Uuid::from16(0x1818)};
    return p;
}

constexpr const char* kMeterId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C32";

// A power meter with the standard power control point, whose manual zero gets `zeroAnswer`
// (none: never answered).
sim::ble::PeripheralSpec scriptedPowerMeter(std::optional<std::string> zeroAnswer) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = kMeterId;
    p.name = "CRANKO 1A2B";
    const Uuid controlPoint = Uuid::from16(0x2A66);
    sim::ble::NotifyScript power;
    power.period = 1s;
    power.values = {{0x00, 0x00, 0xC8, 0x00}};
    p.services = {{Uuid::from16(0x1818),
                   {{Uuid::from16(0x2A63), kPropertyNotify, {}, power},
                    {Uuid::from16(0x2A65), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
                    {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
    sim::ble::AnswerRule rule;
    rule.written = controlPoint;
    rule.notify = controlPoint;
    rule.respond = [controlPoint, zeroAnswer](const Bytes& written) {
        std::vector<sim::ble::Reply> replies;
        if (!written.empty() && written[0] == 0x0C && zeroAnswer)
            replies.push_back({controlPoint, hex(*zeroAnswer), 20ms});
        else if (!written.empty() && written[0] != 0x0C)
            replies.push_back(
                {controlPoint,
                 hex("20 " + std::string(written[0] == 0x05 ? "05 01 5A 01" : "04 01")), 20ms});
        return replies;
    };
    p.answers = {rule};
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {Uuid::from16(0x1818)};
    return p;
}

const std::vector<std::string> kTrainerLogs = {"log|warn|", "log|error|", "trainer_mode|",
                                               "init_spindown_set", "trainer_spindown|"};

class TrainerAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::UserDefaults::standard().setObject(kVLFirmwareUpdateServerURLKey,
                                                     platform::PlistValue(server.url("/fw")));
        platform::ble::setDefaultBackend(world);
        setUpSensorLibrary();
        delegate->start();
        runtime.advance(100ms);
        ASSERT_TRUE(seen("version|5|"));
    }
    void TearDown() override {
        delegate->setExitingApplication(true);
        delegate->disconnectAll();
        runtime.advance(2s);
        platform::ble::setDefaultBackend(nullptr);
    }

    void withTrainer() { world->addPeripheral(scriptedTrainer(script)); }
    // Connects the trainer as command 3 does and waits for its "found" line.
    void connectTrainer() {
        withTrainer();
        delegate->connect(0x01, 0);
        ASSERT_TRUE(waitFor("found|pw|", 30s));
        runtime.advance(2s);  // set-up writes and reads settle
        world->clearWrites();
        output.clear();
    }
    // Moves the clock in small steps until a line starts with `prefix`.
    bool waitFor(const std::string& prefix, platform::Duration limit) {
        for (platform::Duration waited{}; waited <= limit; waited += 100ms) {
            if (seen(prefix))
                return true;
            runtime.advance(100ms);
        }
        return false;
    }
    bool seen(const std::string& prefix) const { return count(prefix) > 0; }
    size_t count(const std::string& prefix) const {
        auto lines = output.bodies();
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // The lines that start with one of the prefixes, in order.
    std::vector<std::string> linesOf(std::vector<std::string> prefixes) const {
        std::vector<std::string> out;
        for (const auto& line : output.bodies())
            for (const auto& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0) {
                    out.push_back(line);
                    break;
                }
        return out;
    }
    // Requests written to the trainer control point, first byte each.
    std::vector<uint8_t> trainerOpcodes() const {
        std::vector<uint8_t> out;
        for (const auto& w : world->writes())
            if (w.characteristic == *Uuid::fromString(kTrainerControlPoint) && !w.value.empty())
                out.push_back(w.value[0]);
        return out;
    }
    // ERG 250 W refused by the trainer: one error line, no spindown start.
    void expectARefusedModeChangeReportedOnce() {
        output.clear();
        size_t spindownStarts = writesOf(0x49);
        script->set(0x42, {{"01 42 01 03"}});
        delegate->setLoad(250);
        runtime.advance(1s);
        EXPECT_EQ(linesOf(kTrainerLogs),
                  std::vector<std::string>{"log|error|7|Set trainer mode 2 failed, status 3."});
        EXPECT_EQ(writesOf(0x49), spindownStarts);
    }
    size_t writesOf(uint8_t opcode) const {
        auto ops = trainerOpcodes();
        return static_cast<size_t>(std::count(ops.begin(), ops.end(), opcode));
    }

    TempHome home;  // user defaults and the settings file
    platform::ManualRuntime runtime;
    sensorweave::testing::FreshLibrary library;
    sensorweave::testing::CapturedLines output;
    std::string firmwareReply =
        R"([{"firmware_version":"1.5.0","firmware_current_version":true,
             "utility_app_itunes_browser_url":"https://example.invalid/utility"}])";
    LocalHttpServer server{[this](const ReceivedRequest&) { return Reply{200, firmwareReply}; }};
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<TrainerScript> script = std::make_shared<TrainerScript>();
    std::shared_ptr<VLDelegate> delegate = std::make_shared<VLDelegate>();
};

}  // namespace

TEST_F(TrainerAnswers, ARefusedModeChangeIsReportedOnce) {
    delegate->setInitSpindown();  // no trainer yet: nothing is sent, nothing stays pending
    connectTrainer();
    expectARefusedModeChangeReportedOnce();
    runtime.advance(20s);  // answered: nothing is written again, and no spindown starts
    EXPECT_EQ(writesOf(0x42), 1u);
    EXPECT_EQ(count("log|error|7|"), 1u);

    script->clear();
    delegate->setLoad(200);
    EXPECT_TRUE(waitFor("trainer_mode|2", 2s));
}

TEST_F(TrainerAnswers, AModeChangeRefusedDuringSpindownSetUpIsRetriedFiveTimes) {
    connectTrainer();
    // The trainer answers every spindown start with a refused mode change.
    script->set(0x49, {{"01 42 01 03"}});
    delegate->setInitSpindown();
    runtime.advance(2s);
    std::vector<std::string> expected(5,
                                      "log|warn|7|Set trainer spindown mode failed, will retry...");
    expected.push_back("log|error|7|SSet trainer spindown mode failed, no more retries.");
    EXPECT_EQ(linesOf(kTrainerLogs), expected);
    EXPECT_EQ(writesOf(0x49), 6u);

    // Once the set-up has been given up, a refused mode change is reported once again. The
    // start itself still waits for its own answer, which the trainer now gives.
    script->clear();
    ASSERT_TRUE(waitFor("init_spindown_set", 6s));
    expectARefusedModeChangeReportedOnce();
}

TEST_F(TrainerAnswers, SpindownSetUpRetriedAfterARefusalEndsWithTheResult) {
    connectTrainer();
    script->set(0x49,
                {{"01 42 01 03"}, {"01 49 01 00", "5A 78 37 3B 7E 10 00"}});  // refused, then done
    delegate->setInitSpindown();
    ASSERT_TRUE(waitFor("trainer_spindown|", 5s));
    EXPECT_EQ(
        linesOf(kTrainerLogs),
        (std::vector<std::string>{"log|warn|7|Set trainer spindown mode failed, will retry...",
                                  "init_spindown_set", "trainer_spindown|14200|23.15|16|0"}));
    EXPECT_EQ(writesOf(0x49), 2u);

    // The set-up is over: a later refusal is reported once, without a spindown.
    expectARefusedModeChangeReportedOnce();
}

// A mode change of the application's own that the trainer refuses at the link while a spindown
// set-up waits for its start's answer: the mode change's own fate, told as its failure; the
// set-up neither takes it as its refusal nor starts again for it.
TEST_F(TrainerAnswers, AModeChangeRefusedAtTheLinkDuringSpindownSetUpIsToldAsItsOwn) {
    connectTrainer();
    script->set(0x49, {{}});  // the start waits for an answer that does not come
    delegate->setInitSpindown();
    runtime.advance(100ms);
    ASSERT_EQ(writesOf(0x49), 1u);
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->refusedAtLink.insert(0x42);
    }
    delegate->setLoad(250);
    // Its answer comes once the link has told the write refused.
    for (int i = 0; i < 300 && !seen("log|error|7|") && !seen("log|warn|7|"); ++i)
        runtime.advance(100ms);
    EXPECT_EQ(linesOf({"log|error|7|", "log|warn|7|", "log|error|6|"}),
              std::vector<std::string>{"log|error|7|Set trainer mode 2 failed, status 253."});
}

// The trainer's own refusal of a mode change the application asked while a spindown set-up is
// pending is that mode change's answer: told as its failure, with the trainer's status; the
// set-up neither takes it for its own nor starts again for it.
TEST_F(TrainerAnswers, TheTrainersRefusalOfAModeChangeAskedJustBeforeASpindownSetUpIsItsOwn) {
    connectTrainer();
    script->set(0x42, {{"01 42 01 03"}});
    delegate->setLoad(250);
    delegate->setInitSpindown();  // the load's answer comes while the set-up waits
    ASSERT_TRUE(waitFor("init_spindown_set", 5s));
    runtime.advance(2s);
    EXPECT_EQ(linesOf(kTrainerLogs),
              (std::vector<std::string>{"log|error|7|Set trainer mode 2 failed, status 3.",
                                        "init_spindown_set"}));
    EXPECT_EQ(writesOf(0x42), 1u);
    EXPECT_EQ(writesOf(0x49), 1u);
}

// The same for a load asked while the start waits for an answer that never comes: the load goes
// out once the start's time has run out, as the set-up tries the start again behind it.
TEST_F(TrainerAnswers, TheTrainersRefusalOfAModeChangeAskedWhileTheSpindownStartWaitsIsItsOwn) {
    connectTrainer();
    script->set(0x42, {{"01 42 01 03"}});
    script->neverAnswered = {{0x49}};
    delegate->setInitSpindown();
    runtime.advance(100ms);
    delegate->setLoad(250);
    ASSERT_TRUE(waitFor("log|error|7|", 40s));
    runtime.advance(2s);
    EXPECT_EQ(linesOf(kTrainerLogs),
              (std::vector<std::string>{
                  "log|warn|6|Initializing spindown mode has failed, will retry...",
                  "log|error|7|Set trainer mode 2 failed, status 3."}));
    EXPECT_EQ(writesOf(0x42), 1u);
    EXPECT_EQ(writesOf(0x49), 7u);  // the first start's six writes, and the next one's first
}

// A mode change the trainer never answers, asked while a spindown start also waits for an answer
// that never comes: the mode change waits its turn behind the start (the start's whole time),
// then has its own; it is told failed once, and the set-up's start is tried again behind it.
TEST_F(TrainerAnswers, AModeChangeNeverAnsweredBehindASpindownStartIsToldFailedOnce) {
    connectTrainer();
    script->set(0x49, {{}});
    script->neverAnswered = {{0x42, 0xFA, 0x00}};  // 250 W
    delegate->setInitSpindown();
    runtime.advance(100ms);
    delegate->setLoad(250);
    ASSERT_TRUE(waitFor("log|error|7|", 65s));
    EXPECT_EQ(linesOf(kTrainerLogs),
              (std::vector<std::string>{
                  "log|warn|6|Initializing spindown mode has failed, will retry...",
                  "log|error|7|Set trainer mode 2 failed, status 255."}));
    EXPECT_EQ(writesOf(0x42), 6u);
}

// The other order: a spindown start the trainer refuses with a refused mode change, while a load
// the application asked waits behind it. The refusals are the set-up's; the load, once written,
// is answered on its own and told once as taken, never as the set-up's refusal nor as failed.
TEST_F(TrainerAnswers, ALoadWaitingBehindASpindownStartRefusedInModeIsToldItsOwnAnswer) {
    connectTrainer();
    script->set(0x49, {{"01 42 01 03"}});
    delegate->setInitSpindown();
    runtime.advance(100ms);
    delegate->setLoad(250);
    ASSERT_TRUE(waitFor("log|error|7|SSet trainer spindown mode failed, no more retries.", 120s));
    runtime.advance(40s);
    EXPECT_EQ(count("trainer_mode|2"), 1u);
    EXPECT_EQ(count("log|error|7|Set trainer mode"), 0u);
    EXPECT_EQ(writesOf(0x42), 1u);
}

TEST_F(TrainerAnswers, AFailedSpindownStartIsRetriedFiveTimesThenReported) {
    connectTrainer();
    script->set(0x49, {{"01 49 01 03"}});
    delegate->setInitSpindown();
    runtime.advance(2s);
    std::vector<std::string> expected(
        5, "log|warn|6|Initializing spindown mode has failed, will retry...");
    expected.push_back("log|error|6|Initializing spindown mode has failed.");
    EXPECT_EQ(linesOf(kTrainerLogs), expected);
    EXPECT_EQ(writesOf(0x49), 6u);
}

TEST_F(TrainerAnswers, FlywheelConfigurationAndItsSpindown) {
    connectTrainer();
    // Refused three times: reported, with the response 0.
    script->set(0x83, {{"01 83 02 00"}});
    delegate->setBraskVars(0, true, true);
    ASSERT_TRUE(waitFor("inride_set|", 5s));
    EXPECT_EQ(linesOf({"log|error|", "inride_set|"}),
              (std::vector<std::string>{"log|error|5|Pro Flywheel configuration has failed. Please "
                                        "retoggle the Pro Flywheel option.",
                                        "inride_set|1|1|0"}));
    EXPECT_EQ(writesOf(0x83), 3u);

    // Accepted: every step written once; the spindown parameters' answer brings a flywheel
    // spindown result along.
    output.clear();
    world->clearWrites();
    script->clear();
    script->set(0x81, {{"01 81 01 00", "8A 40 E2 01 00"}});
    delegate->setBraskVars(0, true, false);
    ASSERT_TRUE(waitFor("inride_set|", 5s));
    EXPECT_EQ(trainerOpcodes(), (std::vector<uint8_t>{0x83, 0x80, 0x81, 0x82}));
    EXPECT_EQ(linesOf({"log|error|", "inride_set|", "spindown|"}),
              (std::vector<std::string>{"spindown|123456|0", "inride_set|1|0|1"}));

    // A device number that is not a listed trainer changes nothing.
    output.clear();
    delegate->setBraskVars(4, true, true);
    EXPECT_EQ(output.bodies(), std::vector<std::string>{
                                   "log|error|1|SET_KINETIC_PRO_FLYWHEEL: 4. Expected between 0 "
                                   "and 0"});
}

// Flywheel set-ups given one after the other at once: each is carried out in turn, the newest
// last, and each is answered. One for a trainer whose link is not made yet is answered at once.
TEST_F(TrainerAnswers, FlywheelSetUpsGivenAtOnceAreEachCarriedOutAndAnswered) {
    connectTrainer();
    delegate->setBraskVars(0, true, true);
    delegate->setBraskVars(0, false, false);
    ASSERT_TRUE(waitFor("inride_set|0|0|", 5s));
    EXPECT_EQ(linesOf({"log|error|", "inride_set|"}),
              (std::vector<std::string>{"inride_set|1|1|1", "inride_set|0|0|1"}));
    EXPECT_EQ(trainerOpcodes(),
              (std::vector<uint8_t>{0x83, 0x80, 0x81, 0x82, 0x83, 0x80, 0x81, 0x82}));
    // The standard flywheel's drag is the last word the trainer got.
    std::optional<Bytes> last;
    for (const auto& w : world->writes())
        if (w.characteristic == *Uuid::fromString(kTrainerControlPoint))
            last = w.value;
    EXPECT_EQ(last, hex("82 8A FA FF FF A8 9A 03 00"));

    output.clear();
    delegate->connect(0x01, 0, std::string(kAbsentId));  // device 1, never linked
    delegate->setBraskVars(1, true, false);
    EXPECT_EQ(linesOf({"log|error|", "inride_set|"}),
              (std::vector<std::string>{"log|error|5|Pro Flywheel configuration could not be "
                                        "sent: the trainer is not connected.",
                                        "inride_set|1|0|0"}));
}

// A manual zero ends with a line that tells its outcome: done with its offset, refused by the
// meter, or never answered (status 255 once its retries are spent).
TEST_F(TrainerAnswers, AManualZeroIsAnsweredWithItsOutcome) {
    struct Case {
        std::optional<std::string> answer;
        std::string line;
    } cases[] = {
        {"20 0C 01 F4 01", "log|info|0|Manual zero calibration of device 0 done, offset 500."},
        {"20 0C 02 01", "log|error|6|Manual zero calibration of device 0 has failed, status 2."},
        {std::nullopt, "log|error|6|Manual zero calibration of device 0 has failed, status 255."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        world->addPeripheral(scriptedPowerMeter(c.answer));
        delegate->connect(0x01, 0, std::string(kMeterId));
        ASSERT_TRUE(waitFor("found|pw|", 30s));
        runtime.advance(2s);
        output.clear();
        delegate->manualZero();
        ASSERT_TRUE(waitFor("log|", 40s));
        EXPECT_EQ(linesOf({"log|"}), std::vector<std::string>{c.line});
        delegate->disconnect(0);
        runtime.advance(2s);
        output.clear();
    }

    // A meter let go before it answers: its zero is told failed before its "disconnected" line,
    // and nothing of it after.
    world->addPeripheral(scriptedPowerMeter(std::nullopt));
    delegate->connect(0x01, 0, std::string(kMeterId));
    ASSERT_TRUE(waitFor("found|pw|", 30s));
    runtime.advance(2s);
    output.clear();
    delegate->manualZero();
    delegate->disconnect(0);
    runtime.advance(40s);
    EXPECT_EQ(linesOf({"log|error|", "disconnected|", "firmwareupdate|"}),
              (std::vector<std::string>{
                  "log|error|6|Manual zero calibration of device 0 has failed, status 255.",
                  "disconnected|pw|0"}));
}

// A spindown set-up whose trainer ends before it answers ends with it, told as failed before the
// trainer's "disconnected" line: a later trainer's refused mode change is its own failure, and
// starts no spindown nobody asked for.
TEST_F(TrainerAnswers, ASpindownSetUpEndsWithItsTrainer) {
    connectTrainer();
    script->set(0x49, {{}});  // the spindown start is never answered
    delegate->setInitSpindown();
    runtime.advance(2s);
    delegate->disconnect(0);
    runtime.advance(40s);
    EXPECT_EQ(linesOf({"disconnected|", "log|error|", "init_spindown_set"}),
              (std::vector<std::string>{"log|error|6|Initializing spindown mode has failed.",
                                        "disconnected|pw|0"}));

    output.clear();
    script->clear();
    delegate->connect(0x01, 0);
    ASSERT_TRUE(waitFor("found|pw|", 30s));
    runtime.advance(2s);
    world->clearWrites();
    expectARefusedModeChangeReportedOnce();
    runtime.advance(20s);
    EXPECT_EQ(writesOf(0x49), 0u);
    EXPECT_FALSE(seen("init_spindown_set"));
}

// The trainer is ended while a flywheel set-up runs and another waits: each set-up is answered
// as not done before the entry's line, and nothing of them after it.
TEST_F(TrainerAnswers, FlywheelSetUpsOfATrainerThatEndsAreAnswered) {
    connectTrainer();
    script->set(0x83, {{}});  // the first step is never answered
    delegate->setBraskVars(0, true, true);
    delegate->setBraskVars(0, false, false);
    runtime.advance(1s);
    delegate->disconnect(0);
    runtime.advance(5s);
    const std::string failed =
        "log|error|5|Pro Flywheel configuration has failed. Please retoggle the Pro Flywheel "
        "option.";
    EXPECT_EQ(linesOf({"disconnected|", "log|error|", "inride_set|"}),
              (std::vector<std::string>{failed, "inride_set|1|1|0", failed, "inride_set|0|0|0",
                                        "disconnected|pw|0"}));
}

TEST_F(TrainerAnswers, FirmwareUpdateLine) {
    withTrainer();
    delegate->connect(0x01, 0);
    ASSERT_TRUE(waitFor("firmwareupdate|", 30s));
    EXPECT_EQ(linesOf({"firmwareupdate|"}),
              std::vector<std::string>{"firmwareupdate|0|0|https://example.invalid/utility"});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/fw/firmware.php?legacy=0&device_info=1234070356780102");

    // A notice for a connection that is no longer valid, or for a trainer the host has let go,
    // is told of no device.
    output.clear();
    auto gone = std::make_shared<VLSensorConnection>(VL_SENSORTYPE_BIKE_POWER);
    gone->invalidate();
    auto letGo = delegate->connections().at(0);
    delegate->disconnect(0);
    for (const auto& c : {gone, letGo})
        delegate->hardwareConnectorHasFirmwareUpdateAvailableForConnection(
            *VLHardwareConnector::sharedConnector(), c, true, "https://example.invalid/utility");
    runtime.advance(2s);
    EXPECT_EQ(linesOf({"firmwareupdate|"}), std::vector<std::string>{});
}

TEST_F(TrainerAnswers, BluetoothTimeOutsAreRetriedFiveTimesInARow) {
    // Six requests for a trainer that is not there, each with the trainer's 5 s search.
    for (int i = 0; i < 6; ++i)
        delegate->connect(0x01, 12, std::string(kAbsentId));
    runtime.advance(5500ms);
    std::string timedOut = "log|info|0|Connection timed out " + std::string(kAbsentId) + ", 1, 12";
    EXPECT_EQ(count(timedOut), 6u);
    EXPECT_EQ(count("log|info|0|Connection timed out, no more retries"), 1u);
    // Five new requests, each a search for any trainer of that kind.
    EXPECT_EQ(delegate->connections().size(), 11u);
    for (int i = 6; i < 11; ++i)
        EXPECT_EQ(count("searching|pw|" + std::to_string(i)), 1u) << i;
    EXPECT_FALSE(seen("searching|pw|6|"));

    // A connection ends the row: the next time-out is retried again.
    withTrainer();
    ASSERT_TRUE(waitFor("found|pw|", 30s));
    output.clear();
    delegate->connect(0x01, 12, std::string(kAbsentId));
    runtime.advance(5500ms);
    EXPECT_EQ(count(timedOut), 1u);
    EXPECT_EQ(count("log|info|0|Connection timed out, no more retries"), 0u);
}

TEST_F(TrainerAnswers, TrainerSubtypesAlternateWhileNoTrainerAnswers) {
    // Command 4 without a device: the SNAP subtype first, then the older one, and so on.
    delegate->connect(0x01, 1);
    EXPECT_EQ(count("log|info|0|Starting timer for Vorla Veldr connection"), 1u);
    EXPECT_EQ(delegate->currentConnectSubtype(), 12);
    std::vector<int32_t> subtypes;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitFor("searching|pw|" + std::to_string(i), 6s)) << i;
        subtypes.push_back(delegate->currentConnectSubtype());
    }
    EXPECT_EQ(subtypes, (std::vector<int32_t>{12, 1, 12, 1}));
    // Each time-out names the subtype its request asked for.
    EXPECT_EQ(
        linesOf({"log|info|0|Connection timed out"}),
        (std::vector<std::string>{"log|info|0|Connection timed out , 1, 12 : will retry...",
                                  "log|info|0|Connection timed out , 1, 1 : will retry...",
                                  "log|info|0|Connection timed out , 1, 12 : will retry..."}));

    // The trainer shows up: the request running then finds it.
    withTrainer();
    EXPECT_TRUE(waitFor("found|pw|", 15s));
}

TEST_F(TrainerAnswers, ForgottenConnectionsEndAndGiveTheirPositionsBack) {
    connectTrainer();                                    // device 0
    delegate->connect(0x01, 0, std::string(kAbsentId));  // device 1, never found
    delegate->connect(0x01, 1);                          // command 4: a Veldr search, device 2
    ASSERT_EQ(delegate->connections().size(), 3u);
    auto kept = delegate->connections()[0];
    auto forgotten = delegate->connections()[1];
    ASSERT_TRUE(delegate->searchingForVeldr());
    ASSERT_EQ(forgotten->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);

    delegate->forgetConnectionsAfter(1);
    EXPECT_EQ(delegate->connections(), std::vector<std::shared_ptr<VLSensorConnection>>{kept});
    EXPECT_FALSE(delegate->searchingForVeldr());
    EXPECT_NE(forgotten->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
    // No time-out of the forgotten requests starts a search again, and the trainer stays.
    output.clear();
    runtime.advance(12s);
    EXPECT_FALSE(seen("searching|"));
    EXPECT_FALSE(seen("log|info|0|Connection timed out"));
    EXPECT_EQ(kept->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);

    // The next request takes position 1 again; forgetting beyond the list changes nothing.
    delegate->connect(0x01, 0, std::string(kAbsentId));
    EXPECT_TRUE(seen("searching|pw|1|"));
    delegate->forgetConnectionsAfter(5);
    EXPECT_EQ(delegate->connections().size(), 2u);

    // A Veldr search ends also when nothing is listed after the count.
    delegate->connect(0x01, 1);
    ASSERT_TRUE(delegate->searchingForVeldr());
    delegate->forgetConnectionsAfter(delegate->connections().size());
    EXPECT_FALSE(delegate->searchingForVeldr());
}

// The console's spindown result becomes a row of the support log, which lives in the program's
// state folder and nowhere under ~/Library.
TEST_F(TrainerAnswers, ASpindownResultIsKeptInTheSupportLogOfTheStateFolder) {
    connectTrainer();
    script->set(0x49, {{"01 49 01 00", "5A 78 37 3B 7E 10 00"}});
    delegate->setInitSpindown();
    ASSERT_TRUE(waitFor("trainer_spindown|", 5s));
    runtime.advance(1s);
    const std::filesystem::path log =
        std::filesystem::path(home.path()) / ".local/state/sensorweave/VLSupportLogfile.csv";
    std::ifstream in(log);
    ASSERT_TRUE(in) << log;
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_EQ(header, "RecordType,TimeStamp,DeviceName,SerialNumber,RecordEntries");
    EXPECT_EQ(row.rfind("0,", 0), 0u) << row;
    EXPECT_NE(row.find(",VELDR 5E6F,PT-005E6F,14.200,23.15,16,1.4.2"), std::string::npos) << row;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home.path()) / "Library"));
}

// Load and level commands given while the trainer's link drops and comes back, behind a load the
// trainer never answers: every command is answered once, with its own fate. The unanswered load
// fails once its own writes are done; a load a newer one replaced before it was written says so;
// the level waiting behind the unanswered load is written in its turn and taken, as is the last
// load; nothing is written again after its answer.
TEST_F(TrainerAnswers, CommandsGivenAcrossLinkDropsAreEachAnsweredOnceWithTheirOwnFate) {
    connectTrainer();
    script->neverAnswered = {{0x42, 0x4D, 0x01}};  // 333 W
    delegate->setLoad(333);
    runtime.advance(1s);
    delegate->setLoad(200);
    world->dropLink(kTrainerId);
    runtime.advance(500ms);
    delegate->setLoad(333);
    delegate->setStandardMode(2);
    ASSERT_TRUE(waitFor("log|info|7|Set trainer mode 2 replaced", 1s));
    runtime.advance(2500ms);
    world->dropLink(kTrainerId);
    runtime.advance(500ms);
    delegate->setLoad(250);
    for (int i = 0; i < 900 && count("trainer_mode|2") == 0; ++i)
        runtime.advance(200ms);
    auto prefixes = kTrainerLogs;
    prefixes.push_back("log|info|7|");
    const std::vector<std::string> expected{
        "log|info|7|Set trainer mode 2 replaced by a newer command.",
        "log|info|7|Set trainer mode 2 replaced by a newer command.",
        "log|error|7|Set trainer mode 2 failed, status 255.", "trainer_mode|1", "trainer_mode|2"};
    EXPECT_EQ(linesOf(prefixes), expected);
    // The level and the last load went out after the unanswered load had ended, in order.
    auto ops = trainerOpcodes();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(ops.end() - 2, ops.end()), (std::vector<uint8_t>{0x41, 0x42}));
    world->clearWrites();
    runtime.advance(60s);
    EXPECT_EQ(linesOf(prefixes), expected);
    EXPECT_TRUE(trainerOpcodes().empty());
}

// The same on one trainer that never answers a level: the load given after it is written once
// the level has failed, and taken.
TEST_F(TrainerAnswers, ALoadBehindALevelNeverAnsweredIsWrittenAndTaken) {
    connectTrainer();
    script->neverAnswered = {{0x41, 0x03}};
    delegate->setStandardMode(3);
    runtime.advance(1s);
    delegate->setLoad(180);
    for (int i = 0; i < 400 && count("trainer_mode|2") == 0; ++i)
        runtime.advance(200ms);
    EXPECT_EQ(linesOf(kTrainerLogs),
              (std::vector<std::string>{"log|error|7|Set trainer mode 1 failed, status 255.",
                                        "trainer_mode|2"}));
    EXPECT_EQ(writesOf(0x41), 6u);
    EXPECT_EQ(writesOf(0x42), 1u);
}
