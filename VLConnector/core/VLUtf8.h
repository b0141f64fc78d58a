#pragma once
// Cutting UTF-8 text to a byte limit without splitting a character.

#include <cstddef>
#include <string>
#include <string_view>

// The longest start of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string VLUtf8Prefix(std::string_view text, size_t maxBytes);
