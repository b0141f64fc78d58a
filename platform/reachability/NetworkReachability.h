#pragma once
// A reachability target: a host name or a socket address, with the flags that say whether it can
// be reached now, and a callback on a queue whenever they change.
//
// The flags come from the system's network interfaces (getifaddrs): a host name is reachable
// when some interface other than loopback is up with an address (no name lookup is made); an
// address when an interface of its family is up, directly when it lies on an interface's subnet
// or on the link-local network, locally when it is one of the machine's own addresses. Changes
// are found by looking again every kPollInterval while a queue is set.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Timer.h"

namespace platform {

enum ReachabilityFlag : uint32_t {
    kReachabilityTransientConnection = 0x1,
    kReachabilityReachable = 0x2,
    kReachabilityConnectionRequired = 0x4,
    kReachabilityConnectionOnTraffic = 0x8,
    kReachabilityInterventionRequired = 0x10,
    kReachabilityConnectionOnDemand = 0x20,
    kReachabilityIsLocalAddress = 0x10000,
    kReachabilityIsDirect = 0x20000,
};

class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
  public:
    using Callback = std::function<void(uint32_t flags)>;
    static constexpr double kPollInterval = 2.0;

    // One interface address as the flags see it (IPv4 in the first four bytes).
    struct InterfaceAddress {
        std::string name;
        bool up = false;
        bool running = false;
        bool loopback = false;
        int family = AF_UNSPEC;  // AF_INET or AF_INET6
        std::array<uint8_t, 16> address{};
        std::array<uint8_t, 16> netmask{};
    };
    // The machine's interface addresses; none when they cannot be read.
    using InterfaceSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;

    // None for an empty name. A numeric name is taken as that address.
    static std::shared_ptr<NetworkReachability> createWithName(const std::string& host);
    // None without an address or for a family other than IPv4 and IPv6.
    static std::shared_ptr<NetworkReachability> createWithAddress(const sockaddr* address);
    ~NetworkReachability();

    // None when the interfaces cannot be read.
    std::optional<uint32_t> getFlags() const;
    // None clears it.
    bool setCallback(Callback callback);
    // Starts watching for changes, reported on `queue`; none stops.
    bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue);

    // Replaces the system's interfaces (tests); none goes back to the system's.
    static void setInterfaceSource(InterfaceSource source);
    static std::optional<std::vector<InterfaceAddress>> systemInterfaces();

  private:
    NetworkReachability() = default;
    void poll();

    std::optional<std::string> host_;
    int family_ = AF_UNSPEC;
    std::array<uint8_t, 16> address_{};

    mutable std::mutex mutex_;
    Callback callback_;
    std::shared_ptr<Timer> timer_;
    std::optional<uint32_t> lastFlags_;
};

}  // namespace platform
