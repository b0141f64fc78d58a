#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/ble/SimBootloader.h"

using namespace sim::ble;
using Bytes = SimBootloader::Bytes;

namespace {

std::string hex(const std::vector<Bytes>& indications) {
    std::string out;
    char b[4];
    for (const auto& indication : indications) {
        if (!out.empty())
            out += " | ";
        for (size_t i = 0; i < indication.size(); ++i) {
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", indication[i]);
            out += b;
        }
    }
    return out;
}

// Writes each packet; the indications of each, joined.
std::vector<std::string> feed(SimBootloader& boot, const std::vector<Bytes>& packets) {
    std::vector<std::string> out;
    for (const auto& p : packets)
        out.push_back(hex(boot.answer(p).value_or(std::vector<Bytes>{{0xEE}})));
    return out;
}

const Bytes kInit{0x03, 0x00, 0x44, 0x00, 0x00, 0x00};
const Bytes kStart{0x04, 0x00, 0x44, 0x00, 0x00};
const Bytes kData0{0x05, 0x00, 0xA1, 0xA2};
const Bytes kData1{0x05, 0x01, 0xB1};
const Bytes kEnd3{0x06, 0x03, 0x00};
const Bytes kFinish{0x07, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00};
const Bytes kReboot{0x08};

}  // namespace

// A transfer taken whole, each packet repeated as the library repeats one not acknowledged:
// every packet acknowledged, each repeat taken once, the end accepted, the image held and run
// after the reboot.
TEST(SimBootloader, TakesAnImageOncePerPacketAndHoldsIt) {
    SimBootloader boot;
    EXPECT_EQ(feed(boot, {kInit, kInit, kStart, kStart, kData0, kData0, kData1, kEnd3, kEnd3}),
              (std::vector<std::string>{"01 03 01 01 02", "01 03 01 01 02", "02 00", "02 00",
                                        "02 00", "02 00", "02 00", "02 00", "02 00"}));
    EXPECT_FALSE(boot.held());
    EXPECT_EQ(feed(boot, {kFinish, kFinish}),
              (std::vector<std::string>{"01 07 01", "01 07 01"}));
    const SimBootloader::Image image{{0x4400, {0xA1, 0xA2, 0xB1}}};
    ASSERT_EQ(boot.transfers().size(), 1u);
    EXPECT_TRUE(boot.transfers()[0].accepted());
    EXPECT_EQ(boot.held(), image);
    EXPECT_FALSE(boot.running());
    EXPECT_EQ(feed(boot, {kReboot}), (std::vector<std::string>{""}));
    EXPECT_EQ(boot.running(), image);
    EXPECT_EQ(boot.reboots(), 1);
    // Another request of the control point is not the bootloader's.
    EXPECT_FALSE(boot.answer({0x20, 0x7A, 0x3D}));
    EXPECT_FALSE(boot.answer({}));
}

// A packet out of its place breaks the transfer: its end is refused and nothing is held.
TEST(SimBootloader, RefusesTheEndOfATransferWithAPacketOutOfItsPlace) {
    const struct {
        const char* what;
        std::vector<Bytes> packets;
        const char* broken;
    } cases[] = {
        {"a data packet skipped", {kInit, kStart, kData1, kEnd3}, "data packet 1 where 0 was due"},
        {"a block end of another length", {kInit, kStart, kData0, {0x06, 0x04, 0x00}}, "ended as 4"},
        {"data before its block", {kInit, kData0, kStart, kData0, kData1, kEnd3}, "outside a block"},
        {"the end before its block's end", {kInit, kStart, kData0, kData1}, "still open"},
        {"a block sent twice", {kInit, kStart, kData0, kData1, kEnd3, kStart, kData0, kData1, kEnd3},
         "sent twice"},
        {"no block at all", {kInit}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimBootloader boot;
        feed(boot, c.packets);
        EXPECT_EQ(feed(boot, {kFinish}), (std::vector<std::string>{"01 07 04"}));
        const auto transfers = boot.transfers();
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_FALSE(transfers[0].accepted());
        if (*c.broken) {
            ASSERT_TRUE(transfers[0].broken);
            EXPECT_NE(transfers[0].broken->find(c.broken), std::string::npos) << *transfers[0].broken;
        }
        EXPECT_FALSE(boot.held());
    }
}

// A refusing bootloader answers the init and the end with its result and leaves blocks
// unacknowledged; taking packets again, it holds only an image it accepted.
TEST(SimBootloader, RefusesInItsOwnFormAndKeepsTheImageItHeld) {
    SimBootloader boot(SimBootloader::Personality{0, 1});
    EXPECT_EQ(feed(boot, {kInit, kStart, kData0, kData1, kEnd3, kFinish}),
              (std::vector<std::string>{"01 03 01 00 01", "02 00", "02 00", "02 00", "02 00",
                                        "01 07 01"}));
    boot.setRefusal(3);
    EXPECT_EQ(feed(boot, {kInit, kStart, kFinish}),
              (std::vector<std::string>{"01 03 03", "", "01 07 03"}));
    boot.setRefusal(0);
    EXPECT_EQ(feed(boot, {kInit, kStart, {0x05, 0x00, 0x01}, {0x06, 0x01, 0x00}}).back(), "02 00");
    boot.setRefusal(4);
    EXPECT_EQ(feed(boot, {kFinish}), (std::vector<std::string>{"01 07 04"}));
    const auto transfers = boot.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[1].endStatus, 4);
    EXPECT_EQ(boot.held(), (SimBootloader::Image{{0x4400, {0xA1, 0xA2, 0xB1}}}));
    EXPECT_EQ(boot.initsHeard(), 3);  // taken, refused, taken
}
