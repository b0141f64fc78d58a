#include "VLConnector/btle/VLControlPointDecoder.h"

#include <cmath>

#include "platform/runtime/DispatchQueue.h"

VLControlPointDecoder::VLControlPointDecoder() = default;

VLControlPointDecoder::~VLControlPointDecoder() {
    if (!responseTimer_)
        return;
    responseTimer_->cancel();
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        // The timer may be firing on the main thread right now: let it go there.
        auto holder = std::make_shared<std::unique_ptr<VLTimer>>(std::move(responseTimer_));
        main->async([holder] { holder->reset(); });
    }
}

void VLControlPointDecoder::withTimerOnMain(std::function<void(VLControlPointDecoder&)> op) {
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto run = [weak, op = std::move(op)] {
        auto base = weak.lock();
        if (!base)
            return;
        auto& self = static_cast<VLControlPointDecoder&>(*base);
        if (!self.responseTimer_) {
            self.responseTimer_ = VLTimer::timerWithBlock(
                [weak] {
                    if (auto b = weak.lock()) {
                        auto& cp = static_cast<VLControlPointDecoder&>(*b);
                        cp.timerDidExpire(*cp.responseTimer_);
                    }
                },
                kResponseTimeout, false);
        }
        op(self);
    };
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        run();
    } else {
        main->async(std::move(run));
    }
}

std::optional<int64_t> VLControlPointDecoder::fieldValue(double scaled, int64_t lowest,
                                                         int64_t highest) {
    if (!std::isfinite(scaled))
        return std::nullopt;
    const double whole = std::trunc(scaled);
    if (whole < static_cast<double>(lowest) || whole > static_cast<double>(highest))
        return std::nullopt;
    return static_cast<int64_t>(whole);
}

bool VLControlPointDecoder::decodeCharacteristicData() {
    hasCommandResponse_ = false;
    answersKeptRequest_ = false;
    auto value = characteristicValue();
    if (value.empty())
        return false;
    ucOpCode_ = value[0];
    commandResponse_.reset();
    // Every byte after the opcode is payload, however long the value.
    if (value.size() > 1) {
        commandResponse_ = Bytes(value.begin() + 1, value.end());
        hasCommandResponse_ = true;
    }
    setHasData(true);
    commandResponseParseOffset_ = 0;
    // Only the answer to the kept request ends its rewrites.
    if (auto request = answeredRequestOpcode()) {
        auto kept = commandPacket();
        if (kept && !kept->empty() && (*kept)[0] == *request && answerMatchesKeptRequest(*kept)) {
            answersKeptRequest_ = true;
            stopCommandTransmit();
        }
    }
    return true;
}

void VLControlPointDecoder::reset() {
    VLCharacteristicDecoder::reset();
    hasCommandResponse_ = false;
    commandResponse_.reset();
    ucOpCode_ = 0;
    commandResponseParseOffset_ = 0;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        commandPacket_.reset();
        retrying_ = false;
    }
    withTimerOnMain([](VLControlPointDecoder& self) { self.responseTimer_->cancel(); });
    runActionsWaitingForNoRequest();
}

bool VLControlPointDecoder::beginNewCommandTransmit(std::span<const uint8_t> packet) {
    return beginNewCommandTransmit(packet, false);
}

bool VLControlPointDecoder::beginNewCommandTransmit(std::span<const uint8_t> packet,
                                                    bool withAutoRetry) {
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        commandPacket_ = Bytes(packet.begin(), packet.end());
        retrying_ = withAutoRetry;
    }
    withTimerOnMain([withAutoRetry](VLControlPointDecoder& self) {
        self.responseTimer_->cancel();
        if (withAutoRetry)
            self.responseTimer_->start();
    });
    return writeToCharacteristic(packet);
}

void VLControlPointDecoder::stopCommandTransmit() {
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        commandPacket_.reset();
        retrying_ = false;
    }
    withTimerOnMain([](VLControlPointDecoder& self) { self.responseTimer_->cancel(); });
    runActionsWaitingForNoRequest();
}

void VLControlPointDecoder::runWhenNoRequestPending(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (commandPacket_ && retrying_) {
            waitingForNoRequest_.push_back(std::move(action));
            return;
        }
    }
    action();
}

void VLControlPointDecoder::runActionsWaitingForNoRequest() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        actions.swap(waitingForNoRequest_);
    }
    // On the main thread, later: the answer that ended the request is decoded under the
    // decoder lock, which the actions' writes need.
    for (auto& action : actions)
        platform::DispatchQueue::main()->async(std::move(action));
}

void VLControlPointDecoder::takeOverCommandTransmit(VLControlPointDecoder& previous) {
    if (&previous == this)
        return;
    std::optional<Bytes> packet;
    bool retrying;
    {
        std::lock_guard<std::mutex> lock(previous.commandMutex_);
        packet = previous.commandPacket_;
        retrying = previous.retrying_;
        // What waited on the old link is the old link's: the new one asks anew.
        previous.waitingForNoRequest_.clear();
    }
    previous.stopCommandTransmit();
    takeOverRequestState(previous);
    if (packet)
        packet = takenOverRequest(*packet, previous);
    if (!packet)
        return;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        commandPacket_ = std::move(packet);
        retrying_ = retrying;
    }
    // Bound already: the new link can take the request now. Not yet: it goes out at binding.
    if (retrying && characteristic()) {
        writeWaitingRequest();
        return;
    }
    withTimerOnMain([retrying](VLControlPointDecoder& self) {
        self.responseTimer_->cancel();
        if (retrying)
            self.responseTimer_->start();
    });
}

void VLControlPointDecoder::didBindCharacteristic() {
    writeWaitingRequest();
}

void VLControlPointDecoder::writeWaitingRequest() {
    std::optional<Bytes> packet;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (!commandPacket_ || !retrying_)
            return;
        packet = commandPacket_;
    }
    withTimerOnMain([](VLControlPointDecoder& self) {
        self.responseTimer_->cancel();
        self.responseTimer_->start();
    });
    // A link that cannot take it after all (gone again, lock busy) gets it at the next expiry.
    writeToCharacteristic(*packet);
}

void VLControlPointDecoder::timerDidExpire(VLTimer& timer) {
    std::optional<Bytes> packet;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (!commandPacket_ || !retrying_)
            return;
        packet = commandPacket_;
    }
    timer.start();
    // A write that cannot go out now (no link, lock busy) is simply tried at the next expiry.
    writeToCharacteristic(*packet);
}

std::optional<VLControlPointDecoder::Bytes> VLControlPointDecoder::commandPacket() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    return commandPacket_;
}

bool VLControlPointDecoder::isRetrying() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    return retrying_;
}

const VLControlPointDecoder::Bytes& VLControlPointDecoder::payloadOrThrow() const {
    if (!commandResponse_)
        throw VLUnpackBytesException("commandResponse is nil");
    return *commandResponse_;
}

uint64_t VLControlPointDecoder::commandResponseParsingBytesAvailableCount() const {
    if (!commandResponse_)
        return 0;
    return commandResponse_->size() > commandResponseParseOffset_
               ? commandResponse_->size() - commandResponseParseOffset_
               : 0;
}

uint8_t VLControlPointDecoder::commandResponseParseUint8() {
    return unpackUInt8UsingOffsetVariable(payloadOrThrow(), commandResponseParseOffset_);
}

uint16_t VLControlPointDecoder::commandResponseParseUint16() {
    return unpackUInt16UsingOffsetVariable(payloadOrThrow(), commandResponseParseOffset_);
}

uint32_t VLControlPointDecoder::commandResponseParseUint32() {
    return unpackUInt32UsingOffsetVariable(payloadOrThrow(), commandResponseParseOffset_);
}

VLControlPointDecoder::Bytes VLControlPointDecoder::commandResponseTakeRemainingData() {
    const Bytes& payload = payloadOrThrow();
    Bytes rest;
    if (commandResponseParseOffset_ < payload.size()) {
        rest.assign(payload.begin() + static_cast<std::ptrdiff_t>(commandResponseParseOffset_),
                    payload.end());
    }
    commandResponseParseOffset_ = payload.size();
    return rest;
}
