#include "VLConnector/sensors/transfer/VLVorlaSerialTransferControlPointCh.h"

#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"

VLVorlaSerialTransferControlPointCh::VLVorlaSerialTransferControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
}

bool VLVorlaSerialTransferControlPointCh::sendEnableAntRequest() {
    if (!characteristic())
        return false;
    write(0x10);
    return true;
}

bool VLVorlaSerialTransferControlPointCh::sendDisableAntRequest() {
    if (!characteristic())
        return false;
    write(0x11);
    return true;
}

bool VLVorlaSerialTransferControlPointCh::sendRequestBridgeVersion() {
    if (!characteristic())
        return false;
    write(0x13);
    return true;
}

bool VLVorlaSerialTransferControlPointCh::transmitSerialPacket(
    const std::vector<uint8_t>& payload) {
    if (!characteristic())
        return false;
    if (payload.size() > kMaxPacketPayload) {
        VL_DEBUG_LOG("VSDT PACKET EXCEEDS MAX ALLOWED SIZE");
        return false;
    }
    std::vector<uint8_t> packet{0x12, static_cast<uint8_t>(payload.size())};
    packet.insert(packet.end(), payload.begin(), payload.end());
    writeToCharacteristic(packet);
    return true;
}

std::optional<std::vector<uint8_t>> VLVorlaSerialTransferControlPointCh::didWriteValueRefusing(
    const platform::ble::Error* error) {
    // The results of the writes come one at a time, on the Bluetooth queue.
    refused_.reset();
    didWriteValue(error);
    return std::exchange(refused_, std::nullopt);
}

void VLVorlaSerialTransferControlPointCh::unkeptWriteWasRefused(const Bytes& packet, uint64_t,
                                                                const platform::ble::Error& error) {
    VL_DEBUG_LOG("%s: write 0x%02X refused by the device: %s", description().c_str(),
                 packet.empty() ? 0 : packet[0], error.message.c_str());
    refused_ = packet;
}

bool VLVorlaSerialTransferControlPointCh::decodeCharacteristicData() {
    bool decoded = VLControlPointDecoder::decodeCharacteristicData();
    didReceiveBridgeVersion_ = false;
    didReceiveSerialPacket_ = false;
    didEnableANT_ = false;
    didDisableANT_ = false;
    if (!decoded)
        return false;
    auto value = characteristicValue();
    if (heldFrame_) {
        if (continuesHeldFrame(value)) {
            heldFrame_->bytes.insert(heldFrame_->bytes.end(), value.begin(), value.end());
            if (heldFrame_->bytes.size() == heldFrame_->length) {
                serialPacket_ = std::move(heldFrame_->bytes);
                didReceiveSerialPacket_ = true;
                heldFrame_.reset();
            }
            return true;
        }
        dropHeldFrame("the next notification does not complete it");
    }
    if (value.size() < 2)
        return true;
    if (value[0] == 0x02) {
        const size_t length = value[1];
        const auto body = value.subspan(2);
        if (body.size() < length) {
            heldFrame_ = HeldFrame{length, std::vector<uint8_t>(body.begin(), body.end())};
            return true;
        }
        serialPacket_ = std::vector<uint8_t>(body.begin(), body.begin() + length);
        didReceiveSerialPacket_ = true;
    } else if (value[0] == 0x01 && value.size() >= 3) {
        uint8_t result = value[2];
        switch (value[1]) {
            case 0x13:
                if (result != 0x03 && value.size() >= 4)
                    ucBridgeVersion_ = value[3];
                didReceiveBridgeVersion_ = true;
                break;
            case 0x11:
                didDisableANT_ = result == 0x01;
                isAntEnabled_ = false;
                break;
            case 0x10:
                didEnableANT_ = result == 0x01;
                isAntEnabled_ = didEnableANT_;
                if (value.size() > 3)
                    ucANTChannelStart_ = value[3];
                break;
            default:
                break;
        }
    }
    return true;
}

bool VLVorlaSerialTransferControlPointCh::continuesHeldFrame(std::span<const uint8_t> value) const {
    if (value.empty() || value.size() > heldFrame_->length - heldFrame_->bytes.size())
        return false;
    const bool wholePacket = value.size() >= 2 && value[0] == 0x02 && value[1] == value.size() - 2;
    const bool answer = value.size() >= 3 && value.size() <= 4 && value[0] == 0x01 &&
                        (value[1] == 0x10 || value[1] == 0x11 || value[1] == 0x13);
    return !wholePacket && !answer;
}

void VLVorlaSerialTransferControlPointCh::dropHeldFrame(const char* why) {
    VL_DEBUG_LOG("%s: serial packet of %zu bytes dropped after %zu arrived: %s",
                 description().c_str(), heldFrame_->length, heldFrame_->bytes.size(), why);
    heldFrame_.reset();
}

void VLVorlaSerialTransferControlPointCh::reset() {
    if (heldFrame_)
        dropHeldFrame("reset");
    serialPacket_.reset();
    didReceiveBridgeVersion_ = false;
    didReceiveSerialPacket_ = false;
    isAntEnabled_ = false;
    ucBridgeVersion_ = 1;
}
