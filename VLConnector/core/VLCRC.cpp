#include "VLConnector/core/VLCRC.h"

namespace {

constexpr VLCRC32Table makeTable(uint32_t polynomial) {
    VLCRC32Table table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr VLCRC32Table kDefaultTable = makeTable(0xEDB88320u);
static_assert(kDefaultTable[1] == 0x77073096u && kDefaultTable[255] == 0x2D02EF8Du);

uint32_t run(const VLCRC32Table& table, std::span<const uint8_t> data, uint32_t seed) {
    uint32_t crc = seed;
    for (uint8_t byte : data) {
        crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

}  // namespace

void generateCRC32Table(VLCRC32Table& table, uint32_t reflectedPolynomial) {
    table = makeTable(reflectedPolynomial);
}

uint32_t crc32(std::span<const uint8_t> data) {
    return run(kDefaultTable, data, 0xFFFFFFFFu);
}

uint32_t crc32FromDefaultTable(std::span<const uint8_t> data, uint32_t seed) {
    return run(kDefaultTable, data, seed);
}

uint32_t crc32WithSeed(std::span<const uint8_t> data, uint32_t seed, uint32_t reflectedPolynomial) {
    if (reflectedPolynomial == 0xEDB88320u)
        return run(kDefaultTable, data, seed);
    VLCRC32Table table;
    generateCRC32Table(table, reflectedPolynomial);
    return run(table, data, seed);
}

uint32_t crc32WithSeed(std::span<const uint8_t> data, uint32_t seed) {
    return run(kDefaultTable, data, seed);
}

uint32_t crc32UsingPolynomial(std::span<const uint8_t> data, uint32_t reflectedPolynomial) {
    return crc32WithSeed(data, 0xFFFFFFFFu, reflectedPolynomial);
}

uint16_t crc16(std::span<const uint8_t> data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc = uint16_t((crc >> 8) | (crc << 8));
        crc ^= byte;
        crc ^= uint16_t((crc & 0xFF) >> 4);
        crc ^= uint16_t(crc << 12);
        crc ^= uint16_t((crc & 0xFF) << 5);
    }
    return crc;
}
