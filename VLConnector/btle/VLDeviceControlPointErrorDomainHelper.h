#pragma once
// Errors with which control points report the outcome of a command, in the domain
// "VLDeviceControlPointErrorDomain".

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "VLConnector/core/VLError.h"

// Raised for a code outside 0-9: a programming error. what() is the exception's name.
class VLDeviceControlPointErrorCodeException : public std::logic_error {
  public:
    VLDeviceControlPointErrorCodeException()
        : std::logic_error("The error code is not valid for VLDeviceControlPointErrorDomain") {}
    std::string name() const { return what(); }
    std::string reason() const { return {}; }
};

enum class VLControlPointRequestEnd;

class VLDeviceControlPointErrorDomainHelper {
  public:
    static constexpr const char* kDomain = "VLDeviceControlPointErrorDomain";

    // The English description of a code 0-9; none for any other code.
    static std::optional<std::string> englishDescriptionFromErrorCode(int64_t code);
    // An error of the domain with that code and description; throws for codes outside 0-9.
    static VLError errorFromErrorCode(int64_t code);
    static VLError errorMalformedResponse() { return errorFromErrorCode(7); }
    static VLError errorUnableToSend() { return errorFromErrorCode(8); }
    static VLError errorInvalidParameter() { return errorFromErrorCode(2); }
    static VLError errorTransferFormatNotSupported() { return errorFromErrorCode(9); }
    // The error told for a control-point request that ended without its answer. Written and
    // never answered, whatever ended it (its time-out, its link lost, its connection's end: the
    // device may have carried it out): 5 "No response (timeout)". Never written: 8 "Unable to
    // send". Its write refused at the link: the link's refusal (VLControlPointDecoder::
    // writeRefusalError), never one of the device's own result codes. Replaced by a newer one of its
    // kind before it was written: 6 "User cancelled".
    static VLError errorFromRequestEnd(VLControlPointRequestEnd end);
};
