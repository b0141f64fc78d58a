#pragma once
// Bounds of one download, so that no server (or anybody on the path of a plain HTTP transfer)
// can fill the user's disk or hold the installation for ever: a largest size for each kind of
// file, a lowest transfer rate over a window, and a deadline for the whole transfer.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"

namespace setupseed {

enum class DownloadKind { RuntimeInstaller, Signature, RevocationList };

struct TransferLimits {
    int64_t maxBytes = 0;  // the largest file taken, as sent and as decoded
    platform::Duration deadline{};
    // At least this many bytes must arrive in every window (the first one includes the connect).
    int64_t minimumBytesPerWindow = 0;
    platform::Duration rateWindow{};
};

// Runtime installer: 512 MiB, 60 minutes; signature: 1 MiB, 5 minutes; revocation list: 16 MiB,
// 5 minutes; every transfer at least 30 KiB in each 30 seconds (1 KiB a second).
TransferLimits defaultTransferLimits(DownloadKind kind);
// "runtime installer", "signature", "revocation list".
const char* downloadKindName(DownloadKind kind);
// "The <what> passed the <maxBytes> bytes allowed for a <kind name>."
std::string sizeExceededText(const std::string& what, int64_t maxBytes,
                             const std::string& kindName);
// "The server announced <announced> bytes, more than the <maxBytes> allowed for a <kind name>."
std::string announcedSizeText(int64_t announced, int64_t maxBytes, const std::string& kindName);

// Watches one transfer's time.
class TransferWatch {
  public:
    TransferWatch(const TransferLimits& limits, platform::MonoTime start);
    // Why the transfer must stop, once it has run past its deadline or moved too little in the
    // last window; nothing while it keeps within them.
    std::optional<std::string> check(platform::MonoTime now, int64_t received);

  private:
    TransferLimits limits_;
    platform::MonoTime start_;
    platform::MonoTime windowStart_;
    int64_t windowBytes_ = 0;
};

}  // namespace setupseed
