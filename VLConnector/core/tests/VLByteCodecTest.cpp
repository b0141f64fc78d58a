#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "VLConnector/core/VLAppendByte.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(VLAppendByte, WritesLittleEndianInArgumentOrder) {
    Bytes out;
    appendByte(out, 0x01);
    appendUInt8(out, 0x02);
    appendBytes(out, 0x03, 0x04);
    appendBytes(out, 0x05, 0x06, 0x07);
    appendBytes(out, 0x08, 0x09, 0x0A, 0x0B);
    appendUInt16(out, 0x1234);
    appendUInt32(out, 0xA1B2C3D4);
    appendFloatAsIEEE754(out, 0.0f);
    appendFloatAsIEEE754(out, 1.0f);
    const Bytes run{0xEE, 0xFF};
    appendBytes(out, run);
    EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                          0x0A, 0x0B, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0xEE, 0xFF}));
}

TEST(VLUnpackBytes, ReadsAndAdvancesTheOffset) {
    const Bytes data{0x7F, 0x34, 0x12, 0x01, 0x02, 0x03, 0x78, 0x56, 0x34,
                     0x12, 0x00, 0x00, 0x80, 0x3F, 'a',  'b',  0x00, 'c'};
    uint64_t offset = 0;
    EXPECT_EQ(unpackUInt8UsingOffsetVariable(data, offset), 0x7F);
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(unpackUInt16UsingOffsetVariable(data, offset), 0x1234);
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(unpackUInt32From24BitUsingOffsetVariable(data, offset), 0x030201u);
    EXPECT_EQ(offset, 6u);
    EXPECT_EQ(unpackUInt32UsingOffsetVariable(data, offset), 0x12345678u);
    EXPECT_EQ(offset, 10u);
    EXPECT_EQ(unpackFloatAsIEEE754UsingOffsetVariable(data, offset), 1.0f);
    EXPECT_EQ(offset, 14u);

    // The takes and the ASCII readers leave the offset where it is.
    EXPECT_EQ(vlUnpackTakeNDataBytes(2, data, offset), (Bytes{'a', 'b'}));
    EXPECT_EQ(vlUnpackTakeRemainingDataUsingOffsetVariable(data, offset),
              (Bytes{'a', 'b', 0x00, 'c'}));
    EXPECT_EQ(vl_unpackASCIIStringFromNDataBytes(4, data, offset), "ab");
    EXPECT_EQ(vl_unpackASCIIStringFromNDataBytes(0, data, offset), "");
    EXPECT_EQ(vl_unpackASCIIStringFromRemainingDataUsingOffsetVariable(data, offset), "ab");
    EXPECT_EQ(offset, 14u);
    EXPECT_EQ(unpackBytesRemainingUsingOffsetVariable(data, offset), 4u);

    EXPECT_EQ(takeNextByteUsingOffsetVariable(data, offset), 'a');
    EXPECT_EQ(offset, 15u);

    uint64_t past = 100;
    EXPECT_EQ(unpackBytesRemainingUsingOffsetVariable(data, past), 0u);
    EXPECT_TRUE(vlUnpackTakeRemainingDataUsingOffsetVariable(data, past).empty());
    EXPECT_EQ(vl_unpackASCIIStringFromRemainingDataUsingOffsetVariable(data, past), "");
}

TEST(VLUnpackBytes, ShortDataThrowsByNameAndKeepsTheOffset) {
    using Read = std::function<void(VLBytes, uint64_t&)>;
    struct Case {
        const char* name;
        Read read;
        size_t needs;
    };
    const Case cases[] = {
        {"NSData+VLUnpackBytes unable to take a byte now - no bytes remain",
         [](VLBytes d, uint64_t& o) { takeNextByteUsingOffsetVariable(d, o); }, 1},
        {"NSData+VLUnpackBytes: not enough bytes left to parse UInt8",
         [](VLBytes d, uint64_t& o) { unpackUInt8UsingOffsetVariable(d, o); }, 1},
        {"NSData+VLUnpackBytes: not enough bytes left to parse UInt16",
         [](VLBytes d, uint64_t& o) { unpackUInt16UsingOffsetVariable(d, o); }, 2},
        {"NSData+VLUnpackBytes: not enough bytes left to parse 24 bit",
         [](VLBytes d, uint64_t& o) { unpackUInt32From24BitUsingOffsetVariable(d, o); }, 3},
        {"NSData+VLUnpackBytes: not enough bytes left to parse UInt32",
         [](VLBytes d, uint64_t& o) { unpackUInt32UsingOffsetVariable(d, o); }, 4},
        {"NSData+VLUnpackBytes: not enough bytes left to parse UInt32",
         [](VLBytes d, uint64_t& o) { unpackFloatAsIEEE754UsingOffsetVariable(d, o); }, 4},
        {"NSData+VLUnpackBytes: not enough bytes left to TakeNDataBytes",
         [](VLBytes d, uint64_t& o) { vlUnpackTakeNDataBytes(5, d, o); }, 5},
        {"NSData+VLUnpackBytes: not enough bytes left to TakeNDataBytes",
         [](VLBytes d, uint64_t& o) { vl_unpackASCIIStringFromNDataBytes(5, d, o); }, 5},
    };
    const Bytes data{1, 2, 3, 4, 5, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte short, at an offset that is not zero.
        uint64_t offset = data.size() - (c.needs - 1);
        const uint64_t before = offset;
        try {
            c.read(data, offset);
            ADD_FAILURE() << "no exception";
        } catch (const VLUnpackBytesException& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.reason(), "");
            EXPECT_STREQ(e.what(), c.name);
        }
        EXPECT_EQ(offset, before);
        // Exactly enough bytes reads.
        offset = data.size() - c.needs;
        EXPECT_NO_THROW(c.read(data, offset));

        // An offset far past the end does not wrap around.
        uint64_t far = std::numeric_limits<uint64_t>::max() - 1;
        EXPECT_THROW(c.read(data, far), VLUnpackBytesException);
    }
}

TEST(VLUnpackBytes, FloatsSurviveBitForBit) {
    const float values[] = {1.0f,
                            -2.5f,
                            0.15625f,
                            3.4028235e38f,
                            1.17549435e-38f,
                            std::numeric_limits<float>::denorm_min(),
                            -1.0e-40f,
                            0.0f,
                            -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (float value : values) {
        Bytes out;
        appendFloatAsIEEE754(out, value);
        uint64_t offset = 0;
        float back = unpackFloatAsIEEE754UsingOffsetVariable(out, offset);
        EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(value)) << value;
    }
    // A NaN keeps its payload; the pattern 0x3F800000 reads as 1.0; -0 is written as 0x80000000.
    Bytes nan{0x01, 0x00, 0xC0, 0x7F};
    uint64_t offset = 0;
    float read = unpackFloatAsIEEE754UsingOffsetVariable(nan, offset);
    EXPECT_TRUE(std::isnan(read));
    Bytes again;
    appendFloatAsIEEE754(again, read);
    EXPECT_EQ(again, nan);
    Bytes negativeZero;
    appendFloatAsIEEE754(negativeZero, -0.0f);
    EXPECT_EQ(negativeZero, (Bytes{0x00, 0x00, 0x00, 0x80}));
}

TEST(VLByteReader, WalksAPacketWithItsOwnOffset) {
    const Bytes packet{0x10, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
    VLByteReader reader(packet);
    EXPECT_EQ(reader.unpackUInt8(), 0x10);
    EXPECT_EQ(reader.unpackUInt16(), 0x1234);
    EXPECT_EQ(reader.remaining(), 3u);
    EXPECT_EQ(reader.takeNDataBytes(2), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(reader.offset(), 3u);
    EXPECT_THROW(reader.unpackUInt32(), VLUnpackBytesException);
    EXPECT_EQ(reader.unpackUInt32From24Bit(), 0xCCBBAAu);
    EXPECT_EQ(reader.remaining(), 0u);
}

}  // namespace
