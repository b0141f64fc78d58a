#include "VLConnector/core/VLCommonDigest.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// MD4 lives only in OpenSSL's legacy provider; it is loaded into a library context of our own
// so that the process's default algorithm set stays as it is.
OSSL_LIB_CTX* legacyContext() {
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx && (!OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default"))) {
            OSSL_LIB_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return context;
}

std::vector<uint8_t> digest(std::span<const uint8_t> data, const char* name,
                            OSSL_LIB_CTX* context = nullptr) {
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(context, name, nullptr),
                                                       &EVP_MD_free);
    if (!md)
        throw std::runtime_error(std::string("digest not available: ") + name);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), out.data(), &length, md.get(), nullptr)) {
        throw std::runtime_error(std::string("digest failed: ") + name);
    }
    out.resize(length);
    return out;
}

// MD2 (RFC 1319): OpenSSL 3 no longer carries it.
constexpr std::array<uint8_t, 256> kMD2Substitution = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};

std::vector<uint8_t> md2(std::span<const uint8_t> data) {
    // Pad with i bytes of value i to a multiple of 16 (always at least one byte).
    std::vector<uint8_t> message(data.begin(), data.end());
    size_t pad = 16 - message.size() % 16;
    message.insert(message.end(), pad, uint8_t(pad));

    std::array<uint8_t, 16> checksum{};
    uint8_t last = 0;
    for (size_t block = 0; block < message.size(); block += 16) {
        for (size_t j = 0; j < 16; ++j) {
            checksum[j] ^= kMD2Substitution[message[block + j] ^ last];
            last = checksum[j];
        }
    }
    message.insert(message.end(), checksum.begin(), checksum.end());

    std::array<uint8_t, 48> x{};
    for (size_t block = 0; block < message.size(); block += 16) {
        for (size_t j = 0; j < 16; ++j) {
            x[16 + j] = message[block + j];
            x[32 + j] = uint8_t(x[16 + j] ^ x[j]);
        }
        uint8_t t = 0;
        for (unsigned round = 0; round < 18; ++round) {
            for (auto& byte : x) {
                byte ^= kMD2Substitution[t];
                t = byte;
            }
            t = uint8_t(t + round);
        }
    }
    return {x.begin(), x.begin() + 16};
}

}  // namespace

std::vector<uint8_t> vl_md2(std::span<const uint8_t> data) {
    return md2(data);
}

std::vector<uint8_t> vl_md4(std::span<const uint8_t> data) {
    OSSL_LIB_CTX* context = legacyContext();
    if (!context)
        throw std::runtime_error("digest not available: MD4 (no legacy provider)");
    return digest(data, "MD4", context);
}

std::vector<uint8_t> vl_md5(std::span<const uint8_t> data) {
    return digest(data, "MD5");
}
std::vector<uint8_t> vl_sha1(std::span<const uint8_t> data) {
    return digest(data, "SHA1");
}
std::vector<uint8_t> vl_sha224(std::span<const uint8_t> data) {
    return digest(data, "SHA224");
}
std::vector<uint8_t> vl_sha256(std::span<const uint8_t> data) {
    return digest(data, "SHA256");
}
std::vector<uint8_t> vl_sha384(std::span<const uint8_t> data) {
    return digest(data, "SHA384");
}
std::vector<uint8_t> vl_sha512(std::span<const uint8_t> data) {
    return digest(data, "SHA512");
}
