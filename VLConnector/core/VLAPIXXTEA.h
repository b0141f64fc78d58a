#pragma once
// XXTEA (Corrected Block TEA) under a caller's key of at most 16 bytes, zero-padded to 16. The
// cipher text is the plain-text words followed by a word holding the plain length, enciphered
// as one block. A key longer than 16 bytes is refused: every operation then answers none.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

using VLXXTEAData = std::vector<uint8_t>;

class VLAPIXXTEA {
  public:
    // Empty plain data gives empty cipher data.
    static std::optional<VLXXTEAData> encrypt(std::span<const uint8_t> data,
                                              std::span<const uint8_t> key);
    static std::optional<VLXXTEAData> encrypt(std::span<const uint8_t> data,
                                              const std::string& stringKey);
    static std::optional<std::string> encryptToBase64String(std::span<const uint8_t> data,
                                                            std::span<const uint8_t> key);
    static std::optional<std::string> encryptToBase64String(std::span<const uint8_t> data,
                                                            const std::string& stringKey);
    static std::optional<VLXXTEAData> encryptString(const std::string& text,
                                                    std::span<const uint8_t> key);
    static std::optional<VLXXTEAData> encryptString(const std::string& text,
                                                    const std::string& stringKey);
    static std::optional<std::string> encryptStringToBase64String(const std::string& text,
                                                                  std::span<const uint8_t> key);
    static std::optional<std::string> encryptStringToBase64String(const std::string& text,
                                                                  const std::string& stringKey);

    // None for empty or damaged cipher data or a wrong key (found by the stored length only).
    static std::optional<VLXXTEAData> decrypt(std::span<const uint8_t> data,
                                              std::span<const uint8_t> key);
    static std::optional<VLXXTEAData> decrypt(std::span<const uint8_t> data,
                                              const std::string& stringKey);
    // Characters outside the Base64 alphabet (line breaks ...) are ignored.
    static std::optional<VLXXTEAData> decryptBase64String(const std::string& base64,
                                                          std::span<const uint8_t> key);
    static std::optional<VLXXTEAData> decryptBase64String(const std::string& base64,
                                                          const std::string& stringKey);
    static std::optional<std::string> decryptToString(std::span<const uint8_t> data,
                                                      std::span<const uint8_t> key);
    static std::optional<std::string> decryptToString(std::span<const uint8_t> data,
                                                      const std::string& stringKey);
    static std::optional<std::string> decryptBase64StringToString(const std::string& base64,
                                                                  std::span<const uint8_t> key);
    static std::optional<std::string> decryptBase64StringToString(const std::string& base64,
                                                                  const std::string& stringKey);
};

inline std::optional<VLXXTEAData> vlapi_xxteaEncrypt(std::span<const uint8_t> data,
                                                     std::span<const uint8_t> key) {
    return VLAPIXXTEA::encrypt(data, key);
}
inline std::optional<VLXXTEAData> vlapi_xxteaDecrypt(std::span<const uint8_t> data,
                                                     std::span<const uint8_t> key) {
    return VLAPIXXTEA::decrypt(data, key);
}

// The bytes as little-endian words, the last one zero-padded; with includeLength one more word
// holding the byte length.
std::vector<uint32_t> vlapi_xxtea_to_uint_array(std::span<const uint8_t> data, bool includeLength);
