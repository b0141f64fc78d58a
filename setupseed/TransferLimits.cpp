#include "setupseed/TransferLimits.h"

#include <chrono>

namespace setupseed {

namespace {

constexpr int64_t kMiB = 1024 * 1024;

int64_t wholeSeconds(platform::Duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

TransferLimits defaultTransferLimits(DownloadKind kind) {
    using namespace std::chrono_literals;
    TransferLimits limits;
    limits.minimumBytesPerWindow = 30 * 1024;
    limits.rateWindow = 30s;
    switch (kind) {
        case DownloadKind::RuntimeInstaller:
            limits.maxBytes = 512 * kMiB;
            limits.deadline = 60min;
            break;
        case DownloadKind::Signature:
            limits.maxBytes = 1 * kMiB;
            limits.deadline = 5min;
            break;
        case DownloadKind::RevocationList:
            limits.maxBytes = 16 * kMiB;
            limits.deadline = 5min;
            break;
    }
    return limits;
}

const char* downloadKindName(DownloadKind kind) {
    switch (kind) {
        case DownloadKind::RuntimeInstaller:
            return "runtime installer";
        case DownloadKind::Signature:
            return "signature";
        case DownloadKind::RevocationList:
            return "revocation list";
    }
    return "file";
}

std::string sizeExceededText(const std::string& what, int64_t maxBytes,
                             const std::string& kindName) {
    return "The " + what + " passed the " + std::to_string(maxBytes) + " bytes allowed for a " +
           kindName + ".";
}

std::string announcedSizeText(int64_t announced, int64_t maxBytes, const std::string& kindName) {
    return "The server announced " + std::to_string(announced) + " bytes, more than the " +
           std::to_string(maxBytes) + " allowed for a " + kindName + ".";
}

TransferWatch::TransferWatch(const TransferLimits& limits, platform::MonoTime start)
    : limits_(limits), start_(start), windowStart_(start) {}

std::optional<std::string> TransferWatch::check(platform::MonoTime now, int64_t received) {
    if (now - start_ > limits_.deadline) {
        return "The download did not end within " + std::to_string(wholeSeconds(limits_.deadline)) +
               " seconds.";
    }
    if (now - windowStart_ < limits_.rateWindow)
        return std::nullopt;
    int64_t moved = received - windowBytes_;
    if (moved < limits_.minimumBytesPerWindow) {
        return "The download moved " + std::to_string(moved) + " bytes in " +
               std::to_string(wholeSeconds(now - windowStart_)) + " seconds, less than the " +
               std::to_string(limits_.minimumBytesPerWindow) + " required.";
    }
    windowStart_ = now;
    windowBytes_ = received;
    return std::nullopt;
}

}  // namespace setupseed
