#pragma once
// The world file that both simulated radios read (SIM_WORLD names it): one JSON document. It is
// read within a size limit, so that a device, a pipe or a huge file is refused at once rather
// than read without end.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sim::worldfile {

// The largest world file read: far above any world written by hand, and room for about a
// hundred thousand simple peripherals.
inline constexpr std::uintmax_t kMaxWorldFileBytes = 16u << 20;

// Reads and parses the world file at `path`: a regular file (or a link to one) of at most
// kMaxWorldFileBytes. None with `error` naming the file and why: it cannot be read, is no
// regular file, is too large, or is not valid JSON.
std::optional<nlohmann::json> readWorldDocument(const std::string& path, std::string* error);

}  // namespace sim::worldfile
