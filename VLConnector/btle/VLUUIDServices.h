#pragma once
// The GATT identity catalogue: 16-bit numbers turned into UUID strings and UUIDs on the five
// bases, the base a UUID belongs to, and UUID string comparison.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ble/Uuid.h"

using VLUUID = platform::ble::Uuid;

// Base templates; "xxxx" takes the 16-bit number as four upper-case hex digits.
inline constexpr const char* VLVorlaBaseUUID = "C3B5xxxx-61F2-4D8E-A4C7-2E9B07D1F356";
inline constexpr const char* VLMioBaseUUID = "6C72xxxx-5BF1-4F64-9170-381C08EC57EE";
inline constexpr const char* VLNordicBaseUUID = "0000xxxx-1212-EFDE-1523-785FEABCD123";
inline constexpr const char* VLCasioBaseUUID = "26EBxxxx-B012-49A8-B1F8-394FB2032B0F";

enum VLBaseUUIDType : int {
    VLBaseUUIDTypeBluetooth = 0,
    VLBaseUUIDTypeVorla = 1,
    VLBaseUUIDTypeMIO = 2,
    VLBaseUUIDTypeNordic = 3,
    VLBaseUUIDTypeCasio = 4,
};

class VLUUIDServices {
  public:
    // The 16-bit number: both bytes of a 16-bit UUID, bytes 2 and 3 of a 128-bit one, else 0.
    static uint16_t shortUUID(const VLUUID& uuid);
    // Upper-case hex, dashed 8-4-4-4-12 for 128-bit UUIDs.
    static std::string theString(const VLUUID& uuid);
    static VLBaseUUIDType baseUUIDType(const VLUUID& uuid);
    // Hex of the bytes with leading zero bytes skipped.
    static std::string trimmedString(const VLUUID& uuid);
    // Whether a UUID string (any case, with or without dashes) lies on the template's base.
    static bool matchesBaseUUID(std::string_view uuidString, std::string_view baseTemplate);

    // The 16 bytes of a string that has exactly 32 hex digits once its dashes are removed.
    static std::optional<std::array<uint8_t, 16>> cfuuidFromUUIDString(std::string_view text);
    // Equal UUID strings: compared without case and without dashes on both sides. An empty
    // string equals nothing.
    static bool isUUIDString(std::string_view first, std::string_view second);

    static std::string stringFromServiceEnum(uint16_t number);
    static std::string stringFromMIOServiceEnum(uint16_t number);
    static std::string stringFromCasioServiceEnum(uint16_t number);
    static std::string stringFromCharacteristicEnum(uint16_t number);
    static VLUUID uuidFromServiceEnum(uint16_t number);
    static VLUUID uuidFromCharacteristicEnum(uint16_t number);
    // Every service the system supports, in the catalogue's order (27 entries).
    static const std::vector<VLUUID>& allSupportedServiceUUIDs();

    static std::set<std::string> stringSetFromUUIDSet(const std::set<VLUUID>& uuids);
    // Strings that are not UUIDs are left out.
    static std::set<VLUUID> uuidSetFromStringSet(const std::set<std::string>& strings);
    static std::vector<VLUUID> uuidArrayFromStringArray(const std::vector<std::string>& strings);

    // "%04X" substituted into a base template.
    static std::string fromTemplate(const char* baseTemplate, uint16_t number);
};
