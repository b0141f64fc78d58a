#include "platform/reachability/NetworkReachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

namespace {

std::mutex gSourceMutex;
NetworkReachability::InterfaceSource gSource;

NetworkReachability::InterfaceSource currentSource() {
    std::lock_guard lock(gSourceMutex);
    return gSource ? gSource
                   : NetworkReachability::InterfaceSource(NetworkReachability::systemInterfaces);
}

size_t addressLength(int family) {
    return family == AF_INET ? 4 : 16;
}

bool readAddress(const sockaddr* sa, int* family, std::array<uint8_t, 16>* out) {
    if (!sa)
        return false;
    out->fill(0);
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        std::memcpy(out->data(), &in->sin_addr, 4);
        *family = AF_INET;
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(out->data(), &in6->sin6_addr, 16);
        *family = AF_INET6;
        return true;
    }
    return false;
}

bool isZero(int family, const std::array<uint8_t, 16>& a) {
    return std::all_of(a.begin(), a.begin() + addressLength(family),
                       [](uint8_t b) { return b == 0; });
}

bool isLoopback(int family, const std::array<uint8_t, 16>& a) {
    if (family == AF_INET)
        return a[0] == 127;
    static const std::array<uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a == one;
}

bool isLinkLocal(int family, const std::array<uint8_t, 16>& a) {
    if (family == AF_INET)
        return a[0] == 169 && a[1] == 254;
    return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
}

bool sameSubnet(int family, const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b,
                const std::array<uint8_t, 16>& mask) {
    if (isZero(family, mask))
        return false;
    for (size_t i = 0; i < addressLength(family); ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i]))
            return false;
    }
    return true;
}

uint32_t flagsFor(const std::optional<std::string>& host, int family,
                  const std::array<uint8_t, 16>& address,
                  const std::vector<NetworkReachability::InterfaceAddress>& interfaces) {
    auto active = [](const NetworkReachability::InterfaceAddress& i) { return i.up && i.running; };
    // An interface that carries traffic beyond this machine: not loopback, and for IPv6 not
    // only a link-local address.
    auto outward = [&](const NetworkReachability::InterfaceAddress& i) {
        return active(i) && !i.loopback &&
               !(i.family == AF_INET6 && isLinkLocal(AF_INET6, i.address));
    };
    const uint32_t local =
        kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;

    if (host) {
        if (*host == "localhost") {
            bool loopbackUp = std::any_of(interfaces.begin(), interfaces.end(),
                                          [&](const auto& i) { return active(i) && i.loopback; });
            return loopbackUp ? local : 0;
        }
        const bool up = std::any_of(interfaces.begin(), interfaces.end(), outward);
        return up ? uint32_t{kReachabilityReachable} : 0u;
    }

    if (isLoopback(family, address)) {
        bool loopbackUp = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& i) {
            return active(i) && i.loopback && i.family == family;
        });
        return loopbackUp ? local : 0;
    }
    uint32_t flags = 0;
    for (const auto& i : interfaces) {
        if (!active(i) || i.family != family)
            continue;
        if (!isZero(family, address) && i.address == address)
            return local;
        if (i.loopback)
            continue;
        if (isLinkLocal(family, address) || sameSubnet(family, address, i.address, i.netmask))
            flags = kReachabilityReachable | kReachabilityIsDirect;
        else if (!flags && outward(i))
            flags = kReachabilityReachable;
    }
    return flags;
}

}  // namespace

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(const std::string& host) {
    if (host.empty())
        return nullptr;
    std::shared_ptr<NetworkReachability> target(new NetworkReachability());
    sockaddr_in in{};
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        readAddress(reinterpret_cast<const sockaddr*>(&in), &target->family_, &target->address_);
    } else if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        readAddress(reinterpret_cast<const sockaddr*>(&in6), &target->family_, &target->address_);
    } else {
        target->host_ = host;
    }
    return target;
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(
    const sockaddr* address) {
    std::shared_ptr<NetworkReachability> target(new NetworkReachability());
    if (!readAddress(address, &target->family_, &target->address_))
        return nullptr;
    return target;
}

NetworkReachability::~NetworkReachability() {
    if (timer_)
        timer_->invalidate();
}

std::optional<uint32_t> NetworkReachability::getFlags() const {
    auto interfaces = currentSource()();
    if (!interfaces)
        return std::nullopt;
    return flagsFor(host_, family_, address_, *interfaces);
}

bool NetworkReachability::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

bool NetworkReachability::setDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
    std::shared_ptr<Timer> old;
    std::shared_ptr<Timer> timer;
    if (queue) {
        std::weak_ptr<NetworkReachability> weak = weak_from_this();
        timer = Timer::scheduled(
            seconds(kPollInterval), true,
            [weak] {
                if (auto self = weak.lock())
                    self->poll();
            },
            queue);
    }
    const auto flags = queue ? getFlags() : std::nullopt;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(timer_, timer);
        lastFlags_ = flags;
    }
    if (old)
        old->invalidate();
    return true;
}

void NetworkReachability::poll() {
    const auto flags = getFlags();
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (!timer_ || flags == lastFlags_)
            return;
        lastFlags_ = flags;
        callback = callback_;
    }
    if (callback)
        callback(flags.value_or(0));
}

void NetworkReachability::setInterfaceSource(InterfaceSource source) {
    std::lock_guard lock(gSourceMutex);
    gSource = std::move(source);
}

std::optional<std::vector<NetworkReachability::InterfaceAddress>>
NetworkReachability::systemInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        InterfaceAddress entry;
        if (!readAddress(ifa->ifa_addr, &entry.family, &entry.address))
            continue;
        int maskFamily = entry.family;
        if (ifa->ifa_netmask && ifa->ifa_netmask->sa_family == entry.family)
            readAddress(ifa->ifa_netmask, &maskFamily, &entry.netmask);
        entry.name = ifa->ifa_name ? ifa->ifa_name : "";
        entry.up = ifa->ifa_flags & IFF_UP;
        entry.running = ifa->ifa_flags & IFF_RUNNING;
        entry.loopback = ifa->ifa_flags & IFF_LOOPBACK;
        out.push_back(entry);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace platform
