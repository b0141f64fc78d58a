// The strap's session control point through the heart-rate service: the packets each command
// writes, and what each answer and event frame makes of them, one table row per exchange.

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/core/VLCRC.h"
#include "VLConnector/sensors/heartrate/tests/StrapFixture.h"

using namespace straptest;

namespace {

using Command = std::function<bool(VLBTLEHeartrateService&)>;

// One exchange: what the application asks, what goes out (also in answer to the strap), what
// the strap sends, what is reported.
struct Exchange {
    const char* name;
    Command command;  // may be empty: only bytes come in
    Lines wantWritten;
    std::vector<Bytes> strapSends;
    Lines wantCalls;
};

void run(StrapFixture& f, const std::vector<Exchange>& table) {
    for (const Exchange& x : table) {
        if (x.command) {
            EXPECT_TRUE(x.command(*f.service)) << x.name;
        }
        f.runtime.advance(20ms);
        for (const Bytes& frame : x.strapSends)
            f.indicate(frame);
        f.runtime.advance(20ms);
        EXPECT_EQ(f.written(), x.wantWritten) << x.name;
        EXPECT_EQ(f.calls(), x.wantCalls) << x.name;
    }
}

// 14-byte summary: start 1400000000, 3600 s, flags, type 2, 140 bpm, 7200 motions.
Bytes summaryBytes(uint8_t flags = 0x01) {
    return {0x00, 0x4E, 0x72, 0x53, 0x10, 0x0E, 0x00, flags, 0x00, 0x02, 0x8C, 0x20, 0x1C, 0x00};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(StrapControlPoint, SetsTheDeviceTimeFirstAfterBinding) {
    StrapFixture f;
    Lines written = f.written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].substr(0, 2), "02");
    EXPECT_EQ(written[0].size(), std::string("02 00 00 00 00").size());
    EXPECT_FALSE(f.service->pulsrxCpSetDeviceTimePerformed());
    f.indicate({0xFE, 0x02, 0x05});
    EXPECT_EQ(f.calls(), Lines{"setDeviceTime 4 Device is busy"});
    EXPECT_FALSE(f.service->pulsrxCpSetDeviceTimePerformed());
    EXPECT_TRUE(f.service->changeDeviceActivityModeSetting(6));
    f.runtime.advance(20ms);
    f.written();
    // Re-binding sends the time again and forgets the confirmation; a command the strap had
    // not answered goes on first, at once over the new binding, and the time follows its answer.
    f.service->startUpdatingForService(f.hrService, f.peripheral);
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"0C 06"});
    EXPECT_FALSE(f.service->pulsrxCpSetDeviceTimePerformed());
    f.indicate({0xFE, 0x0C, 0x01, 0x06});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"setActivityType 6 -"});
    written = f.written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].substr(0, 2), "02");
    f.indicate({0xFE, 0x02, 0x01});
    EXPECT_EQ(f.calls(), Lines{"setDeviceTime -"});
    EXPECT_TRUE(f.service->pulsrxCpSetDeviceTimePerformed());

    // Re-bound with nothing pending, the time goes out at once.
    f.service->startUpdatingForService(f.hrService, f.peripheral);
    f.runtime.advance(20ms);
    written = f.written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].substr(0, 2), "02");
}

TEST(StrapControlPoint, CommandsAndTheirAnswers) {
    StrapFixture f;
    f.clockSet();
    using S = VLBTLEHeartrateService;
    const Bytes currentV1 = {0x00, 0x4E, 0x72, 0x53, 0x10, 0x0E, 0x00,
                             0x00, 0x00, 0x06, 0x8C, 0x20, 0x1C, 0x00};
    run(f,
        {
            {"activity mode",
             [](S& s) { return s.requestDeviceActivityModeSetting(); },
             {"0B"},
             {{0xFE, 0x0B, 0x01, 0x02}},
             {"getActivityType 2 -"}},
            {"activity mode refused",
             [](S& s) { return s.requestDeviceActivityModeSetting(); },
             {"0B"},
             {{0xFE, 0x0B, 0x04}},
             {"getActivityType 0 3 Operation failed"}},
            {"set mode",
             [](S& s) { return s.changeDeviceActivityModeSetting(5); },
             {"0C 05"},
             {{0xFE, 0x0C, 0x01, 0x05}},
             {"setActivityType 5 -"}},
            {"set mode refused: the pending type",
             [](S& s) { return s.changeDeviceActivityModeSetting(5); },
             {"0C 05"},
             {{0xFE, 0x0C, 0x04}},
             {"setActivityType 5 3 Operation failed"}},
            // A success without the value it brings is no answer to take: the command ends
            // as malformed, not left waiting for an answer that has come.
            {"activity mode without its type",
             [](S& s) { return s.requestDeviceActivityModeSetting(); },
             {"0B"},
             {{0xFE, 0x0B, 0x01}},
             {"getActivityType 0 7 Malformed response"}},
            {"set mode without its type",
             [](S& s) { return s.changeDeviceActivityModeSetting(5); },
             {"0C 05"},
             {{0xFE, 0x0C, 0x01}},
             {"setActivityType 5 7 Malformed response"}},
            {"newest session cut short",
             [](S& s) { return s.getNewestSessionTimestamp(); },
             {"22"},
             {{0xFE, 0x22, 0x01, 0x00, 0x4E}},
             {"newest nil 7 Malformed response"}},
            {"reset calibration",
             [](S& s) { return s.resetActivityCalibrationToDefaultsForActivityType(6); },
             {"17 06"},
             {{0xFE, 0x17, 0x03}},
             {"resetCalibration 6 2 Invalid parameter"}},
            {"newest session none",
             [](S& s) { return s.getNewestSessionTimestamp(); },
             {"22"},
             {{0xFE, 0x22, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
             {"newest nil -"}},
            {"newest session",
             [](S& s) { return s.getNewestSessionTimestamp(); },
             {"22"},
             {{0xFE, 0x22, 0x01, 0x00, 0x4E, 0x72, 0x53}},
             {"newest 1400000000 -"}},
            {"erase",
             [](S& s) { return s.eraseAllActivitySessions(); },
             {"21"},
             {{0xFE, 0x21, 0x05}},
             {"erase 4 Device is busy"}},
            {"result 0",
             [](S& s) { return s.eraseAllActivitySessions(); },
             {"21"},
             {{0xFE, 0x21, 0x00}},
             {"erase 7 Not an error"}},
            {"result 9",
             [](S& s) { return s.eraseAllActivitySessions(); },
             {"21"},
             {{0xFE, 0x21, 0x09}},
             {"erase 7 Malformed response"}},
            {"result 2",
             [](S& s) { return s.eraseAllActivitySessions(); },
             {"21"},
             {{0xFE, 0x21, 0x02}},
             {"erase 1 Command not supported"}},
            {"vibration",
             [](S& s) {
                 return s.performVibrationWithPattern(
                     {{{"onDuration", 0.5}, {"offDuration", 0.25}}});
             },
             {"3D 20 00 00 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 00"},
             {{0xFE, 0x3D, 0x01}},
             {"vibration -"}},
            {"vibration: long, negative and missing durations; the tenth pause is not sent",
             [](S& s) {
                 std::vector<VLVibrationPatternEntry> p(11, {{"onDuration", 0.1}});
                 p[0] = {{"onDuration", 5.0}, {"offDuration", -1.0}};
                 p[9] = {{"onDuration", 0.1}, {"offDuration", 1.0}};
                 return s.performVibrationWithPattern(p);
             },
             {"3D FF 06 06 06 06 06 06 06 06 06 00 00 00 00 00 00 00 00 00"},
             {{0xFE, 0x3D, 0x01}},
             {"vibration -"}},
            {"keep active",
             [](S& s) { return s.sendKeepActiveWithHRActiveSimulated(300.7); },
             {"51 2C 01 01"},
             {{0xFE, 0x51, 0x01, 0x2C, 0x01, 0x01}},
             {"keepActive -"}},
            {"keep active out of range",
             [](S& s) { return s.sendKeepActiveWithHRActiveSimulated(1e9); },
             {"51 FF FF 01"},
             {{0xFE, 0x51, 0x04}},
             {"keepActive 3 Operation failed"}},
            {"current session v1",
             [](S& s) { return s.getCurrentSessionInformation(); },
             {"1F"},
             {concat({{0xFE, 0x1F, 0x01, 0x01}, currentV1})},
             {"currentSession {1400000000 3600 1 6 140.0 0.00 7200} -"}},
            {"current session v0",
             [](S& s) { return s.getCurrentSessionInformation(); },
             {"1F"},
             {concat({{0xFE, 0x1F, 0x01, 0x00}, Bytes(currentV1.begin(), currentV1.begin() + 10)})},
             {"currentSession {1400000000 3600 1 6 0.0 0.00 0} -"}},
            {"current session: unknown record",
             [](S& s) { return s.getCurrentSessionInformation(); },
             {"1F"},
             {{0xFE, 0x1F, 0x01, 0x02, 0x00}},
             {"currentSession nil 9 Transfer format not supported"}},
            {"current session: none",
             [](S& s) { return s.getCurrentSessionInformation(); },
             {"1F"},
             {{0xFE, 0x1F, 0x01, 0x00}},
             {"currentSession nil -"}},
            {"current session: cut short",
             [](S& s) { return s.getCurrentSessionInformation(); },
             {"1F"},
             {{0xFE, 0x1F, 0x01, 0x01, 0x00, 0x4E}},
             {"currentSession nil 7 Malformed response"}},
            {"close session",
             [](S& s) { return s.forceCloseCurrentSession(); },
             {"20"},
             {concat({{0xFE, 0x20, 0x01, 0x00}, summaryBytes()})},
             {"closeSession {1400000000 3600 0 2 140.0 2.00 7200} -"}},
            {"close session refused",
             [](S& s) { return s.forceCloseCurrentSession(); },
             {"20"},
             {{0xFE, 0x20, 0x05}},
             {"closeSession nil 4 Device is busy"}},
            {"events",
             nullptr,
             {},
             {concat({{0xFD, 0x02, 0x01}, currentV1}),
              {0xFD, 0x03, 0x00, 0x4E, 0x72, 0x53, 0x02, 0x01},
              {0xFD, 0x02, 0x07, 0x00},
              {0xFD, 0x09, 0x00}},
             {"newSession {1400000000 3600 1 6 140.0 0.00 7200} -",
              "sessionClosed 1400000000 2 1 -", "newSession nil 9 Transfer format not supported"}},
            {"short and stray frames are dropped",
             nullptr,
             {},
             {{0xFE}, {0xFE, 0x0B}, {0xFD}, {0xFD, 0x03, 0x00}, {0x01, 0x02}, {}},
             {}},
        });
}

TEST(StrapControlPoint, OnlyThePendingCommandsAnswerIsTakenAndItIsRewrittenUntilThen) {
    StrapFixture f;
    f.indicate({0xFE, 0x02, 0x01});
    f.calls();
    f.written();
    EXPECT_TRUE(f.service->getNewestSessionTimestamp());
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"22"});
    EXPECT_EQ(f.cp()->getOpCodeFromCommandPacket(), 0x22);
    f.indicate({0xFE, 0x0B, 0x01, 0x02});  // an answer to another command
    f.indicate({0xFD, 0x64, 0x00});        // events do not stop the rewrite
    EXPECT_EQ(f.calls(), Lines{});
    f.runtime.advance(5s);
    EXPECT_EQ(f.written(), Lines{"22"});
    f.runtime.advance(5s);
    EXPECT_EQ(f.written(), Lines{"22"});
    f.indicate({0xFE, 0x22, 0x01, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(f.calls(), Lines{"newest 1 -"});
    EXPECT_FALSE(f.cp()->isCommandTransmitInProgress());
    f.runtime.advance(15s);
    EXPECT_EQ(f.written(), Lines{});
}

// A clock setting waits its turn and is written with the time of its write; a keep-alive asked
// while one waits its turn replaces it (which ends as cancelled). An activity type asked again
// is answered twice: the second answer, naming that type, does not end the next type asked.
TEST(StrapControlPoint, SettingsGoOutAsTheyAreWhenWrittenAndAnswersEndTheirOwnType) {
    StrapFixture f;
    f.clockSet();
    const auto secondsNow = [] {
        return VLVorlaPULSRXControlPointCh::getUnixTimetampSecondsFromDate(
            platform::Clock::wallNow());
    };
    EXPECT_TRUE(f.service->getNewestSessionTimestamp());  // never answered: 30 s
    const uint32_t asked = secondsNow();
    // Asked 10 s later, they wait their turn within their own time-outs.
    f.runtime.advance(10s);
    EXPECT_TRUE(f.cp()->setDeviceTime());
    EXPECT_TRUE(f.service->sendKeepActiveWithHRActiveSimulated(60));
    EXPECT_TRUE(f.service->sendKeepActiveWithHRActiveSimulated(70));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"keepActive 6 User cancelled"});
    f.runtime.advance(21s);
    std::vector<Bytes> writes;
    for (const auto& w : f.world->writes())
        if (w.characteristic == vorla(0xE011))
            writes.push_back(w.value);
    ASSERT_EQ(writes.size(), 7u);
    const Bytes clock = writes.back();
    ASSERT_EQ(clock.size(), 5u);
    EXPECT_EQ(clock[0], 0x02);
    const uint32_t set = static_cast<uint32_t>(clock[1]) | clock[2] << 8 | clock[3] << 16 |
                         static_cast<uint32_t>(clock[4]) << 24;
    EXPECT_GE(set, asked + 30);
    EXPECT_LE(set, secondsNow());
    f.written();
    f.indicate({0xFE, 0x02, 0x01});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"51 46 00 01"});
    f.indicate({0xFE, 0x51, 0x01});
    f.calls();

    EXPECT_TRUE(f.service->changeDeviceActivityModeSetting(5));
    EXPECT_TRUE(f.service->changeDeviceActivityModeSetting(5));  // written again
    EXPECT_TRUE(f.service->changeDeviceActivityModeSetting(6));
    f.indicate({0xFE, 0x0C, 0x01, 0x05});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"setActivityType 5 -"});
    EXPECT_EQ(f.written(), (Lines{"0C 05", "0C 05"}));
    f.indicate({0xFE, 0x0C, 0x01, 0x05});  // the answer to the second write: the second ask's
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"setActivityType 5 -"});
    EXPECT_EQ(f.written(), Lines{"0C 06"});
    EXPECT_EQ(f.cp()->getOpCodeFromCommandPacket(), 0x0C);
    f.indicate({0xFE, 0x0C, 0x01, 0x06});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"setActivityType 6 -"});
    EXPECT_FALSE(f.cp()->isCommandTransmitInProgress());
}

// Commands asked while one waits for its answer wait their turn; one the strap never answers
// ends with its time-out, through the call its answer would have made, and so does each asked
// with it, in its turn: its time counts from its own first write. Nothing is left under way.
TEST(StrapControlPoint, ACommandNeverAnsweredEndsWithItsTimeOut) {
    StrapFixture f;
    f.clockSet();
    EXPECT_TRUE(f.service->requestActivitySessionList());
    EXPECT_TRUE(f.service->changeDeviceActivityModeSetting(5));
    EXPECT_TRUE(f.service->getNewestSessionTimestamp());
    f.runtime.advance(29s);
    EXPECT_EQ(f.written(), Lines(6, "29"));
    EXPECT_EQ(f.calls(), Lines{});
    EXPECT_TRUE(f.cp()->sessionListOperationInProgress());
    f.runtime.advance(2s);
    EXPECT_EQ(f.calls(), (Lines{"beginList 5 No response (timeout)"}));
    EXPECT_FALSE(f.cp()->sessionListOperationInProgress());
    EXPECT_EQ(f.written(), Lines{"0C 05"});
    f.runtime.advance(30s);
    EXPECT_EQ(f.calls(), (Lines{"setActivityType 5 5 No response (timeout)"}));
    EXPECT_FALSE(f.cp()->pendingSetActivityType());
    auto written = f.written();
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(Lines(written.begin(), written.end() - 1), Lines(5, "0C 05"));
    f.runtime.advance(30s);
    EXPECT_EQ(f.calls(), (Lines{"newest nil 5 No response (timeout)"}));
    EXPECT_EQ(f.written().size(), 5u);
    EXPECT_FALSE(f.cp()->isCommandTransmitInProgress());
    f.runtime.advance(30s);
    EXPECT_EQ(f.written(), Lines{});
}

// A command whose write the link refuses ("Operation failed" from the radio) ends through the call
// its answer would have made, with the link's error: never as the strap's own refusal, which
// answers in its result code ("Operation failed" of the strap's codes).
TEST(StrapControlPoint, ACommandWhoseWriteTheLinkRefusesEndsWithTheLinksError) {
    auto refusing = std::make_shared<bool>(true);
    StrapOptions options;
    sim::ble::AnswerRule rule;
    rule.written = vorla(0xE011);
    rule.refuse = [refusing](const Bytes& w) -> std::optional<platform::ble::Error> {
        if (!*refusing || w.empty() || w[0] == 0x02)
            return std::nullopt;
        return platform::ble::Error{platform::ble::kErrorOperationFailed, "Operation failed"};
    };
    options.answers.push_back(std::move(rule));
    StrapFixture f(std::move(options));
    f.clockSet();
    using S = VLBTLEHeartrateService;
    const std::string link = "CBErrorDomain 104 Operation failed";
    const auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    const struct {
        const char* name;
        Command command;
        std::string told;
    } cases[] = {
        {"activity mode", [](S& s) { return s.requestDeviceActivityModeSetting(); },
         "getActivityType 0 " + link},
        {"set mode", [](S& s) { return s.changeDeviceActivityModeSetting(5); },
         "setActivityType 5 " + link},
        {"reset", [](S& s) { return s.resetActivityCalibrationToDefaultsForActivityType(6); },
         "resetCalibration 6 " + link},
        {"calibration read", [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
         "getCalibration profile 6 " + link},
        {"calibration write",
         [](S& s) {
             return s.setMotionAnalysisCalibration(
                 std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6));
         },
         "setCalibration profile 6 " + link},
        {"current session", [](S& s) { return s.getCurrentSessionInformation(); },
         "currentSession nil " + link},
        {"close session", [](S& s) { return s.forceCloseCurrentSession(); },
         "closeSession nil " + link},
        {"erase", [](S& s) { return s.eraseAllActivitySessions(); }, "erase " + link},
        {"newest", [](S& s) { return s.getNewestSessionTimestamp(); }, "newest nil " + link},
        {"list", [](S& s) { return s.requestActivitySessionList(); }, "beginList " + link},
        {"download", [summary](S& s) { return s.downloadSessionMatchingSummary(summary); },
         "beginSession " + link},
        {"dump", [](S& s) { return s.dumpAllSessionStorage(); }, "beginDump " + link},
        {"vibration", [](S& s) { return s.performVibrationWithPattern({{{"onDuration", 1.0}}}); },
         "vibration " + link},
        {"keep active", [](S& s) { return s.sendKeepActiveWithHRActiveSimulated(120); },
         "keepActive " + link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.command(*f.service));
        f.runtime.advance(100ms);
        EXPECT_EQ(f.calls(), Lines{c.told});
        EXPECT_FALSE(f.cp()->isCommandTransmitInProgress());
        f.written();
    }
    // The strap's own refusal of a write it took stays its result code.
    *refusing = false;
    EXPECT_TRUE(f.service->resetActivityCalibrationToDefaultsForActivityType(6));
    f.runtime.advance(20ms);
    f.indicate({0xFE, 0x17, 0x04});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"resetCalibration 6 3 Operation failed"});
}

// The strap's link ends on the Bluetooth queue: the device ends what its control point keeps and
// then lets go of the service. Each command kept is told once to the delegate the service had:
// the one written as unanswered (the strap may have carried it out), the one behind it as not
// sent.
TEST(StrapControlPoint, CommandsKeptWhenTheDeviceGoesAreToldBeforeTheServiceLetsGo) {
    StrapFixture f;
    f.clockSet();
    EXPECT_TRUE(f.service->requestDeviceActivityModeSetting());
    EXPECT_TRUE(f.service->eraseAllActivitySessions());
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"0B"});
    std::thread bluetoothQueue([&] {
        f.service->endControlPointRequests();
        f.service->prepareForDelete();
    });
    bluetoothQueue.join();
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.calls(),
              (Lines{"getActivityType 0 5 No response (timeout)", "erase 8 Unable to send"}));
    f.runtime.advance(30s);
    EXPECT_EQ(f.calls(), Lines{});
    EXPECT_EQ(f.written(), Lines{});
}

// The clock the library sets itself at every binding is its own request: when the connection
// ends before the strap answered it, nothing of it is told, now or later.
TEST(StrapControlPoint, TheLibrarysOwnClockSettingEndsUntoldWithTheConnection) {
    StrapFixture f;
    f.runtime.advance(20ms);
    f.calls();
    f.service->endControlPointRequests();
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.calls(), Lines{});
    f.runtime.advance(30s);
    EXPECT_EQ(f.calls(), Lines{});
}

TEST(StrapControlPoint, SessionListDownload) {
    StrapFixture f;
    f.clockSet();
    using S = VLBTLEHeartrateService;
    Bytes two = concat({summaryBytes(), summaryBytes(0x00)});
    run(f, {
               {"request",
                [](S& s) { return s.requestActivitySessionList(); },
                {"29"},
                {{0xFE, 0x29, 0x01, 0x00, 0x03, 0x00}},
                {}},
               {"two summaries",
                nullptr,
                {},
                {concat({{0xFD, 0x64, 0x00}, two})},
                {"listProgress 2/3"}},
               {"the third",
                nullptr,
                {},
                {concat({{0xFD, 0x64, 0x01}, summaryBytes()})},
                {"listProgress 3/3"}},
               {"end", nullptr, {}, {{0xFD, 0x64, 0x02}}, {"list 3 -"}},
               {"after the end, parts are ignored", nullptr, {}, {{0xFD, 0x64, 0x03}}, {}},
           });
    EXPECT_FALSE(f.cp()->sessionListOperationInProgress());

    // A part that ends inside a summary keeps the rest for the next part.
    EXPECT_TRUE(f.service->requestActivitySessionList());
    f.indicate({0xFE, 0x29, 0x01, 0x00, 0x02, 0x00});
    Bytes part = concat({{0xFD, 0x64, 0x00}, summaryBytes(), Bytes(6, 0x00)});
    f.indicate(part);
    EXPECT_EQ(f.cp()->sessionListPendingIncomingData().size(), 6u);
    EXPECT_EQ(f.cp()->sessionListFetchedEntries().size(), 1u);
    EXPECT_EQ(f.cp()->sessionListFetchedEntries()[0]->averageCadenceRPM(), 2.0);
    // A lost part ends the download and tells the strap.
    f.runtime.advance(20ms);
    f.written();
    f.indicate({0xFD, 0x64, 0x05, 0x00});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), (Lines{"listProgress 1/2", "list nil 7 Malformed response"}));
    EXPECT_EQ(f.written(), Lines{"FC"});
    EXPECT_FALSE(f.cp()->sessionListOperationInProgress());
    f.indicate({0xFE, 0xFC, 0x01});

    // A list format the control point does not read: reset, abort, report.
    EXPECT_TRUE(f.service->requestActivitySessionList());
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"29"});
    f.indicate({0xFE, 0x29, 0x01, 0x01, 0x03, 0x00});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"FC"});
    EXPECT_EQ(f.calls(), Lines{"beginList 9 Transfer format not supported"});
    EXPECT_FALSE(f.cp()->sessionListOperationInProgress());
    f.indicate({0xFE, 0xFC, 0x01});
    // A refused list is over: nothing of it will come.
    EXPECT_TRUE(f.service->requestActivitySessionList());
    f.indicate({0xFE, 0x29, 0x05});
    EXPECT_EQ(f.calls(), Lines{"beginList 4 Device is busy"});
    EXPECT_FALSE(f.cp()->sessionListOperationInProgress());
}

namespace {

// A session file: header, the entries in blocks of at most 50, footer.
Bytes sessionFile(const std::vector<std::array<uint8_t, 3>>& entries, uint16_t trim = 0,
                  uint8_t summaryFlags = 0x01, int corruptBlock = -1, uint8_t interval = 1,
                  int footerChecksumDelta = 0) {
    Bytes file = concat({{0x00}, summaryBytes(summaryFlags)});
    uint16_t crc = crc16(file);
    file.push_back(crc & 0xFF);
    file.push_back(crc >> 8);
    file.push_back(0x00);
    file.push_back(interval);
    for (size_t start = 0, block = 0; start < entries.size(); start += 50, ++block) {
        uint8_t sum = 101;
        for (size_t i = start; i < std::min(entries.size(), start + 50); ++i) {
            for (uint8_t b : entries[i]) {
                file.push_back(b);
                sum = static_cast<uint8_t>(sum + b);
            }
        }
        file.push_back(static_cast<int>(block) == corruptBlock ? sum + 1 : sum);
    }
    file.push_back(trim & 0xFF);
    file.push_back(trim >> 8);
    file.push_back(static_cast<uint8_t>(101 + (trim & 0xFF) + (trim >> 8) + footerChecksumDelta));
    return file;
}

}  // namespace

// An abort stops the strap sending what it was sending: the list, the session or the storage
// under way ends there, told once as cancelled, whether its data parts had begun to come or its
// command still waited for its answer; what comes of it afterwards is not taken.
TEST(StrapControlPoint, AnAbortEndsTheTransferUnderWay) {
    auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    const Bytes listAnswer{0xFE, 0x29, 0x01, 0x00, 0x01, 0x00};
    const Bytes sessionAnswer{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53,
                              0x01, 0x26, 0x00, 0x00, 0x00};
    const Bytes storageAnswer{0xFE, 0x47, 0x01, 0x26, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        Command ask;
        Bytes before;  // what the strap sent before the abort
        Bytes after;   // and after it
        const char* told;
    } cases[] = {
        {"list under way", [](auto& s) { return s.requestActivitySessionList(); }, listAnswer,
         concat({{0xFD, 0x64, 0x00}, summaryBytes()}), "list nil 6 User cancelled"},
        {"list waiting", [](auto& s) { return s.requestActivitySessionList(); }, {}, listAnswer,
         "list nil 6 User cancelled"},
        {"session under way", [&](auto& s) { return s.downloadSessionMatchingSummary(summary); },
         sessionAnswer, {0xFD, 0x65, 0x00, 0x00, 0x00}, "session nil 6 User cancelled"},
        {"session waiting", [&](auto& s) { return s.downloadSessionMatchingSummary(summary); },
         {}, sessionAnswer, "session nil 6 User cancelled"},
        {"storage under way", [](auto& s) { return s.dumpAllSessionStorage(); }, storageAnswer,
         {0xFD, 0x66, 0x00, 0x00, 0x01}, "dump nil 6 User cancelled"},
        {"storage waiting", [](auto& s) { return s.dumpAllSessionStorage(); }, {}, storageAnswer,
         "dump nil 6 User cancelled"},
    };
    for (const auto& c : cases) {
        StrapFixture f;
        f.clockSet();
        EXPECT_TRUE(c.ask(*f.service)) << c.name;
        f.runtime.advance(20ms);
        f.written();
        if (!c.before.empty())
            f.indicate(c.before);
        f.runtime.advance(20ms);
        EXPECT_EQ(f.calls(), Lines{}) << c.name;
        EXPECT_TRUE(f.service->abortCurrentDownloadOperation()) << c.name;
        f.runtime.advance(20ms);
        EXPECT_EQ(f.calls(), Lines{c.told}) << c.name;
        f.indicate(c.after);
        f.indicate({0xFE, 0xFC, 0x01});
        f.runtime.advance(30s);
        EXPECT_EQ(f.calls(), Lines{}) << c.name;
        EXPECT_EQ(f.written(), Lines{"FC"}) << c.name;
        EXPECT_FALSE(f.cp()->sessionListOperationInProgress()) << c.name;
        EXPECT_FALSE(f.cp()->sessionTransferOperationInProgress()) << c.name;
        EXPECT_FALSE(f.cp()->dumpAllSessionStorageOperationInProgress()) << c.name;
    }
}

// The strap stops sending a transfer half way (it went quiet, or took an abort meant for an
// earlier one), or the device goes with it: the list, the session or the storage under way ends,
// told once, with its time-out when no part has come for the answer time, or as not sent with
// the device; nothing of it is written.
TEST(StrapControlPoint, ATransferWhosePartsStopComingEnds) {
    auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    struct Case {
        const char* name;
        Command ask;
        std::vector<Bytes> sent;  // the answer and the first part
        const char* ended;        // how it ends, without the error
    } cases[] = {
        {"list", [](auto& s) { return s.requestActivitySessionList(); },
         {{0xFE, 0x29, 0x01, 0x00, 0x02, 0x00}, concat({{0xFD, 0x64, 0x00}, summaryBytes()})},
         "list nil"},
        {"session", [&](auto& s) { return s.downloadSessionMatchingSummary(summary); },
         {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, 0x26, 0x00, 0x00, 0x00},
          {0xFD, 0x65, 0x00, 0x00, 0x00}},
         "session nil"},
        {"storage", [](auto& s) { return s.dumpAllSessionStorage(); },
         {{0xFE, 0x47, 0x01, 0x26, 0x00, 0x00, 0x00}, {0xFD, 0x66, 0x00, 0x00, 0x01}},
         "dump nil"},
    };
    for (const auto& c : cases) {
        for (bool deviceGoes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deviceGoes ? ", the device goes" : ", quiet"));
            StrapFixture f;
            f.clockSet();
            EXPECT_TRUE(c.ask(*f.service));
            f.runtime.advance(20ms);
            f.written();
            for (const Bytes& frame : c.sent) {
                f.indicate(frame);
                f.runtime.advance(3s);  // each within the answer time of the one before
            }
            f.calls();
            if (deviceGoes) {
                std::thread bluetoothQueue([&] {
                    f.service->endControlPointRequests();
                    f.service->prepareForDelete();
                });
                bluetoothQueue.join();
                f.runtime.runUntilIdle();
                EXPECT_EQ(f.calls(), Lines{std::string(c.ended) + " 5 No response (timeout)"});
            } else {
                f.runtime.advance(3s);
                EXPECT_EQ(f.calls(), Lines{std::string(c.ended) + " 5 No response (timeout)"});
            }
            f.runtime.advance(60s);
            EXPECT_EQ(f.calls(), Lines{});
            EXPECT_EQ(f.written(), Lines{});
            EXPECT_FALSE(f.cp()->sessionListOperationInProgress());
            EXPECT_FALSE(f.cp()->sessionTransferOperationInProgress());
            EXPECT_FALSE(f.cp()->dumpAllSessionStorageOperationInProgress());
        }
    }
}

// A download asked without a session is refused, and the download under way goes on.
TEST(StrapControlPoint, ADownloadOfNoSessionIsRefusedAndEndsNothing) {
    StrapFixture f;
    f.clockSet();
    auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    EXPECT_TRUE(f.service->downloadSessionMatchingSummary(summary));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"2A 00 4E 72 53"});
    EXPECT_FALSE(f.service->downloadSessionMatchingSummary(nullptr));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{});
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_TRUE(f.cp()->sessionTransferOperationInProgress());
    f.indicate({0xFE, 0x2A, 0x03});
    EXPECT_EQ(f.calls(), Lines{"beginSession 2 Invalid parameter"});
}

TEST(StrapControlPoint, SessionDownloadAndStorageDump) {
    StrapFixture f;
    f.clockSet();
    Bytes file = sessionFile({{0x01, 0x78, 0x50}, {0x00, 0x7A, 0x52}});
    Bytes first(file.begin(), file.begin() + 12);
    Bytes rest(file.begin() + 12, file.end());
    auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    uint8_t total = static_cast<uint8_t>(file.size());
    using S = VLBTLEHeartrateService;
    run(f, {
               {"request",
                [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
                {"2A 00 4E 72 53"},
                {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, total, 0x00, 0x00, 0x00}},
                {}},
               {"parts",
                nullptr,
                {},
                {concat({{0xFD, 0x65, 0x00}, first}),
                 concat({{0xFD, 0x65, 0x01}, rest}),
                 {0xFD, 0x65, 0x02}},
                {"sessionProgress 0.41", "sessionProgress 1.00", "session 2 -"}},
           });
    ASSERT_TRUE(f.strap->session);
    EXPECT_EQ(f.strap->session->markers().size(), 1u);

    run(f, {
               {"no summary", nullptr, {}, {}, {}},
               {"format 2",
                [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
                {"2A 00 4E 72 53", "FC"},
                {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x02, 0x10, 0x00, 0x00, 0x00},
                 {0xFE, 0xFC, 0x01}},
                {"beginSession 9 Transfer format not supported"}},
           });
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_FALSE(f.cp()->sessionTransferOperationInProgress());
    EXPECT_FALSE(f.service->downloadSessionMatchingSummary(nullptr));
    run(f, {
               {"format 0",
                [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
                {"2A 00 4E 72 53", "FC"},
                {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x00}, {0xFE, 0xFC, 0x01}},
                {"beginSession 9 Transfer format not supported"}},
               {"no bytes",
                [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
                {"2A 00 4E 72 53", "FC"},
                {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, 0x00, 0x00, 0x00, 0x00},
                 {0xFE, 0xFC, 0x01}},
                {"beginSession 7 Malformed response"}},
               {"a damaged file",
                [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
                {"2A 00 4E 72 53"},
                {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, 0x20, 0x00, 0x00, 0x00},
                 {0xFD, 0x65, 0x00, 0x00, 0x01, 0x02},
                 {0xFD, 0x65, 0x01}},
                {"sessionProgress 0.09", "session nil 7 Malformed response"}},
               {"dump",
                [](S& s) { return s.dumpAllSessionStorage(); },
                {"47"},
                {{0xFE, 0x47, 0x01, 0x04, 0x00, 0x00, 0x00},
                 {0xFD, 0x66, 0x00, 0xAA, 0xBB},
                 {0xFD, 0x66, 0x01, 0xCC, 0xDD},
                 {0xFD, 0x66, 0x02}},
                {"dumpProgress 0.50", "dumpProgress 1.00", "dump [AA BB CC DD] -"}},
               {"empty storage",
                [](S& s) { return s.dumpAllSessionStorage(); },
                {"47"},
                {{0xFE, 0x47, 0x01, 0x00, 0x00, 0x00, 0x00}},
                {"dump [] -"}},
               {"dump refused",
                [](S& s) { return s.dumpAllSessionStorage(); },
                {"47"},
                {{0xFE, 0x47, 0x02}},
                {"beginDump 1 Command not supported"}},
               {"abort",
                [](S& s) { return s.abortCurrentDownloadOperation(); },
                {"FC"},
                {{0xFE, 0xFC, 0x01}},
                {}},
           });
}

TEST(StrapControlPoint, CalibrationIsReadAndWrittenPartByPart) {
    StrapFixture f;
    f.clockSet();
    using S = VLBTLEHeartrateService;
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    running->setRunningCurveComponentsA(1.0f);
    auto part0 = *running->getDeviceCalibrationDataForPart(0);
    auto part1 = *running->getDeviceCalibrationDataForPart(1);
    run(f, {
               {"elliptical",
                [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(7); },
                {"15 07 00"},
                {{0xFE, 0x15, 0x01, 0x07, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
                {"getCalibration profile 7 -"}},
               {"running: the strap refuses the second part",
                [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
                {"15 06 00", "15 06 01"},
                {concat({{0xFE, 0x15, 0x01, 0x06, 0x00}, part0}), {0xFE, 0x15, 0x02}},
                {"getCalibration profile 6 -"}},
               {"running: the first part refused",
                [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
                {"15 06 00"},
                {{0xFE, 0x15, 0x04}},
                {"getCalibration profile 6 3 Operation failed"}},
               {"a part out of order",
                [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(7); },
                {"15 07 00"},
                {{0xFE, 0x15, 0x01, 0x07, 0x01, 0x00, 0x00, 0xC0, 0x3F}},
                {"getCalibration profile 7 7 Malformed response"}},
               {"no profile for the type",
                [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(4); },
                {},
                {},
                {"getCalibration profile 7 2 Invalid parameter"}},
               {"write",
                [&](S& s) { return s.setMotionAnalysisCalibration(running); },
                {"16 06 00 " + hex(part0), "16 06 01 " + hex(part1)},
                {{0xFE, 0x16, 0x01, 0x06, 0x00}, {0xFE, 0x16, 0x01, 0x06, 0x01}},
                {"setCalibration profile 6 -"}},
               {"write refused",
                [&](S& s) { return s.setMotionAnalysisCalibration(running); },
                {"16 06 00 " + hex(part0)},
                {{0xFE, 0x16, 0x03}},
                {"setCalibration profile 6 2 Invalid parameter"}},
               {"nothing to write",
                [](S& s) { return s.setMotionAnalysisCalibration(nullptr); },
                {},
                {},
                {"setCalibration profile 6 8 Unable to send"}},
           });
}

// The parts of a calibration read or write go one after the other: a reset asked while the first
// part waits for its answer is written after the last part, not between two parts (the strap
// would keep a calibration half reset, half written; the profile read would be half old).
TEST(StrapControlPoint, ARequestAskedDuringACalibrationWaitsForItsLastPart) {
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    running->setRunningCurveComponentsA(1.0f);
    auto part0 = *running->getDeviceCalibrationDataForPart(0);
    auto part1 = *running->getDeviceCalibrationDataForPart(1);
    using S = VLBTLEHeartrateService;
    struct Case {
        const char* name;
        std::function<bool(S&)> ask;
        Lines parts;
        std::vector<Bytes> answers;
        Lines told;
    };
    const std::vector<Case> cases = {
        {"read", [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
         {"15 06 00", "15 06 01"},
         {concat({{0xFE, 0x15, 0x01, 0x06, 0x00}, part0}),
          concat({{0xFE, 0x15, 0x01, 0x06, 0x01}, part1})},
         {"getCalibration profile 6 -"}},
        {"write", [&](S& s) { return s.setMotionAnalysisCalibration(running); },
         {"16 06 00 " + hex(part0), "16 06 01 " + hex(part1)},
         {{0xFE, 0x16, 0x01, 0x06, 0x00}, {0xFE, 0x16, 0x01, 0x06, 0x01}},
         {"setCalibration profile 6 -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrapFixture f;
        f.clockSet();
        EXPECT_TRUE(c.ask(*f.service));
        EXPECT_TRUE(f.service->resetActivityCalibrationToDefaultsForActivityType(6));
        f.runtime.advance(20ms);
        EXPECT_EQ(f.written(), Lines{c.parts[0]});
        f.indicate(c.answers[0]);
        f.runtime.advance(20ms);
        EXPECT_EQ(f.written(), Lines{c.parts[1]});
        f.indicate(c.answers[1]);
        f.runtime.advance(20ms);
        EXPECT_EQ(f.calls(), c.told);
        EXPECT_EQ(f.written(), Lines{"17 06"});
        f.indicate({0xFE, 0x17, 0x01, 0x06});
        f.runtime.advance(20ms);
        EXPECT_EQ(f.calls(), Lines{"resetCalibration 6 -"});
    }
}

// A write ended on the way: the part waiting for its answer is written no more, no further part
// follows its answer, and the write ends once, as cancelled. A reset, an activity type and a
// read end the same way; with nothing under way there is nothing to end.
TEST(StrapControlPoint, ACalibrationWriteEndedOnTheWayWritesNothingMore) {
    StrapFixture f;
    f.indicate({0xFE, 0x02, 0x01});
    f.calls();
    f.written();
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    auto part0 = *running->getDeviceCalibrationDataForPart(0);
    EXPECT_FALSE(f.service->cancelMotionAnalysisCalibrationCommand());
    EXPECT_TRUE(f.service->setMotionAnalysisCalibration(running));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"16 06 00 " + hex(part0)});
    EXPECT_TRUE(f.service->cancelMotionAnalysisCalibrationCommand());
    EXPECT_EQ(f.calls(), Lines{"setCalibration profile 6 6 User cancelled"});
    EXPECT_FALSE(f.cp()->isCommandTransmitInProgress());
    f.indicate({0xFE, 0x16, 0x01, 0x06, 0x00});  // the strap's late answer to part 0
    f.runtime.advance(15s);
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_EQ(f.calls(), Lines{});
    EXPECT_FALSE(f.service->cancelMotionAnalysisCalibrationCommand());

    EXPECT_TRUE(f.service->resetActivityCalibrationToDefaultsForActivityType(5));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"17 05"});
    EXPECT_TRUE(f.service->cancelMotionAnalysisCalibrationCommand());
    EXPECT_EQ(f.calls(), Lines{"resetCalibration 5 6 User cancelled"});
    f.runtime.advance(15s);
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_FALSE(f.service->cancelMotionAnalysisCalibrationCommand());

    EXPECT_TRUE(f.service->changeDeviceActivityModeSetting(5));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"0C 05"});
    EXPECT_TRUE(f.service->cancelMotionAnalysisCalibrationCommand());
    EXPECT_EQ(f.calls(), Lines{"setActivityType 5 6 User cancelled"});
    f.indicate({0xFE, 0x0C, 0x01, 0x05});  // the strap's late answer
    f.runtime.advance(15s);
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_EQ(f.calls(), Lines{});
    EXPECT_FALSE(f.service->cancelMotionAnalysisCalibrationCommand());

    EXPECT_TRUE(f.service->getMotionAnalysisCalibrationForActivityType(6));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"15 06 00"});
    EXPECT_TRUE(f.service->cancelMotionAnalysisCalibrationCommand());
    EXPECT_EQ(f.calls(), Lines{"getCalibration profile 6 6 User cancelled"});
    f.indicate(concat({{0xFE, 0x15, 0x01, 0x06, 0x00}, part0}));
    f.runtime.advance(15s);
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_EQ(f.calls(), Lines{});
    EXPECT_FALSE(f.service->cancelMotionAnalysisCalibrationCommand());
}

// A write begun right after an ended one: the strap's late answer to a part of the ended write
// names that part, and is not taken for the answer to the part now waiting.
TEST(StrapControlPoint, AnAnswerToAPartOfAnEndedWriteIsNotTakenForTheNewOnes) {
    StrapFixture f;
    f.indicate({0xFE, 0x02, 0x01});
    f.calls();
    f.written();
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    running->setRunningCurveComponentsA(1.0f);
    auto part0 = *running->getDeviceCalibrationDataForPart(0);
    auto part1 = *running->getDeviceCalibrationDataForPart(1);
    EXPECT_TRUE(f.service->setMotionAnalysisCalibration(running));
    f.runtime.advance(20ms);
    f.indicate({0xFE, 0x16, 0x01, 0x06, 0x00});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), (Lines{"16 06 00 " + hex(part0), "16 06 01 " + hex(part1)}));
    EXPECT_TRUE(f.service->cancelMotionAnalysisCalibrationCommand());
    EXPECT_EQ(f.calls(), Lines{"setCalibration profile 6 6 User cancelled"});

    EXPECT_TRUE(f.service->setMotionAnalysisCalibration(running));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"16 06 00 " + hex(part0)});
    f.indicate({0xFE, 0x16, 0x01, 0x06, 0x01});  // the ended write's part 1
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{});
    EXPECT_EQ(f.calls(), Lines{});
    // Its own part 0 still waits for its answer: written again after 5 s, then answered.
    f.runtime.advance(5s);
    EXPECT_EQ(f.written(), Lines{"16 06 00 " + hex(part0)});
    f.indicate({0xFE, 0x16, 0x01, 0x06, 0x00});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"16 06 01 " + hex(part1)});
    f.indicate({0xFE, 0x16, 0x01, 0x06, 0x01});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"setCalibration profile 6 -"});
    // A refusal names no part: it answers the part waiting.
    EXPECT_TRUE(f.service->setMotionAnalysisCalibration(running));
    f.runtime.advance(20ms);
    f.written();
    f.indicate({0xFE, 0x16, 0x03});
    f.runtime.advance(20ms);
    EXPECT_EQ(f.calls(), Lines{"setCalibration profile 6 2 Invalid parameter"});
}

TEST(StrapControlPoint, WithoutAControlPointNothingIsSent) {
    platform::ManualRuntime runtime;
    auto service = std::make_shared<VLBTLEHeartrateService>();
    auto strap = std::make_shared<RecordingStrap>();
    service->setPulsrxSensorDelegate(strap);
    EXPECT_FALSE(service->requestActivitySessionList());
    EXPECT_FALSE(service->changeDeviceActivityModeSetting(6));
    EXPECT_FALSE(service->getMotionAnalysisCalibrationForActivityType(6));
    EXPECT_FALSE(service->setMotionAnalysisCalibration(nullptr));
    EXPECT_EQ(service->motionAnalysisLastDataTime(), -1);
    EXPECT_FALSE(service->getMotionAnalysisData());
    EXPECT_TRUE(strap->lines.empty());

    // A control point without a characteristic writes nothing and reports the calibration
    // commands as unsendable.
    auto cp = VLCharacteristicDecoder::make<VLVorlaPULSRXControlPointCh>();
    cp->setDelegate(service);
    EXPECT_FALSE(cp->setDeviceTime());
    EXPECT_FALSE(cp->requestActivitySessionList());
    EXPECT_FALSE(cp->sessionListOperationInProgress());
    cp->getMotionAnalysisCalibrationForActivityType(6);
    cp->setMotionAnalysisCalibration(
        std::make_shared<VLVorlaMotionAnalysisCalibrationProfileElliptical>());
    EXPECT_EQ(strap->lines, (Lines{"getCalibration nil 8 Unable to send",
                                   "setCalibration nil 8 Unable to send"}));
}

TEST(StrapControlPoint, IndicationsOfFirmware1_4_15AreDropped) {
    struct Case {
        std::optional<std::string> firmware;
        bool dropped;
    };
    for (const Case& c : {Case{"1.4.15", true}, Case{"1.4.15.2b", true}, Case{"1.4.16", false},
                          Case{std::nullopt, false}, Case{"0.1.4.15", false}}) {
        StrapFixture f;
        f.firmware->firmware = c.firmware;
        f.indicate({0xFE, 0x02, 0x01});
        EXPECT_EQ(f.calls().empty(), c.dropped) << c.firmware.value_or("nil");
        EXPECT_EQ(f.service->pulsrxCpSetDeviceTimePerformed(), !c.dropped);
    }
}

TEST(StrapControlPoint, ResetClearsTheOperationsButNotThePendingCommand) {
    StrapFixture f;
    f.indicate({0xFE, 0x02, 0x01});
    f.calls();
    EXPECT_TRUE(f.service->requestActivitySessionList());
    f.indicate({0xFE, 0x29, 0x01, 0x00, 0x03, 0x00});  // answered: its data parts are to come
    EXPECT_TRUE(f.cp()->sessionListOperationInProgress());
    EXPECT_TRUE(f.service->dumpAllSessionStorage());
    f.runtime.advance(20ms);
    f.written();
    f.service->reset();
    EXPECT_FALSE(f.cp()->sessionListOperationInProgress());
    EXPECT_FALSE(f.cp()->dumpAllSessionStorageOperationInProgress());
    EXPECT_FALSE(f.cp()->currentResponseError());
    // The list whose parts were on their way ends, told as cancelled.
    EXPECT_EQ(f.calls(), Lines{"list nil 6 User cancelled"});
    f.indicate({0xFD, 0x64, 0x00, 0x01});  // a list part after the reset is ignored
    EXPECT_EQ(f.calls(), Lines{});
    f.runtime.advance(5s);
    EXPECT_EQ(f.written(), Lines{"47"});  // still rewritten
}

// An operation asked anew while one of its kind is under way (its command waiting for its
// answer, or its data parts on their way) starts over; the one it replaces is answered at once,
// through the call its outcome would have made, as cancelled.
TEST(StrapControlPoint, AnOperationAskedAnewAnswersTheOneItReplaces) {
    StrapFixture f;
    f.clockSet();
    using S = VLBTLEHeartrateService;
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    auto part0 = *running->getDeviceCalibrationDataForPart(0);
    auto part1 = *running->getDeviceCalibrationDataForPart(1);
    auto elliptical =
        VLVorlaMotionAnalysisCalibrationProfile::makeCalibrationInstanceForActivityType(7);
    auto ellipticalPart = *elliptical->getDeviceCalibrationDataForPart(0);
    auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    auto read = [](int64_t type) {
        return [type](S& s) {
            s.getMotionAnalysisCalibrationForActivityType(type);
            return true;
        };
    };
    auto write = [](const VLCalibrationProfilePtr& profile) {
        return [profile](S& s) {
            s.setMotionAnalysisCalibration(profile);
            return true;
        };
    };
    run(f,
        {
            {"a calibration read", read(6), {"15 06 00"}, {}, {}},
            {"another type asked before the strap answered",
             read(7),
             {"15 07 00"},
             {{0xFE, 0x15, 0x01, 0x07, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
             {"getCalibration profile 6 6 User cancelled", "getCalibration profile 7 -"}},
            {"a calibration write, its first part answered",
             write(running),
             {"16 06 00 " + hex(part0), "16 06 01 " + hex(part1)},
             {{0xFE, 0x16, 0x01, 0x06, 0x00}},
             {}},
            {"another written before the first ended",
             write(elliptical),
             {"16 07 00 " + hex(ellipticalPart)},
             {{0xFE, 0x16, 0x01, 0x07, 0x00}},
             {"setCalibration profile 6 6 User cancelled", "setCalibration profile 7 -"}},
            {"a session list whose parts are on their way",
             [](S& s) { return s.requestActivitySessionList(); },
             {"29"},
             {{0xFE, 0x29, 0x01, 0x00, 0x03, 0x00}, concat({{0xFD, 0x64, 0x00}, summaryBytes()})},
             {"listProgress 1/3"}},
            {"the list asked again",
             [](S& s) { return s.requestActivitySessionList(); },
             {"29"},
             {{0xFE, 0x29, 0x01, 0x00, 0x00, 0x00}, {0xFD, 0x64, 0x00}},
             {"list nil 6 User cancelled", "list 0 -"}},
            {"a session download waiting for its answer",
             [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
             {"2A 00 4E 72 53"},
             {},
             {}},
            {"the download asked again",
             [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
             {"2A 00 4E 72 53"},
             {{0xFE, 0x2A, 0x04}},
             {"session nil 6 User cancelled", "beginSession 3 Operation failed"}},
            {"a storage dump waiting for its answer",
             [](S& s) { return s.dumpAllSessionStorage(); },
             {"47"},
             {},
             {}},
            {"the dump asked again; its parts on their way",
             [](S& s) { return s.dumpAllSessionStorage(); },
             {"47"},
             {{0xFE, 0x47, 0x01, 0x04, 0x00, 0x00, 0x00}, {0xFD, 0x66, 0x00, 0x0A, 0x0B}},
             {"dump nil 6 User cancelled", "dumpProgress 0.50"}},
            {"and again: the parts still coming are not the new dump's",
             [](S& s) { return s.dumpAllSessionStorage(); },
             {"47"},
             {{0xFD, 0x66, 0x01, 0x0C, 0x0D},
              {0xFE, 0x47, 0x01, 0x02, 0x00, 0x00, 0x00},
              {0xFD, 0x66, 0x00, 0x01, 0x02},
              {0xFD, 0x66, 0x01}},
             {"dump nil 6 User cancelled", "dumpProgress 1.00", "dump [01 02] -"}},
        });
}

// The strap's late answer to the request of an operation asked anew (written, then replaced)
// names what that request asked for: it is not taken for the answer of the request now waiting,
// which goes on until its own answer arrives.
TEST(StrapControlPoint, ALateAnswerToAReplacedOperationIsNotTheNewOnes) {
    using S = VLBTLEHeartrateService;
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    auto part0 = *running->getDeviceCalibrationDataForPart(0);
    auto summary = [](uint32_t start) {
        auto s = std::make_shared<VLVorlaHRActivitySessionSummary>();
        s->setStartTimestamp(
            VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(start));
        return s;
    };
    struct Case {
        const char* name;
        std::vector<Exchange> steps;
    };
    const Case cases[] = {
        {"a calibration read replaced while its second part waits",
         {{"the read of type 6, its first part answered",
           [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
           {"15 06 00", "15 06 01"},
           {concat({{0xFE, 0x15, 0x01, 0x06, 0x00}, part0})},
           {}},
          {"a read of type 7",
           [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(7); },
           {"15 07 00"},
           {},
           {"getCalibration profile 6 6 User cancelled"}},
          {"the strap answers the second part of type 6",
           nullptr,
           {},
           {{0xFE, 0x15, 0x01, 0x06, 0x01, 0x00, 0x00, 0x80, 0x3F}},
           {}},
          {"then the read of type 7",
           nullptr,
           {},
           {{0xFE, 0x15, 0x01, 0x07, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
           {"getCalibration profile 7 -"}}}},
        {"a calibration read cancelled while its second part waits, then asked again",
         {{"the read of type 6, its first part answered",
           [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
           {"15 06 00", "15 06 01"},
           {concat({{0xFE, 0x15, 0x01, 0x06, 0x00}, part0})},
           {}},
          {"cancelled",
           [](S& s) { return s.cancelMotionAnalysisCalibrationCommand(); },
           {},
           {},
           {"getCalibration profile 6 6 User cancelled"}},
          {"asked again",
           [](S& s) { return s.getMotionAnalysisCalibrationForActivityType(6); },
           {"15 06 00"},
           {},
           {}},
          {"the strap answers the cancelled second part",
           nullptr,
           {},
           {{0xFE, 0x15, 0x01, 0x06, 0x01, 0x00, 0x00, 0x80, 0x3F}},
           {}},
          {"then the new read, part by part",
           nullptr,
           {"15 06 01"},
           {concat({{0xFE, 0x15, 0x01, 0x06, 0x00}, part0}),
            {0xFE, 0x15, 0x01, 0x06, 0x01, 0x00, 0x00, 0x80, 0x3F}},
           {"getCalibration profile 6 -"}}}},
        {"a session download replaced before its answer",
         {{"the session of 1400000000",
           [&](S& s) { return s.downloadSessionMatchingSummary(summary(1400000000)); },
           {"2A 00 4E 72 53"},
           {},
           {}},
          {"the session of 1400000016",
           [&](S& s) { return s.downloadSessionMatchingSummary(summary(1400000016)); },
           {"2A 10 4E 72 53"},
           {},
           {"session nil 6 User cancelled"}},
          {"the strap answers for the first session (64 bytes)",
           nullptr,
           {},
           {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, 0x40, 0x00, 0x00, 0x00}},
           {}},
          {"then for the second: its parts are its own",
           nullptr,
           {},
           {{0xFE, 0x2A, 0x01, 0x10, 0x4E, 0x72, 0x53, 0x01, 0x04, 0x00, 0x00, 0x00},
            {0xFD, 0x65, 0x00, 0x01, 0x02}},
           {"sessionProgress 0.50"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrapFixture f;
        f.clockSet();
        run(f, c.steps);
        f.runtime.advance(5s);  // its own answer ended the new request: nothing is written again
        EXPECT_EQ(f.written(), Lines{});
    }
}

// A reset of the service at every moment of a session operation: one whose data parts are on
// their way ends there, answered as cancelled (its parts still coming are not taken); one still
// waiting for its answer goes on with its command, and ends with its answer and parts.
TEST(StrapControlPoint, AResetEndsTheOperationsWhosePartsAreOnTheirWay) {
    using S = VLBTLEHeartrateService;
    auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
    summary->setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(1400000000));
    const Command reset = [](S& s) {
        s.reset();
        return true;
    };
    struct Case {
        const char* name;
        std::vector<Exchange> steps;
    };
    const Case cases[] = {
        {"a list waiting for its answer",
         {{"asked", [](S& s) { return s.requestActivitySessionList(); }, {"29"}, {}, {}},
          {"reset", reset, {}, {}, {}},
          {"answered",
           nullptr,
           {},
           {{0xFE, 0x29, 0x01, 0x00, 0x01, 0x00},
            concat({{0xFD, 0x64, 0x00}, summaryBytes()}),
            {0xFD, 0x64, 0x01}},
           {"listProgress 1/1", "list 1 -"}}}},
        {"a list whose parts are on their way",
         {{"asked and answered",
           [](S& s) { return s.requestActivitySessionList(); },
           {"29"},
           {{0xFE, 0x29, 0x01, 0x00, 0x02, 0x00}, concat({{0xFD, 0x64, 0x00}, summaryBytes()})},
           {"listProgress 1/2"}},
          {"reset", reset, {}, {}, {"list nil 6 User cancelled"}},
          {"its last parts", nullptr, {}, {{0xFD, 0x64, 0x01}, {0xFD, 0x64, 0x02}}, {}}}},
        {"a session download waiting for its answer",
         {{"asked",
           [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
           {"2A 00 4E 72 53"},
           {},
           {}},
          {"reset", reset, {}, {}, {}},
          {"answered",
           nullptr,
           {},
           {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, 0x04, 0x00, 0x00, 0x00},
            {0xFD, 0x65, 0x00, 0x01, 0x02}},
           {"sessionProgress 0.50"}}}},
        {"a session download whose parts are on their way",
         {{"asked and answered",
           [&](S& s) { return s.downloadSessionMatchingSummary(summary); },
           {"2A 00 4E 72 53"},
           {{0xFE, 0x2A, 0x01, 0x00, 0x4E, 0x72, 0x53, 0x01, 0x04, 0x00, 0x00, 0x00},
            {0xFD, 0x65, 0x00, 0x01, 0x02}},
           {"sessionProgress 0.50"}},
          {"reset", reset, {}, {}, {"session nil 6 User cancelled"}},
          {"its last parts",
           nullptr,
           {},
           {{0xFD, 0x65, 0x01, 0x03, 0x04}, {0xFD, 0x65, 0x02}},
           {}}}},
        {"a storage dump waiting for its answer",
         {{"asked", [](S& s) { return s.dumpAllSessionStorage(); }, {"47"}, {}, {}},
          {"reset", reset, {}, {}, {}},
          {"answered",
           nullptr,
           {},
           {{0xFE, 0x47, 0x01, 0x02, 0x00, 0x00, 0x00},
            {0xFD, 0x66, 0x00, 0x01, 0x02},
            {0xFD, 0x66, 0x01}},
           {"dumpProgress 1.00", "dump [01 02] -"}}}},
        {"a storage dump whose parts are on their way",
         {{"asked and answered",
           [](S& s) { return s.dumpAllSessionStorage(); },
           {"47"},
           {{0xFE, 0x47, 0x01, 0x04, 0x00, 0x00, 0x00}, {0xFD, 0x66, 0x00, 0x01, 0x02}},
           {"dumpProgress 0.50"}},
          {"reset", reset, {}, {}, {"dump nil 6 User cancelled"}},
          {"its last parts",
           nullptr,
           {},
           {{0xFD, 0x66, 0x01, 0x03, 0x04}, {0xFD, 0x66, 0x02}},
           {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrapFixture f;
        f.clockSet();
        run(f, c.steps);
        f.runtime.advance(5s);  // nothing left waiting for an answer
        EXPECT_EQ(f.written(), Lines{});
    }
}

namespace {

// Passes every value on to its service, and keeps those heard on the strap's control point.
struct HearingRouter : ServiceRouter {
    std::vector<Bytes> heard;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (c->uuid() == vorla(0xE011) && c->value())
            heard.push_back(*c->value());
        ServiceRouter::peripheralDidUpdateValueForCharacteristic(p, c, error);
    }
    // What it heard, in order of the bytes (two connections' answers come in either order).
    std::vector<Bytes> heardSorted() {
        auto out = std::exchange(heard, {});
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A second application's connection to the fixture's strap: its own central, peripheral and
// heart-rate service, the strap's clock set confirmed.
struct SecondConnection {
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<VLBTLEHeartrateService> service = std::make_shared<VLBTLEHeartrateService>();
    std::shared_ptr<HearingRouter> router = std::make_shared<HearingRouter>();
    std::shared_ptr<RecordingStrap> strap = std::make_shared<RecordingStrap>();
    StrapFixture& f;

    explicit SecondConnection(StrapFixture& fixture) : f(fixture) {
        central = f.world->createCentral(f.events, nullptr);
        peripheral = central->retrievePeripherals({kStrapId}).at(0);
        central->connectPeripheral(peripheral);
        f.runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        f.runtime.advance(20ms);
        auto hr = peripheral->services().at(0);
        peripheral->discoverCharacteristics(std::nullopt, hr);
        f.runtime.advance(20ms);
        router->service = service;
        peripheral->setDelegate(router);
        service->setServiceDelegate(f.firmware);
        service->setPulsrxSensorDelegate(strap);
        EXPECT_TRUE(service->startUpdatingForService(hr, peripheral));
        f.runtime.advance(50ms);
        auto cp = service->vorlaPULSRXControlPointCh()->characteristic();
        cp->setValue(Bytes{0xFE, 0x02, 0x01});
        service->peripheralDidUpdateValueForCharacteristic(peripheral, cp, nullptr);
        f.runtime.advance(20ms);
        calls();
    }
    ~SecondConnection() {
        service->prepareForDelete();
        f.runtime.runUntilIdle();
    }
    Lines calls() { return std::exchange(strap->lines, {}); }
};

}  // namespace

// Two applications connected to one strap that indicates every answer to every connection:
// each hears the answers to the other's writes too, and takes none of them for its own. Each is
// told once the answer to what it asked, whatever the other asked at the same time, and nothing
// of what it did not ask.
TEST(StrapControlPoint, AnotherConnectionsAnswersAreNotTakenForOurs) {
    using S = VLBTLEHeartrateService;
    const Command activityMode = [](S& s) { return s.requestDeviceActivityModeSetting(); };
    const Command setMode5 = [](S& s) { return s.changeDeviceActivityModeSetting(5); };
    const Bytes mode2{0xFE, 0x0B, 0x01, 0x02};
    const Bytes set5{0xFE, 0x0C, 0x01, 0x05};
    struct Case {
        const char* name;
        Command first, second;  // what each connection asks (empty: nothing)
        Lines firstTold, secondTold;
        std::vector<Bytes> answers;  // the strap's, each heard by both, in order of the bytes
    };
    const Case cases[] = {
        {"the first asks, the second nothing", activityMode, {}, {"getActivityType 2 -"}, {},
         {mode2}},
        {"the second asks, the first nothing", {}, setMode5, {}, {"setActivityType 5 -"}, {set5}},
        {"both ask the same", activityMode, activityMode, {"getActivityType 2 -"},
         {"getActivityType 2 -"}, {mode2, mode2}},
        {"each asks another request", activityMode, setMode5, {"getActivityType 2 -"},
         {"setActivityType 5 -"}, {mode2, set5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrapOptions options;
        options.answersEveryCentral = true;
        // The strap answers an activity mode read with type 2 and a setting with the type set.
        options.answers = {sim::ble::AnswerRule{
            vorla(0xE011), {}, vorla(0xE011), {}, 40ms, [](const Bytes& written) {
                if (written.empty() || (written[0] != 0x0B && written[0] != 0x0C))
                    return std::vector<sim::ble::Reply>{};
                const uint8_t type = written[0] == 0x0C && written.size() > 1 ? written[1] : 2;
                return std::vector<sim::ble::Reply>{
                    {vorla(0xE011), {0xFE, written[0], 0x01, type}, 40ms, {}}};
            }}};
        StrapFixture f(options);
        f.clockSet();
        auto firstRouter = std::make_shared<HearingRouter>();
        firstRouter->service = f.service;
        f.peripheral->setDelegate(firstRouter);
        SecondConnection second(f);
        f.written();
        if (c.first) {
            EXPECT_TRUE(c.first(*f.service));
        }
        if (c.second) {
            EXPECT_TRUE(c.second(*second.service));
        }
        f.runtime.advance(500ms);
        EXPECT_EQ(f.calls(), c.firstTold);
        EXPECT_EQ(second.calls(), c.secondTold);
        EXPECT_EQ(firstRouter->heardSorted(), c.answers);
        EXPECT_EQ(second.router->heardSorted(), c.answers);
        f.runtime.advance(60s);
        EXPECT_EQ(f.calls(), Lines{});
        EXPECT_EQ(second.calls(), Lines{});
        EXPECT_EQ(f.written().size(), (c.first ? 1u : 0u) + (c.second ? 1u : 0u));
    }
}
