#pragma once
// Files in the published FIT format as a simulated device writes them: a 14-byte header with a
// CRC of its own, definition and data messages, and the file's CRC at the end. The CRC is the
// format's CRC-16 (polynomial 0x8005 reflected, starting from 0). Written here from the format,
// so that a device's file tests a reader instead of agreeing with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace simant::fit {

// The format's CRC-16 of `size` bytes, going on from `crc`.
uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// The whole file around `body` (its messages): header, body, CRC.
std::vector<uint8_t> wholeFile(const std::vector<uint8_t>& body);

// The messages of a file's bytes: what follows its header, up to its CRC or to the end of what
// there is. None when the bytes do not open with a FIT header.
std::optional<std::vector<uint8_t>> bodyOf(const std::vector<uint8_t>& file);

// One local message type: its definition, and data messages of its fields in their order.
class MessageKind {
  public:
    struct Field {
        uint8_t number;
        uint8_t size;
        uint8_t baseType;  // with 0x80 for multi-byte numbers
    };
    MessageKind(uint8_t localType, uint16_t global, bool bigEndian, std::vector<Field> fields);

    std::vector<uint8_t> definition() const;
    // One value per field, each written in its field's size and the kind's byte order (a
    // field of bytes takes the value's low bytes, first byte first).
    std::vector<uint8_t> data(const std::vector<uint64_t>& values) const;
    // The bytes of one data message.
    size_t dataSize() const;

  private:
    uint8_t localType_;
    uint16_t global_;
    bool bigEndian_;
    std::vector<Field> fields_;
};

}  // namespace simant::fit
