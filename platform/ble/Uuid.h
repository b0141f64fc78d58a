#pragma once
// A GATT attribute UUID as the central role sees it: 16-bit and 32-bit UUIDs on the Bluetooth base
// are kept in their short form, every other UUID in its 128-bit form. Equality compares the full
// 128-bit value, so "180D" equals "0000180D-0000-1000-8000-00805F9B34FB".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::ble {

class Uuid {
  public:
    Uuid() = default;

    // "180D", "0000180D" or "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356" (any case, dashes optional for
    // the 128-bit form). Anything else gives none.
    static std::optional<Uuid> fromString(std::string_view text);
    // 2, 4 or 16 bytes in transmission order as written (big-endian text order).
    static std::optional<Uuid> fromBytes(std::span<const uint8_t> bytes);
    static Uuid from16(uint16_t value);

    // 2, 4 or 16 bytes; empty for a default-constructed UUID.
    std::span<const uint8_t> data() const {
        return {full_.data() + (length_ == 2 ? 2 : 0), length_};
    }
    bool isValid() const { return length_ != 0; }
    // Upper case: "180D", "0000FFF0" or the 8-4-4-4-12 form.
    std::string toString() const;
    // All zeros for a default-constructed UUID.
    const std::array<uint8_t, 16>& full128() const { return full_; }

    bool operator==(const Uuid& other) const { return full_ == other.full_; }
    bool operator<(const Uuid& other) const { return full_ < other.full_; }

  private:
    // The value is kept whole, so that a copy or a comparison needs no allocation and no
    // conversion; the length says which short form it came in.
    Uuid(const std::array<uint8_t, 16>& full, uint8_t length) : full_(full), length_(length) {}
    std::array<uint8_t, 16> full_{};
    uint8_t length_ = 0;
};

// A peripheral identifier in its canonical form (upper-case 8-4-4-4-12), from text of exactly that
// form in any case; none for anything else.
std::optional<std::string> canonicalIdentifier(std::string_view text);

}  // namespace platform::ble
