#pragma once
// Takes one server answer into a file of the download folder as it arrives: refuses an answer
// that is not a success, decodes a gzip body, stops a file that its decoding grows past the
// bound (the transport bounds what arrives: the request's maxBodyBytes), hashes what it writes,
// and at the end gives the file the name the answer suggests. Whatever does not finish leaves no
// file.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "setupseed/ContentDigest.h"
#include "setupseed/DownloadError.h"

namespace setupseed {

class AnswerIntake {
  public:
    // `partialPath`: where the body grows until it is complete; `kindName` names the file kind
    // in messages.
    AnswerIntake(std::string directory, std::string partialPath, std::string url, int64_t maxBytes,
                 std::string kindName);
    ~AnswerIntake();
    AnswerIntake(const AnswerIntake&) = delete;
    AnswerIntake& operator=(const AnswerIntake&) = delete;

    // Asked with the file's name before the complete file takes it; false refuses the name.
    void setNameClaim(std::function<bool(const std::string& name)> claim) {
        claim_ = std::move(claim);
    }

    // The answer's status and headers, before any body byte.
    std::optional<DownloadError> takeHead(const platform::http::Response& head);
    std::optional<DownloadError> takeBody(std::span<const uint8_t> piece);
    // After the last byte: the file complete under its own name in the directory.
    std::optional<DownloadError> finish();
    // Drops what was written.
    void abandon();

    const std::string& destination() const { return destination_; }
    const ContentDigest& digest() const { return digest_; }
    const std::string& contentType() const { return contentType_; }
    bool decodes() const { return decode_; }
    int64_t bytesReceived() const { return received_; }

    // The file name an answer suggests: its Content-Disposition file name, else the last path
    // component of the address that answered; only a plain name inside the directory.
    static std::string suggestedFilename(const std::string& contentDisposition,
                                         const std::string& effectiveUrl);
    static bool isGzipType(const std::string& contentType);

  private:
    std::optional<DownloadError> write(const uint8_t* bytes, size_t count);
    std::optional<DownloadError> inflate(std::span<const uint8_t> piece);
    std::optional<DownloadError> tooLarge(const char* what) const;
    std::string uniquePath(const std::string& name) const;

    std::string directory_;
    std::string partialPath_;
    std::string url_;
    int64_t maxBytes_;
    std::string kindName_;
    std::function<bool(const std::string&)> claim_;
    std::string name_;
    std::string destination_;
    std::string contentType_;
    std::FILE* file_ = nullptr;
    bool headTaken_ = false;
    bool decode_ = false;
    bool finished_ = false;
    int64_t received_ = 0;
    int64_t written_ = 0;
    ContentDigest digest_;

    // gzip: one member after another; bytes after the last member are ignored.
    z_stream inflater_{};
    bool inflaterReady_ = false;
    bool memberEnded_ = false;
    bool trailing_ = false;
    std::vector<uint8_t> pending_;  // the start of what follows a member, until it can be told
    std::vector<uint8_t> output_;
};

}  // namespace setupseed
