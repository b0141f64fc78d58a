#include "fit/FitCRC.h"

#include <array>

namespace {

using CrcTable = std::array<uint16_t, 256>;

// kTables[0][n] is the CRC of byte n; kTables[k][n] the CRC of byte n followed by k zero bytes,
// so that eight bytes fold into the CRC with eight independent lookups instead of a chain of
// eight dependent ones.
constexpr std::array<CrcTable, 8> makeTables() {
    std::array<CrcTable, 8> tables{};
    for (uint16_t n = 0; n < 256; ++n) {
        uint16_t crc = n;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        tables[0][n] = crc;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint16_t n = 0; n < 256; ++n) {
            const uint16_t crc = tables[k - 1][n];
            tables[k][n] = static_cast<uint16_t>((crc >> 8) ^ tables[0][crc & 0xFF]);
        }
    }
    return tables;
}

constexpr std::array<CrcTable, 8> kTables = makeTables();
static_assert(kTables[0][1] == 0xC0C1 && kTables[0][0x80] == 0xA001);

}  // namespace

uint16_t FitCRC_Get16(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF]);
}

uint16_t FitCRC_Update16(uint16_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (; size >= 8; size -= 8, bytes += 8) {
        crc = static_cast<uint16_t>(
            kTables[7][(bytes[0] ^ crc) & 0xFF] ^ kTables[6][bytes[1] ^ (crc >> 8)] ^
            kTables[5][bytes[2]] ^ kTables[4][bytes[3]] ^ kTables[3][bytes[4]] ^
            kTables[2][bytes[5]] ^ kTables[1][bytes[6]] ^ kTables[0][bytes[7]]);
    }
    for (; size > 0; --size)
        crc = FitCRC_Get16(crc, *bytes++);
    return crc;
}

uint16_t FitCRC_Calc16(const void* data, std::size_t size) {
    return FitCRC_Update16(0, data, size);
}
