#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>

#include "platform/reachability/NetworkReachability.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using namespace std::chrono_literals;
using platform::NetworkReachability;
using Interfaces = std::vector<NetworkReachability::InterfaceAddress>;

NetworkReachability::InterfaceAddress iface(const char* name, const char* address,
                                            const char* netmask, bool loopback = false,
                                            bool up = true) {
    NetworkReachability::InterfaceAddress i;
    i.name = name;
    i.up = up;
    i.running = up;
    i.loopback = loopback;
    i.family = std::string(address).find(':') == std::string::npos ? AF_INET : AF_INET6;
    inet_pton(i.family, address, i.address.data());
    inet_pton(i.family, netmask, i.netmask.data());
    return i;
}

const Interfaces kLoopbackOnly = {
    iface("lo", "127.0.0.1", "255.0.0.0", true),
    iface("lo", "::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true)};
const Interfaces kWired = {kLoopbackOnly[0], kLoopbackOnly[1],
                           iface("eth0", "192.168.1.20", "255.255.255.0")};
const Interfaces kWiredDown = {kLoopbackOnly[0], kLoopbackOnly[1],
                               iface("eth0", "192.168.1.20", "255.255.255.0", false, false)};
const Interfaces kIPv6LinkLocalOnly = {kLoopbackOnly[0],
                                       iface("eth0", "fe80::1", "ffff:ffff:ffff:ffff::")};

class NetworkReachabilityTest : public ::testing::Test {
  protected:
    void TearDown() override { NetworkReachability::setInterfaceSource({}); }
    void use(std::optional<Interfaces> interfaces) {
        current = std::move(interfaces);
        NetworkReachability::setInterfaceSource([this] { return current; });
    }
    std::optional<Interfaces> current;
};

std::shared_ptr<NetworkReachability> ipv4(const char* text) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, text, &in.sin_addr);
    return NetworkReachability::createWithAddress(reinterpret_cast<const sockaddr*>(&in));
}

TEST_F(NetworkReachabilityTest, FlagsFromTheInterfaces) {
    using namespace platform;
    const uint32_t R = kReachabilityReachable, L = kReachabilityIsLocalAddress,
                   D = kReachabilityIsDirect;
    struct Case {
        const char* label;
        std::shared_ptr<NetworkReachability> target;
        Interfaces interfaces;
        uint32_t flags;
    };
    const Case cases[] = {
        {"host, wired", NetworkReachability::createWithName("api.example.org"), kWired, R},
        {"host, loopback only", NetworkReachability::createWithName("api.example.org"),
         kLoopbackOnly, 0},
        {"host, interface down", NetworkReachability::createWithName("api.example.org"), kWiredDown,
         0},
        {"host, IPv6 link-local only", NetworkReachability::createWithName("api.example.org"),
         kIPv6LinkLocalOnly, 0},
        {"localhost", NetworkReachability::createWithName("localhost"), kLoopbackOnly, R | L | D},
        {"numeric host is an address", NetworkReachability::createWithName("127.0.0.1"),
         kLoopbackOnly, R | L | D},
        {"internet, wired", ipv4("0.0.0.0"), kWired, R},
        {"internet, nothing up", ipv4("0.0.0.0"), kWiredDown, 0},
        {"link-local network", ipv4("169.254.0.0"), kWired, R | D},
        {"own address", ipv4("192.168.1.20"), kWired, R | L | D},
        {"same subnet", ipv4("192.168.1.1"), kWired, R | D},
        {"elsewhere", ipv4("203.0.113.9"), kWired, R},
        {"IPv6 loopback", NetworkReachability::createWithName("::1"), kLoopbackOnly, R | L | D},
        {"IPv6 elsewhere, no IPv6 route", NetworkReachability::createWithName("2001:db8::1"),
         kWired, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.target) << c.label;
        use(c.interfaces);
        EXPECT_EQ(c.target->getFlags(), c.flags) << c.label;
    }
    use(std::nullopt);
    EXPECT_EQ(ipv4("0.0.0.0")->getFlags(), std::nullopt);
}

TEST_F(NetworkReachabilityTest, RefusesTargetsItCannotWatch) {
    EXPECT_FALSE(NetworkReachability::createWithName(""));
    EXPECT_FALSE(NetworkReachability::createWithAddress(nullptr));
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    EXPECT_FALSE(NetworkReachability::createWithAddress(&unix));
}

TEST_F(NetworkReachabilityTest, ReportsChangesOnTheQueueUntilStopped) {
    platform::ManualRuntime runtime;
    use(kWired);
    auto target = NetworkReachability::createWithName("api.example.org");
    auto queue = platform::DispatchQueue::create("reachability test");
    std::vector<uint32_t> reports;
    target->setCallback([&](uint32_t flags) {
        EXPECT_TRUE(queue->isCurrent());
        reports.push_back(flags);
    });
    ASSERT_TRUE(target->setDispatchQueue(queue));

    runtime.advanceSeconds(5);
    EXPECT_TRUE(reports.empty());  // nothing changed
    use(kWiredDown);
    runtime.advanceSeconds(NetworkReachability::kPollInterval);
    use(kWired);
    runtime.advanceSeconds(NetworkReachability::kPollInterval);
    EXPECT_EQ(reports, (std::vector<uint32_t>{0, platform::kReachabilityReachable}));

    target->setDispatchQueue(nullptr);
    use(kWiredDown);
    runtime.advanceSeconds(10);
    EXPECT_EQ(reports.size(), 2u);
}

TEST(SystemInterfaces, ReadsTheMachinesInterfaces) {
    // Whatever the machine has, its loopback is among them and the flags can be read.
    auto interfaces = NetworkReachability::systemInterfaces();
    ASSERT_TRUE(interfaces);
    EXPECT_TRUE(NetworkReachability::createWithName("localhost")->getFlags());
}

}  // namespace
