#include "fit/FitCRC.h"

#include <array>

namespace {

// CRC of each nibble value, derived from the polynomial (0x0000, 0xCC01, 0xD801, ... 0x4400).
constexpr std::array<uint16_t, 16> makeNibbleTable() {
    std::array<uint16_t, 16> table{};
    for (uint16_t n = 0; n < 16; ++n) {
        uint16_t crc = n;
        for (int bit = 0; bit < 4; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        table[n] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 16> kNibbleTable = makeNibbleTable();
static_assert(kNibbleTable[1] == 0xCC01 && kNibbleTable[2] == 0xD801 && kNibbleTable[15] == 0x4400);

}  // namespace

uint16_t FitCRC_Get16(uint16_t crc, uint8_t byte) {
    uint16_t t = kNibbleTable[crc & 0xF];
    crc = static_cast<uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<uint16_t>(crc ^ t ^ kNibbleTable[byte & 0xF]);
    t = kNibbleTable[crc & 0xF];
    crc = static_cast<uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<uint16_t>(crc ^ t ^ kNibbleTable[(byte >> 4) & 0xF]);
    return crc;
}

uint16_t FitCRC_Update16(uint16_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        crc = FitCRC_Get16(crc, bytes[i]);
    return crc;
}

uint16_t FitCRC_Calc16(const void* data, std::size_t size) {
    return FitCRC_Update16(0, data, size);
}
