#pragma once
// The device-name product table: advertised names, matched by regular expression, mapped to the
// product's display name, manufacturer, product key and product variant (sensor subtype).

#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLSensorTypes.h"

// One row of the table, or the result of a lookup.
struct VLProductTableRow {
    std::string regex;
    // The display name; a row without one keeps the advertised name.
    std::optional<std::string> name;
    std::string manufacturer;
    std::optional<std::string> productKey;
    std::optional<VLSensorSubType> sensorSubtype;
};

inline constexpr const char* VLProductKey4iiiiViiiiva = "VLProductKey4iiiiViiiiva";

class VLProductTable {
  public:
    // The rows in match order.
    static const std::vector<VLProductTableRow>& deviceInformations();

    // The first row whose pattern is found (ignoring case) anywhere in the name; without a
    // match: empty pattern, the given name (empty for none), empty manufacturer, no product key.
    static VLProductTableRow deviceInformationForPeripheralNamed(
        const std::optional<std::string>& name);
    // The matched row's subtype; 0 without a match or when the row has none.
    static VLSensorSubType sensorSubTypeForPeripheralNamed(const std::optional<std::string>& name);
};
