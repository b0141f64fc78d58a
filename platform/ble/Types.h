#pragma once
// Plain values of the central role: states, characteristic properties, write types, errors,
// advertisement data and the scan and connect options.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Uuid.h"

namespace platform::ble {

using Bytes = std::vector<uint8_t>;

// The central manager's radio state, as reported to its delegate.
enum class CentralState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

enum class PeripheralState : int {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
};

// Characteristic property bits.
enum CharacteristicProperty : uint32_t {
    kPropertyBroadcast = 0x01,
    kPropertyRead = 0x02,
    kPropertyWriteWithoutResponse = 0x04,
    kPropertyWrite = 0x08,
    kPropertyNotify = 0x10,
    kPropertyIndicate = 0x20,
};

enum class WriteType { WithResponse, WithoutResponse };

// An error reported with an event (ATT and link errors).
struct Error {
    int code = 0;
    std::string message;
};

// Error codes the radio reports: attribute protocol errors below 100, link and radio errors from
// 100 on.
inline constexpr int kErrorReadNotPermitted = 2;
inline constexpr int kErrorWriteNotPermitted = 3;
inline constexpr int kErrorInsufficientAuthentication = 5;
inline constexpr int kErrorRequestNotSupported = 6;
inline constexpr int kErrorInvalidAttributeValueLength = 13;
inline constexpr int kErrorNotConnected = 100;
inline constexpr int kErrorConnectionTimeout = 101;
inline constexpr int kErrorConnectionFailed = 102;
inline constexpr int kErrorOperationInProgress = 103;
inline constexpr int kErrorOperationFailed = 104;
inline constexpr int kErrorRadioUnavailable = 105;

struct AdvertisementData {
    std::optional<std::string> localName;
    std::vector<Uuid> serviceUuids;
    // Company identifier first (little-endian, as on air), then the maker's bytes.
    std::optional<Bytes> manufacturerData;
    // Service data by service UUID.
    std::map<Uuid, Bytes> serviceData;
};

struct ScanOptions {
    // Report every advertisement, not only the first of each peripheral.
    bool allowDuplicates = false;
};

struct ConnectOptions {
    bool notifyOnDisconnection = false;
};

}  // namespace platform::ble
