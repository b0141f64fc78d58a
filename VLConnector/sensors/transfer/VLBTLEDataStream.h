#pragma once
// Cuts one blob into the packets of the data transfer characteristic: two hash-check packets
// carrying the blob's SHA-256 digest, then sequenced data packets of the digest followed by the
// blob, then the end packet with the blob's CRC-16.

#include <cstdint>
#include <span>
#include <vector>

class VLBTLEDataStream {
  public:
    static constexpr uint8_t kHashCheckOpcode = 0x0A;
    static constexpr uint8_t kDataOpcode = 0x05;
    static constexpr uint8_t kEndOpcode = 0x07;
    static constexpr int32_t kPayloadSize = 18;

    explicit VLBTLEDataStream(std::span<const uint8_t> data);

    void resetPointer();
    // Appends the next hash-check packet and answers 0x0A; 0 (nothing appended) once both halves
    // of the digest went out.
    uint8_t encodeHashCheckPacket(std::vector<uint8_t>& packet);
    // Appends the next data packet and answers 0x05, or the end packet and answers 0x07.
    uint8_t encodeDataPacket(std::vector<uint8_t>& packet);
    uint16_t dataCRC() const;

    const std::vector<uint8_t>& data() const { return data_; }
    const std::vector<uint8_t>& sha256();
    int32_t dataSize() const { return static_cast<int32_t>(data_.size()); }
    int32_t headerSize() const { return 32; }
    bool hasDataToSend() const { return pointer_ < dataSize(); }
    int32_t pointer() const { return pointer_; }
    int32_t hashPointer() const { return hashPointer_; }
    int32_t packetSequence() const { return packetSequence_; }

  private:
    int32_t pointer_ = 0;
    int32_t packetSequence_ = 0;
    int32_t bytesLeft_ = 0;
    int32_t hashPointer_ = 0;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> sha256_;
};

// CRC-16/CCITT-FALSE over a buffer (initial value 0xFFFF, or the given one).
uint16_t lib_crc_compute_crc16(const uint8_t* buffer, size_t length);
uint16_t lib_crc_compute_crc16_with_init(uint16_t init, const uint8_t* buffer, size_t length);
