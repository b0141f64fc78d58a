#pragma once
// Small helpers shared by the display tests.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "VLConnector/display/VLDisplayJson.h"

// "03 01 41" for the bytes 0x03 0x01 0x41.
inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char buffer[4];
    for (uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        text += buffer;
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

inline VLJson json(const char* text) {
    return VLJson::parse(text);
}
