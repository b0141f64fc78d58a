// Firmware image text files, packages and hex record files.

#include <gtest/gtest.h>

#include "VLConnector/firmware/VLHexParser.h"
#include "VLConnector/firmware/VLVBFirmware.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"
#include "VLConnector/firmware/tests/TempFiles.h"

using namespace fwtest;

namespace {

// Every packet of an image, as (opcode, packet bytes).
std::vector<Bytes> allPackets(VLVBFirmware& image) {
    std::vector<Bytes> out;
    image.resetCodePointer();
    while (true) {
        Bytes p;
        if (image.encodeDataPacket(p) == 0)
            break;
        out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(FirmwareImage, LongCodeRunsBecomeConsecutiveBlocksAndPacketsInOrder) {
    TempDir tmp;
    VLVBFirmware image;
    ASSERT_TRUE(image.loadFromFile(tmp.write("a.txt", imageText(0x4400, 1030))));
    ASSERT_EQ(image.codeBlockCount(), 2);
    EXPECT_EQ(image.codeBlocks()[0]->ulStartAddress(), 0x4400u);
    EXPECT_EQ(image.codeBlocks()[0]->length(), 1024);
    EXPECT_EQ(image.codeBlocks()[1]->ulStartAddress(), 0x4800u);
    EXPECT_EQ(image.codeBlocks()[1]->length(), 6);
    EXPECT_EQ(image.codeSize(), 1030);
    EXPECT_EQ(image.ulBaseAddress(), 0x4400u);

    auto packets = allPackets(image);
    ASSERT_EQ(packets.size(), 1u + 57 + 1 + 1 + 1 + 1 + 1);
    EXPECT_EQ(hex(packets[0]), "04 00 44 00 00");
    for (int i = 0; i < 57; ++i) {
        const auto& p = packets[1 + static_cast<size_t>(i)];
        EXPECT_EQ(p[0], 0x05);
        EXPECT_EQ(p[1], i);
        EXPECT_EQ(p.size(), i < 56 ? 20u : 18u) << i;
        EXPECT_EQ(p[2], static_cast<uint8_t>(i * 18));  // first image byte of the packet
    }
    EXPECT_EQ(hex(packets[58]), "06 00 04");
    EXPECT_EQ(hex(packets[59]), "04 00 48 00 00");
    EXPECT_EQ(hex(packets[60]), "05 00 00 01 02 03 04 05");
    EXPECT_EQ(hex(packets[61]), "06 06 00");
    EXPECT_EQ(packets[62][0], 0x07);
    EXPECT_FALSE(image.hasDataToSend());
    Bytes none;
    EXPECT_EQ(image.encodeDataPacket(none), 0);
    EXPECT_TRUE(none.empty());
    // Rewound, it sends the same again.
    EXPECT_EQ(allPackets(image).size(), packets.size());
}

TEST(FirmwareImage, CommentLinesCarryVersionChecksumsAndSizes) {
    struct {
        const char* line;
        uint16_t checksumA, sizeA, checksumAFull, sizeAFull;
        uint8_t vendor, major, minor, build;
    } cases[] = {
        {"; a: 34 12 00 04", 0x1234, 0x0400, 0, 0, 0, 0, 0, 0},
        {"; a: 34 12 0 04", 0x1234, 0, 0, 0, 0, 0, 0, 0},  // size fields must be two characters
        {"; a: 4 12 00 04", 0, 0, 0, 0, 0, 0, 0, 0},       // malformed: ignored
        {"; a: 34", 0, 0, 0, 0, 0, 0, 0, 0},
        {"; a_full: 34 12", 0, 0, 0x1234, 0, 0, 0, 0, 0},
        {"; a_full: 34 12 0 4", 0, 0, 0x1234, 0x0400, 0, 0, 0, 0},
        {"; zz: 34 12 00 04", 0, 0, 0, 0, 0, 0, 0, 0},
        {"; v: 1.2.3.4", 0, 0, 0, 0, 1, 2, 3, 4},
        {"; v: 1.2.3", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        VLVBFirmware image;
        ASSERT_TRUE(image.loadFromLineArray({c.line, "@4400", "AA BB"})) << c.line;
        EXPECT_EQ(image.usChecksumA(), c.checksumA) << c.line;
        EXPECT_EQ(image.usSizeA(), c.sizeA) << c.line;
        EXPECT_EQ(image.usChecksumA_Full(), c.checksumAFull) << c.line;
        EXPECT_EQ(image.usSizeA_Full(), c.sizeAFull) << c.line;
        EXPECT_EQ(image.ucVersionVendor(), c.vendor) << c.line;
        EXPECT_EQ(image.ucVersionMajor(), c.major) << c.line;
        EXPECT_EQ(image.ucVersionMinor(), c.minor) << c.line;
        EXPECT_EQ(image.ucVersionBuild(), c.build) << c.line;
    }
    VLVBFirmware encrypted;
    encrypted.loadFromLineArray({"; b_enc: 01 00", "@A200", "01"});
    EXPECT_TRUE(encrypted.isEncyrpted());
    EXPECT_EQ(encrypted.usChecksumB_Encrypted(), 1);
}

TEST(FirmwareImage, EndOfTransferCarriesFullOrPlainValuesByBootloaderVersion) {
    std::vector<std::string> lines = {"; a: 01 00 02 00",
                                      "; b: 03 00 04 00",
                                      "; i: 05 00",
                                      "; a_full: 11 00 12 00",
                                      "; b_full: 13 00 14 00",
                                      "@4400",
                                      "AA"};
    for (auto [version, expected] : {std::pair{1, "07 11 00 13 00 05 00 12 00 14 00"},
                                     std::pair{2, "07 01 00 03 00 05 00 02 00 04 00"}}) {
        VLVBFirmware image;
        image.loadFromLineArray(lines);
        image.setBootloadCommandVersion(static_cast<uint8_t>(version));
        EXPECT_EQ(hex(allPackets(image).back()), expected);
    }
}

TEST(FirmwareImage, InfoFormatAndEmptyImages) {
    struct {
        const char* address;
        std::optional<std::string> version;
    } cases[] = {{"@4400", "3.12.7.a"}, {"@A200", "3.12.7.b"}, {"@8000", "3.12.7.e"}};
    for (const auto& c : cases) {
        VLVBFirmware image;
        image.loadFromLineArray({"; v: 9.3.12.7", c.address, "01"});
        auto info = image.firmwareInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->versionString(), *c.version);
        EXPECT_EQ(info->ucVendor, 0);
    }
    VLVBFirmware empty;
    EXPECT_FALSE(empty.firmwareInfo());
    EXPECT_FALSE(empty.hasDataToSend());
    EXPECT_FALSE(empty.resetCodePointer());
    Bytes p;
    EXPECT_EQ(empty.encodeDataPacket(p), 0);
    EXPECT_FALSE(empty.loadFromLineArray({}));
    EXPECT_FALSE(empty.loadFromFile("/nonexistent/firmware.txt"));
    // Code before any address line starts a block at 1024.
    VLVBFirmware headless;
    ASSERT_TRUE(headless.loadFromLineArray({"01 02"}));
    ASSERT_EQ(headless.codeBlockCount(), 1);
    EXPECT_EQ(headless.ulBaseAddress(), 1024u);
    EXPECT_EQ(headless.codeSize(), 2);
}

TEST(FirmwareImage, AnImageWithoutCodeFailsTheLoad) {
    struct {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"a download cut after its header", {"; v: 1.2.3.4", "; a: 34 12 00 04", "; i: 05 00"}},
        {"an address without code", {"; v: 1.2.3.4", "@4400", "q"}},
        {"addresses only", {"@4400", "@4800"}},
        {"an end marker only", {"q"}},
        {"spaces only", {"   "}},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        VLVBFirmware image;
        EXPECT_FALSE(image.loadFromLineArray(c.lines)) << c.name;
        EXPECT_EQ(image.loadError(), "The firmware image holds no code.") << c.name;
        EXPECT_EQ(image.codeBlockCount(), 0) << c.name;
        EXPECT_FALSE(image.hasDataToSend()) << c.name;
        EXPECT_EQ(image.ucVersionMajor(), 0) << c.name;

        std::string text;
        for (const auto& line : c.lines)
            text += line + "\n";
        VLVBFirmware fromFile;
        EXPECT_FALSE(fromFile.loadFromFile(tmp.write("header.txt", text))) << c.name;
        EXPECT_EQ(fromFile.codeBlockCount(), 0) << c.name;
    }
    // A text that is no image at all is refused at its first line.
    VLVBFirmware page;
    EXPECT_FALSE(page.loadFromLineArray({"<html><body>Not Found</body></html>"}));
    EXPECT_EQ(page.loadError(),
              "Firmware image line 1: the code field "
              "\"<html><body>Not\" is not a hexadecimal byte.");
}

TEST(FirmwareImage, AnAddressWithoutCodeMakesNoBlock) {
    VLVBFirmware image;
    ASSERT_TRUE(image.loadFromLineArray({"@4400", "@4800", "01 02", "@5000", "q"}));
    ASSERT_EQ(image.codeBlockCount(), 1);
    EXPECT_EQ(image.ulBaseAddress(), 0x4800u);
    auto packets = allPackets(image);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(hex(packets[0]), "04 00 48 00 00");
    EXPECT_EQ(hex(packets[1]), "05 00 01 02");
    EXPECT_EQ(hex(packets[2]), "06 02 00");
    EXPECT_EQ(packets[3][0], 0x07);

    // Built line by line, a block left without code is passed over, and an image of such
    // blocks alone sends nothing, not even an end.
    VLVBFirmware parsed;
    parsed.parseAddress("@4400");
    EXPECT_FALSE(parsed.hasDataToSend());
    EXPECT_TRUE(allPackets(parsed).empty());
    parsed.parseAddress("@4800");
    parsed.parseCode("0A");
    parsed.parseAddress("@4C00");
    auto sent = allPackets(parsed);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(hex(sent[0]), "04 00 48 00 00");
    EXPECT_EQ(hex(sent[2]), "06 01 00");
    EXPECT_EQ(sent[3][0], 0x07);
}

TEST(FirmwareImage, AFieldThatIsNotHexadecimalFailsTheLoadAndKeepsNothing) {
    struct {
        const char* name;
        std::vector<std::string> lines;
        const char* reason;
    } cases[] = {
        {"code field", {"; v: 1.2.3.4", "@4400", "01 02", "03 ZZ 04"}, "\"ZZ\""},
        {"signed field", {"@4400", "01 -1"}, "\"-1\""},
        {"prefixed field", {"@4400", "0x 01"}, "\"0x\""},
        {"field of one character", {"@4400", "0A 1 FF"}, "\"1\""},
        {"field of three characters", {"@4400", "0A 0B0 FF"}, "\"0B0\""},
        {"bytes run together", {"@4400", "0A0B0C0D"}, "\"0A0B0C0D\""},
        {"a word among the bytes", {"@4400", "01 02 xyz 03"}, "\"xyz\""},
        {"a tab between bytes", {"@4400", "01\t02"}, "\"01\t02\""},
        {"address", {"; a: 34 12 00 04", "@44G0", "01"}, "\"44G0\""},
        {"empty address", {"@", "01"}, "address"},
        {"address beyond 32 bits", {"@123456789", "01"}, "address"},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        VLVBFirmware image;
        EXPECT_FALSE(image.loadFromLineArray(c.lines)) << c.name;
        EXPECT_EQ(image.codeBlockCount(), 0) << c.name;
        EXPECT_EQ(image.codeSize(), 0) << c.name;
        EXPECT_FALSE(image.hasDataToSend()) << c.name;
        EXPECT_EQ(image.usChecksumA(), 0) << c.name;
        EXPECT_EQ(image.ucVersionMajor(), 0) << c.name;
        ASSERT_TRUE(image.loadError()) << c.name;
        EXPECT_NE(image.loadError()->find(c.reason), std::string::npos) << *image.loadError();

        std::string text;
        for (const auto& line : c.lines)
            text += line + "\n";
        VLVBFirmware fromFile;
        EXPECT_FALSE(fromFile.loadFromFile(tmp.write("bad.txt", text))) << c.name;
        EXPECT_EQ(fromFile.codeBlockCount(), 0) << c.name;
    }
    auto bad = *std::find_if(std::begin(cases), std::end(cases),
                             [](const auto& c) { return std::string(c.name) == "code field"; });
    VLVBFirmware image;
    image.loadFromLineArray(bad.lines);
    EXPECT_EQ(*image.loadError(),
              "Firmware image line 4: the code field \"ZZ\" is not a hexadecimal byte.");

    // Spaces that separate no bytes (a run of them, one at the end) are no field.
    VLVBFirmware spaced;
    ASSERT_TRUE(spaced.loadFromLineArray({"@4400", "01  02 ", " 03"}));
    EXPECT_EQ(spaced.codeBlocks()[0]->code(), hex("01 02 03"));

    // A value field of a comment line that is not hexadecimal makes the line malformed: skipped.
    VLVBFirmware commented;
    ASSERT_TRUE(
        commented.loadFromLineArray({"; a: 3G 12 00 04", "; b: 01 00 0X 04", "@4400", "01"}));
    EXPECT_EQ(commented.usChecksumA(), 0);
    EXPECT_EQ(commented.usChecksumB(), 1);
    EXPECT_EQ(commented.usSizeB(), 0);
    EXPECT_FALSE(commented.loadError());
}

TEST(FirmwarePackage, ASectionThatDoesNotLoadIsLeftOut) {
    TempDir tmp;
    VLVBFirmwarePackage package;
    EXPECT_TRUE(package.loadFromFile(
        tmp.write("p.txt", "; file: firmwareA\n@4400\n01 02\n; file: firmwareB\n@A200\n03 QQ\n")));
    ASSERT_TRUE(package.firmwareA);
    EXPECT_EQ(package.firmwareA->codeSize(), 2);
    EXPECT_FALSE(package.firmwareB);
    ASSERT_EQ(package.loadErrors.size(), 1u);
    EXPECT_EQ(package.loadErrors[0].rfind("firmwareB: ", 0), 0u);
}

TEST(FirmwarePackage, ASectionWithoutCodeIsLeftOut) {
    TempDir tmp;
    VLVBFirmwarePackage package;
    EXPECT_TRUE(package.loadFromFile(tmp.write(
        "p.txt", "; file: firmwareA\n; a: 01 00 02 00\n; file: firmwareB\n@A200\n01 02\n")));
    EXPECT_FALSE(package.firmwareA);
    ASSERT_TRUE(package.firmwareB);
    EXPECT_EQ(package.firmwareB->codeSize(), 2);
    ASSERT_EQ(package.loadErrors.size(), 1u);
    EXPECT_EQ(package.loadErrors[0], "firmwareA: The firmware image holds no code.");
}

TEST(FirmwarePackage, SectionsByHeaderName) {
    TempDir tmp;
    std::string text =
        "@4400\n01\n"  // before any header: dropped
        "; file: firmwareB\n@A200\n01 02\n"
        "; file: somethingElse\n03 04\n"  // keeps firmwareB open
        "; file: firmwareA_Encyrpted \n@4400\n05\n"
        "; file: a:b\n06\n";  // two colons name nothing
    VLVBFirmwarePackage package;
    EXPECT_TRUE(package.loadFromFile(tmp.write("p.txt", text)));
    ASSERT_TRUE(package.firmwareB);
    EXPECT_EQ(package.firmwareB->codeSize(), 4);
    ASSERT_TRUE(package.firmwareAEncyrpted);
    EXPECT_EQ(package.firmwareAEncyrpted->codeSize(), 2);
    EXPECT_FALSE(package.firmwareA);
    EXPECT_FALSE(package.firmwareBEncyrpted);

    VLVBFirmwarePackage missing;
    EXPECT_TRUE(missing.loadFromFile("/nonexistent/package.txt"));
    EXPECT_FALSE(missing.firmwareA || missing.firmwareB);
}

TEST(HexParser, OddRecordsMergeWithTheirSuccessorOrArePadded) {
    VLHexParser parser;
    ASSERT_TRUE(parser.parseHexLines({";  4400  010203", ":03000000AABBCC11", ":01000300DD22",
                                      ":03001000EEFF0133  ", ":00000001FF"}));
    EXPECT_FALSE(parser.loadError());
    EXPECT_EQ(parser.baseAddress(), 0x4400);
    EXPECT_EQ(parser.versionMajor(), 1);
    EXPECT_EQ(parser.versionMinor(), 2);
    EXPECT_EQ(parser.versionRevision(), 3);
    ASSERT_EQ(parser.programLines().size(), 2u);
    const auto& merged = parser.programLines()[0];
    EXPECT_EQ(merged.length, 4);
    EXPECT_EQ(merged.addressAsNumber(), 0);
    EXPECT_EQ(merged.checksum, "11");
    EXPECT_EQ(merged.getBytes(), hex("AA BB CC DD"));
    EXPECT_EQ(merged.lineAsString(), ":04000000AABBCCDD11");
    const auto& padded = parser.programLines()[1];
    EXPECT_EQ(padded.length, 4);
    EXPECT_EQ(padded.getBytes(), hex("EE FF 01 FF"));

    EXPECT_FALSE(parser.parseHexLines({":0100000001FE"}));  // no version line
    EXPECT_EQ(parser.loadError(), "The hex file has no version line.");
    EXPECT_FALSE(parser.parseHexLines({";  4400  010203", ":00000001FF"}));
    EXPECT_EQ(parser.loadError(), "The hex file holds no data.");
    EXPECT_FALSE(parser.parseHexFile("/nonexistent/file.hex"));
}

TEST(HexParser, ARecordThatCannotBeReadFailsTheFile) {
    struct {
        const char* name;
        const char* record;
        const char* reason;
    } cases[] = {
        {"cut short", ":10000000AA", "does not hold the 16 bytes its count says"},
        {"longer than its count", ":0200000001020304F9", "does not hold the 2 bytes"},
        {"data not hexadecimal", ":03000000AABBZZ11", "not a record of hexadecimal fields"},
        {"address not hexadecimal", ":0100G00001FE", "not a record of hexadecimal fields"},
        {"no fields", ":bad", "not a record of hexadecimal fields"},
        {"another type cut short", ":020000040001", "does not hold the 2 bytes"},
    };
    for (const auto& c : cases) {
        VLHexParser parser;
        EXPECT_FALSE(parser.parseHexLines({";  4400  010203", ":0200000001020C", c.record}))
            << c.name;
        EXPECT_TRUE(parser.programLines().empty()) << c.name;
        EXPECT_EQ(parser.versionMajor(), 0) << c.name;
        ASSERT_TRUE(parser.loadError()) << c.name;
        EXPECT_EQ(parser.loadError()->rfind("Hex file line 3: the record \"", 0), 0u)
            << *parser.loadError();
        EXPECT_NE(parser.loadError()->find(c.reason), std::string::npos) << *parser.loadError();
    }
}

TEST(FirmwareFiles, ALeadingByteOrderMarkIsNoPartOfTheFirstLine) {
    const std::string bom = "\xEF\xBB\xBF";
    TempDir tmp;

    VLVBFirmware image;
    EXPECT_TRUE(image.loadFromFile(tmp.write("image.txt", bom + "@4400\r\n01 02 03\r\n")))
        << image.loadError().value_or("");
    EXPECT_EQ(image.codeSize(), 3);

    VLVBFirmwarePackage package;
    EXPECT_TRUE(
        package.loadFromFile(tmp.write("p.txt", bom + "; file: firmwareA\n@4400\n01 02\n")));
    ASSERT_TRUE(package.firmwareA);
    EXPECT_EQ(package.firmwareA->codeSize(), 2);

    VLHexParser parser;
    EXPECT_TRUE(parser.parseHexFile(
        tmp.write("f.hex", bom + ";  4400  010203\n:0200000001020C\n:00000001FF\n")))
        << parser.loadError().value_or("");
    EXPECT_EQ(parser.baseAddress(), 0x4400);

    // Only at the start: the same bytes anywhere else are no code.
    VLVBFirmware inside;
    EXPECT_FALSE(inside.loadFromFile(tmp.write("inside.txt", "@4400\n" + bom + "01 02\n")));
}
