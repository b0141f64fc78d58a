#pragma once
// First-in first-out queue of response codes; the owner guards it with its own lock.

#include <cstdint>
#include <deque>

template <typename T>
class DSIResponseQueue {
  public:
    void AddResponse(T response) { queue_.push_back(response); }
    // The oldest response, or 0 when none is queued.
    T GetResponse() {
        if (queue_.empty())
            return static_cast<T>(0);
        const T response = queue_.front();
        queue_.pop_front();
        return response;
    }
    bool isEmpty() const { return queue_.empty(); }
    void Clear() { queue_.clear(); }

  private:
    std::deque<T> queue_;
};
