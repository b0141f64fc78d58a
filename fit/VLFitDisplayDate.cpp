#include "fit/VLFitDisplayDate.h"

#include <cstdio>

std::string VLFitDisplayDateString(platform::WallTime time) {
    const std::tm local = platform::Clock::localTime(time);
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%02d, %d:%02d %s", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
    return text;
}
