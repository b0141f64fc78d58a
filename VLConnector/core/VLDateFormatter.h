#pragma once
// Dates to text and back by a fixed pattern in the Unicode date-pattern letters the library
// uses: y, M, d, H, h, m, s, S (fraction of a second), a (AM/PM), Z/ZZZZ/ZZZZZ (zone), and
// literal text ('quoted' or any non-letter). Dates are read and written in the local time zone
// unless a fixed offset is set; a zone in the text wins when reading.

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

class VLDateFormatter {
  public:
    explicit VLDateFormatter(std::string pattern);

    const std::string& dateFormat() const { return pattern_; }
    // Seconds east of UTC; none (the default) for the local time zone.
    void setTimeZoneOffset(std::optional<int> secondsFromGMT) { fixedOffset_ = secondsFromGMT; }
    std::optional<int> timeZoneOffset() const { return fixedOffset_; }

    std::string stringFromDate(platform::WallTime date) const;
    // None when the text does not follow the pattern or names no real date.
    std::optional<platform::WallTime> dateFromString(const std::string& text) const;

  private:
    struct Field {
        char letter = 0;  // 0 for literal text
        int count = 0;
        std::string literal;
    };

    std::string pattern_;
    std::vector<Field> fields_;
    std::optional<int> fixedOffset_;
};
