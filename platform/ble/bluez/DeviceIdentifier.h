#pragma once
// Peripheral identifiers for BlueZ devices. BlueZ names a device by its address; the central
// role names it by a UUID that stays the same across runs (the settings file remembers it). The
// identifier is a name-based UUID (version 5, SHA-1) of the adapter's and the device's addresses.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::ble::bluez {

// RFC 4122 name-based UUID, version 5, as upper-case 8-4-4-4-12 text.
std::string nameBasedUuid(const std::array<uint8_t, 16>& nameSpace, std::string_view name);

// Sets up the digest library on the calling thread. Call it before any thread that makes
// identifiers registers its own clean-up at exit, so that the library's clean-up comes after
// those threads have ended (and their per-thread state with them).
void prepareIdentifiers();

// The identifier of the device `deviceAddress` seen through the adapter `adapterAddress`
// ("AA:BB:CC:DD:EE:FF", any case).
std::string deviceIdentifier(std::string_view adapterAddress, std::string_view deviceAddress);

}  // namespace platform::ble::bluez
