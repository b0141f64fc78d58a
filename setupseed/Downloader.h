#pragma once
// Fetches a list of addresses one after another into files of a private temporary directory
// and posts a notification with the list of files when the list is done. Used for the runtime
// installer with its signature and, afterwards, for certificate revocation lists. Every transfer
// keeps within the bounds of its kind of file (TransferLimits.h), and every file's SHA-256 is
// taken while it is written.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "setupseed/ContentDigest.h"
#include "setupseed/DownloadError.h"
#include "setupseed/TransferLimits.h"

namespace setupseed {

inline constexpr const char* kDownloaderKeySuccess = "DownloaderKeySuccess";
inline constexpr const char* kDownloaderKeyFiles =
    "DownloaderKeyFiles";  // std::vector<std::string>
inline constexpr const char* kInstallerDownloadDone = "InstallerDownloadDone";
inline constexpr const char* kCrlDownloadDone = "CrlDownloadDone";

class TemporaryFolder;

class Downloader : public std::enable_shared_from_this<Downloader> {
  public:
    Downloader();
    ~Downloader();  // removes whatever is still left in the temporary directory
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // A new list: index back to 0, no result paths yet.
    void setUrlStrings(std::vector<std::string> urls);
    void setRuntimeArgs(std::vector<std::string> args) { runtimeArgs_ = std::move(args); }
    const std::vector<std::string>& runtimeArgs() const { return runtimeArgs_; }
    void setSilent(bool silent) { silent_ = silent; }
    void setIgnoreFailures(bool ignore) { ignoreFailures_ = ignore; }
    void setLocalizedCancel(std::string text) { localizedCancel_ = std::move(text); }
    void setLocalizedPleaseWait(std::string text) { localizedPleaseWait_ = std::move(text); }
    void setLastError(std::optional<DownloadError> error) { lastError_ = std::move(error); }
    // Where the private temporary directory is made; empty: $TMPDIR, else /tmp (never the home
    // folder: with neither, no list can start).
    void setTemporaryRoot(std::string root) { temporaryRoot_ = std::move(root); }
    // Removes the temporary directories that earlier runs left behind when they were killed
    // (never the directory of a run that still goes on).
    void removeAbandonedTemporaryDirectories();
    // The bounds of each kind of file; the defaults unless set.
    void setTransferLimits(DownloadKind kind, TransferLimits limits);
    TransferLimits transferLimits(DownloadKind kind) const;
    // The time the transfer bounds are measured in; platform::Clock::now unless set.
    void setClock(std::function<platform::MonoTime()> clock) { clock_ = std::move(clock); }

    // Starts fetching the list on the main queue; `name` is the done notification's name.
    // The downloader must be owned by a shared_ptr.
    void startDownload(const std::string& name);
    // Cancels the list (the progress window's cancel button). Safe from any thread.
    void stopDownLoad();
    // Cancel from a signal handler: async-signal-safe.
    static void requestCancelFromSignal();
    // True once an interrupt asked the process to stop.
    static bool interrupted();

    void resetProgress();
    void doingDownload(bool downloading);
    void sendDoneNotfication(bool success);
    // Deletes every downloaded file (of every list) and the temporary directory.
    void cleanupTempFiles();

    const std::optional<DownloadError>& lastError() const { return lastError_; }
    const std::vector<std::string>& resultPaths() const { return resultPaths_; }
    const std::vector<std::string>& cleanupPaths() const { return cleanupPaths_; }
    const std::vector<std::string>& urlStrings() const { return urlStrings_; }
    double currentProgressPercent() const { return currentProgressPercent_; }
    int64_t bytesReceived() const { return bytesReceived_; }
    int64_t expectedBytes() const { return expectedBytes_; }
    const std::string& temporaryDirectory() const;
    // The descriptors that hold the temporary directory as this run's (none without one): a
    // program started from it keeps them, and with them the directory, while it runs.
    std::vector<int> temporaryDirectoryHolders() const;
    // The SHA-256 of a file this downloader saved, taken while it was written; nothing for any
    // other path.
    std::shared_ptr<const ContentDigest> contentDigest(const std::string& path) const;
    bool isDownloading() const { return downloading_; }

  private:
    void beginAddress();
    void runTransfer(uint64_t generation);
    void failAddress(DownloadError error);
    void cancelList();
    void endList(bool success);
    bool cancelRequested() const;
    bool ensureTemporaryDirectory();
    std::optional<std::string> temporaryRoot() const;
    DownloadKind currentKind() const;
    void onData(int64_t received);
    void showProgressLine();
    void endProgressLine();

    int64_t bytesReceived_ = 0;
    int64_t expectedBytes_ = 0;
    double currentProgressPercent_ = 0;
    int currentUrlIndex_ = 0;
    std::vector<std::string> urlStrings_;
    std::vector<std::string> runtimeArgs_;
    std::vector<std::string> resultPaths_;
    std::vector<std::string> cleanupPaths_;
    std::optional<DownloadError> lastError_;
    bool ignoreFailures_ = false;
    bool silent_ = false;
    bool downloading_ = false;
    std::string notificationName_;
    std::string localizedPleaseWait_;
    std::string localizedCancel_;
    std::string temporaryRoot_;
    std::unique_ptr<TemporaryFolder> folder_;
    std::map<DownloadKind, TransferLimits> limits_;
    std::function<platform::MonoTime()> clock_;
    std::map<std::string, std::shared_ptr<const ContentDigest>> digests_;
    int shownPercent_ = -1;
    bool progressLineOpen_ = false;
    uint64_t listGeneration_ = 0;
    std::atomic<bool> cancel_{false};
};

}  // namespace setupseed
