#include "platform/fuzzing/FuzzInput.h"

#include <algorithm>

namespace platform::fuzzing {

uint8_t FuzzInput::byte() {
    return empty() ? 0 : bytes_[offset_++];
}

uint16_t FuzzInput::uint16() {
    uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
}

std::span<const uint8_t> FuzzInput::take(size_t count) {
    count = std::min(count, remaining());
    auto piece = bytes_.subspan(offset_, count);
    offset_ += count;
    return piece;
}

std::vector<uint8_t> FuzzInput::record() {
    size_t length = byte();
    auto piece = take(length);
    return {piece.begin(), piece.end()};
}

std::string FuzzInput::textUntil(char separator) {
    auto start = bytes_.begin() + static_cast<std::ptrdiff_t>(offset_);
    auto end = std::find(start, bytes_.end(), static_cast<uint8_t>(separator));
    std::string text(start, end);
    offset_ = static_cast<size_t>(end - bytes_.begin());
    if (end != bytes_.end())
        ++offset_;
    return text;
}

std::span<const uint8_t> FuzzInput::rest() {
    return take(remaining());
}

}  // namespace platform::fuzzing
