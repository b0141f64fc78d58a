#pragma once
// The SHA-256 of a file's bytes, taken while they are written. The state stays open, so that the
// signature check can finish it exactly where OpenSSL would finish its own digest of the content,
// without reading the file again.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>

namespace setupseed {

class ContentDigest {
  public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest& other);
    ContentDigest& operator=(const ContentDigest&) = delete;

    void update(std::span<const uint8_t> bytes);
    // Puts the running state into `context`, which must be a SHA-256 context too.
    bool copyInto(EVP_MD_CTX* context) const;
    // The digest of everything so far; the state goes on unchanged.
    std::array<uint8_t, 32> value() const;
    int64_t length() const { return length_; }

  private:
    EVP_MD_CTX* context_;
    int64_t length_ = 0;
};

}  // namespace setupseed
