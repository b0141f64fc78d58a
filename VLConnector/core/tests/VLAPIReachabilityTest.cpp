#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "VLConnector/core/VLAPIReachability.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

using platform::NetworkReachability;
using Interfaces = std::vector<NetworkReachability::InterfaceAddress>;

NetworkReachability::InterfaceAddress iface(const char* address, bool loopback) {
    NetworkReachability::InterfaceAddress i;
    i.name = loopback ? "lo" : "eth0";
    i.up = i.running = true;
    i.loopback = loopback;
    i.family = AF_INET;
    inet_pton(AF_INET, address, i.address.data());
    inet_pton(AF_INET, loopback ? "255.0.0.0" : "255.255.255.0", i.netmask.data());
    return i;
}

class VLAPIReachabilityTest : public ::testing::Test {
  protected:
    void SetUp() override { use(Interfaces{iface("127.0.0.1", true), iface("10.0.0.5", false)}); }
    void TearDown() override { NetworkReachability::setInterfaceSource({}); }
    void use(std::optional<Interfaces> interfaces) {
        current = std::move(interfaces);
        NetworkReachability::setInterfaceSource([this] { return current; });
    }
    std::optional<Interfaces> current;
};

TEST_F(VLAPIReachabilityTest, ReachableFlags) {
    auto reachability = VLAPIReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(reachability);
    struct Case {
        uint32_t flags;
        bool reachable;
    };
    // Reachable, unless a connection is required for a transient one.
    const Case cases[] = {{0x2, true},  {0x7, false}, {0x6, true},    {0x3, true},
                          {0x5, false}, {0x0, false}, {0x20002, true}};
    for (const auto& c : cases)
        EXPECT_EQ(reachability->isReachableWithFlags(c.flags), c.reachable) << c.flags;
}

TEST_F(VLAPIReachabilityTest, QueriesAndTexts) {
    auto host = VLAPIReachability::reachabilityWithHostname("api.example.org");
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->reachableOnWWAN());
    EXPECT_EQ(host->reachabilityFlags(), 0x2u);
    EXPECT_TRUE(host->isReachable());
    EXPECT_TRUE(host->isReachableViaWiFi());
    EXPECT_FALSE(host->isReachableViaWWAN());
    EXPECT_FALSE(host->isConnectionRequired());
    EXPECT_FALSE(host->isConnectionOnDemand());
    EXPECT_FALSE(host->isInterventionRequired());
    EXPECT_EQ(host->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_EQ(host->currentReachabilityString(), "WiFi");
    EXPECT_EQ(host->currentReachabilityFlags(), "XR -------");
    EXPECT_EQ(host->description().rfind("<VLAPIReachability: 0x", 0), 0u);
    EXPECT_EQ(host->description().substr(host->description().size() - 14), " (XR -------)>");

    auto localhost = VLAPIReachability::reachabilityWithHostName("localhost");
    EXPECT_EQ(localhost->currentReachabilityFlags(), "XR -----ld");
    auto wifi = VLAPIReachability::reachabilityForLocalWiFi();
    EXPECT_EQ(wifi->currentReachabilityFlags(), "XR ------d");

    // Flags that cannot be read count as none.
    use(std::nullopt);
    EXPECT_EQ(host->reachabilityFlags(), 0u);
    EXPECT_FALSE(host->isReachable());
    EXPECT_EQ(host->currentReachabilityStatus(), NotReachable);
    EXPECT_EQ(host->currentReachabilityString(), "No Connection");
    EXPECT_EQ(host->currentReachabilityFlags(), "X- -------");

    EXPECT_FALSE(VLAPIReachability::reachabilityWithHostname(""));
    EXPECT_FALSE(VLAPIReachability::reachabilityWithAddress(nullptr));
}

TEST_F(VLAPIReachabilityTest, NotifierReportsChangesThroughBlocksAndNotification) {
    platform::ManualRuntime runtime;
    auto reachability = VLAPIReachability::reachabilityWithHostname("api.example.org");
    std::vector<std::string> events;
    reachability->setReachableBlock([&](VLAPIReachability& r) {
        EXPECT_TRUE(r.reachabilitySerialQueue()->isCurrent());
        events.push_back("reachable");
    });
    reachability->setUnreachableBlock([&](VLAPIReachability&) { events.push_back("unreachable"); });
    reachability->setReachabilityBlock([&](VLAPIReachability&, uint32_t flags) {
        events.push_back("flags " + std::to_string(flags));
    });
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, reachability.get(), [&](const platform::Notification&) {
            EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
            events.push_back("notification");
        });

    EXPECT_TRUE(reachability->startNotifier());
    EXPECT_TRUE(reachability->startNotifier());  // already running: registered once
    EXPECT_EQ(reachability->reachabilityObject(), reachability);

    use(Interfaces{iface("127.0.0.1", true)});
    runtime.advanceSeconds(NetworkReachability::kPollInterval);
    use(Interfaces{iface("127.0.0.1", true), iface("10.0.0.5", false)});
    runtime.advanceSeconds(NetworkReachability::kPollInterval);
    EXPECT_EQ(events, (std::vector<std::string>{"unreachable", "flags 0", "notification",
                                                "reachable", "flags 2", "notification"}));

    // Stopped: no block runs on later changes, and the object is no longer kept alive.
    reachability->stopNotifier();
    EXPECT_FALSE(reachability->reachabilityObject());
    use(Interfaces{iface("127.0.0.1", true)});
    runtime.advanceSeconds(10);
    EXPECT_EQ(events.size(), 6u);
}

}  // namespace
