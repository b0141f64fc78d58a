#pragma once
// The library's one error value: a domain, an integer code and a text (which serves as both the
// localized description and the failure reason).

#include <cstdint>
#include <string>

struct VLError {
    std::string domain;
    int64_t code = 0;
    std::string text;

    const std::string& localizedDescription() const { return text; }
    const std::string& localizedFailureReason() const { return text; }
    bool operator==(const VLError&) const = default;
};

// Sets *out when the caller asked for the error (out may be null), as the library's
// "error:" parameters do.
inline void VLSetError(VLError* out, std::string domain, int64_t code, std::string text) {
    if (out)
        *out = VLError{std::move(domain), code, std::move(text)};
}
