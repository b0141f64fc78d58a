#pragma once
// The REST client's reachability monitor over the platform's network reachability: calls the
// reachable block on its own serial queue whenever the host is found reachable, including once
// at start when it is reachable already (records queued by an earlier run then go out).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "VLConnector/rest/VLPFClient.h"
#include "platform/reachability/NetworkReachability.h"

class VLPFNetworkReachability : public VLPFReachability,
                                public std::enable_shared_from_this<VLPFNetworkReachability> {
  public:
    // None when the host cannot be watched.
    static std::shared_ptr<VLPFNetworkReachability> reachabilityWithHostname(
        const std::string& host);
    ~VLPFNetworkReachability() override;

    void setReachableBlock(std::function<void()> block) override;
    bool startNotifier() override;
    // Reachable, and not only through a connection that must first be set up.
    static bool isReachableWithFlags(uint32_t flags);

  private:
    explicit VLPFNetworkReachability(std::shared_ptr<platform::NetworkReachability> target);
    void report(uint32_t flags);

    std::shared_ptr<platform::NetworkReachability> target_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::mutex mutex_;
    std::function<void()> reachableBlock_;
    bool started_ = false;
};
