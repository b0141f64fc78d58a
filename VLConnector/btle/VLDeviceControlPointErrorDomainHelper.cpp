#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"

#include "VLConnector/btle/VLControlPointDecoder.h"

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

VLError VLDeviceControlPointErrorDomainHelper::errorFromRequestEnd(VLControlPointRequestEnd end) {
    switch (end) {
        case VLControlPointRequestEnd::TimedOut:
        case VLControlPointRequestEnd::Unanswered:
            return errorFromErrorCode(5);
        case VLControlPointRequestEnd::Refused:
            // Refused at the link with no error at hand: the link's form, never the device's.
            return VLControlPointDecoder::writeRefusalError(platform::ble::Error{});
        case VLControlPointRequestEnd::Replaced:
            return errorFromErrorCode(6);
        case VLControlPointRequestEnd::NotSent:
            break;
    }
    return errorUnableToSend();
}
