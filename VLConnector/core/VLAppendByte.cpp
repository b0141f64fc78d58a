#include "VLConnector/core/VLAppendByte.h"

#include <bit>

void appendByte(std::vector<uint8_t>& data, uint8_t value) {
    data.push_back(value);
}

void appendUInt8(std::vector<uint8_t>& data, uint8_t value) {
    data.push_back(value);
}

void appendBytes(std::vector<uint8_t>& data, uint8_t b0, uint8_t b1) {
    data.insert(data.end(), {b0, b1});
}

void appendBytes(std::vector<uint8_t>& data, uint8_t b0, uint8_t b1, uint8_t b2) {
    data.insert(data.end(), {b0, b1, b2});
}

void appendBytes(std::vector<uint8_t>& data, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    data.insert(data.end(), {b0, b1, b2, b3});
}

void appendBytes(std::vector<uint8_t>& data, std::span<const uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
}

void appendUInt16(std::vector<uint8_t>& data, uint16_t value) {
    appendBytes(data, uint8_t(value), uint8_t(value >> 8));
}

void appendUInt32(std::vector<uint8_t>& data, uint32_t value) {
    appendBytes(data, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                uint8_t(value >> 24));
}

void appendFloatAsIEEE754(std::vector<uint8_t>& data, float value) {
    // Copying the bits keeps every value exact, -0, subnormals, infinities and NaN included.
    appendUInt32(data, std::bit_cast<uint32_t>(value));
}

void appendShortText(std::vector<uint8_t>& data, const std::string& text) {
    appendByte(data, static_cast<uint8_t>(text.size() & 0xFF));
    appendBytes(
        data, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
