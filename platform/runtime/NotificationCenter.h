#pragma once
// Process-wide notifications: observers by name (and optionally by sender), called on the
// posting thread or on a given queue.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity only
    std::map<std::string, std::any> userInfo;
};

class NotificationCenter;

// Removes its observer when destroyed (move-only).
class NotificationObserver {
  public:
    NotificationObserver() = default;
    NotificationObserver(NotificationCenter* center, uint64_t token)
        : center_(center), token_(token) {}
    NotificationObserver(NotificationObserver&& other) noexcept { *this = std::move(other); }
    NotificationObserver& operator=(NotificationObserver&& other) noexcept;
    ~NotificationObserver() { remove(); }
    void remove();

  private:
    NotificationCenter* center_ = nullptr;
    uint64_t token_ = 0;
};

class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // `name` empty: every name; `object` null: any sender; `queue` null: the posting thread.
    [[nodiscard]] NotificationObserver addObserver(std::string name, const void* object,
                                                   Handler handler,
                                                   std::shared_ptr<DispatchQueue> queue = nullptr);
    void removeObserver(uint64_t token);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr,
              std::map<std::string, std::any> userInfo = {});

  private:
    struct Entry {
        uint64_t token;
        std::string name;
        const void* object;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<DispatchQueue> queue;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    uint64_t nextToken_ = 1;
};

}  // namespace platform
