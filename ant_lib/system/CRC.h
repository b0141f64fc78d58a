#pragma once
// Frame checksum and CRCs of the ANT radio library. No pre- or post-inversion anywhere, so a
// running value passed back into an update function continues the computation exactly.

#include <cstdint>

// XOR of all bytes: the last byte of every ANT serial frame.
uint8_t CheckSum_Calc8(const void* data, uint16_t size);

// CRC-8, polynomial 0x07, most significant bit first, initial value 0.
uint8_t CRC_Calc8(const void* data, uint32_t size);
uint8_t CRC_UpdateCRC8(uint8_t crc, const void* data, uint32_t size);
uint8_t CRC_Get8(uint8_t crc, uint8_t byte);

// CRC-16/ARC (reflected 0x8005, initial value 0): the CRC of ANT-FS blocks and FIT files.
uint16_t CRC_Calc16(const void* data, uint32_t size);
uint16_t CRC_UpdateCRC16(uint16_t crc, const void* data, uint32_t size);
uint16_t CRC_Get16(uint16_t crc, uint8_t byte);
uint16_t CRC_UpdateCRC16Short(uint16_t crc, const void* data, uint16_t size);

// CRC-32, reflected 0xEDB88320, initial value 0 and no final XOR (not the zip CRC).
uint32_t CRC_Calc32(const void* data, uint32_t size);
uint32_t CRC_UpdateCRC32(uint32_t crc, const void* data, uint32_t size);
uint32_t CRC_Get32(uint32_t value);
