#include "VLConnector/sensors/speedcadence/VLVorlaCSCControlPointCh.h"

#include <algorithm>
#include <chrono>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr size_t kRecordSize = 5;  // index u8, revolutions u32

void put16(VLCharacteristicDecoder::Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

VLVorlaCSCControlPointCh::VLVorlaCSCControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
}

uint32_t VLVorlaCSCControlPointCh::deviceTimeNow() {
    auto reference = VLAPIUtilities::dateFormatterForBTLE().dateFromString("01/02/2000 00:00:00");
    if (!reference)
        return 0;
    auto elapsed = std::chrono::duration<double>(platform::Clock::wallNow() - *reference).count();
    if (elapsed <= 0)
        return 0;
    return elapsed >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(elapsed);
}

bool VLVorlaCSCControlPointCh::sendRequest(const Bytes& packet) {
    if (!characteristic())
        return false;
    return beginNewCommandTransmit(packet, true);
}

bool VLVorlaCSCControlPointCh::requestHistoryFrom(uint8_t from, uint8_t to) {
    to = std::min(to, kLastRecordIndex);
    if (to < from || !characteristic())
        return false;
    // The history is filled while decoding: clear it under the same lock. While an earlier
    // history request is kept, the history is that one's until it ends: this one's records
    // start afresh then (see processRecords()).
    if (!lockBeforeTimeout(1.0))
        return false;
    if (!historyRequestKept()) {
        resetHistory();
        historyEnded_ = false;
    }
    unlock();
    return sendRequest(Bytes{kOpHistory, kOperatorRange, from, 0x00, to, 0x00});
}

bool VLVorlaCSCControlPointCh::historyRequestKept() const {
    for (const auto& packet : requestPackets())
        if (!packet.empty() && packet[0] == kOpHistory)
            return true;
    return false;
}

void VLVorlaCSCControlPointCh::startHistoryOfRequestInFlight() {
    if (!historyEnded_)
        return;
    resetHistory();
    historyEnded_ = false;
}

void VLVorlaCSCControlPointCh::historyRequestEnded() {
    if (!lockBeforeTimeout(1.0))
        return;
    // Ended before any record or answer of its own came: what the history holds is not its.
    endedHistoryGathered_ = !historyEnded_;
    historyEnded_ = true;
    unlock();
}

void VLVorlaCSCControlPointCh::requestDidEndUnanswered(const Bytes& packet,
                                                       VLControlPointRequestEnd end) {
    // What its records brought is all it gets: the next history request starts afresh.
    if (!packet.empty() && packet[0] == kOpHistory)
        historyRequestEnded();
    VLControlPointDecoder::requestDidEndUnanswered(packet, end);
}

bool VLVorlaCSCControlPointCh::setDeviceTime() {
    if (!characteristic())
        return false;
    // The time of the write, not of the asking: a setting that waits (the link down, requests
    // before it) would set the clock late.
    return beginNewCommandTransmit(
        [](const VLControlPointDecoder&) -> std::optional<Bytes> {
            Bytes packet{kOpSetDeviceTime, 0x00};
            const uint32_t seconds = deviceTimeNow();
            put16(packet, static_cast<uint16_t>(seconds & 0xFFFF));
            put16(packet, static_cast<uint16_t>(seconds >> 16));
            return packet;
        },
        true);
}

bool VLVorlaCSCControlPointCh::setDeviceGearRatioWithNumerator(uint16_t numerator,
                                                               uint16_t denomonator) {
    Bytes packet{kOpSetGearRatio, 0x00};
    put16(packet, numerator);
    put16(packet, denomonator);
    return sendRequest(packet);
}

bool VLVorlaCSCControlPointCh::getDeviceGearRatio() {
    return sendRequest(Bytes{kOpGetGearRatio, 0x00});
}

bool VLVorlaCSCControlPointCh::sendRecordCommand(uint8_t opCode, uint8_t op,
                                                 const std::optional<Bytes>& operands) {
    Bytes packet{opCode, op};
    if (operands)
        appendBytes(packet, *operands);
    if (packet.size() > kMaxPacketSize)
        return false;
    return sendRequest(packet);
}

void VLVorlaCSCControlPointCh::resetHistory() {
    odometerHistory_->clearHistoryBuffer();
    odometerHistory_->setUlCurrentWheelRevolutions(VLOdometerHistory::kNoValue);
    hasReceivedHistoryResponse_ = false;
}

bool VLVorlaCSCControlPointCh::updateCurrentOdometerRevs(uint32_t revolutions) {
    const bool wasEmpty =
        odometerHistory_->ulCurrentWheelRevolutions() == VLOdometerHistory::kNoValue;
    odometerHistory_->setUlCurrentWheelRevolutions(revolutions);
    return wasEmpty && hasReceivedHistoryResponse_;
}

bool VLVorlaCSCControlPointCh::isHistoryAvailable() const {
    return odometerHistory_->ulCurrentWheelRevolutions() != VLOdometerHistory::kNoValue &&
           hasReceivedHistoryResponse_;
}

bool VLVorlaCSCControlPointCh::decodeCharacteristicData() {
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    eResponse_ = ResponseNone;
    bSetGearRatioSuccess_ = false;
    bGetGearRatioSuccess_ = false;
    hasReceivedHistoryResponse_ = false;
    processVLCPCommandResponse();
    return true;
}

bool VLVorlaCSCControlPointCh::setDeviceTimeAfterPendingRequest() {
    // A clock setting taken over from the last link is redone with the time of now. A history
    // taken over goes on: it may be an application's, which ends only with its own answer.
    cancelRequests(
        [](const Bytes& packet) { return !packet.empty() && packet[0] == kOpSetDeviceTime; });
    return setDeviceTime();
}

bool VLVorlaCSCControlPointCh::historyStreamIsOurs() const {
    auto kept = commandPacket();
    return kept && !kept->empty() && (*kept)[0] == kOpHistory;
}

bool VLVorlaCSCControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    // The clock and the gear ratio are settings: the sensor needs the last one of each.
    return !newer.empty() && !waiting.empty() && newer[0] == waiting[0] &&
           (newer[0] == kOpSetDeviceTime || newer[0] == kOpSetGearRatio);
}

std::optional<uint8_t> VLVorlaCSCControlPointCh::answeredRequestOpcode() const {
    // operator (not read), request opcode, then the request's own fields: an answer without
    // the fields of its request answers nothing.
    const auto& payload = commandResponse();
    if (ucOpCode() != kOpResponse || !payload || payload->size() < 2)
        return std::nullopt;
    const uint8_t request = (*payload)[1];
    const size_t body = payload->size() - 2;
    switch (request) {
        case kOpHistory:
        case kOpSetGearRatio:
            return body >= 1 ? std::optional<uint8_t>(request) : std::nullopt;
        case kOpSetDeviceTime:
            return body >= 4 ? std::optional<uint8_t>(request) : std::nullopt;
        case kOpGetGearRatio:
            if (body < 1 || ((*payload)[2] == kStatusSuccess && body < 5))
                return std::nullopt;
            return request;
        default:
            return request;
    }
}

void VLVorlaCSCControlPointCh::processVLCPCommandResponse() {
    const auto& payload = commandResponse();
    if (!payload || payload->empty())
        return;
    if (ucOpCode() == kOpResponse)
        processResponse(*payload);
    else if (ucOpCode() == kOpHistoryRecords)
        processRecords(*payload);
}

void VLVorlaCSCControlPointCh::processResponse(const Bytes& payload) {
    // The base ended the request in flight when this answers it. An answer to an earlier
    // request is still taken, but leaves the request waiting alone.
    auto answered = answeredRequestOpcode();
    if (!answered)
        return;
    const uint8_t request = *answered;
    switch (request) {
        case kOpHistory: {
            // The end of our history request: an answer to another's changes nothing.
            if (!answersKeptRequest())
                break;
            startHistoryOfRequestInFlight();  // a request answered without records
            const uint8_t status = payload[2];
            hasReceivedHistoryResponse_ = status == kStatusSuccess || status == kStatusNoRecords;
            eResponse_ = ResponseHistory;
            historyEnded_ = true;
            break;
        }
        case kOpSetDeviceTime: {
            ulTimeOffset_ = le32(payload, 2);
            bTimeSet_ = true;
            eResponse_ = ResponseDeviceTimeSet;
            // The history fetch follows our own clock setting only: a late second answer would
            // ask for the history twice.
            if (!answersKeptRequest())
                break;
            // Decoding holds this decoder's lock, which the history's reset needs: ask once it
            // is free. The fetch is the library's own: its answer is news, but when it ends
            // without one (the application has ended the connection, say), nobody is told.
            std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
            platform::DispatchQueue::main()->async([weak] {
                if (auto self = std::static_pointer_cast<VLVorlaCSCControlPointCh>(weak.lock())) {
                    AskedByLibrary ownFetch;
                    self->requestHistoryFrom(0, VLOdometerHistory::kWeeks);
                }
            });
            break;
        }
        case kOpSetGearRatio: {
            eResponse_ = ResponseSetGearRatio;
            bSetGearRatioSuccess_ = payload[2] == kStatusSuccess;
            break;
        }
        case kOpGetGearRatio: {
            const bool success = payload[2] == kStatusSuccess;
            eResponse_ = ResponseGetGearRatio;
            bGetGearRatioSuccess_ = success;
            usGearRatioNumerator_ = success ? le16(payload, 3) : 0;
            usGearRatioDenomonator_ = success ? le16(payload, 5) : 0;
            break;
        }
        default:
            break;
    }
}

void VLVorlaCSCControlPointCh::processRecords(const Bytes& payload) {
    // one byte (not read), count, then the records; never read past what arrived. Records of
    // our history request are its answer coming in parts (no rewrite while they stream); a
    // stream that stalls asks again 5 s after its last record.
    // Records that answer no history request of ours change nothing.
    if (!historyStreamIsOurs())
        return;
    restartAnswerTimer();
    if (payload.size() < 2)
        return;
    startHistoryOfRequestInFlight();
    const size_t count = std::min<size_t>(payload[1], (payload.size() - 2) / kRecordSize);
    uint32_t* slots = odometerHistory_->historyBufferPtr();
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 2 + i * kRecordSize;
        const uint8_t index = payload[at];
        const uint32_t revolutions = le32(payload, at + 1);
        // A retried request may repeat records: the first value of a slot stays.
        if (index <= kLastRecordIndex && slots[index] == VLOdometerHistory::kNoValue)
            slots[index] = revolutions;
    }
}

void VLVorlaCSCControlPointCh::reset() {
    eResponse_ = ResponseNone;
    ulTimeOffset_ = 0;
    bTimeSet_ = false;
    usGearRatioNumerator_ = 0;
    usGearRatioDenomonator_ = 0;
    bSetGearRatioSuccess_ = false;
    bGetGearRatioSuccess_ = false;
    resetHistory();
}
