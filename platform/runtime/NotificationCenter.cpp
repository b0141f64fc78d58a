#include "platform/runtime/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationObserver& NotificationObserver::operator=(NotificationObserver&& other) noexcept {
    if (this != &other) {
        remove();
        center_ = other.center_;
        token_ = other.token_;
        other.center_ = nullptr;
        other.token_ = 0;
    }
    return *this;
}

void NotificationObserver::remove() {
    if (center_)
        center_->removeObserver(token_);
    center_ = nullptr;
    token_ = 0;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationObserver NotificationCenter::addObserver(std::string name, const void* object,
                                                     Handler handler,
                                                     std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t token = nextToken_++;
    entries_.push_back({token, std::move(name), object,
                        std::make_shared<Handler>(std::move(handler)), std::move(queue)});
    return NotificationObserver(this, token);
}

void NotificationCenter::removeObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [token](const Entry& e) { return e.token == token; }),
                   entries_.end());
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Entry> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : entries_) {
            if (!e.name.empty() && e.name != notification.name)
                continue;
            if (e.object && e.object != notification.object)
                continue;
            matching.push_back(e);
        }
    }
    for (const Entry& e : matching) {
        if (e.queue) {
            auto handler = e.handler;
            e.queue->async([handler, notification] { (*handler)(notification); });
        } else {
            (*e.handler)(notification);
        }
    }
}

void NotificationCenter::post(std::string name, const void* object,
                              std::map<std::string, std::any> userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

}  // namespace platform
