#include "VLConnector/core/VLBase64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace {

bool isAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::optional<std::vector<uint8_t>> vl_dataWithBase64Encoding(const std::string& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.size() > size_t(INT_MAX))
        return std::nullopt;
    // Padding only at the very end, at most two characters; nothing outside the alphabet.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (size_t i = 0; i + padding < text.size(); ++i) {
        if (!isAlphabet(text[i]))
            return std::nullopt;
    }
    if (text.empty())
        return std::vector<uint8_t>{};
    std::vector<uint8_t> out(text.size() / 4 * 3);
    int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                 int(text.size()));
    if (length < 0 || size_t(length) != out.size())
        return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

std::optional<std::vector<uint8_t>> vl_dataWithBase64EncodingIgnoringUnknownCharacters(
    const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (isAlphabet(c) || c == '=')
            kept.push_back(c);
    }
    return vl_dataWithBase64Encoding(kept);
}

std::string vl_stringUsingBase64Encoding(std::span<const uint8_t> data) {
    // In whole groups of three bytes, so that chunks join without padding in between (and no
    // chunk exceeds OpenSSL's int length).
    constexpr size_t kChunk = 3 * (size_t(1) << 20);
    std::string out;
    out.reserve(4 * ((data.size() + 2) / 3));
    std::vector<unsigned char> buffer(4 * ((std::min(kChunk, data.size()) + 2) / 3) + 1);
    for (size_t start = 0; start < data.size(); start += kChunk) {
        auto chunk = data.subspan(start, std::min(kChunk, data.size() - start));
        int length = EVP_EncodeBlock(buffer.data(), chunk.data(), int(chunk.size()));
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(length));
    }
    return out;
}
