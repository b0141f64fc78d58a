#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorControlPointCh.h"

#include <algorithm>
#include <set>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/core/VLAPIDebugLog.h"

namespace {
constexpr uint8_t kOpActivate = 0x01;
constexpr uint8_t kOpDeactivate = 0x02;
constexpr uint8_t kResponseFrame = 0xFE;
}  // namespace

VLVorlaRawSensorControlPointCh::VLVorlaRawSensorControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
}

std::shared_ptr<VLVorlaRawSensorControlEventsDelegate>
VLVorlaRawSensorControlPointCh::controlEventsDelegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return controlEventsDelegate_.lock();
}

void VLVorlaRawSensorControlPointCh::setControlEventsDelegate(
    std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    controlEventsDelegate_ = std::move(delegate);
}

VLOptionalError VLVorlaRawSensorControlPointCh::deviceControlPointErrorFromControlPointResponseCode(
    uint8_t code) {
    switch (code) {
        case 1:
            return std::nullopt;
        case 2:
            return VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(1);
        case 3:
            return VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(2);
        case 4:
            return VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(3);
        default:  // 0, 5 and above
            return VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(7);
    }
}

uint8_t VLVorlaRawSensorControlPointCh::getOpCodeFromCommandPacket() const {
    auto packet = commandPacket();
    return packet && !packet->empty() ? (*packet)[0] : 0;
}

bool VLVorlaRawSensorControlPointCh::send(uint8_t opCode, const VLMeasurementIdList& ids) {
    if (!characteristic())
        return false;
    // An identifier travels as one byte: sent wrapped, it would name another measurement.
    for (int64_t id : ids)
        if (id < 0 || id > 0xFF)
            return false;
    Bytes packet{opCode};
    for (size_t i = 0; i < ids.size() && i < kMaxIdentifiers; ++i)
        packet.push_back(static_cast<uint8_t>(ids[i]));
    return beginNewCommandTransmit(packet, true);
}

bool VLVorlaRawSensorControlPointCh::activateMeasurements(const VLMeasurementIdList& ids) {
    return send(kOpActivate, ids);
}

bool VLVorlaRawSensorControlPointCh::deactivateMeasurements(const VLMeasurementIdList& ids) {
    return send(kOpDeactivate, ids);
}

void VLVorlaRawSensorControlPointCh::reset() {
    currentResponseError_.reset();
}

std::optional<uint8_t> VLVorlaRawSensorControlPointCh::answeredRequestOpcode() const {
    // The response frame: the command's opcode, then its result.
    const auto& payload = commandResponse();
    if (ucOpCode() != kResponseFrame || !payload || payload->size() < 2)
        return std::nullopt;
    return (*payload)[0];
}

bool VLVorlaRawSensorControlPointCh::answerMatchesKeptRequest(const Bytes& kept) const {
    const auto& payload = commandResponse();
    if (!payload || payload->size() < 2 ||
        deviceControlPointErrorFromControlPointResponseCode((*payload)[1]))
        return true;
    const std::set<uint8_t> asked(kept.begin() + (kept.empty() ? 0 : 1), kept.end());
    return std::all_of(payload->begin() + 2, payload->end(),
                       [&asked](uint8_t id) { return asked.count(id) > 0; });
}

bool VLVorlaRawSensorControlPointCh::answersNameValue(const Bytes&) const {
    return true;
}

void VLVorlaRawSensorControlPointCh::requestDidEndUnanswered(const Bytes& packet,
                                                             VLControlPointRequestEnd end) {
    endUnanswered(packet, VLDeviceControlPointErrorDomainHelper::errorFromRequestEnd(end));
}

void VLVorlaRawSensorControlPointCh::requestDidEndRefused(const Bytes& packet,
                                                          const platform::ble::Error& error) {
    endUnanswered(packet, writeRefusalError(error));
}

void VLVorlaRawSensorControlPointCh::endUnanswered(const Bytes& packet, const VLError& error) {
    if (packet.empty() || (packet[0] != kOpActivate && packet[0] != kOpDeactivate))
        return;
    auto d = controlEventsDelegate();
    if (!d)
        return;
    if (packet[0] == kOpActivate)
        d->vorlaRawSensorControlDidActivateMeasurements(*this, std::nullopt, error);
    else
        d->vorlaRawSensorControlDidDeactivateMeasurements(*this, std::nullopt, error);
}

bool VLVorlaRawSensorControlPointCh::isMeasurementActive(int64_t id) const {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    return activeMeasurements_.count(id) > 0;
}

void VLVorlaRawSensorControlPointCh::noteAnsweredStreams(uint8_t request, uint8_t result) {
    if ((request != kOpActivate && request != kOpDeactivate) ||
        deviceControlPointErrorFromControlPointResponseCode(result))
        return;
    // The identifiers the sensor acted on follow the result.
    const auto& payload = commandResponse();
    std::lock_guard<std::mutex> lock(streamsMutex_);
    for (size_t i = 2; payload && i < payload->size(); ++i) {
        if (request == kOpActivate)
            activeMeasurements_.insert((*payload)[i]);
        else
            activeMeasurements_.erase((*payload)[i]);
    }
}

bool VLVorlaRawSensorControlPointCh::decodeCharacteristicData() {
    currentResponseError_.reset();
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    if (ucOpCode() != kResponseFrame)
        return true;  // events carry nothing this system uses
    try {
        uint8_t request = commandResponseParseUint8();
        uint8_t result = commandResponseParseUint8();
        noteAnsweredStreams(request, result);
        // The base ended the rewrites of the command this answers; others are dropped.
        if (!answersKeptRequest())
            return true;
        if (request != kOpActivate && request != kOpDeactivate)
            return true;
        currentResponseError_ = deviceControlPointErrorFromControlPointResponseCode(result);
        std::optional<VLMeasurementIdList> ids;
        if (!currentResponseError_) {
            ids.emplace();
            for (uint8_t id : commandResponseTakeRemainingData())
                ids->push_back(id);
        }
        if (auto d = controlEventsDelegate()) {
            if (request == kOpActivate)
                d->vorlaRawSensorControlDidActivateMeasurements(*this, ids, currentResponseError_);
            else
                d->vorlaRawSensorControlDidDeactivateMeasurements(*this, ids,
                                                                  currentResponseError_);
        }
    } catch (const VLUnpackBytesException& e) {
        VL_DEBUG_LOG("%s: answer too short (%s); dropped", description().c_str(), e.name().c_str());
    }
    currentResponseError_.reset();
    return true;
}
