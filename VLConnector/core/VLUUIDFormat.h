#pragma once
// Identifiers in the upper-case 8-4-4-4-12 form ("1B4E28BA-2FA1-4D2E-883F-0016D3CCA427"): the
// one place that writes them, whether made up at random or built from known parts.

#include <array>
#include <cstdint>
#include <string>

using VLUUIDBytes = std::array<uint8_t, 16>;

// The 16 bytes in text order.
std::string VLUUIDString(const VLUUIDBytes& bytes);
// A new random identifier (RFC 4122 version 4, from the system's random source).
std::string VLNewUUIDString();
