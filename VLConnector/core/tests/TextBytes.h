#pragma once
// The bytes of a text, as the codec and digest tests feed them.

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> textBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}
