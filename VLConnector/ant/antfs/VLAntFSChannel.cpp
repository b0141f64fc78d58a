#include "VLConnector/ant/antfs/VLAntFSChannel.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "ant_lib/system/DSIThread.h"
#include "platform/runtime/DispatchQueue.h"

VLAntFSChannel::VLAntFSChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber)
    : VLAntChannel(delegate, channelNumber) {
    // Searching: the pool never hands this slot out while the link holds it.
    currentState_ = kSearching;
}

VLAntFSChannel::~VLAntFSChannel() {
    stopThreads();
}

bool VLAntFSChannel::isStarted() const {
    std::lock_guard<std::mutex> lock(closeMutex_);
    return started_;
}

void VLAntFSChannel::closeLost() {
    if (bClosed_ || lost_.exchange(true))
        return;
    close();
    postConnectionLost();
}

bool VLAntFSChannel::startEngine(DSIANTMessageProcessor* engine,
                                 std::function<bool()> waitAndHandle,
                                 const std::function<bool()>& engineIdle) {
    {
        std::lock_guard<std::mutex> lock(closeMutex_);
        auto lib = antLib();
        if (isLost() || !lib || !lib->ANTFS_Init(engine, channelNumber()))
            return false;
        bClosed_ = false;
        started_ = true;
        bSerialThreadEnabled_ = true;
        bSerialThreadRunning_ = true;
        serialThread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "Serial_Thread");
            std::unique_lock<std::mutex> serialLock(serialMutex_);
            serialWake_.wait(serialLock, [this] { return !bSerialThreadEnabled_; });
            bSerialThreadRunning_ = false;
        });
        bAntFSThreadEnabled_ = true;
        bAntFSThreadRunning_ = true;
        const uint64_t generation = ++startGeneration_;
        std::weak_ptr<VLAntChannel> weak = weak_from_this();
        antFSThread_ =
            std::thread([this, weak, generation, waitAndHandle = std::move(waitAndHandle)] {
                pthread_setname_np(pthread_self(), "Response_Thread");
                bool engineOpen = true;
                while (bAntFSThreadEnabled_ && engineOpen)
                    engineOpen = waitAndHandle();
                bAntFSThreadRunning_ = false;
                if (engineOpen)
                    return;
                // Not ended here: a close holds the close lock while it waits for this thread.
                platform::DispatchQueue::main()->async([weak, generation] {
                    if (auto self = std::static_pointer_cast<VLAntFSChannel>(weak.lock()))
                        self->engineClosedUnderLink(generation);
                });
            });
    }
    DSIThread_Sleep(200);
    // The engine may still be initialising (its worker has not run yet); a request posted now
    // would be refused. Wait for it, at most 2 s of real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!bClosed_ && !engineIdle() && std::chrono::steady_clock::now() < deadline)
        DSIThread_Sleep(10);
    // A reset may have taken the link back meanwhile: then nothing of this start stands.
    return isStarted();
}

void VLAntFSChannel::engineClosedUnderLink(uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(closeMutex_);
        if (!started_ || bClosed_ || generation != startGeneration_)
            return;
        started_ = false;
        bClosed_ = true;
        stopThreads();
    }
    if (!lost_.exchange(true))
        postConnectionLost();
}

void VLAntFSChannel::detachEngine() {
    if (auto lib = antLib())
        lib->ANTFS_Close();
}

bool VLAntFSChannel::stopEngine(const std::function<bool()>& detachIfIdle) {
    std::lock_guard<std::mutex> lock(closeMutex_);
    if (!started_ || bClosed_ || !detachIfIdle())
        return false;
    started_ = false;
    stopThreads();
    return true;
}

void VLAntFSChannel::close() {
    std::lock_guard<std::mutex> lock(closeMutex_);
    if (std::exchange(started_, false))
        detachEngine();
    bClosed_ = true;
    stopThreads();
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
