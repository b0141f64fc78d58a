// The connector on real queues: central and peripheral events on the Bluetooth queue's own
// thread, timers, delegate calls and data pulls on the test thread as the main run loop. Waits
// are bounded and end as soon as the awaited state is reached; what the test awaits never
// depends on how fast the machine is (the test drops the link itself once it has seen the
// connection). Built with ThreadSanitizer (tools/test --tsan) this shows the transport's shared
// state is guarded.

#include <gtest/gtest.h>

#include <thread>

#include "VLConnector/btle/VLHardwareControllerBTLE.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "platform/runtime/Clock.h"
#include "sim/ble/SimMotionStrap.h"

using namespace connectortest;

namespace {

// How long a wait may take at most: generous, as the machine may be loaded (sanitizers, other
// builds); a wait ends as soon as what it awaits has come.
constexpr auto kPatience = 60s;

// Runs the main queue until `done` holds or kPatience has passed.
template <class Predicate>
bool runMainUntil(Predicate done) {
    auto deadline = platform::Clock::now() + kPatience;
    while (!done() && platform::Clock::now() < deadline)
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 20ms);
    return done();
}

class ConnectorThreads : public ::testing::Test {
  protected:
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<RecordingDelegate> app = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VLHardwareConnector> connector;
    std::shared_ptr<platform::DispatchQueue> bluetoothQueue;

    void SetUp() override {
        world->setLatency(2ms);
        world->setConnectLatency(5ms);
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        connector = VLHardwareConnector::create(parts);
        connector->setDelegate(app);
        ASSERT_TRUE(connector->enableBTLE(true));
        bluetoothQueue = connector->hardwareControllerBTLE()->centralManager()->queue();
        ASSERT_TRUE(runMainUntil([&] { return connector->isBTLEEnabled(); }));
    }

    // Also after a failed assertion: nothing the test started outlives it, and the Bluetooth
    // queue's thread has ended when it returns.
    void TearDown() override {
        connector->enableBTLE(false);
        EXPECT_TRUE(runMainUntil([&] { return connector->currentState() == 0; }));
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
        world.reset();
        if (!bluetoothQueue)
            return;
        // Whatever the two threads still hand each other runs out: a marker goes through the
        // Bluetooth queue while the main queue runs (work there may wait for the main thread),
        // until a round finds nothing more for the main thread.
        auto main = platform::DispatchQueue::main();
        for (bool busy = true; busy;) {
            auto passed = std::make_shared<std::atomic<bool>>(false);
            bluetoothQueue->async([passed] { *passed = true; });
            busy = false;
            while (!*passed)
                busy = main->drainMain(platform::Clock::now() + 5ms) || busy;
            busy = main->drainMain(platform::Clock::now()) || busy;
        }
        std::weak_ptr<platform::DispatchQueue> queue = bluetoothQueue;
        bluetoothQueue.reset();  // the last holder: the queue's thread is joined here
        EXPECT_TRUE(queue.expired());
    }

    int statusSeen(VLSensorConnectionStatus status) {
        std::lock_guard<std::mutex> lock(app->mutex);
        return static_cast<int>(std::count(app->statuses.begin(), app->statuses.end(), status));
    }
};

TEST_F(ConnectorThreads, ConnectDropReconnectAndDisconnectOnRealQueues) {
    world->addPeripheral(strap(kStrapA));
    world->addPeripheral(strap(kStrapB, {.rssi = -90}));
    connector->setSampleRate(0.05);

    auto named = connector->requestSensorConnection(heartRateRequest(kStrapA), 0, nullptr);
    auto nearby = connector->requestSensorConnection(heartRateRequest(), 5, nullptr);
    ASSERT_TRUE(named && nearby);
    named->setDelegate(app);

    ASSERT_TRUE(runMainUntil(
        [&] { return named->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED; }));
    // Pull snapshots on the main thread while values keep arriving on the Bluetooth queue.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(named->getBTLECommonData());
        named->hasData();
        named->timeSinceLastMessage();
        named->sensorSubType();
        named->getData();
        connector->getSensorConnections(VL_SENSORTYPE_NONE);
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 5ms);
    }

    const int connectedBefore = statusSeen(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    world->dropLink(kStrapA);
    ASSERT_TRUE(runMainUntil([&] { return statusSeen(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED); }));
    ASSERT_TRUE(runMainUntil([&] {
        return statusSeen(VL_SENSOR_CONNECTION_STATUS_CONNECTED) > connectedBefore &&
               named->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
    }));
    EXPECT_EQ(named->deviceUUIDString(), kStrapA);

    named->disconnect();
    nearby->disconnect();
    ASSERT_TRUE(runMainUntil([&] { return !named->isValid() && !nearby->isValid(); }));
    std::lock_guard<std::mutex> lock(app->mutex);
    EXPECT_GT(app->ticks, 0);
}

// A motion strap's calibration commands (activity type, calibration read, write part by part,
// and their end) asked on the main thread, while the strap's answers are decoded on the
// Bluetooth queue and a drop binds its control point anew there, taking over the command
// under way.
TEST_F(ConnectorThreads, StrapCalibrationCommandsMeetTheStrapsAnswersOnRealQueues) {
    auto motion = std::make_shared<sim::ble::SimMotionStrap>();
    world->addPeripheral(sim::ble::motionStrap(kStrapA, motion));
    auto connection = std::dynamic_pointer_cast<VLHeartrateConnection>(
        connector->requestSensorConnection(heartRateRequest(kStrapA), 0, nullptr));
    ASSERT_TRUE(connection);
    auto connected = [&] {
        return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
    };
    ASSERT_TRUE(runMainUntil(connected));

    auto profile = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileRunning>(6);
    // Commands back to back, each waiting its turn behind the ones asked before it while the
    // strap answers them on the Bluetooth queue; once the strap has taken a part of the write,
    // all of them are ended at once. Once it has taken enough parts the link drops, and the
    // commands go on against the new binding.
    auto taken = [&] { return motion->calibrationPartsWritten().size(); };
    bool dropped = false;
    auto deadline = platform::Clock::now() + kPatience;
    while (taken() < 150 && platform::Clock::now() < deadline) {
        connection->setActivityType(5);
        connection->getActivityCalibrationForActivityType(6);
        connection->setActivityCalibration(profile);
        const size_t before = taken();
        while (taken() == before && platform::Clock::now() < deadline)
            platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 1ms);
        connection->cancelActivityCalibrationCommand();
        if (!dropped && taken() >= 75) {
            dropped = true;
            world->dropLink(kStrapA);
        }
        platform::DispatchQueue::main()->drainMain(platform::Clock::now());
    }
    EXPECT_GE(taken(), 150u);
    EXPECT_TRUE(runMainUntil(connected));
    connection->cancelActivityCalibrationCommand();
    connection->disconnect();
    EXPECT_TRUE(runMainUntil([&] { return !connection->isValid(); }));
}

// What the application hears of the strap's stored sessions (on the main queue). A download
// asked while one of its kind is under way replaces it, which is answered as cancelled: that
// answer is the earlier one's, not a failure of the one asked.
struct SessionRecorder : VLVorlaActivitySessionManagementDelegate {
    std::vector<VLSessionSummaryList> lists;
    std::vector<VLSessionPtr> sessions;
    std::vector<VLOptionalBytes> storages;
    int failures = 0;
    int replaced = 0;

    void note(const VLOptionalError& error) {
        if (error && error->code == kUserCancelled)
            ++replaced;
        else
            ++failures;
    }
    void sensorConnectionDidCompleteActivitySessionListDownload(
        const VLHeartrateConnectionPtr&, const std::optional<VLSessionSummaryList>& list,
        const VLOptionalError& error) override {
        if (list && !error)
            lists.push_back(*list);
        else
            note(error);
    }
    void sensorConnectionDidCompleteActivitySessionDownload(const VLHeartrateConnectionPtr&,
                                                            const VLSessionPtr& session,
                                                            const VLOptionalError& error) override {
        if (session && !error)
            sessions.push_back(session);
        else
            note(error);
    }
    void sensorConnectionDidCompleteAllSessionStorageDownload(
        const VLHeartrateConnectionPtr&, const VLOptionalBytes& storage,
        const VLOptionalError& error) override {
        if (storage && !error)
            storages.push_back(storage);
        else
            note(error);
    }
    static constexpr int64_t kUserCancelled = 6;
};

// A motion strap's session list, session download and storage dump asked on the main thread,
// back to back, while the strap's answers and data parts are decoded on the Bluetooth queue and
// a drop binds its control point anew there; each download, asked alone at the end, still
// brings the strap's one session whole.
TEST_F(ConnectorThreads, StrapSessionDownloadsMeetTheStrapsAnswersOnRealQueues) {
    auto motion = std::make_shared<sim::ble::SimMotionStrap>();
    world->addPeripheral(sim::ble::motionStrap(kStrapA, motion));
    auto connection = std::dynamic_pointer_cast<VLHeartrateConnection>(
        connector->requestSensorConnection(heartRateRequest(kStrapA), 0, nullptr));
    ASSERT_TRUE(connection);
    auto sessions = std::make_shared<SessionRecorder>();
    connection->setActivitySessionManagementDelegate(sessions);
    auto connected = [&] {
        return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
    };
    ASSERT_TRUE(runMainUntil(connected));

    ASSERT_TRUE(connection->beginActivitySessionListDownload());
    ASSERT_TRUE(runMainUntil([&] { return !sessions->lists.empty(); }));
    ASSERT_EQ(sessions->lists[0].size(), 1u);
    const VLSessionSummaryPtr stored = sessions->lists[0][0];

    auto heard = [&] {
        return sessions->lists.size() + sessions->sessions.size() + sessions->storages.size() +
               static_cast<size_t>(sessions->failures + sessions->replaced);
    };
    bool dropped = false;
    auto deadline = platform::Clock::now() + kPatience;
    int asked = 0;
    for (int i = 0; heard() < 60 && platform::Clock::now() < deadline; ++i, ++asked) {
        switch (i % 3) {
            case 0:
                connection->beginActivitySessionListDownload();
                break;
            case 1:
                connection->beginActivitySessionDownloadWithSummary(stored);
                break;
            default:
                connection->beginAllSessionStorageDownload();
                break;
        }
        if (!dropped && heard() >= 30) {
            dropped = true;
            world->dropLink(kStrapA);
        }
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 1ms);
    }
    EXPECT_GE(heard(), 60u);
    ASSERT_TRUE(runMainUntil(connected));

    // Asked one at a time, each comes whole. Answers still on their way from the commands above
    // may end a try (a part out of sequence), each of those commands at most one: it is asked
    // again then, until they are through.
    auto fetch = [&](auto begin, const auto& results) {
        const auto giveUp = platform::Clock::now() + kPatience;
        for (int attempt = 0; attempt <= asked && platform::Clock::now() < giveUp; ++attempt) {
            const size_t had = results.size();
            const int failed = sessions->failures;
            if (!runMainUntil(begin))
                continue;
            if (runMainUntil([&] { return results.size() > had || sessions->failures > failed; }) &&
                results.size() > had)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(
        fetch([&] { return connection->beginActivitySessionListDownload(); }, sessions->lists));
    ASSERT_EQ(sessions->lists.back().size(), 1u);
    EXPECT_EQ(sessions->lists.back()[0]->startTimestamp(), stored->startTimestamp());
    ASSERT_TRUE(fetch([&] { return connection->beginActivitySessionDownloadWithSummary(stored); },
                      sessions->sessions));
    EXPECT_EQ(sessions->sessions.back()->datums().size(), 5u);
    ASSERT_TRUE(
        fetch([&] { return connection->beginAllSessionStorageDownload(); }, sessions->storages));
    EXPECT_EQ(*sessions->storages.back(), sim::ble::SimMotionStrap::storedSessionFile());

    connection->disconnect();
    EXPECT_TRUE(runMainUntil([&] { return !connection->isValid(); }));
}

// A transport on a thread of its own that reports its statuses and ends the link at once,
// while the main thread runs the connection tree: the application hears every status of the
// winner, in order, and the end last, however the two threads meet. (A "connected" that comes
// after the end is no news; here the winner's link is up and heard before the last statuses.)
class TransportOnItsThread : public VLSensorConnectionDelegatePrivate {
  public:
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return nullptr; }
    float connectionSignalEfficiency() override { return 0.0f; }
};

TEST(ConnectionTreeThreads, AWinnerEndedRightAfterItsLastStatusesIsHeardToTheEnd) {
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        auto link = std::make_shared<TransportOnItsThread>();
        auto child = VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE, 0, link});
        ASSERT_TRUE(child);
        child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        auto parent =
            VLSensorConnection::sensorConnectionForSensorType(VL_SENSORTYPE_HEARTRATE, {child});
        auto app = std::make_shared<RecordingDelegate>();
        parent->setDelegate(app);
        while (platform::DispatchQueue::main()->drainMain(platform::Clock::now())) {
        }
        {
            std::lock_guard<std::mutex> lock(app->mutex);
            app->statuses.clear();
        }

        auto heard = [&] {
            std::lock_guard<std::mutex> lock(app->mutex);
            return app->statuses;
        };
        std::thread linkUp(
            [child] { child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED); });
        bool up = runMainUntil([&] { return !heard().empty(); });
        linkUp.join();
        ASSERT_TRUE(up);

        std::thread transport([child] {
            child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
            child->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
            child->invalidate();
        });
        bool ended = runMainUntil([&] { return !parent->isValid() && heard().size() >= 4; });
        transport.join();
        while (platform::DispatchQueue::main()->drainMain(platform::Clock::now())) {
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(heard(), (std::vector<VLSensorConnectionStatus>{2, 3, 4, 0}));
        EXPECT_EQ(parent->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
}

}  // namespace
