#pragma once
// printf-style formatting into a std::string, for the snapshots' display texts.

#include <string>

std::string VLStringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<ClassName: 0x...>", the start of the library's object descriptions.
std::string VLRootDescription(const char* className, const void* object);
