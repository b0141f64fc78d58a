#pragma once
// Reads a fuzz input piece by piece. Past its end every read gives zeros or nothing, so a target
// never has to check what is left before it asks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::fuzzing {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

    bool empty() const { return offset_ >= bytes_.size(); }
    size_t remaining() const { return bytes_.size() - offset_; }

    uint8_t byte();
    uint16_t uint16();
    // Up to `count` bytes.
    std::span<const uint8_t> take(size_t count);
    // One record: a length byte, then that many bytes (fewer at the end of the input).
    std::vector<uint8_t> record();
    // Up to and without the next `separator` (which is consumed), or the rest.
    std::string textUntil(char separator);
    std::span<const uint8_t> rest();

  private:
    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

// The text of a fuzz input as it is.
inline std::string asText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace platform::fuzzing
