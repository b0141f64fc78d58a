#pragma once
// Checksums of byte buffers: the published CRC-32 (reflected polynomial 0xEDB88320, as in
// ISO-HDLC and zlib) with seed and polynomial variants, and CRC-16/CCITT-FALSE.

#include <array>
#include <cstdint>
#include <span>

using VLCRC32Table = std::array<uint32_t, 256>;

// Fills the 256-entry table of a reflected polynomial.
void generateCRC32Table(VLCRC32Table& table, uint32_t reflectedPolynomial);

// CRC-32 from 0xFFFFFFFF, complemented ("123456789" gives 0xCBF43926; empty gives 0).
uint32_t crc32(std::span<const uint8_t> data);
// The same loop on the default table from the given seed, complemented.
uint32_t crc32FromDefaultTable(std::span<const uint8_t> data, uint32_t seed);
// The loop on a table built for the given reflected polynomial, from the seed, complemented.
uint32_t crc32WithSeed(std::span<const uint8_t> data, uint32_t seed, uint32_t reflectedPolynomial);
uint32_t crc32WithSeed(std::span<const uint8_t> data, uint32_t seed);
uint32_t crc32UsingPolynomial(std::span<const uint8_t> data, uint32_t reflectedPolynomial);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR
// ("123456789" gives 0x29B1; empty gives 0xFFFF).
uint16_t crc16(std::span<const uint8_t> data);
