#pragma once
// The sessions of one ANT transport, numbered, and the door through which what a session
// received reaches the ANT controller. A message carries the number of the session that
// received it and is delivered only while that session is open: what a session left on a
// receive queue (pages heard just before the stick was pulled or the bridge's serial connection
// dropped) never reaches a channel after its end, nor once the next session is open.
//
// Deliveries run one at a time. Closing a session waits for a delivery under way on another
// thread, so that once close() returns nothing of the session is being handled any more and
// what follows the end (the connections marked interrupted) is not undone by it; a delivery
// that closes its own session goes through at once. Whoever closes must therefore not hold a
// lock that a delivery takes, and a delivery must not wait for the thread that closes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class VLAntSessionGate {
  public:
    using Session = uint64_t;

    // A new session is open (one still open ends with it); its number.
    Session open();
    // No session is open once this returns, and no delivery of another thread is under way.
    void close();
    // The open session, if any.
    std::optional<Session> current() const;
    // Runs `deliver` when `session` is the open session; whether it ran.
    bool deliver(std::optional<Session> session, const std::function<void()>& deliver);

  private:
    mutable std::mutex mutex_;  // the fields below; nothing is called while it is held
    std::condition_variable idle_;
    std::optional<Session> open_;
    Session last_ = 0;
    int depth_ = 0;              // deliveries under way on the delivering thread (nested ones)
    std::thread::id deliverer_;  // the thread delivering, while depth_ > 0
};
