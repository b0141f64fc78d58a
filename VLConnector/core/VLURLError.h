#pragma once
// A failed transfer (platform/http) as the library reports it: an error of the URL error domain
// with that domain's code for the failure, and the transport's own text. One table for every
// part of the library that asks a server.

#include <cstdint>

#include "VLConnector/core/VLError.h"
#include "platform/http/HttpClient.h"

inline constexpr const char* kVLURLErrorDomain = "NSURLErrorDomain";
inline constexpr int64_t kVLURLErrorUnknown = -1;
inline constexpr int64_t kVLURLErrorTimedOut = -1001;
inline constexpr int64_t kVLURLErrorCannotConnectToHost = -1004;
inline constexpr int64_t kVLURLErrorNotConnectedToInternet = -1009;
inline constexpr int64_t kVLURLErrorCannotParseResponse = -1017;
inline constexpr int64_t kVLURLErrorDataLengthExceedsMaximum = -1103;

// The error of a transfer that did not complete (`response.completed()` is false): an answer
// past the request's bound, a malformed answer, a host whose name does not resolve (no
// network), one that refuses the connection, a time-out; anything else is unknown (-1).
VLError VLURLErrorOfTransfer(const platform::http::Response& response);
