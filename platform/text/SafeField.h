#pragma once
// Text that comes from outside (a host's command words, a device's name, a world file) made
// safe for one field of a console's output line, whose fields end in "|" and whose lines end in
// a newline:
// - "|", "\" and the control characters (0x00-0x1F, 0x7F) become "\xNN" (two hex digits);
//   the C1 controls and the line and paragraph separators (U+0080-U+009F, U+2028, U+2029)
//   become "\uNNNN";
// - bytes that are not UTF-8 become U+FFFD, one for each byte that starts no character;
// - the result holds at most `maxBytes` bytes: a longer one is cut after a whole character or
//   escape and ends in "...".
// Text without any of these comes out unchanged. The work is bounded by `maxBytes`, not by the
// length of the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr size_t kMaxFieldBytes = 1024;

std::string safeField(std::string_view text, size_t maxBytes = kMaxFieldBytes);

// `text` as well-formed UTF-8: each byte that starts no character becomes U+FFFD, as in
// safeField(); nothing is escaped or cut. Well-formed text comes out unchanged.
std::string wellFormedUtf8(std::string_view text);

}  // namespace platform::text
