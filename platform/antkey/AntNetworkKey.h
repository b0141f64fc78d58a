#pragma once
// The network key of the ANT+ network. Real ANT+ sensors use the key that the ANT+ Alliance
// hands to its adopters; it is not part of the programs. The user gives it in the environment
// variable ANT_NETWORK_KEY, read once at start by both consoles.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::antkey {

using NetworkKey = std::array<uint8_t, 8>;

inline constexpr const char* kEnvironmentVariable = "ANT_NETWORK_KEY";

// The key the consoles set for ANT+ when the user gives none; the simulated sensors use it too.
inline constexpr NetworkKey kDefaultAntPlusKey = {0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};

// The key in `value`: 16 hexadecimal digits (either case), the key's bytes in the order they
// are sent; blanks around them are ignored. No value, or an empty one: `fallback`. Anything
// else: none, with `error` naming the variable and what is wrong. The value itself is never
// repeated in `error`: it is meant to stay private.
std::optional<NetworkKey> networkKeyFrom(const char* value, const NetworkKey& fallback,
                                         std::string& error);

// The ANT+ network key of this process: the one in its environment, or kDefaultAntPlusKey.
std::optional<NetworkKey> antPlusNetworkKey(std::string& error);

}  // namespace platform::antkey
