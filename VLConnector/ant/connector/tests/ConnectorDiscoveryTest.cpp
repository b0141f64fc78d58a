// ANT device discovery through the connector on the simulated stick, where it meets the radio's
// reset: a discovery asked again while one runs, one asked before the radio is ready, a scan
// asked while the radio is being reset, a reset while a scan runs, and sensors connected when a
// discovery starts. Whatever the order, a
// discovery hears the devices in range for its time, and what the application asked for is
// either kept or told ended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/ant/discovery/VLANTDiscovery.h"
#include "VLConnector/discovery/link/VLDiscoveryConnectorLink.h"
#include "platform/runtime/Clock.h"

namespace {

constexpr uint16_t kStrap = 1234;  // the world's heart-rate strap

// The application: what the connector reported of each discovery, in order.
class DiscoveryRecorder : public StateRecorder {
  public:
    struct Report {
        std::vector<uint16_t> deviceNumbers;
        bool completed;
    };
    void hardwareConnectorDidDiscoverDevices(
        VLHardwareConnector&, const std::vector<std::shared_ptr<VLConnectionParams>>& devices,
        bool completed) override {
        Report report{{}, completed};
        for (const auto& d : devices)
            if (d && d->device1())
                report.deviceNumbers.push_back(d->device1()->deviceNumber());
        reports.push_back(report);
        if (completed && onCompleted)
            onCompleted();
    }
    // Whether the strap was reported found (while searching, or at the end) since report `from`.
    bool heardStrapSince(size_t from, bool completed) const {
        for (size_t i = from; i < reports.size(); ++i)
            if (reports[i].completed == completed)
                for (uint16_t number : reports[i].deviceNumbers)
                    if (number == kStrap)
                        return true;
        return false;
    }
    int completions() const {
        int n = 0;
        for (const auto& r : reports)
            n += r.completed ? 1 : 0;
        return n;
    }
    std::vector<Report> reports;
    std::function<void()> onCompleted;
};

// A scan's owner that asks the ANT controller directly, as the ANT discovery does. It is told
// on the radio's receive thread.
struct ScanOwner : VLAntScanChannelDelegate {
    std::atomic<int> heard{0};
    void antScanChannelDidDiscoverDevice(VLAntScanChannel&, const VLAntDeviceInfo&) override {
        ++heard;
    }
};

// How the ANT scanner reaches the connector's ANT controller: through the connector, which
// gives it only while ANT is ready (as the console wires it), or directly.
enum class ScannerWiring { WhileAntIsReady, Always };

// The connector as an application builds it, with ANT discovery plugged in.
struct DiscoveryOnTheStick : ConnectorOnTheStick {
    std::shared_ptr<DiscoveryRecorder> recorder = std::make_shared<DiscoveryRecorder>();
    ScannerWiring wiring = ScannerWiring::WhileAntIsReady;

    void SetUp() override {
        auto p = parts();
        VLDiscoveryManager::Scanners scanners;
        scanners.ant = [this] {
            return std::make_shared<VLANTDiscovery>([this] {
                if (wiring == ScannerWiring::Always)
                    return ant;
                return std::dynamic_pointer_cast<VLAntControllerImpl>(
                    connector->controllerForNetworkType(VL_NETWORKTYPE_ANTPLUS));
            });
        };
        p.makeDiscovery = VLDiscoveryConnectorLink::makeDiscoveryPart(std::move(scanners),
                                                                      [this] { return connector; });
        connector = VLHardwareConnector::create(p);
        link->setConnector(connector);
        app = recorder;
        connector->setDelegate(app);
    }

    bool discoverStraps(double seconds = 5) {
        return connector->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS,
                                                seconds);
    }
    bool heardWhileSearching(size_t from) {
        return stack.pumpUntil([&] { return recorder->heardStrapSince(from, false); }, 6000);
    }
};

// The application asks for a discovery again: while the first still runs (the pairing screen
// left and opened again), from the first one's completion report (the radio still being reset
// by its end), or a moment later, once the radio is back. The second run hears the strap and
// ends with it, in its own time, however its scanner reaches the ANT controller (the run it
// replaces lets go of its own scan only, also when its manager goes after the new run asked).
TEST_F(DiscoveryOnTheStick, ADiscoveryAskedAgainHearsTheDevices) {
    enum class Again { WhileRunning, FromTheCompletionReport, AMomentAfterTheEnd };
    openAndWaitReady();
    for (const auto& [scannerWiring, again] :
         {std::pair{ScannerWiring::WhileAntIsReady, Again::WhileRunning},
          {ScannerWiring::WhileAntIsReady, Again::FromTheCompletionReport},
          {ScannerWiring::WhileAntIsReady, Again::AMomentAfterTheEnd},
          {ScannerWiring::Always, Again::WhileRunning},
          {ScannerWiring::Always, Again::FromTheCompletionReport},
          {ScannerWiring::Always, Again::AMomentAfterTheEnd}}) {
        SCOPED_TRACE(testing::Message() << "wiring " << static_cast<int>(scannerWiring)
                                        << ", again " << static_cast<int>(again));
        wiring = scannerWiring;
        recorder->reports.clear();
        ASSERT_TRUE(discoverStraps());
        ASSERT_TRUE(heardWhileSearching(0));
        if (again == Again::WhileRunning) {
            ASSERT_TRUE(discoverStraps());
        } else if (again == Again::FromTheCompletionReport) {
            recorder->onCompleted = [&] {
                recorder->onCompleted = nullptr;
                EXPECT_TRUE(discoverStraps());
            };
            ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == 1; }, 6000));
        } else {
            ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == 1; }, 6000));
            stack.pumpFor(20);
            ASSERT_TRUE(discoverStraps());
        }
        // A run cut short by the next one ends without a word of its own: a completion told
        // now would pass for the new run's.
        const int ended = recorder->completions();
        EXPECT_EQ(ended, again == Again::WhileRunning ? 0 : 1);
        const size_t from = recorder->reports.size();
        ASSERT_TRUE(heardWhileSearching(from)) << "the second run heard nothing";
        ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == ended + 1; }, 6000));
        EXPECT_TRUE(recorder->heardStrapSince(from, true));
        stack.pumpFor(1000);
        EXPECT_EQ(recorder->completions(), ended + 1);
        // Nothing runs on: the radio comes back ready with every channel free.
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        EXPECT_EQ(connector->currentState(), VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY);
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }
}

// A discovery asked while the ANT side is not ready: the stick's session just opened, the stick
// pulled and put back 3 s later, or pulled for good; and asked once more while the first still
// waits for the radio (the pairing screen opened twice before the stick is in). Each runs for
// its time, hears the strap once the radio is ready, and ends with its report, once; a run
// replaced by the next ends without a word of its own. The same however the scanner reaches
// the ANT controller.
TEST_F(DiscoveryOnTheStick, ADiscoveryAskedBeforeTheRadioIsReadyRunsForItsTimeAndEnds) {
    struct Case {
        const char* name;
        bool pulled;         // else: the session is opened right before the discovery is asked
        int againAfterMs;    // asked again this long after the first ask (0: at once); -1: not
        int backAfterMs;     // the stick put back this long after the (last) ask; -1: not at all
        ScannerWiring wiring;
    };
    for (const Case& c : {
             Case{"session just opened", false, -1, -1, ScannerWiring::WhileAntIsReady},
             Case{"pulled, back after 3 s", true, -1, 3000, ScannerWiring::WhileAntIsReady},
             Case{"pulled for good", true, -1, -1, ScannerWiring::WhileAntIsReady},
             Case{"pulled, asked again, back", true, 1000, 2000, ScannerWiring::WhileAntIsReady},
             Case{"session just opened, asked again at once", false, 0, -1,
                  ScannerWiring::WhileAntIsReady},
             Case{"session just opened", false, -1, -1, ScannerWiring::Always},
             Case{"pulled, back after 3 s", true, -1, 3000, ScannerWiring::Always},
             Case{"pulled, asked again, back", true, 1000, 2000, ScannerWiring::Always},
             Case{"session just opened, asked again at once", false, 0, -1, ScannerWiring::Always},
         }) {
        SCOPED_TRACE(testing::Message() << c.name << ", wiring " << static_cast<int>(c.wiring));
        wiring = c.wiring;
        recorder->reports.clear();
        if (connector->isMeltraConnected()) {
            connector->currentAntHardwareController()->closeSession();
            stack.pumpFor(200);
        }
        if (!c.pulled) {
            ASSERT_TRUE(connector->openUSBSession(57600));
        }
        ASSERT_FALSE(connector->isMeltraConnected());
        auto asked = platform::Clock::now();
        ASSERT_TRUE(discoverStraps(10));
        if (c.againAfterMs >= 0) {
            if (c.againAfterMs > 0)
                stack.pumpFor(static_cast<uint32_t>(c.againAfterMs));
            ASSERT_FALSE(connector->isMeltraConnected());
            asked = platform::Clock::now();
            ASSERT_TRUE(discoverStraps(10));
        }
        if (c.backAfterMs > 0) {
            stack.pumpFor(static_cast<uint32_t>(c.backAfterMs));
            ASSERT_TRUE(connector->openUSBSession(57600));
        }
        const bool hears = !c.pulled || c.backAfterMs > 0;
        ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == 1; }, 11000))
            << "the discovery never ended";
        EXPECT_NEAR(std::chrono::duration<double>(platform::Clock::now() - asked).count(), 10.0,
                    0.05);
        EXPECT_EQ(recorder->heardStrapSince(0, false), hears);
        EXPECT_EQ(recorder->heardStrapSince(0, true), hears);
        stack.pumpFor(1000);
        EXPECT_EQ(recorder->completions(), 1);
        if (!hears) {
            ASSERT_TRUE(connector->openUSBSession(57600));
        }
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        // Nothing runs on: every channel is free for the application.
        stack.pumpFor(500);
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }
}

// Sensors connected, and one still searching, when a discovery starts: the scan needs the radio
// to itself, so they are ended, each told once, and the discovery hears the strap in its time.
TEST_F(DiscoveryOnTheStick, SensorsConnectedWhenADiscoveryStartsAreToldEndedAndTheScanRuns) {
    openAndWaitReady();
    VLError error;
    auto strap = connector->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {kStrap}), 0, &error);
    ASSERT_TRUE(strap) << error.text;
    ASSERT_TRUE(stack.pumpUntil(
        [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
    auto searching = connector->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {999}), 0, &error);
    ASSERT_TRUE(searching) << error.text;

    ASSERT_TRUE(discoverStraps());
    ASSERT_TRUE(heardWhileSearching(0)) << "the discovery heard nothing in its time";
    ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == 1; }, 6000));
    EXPECT_TRUE(recorder->heardStrapSince(0, true));
    for (const auto& c : {strap, searching}) {
        EXPECT_EQ(recorder->toldDisconnected(c), 1);
        EXPECT_EQ(c->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
    // Once the discovery is over the side is ready again and the strap connects anew.
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    auto again = connector->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {kStrap}), 0, &error);
    ASSERT_TRUE(again) << error.text;
    EXPECT_TRUE(stack.pumpUntil(
        [&] { return again->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
    EXPECT_EQ(recorder->states.back(), connector->currentState());
}

// At the ANT controller, under the connector: a scan asked at once after a cancel (whose reset is
// under way), and a reset of the connections while a scan runs. The scan's owner still wants it
// in both: it runs once the radio is back and hears the strap.
TEST_F(DiscoveryOnTheStick, AScanMeetingAResetRunsOnceTheRadioIsBack) {
    enum class Meeting { AskedRightAfterACancel, ResetWhileScanning };
    openAndWaitReady();
    for (Meeting meeting : {Meeting::AskedRightAfterACancel, Meeting::ResetWhileScanning}) {
        SCOPED_TRACE(static_cast<int>(meeting));
        auto first = std::make_shared<ScanOwner>();
        auto owner = std::make_shared<ScanOwner>();
        ant->discoverDevicesWithScanChannelDelegate(first);
        ASSERT_TRUE(stack.pumpUntil([&] { return first->heard > 0; }));
        if (meeting == Meeting::AskedRightAfterACancel) {
            ant->cancelDiscovery();
            ant->discoverDevicesWithScanChannelDelegate(owner);
        } else {
            ant->cancelDiscovery();
            ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
            ant->discoverDevicesWithScanChannelDelegate(owner);
            ASSERT_TRUE(stack.pumpUntil([&] { return owner->heard > 0; }));
            owner->heard = 0;
            connector->resetConnections();
        }
        ASSERT_TRUE(stack.pumpUntil([&] { return owner->heard > 0; }, 3000))
            << "the scan heard nothing";
        EXPECT_TRUE(ant->isDiscovering());
        const int resets = stack.chip->resetCount();
        stack.pumpFor(6000);  // past the retry time: still the one scan, and no reset more
        EXPECT_TRUE(ant->isDiscovering());
        EXPECT_EQ(stack.chip->resetCount(), resets);
        ant->cancelDiscovery();
        EXPECT_FALSE(ant->isDiscovering());
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }
}

// A scan's owner lets go of it, having cancelled it or not, while the radio's receive thread
// reports what the scan hears: nothing reaches the owner any more, a scan left behind ends as if
// cancelled, and the radio comes back free. One that lets go while it waits for the radio gets
// no scan.
TEST_F(DiscoveryOnTheStick, AScanWhoseOwnerLetsGoEndsWithoutReachingIt) {
    openAndWaitReady();
    for (bool cancelled : {true, false, true, false}) {
        SCOPED_TRACE(cancelled);
        auto owner = std::make_shared<ScanOwner>();
        ant->discoverDevicesWithScanChannelDelegate(owner);
        ASSERT_TRUE(stack.pumpUntil([&] { return owner->heard > 0; }));
        if (cancelled)
            ant->cancelDiscovery();
        owner.reset();
        ASSERT_TRUE(stack.pumpUntil(
            [&] { return !ant->isDiscovering() && connector->isMeltraConnected(); }, 3000));
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }

    auto waiting = std::make_shared<ScanOwner>();
    connector->resetConnections();
    ant->discoverDevicesWithScanChannelDelegate(waiting);
    EXPECT_FALSE(ant->isDiscovering());
    waiting.reset();
    const int resets = stack.chip->resetCount();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(6000);
    EXPECT_FALSE(ant->isDiscovering());
    EXPECT_EQ(stack.chip->resetCount(), resets);
    EXPECT_EQ(connector->availableChannelCount(), 8);
}

// A discovery asked while the radio is being reset (by the end of the one before) waits for its
// scan; the application, told that ANT is ready, asks for the strap. The discovery is under way:
// the request is refused as while the scan runs, rather than given a channel the scan's reset
// takes back a moment later. Once the discovery is over the strap connects.
TEST_F(DiscoveryOnTheStick, AConnectionAskedWhileADiscoveryWaitsForItsScanIsRefused) {
    openAndWaitReady();
    ASSERT_TRUE(discoverStraps());
    ASSERT_TRUE(heardWhileSearching(0));
    ASSERT_TRUE(discoverStraps(10));
    const size_t from = recorder->reports.size();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    const int resets = stack.chip->resetCount();
    VLError error;
    auto early = connector->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {kStrap}), 0, &error);
    EXPECT_FALSE(early);
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.text, "ANT+ device discovery is currently in progress.");
    ASSERT_TRUE(heardWhileSearching(from));
    EXPECT_EQ(stack.chip->resetCount(), resets) << "the scan reset the radio again";
    EXPECT_TRUE(recorder->disconnected.empty());

    ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == 1; }, 11000));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    auto strap = connector->requestSensorConnection(
        antPlusRequest(VL_SENSORTYPE_HEARTRATE, {kStrap}), 0, &error);
    ASSERT_TRUE(strap) << error.text;
    EXPECT_TRUE(stack.pumpUntil(
        [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
}

// The controller's own timed scan meets a reset of the radio: it runs again once the radio is
// back, for the rest of its time, and keeps what it heard before (the strap, gone out of reach
// since). Its time ends also while it waits for the radio (the stick pulled meanwhile): nothing
// starts when the stick is back.
TEST_F(DiscoveryOnTheStick, ATimedScanRunsOnAcrossAResetAndKeepsWhatItHeard) {
    openAndWaitReady();
    ASSERT_TRUE(ant->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, 30));
    EXPECT_FALSE(ant->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, 30));  // one at a time
    stack.pumpFor(1500);
    stack.chip->setInReach(kStrap, false);
    connector->resetConnections();
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    EXPECT_TRUE(ant->isDiscovering());
    stack.pumpFor(2000);
    auto found = ant->cancelDeviceDiscovery();
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]->usDeviceId(), kStrap);
    EXPECT_FALSE(ant->isDiscovering());
    EXPECT_FALSE(ant->cancelDeviceDiscovery().has_value());

    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    ASSERT_TRUE(ant->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, 5));
    connector->currentAntHardwareController()->closeSession();
    stack.pumpFor(6000);
    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
    stack.pumpFor(6000);
    EXPECT_FALSE(ant->isDiscovering());
    EXPECT_FALSE(ant->cancelDeviceDiscovery().has_value());
    EXPECT_EQ(connector->availableChannelCount(), 8);
}

// The stick is pulled while a discovery runs and put back within its time, with automatic
// resets on or off; the strap comes into reach only once the stick is back. The scan runs on
// the stick put back: the discovery hears the strap and ends in its time, as the controller's
// own timed scan does, and the radio comes back free.
TEST_F(DiscoveryOnTheStick, AStickPutBackDuringADiscoveryIsScannedAgain) {
    openAndWaitReady();
    for (const auto& [autoReset, timed] :
         {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << (autoReset ? "automatic resets" : "no automatic resets")
                                        << (timed ? ", the timed scan" : ", a discovery"));
        connector->setAutoReset(autoReset);
        recorder->reports.clear();
        stack.chip->setInReach(kStrap, false);
        ASSERT_TRUE(timed ? ant->discoverDevicesOfType(VL_SENSORTYPE_HEARTRATE, 15)
                          : discoverStraps(15));
        stack.pumpFor(1500);
        connector->currentAntHardwareController()->closeSession();
        stack.pumpFor(1000);
        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.chip->setInReach(kStrap, true);
        if (timed) {
            stack.pumpFor(3000);
            auto found = ant->cancelDeviceDiscovery();
            ASSERT_TRUE(found.has_value());
            ASSERT_EQ(found->size(), 1u) << "the stick put back was not scanned";
            EXPECT_EQ((*found)[0]->usDeviceId(), kStrap);
        } else {
            EXPECT_TRUE(heardWhileSearching(0)) << "the stick put back was not scanned";
            ASSERT_TRUE(stack.pumpUntil([&] { return recorder->completions() == 1; }, 15000));
            EXPECT_TRUE(recorder->heardStrapSince(0, true));
        }
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.pumpFor(500);
        EXPECT_FALSE(ant->isDiscovering());
        EXPECT_EQ(connector->availableChannelCount(), 8);
    }
}

}  // namespace
