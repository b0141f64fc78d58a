#include "VLConnector/ant/radio/link/VLResponseQueue.h"

#include "VLConnector/ant/radio/link/VLANTLib.h"

namespace {
constexpr uint8_t kTransferSent = 0x05;
constexpr uint8_t kTransferFailed = 0x06;
constexpr uint8_t kChannelClosed = 0x07;
constexpr uint8_t kChannelNotOpened = 0x16;
}  // namespace

bool VLResponseQueue::send(const Message& message, Ended ended) {
    auto entry = std::make_shared<Entry>();
    entry->message = message;
    entry->ended = std::move(ended);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
        if (entries_.front() != entry)
            return true;  // goes once the ones before it ended
        entry->written = true;
    }
    if (write(*entry))
        return true;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!entries_.empty() && entries_.front() == entry) {
            entries_.pop_front();
            refused = true;
        }
    }
    writeNext();  // one queued behind it meanwhile
    // Ended meanwhile by an event of the radio's: it was told there.
    return !refused;
}

bool VLResponseQueue::processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return false;
    const bool failed = eventCode == kTransferFailed || eventCode == VL_ANT_EVENT_NO_ACK_RESULT;
    const bool closed = eventCode == kChannelClosed || eventCode == kChannelNotOpened;
    if (eventCode != kTransferSent && !failed && !closed)
        return false;
    std::shared_ptr<Entry> entry;
    bool resend = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With nothing on its way, the event is of no message of the queue's.
        if (entries_.empty() || !entries_.front()->written)
            return false;
        entry = entries_.front();
        if (failed && entry->resends < kMaxResends) {
            ++entry->resends;
            resend = true;
        }
    }
    if (eventCode == kTransferSent) {
        end(entry, true);
        return true;
    }
    if (!resend || !write(*entry))
        end(entry, false);
    return false;
}

bool VLResponseQueue::write(const Entry& entry) {
    Writer writer;
    std::shared_ptr<VLANTLib> lib;
    uint8_t channel = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer = writer_;
        lib = antLib_;
        channel = channelNumber_;
    }
    if (writer)
        return writer(channel, entry.message);
    return lib && lib->SendAcknowledgedDataAsync(channel, entry.message.data(), kAckTimeout);
}

void VLResponseQueue::writeNext() {
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (entries_.empty() || entries_.front()->written)
                return;
            entry = entries_.front();
            entry->written = true;
        }
        if (write(*entry))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (entries_.empty() || entries_.front() != entry)
                return;  // ended meanwhile, and the next one went from there
            entries_.pop_front();
        }
        if (entry->ended)
            entry->ended(false);
    }
}

void VLResponseQueue::end(const std::shared_ptr<Entry>& entry, bool acknowledged) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.empty() || entries_.front() != entry)
            return;  // ended already
        entries_.pop_front();
    }
    if (entry->ended)
        entry->ended(acknowledged);
    writeNext();
}

bool VLResponseQueue::isEmpty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.empty();
}

size_t VLResponseQueue::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void VLResponseQueue::setWriter(Writer writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = std::move(writer);
}

std::shared_ptr<VLANTLib> VLResponseQueue::antLib() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antLib_;
}

void VLResponseQueue::setAntLib(std::shared_ptr<VLANTLib> lib) {
    std::lock_guard<std::mutex> lock(mutex_);
    antLib_ = std::move(lib);
}

uint8_t VLResponseQueue::channelNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channelNumber_;
}

void VLResponseQueue::setChannelNumber(uint8_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channelNumber_ = channel;
}
