// The connector on real queues: central and peripheral events on the Bluetooth queue's own
// thread, timers, delegate calls and data pulls on the test thread as the main run loop. Waits
// are bounded and end as soon as the awaited state is reached. Built with ThreadSanitizer
// (tools/test --tsan) this shows the transport's shared state is guarded.

#include <gtest/gtest.h>

#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "platform/runtime/Clock.h"

using namespace connectortest;

namespace {

// Runs the main queue until `done` holds or 10 s have passed.
template <class Predicate>
bool runMainUntil(Predicate done) {
    auto deadline = platform::Clock::now() + 10s;
    while (!done() && platform::Clock::now() < deadline)
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 20ms);
    return done();
}

TEST(ConnectorThreads, ConnectDropReconnectAndDisconnectOnRealQueues) {
    auto world = sim::ble::World::create();
    world->setLatency(2ms);
    world->setConnectLatency(5ms);
    world->addPeripheral(strap(kStrapA, {.linkDropsAt = {400ms}}));
    world->addPeripheral(strap(kStrapB, {.rssi = -90}));
    platform::ble::setDefaultBackend(world);

    VLHardwareConnector::Parts parts;
    parts.settings = VLConnectorSettings::inMemory();
    auto connector = VLHardwareConnector::create(parts);
    auto app = std::make_shared<RecordingDelegate>();
    connector->setDelegate(app);
    ASSERT_TRUE(connector->enableBTLE(true));
    ASSERT_TRUE(runMainUntil([&] { return connector->isBTLEEnabled(); }));
    connector->setSampleRate(0.05);

    auto named = connector->requestSensorConnection(heartRateRequest(kStrapA), 0, nullptr);
    auto nearby = connector->requestSensorConnection(heartRateRequest(), 5, nullptr);
    ASSERT_TRUE(named && nearby);
    named->setDelegate(app);

    auto statusSeen = [&](VLSensorConnectionStatus status) {
        std::lock_guard<std::mutex> lock(app->mutex);
        return std::count(app->statuses.begin(), app->statuses.end(), status);
    };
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
    ASSERT_TRUE(runMainUntil([&] { return statusSeen(VL_SENSOR_CONNECTION_STATUS_INTERRUPTED); }));
    ASSERT_TRUE(
        runMainUntil([&] { return statusSeen(VL_SENSOR_CONNECTION_STATUS_CONNECTED) >= 2; }));
    EXPECT_EQ(named->deviceUUIDString(), kStrapA);

    named->disconnect();
    nearby->disconnect();
    ASSERT_TRUE(runMainUntil([&] { return !named->isValid() && !nearby->isValid(); }));
    EXPECT_GT(app->ticks, 0);

    connector->enableBTLE(false);
    runMainUntil([&] { return connector->currentState() == 0; });
    EXPECT_EQ(connector->currentState(), 0);
    connector.reset();
    platform::ble::setDefaultBackend(nullptr);
    // Let the Bluetooth queue finish what it still holds.
    platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 50ms);
}

}  // namespace
