#include <gtest/gtest.h>

#include "VLConnector/core/VLAPIXXTEA.h"
#include "VLConnector/core/VLBase64.h"
#include "VLConnector/core/tests/TextBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKey = textBytes("0123456789abcdef");

TEST(VLAPIXXTEA, CipherLengthAndRoundTrips) {
    const std::pair<size_t, size_t> lengths[] = {{1, 8},   {2, 8},   {3, 8},      {4, 8},
                                                 {5, 12},  {7, 12},  {8, 12},     {9, 16},
                                                 {31, 36}, {32, 36}, {1000, 1004}};
    for (auto [plainLength, cipherLength] : lengths) {
        Bytes plain(plainLength);
        for (size_t i = 0; i < plainLength; ++i)
            plain[i] = uint8_t(i * 37 + 11);
        auto cipher = VLAPIXXTEA::encrypt(plain, kKey);
        ASSERT_TRUE(cipher.has_value());
        EXPECT_EQ(cipher->size(), cipherLength) << plainLength;
        EXPECT_NE(*cipher, plain);
        EXPECT_EQ(VLAPIXXTEA::decrypt(*cipher, kKey), plain) << plainLength;
        EXPECT_EQ(vlapi_xxteaDecrypt(*vlapi_xxteaEncrypt(plain, kKey), kKey), plain);
    }
}

TEST(VLAPIXXTEA, EmptyAndShortInput) {
    EXPECT_EQ(VLAPIXXTEA::encrypt(Bytes{}, kKey), Bytes{});
    EXPECT_FALSE(VLAPIXXTEA::decrypt(Bytes{}, kKey).has_value());
    for (size_t n = 1; n <= 4; ++n) {
        EXPECT_FALSE(VLAPIXXTEA::decrypt(Bytes(n, 0x55), kKey).has_value()) << n;
    }
}

TEST(VLAPIXXTEA, KeyRules) {
    const Bytes plain = textBytes("hello, world");
    Bytes shortKey = textBytes("abcde");
    Bytes padded = shortKey;
    padded.resize(16, 0);
    EXPECT_EQ(VLAPIXXTEA::encrypt(plain, shortKey), VLAPIXXTEA::encrypt(plain, padded));
    EXPECT_EQ(VLAPIXXTEA::encrypt(plain, std::string("abcde")), VLAPIXXTEA::encrypt(plain, padded));
    // The empty key is sixteen zero bytes.
    EXPECT_EQ(VLAPIXXTEA::encrypt(plain, Bytes{}), VLAPIXXTEA::encrypt(plain, Bytes(16, 0)));

    // A key longer than the block is refused, not cut.
    const Bytes longKey(17, 1);
    EXPECT_FALSE(VLAPIXXTEA::encrypt(plain, longKey).has_value());
    EXPECT_FALSE(VLAPIXXTEA::decrypt(*VLAPIXXTEA::encrypt(plain, kKey), longKey).has_value());

    // Another key fails the stored-length check (for this text and these keys).
    auto cipher = VLAPIXXTEA::encrypt(plain, kKey);
    EXPECT_FALSE(VLAPIXXTEA::decrypt(*cipher, textBytes("another key")).has_value());
    // So does damage to the length word.
    Bytes damaged = *cipher;
    damaged.back() ^= 0x40;
    EXPECT_FALSE(VLAPIXXTEA::decrypt(damaged, kKey).has_value());
}

TEST(VLAPIXXTEA, StringAndBase64Forms) {
    const std::string text = "Grüße, 12345";
    const std::string key = "secret";
    auto base64 = VLAPIXXTEA::encryptStringToBase64String(text, key);
    ASSERT_TRUE(base64.has_value());
    EXPECT_EQ(vl_dataWithBase64Encoding(*base64), VLAPIXXTEA::encryptString(text, key));
    EXPECT_EQ(VLAPIXXTEA::decryptBase64StringToString(*base64, key), text);

    // Line breaks and other characters outside the alphabet are ignored.
    std::string broken = *base64;
    broken.insert(4, "\r\n");
    broken.insert(0, " ");
    EXPECT_EQ(VLAPIXXTEA::decryptBase64StringToString(broken, key), text);

    auto cipher = VLAPIXXTEA::encryptString(text, key);
    EXPECT_EQ(VLAPIXXTEA::decryptToString(*cipher, key), text);
    EXPECT_EQ(VLAPIXXTEA::encryptToBase64String(textBytes(text), key), base64);
    EXPECT_EQ(VLAPIXXTEA::decryptBase64String(*base64, key), textBytes(text));

    EXPECT_FALSE(VLAPIXXTEA::decryptBase64String("", key).has_value());
    EXPECT_FALSE(VLAPIXXTEA::decryptBase64String("***", key).has_value());
    EXPECT_FALSE(VLAPIXXTEA::decryptBase64StringToString("Zm9v", key).has_value());
}

TEST(VLAPIXXTEA, PackingWords) {
    const Bytes data{1, 2, 3, 4, 5};
    EXPECT_EQ(vlapi_xxtea_to_uint_array(data, false), (std::vector<uint32_t>{0x04030201u, 5u}));
    EXPECT_EQ(vlapi_xxtea_to_uint_array(data, true), (std::vector<uint32_t>{0x04030201u, 5u, 5u}));
    EXPECT_EQ(vlapi_xxtea_to_uint_array(Bytes{}, true), (std::vector<uint32_t>{0u}));
}

}  // namespace
