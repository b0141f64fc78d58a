#include "setupseed/Downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/http/HttpClient.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "setupseed/AnswerIntake.h"
#include "setupseed/InstallLog.h"
#include "setupseed/TemporaryFolder.h"

namespace setupseed {

namespace {

volatile std::sig_atomic_t signalCancel = 0;

constexpr int64_t kProgressThreshold = 16384;
// Connecting is bounded on its own too; the rate rule would end it later.
constexpr double kConnectTimeoutSeconds = 30.0;

DownloadError errorFor(int code, std::string description, const std::string& url) {
    return urlError(code, std::move(description), url);
}

DownloadError transportError(const platform::http::Response& response, const std::string& url) {
    // An answer that breaks HTTP's rules is the server's fault, not the network's.
    if (!response.malformed.empty())
        return errorFor(kUrlErrorCannotParseResponse,
                        "The server's answer was malformed: " + response.malformed + ".", url);
    switch (static_cast<CURLcode>(response.errorCode)) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return errorFor(kUrlErrorUnsupportedUrl, "unsupported URL", url);
        case CURLE_URL_MALFORMAT:
            return errorFor(kUrlErrorBadUrl, "bad URL", url);
        case CURLE_COULDNT_RESOLVE_HOST:
            return errorFor(kUrlErrorCannotFindHost,
                            "A server with the specified hostname could not be found.", url);
        case CURLE_COULDNT_CONNECT:
            return errorFor(kUrlErrorCannotConnectToHost, "Could not connect to the server.", url);
        case CURLE_OPERATION_TIMEDOUT:
            return errorFor(kUrlErrorTimedOut, "The request timed out.", url);
        case CURLE_TOO_MANY_REDIRECTS:
            return errorFor(kUrlErrorTooManyRedirects, "too many HTTP redirects", url);
        case CURLE_WRITE_ERROR:
            return errorFor(kUrlErrorCannotCreateFile, "cannot create file", url);
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
            return errorFor(kUrlErrorNetworkConnectionLost, "The network connection was lost.",
                            url);
        default:
            return errorFor(kUrlErrorUnknown, "unknown error", url);
    }
}

}  // namespace

Downloader::Downloader() {
    resultPaths_.reserve(10);
    cleanupPaths_.reserve(10);
}

Downloader::~Downloader() {
    cleanupTempFiles();
}

std::vector<int> Downloader::temporaryDirectoryHolders() const {
    if (!folder_)
        return {};
    return {folder_->lockDescriptor()};
}

const std::string& Downloader::temporaryDirectory() const {
    static const std::string none;
    return folder_ ? folder_->path() : none;
}

std::optional<std::string> Downloader::temporaryRoot() const {
    if (!temporaryRoot_.empty())
        return temporaryRoot_;
    return TemporaryFolder::defaultRoot();
}

void Downloader::removeAbandonedTemporaryDirectories() {
    if (auto root = temporaryRoot())
        TemporaryFolder::removeAbandoned(*root);
}

void Downloader::setTransferLimits(DownloadKind kind, TransferLimits limits) {
    limits_[kind] = limits;
}

TransferLimits Downloader::transferLimits(DownloadKind kind) const {
    auto it = limits_.find(kind);
    return it == limits_.end() ? defaultTransferLimits(kind) : it->second;
}

std::shared_ptr<const ContentDigest> Downloader::contentDigest(const std::string& path) const {
    auto it = digests_.find(path);
    return it == digests_.end() ? nullptr : it->second;
}

DownloadKind Downloader::currentKind() const {
    if (notificationName_ == kCrlDownloadDone)
        return DownloadKind::RevocationList;
    if (notificationName_ == kInstallerDownloadDone && currentUrlIndex_ == 0)
        return DownloadKind::RuntimeInstaller;
    if (notificationName_ == kInstallerDownloadDone)
        return DownloadKind::Signature;
    // A list of another name is bounded as the largest kind.
    return DownloadKind::RuntimeInstaller;
}

void Downloader::setUrlStrings(std::vector<std::string> urls) {
    urlStrings_ = std::move(urls);
    currentUrlIndex_ = 0;
    resultPaths_.clear();
    // A new list starts with a clean slate: an earlier list's failure must not speak for it.
    lastError_.reset();
}

void Downloader::requestCancelFromSignal() {
    signalCancel = 1;
}

bool Downloader::interrupted() {
    return signalCancel != 0;
}

bool Downloader::cancelRequested() const {
    return cancel_.load() || signalCancel != 0;
}

void Downloader::stopDownLoad() {
    cancel_.store(true);
}

void Downloader::resetProgress() {
    bytesReceived_ = 0;
    currentProgressPercent_ = 0;
    shownPercent_ = -1;
}

void Downloader::doingDownload(bool downloading) {
    downloading_ = downloading;
    if (!downloading) {
        endProgressLine();
        resetProgress();
    }
}

void Downloader::endProgressLine() {
    if (!progressLineOpen_)
        return;
    progressLineOpen_ = false;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Downloader::startDownload(const std::string& name) {
    notificationName_ = name;
    cancel_.store(false);
    ++listGeneration_;
    if (currentUrlIndex_ >= static_cast<int>(urlStrings_.size())) {
        endList(true);
        return;
    }
    beginAddress();
}

void Downloader::beginAddress() {
    const std::string& url = urlStrings_[static_cast<size_t>(currentUrlIndex_)];
    resetProgress();
    expectedBytes_ = 0;
    install::DebugTrace("Info: URL is %s", url.c_str());
    if (notificationName_ == kInstallerDownloadDone) {
        install::logDownloadBegin(currentUrlIndex_ == 0 ? "runtime" : "signature", url);
    } else if (notificationName_ == kCrlDownloadDone) {
        install::logDownloadBegin("crl", url);
    }
    if (!ensureTemporaryDirectory()) {
        install::logDownloadFailure("could not start download");
        // Nothing would ever end this list otherwise.
        lastError_ = errorFor(kUrlErrorCannotCreateFile, "could not start download", url);
        endList(false);
        return;
    }
    doingDownload(true);
    std::weak_ptr<Downloader> weak = weak_from_this();
    uint64_t generation = listGeneration_;
    platform::DispatchQueue::main()->async([weak, generation] {
        if (auto self = weak.lock())
            self->runTransfer(generation);
    });
}

bool Downloader::ensureTemporaryDirectory() {
    std::error_code ec;
    if (folder_ && std::filesystem::is_directory(folder_->path(), ec))
        return true;
    auto root = temporaryRoot();
    folder_ = root ? TemporaryFolder::create(*root) : nullptr;
    return folder_ != nullptr;
}

void Downloader::onData(int64_t received) {
    bytesReceived_ = received;
    if (expectedBytes_ > 0 && bytesReceived_ > kProgressThreshold) {
        currentProgressPercent_ =
            static_cast<double>(bytesReceived_) / static_cast<double>(expectedBytes_) * 100.0;
        showProgressLine();
    }
}

void Downloader::showProgressLine() {
    if (silent_ || !downloading_)
        return;
    int percent = static_cast<int>(std::min(currentProgressPercent_, 100.0));
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    progressLineOpen_ = true;
    std::fprintf(stderr, "\r%s %3d%%", localizedPleaseWait_.c_str(), percent);
    std::fflush(stderr);
}

void Downloader::runTransfer(uint64_t generation) {
    if (generation != listGeneration_)
        return;
    if (cancelRequested()) {
        cancelList();
        return;
    }
    const std::string url = urlStrings_[static_cast<size_t>(currentUrlIndex_)];
    const DownloadKind kind = currentKind();
    const TransferLimits limits = transferLimits(kind);
    auto now = [this] { return clock_ ? clock_() : platform::Clock::now(); };
    // Every name a file gets in the folder is in its mark first, so that the folder can be told
    // from anybody else's.
    const std::string partialName = ".partial-" + std::to_string(currentUrlIndex_);
    if (!folder_->claim(partialName)) {
        failAddress(errorFor(kUrlErrorCannotCreateFile, "cannot create file", url));
        return;
    }
    AnswerIntake intake(folder_->path(), folder_->path() + "/" + partialName, url, limits.maxBytes,
                        downloadKindName(kind));
    intake.setNameClaim([this](const std::string& name) { return folder_->claim(name); });
    TransferWatch watch(limits, now());
    // Why this side ended the transfer, when it did.
    std::optional<DownloadError> refusal;
    // Everything that arrives counts for the rate, also the body of a redirect (which the
    // transport reads and drops); the transport keeps the size bound.
    auto keepGoing = [&](uint64_t arrived) {
        if (refusal || cancelRequested())
            return false;
        if (auto late = watch.check(now(), static_cast<int64_t>(arrived))) {
            refusal = errorFor(kUrlErrorTimedOut, *late, url);
            return false;
        }
        onData(intake.bytesReceived());
        return true;
    };

    platform::http::Request request;
    request.url = url;
    // The watch keeps the deadline; the transport's own limit is a late safety net.
    request.timeoutSeconds =
        std::chrono::duration<double>(limits.deadline).count() + kConnectTimeoutSeconds;
    request.connectTimeoutSeconds = kConnectTimeoutSeconds;
    request.followRedirects = true;
    // An answer (a redirect's included) that announces more is refused on its head; one that
    // sends more is ended there.
    request.maxBodyBytes = limits.maxBytes;
    platform::http::Receiver receiver;
    receiver.head = [&](const platform::http::Response& head) {
        if (refusal || cancelRequested())
            return false;
        if (!head.effectiveUrl.empty() && head.effectiveUrl != url)
            install::DebugTrace("Info: Redirecting to %s", head.effectiveUrl.c_str());
        // A new answer: its progress starts again.
        resetProgress();
        expectedBytes_ = head.contentLength > 0 ? head.contentLength : 0;
        refusal = intake.takeHead(head);
        if (refusal)
            return false;
        install::DebugTrace("Info: Asked to decode %s, response %d", intake.contentType().c_str(),
                            intake.decodes());
        return true;
    };
    receiver.redirect = [&](const platform::http::Response&) {
        return !refusal && !cancelRequested();
    };
    receiver.body = [&](std::span<const uint8_t> piece) {
        if (refusal || cancelRequested())
            return false;
        refusal = intake.takeBody(piece);
        return !refusal && keepGoing(static_cast<uint64_t>(intake.bytesReceived()));
    };
    receiver.progress = [&](uint64_t received, uint64_t) {
        return keepGoing(std::max(received, static_cast<uint64_t>(intake.bytesReceived())));
    };
    auto response = platform::http::receive(request, receiver);
    endProgressLine();

    if (cancelRequested()) {
        intake.abandon();
        cancelList();
        return;
    }
    if (!refusal && response.tooLarge) {
        refusal = errorFor(
            kUrlErrorDataLengthExceedsMaximum,
            response.contentLength > limits.maxBytes
                ? announcedSizeText(response.contentLength, limits.maxBytes, downloadKindName(kind))
                : sizeExceededText("download", limits.maxBytes, downloadKindName(kind)),
            url);
    }
    if (!refusal && !response.completed())
        refusal = transportError(response, url);
    if (!refusal)
        refusal = intake.finish();
    if (refusal) {
        intake.abandon();
        failAddress(*refusal);
        return;
    }
    install::logDownloadDest(intake.destination());
    resultPaths_.push_back(intake.destination());
    digests_[intake.destination()] = std::make_shared<const ContentDigest>(intake.digest());
    install::DebugTrace("Info: Successfully download %lld bytes of type %s",
                        static_cast<long long>(expectedBytes_), intake.contentType().c_str());
    install::logDownloadSuccess();
    ++currentUrlIndex_;
    if (currentUrlIndex_ < static_cast<int>(urlStrings_.size())) {
        beginAddress();
    } else {
        endList(true);
    }
}

void Downloader::failAddress(DownloadError error) {
    install::DebugTrace("Error: Download failed.  Error - %s %s", error.description.c_str(),
                        error.failingUrl.c_str());
    install::logDownloadFailure(error.description);
    lastError_ = std::move(error);
    ++currentUrlIndex_;
    if (ignoreFailures_ && currentUrlIndex_ < static_cast<int>(urlStrings_.size())) {
        beginAddress();
        return;
    }
    endList(ignoreFailures_);
}

void Downloader::cancelList() {
    doingDownload(false);
    install::logDownloadCancel();
    currentUrlIndex_ = static_cast<int>(urlStrings_.size());
    ++listGeneration_;
    sendDoneNotfication(false);
}

void Downloader::endList(bool success) {
    doingDownload(false);
    sendDoneNotfication(success);
}

void Downloader::sendDoneNotfication(bool success) {
    cleanupPaths_.insert(cleanupPaths_.end(), resultPaths_.begin(), resultPaths_.end());
    std::string name = notificationName_;
    std::vector<std::string> files = resultPaths_;
    const void* sender = this;
    platform::DispatchQueue::main()->async([name, files, sender, success] {
        platform::NotificationCenter::defaultCenter().post(
            name, sender, {{kDownloaderKeySuccess, success}, {kDownloaderKeyFiles, files}});
    });
}

void Downloader::cleanupTempFiles() {
    for (const auto& path : cleanupPaths_)
        std::remove(path.c_str());
    cleanupPaths_.clear();
    digests_.clear();
    folder_.reset();  // the directory goes with everything still in it
}

}  // namespace setupseed
