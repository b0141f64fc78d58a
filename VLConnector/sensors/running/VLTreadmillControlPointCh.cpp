#include "VLConnector/sensors/running/VLTreadmillControlPointCh.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {
constexpr uint8_t kSetMode = 0x02;
constexpr uint8_t kReadMode = 0x03;
constexpr uint8_t kSetIncline = 0x04;
constexpr uint8_t kReadIncline = 0x05;
constexpr uint8_t kSetWorkoutTime = 0x06;
constexpr uint8_t kReadWorkoutTime = 0x07;
constexpr uint8_t kSetWorkoutType = 0x08;
constexpr uint8_t kReadWorkoutType = 0x09;

// The size of the value a read answer carries after request, success and status.
size_t readValueSize(uint8_t request) {
    switch (request) {
        case kReadMode:
        case kReadWorkoutType:
            return 1;
        case kReadIncline:
            return 2;
        case kReadWorkoutTime:
            return 4;
        default:
            return 0;
    }
}
}  // namespace

VLTreadmillControlPointCh::VLTreadmillControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLTreadmillControlPointCh::send(std::initializer_list<uint8_t> packet) {
    if (!characteristic())
        return false;
    const std::vector<uint8_t> bytes(packet);
    return beginNewCommandTransmit(bytes, true);
}

bool VLTreadmillControlPointCh::treadmillSetMode(int32_t mode) {
    // One byte: a larger mode would reach the treadmill as another one.
    if (mode < 0 || mode > UINT8_MAX)
        return false;
    return send({kSetMode, static_cast<uint8_t>(mode)});
}

bool VLTreadmillControlPointCh::treadmillReadMode() {
    return send({kReadMode});
}

bool VLTreadmillControlPointCh::treadmillSetIncline(float incline) {
    // -32.768 % to 32.767 %, in thousandths of a percent, two's complement.
    auto value = fieldValue(static_cast<double>(incline) * 1000.0, INT16_MIN, INT16_MAX);
    if (!value)
        return false;
    const auto bits = static_cast<uint16_t>(static_cast<int16_t>(*value));
    return send({kSetIncline, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)});
}

bool VLTreadmillControlPointCh::treadmillReadIncline() {
    return send({kReadIncline});
}

bool VLTreadmillControlPointCh::treadmillSetWorkoutTime(double seconds) {
    // 0 s to just under 4194304 s, in 1/1024 s; a negative time is no time.
    if (seconds < 0)
        return false;
    auto value = fieldValue(seconds * 1024.0, 0, UINT32_MAX);
    if (!value)
        return false;
    const auto bits = static_cast<uint32_t>(*value);
    return send({kSetWorkoutTime, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                 static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)});
}

bool VLTreadmillControlPointCh::treadmillReadWorkoutTime() {
    return send({kReadWorkoutTime});
}

bool VLTreadmillControlPointCh::treadmillSetWorkoutType(int32_t type) {
    if (type < 0 || type > UINT8_MAX)
        return false;
    return send({kSetWorkoutType, static_cast<uint8_t>(type)});
}

bool VLTreadmillControlPointCh::treadmillReadWorkoutType() {
    return send({kReadWorkoutType});
}

bool VLTreadmillControlPointCh::decodeCharacteristicData() {
    const bool decoded = VLControlPointDecoder::decodeCharacteristicData();
    bResponseSuccess_ = false;
    eResponseStatus_ = 0;
    eResponse_ = ResponseNone;
    if (decoded)
        processTreadmillResponse();
    return decoded;
}

std::optional<uint8_t> VLTreadmillControlPointCh::answeredRequestOpcode() const {
    // The request opcode, success and status; a read adds its value, without which the answer
    // tells nothing.
    const auto& payload = commandResponse();
    if (ucOpCode() != kOpResponse || !payload || payload->size() < 3)
        return std::nullopt;
    const uint8_t request = (*payload)[0];
    if (request < kSetMode || request > kReadWorkoutType)
        return std::nullopt;
    // A refusal answers its request whole: a read refused carries no value.
    const bool refused = (*payload)[1] != 1;
    if (!refused && payload->size() < 3 + readValueSize(request))
        return std::nullopt;
    return request;
}

bool VLTreadmillControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    // The settings: the treadmill needs the last one of each.
    if (newer.empty() || waiting.empty() || newer[0] != waiting[0])
        return false;
    return newer[0] == kSetMode || newer[0] == kSetIncline || newer[0] == kSetWorkoutTime ||
           newer[0] == kSetWorkoutType;
}

void VLTreadmillControlPointCh::processTreadmillResponse() {
    // The base ended the request in flight when this answers it; an answer to an earlier
    // request is still reported, and the request waiting goes on.
    auto answered = answeredRequestOpcode();
    if (!answered)
        return;
    const auto& p = *commandResponse();
    const uint8_t request = *answered;
    bResponseSuccess_ = p[1] == 1;
    eResponseStatus_ = p[2];
    eResponse_ = responseForRequest(request);
    // A read refused has no value: what the treadmill said before stays.
    if (!bResponseSuccess_)
        return;
    switch (request) {
        case kReadMode:
            eTreadmillMode_ = p[3];
            break;
        case kReadIncline:
            // Signed, as the set command writes it: a decline reads back negative.
            fpIncline_ = static_cast<float>(static_cast<int16_t>(p[3] | p[4] << 8)) / 1000.0f;
            break;
        case kReadWorkoutTime:
            workoutTime_ = static_cast<double>(static_cast<uint32_t>(p[3]) | p[4] << 8 |
                                               p[5] << 16 | static_cast<uint32_t>(p[6]) << 24) /
                           1024.0;
            break;
        case kReadWorkoutType:
            eWorkoutType_ = p[3];
            break;
        default:
            break;
    }
}

int32_t VLTreadmillControlPointCh::responseForRequest(uint8_t opcode) {
    if (opcode < kSetMode || opcode > kReadWorkoutType)
        return ResponseNone;
    return 1 << (opcode - kSetMode);
}

void VLTreadmillControlPointCh::reset() {
    // Deliberately not the base's reset: a pending request keeps being written.
    bResponseSuccess_ = false;
    eResponseStatus_ = 0;
    eResponse_ = ResponseNone;
    eTreadmillMode_ = 0;
    fpIncline_ = 0;
    workoutTime_ = 0;
    eWorkoutType_ = 0;
}
