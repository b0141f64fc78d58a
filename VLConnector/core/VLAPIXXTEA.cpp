#include "VLConnector/core/VLAPIXXTEA.h"

#include <array>

#include "VLConnector/core/VLBase64.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
using XxteaKey = std::array<uint32_t, 4>;

std::optional<XxteaKey> keyBlock(std::span<const uint8_t> key) {
    if (key.size() > 16)
        return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    std::copy(key.begin(), key.end(), bytes.begin());
    XxteaKey words{};
    for (size_t i = 0; i < 4; ++i) {
        words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                   uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
    }
    return words;
}

uint32_t mix(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e, const XxteaKey& k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void encipher(std::vector<uint32_t>& v, const XxteaKey& k) {
    size_t n = v.size();
    uint32_t rounds = uint32_t(6 + 52 / n);
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += kDelta;
        uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p < n; ++p) {
            uint32_t y = v[(p + 1) % n];
            z = v[p] += mix(sum, y, z, p, e, k);
        }
    }
}

void decipher(std::vector<uint32_t>& v, const XxteaKey& k) {
    size_t n = v.size();
    uint32_t rounds = uint32_t(6 + 52 / n);
    uint32_t sum = rounds * kDelta;
    uint32_t y = v[0];
    while (rounds-- > 0) {
        uint32_t e = (sum >> 2) & 3;
        for (size_t p = n; p-- > 0;) {
            uint32_t z = v[(p + n - 1) % n];
            y = v[p] -= mix(sum, y, z, p, e, k);
        }
        sum -= kDelta;
    }
}

std::vector<uint8_t> toBytes(const std::vector<uint32_t>& words, size_t length) {
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i)
        out[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    return out;
}

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> asString(const std::optional<VLXXTEAData>& data) {
    if (!data)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

std::optional<std::string> asBase64(const std::optional<VLXXTEAData>& data) {
    if (!data)
        return std::nullopt;
    return vl_stringUsingBase64Encoding(*data);
}

}  // namespace

std::vector<uint32_t> vlapi_xxtea_to_uint_array(std::span<const uint8_t> data, bool includeLength) {
    size_t count = data.size() / 4 + (data.size() % 4 ? 1 : 0);
    std::vector<uint32_t> words(count + (includeLength ? 1 : 0), 0);
    for (size_t i = 0; i < data.size(); ++i)
        words[i / 4] |= uint32_t(data[i]) << (8 * (i % 4));
    if (includeLength)
        words.back() = uint32_t(data.size());
    return words;
}

std::optional<VLXXTEAData> VLAPIXXTEA::encrypt(std::span<const uint8_t> data,
                                               std::span<const uint8_t> key) {
    auto k = keyBlock(key);
    if (!k)
        return std::nullopt;
    // The length word holds 32 bits.
    if (data.size() > 0xFFFFFFFFu - 8)
        return std::nullopt;
    if (data.empty())
        return VLXXTEAData{};
    auto words = vlapi_xxtea_to_uint_array(data, true);
    encipher(words, *k);
    return toBytes(words, 4 * words.size());
}

std::optional<VLXXTEAData> VLAPIXXTEA::decrypt(std::span<const uint8_t> data,
                                               std::span<const uint8_t> key) {
    auto k = keyBlock(key);
    if (!k || data.empty())
        return std::nullopt;
    auto words = vlapi_xxtea_to_uint_array(data, false);
    size_t n = words.size();
    // A single word cannot hold both text and its length.
    if (n < 2)
        return std::nullopt;
    decipher(words, *k);
    uint64_t m = words.back();
    if (m + 7 < 4 * uint64_t(n) || m > 4 * uint64_t(n) - 4)
        return std::nullopt;
    return toBytes(words, size_t(m));
}

std::optional<VLXXTEAData> VLAPIXXTEA::encrypt(std::span<const uint8_t> data,
                                               const std::string& stringKey) {
    return encrypt(data, bytesOf(stringKey));
}

std::optional<std::string> VLAPIXXTEA::encryptToBase64String(std::span<const uint8_t> data,
                                                             std::span<const uint8_t> key) {
    return asBase64(encrypt(data, key));
}

std::optional<std::string> VLAPIXXTEA::encryptToBase64String(std::span<const uint8_t> data,
                                                             const std::string& stringKey) {
    return encryptToBase64String(data, bytesOf(stringKey));
}

std::optional<VLXXTEAData> VLAPIXXTEA::encryptString(const std::string& text,
                                                     std::span<const uint8_t> key) {
    return encrypt(bytesOf(text), key);
}

std::optional<VLXXTEAData> VLAPIXXTEA::encryptString(const std::string& text,
                                                     const std::string& stringKey) {
    return encrypt(bytesOf(text), bytesOf(stringKey));
}

std::optional<std::string> VLAPIXXTEA::encryptStringToBase64String(const std::string& text,
                                                                   std::span<const uint8_t> key) {
    return asBase64(encrypt(bytesOf(text), key));
}

std::optional<std::string> VLAPIXXTEA::encryptStringToBase64String(const std::string& text,
                                                                   const std::string& stringKey) {
    return encryptStringToBase64String(text, bytesOf(stringKey));
}

std::optional<VLXXTEAData> VLAPIXXTEA::decrypt(std::span<const uint8_t> data,
                                               const std::string& stringKey) {
    return decrypt(data, bytesOf(stringKey));
}

std::optional<VLXXTEAData> VLAPIXXTEA::decryptBase64String(const std::string& base64,
                                                           std::span<const uint8_t> key) {
    auto data = vl_dataWithBase64EncodingIgnoringUnknownCharacters(base64);
    if (!data || data->empty())
        return std::nullopt;
    return decrypt(*data, key);
}

std::optional<VLXXTEAData> VLAPIXXTEA::decryptBase64String(const std::string& base64,
                                                           const std::string& stringKey) {
    return decryptBase64String(base64, bytesOf(stringKey));
}

std::optional<std::string> VLAPIXXTEA::decryptToString(std::span<const uint8_t> data,
                                                       std::span<const uint8_t> key) {
    return asString(decrypt(data, key));
}

std::optional<std::string> VLAPIXXTEA::decryptToString(std::span<const uint8_t> data,
                                                       const std::string& stringKey) {
    return decryptToString(data, bytesOf(stringKey));
}

std::optional<std::string> VLAPIXXTEA::decryptBase64StringToString(const std::string& base64,
                                                                   std::span<const uint8_t> key) {
    return asString(decryptBase64String(base64, key));
}

std::optional<std::string> VLAPIXXTEA::decryptBase64StringToString(const std::string& base64,
                                                                   const std::string& stringKey) {
    return decryptBase64StringToString(base64, bytesOf(stringKey));
}
