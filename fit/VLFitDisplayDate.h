#pragma once
// Text of a date in the library's display form (short date, short time, local time zone).

#include <string>

#include "platform/runtime/Clock.h"

std::string VLFitDisplayDateString(platform::WallTime time);
