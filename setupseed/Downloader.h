#pragma once
// Fetches a list of addresses one after another into files of a private temporary directory
// and posts a notification with the list of files when the list is done. Used for the runtime
// installer with its signature and, afterwards, for certificate revocation lists.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace setupseed {

// A transfer failure in the URL error domain.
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
    kUrlErrorFileDoesNotExist = -1100,
    kUrlErrorCannotCreateFile = -3000,
    kUrlErrorCannotDecodeContentData = -1016,
};

inline constexpr const char* kDownloaderKeySuccess = "DownloaderKeySuccess";
inline constexpr const char* kDownloaderKeyFiles =
    "DownloaderKeyFiles";  // std::vector<std::string>
inline constexpr const char* kInstallerDownloadDone = "InstallerDownloadDone";
inline constexpr const char* kCrlDownloadDone = "CrlDownloadDone";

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
    // Where the private temporary directory is made; empty: $TMPDIR, else /tmp, else $HOME.
    void setTemporaryRoot(std::string root) { temporaryRoot_ = std::move(root); }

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
    const std::string& temporaryDirectory() const { return temporaryDirectory_; }
    bool isDownloading() const { return downloading_; }

  private:
    void beginAddress();
    void runTransfer(uint64_t generation);
    void failAddress(DownloadError error);
    void cancelList();
    void endList(bool success);
    std::optional<DownloadError> saveResult(const std::string& partial, const std::string& url,
                                            const std::string& effectiveUrl,
                                            const std::string& contentType,
                                            const std::string& contentDisposition);
    bool cancelRequested() const;
    bool ensureTemporaryDirectory();
    std::string uniquePath(const std::string& name) const;
    void onData(int64_t received, int64_t expected);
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
    std::string temporaryDirectory_;
    int shownPercent_ = -1;
    bool progressLineOpen_ = false;
    uint64_t listGeneration_ = 0;
    std::atomic<bool> cancel_{false};
};

}  // namespace setupseed
