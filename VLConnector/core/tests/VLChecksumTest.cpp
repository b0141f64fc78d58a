#include <gtest/gtest.h>

#include <string>

#include "VLConnector/core/VLAdvancedCompare.h"
#include "VLConnector/core/VLBase64.h"
#include "VLConnector/core/VLCRC.h"
#include "VLConnector/core/VLCommonDigest.h"
#include "VLConnector/core/VLHexDump.h"
#include "VLConnector/core/tests/TextBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

const Bytes kCheck = textBytes("123456789");

TEST(VLCRC, CheckValues) {
    EXPECT_EQ(crc32(kCheck), 0xCBF43926u);
    EXPECT_EQ(crc32(Bytes{}), 0u);
    EXPECT_EQ(crc16(kCheck), 0x29B1);
    EXPECT_EQ(crc16(Bytes{}), 0xFFFF);
    EXPECT_EQ(crc16(textBytes("A")), 0xB915);
}

TEST(VLCRC, SeedAndPolynomialVariants) {
    EXPECT_EQ(crc32FromDefaultTable(kCheck, 0xFFFFFFFFu), 0xCBF43926u);
    EXPECT_EQ(crc32WithSeed(kCheck, 0xFFFFFFFFu), 0xCBF43926u);
    EXPECT_EQ(crc32WithSeed(kCheck, 0xFFFFFFFFu, 0xEDB88320u), 0xCBF43926u);
    // CRC-32C (Castagnoli) and CRC-32/JAMCRC check values.
    EXPECT_EQ(crc32UsingPolynomial(kCheck, 0x82F63B78u), 0xE3069283u);
    EXPECT_EQ(~crc32FromDefaultTable(kCheck, 0xFFFFFFFFu), 0x340BC6D9u);
    // A seed continues a running CRC: the complement of a first part's CRC seeds the rest.
    const Bytes head = textBytes("12345");
    const Bytes tail = textBytes("6789");
    EXPECT_EQ(crc32WithSeed(tail, ~crc32(head)), 0xCBF43926u);
    EXPECT_EQ(crc32WithSeed(tail, ~crc32UsingPolynomial(head, 0x82F63B78u), 0x82F63B78u),
              0xE3069283u);

    VLCRC32Table table;
    generateCRC32Table(table, 0xEDB88320u);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(VLCommonDigest, PublishedVectors) {
    struct Case {
        std::vector<uint8_t> (*digest)(std::span<const uint8_t>);
        std::string input;
        std::string expected;
    };
    const std::string digits80 =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const Case cases[] = {
        // RFC 1319
        {vl_md2, "", "8350e5a3e24c153df2275c9f80692773"},
        {vl_md2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {vl_md2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {vl_md2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {vl_md2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {vl_md2, alnum, "da33def2a42df13975352846c30338cd"},
        {vl_md2, digits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        // RFC 1320
        {vl_md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {vl_md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {vl_md4, digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        // RFC 1321
        {vl_md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {vl_md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        // FIPS 180
        {vl_sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {vl_sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {vl_sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {vl_sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {vl_sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.digest(textBytes(c.input))), c.expected) << c.input;
    }
}

TEST(VLBase64, RFC4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(vl_stringUsingBase64Encoding(textBytes(plain)), encoded);
        auto decoded = vl_dataWithBase64Encoding(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(*decoded, textBytes(plain));
    }
    const Bytes binary{0x00, 0xFB, 0xFF, 0x3E, 0x80};
    EXPECT_EQ(vl_stringUsingBase64Encoding(binary), "APv/PoA=");
    EXPECT_EQ(vl_dataWithBase64Encoding("APv/PoA="), binary);
}

TEST(VLBase64, RejectsWhatIsNotBase64) {
    for (const char* text :
         {"Zm9", "Zm9vY", "Zm9v!A==", "Z===", "====", "=Zm9", "Zm=v", "Zm9v\n", "Zm 9"}) {
        EXPECT_FALSE(vl_dataWithBase64Encoding(text).has_value()) << text;
    }
    EXPECT_EQ(vl_dataWithBase64EncodingIgnoringUnknownCharacters("Zm9v\nYmFy\r\n"),
              textBytes("foobar"));
    EXPECT_EQ(vl_dataWithBase64EncodingIgnoringUnknownCharacters(" Zg = = "), textBytes("f"));
}

TEST(VLHexDump, Forms) {
    EXPECT_EQ(hexDump(Bytes{0x01, 0xAB, 0xFF}), "[01 AB FF]");
    EXPECT_EQ(hexDump(Bytes{}), "[]");
    EXPECT_EQ(hexDump(Bytes{0x00}), "[00]");
}

TEST(VLHexDump, DebugTraceLines) {
    Bytes data;
    for (uint8_t i = 0; i < 17; ++i)
        data.push_back(i);
    testing::internal::CaptureStderr();
    debugLogWithComment(data, "packet");
    debugLogWithComment(std::nullopt, "");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(" Data Trace: packet\n"), std::string::npos);
    EXPECT_NE(out.find("    length: 17\n"), std::string::npos);
    EXPECT_NE(out.find(" 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  \n"), std::string::npos);
    EXPECT_NE(out.find(" 10  \n"), std::string::npos);
    EXPECT_NE(out.find(" Data Trace: \n"), std::string::npos);
    EXPECT_NE(out.find("    nil\n"), std::string::npos);
    size_t rules = 0;
    for (size_t at = 0; (at = out.find("-------------------------------------------------\n",
                                       at)) != std::string::npos;
         ++at) {
        ++rules;
    }
    EXPECT_EQ(rules, 4u);
}

TEST(VLAdvancedCompare, ComparesOnlyTheGivenKeys) {
    using platform::PlistValue;
    const PlistValue::Dict a{
        {"name", "Strap"}, {"uuids", PlistValue::Array{"180D"}}, {"rssi", -60}};
    const PlistValue::Dict b{
        {"name", "Strap"}, {"uuids", PlistValue::Array{"180D"}}, {"rssi", -70}};
    const PlistValue::Dict c{{"uuids", PlistValue::Array{"180D", "180F"}}, {"rssi", -60.0}};
    struct Case {
        const PlistValue::Dict& x;
        const PlistValue::Dict& y;
        std::vector<std::string> keys;
        bool equal;
    };
    const Case cases[] = {
        {a, b, {"name", "uuids"}, true}, {a, b, {"name", "rssi"}, false},   {a, c, {"name"}, false},
        {a, c, {"uuids"}, false},        {a, c, {"rssi", "missing"}, true}, {a, c, {}, true},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(isEqualToDictionary(t.x, t.y, t.keys), t.equal);
        EXPECT_EQ(isEqualToDictionary(t.y, t.x, t.keys), t.equal);
    }
}

}  // namespace
