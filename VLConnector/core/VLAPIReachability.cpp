#include "VLConnector/core/VLAPIReachability.h"

#include <netinet/in.h>

#include <cstdio>

#include "platform/runtime/NotificationCenter.h"

VLAPIReachability::VLAPIReachability(Target target)
    : reachabilitySerialQueue_(
          platform::DispatchQueue::create("com.kestivo.vlconnector.reachability")),
      reachabilityRef_(std::move(target)) {}

VLAPIReachability::~VLAPIReachability() {
    if (reachabilityRef_) {
        reachabilityRef_->setCallback(nullptr);
        reachabilityRef_->setDispatchQueue(nullptr);
    }
}

std::shared_ptr<VLAPIReachability> VLAPIReachability::initWithReachabilityRef(Target target) {
    if (!target)
        return nullptr;
    return std::shared_ptr<VLAPIReachability>(new VLAPIReachability(std::move(target)));
}

std::shared_ptr<VLAPIReachability> VLAPIReachability::reachabilityWithHostname(
    const std::string& hostname) {
    return initWithReachabilityRef(platform::NetworkReachability::createWithName(hostname));
}

std::shared_ptr<VLAPIReachability> VLAPIReachability::reachabilityWithAddress(
    const sockaddr* address) {
    return initWithReachabilityRef(platform::NetworkReachability::createWithAddress(address));
}

std::shared_ptr<VLAPIReachability> VLAPIReachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::shared_ptr<VLAPIReachability> VLAPIReachability::reachabilityForLocalWiFi() {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000);  // 169.254.0.0
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&linkLocal));
}

bool VLAPIReachability::startNotifier() {
    std::lock_guard lock(mutex_);
    if (reachabilityObject_)
        return true;
    std::weak_ptr<VLAPIReachability> weak = weak_from_this();
    reachabilityRef_->setCallback([weak](uint32_t flags) {
        if (auto self = weak.lock())
            self->reachabilityChanged(flags);
    });
    if (reachabilityRef_->setDispatchQueue(reachabilitySerialQueue_)) {
        reachabilityObject_ = shared_from_this();
        return true;
    }
    reachabilityRef_->setCallback(nullptr);
    reachabilityObject_.reset();
    return false;
}

void VLAPIReachability::stopNotifier() {
    std::shared_ptr<VLAPIReachability> released;
    {
        std::lock_guard lock(mutex_);
        reachabilityRef_->setCallback(nullptr);
        reachabilityRef_->setDispatchQueue(nullptr);
        released = std::move(reachabilityObject_);
    }
    // `released` may be the last reference: it goes outside the lock.
}

uint32_t VLAPIReachability::currentFlags() const {
    return reachabilityRef_->getFlags().value_or(0);
}

bool VLAPIReachability::isReachableWithFlags(uint32_t flags) const {
    if (!(flags & platform::kReachabilityReachable))
        return false;
    const uint32_t requiredAndTransient =
        platform::kReachabilityConnectionRequired | platform::kReachabilityTransientConnection;
    return (flags & requiredAndTransient) != requiredAndTransient;
}

bool VLAPIReachability::isReachable() const {
    auto flags = reachabilityRef_->getFlags();
    return flags && isReachableWithFlags(*flags);
}

bool VLAPIReachability::isReachableViaWiFi() const {
    return currentFlags() & platform::kReachabilityReachable;
}

bool VLAPIReachability::isConnectionRequired() const {
    return currentFlags() & platform::kReachabilityConnectionRequired;
}

bool VLAPIReachability::isConnectionOnDemand() const {
    const uint32_t flags = currentFlags();
    return (flags & platform::kReachabilityConnectionRequired) &&
           (flags & (platform::kReachabilityConnectionOnTraffic |
                     platform::kReachabilityConnectionOnDemand));
}

bool VLAPIReachability::isInterventionRequired() const {
    const uint32_t flags = currentFlags();
    return (flags & platform::kReachabilityConnectionRequired) &&
           (flags & platform::kReachabilityInterventionRequired);
}

VLNetworkStatus VLAPIReachability::currentReachabilityStatus() const {
    return isReachable() && isReachableViaWiFi() ? ReachableViaWiFi : NotReachable;
}

uint32_t VLAPIReachability::reachabilityFlags() const {
    return currentFlags();
}

std::string VLAPIReachability::currentReachabilityString() const {
    switch (currentReachabilityStatus()) {
        case ReachableViaWiFi:
            return "WiFi";
        case ReachableViaWWAN:
            return "Cellular";
        default:
            return "No Connection";
    }
}

std::string VLAPIReachability::currentReachabilityFlags() const {
    const uint32_t flags = currentFlags();
    auto letter = [flags](uint32_t bit, char c) { return (flags & bit) ? c : '-'; };
    std::string text = "X";
    text += letter(platform::kReachabilityReachable, 'R');
    text += ' ';
    text += letter(platform::kReachabilityConnectionRequired, 'c');
    text += letter(platform::kReachabilityTransientConnection, 't');
    text += letter(platform::kReachabilityInterventionRequired, 'i');
    text += letter(platform::kReachabilityConnectionOnTraffic, 'C');
    text += letter(platform::kReachabilityConnectionOnDemand, 'D');
    text += letter(platform::kReachabilityIsLocalAddress, 'l');
    text += letter(platform::kReachabilityIsDirect, 'd');
    return text;
}

std::string VLAPIReachability::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%#lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    return std::string("<VLAPIReachability: ") + address + " (" + currentReachabilityFlags() + ")>";
}

void VLAPIReachability::reachabilityChanged(uint32_t flags) {
    Block reachable, unreachable;
    FlagsBlock changed;
    {
        std::lock_guard lock(mutex_);
        reachable = reachableBlock_;
        unreachable = unreachableBlock_;
        changed = reachabilityBlock_;
    }
    if (isReachableWithFlags(flags)) {
        if (reachable)
            reachable(*this);
    } else if (unreachable) {
        unreachable(*this);
    }
    if (changed)
        changed(*this, flags);
    std::weak_ptr<VLAPIReachability> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification,
                                                               self.get());
    });
}

void VLAPIReachability::setReachableBlock(Block block) {
    std::lock_guard lock(mutex_);
    reachableBlock_ = std::move(block);
}

void VLAPIReachability::setUnreachableBlock(Block block) {
    std::lock_guard lock(mutex_);
    unreachableBlock_ = std::move(block);
}

void VLAPIReachability::setReachabilityBlock(FlagsBlock block) {
    std::lock_guard lock(mutex_);
    reachabilityBlock_ = std::move(block);
}

std::shared_ptr<VLAPIReachability> VLAPIReachability::reachabilityObject() const {
    std::lock_guard lock(mutex_);
    return reachabilityObject_;
}
