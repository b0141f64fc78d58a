#include "setupseed/ContentDigest.h"

#include <stdexcept>

namespace setupseed {

ContentDigest::ContentDigest() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("cannot start a SHA-256 digest");
    }
}

ContentDigest::~ContentDigest() {
    EVP_MD_CTX_free(context_);
}

ContentDigest::ContentDigest(const ContentDigest& other)
    : context_(EVP_MD_CTX_new()), length_(other.length_) {
    if (!context_ || EVP_MD_CTX_copy_ex(context_, other.context_) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("cannot copy a SHA-256 digest");
    }
}

void ContentDigest::update(std::span<const uint8_t> bytes) {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
    length_ += static_cast<int64_t>(bytes.size());
}

bool ContentDigest::copyInto(EVP_MD_CTX* context) const {
    const EVP_MD* md = EVP_MD_CTX_get0_md(context);
    if (!md || EVP_MD_get_type(md) != NID_sha256)
        return false;
    return EVP_MD_CTX_copy_ex(context, context_) == 1;
}

std::array<uint8_t, 32> ContentDigest::value() const {
    std::array<uint8_t, 32> out{};
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (copy && EVP_MD_CTX_copy_ex(copy, context_) == 1)
        EVP_DigestFinal_ex(copy, out.data(), &length);
    EVP_MD_CTX_free(copy);
    return out;
}

}  // namespace setupseed
