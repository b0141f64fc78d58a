#pragma once
// Little-endian writers: each appends to the end of the given buffer.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

void appendByte(std::vector<uint8_t>& data, uint8_t value);
void appendUInt8(std::vector<uint8_t>& data, uint8_t value);
// The bytes in argument order.
void appendBytes(std::vector<uint8_t>& data, uint8_t b0, uint8_t b1);
void appendBytes(std::vector<uint8_t>& data, uint8_t b0, uint8_t b1, uint8_t b2);
void appendBytes(std::vector<uint8_t>& data, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
// A run of bytes as it is.
void appendBytes(std::vector<uint8_t>& data, std::span<const uint8_t> bytes);
void appendUInt16(std::vector<uint8_t>& data, uint16_t value);
void appendUInt32(std::vector<uint8_t>& data, uint32_t value);
// The value's IEEE-754 single-precision bit pattern, low byte first.
void appendFloatAsIEEE754(std::vector<uint8_t>& data, float value);
// A text as a one-byte count (the low byte of its length) and its bytes: the caller keeps it
// under 256 bytes.
void appendShortText(std::vector<uint8_t>& data, const std::string& text);
