#include "VLConnector/sensors/transfer/VLBTLEDataTransferCh.h"

#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/Clock.h"

VLBTLEDataTransferCh::VLBTLEDataTransferCh() {
    setCharacteristicType(kCharacteristicNumber);
}

VLBTLEDataTransferCh::~VLBTLEDataTransferCh() {
    cancelTimer_.cancel();
    packetTimer_.cancel();
}

std::shared_ptr<VLBTLEDataTransferDelegate> VLBTLEDataTransferCh::transferDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transferDelegate_;
}

void VLBTLEDataTransferCh::setTransferDelegate(std::shared_ptr<VLBTLEDataTransferDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    transferDelegate_ = std::move(d);
}

bool VLBTLEDataTransferCh::isTransferring() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return txData_ != nullptr;
}

bool VLBTLEDataTransferCh::isTransferReady() const {
    if (!isLinkReady())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return isIdleLocked();
}

bool VLBTLEDataTransferCh::isLinkReady() const {
    auto c = characteristic();
    auto p = peripheral();
    return c && p && c->isNotifying() && p->isConnected();
}

bool VLBTLEDataTransferCh::isIdleLocked() const {
    return !txData_ && !transferCanceled_ && !outcomeOnItsWay_;
}

void VLBTLEDataTransferCh::notifyDelegate(std::function<void(VLBTLEDataTransferDelegate&)> call) {
    auto delegate = transferDelegate();
    if (!delegate)
        return;
    VLRunOnMainThread([delegate, call = std::move(call)] { call(*delegate); });
}

bool VLBTLEDataTransferCh::performDataTransfer(const std::optional<std::vector<uint8_t>>& data) {
    if (!isLinkReady())
        return false;
    if (data && data->size() > kMaxBlobSize) {
        // Its length cannot be announced: the device would take a wrong length for the blob.
        VL_DEBUG_LOG("%s: a blob of %zu bytes is longer than a transfer can announce (%zu)",
                     description().c_str(), data->size(), kMaxBlobSize);
        return false;
    }
    {
        // Whether the channel is free and taking it are one step: of two uploads asked at once
        // one starts, and a cancel asked stays asked until its end is told.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isIdleLocked())
            return false;
        if (data) {
            txData_ = std::make_shared<VLBTLEDataStream>(*data);
            txData_->resetPointer();
            ++upload_;
        }
    }
    if (!data) {
        const uint8_t clear[] = {0x0C};
        writeNoted(clear);
        return false;
    }
    stopCommandTransmit();
    totalBytesSent_ = 0;
    sendHashCheck();
    return true;
}

uint8_t VLBTLEDataTransferCh::sendHashCheck() {
    std::shared_ptr<VLBTLEDataStream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream = txData_;
    }
    if (!stream)
        return 0;
    std::vector<uint8_t> packet;
    packet.reserve(20);
    uint8_t opcode = stream->encodeHashCheckPacket(packet);
    if (opcode) {
        awaitPacketAnswer(opcode);
        writeUploadPacket(packet);
    }
    return opcode;
}

bool VLBTLEDataTransferCh::sendInitTransferRequest() {
    std::shared_ptr<VLBTLEDataStream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream = txData_;
    }
    if (!stream || !characteristic())
        return false;
    stream->resetPointer();
    uint16_t length = static_cast<uint16_t>(stream->dataSize());
    uint16_t crc = stream->dataCRC();
    const uint8_t packet[] = {kInitTransferOpcode,
                              0x01,
                              static_cast<uint8_t>(length & 0xFF),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(crc & 0xFF),
                              static_cast<uint8_t>(crc >> 8),
                              0x02};
    awaitPacketAnswer(kInitTransferOpcode);
    return writeUploadPacket(packet).written;
}

bool VLBTLEDataTransferCh::sendDataPacket() {
    std::shared_ptr<VLBTLEDataStream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream = txData_;
    }
    if (!stream)
        return false;
    std::vector<uint8_t> packet;
    packet.reserve(20);
    uint8_t opcode = stream->encodeDataPacket(packet);
    awaitPacketAnswer(opcode);
    bool written = writeUploadPacket(packet).written;
    if (opcode == VLBTLEDataStream::kDataOpcode) {
        int32_t sent = totalBytesSent_ += static_cast<int32_t>(packet.size()) - 2;
        int32_t total = stream->dataSize() + stream->headerSize();
        notifyDelegate(
            [sent, total](VLBTLEDataTransferDelegate& d) { d.dataPacketSent(sent, total); });
    }
    return written;
}

bool VLBTLEDataTransferCh::decodeCharacteristicData() {
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    if (transferCanceled_) {
        transferDidCancel();
        return true;
    }
    auto value = characteristicValue();
    if (value.size() < 2)
        return true;
    uint8_t opcode = value[0];
    // Whether a packet of the upload went out in answer, its own answer still to come: a cancel
    // asked while this answer was being taken (or just before) may have left the upload
    // nothing to send, and then no answer will come to end the cancel.
    bool wrote = false;
    if (opcode == 0x02) {
        stopCommandTransmit();
        if (takesAnswerTo(VLBTLEDataStream::kDataOpcode))
            wrote = sendDataPacket();
    } else if (opcode == 0x01 && value.size() >= 3) {
        // Answers carry the request and the result; a shorter one says nothing usable.
        wrote = takeAnswer(value[1], value[2] == 0x01);
    }
    if (!wrote && transferCanceled_)
        transferDidCancel();
    return true;
}

bool VLBTLEDataTransferCh::takeAnswer(uint8_t request, bool success) {
    if (!takesAnswerTo(request))
        return false;
    switch (request) {
        case 0x0A:
            if (!success)
                return sendInitTransferRequest();
            if (sendHashCheck() != 0)
                return true;
            transferFinished(true);
            return false;
        case kInitTransferOpcode: {
            if (!success) {
                transferFinished(false);
                return false;
            }
            int32_t total = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!txData_)
                    return false;  // cancelled meanwhile
                total = txData_->dataSize() + txData_->headerSize();
            }
            notifyDelegate([total](VLBTLEDataTransferDelegate& d) { d.dataTransferStarted(total); });
            txStartTime_ = platform::Clock::referenceDateNow();
            return sendDataPacket();
        }
        case 0x07:
            transferFinished(success);
            return false;
        default:
            return false;
    }
}

void VLBTLEDataTransferCh::transferFinished(bool success) {
    {
        // An upload ends once: its last answer and its cancel's end (or a time-out) may both
        // come, on different threads; the second finds the end told and tells nothing of an
        // upload started after it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (endedUpload_ == upload_)
            return;
        endedUpload_ = upload_;
        txData_.reset();
        outcomeOnItsWay_ = true;
    }
    stopCommandTransmit();
    stopAwaitingPacketAnswer();
    totalBytesSent_ = 0;
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    VLRunOnMainThread([weak, success] {
        auto self = std::static_pointer_cast<VLBTLEDataTransferCh>(weak.lock());
        if (!self)
            return;
        // From here on the delegate may start the next upload. Whether this one was
        // cancelled is taken in the same step: a next upload started and cancelled from
        // another thread right after would otherwise lose its cancel to this one.
        bool canceled = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            canceled = self->transferCanceled_.exchange(false);
            self->outcomeOnItsWay_ = false;
        }
        auto delegate = self->transferDelegate();
        if (canceled) {
            if (delegate)
                delegate->dataTransferCanceled();
        } else if (delegate) {
            delegate->dataTransferFinished(success);
        }
    });
}

bool VLBTLEDataTransferCh::cancelDataTransfer() {
    {
        // Only an upload still running: one whose end is told or on its way is over.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!txData_ || transferCanceled_)
            return false;
        transferCanceled_ = true;
        cancelPending_ = true;
    }
    reset();
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto timer =
        platform::DispatchQueue::main()->asyncAfter(platform::seconds(kCancelTimeout), [weak] {
            if (auto self = std::static_pointer_cast<VLBTLEDataTransferCh>(weak.lock()))
                self->transferDidCancel();
        });
    std::lock_guard<std::mutex> lock(mutex_);
    cancelTimer_.cancel();
    cancelTimer_ = timer;
    return true;
}

void VLBTLEDataTransferCh::transferDidCancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelTimer_.cancel();
        cancelTimer_ = {};
    }
    // Ends the cancelled upload once: told "canceled" on the main thread, whatever arrives
    // before that is told.
    if (transferCanceled_ && cancelPending_.exchange(false))
        transferFinished(false);
}

void VLBTLEDataTransferCh::reset() {
    totalBytesSent_ = 0;
    stopCommandTransmit();
    stopAwaitingPacketAnswer();
    std::lock_guard<std::mutex> lock(mutex_);
    txData_.reset();
}

bool VLBTLEDataTransferCh::takesAnswerTo(uint8_t request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!txData_ || awaitedAnswer_ != request)
        return false;
    awaitedAnswer_ = 0;
    return true;
}

void VLBTLEDataTransferCh::awaitPacketAnswer(uint8_t request) {
    uint64_t wait = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packetTimer_.cancel();
        packetTimer_ = {};
        if (!txData_)
            return;
        awaitedAnswer_ = request;
        wait = ++packetWait_;
    }
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto timer = platform::DispatchQueue::main()->asyncAfter(
        platform::seconds(kPacketTimeout), [weak, wait] {
            if (auto self = std::static_pointer_cast<VLBTLEDataTransferCh>(weak.lock()))
                self->packetAnswerTimedOut(wait);
        });
    std::lock_guard<std::mutex> lock(mutex_);
    if (wait == packetWait_)
        packetTimer_ = timer;
    else
        timer.cancel();  // a later packet or the upload's end came meanwhile
}

void VLBTLEDataTransferCh::stopAwaitingPacketAnswer() {
    std::lock_guard<std::mutex> lock(mutex_);
    packetTimer_.cancel();
    packetTimer_ = {};
    awaitedAnswer_ = 0;
    ++packetWait_;
}

void VLBTLEDataTransferCh::packetAnswerTimedOut(uint64_t wait) {
    {
        // A later packet, the upload's end or a cancel came first: this wait is over.
        std::lock_guard<std::mutex> lock(mutex_);
        if (wait != packetWait_ || !txData_ || transferCanceled_)
            return;
    }
    VL_DEBUG_LOG("%s: no answer to an upload packet within %.0f s; the upload failed",
                 description().c_str(), kPacketTimeout);
    transferFinished(false);
}

VLBTLEDataTransferCh::PacketWrite VLBTLEDataTransferCh::sendElementUpdates(
    const std::vector<std::vector<uint8_t>>& records, uint8_t pageKey) {
    std::vector<uint8_t> packet{0x0B, pageKey, static_cast<uint8_t>(records.size() & 0xFF)};
    for (const auto& r : records)
        packet.insert(packet.end(), r.begin(), r.end());
    return writeNoted(packet, true);
}

VLBTLEDataTransferCh::PacketWrite VLBTLEDataTransferCh::sendPageUpdates(
    const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> packet{0x0D, static_cast<uint8_t>(records.size() & 0xFF)};
    for (const auto& r : records)
        packet.insert(packet.end(), r.begin(), r.end());
    return writeNoted(packet, true);
}

VLBTLEDataTransferCh::PacketWrite VLBTLEDataTransferCh::writeNoted(std::span<const uint8_t> bytes,
                                                                   bool withResponse) {
    PacketWrite write;
    std::lock_guard<std::mutex> order(writesMutex_);
    bool answered = false;
    if (withResponse) {
        auto c = characteristic();
        answered = c && (c->properties() & platform::ble::kPropertyWrite);
        write.written = writeToCharacteristic(bytes, true);
    } else {
        answered = writesWithResponse();
        write.written = writeToCharacteristic(bytes);
    }
    if (write.written && answered) {
        write.answer = ++lastWriteNumber_;
        writesAwaitingAnswer_.push_back(*write.answer);
    }
    return write;
}

VLBTLEDataTransferCh::PacketWrite VLBTLEDataTransferCh::writeUploadPacket(
    std::span<const uint8_t> bytes) {
    uint64_t upload = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (txData_)
            upload = upload_;
    }
    PacketWrite write;
    std::lock_guard<std::mutex> order(writesMutex_);
    const bool answered = writesWithResponse();
    write.written = writeUnkept(bytes, upload);
    if (write.written && answered) {
        write.answer = ++lastWriteNumber_;
        writesAwaitingAnswer_.push_back(*write.answer);
    }
    return write;
}

void VLBTLEDataTransferCh::unkeptWriteWasRefused(const Bytes& packet, uint64_t tag,
                                                 const platform::ble::Error& error) {
    {
        // Only a packet of the upload still running: an ended one was told its end.
        std::lock_guard<std::mutex> lock(mutex_);
        if (tag == 0 || tag != upload_ || !txData_ || transferCanceled_)
            return;
    }
    VL_DEBUG_LOG("%s: upload packet 0x%02X refused by the device (%s); the upload failed",
                 description().c_str(), packet.empty() ? 0 : packet[0], error.message.c_str());
    transferFinished(false);
}

std::optional<uint64_t> VLBTLEDataTransferCh::takeWriteAnswer() {
    std::lock_guard<std::mutex> order(writesMutex_);
    if (writesAwaitingAnswer_.empty())
        return std::nullopt;
    auto number = writesAwaitingAnswer_.front();
    writesAwaitingAnswer_.pop_front();
    return number;
}
