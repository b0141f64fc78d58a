#include "VLConnector/btle/VLControlPointDecoder.h"

VLControlPointDecoder::VLControlPointDecoder()
    : responseTimer_(VLTimer::timerWithDelegate(this, kResponseTimeout, false)) {}

VLControlPointDecoder::~VLControlPointDecoder() {
    std::lock_guard<std::mutex> lock(commandMutex_);
    responseTimer_->cancel();
    responseTimer_->setDelegate(nullptr);
}

bool VLControlPointDecoder::decodeCharacteristicData() {
    hasCommandResponse_ = false;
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
    return true;
}

void VLControlPointDecoder::reset() {
    VLCharacteristicDecoder::reset();
    hasCommandResponse_ = false;
    commandResponse_.reset();
    ucOpCode_ = 0;
    commandResponseParseOffset_ = 0;
    std::lock_guard<std::mutex> lock(commandMutex_);
    commandPacket_.reset();
    if (responseTimer_)
        responseTimer_->cancel();
}

bool VLControlPointDecoder::beginNewCommandTransmit(std::span<const uint8_t> packet) {
    return beginNewCommandTransmit(packet, false);
}

bool VLControlPointDecoder::beginNewCommandTransmit(std::span<const uint8_t> packet,
                                                    bool withAutoRetry) {
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        responseTimer_->cancel();
        commandPacket_ = Bytes(packet.begin(), packet.end());
        if (withAutoRetry)
            responseTimer_->start();
    }
    return writeToCharacteristic(packet);
}

void VLControlPointDecoder::stopCommandTransmit() {
    std::lock_guard<std::mutex> lock(commandMutex_);
    responseTimer_->cancel();
    commandPacket_.reset();
}

void VLControlPointDecoder::timerDidExpire(VLTimer&) {
    std::optional<Bytes> packet;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (!commandPacket_)
            return;
        packet = commandPacket_;
        responseTimer_->start();
    }
    // A write that cannot go out now (no link, lock busy) is simply tried at the next expiry.
    writeToCharacteristic(*packet);
}

std::optional<VLControlPointDecoder::Bytes> VLControlPointDecoder::commandPacket() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    return commandPacket_;
}

bool VLControlPointDecoder::isRetrying() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    return responseTimer_->isRunning();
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
