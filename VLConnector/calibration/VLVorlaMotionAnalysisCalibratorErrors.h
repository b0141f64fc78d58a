#pragma once
// The error family of the motion-strap calibrators.

#include <string>

#include "VLConnector/core/VLError.h"

inline const std::string VLVorlaMotionAnalysisCalibratorErrorDomain =
    "VLVorlaMotionAnalysisCalibratorErrorDomain";

inline VLError VLVorlaMotionAnalysisCalibratorError(int64_t code, std::string text) {
    return VLError{VLVorlaMotionAnalysisCalibratorErrorDomain, code, std::move(text)};
}
