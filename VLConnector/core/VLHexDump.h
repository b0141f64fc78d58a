#pragma once
// Text forms of byte buffers for logs and traces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// "[01 AB FF]"; "[]" for no bytes.
std::string hexDump(std::span<const uint8_t> data);

// Writes a framed trace of the bytes to standard error, one log call per line: the comment,
// the length and the bytes 16 to a line; "    nil" when there is no buffer.
void debugLogWithComment(std::optional<std::span<const uint8_t>> data, const std::string& comment);
