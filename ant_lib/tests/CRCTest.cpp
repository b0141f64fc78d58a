#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ant_lib/system/CRC.h"

namespace {

const char kDigits[] = "123456789";
const char kAbc[] = "abc";

TEST(CRCTest, CheckValuesOfEachCrc) {
    EXPECT_EQ(CRC_Calc16(kDigits, 9), 0xBB3D);
    EXPECT_EQ(CRC_Calc16(kAbc, 3), 0x9738);
    EXPECT_EQ(CRC_Calc8(kDigits, 9), 0xF4);
    EXPECT_EQ(CRC_Calc8(kAbc, 3), 0x5F);
    EXPECT_EQ(CRC_Calc32(kDigits, 9), 0x2DFD2D88u);
    EXPECT_EQ(CRC_Calc32(kAbc, 3), 0xCA6598D0u);
}

TEST(CRCTest, TableEntriesAndSingleSteps) {
    EXPECT_EQ(CRC_Get8(0, 1), 0x07);
    EXPECT_EQ(CRC_Get8(0, 2), 0x0E);
    EXPECT_EQ(CRC_Get8(0, 255), 0xF3);
    // The first entries of the common reflected CRC-32 table.
    EXPECT_EQ(CRC_Get32(1), 0x77073096u);
    EXPECT_EQ(CRC_Get32(255), 0x2D02EF8Du);
    EXPECT_EQ(CRC_Get16(0, '1'), CRC_Calc16("1", 1));
}

TEST(CRCTest, EmptyInputKeepsTheRunningValue) {
    EXPECT_EQ(CRC_Calc8(kDigits, 0), 0);
    EXPECT_EQ(CRC_Calc16(kDigits, 0), 0);
    EXPECT_EQ(CRC_Calc32(kDigits, 0), 0u);
    EXPECT_EQ(CheckSum_Calc8(kDigits, 0), 0);
    EXPECT_EQ(CRC_UpdateCRC8(0x5A, kDigits, 0), 0x5A);
    EXPECT_EQ(CRC_UpdateCRC16(0x1234, kDigits, 0), 0x1234);
    EXPECT_EQ(CRC_UpdateCRC16Short(0x1234, kDigits, 0), 0x1234);
    EXPECT_EQ(CRC_UpdateCRC32(0xDEADBEEFu, kDigits, 0), 0xDEADBEEFu);
}

TEST(CRCTest, TwoPiecesGiveTheCrcOfTheWhole) {
    for (uint32_t split = 0; split <= 9; ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(CRC_UpdateCRC16(CRC_Calc16(kDigits, split), kDigits + split, 9 - split), 0xBB3D);
        EXPECT_EQ(CRC_UpdateCRC16Short(CRC_Calc16(kDigits, split), kDigits + split,
                                       static_cast<uint16_t>(9 - split)),
                  0xBB3D);
        EXPECT_EQ(CRC_UpdateCRC8(CRC_Calc8(kDigits, split), kDigits + split, 9 - split), 0xF4);
        EXPECT_EQ(CRC_UpdateCRC32(CRC_Calc32(kDigits, split), kDigits + split, 9 - split),
                  0x2DFD2D88u);
    }
}

TEST(CRCTest, FrameChecksumIsTheXorOfItsBytes) {
    const uint8_t frame[] = {0xA4, 0x03, 0x43, 0x00, 0x86, 0x1F};
    EXPECT_EQ(CheckSum_Calc8(frame, sizeof frame), 0x7D);
    const uint8_t reset[] = {0xA4, 0x01, 0x4A, 0x00};
    EXPECT_EQ(CheckSum_Calc8(reset, sizeof reset), 0xEF);
}

TEST(CRCTest, ChecksumCountsAtMost65535Bytes) {
    std::string bytes(65536, '\0');
    bytes[65535] = '\x55';  // beyond the 16-bit count
    bytes[0] = '\x11';
    EXPECT_EQ(CheckSum_Calc8(bytes.data(), 65535), 0x11);
}

}  // namespace
