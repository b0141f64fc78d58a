#include "setupseed/AnswerIntake.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "setupseed/AsciiLowercase.h"
#include "setupseed/TransferLimits.h"

namespace setupseed {

namespace fs = std::filesystem;

namespace {

constexpr size_t kInflateBuffer = 1 << 16;

std::string header(const platform::http::Response& response, const std::string& name) {
    auto it = response.headers.find(name);
    return it == response.headers.end() ? std::string() : it->second;
}

}  // namespace

AnswerIntake::AnswerIntake(std::string directory, std::string partialPath, std::string url,
                           int64_t maxBytes, std::string kindName)
    : directory_(std::move(directory)),
      partialPath_(std::move(partialPath)),
      url_(std::move(url)),
      maxBytes_(maxBytes),
      kindName_(std::move(kindName)) {}

AnswerIntake::~AnswerIntake() {
    if (!finished_)
        abandon();
    if (inflaterReady_)
        inflateEnd(&inflater_);
}

void AnswerIntake::abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (headTaken_ && !finished_)
        std::remove(partialPath_.c_str());
}

std::string AnswerIntake::suggestedFilename(const std::string& contentDisposition,
                                            const std::string& effectiveUrl) {
    std::string name;
    auto at = asciiLowercase(contentDisposition).find("filename=");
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

bool AnswerIntake::isGzipType(const std::string& contentType) {
    std::string type = asciiLowercase(contentType.substr(0, contentType.find(';')));
    type.erase(type.find_last_not_of(" \t") + 1);
    return type == "application/gzip" || type == "application/x-gzip";
}

std::optional<DownloadError> AnswerIntake::tooLarge(const char* what) const {
    return urlError(kUrlErrorDataLengthExceedsMaximum, sizeExceededText(what, maxBytes_, kindName_),
                    url_);
}

std::optional<DownloadError> AnswerIntake::takeHead(const platform::http::Response& head) {
    if (headTaken_)
        return std::nullopt;
    if (head.status == 404)
        return urlError(kUrlErrorFileDoesNotExist, "The requested file does not exist.", url_);
    if (head.status < 200 || head.status >= 300) {
        return urlError(kUrlErrorBadServerResponse,
                        "The server answered with status " + std::to_string(head.status) + ".",
                        url_);
    }
    contentType_ = header(head, "content-type");
    decode_ = isGzipType(contentType_);
    name_ = suggestedFilename(header(head, "content-disposition"),
                              head.effectiveUrl.empty() ? url_ : head.effectiveUrl);
    if (decode_ && name_.size() > 3 && asciiLowercase(name_.substr(name_.size() - 3)) == ".gz")
        name_.resize(name_.size() - 3);
    if (decode_) {
        if (inflateInit2(&inflater_, 15 + 16) != Z_OK)
            return urlError(kUrlErrorCannotDecodeContentData, "cannot decode raw data", url_);
        inflaterReady_ = true;
        output_.resize(kInflateBuffer);
    }
    std::remove(partialPath_.c_str());
    file_ = std::fopen(partialPath_.c_str(), "wbx");
    if (!file_)
        return urlError(kUrlErrorCannotCreateFile, "cannot create file", url_);
    headTaken_ = true;
    return std::nullopt;
}

std::optional<DownloadError> AnswerIntake::takeBody(std::span<const uint8_t> piece) {
    if (!file_)
        return urlError(kUrlErrorCannotCreateFile, "cannot create file", url_);
    received_ += static_cast<int64_t>(piece.size());
    return decode_ ? inflate(piece) : write(piece.data(), piece.size());
}

std::optional<DownloadError> AnswerIntake::write(const uint8_t* bytes, size_t count) {
    if (written_ + static_cast<int64_t>(count) > maxBytes_)
        return tooLarge(decode_ ? "decoded download" : "download");
    if (std::fwrite(bytes, 1, count, file_) != count)
        return urlError(kUrlErrorCannotCreateFile, "cannot write file", url_);
    written_ += static_cast<int64_t>(count);
    digest_.update({bytes, count});
    return std::nullopt;
}

std::optional<DownloadError> AnswerIntake::inflate(std::span<const uint8_t> piece) {
    const auto decodeError = [this] {
        return urlError(kUrlErrorCannotDecodeContentData, "cannot decode raw data", url_);
    };
    std::vector<uint8_t> carried;
    while (!piece.empty() && !trailing_) {
        if (memberEnded_) {
            // After a member: another one, or bytes that are no gzip and are ignored.
            if (!pending_.empty()) {
                carried = std::move(pending_);
                pending_.clear();
                carried.insert(carried.end(), piece.begin(), piece.end());
                piece = carried;
            }
            if (piece.size() < 2) {
                pending_.assign(piece.begin(), piece.end());
                return std::nullopt;
            }
            if (piece[0] != 0x1F || piece[1] != 0x8B) {
                trailing_ = true;
                return std::nullopt;
            }
            inflateReset(&inflater_);
            memberEnded_ = false;
        }
        inflater_.next_in = const_cast<Bytef*>(piece.data());
        inflater_.avail_in = static_cast<uInt>(piece.size());
        int status = Z_OK;
        do {
            inflater_.next_out = output_.data();
            inflater_.avail_out = static_cast<uInt>(output_.size());
            status = ::inflate(&inflater_, Z_NO_FLUSH);
            size_t produced = output_.size() - inflater_.avail_out;
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return decodeError();
            if (produced > 0) {
                if (auto error = write(output_.data(), produced))
                    return error;
            }
            if (status == Z_BUF_ERROR) {
                if (inflater_.avail_in > 0)
                    return decodeError();  // no way forward with input left
                break;                     // all taken; the rest comes with the next piece
            }
        } while (status == Z_OK && (inflater_.avail_in > 0 || inflater_.avail_out == 0));
        piece = piece.subspan(piece.size() - inflater_.avail_in);
        if (status == Z_STREAM_END)
            memberEnded_ = true;
    }
    return std::nullopt;
}

std::string AnswerIntake::uniquePath(const std::string& name) const {
    std::error_code ec;
    fs::path candidate = fs::path(directory_) / name;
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
        candidate = fs::path(directory_) / (stem + "-" + std::to_string(i) + extension);
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate.string();
    }
}

std::optional<DownloadError> AnswerIntake::finish() {
    if (!file_)
        return urlError(kUrlErrorBadServerResponse, "The server sent no answer.", url_);
    // A gzip body must hold at least one whole member; a cut one cannot be decoded.
    if (decode_ && !memberEnded_ && !trailing_)
        return urlError(kUrlErrorCannotDecodeContentData, "cannot decode raw data", url_);
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed)
        return urlError(kUrlErrorCannotCreateFile, "cannot write file", url_);
    std::string destination = uniquePath(name_);
    if (claim_ && !claim_(fs::path(destination).filename().string()))
        return urlError(kUrlErrorCannotCreateFile, "cannot create file", url_);
    if (std::rename(partialPath_.c_str(), destination.c_str()) != 0)
        return urlError(kUrlErrorCannotCreateFile, "cannot create file", url_);
    destination_ = destination;
    finished_ = true;
    return std::nullopt;
}

}  // namespace setupseed
