#include "VLConnector/core/VLURLError.h"

#include <curl/curl.h>

VLError VLURLErrorOfTransfer(const platform::http::Response& response) {
    int64_t code = kVLURLErrorUnknown;
    if (response.tooLarge) {
        code = kVLURLErrorDataLengthExceedsMaximum;
    } else if (!response.malformed.empty()) {
        code = kVLURLErrorCannotParseResponse;
    } else {
        switch (response.errorCode) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                code = kVLURLErrorNotConnectedToInternet;
                break;
            case CURLE_COULDNT_CONNECT:
                code = kVLURLErrorCannotConnectToHost;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                code = kVLURLErrorTimedOut;
                break;
            default:
                break;
        }
    }
    return VLError{kVLURLErrorDomain, code, response.error};
}
