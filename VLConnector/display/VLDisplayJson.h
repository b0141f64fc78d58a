#pragma once
// JSON helpers shared by the display configuration classes. The configuration keeps the order of
// the keys it reads and writes, so it works on ordered JSON throughout.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using VLJson = nlohmann::ordered_json;

namespace vldisplay {

// The text a value shows in a message: strings as they are, numbers in decimal, booleans as 1 or
// 0, null as "<null>", containers as compact JSON.
std::string describeJsonValue(const VLJson& value);

// A nil text shows as "(null)" in messages.
std::string describeText(const std::optional<std::string>& text);

// Copying and writing JSON values recurse, so texts nested deeper than this many arrays and
// objects are refused.
inline constexpr size_t kMaxJsonNestingDepth = 512;

// Thrown by parseJsonWithinDepth for a text nested too deeply.
class JsonTooDeepError : public std::runtime_error {
  public:
    JsonTooDeepError() : std::runtime_error("JSON nested too deeply") {}
};

// Thrown by parseJsonWithinDepth for a text that holds a NUL byte, which no JSON text does (the
// parser would take it for the end of the text and ignore what follows). Line and column are
// counted from 1.
class JsonNulByteError : public std::runtime_error {
  public:
    JsonNulByteError(size_t line, size_t column);
    size_t line() const { return line_; }
    size_t column() const { return column_; }

  private:
    size_t line_;
    size_t column_;
};

// Parses a JSON text; throws VLJson::parse_error for a text that is not JSON, JsonNulByteError
// for one that holds a NUL byte, and JsonTooDeepError, as soon as the parser meets it, for one
// nested deeper than kMaxJsonNestingDepth.
VLJson parseJsonWithinDepth(const std::string& text);

// Integer value of a JSON number, truncated toward zero and saturated to the 64-bit range;
// booleans count as 0 or 1. nullopt for any other kind of value.
std::optional<int64_t> jsonInteger(const VLJson& value);

// Saturates a 64-bit integer to the 32-bit range.
int32_t saturateToInt32(int64_t value);

// Integer value of a text in the manner of the platform's string scanning: leading white space,
// an optional sign, then decimal digits up to the first other character; 0 when there are no
// digits; saturated to the 64-bit range.
int64_t integerValueOfText(const std::string& text);

// ASCII lower-casing (every vocabulary name is ASCII).
std::string lowercased(std::string text);

// Trims spaces, tabs and line breaks at both ends.
std::string trimmedWhitespace(const std::string& text);

// Splits at every occurrence of the separator; an empty text gives one empty part.
std::vector<std::string> splitText(const std::string& text, const std::string& separator);

// Replaces every occurrence of `from` by `to`.
std::string replacingAll(std::string text, const std::string& from, const std::string& to);

}  // namespace vldisplay
