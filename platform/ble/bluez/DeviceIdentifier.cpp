#include "platform/ble/bluez/DeviceIdentifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace platform::ble::bluez {

namespace {

// The namespace of this system's device identifiers (a fixed random UUID).
constexpr std::array<uint8_t, 16> kDeviceNamespace = {
    0x5f, 0x1d, 0x3c, 0x7a, 0x9b, 0x2e, 0x4c, 0x61, 0x8a, 0x0d, 0x3e, 0x7b, 0x52, 0xc9, 0xf1, 0xa4};

std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string nameBasedUuid(const std::array<uint8_t, 16>& nameSpace, std::string_view name) {
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // SHA-1 is always there in the default provider; a failure leaves a zero digest, which
    // still gives a well-formed (if shared) identifier rather than a crash.
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr)) {
        EVP_DigestUpdate(context.get(), nameSpace.data(), nameSpace.size());
        EVP_DigestUpdate(context.get(), name.data(), name.size());
        EVP_DigestFinal_ex(context.get(), digest, &length);
    }
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    char buffer[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X", digest[i]);
        out += buffer;
        if (i == 3 || i == 5 || i == 7 || i == 9)
            out += '-';
    }
    return out;
}

void prepareIdentifiers() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

std::string deviceIdentifier(std::string_view adapterAddress, std::string_view deviceAddress) {
    return nameBasedUuid(kDeviceNamespace, upper(adapterAddress) + "/" + upper(deviceAddress));
}

}  // namespace platform::ble::bluez
