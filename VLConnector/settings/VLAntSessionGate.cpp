#include "VLConnector/settings/VLAntSessionGate.h"

VLAntSessionGate::Session VLAntSessionGate::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = ++last_;
    return *open_;
}

void VLAntSessionGate::close() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return depth_ == 0 || deliverer_ == self; });
    open_.reset();
}

std::optional<VLAntSessionGate::Session> VLAntSessionGate::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool VLAntSessionGate::deliver(std::optional<Session> session,
                               const std::function<void()>& deliver) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return depth_ == 0 || deliverer_ == self; });
        if (!session || session != open_)
            return false;
        ++depth_;
        deliverer_ = self;
    }
    struct Done {
        VLAntSessionGate& gate;
        ~Done() {
            {
                std::lock_guard<std::mutex> lock(gate.mutex_);
                if (--gate.depth_ == 0)
                    gate.deliverer_ = std::thread::id();
            }
            gate.idle_.notify_all();
        }
    } done{*this};
    deliver();
    return true;
}
