#include <gtest/gtest.h>

#include "sim/ant/SimAntAir.h"

namespace {

using simant::antFrame;
using simant::Bytes;
using simant::ChannelState;
using simant::SimAntAir;
using simant::SimAntChip;

const Bytes kKey{0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C};

// One chip's host: writes frames, and keeps what the chip answers as id + data.
struct Side {
    std::shared_ptr<SimAntChip> chip;
    std::vector<Bytes> heard;

    explicit Side(std::shared_ptr<SimAntChip> c) : chip(std::move(c)) {
        chip->setOutput([this](const Bytes& f) { heard.emplace_back(f.begin() + 2, f.end() - 1); });
    }
    ~Side() { chip->setOutput(nullptr); }
    void write(uint8_t id, const Bytes& data) {
        const Bytes f = antFrame(id, data);
        chip->receive(f.data(), f.size());
    }
    // type 0x10 master or 0x00 slave; id fields of 0 are wildcards on a slave.
    void open(uint8_t channel, uint8_t type, uint8_t rf, uint16_t number, uint8_t deviceType,
              uint8_t network = 0, const Bytes& key = kKey, uint8_t searchTimeout = 10) {
        Bytes keyMessage{network};
        keyMessage.insert(keyMessage.end(), key.begin(), key.end());
        write(0x46, keyMessage);
        write(0x42, {channel, type, network});
        write(0x51, {channel, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                     deviceType, 5});
        write(0x43, {channel, 0x00, 0x10});  // 8 Hz
        write(0x45, {channel, rf});
        write(0x44, {channel, searchTimeout});
        write(0x63, {channel, 0});  // high priority only: the time-out is the whole search
        write(0x4B, {channel});
        heard.clear();
    }
    std::vector<Bytes> take() { return std::exchange(heard, {}); }
};

struct AirFixture : ::testing::Test {
    std::shared_ptr<SimAntAir> air = std::make_shared<SimAntAir>();
    Side a{air->addChip()}, b{air->addChip()};
};

TEST_F(AirFixture, AMastersPageReachesTheSlavesThatHearIt) {
    a.open(0, 0x10, 50, 0x1234, 1);
    a.write(0x4E, {0, 0x43, 0x24, 0x00, 0x03, 0x01, 0x00, 0xFF, 0x00});
    b.open(2, 0x00, 50, 0, 0);                                    // any master on 50
    b.open(3, 0x00, 51, 0, 0);                                    // another frequency
    b.open(4, 0x00, 50, 0, 7);                                    // another device type
    b.open(5, 0x00, 50, 0, 0, 1, Bytes(8, 0x11));                 // another network
    EXPECT_EQ(a.chip->channel(0).state, ChannelState::Tracking);  // a master is on the air
    a.chip->tick(125);
    EXPECT_EQ(a.take(), (std::vector<Bytes>{{0x40, 0, 0x01, 0x03}}));
    EXPECT_EQ(b.take(),
              (std::vector<Bytes>{{0x4E, 2, 0x43, 0x24, 0x00, 0x03, 0x01, 0x00, 0xFF, 0x00}}));
    // The slave tracks its master and carries its id.
    EXPECT_EQ(b.chip->channel(2).state, ChannelState::Tracking);
    b.write(0x4D, {2, 0x51});
    EXPECT_EQ(b.take(), (std::vector<Bytes>{{0x51, 2, 0x34, 0x12, 1, 5}}));
    EXPECT_EQ(b.chip->channel(3).state, ChannelState::Searching);
}

TEST_F(AirFixture, TransfersCrossInTheMastersNextSlot) {
    a.open(0, 0x10, 50, 0x1234, 1);
    a.write(0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    b.open(1, 0x00, 50, 0, 0);
    a.chip->tick(125);
    a.take();
    b.take();

    // The slave's message goes right behind the master's next page.
    b.write(0x4F, {1, 0x44, 0x02, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(a.take().empty());
    a.chip->tick(250);
    EXPECT_EQ(a.take(),
              (std::vector<Bytes>{{0x4F, 0, 0x44, 0x02, 3, 4, 5, 6, 7, 8}, {0x40, 0, 0x01, 0x03}}));
    EXPECT_EQ(b.take(),
              (std::vector<Bytes>{{0x4E, 1, 1, 2, 3, 4, 5, 6, 7, 8}, {0x40, 1, 0x01, 0x05}}));

    // The master's burst takes its slot in place of the page.
    a.write(0x50, {0x00, 1, 1, 1, 1, 1, 1, 1, 1});
    a.write(0x50, {0xA0, 2, 2, 2, 2, 2, 2, 2, 2});
    a.write(0x4F, {0, 9, 9, 9, 9, 9, 9, 9, 9});  // still waiting: in progress
    EXPECT_EQ(a.take(), (std::vector<Bytes>{{0x40, 0, 0x4F, 0x1F}}));
    EXPECT_TRUE(b.take().empty());
    a.chip->tick(375);
    EXPECT_EQ(b.take(), (std::vector<Bytes>{{0x50, 0x01, 1, 1, 1, 1, 1, 1, 1, 1},
                                            {0x50, 0xA1, 2, 2, 2, 2, 2, 2, 2, 2}}));
    EXPECT_EQ(a.take(), (std::vector<Bytes>{{0x40, 0, 0x01, 0x05}}));

    // What the air changes or loses on the way.
    air->setInFlight([](uint8_t id, uint8_t channelByte, Bytes& payload) {
        if (id == 0x50 && (channelByte & 0x60) == 0x20)
            payload[3] ^= 0xFF;
        return (channelByte & 0x60) != 0x40;
    });
    a.write(0x50, {0x00, 1, 1, 1, 1, 1, 1, 1, 1});
    a.write(0x50, {0x20, 2, 2, 2, 2, 2, 2, 2, 2});
    a.write(0x50, {0x40, 3, 3, 3, 3, 3, 3, 3, 3});
    a.write(0x50, {0xE0, 4, 4, 4, 4, 4, 4, 4, 4});
    a.chip->tick(500);
    EXPECT_EQ(b.take(), (std::vector<Bytes>{{0x50, 0x01, 1, 1, 1, 1, 1, 1, 1, 1},
                                            {0x50, 0x21, 2, 2, 2, 0xFD, 2, 2, 2, 2},
                                            {0x40, 1, 0x01, 0x04}}));
    EXPECT_EQ(a.take(), (std::vector<Bytes>{{0x40, 0, 0x01, 0x06}}));
}

TEST_F(AirFixture, NobodyHearsATransferOrAMasterThatWent) {
    b.open(1, 0x00, 50, 0, 0, 0, kKey, 1);  // 2.5 s search time-out
    b.write(0x4F, {1, 1, 2, 3, 4, 5, 6, 7, 8});
    b.write(0x50, {0x01, 1, 2, 3, 4, 5, 6, 7, 8});
    b.write(0x50, {0xA1, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(b.take(), (std::vector<Bytes>{{0x40, 1, 0x01, 0x06}, {0x40, 1, 0x01, 0x06}}));

    a.open(0, 0x10, 50, 0x1234, 1);
    a.write(0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    a.chip->tick(2000);  // a page every 125 ms
    b.chip->tick(2000);
    EXPECT_EQ(b.take().size(), 16u);
    air->setInReach(*a.chip, false);  // the master goes away
    b.write(0x4F, {1, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(b.take(), (std::vector<Bytes>{{0x40, 1, 0x01, 0x06}}));
    b.chip->tick(4499);
    EXPECT_TRUE(b.take().empty());
    b.chip->tick(4500);  // 2.5 s after it was last heard
    EXPECT_EQ(b.take(), (std::vector<Bytes>{{0x40, 1, 0x01, 0x01}, {0x40, 1, 0x01, 0x07}}));
    EXPECT_EQ(b.chip->channel(1).state, ChannelState::Assigned);
}

}  // namespace
