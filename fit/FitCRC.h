#pragma once
// The FIT file CRC: CRC-16 with the reflected polynomial 0x8005 (0xA001), initial value 0 and no
// final XOR (the CRC-16/ARC parameters).

#include <cstddef>
#include <cstdint>

// The CRC advanced by one byte.
uint16_t FitCRC_Get16(uint16_t crc, uint8_t byte);

// The CRC of size bytes, starting from crc.
uint16_t FitCRC_Update16(uint16_t crc, const void* data, std::size_t size);

// The CRC of size bytes starting from 0. Takes any length so that no caller's data is cut
// silently at 255 bytes.
uint16_t FitCRC_Calc16(const void* data, std::size_t size);
