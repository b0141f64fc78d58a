#pragma once
// Comparison of peripheral identifier strings. Identifiers reach the library in upper and lower
// case and with or without dashes (settings files, requests, the radio), so a remembered device
// must match whichever form arrives.

#include <string_view>

// True when `a` equals `b`, or equals `b` with every "-" removed, ignoring ASCII letter case.
bool VLIsUUIDStringEqualToUUIDString(std::string_view a, std::string_view b);
