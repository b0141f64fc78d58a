#pragma once
// Watches whether a host or an address can be reached over the network and reports changes
// through blocks (on the object's own serial queue) and the "kReachabilityChangedNotification"
// notification (on the main queue). The REST client uses one for its backend's host, so that
// queued records go out when the network returns.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/reachability/NetworkReachability.h"
#include "platform/runtime/DispatchQueue.h"

inline constexpr const char* kReachabilityChangedNotification = "kReachabilityChangedNotification";

enum VLNetworkStatus : int32_t {
    NotReachable = 0,
    ReachableViaWWAN = 1,  // never on this platform
    ReachableViaWiFi = 2,
};

class VLAPIReachability : public std::enable_shared_from_this<VLAPIReachability> {
  public:
    using Block = std::function<void(VLAPIReachability&)>;
    using FlagsBlock = std::function<void(VLAPIReachability&, uint32_t flags)>;
    using Target = std::shared_ptr<platform::NetworkReachability>;

    // None when the platform refuses the target.
    static std::shared_ptr<VLAPIReachability> reachabilityWithHostname(const std::string& hostname);
    static std::shared_ptr<VLAPIReachability> reachabilityWithHostName(
        const std::string& hostname) {
        return reachabilityWithHostname(hostname);
    }
    static std::shared_ptr<VLAPIReachability> reachabilityWithAddress(const sockaddr* address);
    // 0.0.0.0.
    static std::shared_ptr<VLAPIReachability> reachabilityForInternetConnection();
    // The link-local network 169.254.0.0.
    static std::shared_ptr<VLAPIReachability> reachabilityForLocalWiFi();
    static std::shared_ptr<VLAPIReachability> initWithReachabilityRef(Target target);
    ~VLAPIReachability();

    // YES at once when running; the running notifier keeps the object alive until stopped.
    bool startNotifier();
    void stopNotifier();

    bool isReachableWithFlags(uint32_t flags) const;
    bool isReachable() const;
    bool isReachableViaWWAN() const { return false; }
    bool isReachableViaWiFi() const;
    bool isConnectionRequired() const;
    bool connectionRequired() const { return isConnectionRequired(); }
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    VLNetworkStatus currentReachabilityStatus() const;
    uint32_t reachabilityFlags() const;
    std::string currentReachabilityString() const;
    // "X" and nine flag letters, "-" for each clear bit: "XR -------" for flags 0x2.
    std::string currentReachabilityFlags() const;
    std::string description() const;

    // On the serial queue, from the platform.
    void reachabilityChanged(uint32_t flags);

    void setReachableBlock(Block block);
    void setUnreachableBlock(Block block);
    void setReachabilityBlock(FlagsBlock block);
    std::shared_ptr<VLAPIReachability> reachabilityObject() const;
    bool reachableOnWWAN() const { return reachableOnWWAN_; }
    void setReachableOnWWAN(bool value) { reachableOnWWAN_ = value; }
    const Target& reachabilityRef() const { return reachabilityRef_; }
    const std::shared_ptr<platform::DispatchQueue>& reachabilitySerialQueue() const {
        return reachabilitySerialQueue_;
    }

  private:
    explicit VLAPIReachability(Target target);
    // The current flags; none set when they cannot be read.
    uint32_t currentFlags() const;

    mutable std::mutex mutex_;
    Block reachableBlock_;
    Block unreachableBlock_;
    FlagsBlock reachabilityBlock_;
    std::shared_ptr<platform::DispatchQueue> reachabilitySerialQueue_;
    std::shared_ptr<VLAPIReachability> reachabilityObject_;
    bool reachableOnWWAN_ = true;
    Target reachabilityRef_;
};
