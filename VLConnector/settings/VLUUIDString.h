#pragma once
// Comparison of peripheral identifier strings. Identifiers reach the library in upper and lower
// case and with or without dashes (settings files, requests, the radio), so a remembered device
// must match whichever form arrives.

#include <string_view>

// True when both strings name the same identifier: equal once ASCII letter case and every "-"
// are ignored on both sides. An empty string equals nothing.
bool VLIsUUIDStringEqualToUUIDString(std::string_view a, std::string_view b);
