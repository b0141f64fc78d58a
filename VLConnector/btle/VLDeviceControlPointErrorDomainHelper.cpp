#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"

std::optional<std::string> VLDeviceControlPointErrorDomainHelper::englishDescriptionFromErrorCode(
    int64_t code) {
    static const char* const descriptions[] = {
        "Not an error",      "Command not supported",
        "Invalid parameter", "Operation failed",
        "Device is busy",    "No response (timeout)",
        "User cancelled",    "Malformed response",
        "Unable to send",    "Transfer format is not supported",
    };
    if (code < 0 || code > 9)
        return std::nullopt;
    return descriptions[code];
}

VLError VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(int64_t code) {
    auto description = englishDescriptionFromErrorCode(code);
    if (!description)
        throw VLDeviceControlPointErrorCodeException();
    return VLError{kDomain, code, *description};
}
