#pragma once
// Lets a thread call out to receivers (callbacks, message processors) that other threads may
// replace or remove, without holding a lock while it calls. A delivery marks the gate busy for
// as long as it calls out; deliveries run one at a time. A change waits until no delivery of
// another thread is under way, so that once a change returns, a replaced or removed receiver is
// not called again; a change made by the delivering thread itself (a receiver that replaces or
// removes itself or another from inside its call) goes through at once, and so does a delivery
// the delivering thread makes from inside its own (it nests in it).
//
// The gate's lock is held only to mark a delivery and while a change is made: the receivers are
// read under it (or, by the delivering thread, while its delivery runs) and nothing is called
// under it. Whoever changes must not hold a lock that a receiver takes, as the change may wait
// for that receiver's call to end.

#include <condition_variable>
#include <mutex>
#include <thread>

class DSIDeliveryGate {
  public:
    // A delivery under way; the receivers it reads do not change meanwhile but through itself.
    class Delivery {
      public:
        explicit Delivery(DSIDeliveryGate& gate) : gate_(gate) {
            const std::thread::id self = std::this_thread::get_id();
            std::unique_lock<std::mutex> lock(gate_.mutex_);
            gate_.idle_.wait(lock, [&] { return !gate_.busy_ || gate_.deliverer_ == self; });
            gate_.busy_ = true;
            gate_.deliverer_ = self;
            ++gate_.depth_;
        }
        ~Delivery() {
            {
                std::lock_guard<std::mutex> lock(gate_.mutex_);
                if (--gate_.depth_ > 0)
                    return;
                gate_.busy_ = false;
                gate_.deliverer_ = std::thread::id();
            }
            gate_.idle_.notify_all();
        }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

      private:
        DSIDeliveryGate& gate_;
    };

    // A change of the receivers, made while it lives (the gate's lock is held).
    class Change {
      public:
        explicit Change(DSIDeliveryGate& gate) : lock_(gate.mutex_) {
            const std::thread::id self = std::this_thread::get_id();
            gate.idle_.wait(lock_, [&] { return !gate.busy_ || gate.deliverer_ == self; });
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

      private:
        std::unique_lock<std::mutex> lock_;
    };

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;          // under mutex_
    std::thread::id deliverer_;  // under mutex_
    int depth_ = 0;              // deliveries of the deliverer under way, nested; under mutex_
};
