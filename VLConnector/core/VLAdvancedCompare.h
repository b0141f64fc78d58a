#pragma once
// Compares two dictionaries on the given keys only.

#include <string>
#include <vector>

#include "platform/plist/PlistValue.h"

// True when for every key both lack a value, or both hold equal values (true for no keys).
bool isEqualToDictionary(const platform::PlistValue::Dict& dictionary,
                         const platform::PlistValue::Dict& other,
                         const std::vector<std::string>& keys);
