// The heart-rate connection on a simulated motion strap: strap answers and events reach the
// application's three objects on the main thread after their notifications, the activity-type
// retry, older delegate operations, suppression and the speed question.

#include <any>
#include <cstring>

#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/heartrate/tests/StrapFixture.h"
#include "platform/runtime/NotificationCenter.h"

using namespace straptest;

namespace {

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -60.0f; }
};

class FakeBTLEDevice : public VLGenericDevice, public VLBTLEDeviceLink {
  public:
    std::shared_ptr<VLBTLEServiceProcessor> service;
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t number) override {
        return number == 0x180D ? service : nullptr;
    }
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override {
        return nullptr;
    }
    void fillCommonData(VLBTLECommonData&) override {}
};

// The application: one log for delegate calls and notifications, in the order they happen.
struct App : VLHeartrateConnectionPULSRXDelegate,
             VLVorlaActivitySessionManagementDelegate,
             VLHeartrateConnectionPULSRXSpeedProvider {
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
    std::set<std::string> missing;  // selectors this delegate does not implement
    std::vector<const VLHeartrateConnection*> connections;
    bool allOnMain = true;
    std::optional<double> speed;

    void add(const VLHeartrateConnectionPtr& c, std::string line) {
        connections.push_back(c.get());
        allOnMain = allOnMain && platform::DispatchQueue::main()->isCurrent();
        log->push_back(std::move(line));
    }
    Lines take() {
        Lines out = std::move(*log);
        log->clear();
        return out;
    }
    bool respondsToSelector(std::string_view s) const override {
        return !missing.count(std::string(s));
    }
    void hrPULSRXConnectionDidGetDeviceTime(const VLHeartrateConnectionPtr& c,
                                            const VLOptionalDate& d,
                                            const VLOptionalError& e) override {
        add(c, "deviceTime " + dateText(d) + " " + errorText(e));
    }
    void hrPULSRXConnectionDidReceiveDeviceReady(const VLHeartrateConnectionPtr& c) override {
        add(c, "deviceReady");
    }
    void hrPULSRXConnectionDidGetActivityType(const VLHeartrateConnectionPtr& c, int64_t t,
                                              const VLOptionalError& e) override {
        add(c, "didGetActivityType " + std::to_string(t) + " " + errorText(e));
    }
    void hrPULSRXConnectionDidSetActivityType(const VLHeartrateConnectionPtr& c, int64_t t,
                                              const VLOptionalError& e) override {
        add(c, "didSetActivityType " + std::to_string(t) + " " + errorText(e));
    }
    void hrPULSRXConnectionDidReceiveCurrentActivityTypeSetting(const VLHeartrateConnectionPtr& c,
                                                                int64_t t) override {
        add(c, "currentActivityType " + std::to_string(t));
    }
    void hrPULSRXConnectionDidGetActivityCalibration(const VLHeartrateConnectionPtr& c,
                                                     const VLCalibrationProfilePtr& p,
                                                     const VLOptionalError& e) override {
        add(c, "didGetCalibration " + profileText(p) + " " + errorText(e));
    }
    void hrPULSRXConnectionDidCompleteGetCalibrationOperation(
        const VLHeartrateConnectionPtr& c, const VLCalibrationProfilePtr& p) override {
        add(c, "completeGetCalibration " + profileText(p));
    }
    void hrPULSRXConnectionDidSetActivityCalibrationWithError(const VLHeartrateConnectionPtr& c,
                                                              const VLOptionalError& e) override {
        add(c, "didSetCalibration " + errorText(e));
    }
    void hrPULSRXConnectionDidCompleteSetCalibrationOperation(const VLHeartrateConnectionPtr& c,
                                                              bool ok) override {
        add(c, std::string("completeSetCalibration ") + (ok ? "YES" : "NO"));
    }
    void hrPULSRXConnectionDidResetActivityCalibrationToDefaultsWithError(
        const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
        add(c, "didResetCalibration " + errorText(e));
    }
    void hrPULSRXConnectionDidPerformVibrationWithError(const VLHeartrateConnectionPtr& c,
                                                        const VLOptionalError& e) override {
        add(c, "vibration " + errorText(e));
    }
    void hrPULSRXConnectionDidSendKeepActiveWithError(const VLHeartrateConnectionPtr& c,
                                                      const VLOptionalError& e) override {
        add(c, "keepActive " + errorText(e));
    }
    void hrPULSRXConnectionDidReceiveTapEvent(const VLHeartrateConnectionPtr& c,
                                              uint64_t v) override {
        add(c, "tap " + std::to_string(v));
    }
    void sensorConnectionDidGetNewestSessionTimestamp(const VLHeartrateConnectionPtr& c,
                                                      const VLOptionalDate& d,
                                                      const VLOptionalError& e) override {
        add(c, "newest " + dateText(d) + " " + errorText(e));
    }
    void sensorConnectionDidBeginAllSessionStorageDownloadWithError(
        const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
        add(c, "beginDump " + errorText(e));
    }
    void sensorConnectionDidProgressActivitySessionListDownloadToCount(
        const VLHeartrateConnectionPtr& c, uint16_t n, uint16_t t) override {
        add(c, "listProgress " + std::to_string(n) + "/" + std::to_string(t));
    }
    void sensorConnectionDidCompleteActivitySessionListDownload(
        const VLHeartrateConnectionPtr& c, const std::optional<VLSessionSummaryList>& l,
        const VLOptionalError& e) override {
        add(c, "list " + std::to_string(l ? l->size() : 0) + " " + errorText(e));
    }
    void sensorConnectionDidReceiveSessionClosedEventWithEventInfo(
        const VLHeartrateConnectionPtr& c, const VLSessionClosedInfoPtr& i,
        const VLOptionalError& e) override {
        add(c, "sessionClosed " + std::to_string(i->closureReason()) + " " + errorText(e));
    }
    std::optional<double> hrPULSRXConnectionSpeedForMotionAnalysisProcessing(
        const VLHeartrateConnectionPtr& c, bool) override {
        connections.push_back(c.get());
        return speed;
    }
};

struct ConnectionOnStrap : StrapFixture {
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeBTLEDevice> device = std::make_shared<FakeBTLEDevice>();
    std::shared_ptr<VLHeartrateConnection> child;
    std::shared_ptr<VLHeartrateConnection> parent;
    std::shared_ptr<App> app = std::make_shared<App>();
    platform::NotificationObserver observer;

    explicit ConnectionOnStrap(StrapOptions options = {}) : StrapFixture(std::move(options)) {
        VLHeartrateConnection::registerProfile();
        device->service = service;
        transport->device = device;
        child = std::dynamic_pointer_cast<VLHeartrateConnection>(
            VLSensorConnection::createConnectionWithParams(
                {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 0, transport}));
        parent = std::dynamic_pointer_cast<VLHeartrateConnection>(
            VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE, {child}));
        parent->setHeartrateConnectionPULSRXDelegate(app);
        parent->setActivitySessionManagementDelegate(app);
        parent->setMotionAnalysisProcessingSpeedProvider(app);
        child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        runtime.runUntilIdle();
        auto log = app->log;
        const void* outer = parent.get();
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, [log, outer](const platform::Notification& n) {
                if (n.name.rfind("VLHeartrateConnectionPULSRX", 0) != 0)
                    return;
                std::string line = "posted " + n.name.substr(27);
                if (n.object != outer)
                    line += " (not the outermost connection)";
                auto error = n.userInfo.find(VLHeartrateConnection::kUnderlyingErrorKey);
                if (error != n.userInfo.end())
                    line += " error " + std::to_string(std::any_cast<VLError>(error->second).code);
                if (n.userInfo.count(VLHeartrateConnection::kCalibrationProfileKey))
                    line += " profile";
                log->push_back(line);
            });
        clockSet();  // the strap confirms its clock, so commands go out at once
        runtime.runUntilIdle();
        app->take();
    }
    ~ConnectionOnStrap() {
        child->invalidate();  // lets go of the parent
        runtime.runUntilIdle();
    }
    // Strap answers on the Bluetooth queue, then the main queue runs.
    Lines exchange(std::vector<Bytes> frames) {
        runtime.advance(20ms);
        for (auto& f : frames)
            indicate(f);
        runtime.runUntilIdle();
        return app->take();
    }
};

}  // namespace

TEST(HeartrateConnection, StrapAnswersReachTheApplicationAfterTheirNotifications) {
    ConnectionOnStrap f;
    EXPECT_EQ(f.service->pulsrxSensorDelegate().get(),
              static_cast<PULSRXSensorDelegate*>(f.child.get()));

    EXPECT_TRUE(f.parent->getActivityType());
    EXPECT_EQ(f.exchange({{0xFE, 0x0B, 0x01, 0x01}}),
              (Lines{"posted DidGetActivityTypeWithError", "didGetActivityType 6 -"}));
    EXPECT_TRUE(f.app->allOnMain);
    for (auto* c : f.app->connections)
        EXPECT_EQ(c, f.parent.get());  // the connection the application holds

    // Device time: with an error only the notification; without, the ready call too.
    f.child->pulsrxSensorDidSetDeviceTimeWithError(
        VLVorlaPULSRXControlPointCh::makeUnableToSendError());
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(), (Lines{"posted PULSRXDidDidReceiveDeviceReady error 8"}));
    EXPECT_TRUE(f.cp()->setDeviceTime());
    EXPECT_EQ(f.exchange({{0xFE, 0x02, 0x01}}),
              (Lines{"posted PULSRXDidDidReceiveDeviceReady", "deviceReady"}));
    EXPECT_TRUE(f.parent->pulsrxDeviceIsReady());

    // Both calibration-write operations, once each; then a suppressed write calls neither.
    auto elliptical = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileElliptical>();
    EXPECT_TRUE(f.parent->setActivityCalibration(elliptical));
    EXPECT_EQ(f.exchange({{0xFE, 0x16, 0x01, 0x07, 0x00}}),
              (Lines{"posted DidSetCalibrationWithError", "didSetCalibration -",
                     "completeSetCalibration YES"}));
    f.parent->suppressNextDelegateCallbackForSelector(
        "hrPULSRXConnection:didSetActivityCalibrationWithError:");
    EXPECT_TRUE(f.parent->setActivityCalibration(elliptical));
    EXPECT_EQ(f.exchange({{0xFE, 0x16, 0x05}}),
              (Lines{"posted DidSetCalibrationWithError error 4"}));
    EXPECT_TRUE(f.parent->setActivityCalibration(elliptical));
    EXPECT_EQ(f.exchange({{0xFE, 0x16, 0x05}}),
              (Lines{"posted DidSetCalibrationWithError error 4",
                     "didSetCalibration 4 Device is busy", "completeSetCalibration NO"}));

    EXPECT_TRUE(f.parent->getActivityCalibrationForActivityType(7));
    EXPECT_EQ(
        f.exchange({{0xFE, 0x15, 0x01, 0x07, 0x00, 0x00, 0x00, 0x80, 0x3F}}),
        (Lines{"posted DidGetCalibrationWithError profile", "didGetCalibration profile 7 -"}));

    // Session answers go to the session delegate, strap events to the strap delegate.
    EXPECT_TRUE(f.parent->getNewestSessionTimestamp());
    EXPECT_EQ(f.exchange({{0xFE, 0x22, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
                          {0xFD, 0x03, 0x00, 0x4E, 0x72, 0x53, 0x02, 0x01}}),
              (Lines{"newest nil -", "sessionClosed 2 -"}));
    EXPECT_TRUE(f.parent->dumpAllSessionStorage());
    EXPECT_EQ(f.exchange({{0xFE, 0x47, 0x02}}), (Lines{"beginDump 1 Command not supported"}));
    EXPECT_TRUE(f.parent->performVibrationWithPattern({{{"onDuration", 1.0}}}));
    EXPECT_EQ(f.exchange({{0xFE, 0x3D, 0x01}}), (Lines{"vibration -"}));
    EXPECT_TRUE(f.parent->sendKeepActiveWithHRActiveSimulated(1));
    EXPECT_EQ(f.exchange({{0xFE, 0x51, 0x01, 0x01, 0x00, 0x01}}), (Lines{"keepActive -"}));

    // Without delegates, events are dropped; notifications are posted regardless.
    auto gone = std::make_shared<App>();
    f.parent->setHeartrateConnectionPULSRXDelegate(gone);
    gone.reset();
    EXPECT_TRUE(f.parent->getActivityType());
    EXPECT_EQ(f.exchange({{0xFE, 0x0B, 0x01, 0x02}}),
              (Lines{"posted DidGetActivityTypeWithError"}));

    f.child->disconnect();
    // Let go of on the main thread, once what the strap's control point kept is told.
    f.runtime.runUntilIdle();
    EXPECT_FALSE(f.service->pulsrxSensorDelegate());
    // Its transport takes it down: while it ends, a request would be answered to no one, so
    // none is taken.
    f.child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    f.written();
    EXPECT_FALSE(f.parent->getActivityType());
    EXPECT_FALSE(f.parent->beginActivitySessionListDownload());
    EXPECT_FALSE(f.parent->setActivityCalibration(elliptical));
    f.runtime.advance(1s);
    EXPECT_EQ(f.written(), Lines{});
}

TEST(HeartrateConnection, RunningTypeIsRetriedInItsOlderForm) {
    ConnectionOnStrap f;
    // Setting type 6 on a strap that refuses it: one write of type 1, nothing reported yet.
    EXPECT_TRUE(f.parent->setActivityType(6));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"0C 06"});
    EXPECT_EQ(f.exchange({{0xFE, 0x0C, 0x04}}), Lines{});
    EXPECT_EQ(f.written(), Lines{"0C 01"});
    EXPECT_EQ(f.exchange({{0xFE, 0x0C, 0x01, 0x01}}),
              (Lines{"posted DidSetActivityTypeWithError", "didSetActivityType 6 -"}));
    // A refused retry is not retried again (type 1 is not the rule's type).
    EXPECT_TRUE(f.parent->setActivityType(6));
    f.exchange({{0xFE, 0x0C, 0x04}});
    f.written();
    EXPECT_EQ(f.exchange({{0xFE, 0x0C, 0x04}}), (Lines{"posted DidSetActivityTypeWithError error 3",
                                                       "didSetActivityType 6 3 Operation failed"}));
    EXPECT_EQ(f.written(), Lines{});

    // Reading a running calibration that the strap refuses reads the legacy profile instead.
    EXPECT_TRUE(f.parent->getActivityCalibrationForActivityType(6));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written(), Lines{"15 06 00"});
    EXPECT_EQ(f.exchange({{0xFE, 0x15, 0x04}}), Lines{});
    EXPECT_EQ(f.written(), Lines{"15 01 00"});
    Bytes part0 = {0xFE, 0x15, 0x01, 0x01, 0x00, 0x01};
    part0.resize(part0.size() + 12, 0);
    EXPECT_EQ(f.exchange({part0}), (Lines{"posted DidGetCalibrationWithError profile",
                                          "didGetCalibration profile 1 -"}));

    // Writing: the profile goes again in its legacy form.
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    EXPECT_TRUE(f.parent->setActivityCalibration(running));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.written().size(), 1u);
    EXPECT_EQ(f.exchange({{0xFE, 0x16, 0x04}}), Lines{});
    EXPECT_EQ(running->activityType(), 1);
    EXPECT_EQ(f.written().at(0).substr(0, 8), "16 01 00");
    EXPECT_EQ(f.exchange({{0xFE, 0x16, 0x01, 0x01, 0x00}}),
              (Lines{"posted DidSetCalibrationWithError", "didSetCalibration -",
                     "completeSetCalibration YES"}));

    // Reset.
    EXPECT_TRUE(f.parent->resetActivityCalibrationToDefaultsForActivityType(6));
    f.exchange({{0xFE, 0x17, 0x04}});
    EXPECT_EQ(f.written(), (Lines{"17 06", "17 01"}));
    EXPECT_EQ(f.exchange({{0xFE, 0x17, 0x01, 0x01}}),
              (Lines{"posted DidResetCalibrationWithError", "didResetCalibration -"}));
}

// The retry in the older form takes the refused request's turn: a vibration asked after it is
// written, and answered, only after the retry's answer.
TEST(HeartrateConnection, RunningTypeRetryGoesBeforeLaterRequests) {
    struct Case {
        const char* name;
        std::function<bool(VLHeartrateConnection&)> ask;
        Bytes refusal;
        const char* retry;
        Bytes retryAnswer;
        Lines told;
    };
    const std::vector<Case> cases = {
        {"activity type", [](VLHeartrateConnection& c) { return c.setActivityType(6); },
         {0xFE, 0x0C, 0x04}, "0C 01", {0xFE, 0x0C, 0x01, 0x01},
         {"posted DidSetActivityTypeWithError", "didSetActivityType 6 -"}},
        {"reset",
         [](VLHeartrateConnection& c) {
             return c.resetActivityCalibrationToDefaultsForActivityType(6);
         },
         {0xFE, 0x17, 0x04}, "17 01", {0xFE, 0x17, 0x01, 0x01},
         {"posted DidResetCalibrationWithError", "didResetCalibration -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionOnStrap f;
        EXPECT_TRUE(c.ask(*f.parent));
        EXPECT_TRUE(f.parent->performVibrationWithPattern({{{"onDuration", 1.0}}}));
        f.runtime.advance(20ms);
        EXPECT_EQ(f.written().size(), 1u);
        EXPECT_EQ(f.exchange({c.refusal}), Lines{});
        EXPECT_EQ(f.written(), Lines{c.retry});
        EXPECT_EQ(f.exchange({c.retryAnswer}), c.told);
        Lines vibration = f.written();
        ASSERT_EQ(vibration.size(), 1u);
        EXPECT_EQ(vibration[0].substr(0, 2), "3D");
        EXPECT_EQ(f.exchange({{0xFE, 0x3D, 0x04}}), (Lines{"vibration 3 Operation failed"}));
    }
}

// A running request whose write the strap refuses at the link was not refused in the strap's own
// answer: it is not asked again in the older form, it ends with the refusal, and a vibration asked
// after it is written, and told, only after that.
TEST(HeartrateConnection, ARunningRequestRefusedAtTheLinkEndsRefusedWithoutItsOlderForm) {
    struct Case {
        const char* name;
        std::function<bool(VLHeartrateConnection&)> ask;
        const char* refused;  // how its write begins
        Lines told;
    };
    // Told with the link's error, not as the strap's own "Operation failed".
    const std::string link = "CBATTErrorDomain 3 Writing is not permitted.";
    const std::vector<Case> cases = {
        {"activity type", [](VLHeartrateConnection& c) { return c.setActivityType(6); }, "0C 06",
         {"posted DidSetActivityTypeWithError error 3", "didSetActivityType 6 " + link}},
        {"reset",
         [](VLHeartrateConnection& c) {
             return c.resetActivityCalibrationToDefaultsForActivityType(6);
         },
         "17 06",
         {"posted DidResetCalibrationWithError error 3", "didResetCalibration " + link}},
        {"calibration read",
         [](VLHeartrateConnection& c) { return c.getActivityCalibrationForActivityType(6); },
         "15 06 00",
         {"posted DidGetCalibrationWithError error 3 profile",
          "didGetCalibration profile 6 " + link}},
        {"calibration write",
         [](VLHeartrateConnection& c) {
             return c.setActivityCalibration(
                 std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6));
         },
         "16 06 00",
         {"posted DidSetCalibrationWithError error 3", "didSetCalibration " + link,
          "completeSetCalibration NO"}},
    };
    for (bool atOnce : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (atOnce ? ", write results at once" : ""));
            StrapOptions options;
            sim::ble::AnswerRule rule;
            rule.written = vorla(0xE011);
            rule.respond = [](const Bytes& w) -> std::vector<sim::ble::Reply> {
                if (w.empty() || w[0] != 0x3D)
                    return {};
                return {{vorla(0xE011), {0xFE, 0x3D, 0x01}, {}, {}}};
            };
            rule.refuse = [](const Bytes& w) -> std::optional<platform::ble::Error> {
                if (w.empty() || w[0] == 0x3D || w[0] == 0x02)
                    return std::nullopt;
                return platform::ble::Error{platform::ble::kErrorWriteNotPermitted,
                                            "Writing is not permitted."};
            };
            options.answers.push_back(std::move(rule));
            ConnectionOnStrap f(std::move(options));
            f.world->setWritesArriveAtOnce(atOnce);
            EXPECT_TRUE(c.ask(*f.parent));
            EXPECT_TRUE(f.parent->performVibrationWithPattern({{{"onDuration", 1.0}}}));
            f.runtime.advance(1s);
            f.runtime.runUntilIdle();
            Lines told = c.told;
            told.push_back("vibration -");
            EXPECT_EQ(f.app->take(), told);
            Lines written = f.written();
            ASSERT_EQ(written.size(), 2u);
            EXPECT_EQ(written[0].substr(0, std::strlen(c.refused)), c.refused);
            EXPECT_EQ(written[1].substr(0, 2), "3D");
        }
    }
}

TEST(HeartrateConnection, OlderOperationsAndTheSpeedQuestion) {
    ConnectionOnStrap f;
    f.app->missing = {"hrPULSRXConnection:didGetActivityType:error:",
                      "hrPULSRXConnection:didSetActivityType:error:",
                      "hrPULSRXConnection:didGetActivityCalibration:error:"};
    EXPECT_TRUE(f.parent->getActivityType());
    EXPECT_EQ(f.exchange({{0xFE, 0x0B, 0x01, 0x01}}),
              (Lines{"posted DidGetActivityTypeWithError", "currentActivityType 6"}));
    EXPECT_TRUE(f.parent->setActivityType(2));
    EXPECT_EQ(f.exchange({{0xFE, 0x0C, 0x01, 0x02}}),
              (Lines{"posted DidSetActivityTypeWithError", "currentActivityType 2"}));
    EXPECT_TRUE(f.parent->getActivityCalibrationForActivityType(7));
    EXPECT_EQ(f.exchange({{0xFE, 0x15, 0x02}}),
              (Lines{"posted DidGetCalibrationWithError error 1 profile",
                     "completeGetCalibration profile 7"}));

    // The speed question is answered at once, by the outermost connection's provider.
    EXPECT_EQ(f.child->pulsrxSensorSpeedForMotionAnalysisProcessing(true), std::nullopt);
    f.app->speed = 3.5;
    f.app->connections.clear();
    EXPECT_EQ(f.service->vorlaMotionAnalysisDecoderSpeedForMotionAnalysisProcessing(
                  *f.service->vorlaMotionAnalysisCh(), 1),
              3.5);
    EXPECT_EQ(f.app->connections, (std::vector<const VLHeartrateConnection*>{f.parent.get()}));

    // A tap on the motion characteristic.
    f.notifyMotion({0x08, 0x06, 0x03, 0x00});
    f.notifyMotion({0x08, 0x06, 0x04, 0x00});
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->take(), (Lines{"posted DidReceiveTapEvent", "tap 2"}));
}

// A strap asked on both radios whose ANT+ link won: the Bluetooth LE child, let go of, still
// hears its strap until its link ends (its link came up as the let-go went out). What it hears
// (the strap's taps, or another strap's on a request for any strap) is no part of the
// connection the application holds: the application hears none of it.
TEST(HeartrateConnection, AChildLetGoForTheOtherRadioTellsTheApplicationNothing) {
    StrapFixture f;
    VLHeartrateConnection::registerProfile();
    auto overAnt = std::make_shared<FakeTransport>();
    auto overBTLE = std::make_shared<FakeTransport>();
    auto device = std::make_shared<FakeBTLEDevice>();
    device->service = f.service;
    overBTLE->device = device;
    auto antChild = VLSensorConnection::createConnectionWithParams(
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS, 1, overAnt});
    auto btleChild = std::dynamic_pointer_cast<VLHeartrateConnection>(
        VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 0, overBTLE}));
    ASSERT_TRUE(antChild && btleChild);
    auto parent = std::dynamic_pointer_cast<VLHeartrateConnection>(
        VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE,
                                                          {antChild, btleChild}));
    ASSERT_TRUE(parent);
    auto app = std::make_shared<App>();
    parent->setHeartrateConnectionPULSRXDelegate(app);
    parent->setActivitySessionManagementDelegate(app);
    antChild->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    f.runtime.runUntilIdle();
    ASSERT_EQ(parent->childConnection(), antChild);
    btleChild->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.service->pulsrxSensorDelegate().get(),
              static_cast<PULSRXSensorDelegate*>(btleChild.get()));

    int posted = 0;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        "", nullptr, [&posted](const platform::Notification& n) {
            posted += n.name.rfind("VLHeartrateConnectionPULSRX", 0) == 0 ? 1 : 0;
        });
    f.notifyMotion({0x08, 0x06, 0x03, 0x00});
    f.notifyMotion({0x08, 0x06, 0x04, 0x00});
    f.runtime.runUntilIdle();
    EXPECT_EQ(app->take(), Lines{});
    EXPECT_EQ(posted, 0);

    btleChild->invalidate();
    antChild->invalidate();
    f.runtime.runUntilIdle();
}

TEST(HeartrateConnection, WithoutTheServiceCommandsAnswerNo) {
    platform::ManualRuntime runtime;
    VLHeartrateConnection::registerProfile();
    auto transport = std::make_shared<FakeTransport>();
    auto connection = std::dynamic_pointer_cast<VLHeartrateConnection>(
        VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 0, transport}));
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->getActivityType());
    EXPECT_FALSE(connection->setActivityType(6));
    EXPECT_FALSE(connection->beginActivitySessionListDownload());
    EXPECT_FALSE(connection->setActivityCalibration(nullptr));
    EXPECT_FALSE(connection->sendKeepActiveWithHRActiveSimulated(1));
    EXPECT_EQ(connection->motionAnalysisLastDataTime(), -1);
    EXPECT_FALSE(connection->getMotionAnalysisData());
    EXPECT_FALSE(connection->pulsrxDeviceIsReady());

    // A refused running type whose retry cannot be written is reported as unsendable.
    auto app = std::make_shared<App>();
    connection->setHeartrateConnectionPULSRXDelegate(app);
    connection->pulsrxSensorDidSetActivityType(
        6, VLVorlaPULSRXControlPointCh::deviceControlPointErrorFromControlPointResponseCode(4));
    runtime.runUntilIdle();
    EXPECT_EQ(app->take(), (Lines{"didSetActivityType 6 8 Unable to send"}));
    // A refused write of the running profile whose retry cannot be sent; a profile without an
    // activity type is passed on as it came.
    auto running = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    auto refused =
        VLVorlaPULSRXControlPointCh::deviceControlPointErrorFromControlPointResponseCode(4);
    connection->pulsrxSensorDidSetActivityCalibration(running, refused);
    connection->pulsrxSensorDidSetActivityCalibration(
        std::make_shared<VLVorlaMotionAnalysisCalibrationProfile>(), refused);
    runtime.runUntilIdle();
    EXPECT_EQ(app->take(),
              (Lines{"didSetCalibration 8 Unable to send", "completeSetCalibration NO",
                     "didSetCalibration 3 Operation failed", "completeSetCalibration NO"}));
    EXPECT_EQ(running->activityType(), 1);
}

namespace {

// A strap that answers by itself: the clock, and a stored-session list sent in two data parts.
StrapOptions answeringStrap() {
    StrapOptions options;
    auto rule = [](Bytes prefix, std::function<std::vector<sim::ble::Reply>()> replies) {
        sim::ble::AnswerRule r;
        r.written = vorla(0xE011);
        r.prefix = std::move(prefix);
        r.notify = vorla(0xE011);
        r.respond = [replies](const Bytes&) { return replies(); };
        return r;
    };
    auto reply = [](Bytes value, platform::Duration after) {
        return sim::ble::Reply{vorla(0xE011), std::move(value), after};
    };
    const Bytes summary = {0x00, 0x4E, 0x72, 0x53, 0x10, 0x0E, 0x00,
                           0x01, 0x00, 0x02, 0x8C, 0x20, 0x1C, 0x00};
    Bytes part0 = {0xFD, 0x64, 0x00};
    part0.insert(part0.end(), summary.begin(), summary.end());
    part0.insert(part0.end(), summary.begin(), summary.begin() + 3);
    Bytes part1 = {0xFD, 0x64, 0x01};
    part1.insert(part1.end(), summary.begin() + 3, summary.end());
    options.answers = {
        rule({0x02},
             [=] {
                 return std::vector<sim::ble::Reply>{reply({0xFE, 0x02, 0x01}, {})};
             }),
        rule({0x29},
             [=] {
                 return std::vector<sim::ble::Reply>{
                     reply({0xFE, 0x29, 0x01, 0x00, 0x02, 0x00}, {}), reply(part0, 100ms),
                     reply(part1, 200ms), reply({0xFD, 0x64, 0x02}, 300ms)};
             }),
    };
    return options;
}

}  // namespace

TEST(HeartrateConnection, SessionListFromASimulatedStrap) {
    ConnectionOnStrap f(answeringStrap());
    // The clock was set and confirmed while the strap was bound.
    EXPECT_TRUE(f.parent->pulsrxDeviceIsReady());
    EXPECT_TRUE(f.parent->beginActivitySessionListDownload());
    f.runtime.advance(1s);
    EXPECT_EQ(f.app->take(), (Lines{"listProgress 1/2", "listProgress 2/2", "list 2 -"}));
    EXPECT_TRUE(f.app->allOnMain);
    EXPECT_EQ(f.written(), Lines{"29"});
    // Answered: nothing is written again.
    f.runtime.advance(10s);
    EXPECT_EQ(f.written(), Lines{});
}

// The application ends its connection while a command waits for the strap's answer: the
// command ends there, told once as unanswered (error 5: written, the strap may have carried it
// out), and nothing more is written.
TEST(HeartrateConnection, ACommandWaitingWhenTheConnectionEndsIsToldOnce) {
    ConnectionOnStrap f;
    EXPECT_TRUE(f.parent->getActivityType());
    f.runtime.advance(1s);
    f.written();
    EXPECT_EQ(f.app->take(), Lines{});

    f.child->disconnect();
    f.runtime.advance(1s);
    EXPECT_EQ(f.app->take(), (Lines{"posted DidGetActivityTypeWithError error 5",
                                    "didGetActivityType 0 5 No response (timeout)"}));
    f.runtime.advance(60s);
    EXPECT_EQ(f.app->take(), Lines{});
    EXPECT_EQ(f.written(), Lines{});
}
