#include "VLConnector/ant/antfs/VLAntFSChannel.h"

#include <pthread.h>

VLAntFSChannel::VLAntFSChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber)
    : VLAntChannel(delegate, channelNumber) {
    // Searching: the pool never hands this slot out while the link holds it.
    currentState_ = kSearching;
}

VLAntFSChannel::~VLAntFSChannel() {
    stopThreads();
}

void VLAntFSChannel::closeLost() {
    if (bClosed_ || lost_.exchange(true))
        return;
    close();
    postConnectionLost();
}

void VLAntFSChannel::startThreads(std::function<void()> waitAndHandle) {
    bSerialThreadEnabled_ = true;
    bSerialThreadRunning_ = true;
    serialThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "Serial_Thread");
        std::unique_lock<std::mutex> lock(serialMutex_);
        serialWake_.wait(lock, [this] { return !bSerialThreadEnabled_; });
        bSerialThreadRunning_ = false;
    });
    bAntFSThreadEnabled_ = true;
    bAntFSThreadRunning_ = true;
    antFSThread_ = std::thread([this, waitAndHandle = std::move(waitAndHandle)] {
        pthread_setname_np(pthread_self(), "Response_Thread");
        while (bAntFSThreadEnabled_)
            waitAndHandle();
        bAntFSThreadRunning_ = false;
    });
}

void VLAntFSChannel::stopThreads() {
    {
        std::lock_guard<std::mutex> lock(serialMutex_);
        bSerialThreadEnabled_ = false;
    }
    serialWake_.notify_all();
    if (serialThread_.joinable())
        serialThread_.join();
    bAntFSThreadEnabled_ = false;
    if (antFSThread_.joinable() && antFSThread_.get_id() != std::this_thread::get_id())
        antFSThread_.join();
}
