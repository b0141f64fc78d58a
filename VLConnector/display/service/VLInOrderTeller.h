#pragma once
// Calls made in the order they were queued, each once, by one thread at a time, with no lock
// held while one is made. A call queued while another is being made (from inside that call, or
// from another thread) is made after it, by the thread already making them: whoever is told may
// ask again, or wait for a thread that does, without being called inside its own call. A call
// that throws is written to the debug log, and the calls after it are still made.

#include <deque>
#include <functional>
#include <mutex>

class VLInOrderTeller {
  public:
    using Call = std::function<void()>;

    // `whose` names the calls' receiver in the debug log ("the display's delegate").
    explicit VLInOrderTeller(const char* whose) : whose_(whose) {}
    VLInOrderTeller(const VLInOrderTeller&) = delete;
    VLInOrderTeller& operator=(const VLInOrderTeller&) = delete;

    // Queues a call, made by the next `tell`.
    void queue(Call call);
    // Makes the calls queued, in order, until none is left; returns at once when another thread
    // is making them (that thread makes these too, in their turn).
    void tell();

  private:
    void make(const Call& call) const;

    const char* whose_;
    std::mutex mutex_;
    std::deque<Call> calls_;  // mutex_; queued and not yet made, in order
    bool telling_ = false;    // a thread makes the calls; mutex_
};
