#include "VLConnector/sensors/speedcadence/VLCSCControlPointCh.h"

VLCSCControlPointCh::VLCSCControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLCSCControlPointCh::decodeCharacteristicData() {
    didReceiveResetResponse_ = false;
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    processCSCCommandResponse();
    return true;
}

void VLCSCControlPointCh::processCSCCommandResponse() {
    // Response: 10, the request opcode, the result. A shorter one says nothing.
    const auto& payload = commandResponse();
    if (ucOpCode() != kOpResponse || !payload || payload->size() < 2)
        return;
    if ((*payload)[0] != kOpSetCumulativeValue)
        return;
    bResetSuccess_ = (*payload)[1] == kResultSuccess;
    didReceiveResetResponse_ = true;
}

bool VLCSCControlPointCh::requestOdometerReset(uint32_t revolutions) {
    const uint8_t packet[] = {kOpSetCumulativeValue, static_cast<uint8_t>(revolutions & 0xFF),
                              static_cast<uint8_t>(revolutions >> 8 & 0xFF),
                              static_cast<uint8_t>(revolutions >> 16 & 0xFF),
                              static_cast<uint8_t>(revolutions >> 24 & 0xFF)};
    if (!characteristic())
        return false;
    return beginNewCommandTransmit(packet, true);
}

std::optional<uint8_t> VLCSCControlPointCh::answeredRequestOpcode() const {
    // 10, the request opcode, the result.
    const auto& payload = commandResponse();
    if (ucOpCode() != kOpResponse || !payload || payload->size() < 2)
        return std::nullopt;
    return (*payload)[0];
}

bool VLCSCControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    // The odometer is a setting: the sensor needs the last value asked.
    return !newer.empty() && !waiting.empty() && newer[0] == kOpSetCumulativeValue &&
           waiting[0] == kOpSetCumulativeValue;
}

bool VLCSCControlPointCh::writtenOnlyOnce(const Bytes& packet) const {
    // The sensor counts on from the value set: written again after its first write was taken,
    // the count would go back to it, losing the revolutions counted meanwhile.
    return !packet.empty() && packet[0] == kOpSetCumulativeValue;
}

void VLCSCControlPointCh::reset() {
    VLControlPointDecoder::reset();
    didReceiveResetResponse_ = false;
    bResetSuccess_ = false;
}
