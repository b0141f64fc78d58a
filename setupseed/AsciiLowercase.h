#pragma once
// Header values, file name endings and language tags compare without regard to case.

#include <cctype>
#include <string>
#include <string_view>

namespace setupseed {

inline std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace setupseed
