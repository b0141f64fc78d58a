#pragma once
// A transfer failure as the downloader reports it: a code of the URL error domain, a text for the
// log and the address that failed.

#include <string>

namespace setupseed {

struct DownloadError {
    std::string domain = "NSURLErrorDomain";
    int code = 0;
    std::string description;
    std::string failingUrl;
};

// Codes of the URL error domain that the downloader reports.
enum UrlErrorCode : int {
    kUrlErrorUnknown = -1,
    kUrlErrorCancelled = -999,
    kUrlErrorBadUrl = -1000,
    kUrlErrorTimedOut = -1001,
    kUrlErrorUnsupportedUrl = -1002,
    kUrlErrorCannotFindHost = -1003,
    kUrlErrorCannotConnectToHost = -1004,
    kUrlErrorNetworkConnectionLost = -1005,
    kUrlErrorTooManyRedirects = -1007,
    kUrlErrorBadServerResponse = -1011,
    kUrlErrorCannotDecodeContentData = -1016,
    kUrlErrorCannotParseResponse = -1017,
    kUrlErrorFileDoesNotExist = -1100,
    kUrlErrorDataLengthExceedsMaximum = -1103,
    kUrlErrorCannotCreateFile = -3000,
};

inline DownloadError urlError(int code, std::string description, std::string url) {
    return DownloadError{"NSURLErrorDomain", code, std::move(description), std::move(url)};
}

}  // namespace setupseed
