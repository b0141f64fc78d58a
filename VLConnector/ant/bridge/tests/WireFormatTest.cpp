#include <gtest/gtest.h>

#include "VLConnector/ant/bridge/VLAntBridgeWireFormat.h"

using Bytes = std::vector<uint8_t>;

namespace {

std::vector<Bytes> framesOf(const Bytes& packet) {
    std::vector<Bytes> frames;
    auto messages = VLAntBridgeWire::splitPacket(packet);
    if (!messages)
        return frames;
    for (const auto& m : *messages)
        frames.push_back(VLAntBridgeWire::restoreFrame(m));
    return frames;
}

}  // namespace

TEST(AntBridgeWireFormat, ReceivedPacketsRestoreFramesInPacketOrder) {
    struct Case {
        const char* name;
        Bytes packet;
        std::vector<Bytes> frames;
    } cases[] = {
        {"compressed broadcast on channel 1",
         {0xB9, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80},
         {{0xA4, 0x09, 0x4E, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x62}}},
        {"response to open channel",
         {0x03, 0x40, 0x00, 0x4B, 0x00},
         {{0xA4, 0x03, 0x40, 0x00, 0x4B, 0x00, 0xAC}}},
        {"full message then compressed record",
         {0x01, 0x4B, 0x00, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8},
         {{0xA4, 0x01, 0x4B, 0x00, 0xEE},
          {0xA4, 0x09, 0x4E, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
           static_cast<uint8_t>(0xA4 ^ 0x09 ^ 0x4E ^ 1 ^ 2 ^ 3 ^ 4 ^ 5 ^ 6 ^ 7 ^ 8)}}},
        {"two full messages and a compressed record",
         {0x01, 0x4B, 0x00, 0x01, 0x4C, 0x02, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0},
         {{0xA4, 0x01, 0x4B, 0x00, 0xEE},
          {0xA4, 0x01, 0x4C, 0x02, static_cast<uint8_t>(0xA4 ^ 0x01 ^ 0x4C ^ 0x02)},
          {0xA4, 0x09, 0x4E, 0x07, 0, 0, 0, 0, 0, 0, 0, 0,
           static_cast<uint8_t>(0xA4 ^ 0x09 ^ 0x4E ^ 0x07)}}},
        {"empty packet", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framesOf(c.packet), c.frames) << c.name;
}

TEST(AntBridgeWireFormat, MalformedPacketsAreRejectedWhole) {
    struct Case {
        const char* name;
        Bytes packet;
    } cases[] = {
        {"length 254 would not advance", {0xFE, 0x4E}},
        {"length above one ANT frame", {42, 0x4E}},
        {"record runs past the end", {0x03, 0x40, 0x00}},
        {"good record then truncated one", {0x01, 0x4B, 0x00, 0x05, 0x4E}},
        {"short compressed record", {0xBA, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(VLAntBridgeWire::splitPacket(c.packet, &error).has_value()) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(AntBridgeWireFormat, TransmitFormDropsSyncChecksumAndPadding) {
    const Bytes frame{0xA4, 0x01, 0x4B, 0x00, 0xEE, 0x00, 0x00};
    EXPECT_EQ(VLAntBridgeWire::transmitForm(frame), (Bytes{0x01, 0x4B, 0x00}));
    EXPECT_FALSE(VLAntBridgeWire::transmitForm(Bytes{0xA4, 0x05, 0x4E}).has_value());
    EXPECT_FALSE(VLAntBridgeWire::transmitForm(Bytes{0x00, 0x01, 0x4B, 0x00}).has_value());
}
