#include "setupseed/Downloader.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/http/HttpClient.h"
#include "platform/plist/UserDefaults.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "setupseed/InstallLog.h"

namespace setupseed {

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t signalCancel = 0;

constexpr int64_t kProgressThreshold = 16384;
constexpr double kIdleTimeoutSeconds = 30.0;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string header(const platform::http::Response& response, const std::string& name) {
    auto it = response.headers.find(name);
    return it == response.headers.end() ? std::string() : it->second;
}

DownloadError errorFor(int code, std::string description, const std::string& url) {
    return DownloadError{"NSURLErrorDomain", code, std::move(description), url};
}

DownloadError transportError(int curlCode, const std::string& url) {
    switch (static_cast<CURLcode>(curlCode)) {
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

// The file name a response suggests: the Content-Disposition file name, else the last path
// component of the address that answered. Only a plain name inside the directory is taken.
std::string suggestedFilename(const std::string& contentDisposition,
                              const std::string& effectiveUrl) {
    std::string name;
    auto at = lower(contentDisposition).find("filename=");
    if (at != std::string::npos) {
        name = contentDisposition.substr(at + 9);
        if (!name.empty() && name.front() == '"') {
            auto close = name.find('"', 1);
            name = name.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            name = name.substr(0, name.find(';'));
        }
    }
    if (name.empty()) {
        std::string path = effectiveUrl.substr(0, effectiveUrl.find_first_of("?#"));
        auto scheme = path.find("://");
        if (scheme != std::string::npos) {
            auto slash = path.find('/', scheme + 3);
            path = slash == std::string::npos ? std::string() : path.substr(slash);
        }
        name = path.substr(path.find_last_of('/') + 1);
    }
    name = name.substr(name.find_last_of("/\\") + 1);
    for (auto& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }
    if (name.size() > 200)
        name.resize(200);
    if (name.empty() || name == "." || name == "..")
        name = "download";
    return name;
}

bool isGzipType(const std::string& contentType) {
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    type.erase(type.find_last_not_of(" \t") + 1);
    return type == "application/gzip" || type == "application/x-gzip";
}

bool gunzipFile(const std::string& from, const std::string& to) {
    {
        std::ifstream in(from, std::ios::binary);
        unsigned char magic[2] = {0, 0};
        if (!in.read(reinterpret_cast<char*>(magic), 2) || magic[0] != 0x1F || magic[1] != 0x8B) {
            return false;
        }
    }
    gzFile in = gzopen(from.c_str(), "rb");
    if (!in)
        return false;
    std::FILE* out = std::fopen(to.c_str(), "wbx");
    if (!out) {
        gzclose(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        int n = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            ok = false;
            break;
        }
    }
    int errnum = Z_OK;
    gzerror(in, &errnum);
    if (errnum != Z_OK)
        ok = false;  // Z_BUF_ERROR: the stream ended early
    gzclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok)
        std::remove(to.c_str());
    return ok;
}

}  // namespace

Downloader::Downloader() {
    resultPaths_.reserve(10);
    cleanupPaths_.reserve(10);
}

Downloader::~Downloader() {
    cleanupTempFiles();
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
    if (!temporaryDirectory_.empty() && fs::is_directory(temporaryDirectory_))
        return true;
    std::string root = temporaryRoot_;
    if (root.empty()) {
        std::error_code ec;
        const char* tmp = std::getenv("TMPDIR");
        if (tmp && *tmp && fs::is_directory(tmp, ec)) {
            root = tmp;
        } else if (fs::is_directory("/tmp", ec)) {
            root = "/tmp";
        } else {
            root = platform::UserDefaults::homeDirectory();
        }
    }
    std::string pattern = root + "/setupseed.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return false;  // mode 0700
    temporaryDirectory_ = buffer.data();
    return true;
}

std::string Downloader::uniquePath(const std::string& name) const {
    std::error_code ec;
    fs::path candidate = fs::path(temporaryDirectory_) / name;
    if (!fs::exists(fs::symlink_status(candidate, ec)))
        return candidate.string();
    std::string stem = name;
    std::string extension;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (int i = 1;; ++i) {
        candidate = fs::path(temporaryDirectory_) / (stem + "-" + std::to_string(i) + extension);
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate.string();
    }
}

void Downloader::onData(int64_t received, int64_t expected) {
    if (expected != expectedBytes_) {
        // A new response (also after a redirect).
        expectedBytes_ = expected;
        resetProgress();
    }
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
    std::string partial = temporaryDirectory_ + "/.partial-" + std::to_string(currentUrlIndex_);
    platform::http::Request request;
    request.url = url;
    request.timeoutSeconds = 0;
    request.connectTimeoutSeconds = kIdleTimeoutSeconds;
    request.idleTimeoutSeconds = kIdleTimeoutSeconds;
    request.followRedirects = true;
    auto response =
        platform::http::download(request, partial, [this](uint64_t received, uint64_t expected) {
            if (cancelRequested())
                return false;
            onData(static_cast<int64_t>(received), static_cast<int64_t>(expected));
            return true;
        });
    endProgressLine();
    if (!response.completed()) {
        if (cancelRequested()) {
            cancelList();
            return;
        }
        failAddress(transportError(response.errorCode, url));
        return;
    }
    if (response.status == 404) {
        failAddress(errorFor(kUrlErrorFileDoesNotExist, "The requested file does not exist.", url));
        return;
    }
    if (!response.ok()) {
        failAddress(errorFor(
            kUrlErrorBadServerResponse,
            "The server answered with status " + std::to_string(response.status) + ".", url));
        return;
    }
    if (!response.effectiveUrl.empty() && response.effectiveUrl != url) {
        install::DebugTrace("Info: Redirecting to %s", response.effectiveUrl.c_str());
    }
    auto failure =
        saveResult(partial, url, response.effectiveUrl.empty() ? url : response.effectiveUrl,
                   header(response, "content-type"), header(response, "content-disposition"));
    if (failure) {
        failAddress(*failure);
        return;
    }
    install::logDownloadSuccess();
    ++currentUrlIndex_;
    if (currentUrlIndex_ < static_cast<int>(urlStrings_.size())) {
        beginAddress();
    } else {
        endList(true);
    }
}

std::optional<DownloadError> Downloader::saveResult(const std::string& partial,
                                                    const std::string& url,
                                                    const std::string& effectiveUrl,
                                                    const std::string& contentType,
                                                    const std::string& contentDisposition) {
    bool decode = isGzipType(contentType);
    install::DebugTrace("Info: Asked to decode %s, response %d", contentType.c_str(), decode);
    std::string name = suggestedFilename(contentDisposition, effectiveUrl);
    if (decode && name.size() > 3 && lower(name.substr(name.size() - 3)) == ".gz") {
        name.resize(name.size() - 3);
    }
    std::string destination = uniquePath(name);
    install::logDownloadDest(destination);
    if (decode) {
        bool decoded = gunzipFile(partial, destination);
        std::remove(partial.c_str());
        if (!decoded) {
            return errorFor(kUrlErrorCannotDecodeContentData, "cannot decode raw data", url);
        }
    } else if (std::rename(partial.c_str(), destination.c_str()) != 0) {
        std::remove(partial.c_str());
        return errorFor(kUrlErrorCannotCreateFile, "cannot create file", url);
    }
    resultPaths_.push_back(destination);
    install::DebugTrace("Info: Successfully download %lld bytes of type %s",
                        static_cast<long long>(expectedBytes_), contentType.c_str());
    return std::nullopt;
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
    if (!temporaryDirectory_.empty()) {
        std::error_code ec;
        fs::remove_all(temporaryDirectory_, ec);
        temporaryDirectory_.clear();
    }
}

}  // namespace setupseed
