#include "VLConnector/sensors/transfer/VLBTLEDataStream.h"

#include <algorithm>
#include <array>

#include "VLConnector/core/VLCommonDigest.h"

namespace {

const std::array<uint16_t, 256>& crcTable() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                     : static_cast<uint16_t>(crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    return table;
}

}  // namespace

uint16_t lib_crc_compute_crc16_with_init(uint16_t init, const uint8_t* buffer, size_t length) {
    uint16_t crc = init;
    if (!buffer)
        return crc;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ crcTable()[((crc >> 8) ^ buffer[i]) & 0xFF]);
    return crc;
}

uint16_t lib_crc_compute_crc16(const uint8_t* buffer, size_t length) {
    return lib_crc_compute_crc16_with_init(0xFFFF, buffer, length);
}

VLBTLEDataStream::VLBTLEDataStream(std::span<const uint8_t> data)
    : data_(data.begin(), data.end()) {}

void VLBTLEDataStream::resetPointer() {
    pointer_ = 0;
    hashPointer_ = 0;
}

const std::vector<uint8_t>& VLBTLEDataStream::sha256() {
    if (sha256_.empty())
        sha256_ = vl_sha256(data_);
    return sha256_;
}

uint16_t VLBTLEDataStream::dataCRC() const {
    return lib_crc_compute_crc16(data_.data(), data_.size());
}

uint8_t VLBTLEDataStream::encodeHashCheckPacket(std::vector<uint8_t>& packet) {
    const auto& digest = sha256();
    if (hashPointer_ >= headerSize())
        return 0;
    packet.push_back(kHashCheckOpcode);
    packet.push_back(static_cast<uint8_t>(hashPointer_ / 16));
    packet.insert(packet.end(), digest.begin() + hashPointer_, digest.begin() + hashPointer_ + 16);
    hashPointer_ += 16;
    return kHashCheckOpcode;
}

uint8_t VLBTLEDataStream::encodeDataPacket(std::vector<uint8_t>& packet) {
    const auto& digest = sha256();
    bytesLeft_ = dataSize() - pointer_;
    if (bytesLeft_ <= 0) {
        uint16_t crc = dataCRC();
        packet.push_back(kEndOpcode);
        packet.push_back(static_cast<uint8_t>(crc & 0xFF));
        packet.push_back(static_cast<uint8_t>(crc >> 8));
        return kEndOpcode;
    }
    if (pointer_ == 0 && hashPointer_ == 0)
        packetSequence_ = 0;
    packet.push_back(kDataOpcode);
    packet.push_back(static_cast<uint8_t>(packetSequence_ & 0xFF));
    ++packetSequence_;
    int32_t room = kPayloadSize;
    int32_t fromDigest = std::min(room, headerSize() - hashPointer_);
    if (fromDigest > 0) {
        packet.insert(packet.end(), digest.begin() + hashPointer_,
                      digest.begin() + hashPointer_ + fromDigest);
        hashPointer_ += fromDigest;
        room -= fromDigest;
    }
    int32_t fromBlob = std::min(room, bytesLeft_);
    if (fromBlob > 0) {
        packet.insert(packet.end(), data_.begin() + pointer_, data_.begin() + pointer_ + fromBlob);
        pointer_ += fromBlob;
    }
    return kDataOpcode;
}
