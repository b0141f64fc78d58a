#include "VLConnector/rest/VLPFNetworkReachability.h"

std::shared_ptr<VLPFNetworkReachability> VLPFNetworkReachability::reachabilityWithHostname(
    const std::string& host) {
    auto target = platform::NetworkReachability::createWithName(host);
    if (!target)
        return nullptr;
    return std::shared_ptr<VLPFNetworkReachability>(new VLPFNetworkReachability(target));
}

VLPFNetworkReachability::VLPFNetworkReachability(
    std::shared_ptr<platform::NetworkReachability> target)
    : target_(std::move(target)),
      queue_(platform::DispatchQueue::create("com.kestivo.vlconnector.rest.reachability")) {}

VLPFNetworkReachability::~VLPFNetworkReachability() {
    target_->setCallback(nullptr);
    target_->setDispatchQueue(nullptr);
}

bool VLPFNetworkReachability::isReachableWithFlags(uint32_t flags) {
    bool required = flags & platform::kReachabilityConnectionRequired;
    bool transient = flags & platform::kReachabilityTransientConnection;
    return (flags & platform::kReachabilityReachable) && !(required && transient);
}

void VLPFNetworkReachability::setReachableBlock(std::function<void()> block) {
    std::lock_guard<std::mutex> lock(mutex_);
    reachableBlock_ = std::move(block);
}

void VLPFNetworkReachability::report(uint32_t flags) {
    if (!isReachableWithFlags(flags))
        return;
    std::function<void()> block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        block = reachableBlock_;
    }
    if (block)
        block();
}

bool VLPFNetworkReachability::startNotifier() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_)
            return true;
        started_ = true;
    }
    std::weak_ptr<VLPFNetworkReachability> weak = weak_from_this();
    target_->setCallback([weak](uint32_t flags) {
        if (auto self = weak.lock())
            self->report(flags);
    });
    if (!target_->setDispatchQueue(queue_))
        return false;
    if (auto flags = target_->getFlags()) {
        uint32_t now = *flags;
        queue_->async([weak, now] {
            if (auto self = weak.lock())
                self->report(now);
        });
    }
    return true;
}
