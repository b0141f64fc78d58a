#pragma once
// The world file: a JSON document whose "ble" section describes a simulated Bluetooth LE world
// (see WORLD_FORMAT.md). Other top-level sections (such as "ant") are left to their readers.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/ble/World.h"

namespace sim::ble {

// Builds the world of a parsed document; none with `error` naming the problem (and where it is)
// when the "ble" section is malformed.
std::shared_ptr<World> worldFromJson(const nlohmann::json& document, std::string* error);
// Reads and parses a world file as a whole, for every radio's section, within the size limit of
// sim/worldfile; none with `error` saying why (unreadable, not a regular file, too large, or not
// valid JSON).
std::optional<nlohmann::json> readWorldDocument(const std::string& path, std::string* error);
// Reads and parses the file, then worldFromJson.
std::shared_ptr<World> loadWorldFile(const std::string& path, std::string* error);

}  // namespace sim::ble
