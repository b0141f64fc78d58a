// The scanner on real threads: its central manager's queue feeds the table while this thread
// runs the main queue (status tick, scan start, reports), as the program's main run loop does.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "VLConnector/discovery/VLBTLEDiscovery.h"
#include "VLConnector/discovery/VLDiscoveryManager.h"
#include "VLConnector/discovery/tests/DiscoveryTestSupport.h"
#include "platform/runtime/Clock.h"
#include "sim/ble/World.h"

namespace {

using namespace std::chrono_literals;
using platform::ble::Uuid;

sim::ble::PeripheralSpec numberedStrap(int index, const std::string& name) {
    sim::ble::PeripheralSpec spec;
    char id[40];
    std::snprintf(id, sizeof id, "11111111-2222-4333-8444-%012d", index);
    spec.identifier = id;
    spec.name = name;
    spec.advertisement.localName = name;
    spec.advertisement.serviceUuids = {*Uuid::fromString("180D")};
    return spec;
}

// Runs the main queue on this thread until `done` holds, for at most `limit`.
bool runMainUntil(const std::function<bool()>& done, platform::Duration limit) {
    auto main = platform::DispatchQueue::main();
    const auto deadline = platform::Clock::now() + limit;
    while (!done()) {
        if (platform::Clock::now() >= deadline)
            return false;
        main->drainMain(std::min(deadline, platform::Clock::now() + 20ms));
    }
    return true;
}

TEST(BTLEDiscoveryRealQueues, FindsLosesAndStops) {
    auto world = sim::ble::World::create();
    world->setAdvertisingInterval(20ms);
    world->setLatency(1ms);
    for (int i = 1; i <= 3; ++i)
        world->addPeripheral(numberedStrap(i, "Strap " + std::to_string(i)));

    auto recorder = std::make_shared<discoverytest::Recorder>();
    auto manager = VLDiscoveryManager::create({[world] { return VLBTLEDiscovery::create(world); }});
    manager->setDelegate(recorder);
    manager->discoverSensorTypes({VL_SENSORTYPE_HEARTRATE}, VL_NETWORKTYPE_BTLE);

    ASSERT_TRUE(runMainUntil([&] { return recorder->found.size() >= 3; }, 20s));
    EXPECT_EQ(manager->discoveredDevices().size(), 3u);

    // Renamed: each is lost and found again.
    for (int i = 1; i <= 3; ++i)
        world->addPeripheral(numberedStrap(i, "Renamed " + std::to_string(i)));
    ASSERT_TRUE(runMainUntil(
        [&] { return recorder->lost.size() >= 3 && recorder->found.size() >= 6; }, 20s));
    EXPECT_EQ(manager->discoveredDevices().size(), 3u);

    auto scanner = std::static_pointer_cast<VLBTLEDiscovery>(manager->btleDiscoveryManager());
    std::weak_ptr<platform::Timer> retryTimer = scanner->connectedDeviceRetryTimer();
    ASSERT_FALSE(retryTimer.expired());
    manager->cancelDiscovery();
    manager->setDelegate({});
    EXPECT_FALSE(scanner->isDiscovering());
    EXPECT_FALSE(scanner->centralManager()->isScanning());
    EXPECT_FALSE(scanner->isStatusCheckTimerRunning());
    // An event in flight on the scanner's queue may hold the last reference: wait until it is
    // gone, so that it is not freed on that queue while the process ends.
    std::weak_ptr<VLBTLEDiscovery> gone = scanner;
    scanner.reset();
    manager.reset();
    EXPECT_TRUE(runMainUntil([&] { return gone.expired(); }, 5s));
    // The retry timer ends a while after the scan: the test waits for it rather than leave it
    // pending on the main queue (where the next test would drop it and the timer never end).
    EXPECT_TRUE(runMainUntil([&] { return retryTimer.expired(); },
                             platform::seconds(VLBTLEDiscovery::kRetryTimerInvalidateDelay) + 10s));
}

}  // namespace
