// The REST client's reachability monitor over the platform's interfaces, on the manual clock.

#include <gtest/gtest.h>

#include "VLConnector/rest/VLPFNetworkReachability.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

platform::NetworkReachability::InterfaceAddress ethernet(bool up) {
    platform::NetworkReachability::InterfaceAddress a;
    a.name = "eth0";
    a.up = a.running = up;
    a.family = AF_INET;
    a.address = {192, 168, 1, 20};
    a.netmask = {255, 255, 255, 0};
    return a;
}

}  // namespace

TEST(PFNetworkReachability, ReachableAtStartAndOnEveryReturn) {
    platform::ManualRuntime runtime;
    bool up = true;
    platform::NetworkReachability::setInterfaceSource([&] {
        return std::optional<std::vector<platform::NetworkReachability::InterfaceAddress>>{
            {ethernet(up)}};
    });
    auto monitor = VLPFNetworkReachability::reachabilityWithHostname("backend.example");
    ASSERT_TRUE(monitor);
    int reports = 0;
    monitor->setReachableBlock([&] { ++reports; });
    EXPECT_TRUE(monitor->startNotifier());
    EXPECT_TRUE(monitor->startNotifier());
    runtime.runUntilIdle();
    EXPECT_EQ(reports, 1);

    up = false;
    runtime.advanceSeconds(5);
    EXPECT_EQ(reports, 1);
    up = true;
    runtime.advanceSeconds(5);
    EXPECT_EQ(reports, 2);
    monitor.reset();
    platform::NetworkReachability::setInterfaceSource(nullptr);
}

TEST(PFNetworkReachability, FlagsThatCountAsReachable) {
    EXPECT_TRUE(VLPFNetworkReachability::isReachableWithFlags(0x2));
    EXPECT_FALSE(VLPFNetworkReachability::isReachableWithFlags(0x7));
    EXPECT_TRUE(VLPFNetworkReachability::isReachableWithFlags(0x6));
    EXPECT_FALSE(VLPFNetworkReachability::isReachableWithFlags(0x0));
}
