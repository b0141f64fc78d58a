#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/ant/SimAntChip.h"

namespace {

using simant::antFrame;
using simant::Bytes;
using simant::SimAntChip;

// One exchange: what the host writes, and every frame the chip answers, in order.
struct Exchange {
    Bytes host;  // id, data
    std::vector<Bytes> chip;
};

class ChipFixture : public ::testing::Test {
  protected:
    SimAntChip chip;
    std::vector<Bytes> out;

    void SetUp() override {
        chip.setOutput([this](const Bytes& frameBytes) { out.push_back(frameBytes); });
    }

    void run(const std::vector<Exchange>& script) {
        for (size_t i = 0; i < script.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            out.clear();
            Bytes written = antFrame(script[i].host[0],
                                     Bytes(script[i].host.begin() + 1, script[i].host.end()));
            written.push_back(0);  // the host's two trailing zeros
            written.push_back(0);
            chip.receive(written.data(), written.size());
            std::vector<Bytes> expected;
            for (const Bytes& m : script[i].chip) {
                expected.push_back(antFrame(m[0], Bytes(m.begin() + 1, m.end())));
            }
            EXPECT_EQ(out, expected);
        }
    }
};

// A slave channel's whole life, as the host library drives it.
const std::vector<Exchange> kOpenAndClose = {
    {{0x4A, 0x00}, {{0x6F, 0x20}}},
    {{0x46, 0x00, 0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45}, {{0x40, 0x00, 0x46, 0x00}}},
    {{0x42, 0x00, 0x00, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},
    {{0x51, 0x00, 0x00, 0x00, 0x78, 0x00}, {{0x40, 0x00, 0x51, 0x00}}},
    {{0x43, 0x00, 0x86, 0x1F}, {{0x40, 0x00, 0x43, 0x00}}},
    {{0x45, 0x00, 0x39}, {{0x40, 0x00, 0x45, 0x00}}},
    {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}},
    {{0x4D, 0x00, 0x52}, {{0x52, 0x00, 0x02}}},  // searching
    {{0x4C, 0x00}, {{0x40, 0x00, 0x4C, 0x00}, {0x40, 0x00, 0x01, 0x07}}},
    {{0x4D, 0x00, 0x52}, {{0x52, 0x00, 0x01}}},  // assigned again
};

TEST_F(ChipFixture, AnswersASlaveChannelsLife) {
    run(kOpenAndClose);
    EXPECT_EQ(chip.channel(0).period, 8070);
    EXPECT_EQ(chip.channel(0).rfFrequency, 57);
    EXPECT_EQ(chip.networkKey(0)[0], 0xB9);
    EXPECT_EQ(chip.resetCount(), 1);
    run({{{0x41, 0x00}, {{0x40, 0x00, 0x41, 0x00}}}});
    EXPECT_EQ(chip.channel(0).state, simant::ChannelState::Unassigned);
}

TEST_F(ChipFixture, RefusesCommandsInTheWrongState) {
    run({
        {{0x4B, 0x01}, {{0x40, 0x01, 0x4B, 0x15}}},  // open an unassigned channel
        {{0x43, 0x01, 0x00, 0x20}, {{0x40, 0x01, 0x43, 0x15}}},
        {{0x42, 0x01, 0x00, 0x09}, {{0x40, 0x01, 0x42, 0x29}}},  // no network 9
        {{0x42, 0x01, 0x10, 0x00}, {{0x40, 0x01, 0x42, 0x00}}},
        {{0x42, 0x01, 0x10, 0x00}, {{0x40, 0x01, 0x42, 0x15}}},  // assigned twice
        {{0x4C, 0x01}, {{0x40, 0x01, 0x4C, 0x15}}},              // close a closed channel
        {{0x4E, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}, {{0x40, 0x01, 0x4E, 0x16}}},
        {{0x42, 0x09, 0x00, 0x00}, {{0x40, 0x09, 0x42, 0x28}}},  // no channel 9
        {{0x99, 0x00}, {{0x40, 0x00, 0x99, 0x28}}},              // unknown message
    });
}

TEST_F(ChipFixture, AnswersRequests) {
    run({
        {{0x4D, 0x00, 0x54}, {{0x54, 0x08, 0x08, 0x00, 0xBA, 0x36, 0x00}}},
        {{0x42, 0x02, 0x00, 0x00}, {{0x40, 0x02, 0x42, 0x00}}},
        {{0x51, 0x02, 0x34, 0x12, 0x0B, 0x05}, {{0x40, 0x02, 0x51, 0x00}}},
        {{0x4D, 0x02, 0x51}, {{0x51, 0x02, 0x34, 0x12, 0x0B, 0x05}}},
        {{0x4D, 0x00, 0x61}, {{0x61, 0x01, 0x00, 0xED, 0x5E}}},
        {{0x4D, 0x00, 0x33}, {{0x40, 0x00, 0x4D, 0x28}}},
    });
}

// A run of hours (a virtual power channel broadcasts four times a second): what the chip keeps
// of the host's messages stays within a bound and holds the latest.
TEST_F(ChipFixture, ItsLogsOfALongRunKeepTheLatestWithinABound) {
    run({
        {{0x42, 0x00, 0x10, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},  // a master channel
        {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}},
    });
    constexpr size_t kBroadcasts = 5 * SimAntChip::kLogLimit;
    for (size_t n = 0; n < kBroadcasts; ++n) {
        Bytes written = antFrame(0x4E, {0x00, 0x10, 0, 0, 0, 0, 0, static_cast<uint8_t>(n >> 8),
                                        static_cast<uint8_t>(n)});
        chip.receive(written.data(), written.size());
    }
    const auto transmitted = chip.channel(0).transmitted;
    const auto messages = chip.hostMessages();
    for (size_t size : {transmitted.size(), messages.size()}) {
        EXPECT_GE(size, SimAntChip::kLogLimit);
        EXPECT_LT(size, 2 * SimAntChip::kLogLimit);
    }
    const uint16_t last = kBroadcasts - 1;
    EXPECT_EQ(transmitted.back(), (Bytes{0x10, 0, 0, 0, 0, 0, uint8_t(last >> 8), uint8_t(last)}));
    EXPECT_EQ(messages.back(),
              (Bytes{0x4E, 0x00, 0x10, 0, 0, 0, 0, 0, uint8_t(last >> 8), uint8_t(last)}));
}

// A test thread waits for what the host writes from its own threads: woken by each message,
// it returns once the messages so far are what it waits for, or after its limit without them.
TEST_F(ChipFixture, AWaitForTheHostsMessagesEndsWithTheOneAwaited) {
    const auto resets = [](size_t count) {
        return [count](const std::vector<Bytes>& messages) {
            size_t seen = 0;
            for (const Bytes& m : messages)
                seen += m[0] == 0x4A ? 1 : 0;
            return seen >= count;
        };
    };
    std::thread host([this] {
        for (int i = 0; i < 3; ++i) {
            const Bytes reset = antFrame(0x4A, {0x00});
            chip.receive(reset.data(), reset.size());
        }
    });
    EXPECT_TRUE(chip.waitForHostMessages(resets(3), std::chrono::seconds(30)));
    host.join();
    EXPECT_EQ(chip.resetCount(), 3);
    EXPECT_FALSE(chip.waitForHostMessages(resets(4), std::chrono::milliseconds(20)));
}

TEST_F(ChipFixture, TransfersEndWithTheScriptedEvent) {
    run({
        {{0x42, 0x00, 0x10, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},
        {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}},
        {{0x4F, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {{0x40, 0x00, 0x01, 0x05}}},
        {{0x50, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {{0x50, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
        {{0x50, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8}, {{0x40, 0x00, 0x01, 0x05}}},
        {{0x50, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}, {{0x40, 0x00, 0x50, 0x20}}},  // no first packet
        {{0x4E, 0x00, 9, 9, 9, 9, 9, 9, 9, 9}, {}},
    });
    EXPECT_EQ(chip.channel(0).transmitPage, Bytes(8, 9));
    chip.setTransferOutcome(simant::TransferOutcome::Failed);
    run({{{0x4F, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {{0x40, 0x00, 0x01, 0x06}}}});
    chip.setTransferOutcome(simant::TransferOutcome::Silent);
    run({{{0x4F, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {}}});
}

TEST_F(ChipFixture, ScriptedFailuresAndSilence) {
    chip.failCommand(0x42, 0x15);
    chip.ignoreCommand(0x46);
    run({
        {{0x42, 0x00, 0x00, 0x00}, {{0x40, 0x00, 0x42, 0x15}}},
        {{0x46, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
    });
    chip.clearScript();
    chip.setSilent(true);
    run({{{0x4A, 0x00}, {}}});
    EXPECT_EQ(chip.resetCount(), 1);  // it still reset
}

TEST_F(ChipFixture, ReadsFramesSplitAnywhereAndSkipsBadOnes) {
    Bytes stream{0x00, 0xA4, 0x01, 0x4A, 0x00, 0x00};  // bad checksum
    const Bytes good = antFrame(0x4A, {0x00});
    stream.insert(stream.end(), good.begin(), good.end());
    for (uint8_t b : stream)
        chip.receive(&b, 1);
    EXPECT_EQ(out, (std::vector<Bytes>{antFrame(0x6F, {0x20})}));
    EXPECT_EQ(chip.hostMessages().size(), 1u);
}

TEST_F(ChipFixture, RadioTrafficReachesOnlyOpenChannels) {
    chip.receiveBroadcast(0, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(out.empty());
    run({{{0x42, 0x00, 0x00, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},
         {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}}});
    out.clear();
    chip.receiveBroadcast(0, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(out, (std::vector<Bytes>{antFrame(0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8})}));
    EXPECT_EQ(chip.channel(0).state, simant::ChannelState::Tracking);
}

TEST_F(ChipFixture, ASensorOutOfReachIsMissedThenSearchedForUntilItComesBack) {
    simant::SimSensor strap;
    strap.deviceNumber = 1234;
    strap.deviceType = 120;
    strap.transmissionType = 1;
    strap.period = 8192;  // 250 ms
    strap.pages = {{4, 0, 0, 0, 0, 4, 4, 72}};
    chip.addSensor(strap);
    run({{{0x42, 0x00, 0x00, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},
         {{0x45, 0x00, 57}, {{0x40, 0x00, 0x45, 0x00}}},
         {{0x63, 0x00, 0xFF}, {{0x40, 0x00, 0x63, 0x00}}},  // low-priority search for ever
         {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}}});
    const Bytes page = antFrame(0x4E, {0, 4, 0, 0, 0, 0, 4, 4, 72});
    const Bytes rxFail = antFrame(0x40, {0, 0x01, 0x02});
    const Bytes toSearch = antFrame(0x40, {0, 0x01, 0x08});
    out.clear();
    chip.tick(250);
    EXPECT_EQ(out, std::vector<Bytes>{page});

    out.clear();
    chip.setInReach(1234, false);
    chip.tick(250 + 250 * SimAntChip::kMissesBeforeSearch);
    std::vector<Bytes> missed(SimAntChip::kMissesBeforeSearch, rxFail);
    missed.push_back(toSearch);
    EXPECT_EQ(out, missed);
    EXPECT_EQ(chip.channel(0).state, simant::ChannelState::Searching);

    // A minute of searching: no time-out, no message.
    out.clear();
    for (uint32_t now = 2500; now <= 62500; now += 250)
        chip.tick(now);
    EXPECT_TRUE(out.empty());

    // Back in reach: found again, and its messages follow one per period from now on.
    chip.setInReach(1234, true);
    chip.tick(62750);
    chip.tick(63000);
    EXPECT_EQ(out, (std::vector<Bytes>{page, page}));
    EXPECT_EQ(chip.channel(0).state, simant::ChannelState::Tracking);
}

// An answer the channel missed a moment is heard once the sensor is back; a channel that went
// back to search for the sensor finds it with its ordinary pages, not an answer long gone.
TEST_F(ChipFixture, AnAnswerOutOfReachUntilTheChannelSearchesIsLost) {
    simant::SimSensor cache;
    cache.deviceNumber = 1234;
    cache.deviceType = 19;
    cache.transmissionType = 5;
    cache.period = 8192;  // 250 ms
    cache.pages = {{0, 1, 2, 3, 4, 5, 6, 7}};
    cache.answers = {{{70}, {{81, 0xFF, 0xFF, 2, 1, 0, 0, 0}}}};
    chip.addSensor(cache);
    run({{{0x42, 0x00, 0x00, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},
         {{0x45, 0x00, 57}, {{0x40, 0x00, 0x45, 0x00}}},
         {{0x63, 0x00, 0xFF}, {{0x40, 0x00, 0x63, 0x00}}},  // low-priority search for ever
         {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}}});
    chip.tick(250);
    ASSERT_EQ(chip.channel(0).state, simant::ChannelState::Tracking);
    const Bytes pageRequest = antFrame(0x4F, {0x00, 70, 0xFF, 0xFF, 0xFF, 0xFF, 1, 81, 1});

    struct Case {
        const char* what;
        uint32_t outOfReachMs;  // after the request, before the sensor's next broadcast
        bool answerHeard;
    } cases[] = {
        {"missed in one slot", 250, true},
        {"searched for again", 250 * (SimAntChip::kMissesBeforeSearch + 4), false},
    };
    uint32_t now = 250;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chip.receive(pageRequest.data(), pageRequest.size());
        chip.setInReach(1234, false);
        now += c.outOfReachMs;
        chip.tick(now);
        chip.setInReach(1234, true);
        out.clear();
        for (int i = 0; i < 12; ++i)
            chip.tick(now += 250);
        std::vector<Bytes> pages;
        for (const Bytes& f : out)
            if (f.size() > 2 && f[2] == 0x4E)
                pages.push_back(f);
        ASSERT_FALSE(pages.empty());
        const Bytes answer = antFrame(0x4E, {0, 81, 0xFF, 0xFF, 2, 1, 0, 0, 0});
        EXPECT_EQ(pages.front() == answer, c.answerHeard);
        for (size_t i = c.answerHeard ? 1 : 0; i < pages.size(); ++i)
            EXPECT_EQ(pages[i], antFrame(0x4E, {0, 0, 1, 2, 3, 4, 5, 6, 7}));
    }
}

// What the host sends a device is kept with whom it was meant for, also when the channel has
// closed since (the chip refuses it, but the host did send it): a sender after the end shows.
TEST_F(ChipFixture, TheHostsDataIsLoggedForItsDeviceAlsoOnAClosedChannel) {
    simant::SimSensor meter;
    meter.deviceNumber = 4321;
    meter.deviceType = 11;
    meter.transmissionType = 5;
    meter.period = 8192;
    meter.pages = {{0x10, 1, 0, 0, 0, 0, 0, 0}};
    chip.addSensor(meter);
    run({{{0x42, 0x00, 0x00, 0x00}, {{0x40, 0x00, 0x42, 0x00}}},
         {{0x45, 0x00, 57}, {{0x40, 0x00, 0x45, 0x00}}},
         {{0x4B, 0x00}, {{0x40, 0x00, 0x4B, 0x00}}}});
    chip.tick(250);  // tracks the meter (found by its wildcard search)
    ASSERT_EQ(chip.channel(0).state, simant::ChannelState::Tracking);
    const Bytes calibration{0x01, 0xAA, 0, 0, 0, 0, 0, 0};
    auto sendAcknowledged = [&](uint8_t answer) {
        out.clear();
        Bytes message{0x00};
        message.insert(message.end(), calibration.begin(), calibration.end());
        const Bytes frameBytes = antFrame(0x4F, message);
        chip.receive(frameBytes.data(), frameBytes.size());
        return answer == 0 || out == std::vector<Bytes>{antFrame(0x40, {0x00, 0x4F, answer})};
    };
    auto burstFirst = [&]() {
        const Bytes packet = antFrame(0x50, {0x00, 1, 2, 3, 4, 5, 6, 7, 8});
        chip.receive(packet.data(), packet.size());
        const Bytes next = antFrame(0x50, {0x20, 1, 2, 3, 4, 5, 6, 7, 8});
        chip.receive(next.data(), next.size());  // a later packet is not logged again
    };
    sendAcknowledged(0);
    run({{{0x4C, 0x00}, {{0x40, 0x00, 0x4C, 0x00}, {0x40, 0x00, 0x01, 0x07}}}});
    EXPECT_TRUE(sendAcknowledged(0x16));  // "not opened"
    run({{{0x41, 0x00}, {{0x40, 0x00, 0x41, 0x00}}}});
    EXPECT_TRUE(sendAcknowledged(0x16));
    burstFirst();
    run({{{0x4A, 0x00}, {{0x6F, 0x20}}}});
    EXPECT_TRUE(sendAcknowledged(0x16));  // after a reset the channel served no one

    const auto log = chip.hostData();
    struct Expected {
        uint16_t device;
        uint8_t messageId;
        bool channelOpen;
    };
    const std::vector<Expected> expected = {
        {4321, 0x4F, true}, {4321, 0x4F, false}, {4321, 0x4F, false}, {4321, 0x50, false},
        {0, 0x4F, false}};
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].sequence, i);
        EXPECT_EQ(log[i].deviceNumber, expected[i].device);
        EXPECT_EQ(log[i].messageId, expected[i].messageId);
        EXPECT_EQ(log[i].channelOpen, expected[i].channelOpen);
        EXPECT_FALSE(log[i].toOtherChip);
    }
    EXPECT_EQ(log[1].payload, calibration);
}

// A broadcast goes back to the device a slave channel tracks only when that device hears
// them (a scale taking a user's profile): logged for it then, also when the host sends it on
// the channel closed since; a device that does not hear them is sent nothing.
TEST_F(ChipFixture, TheHostsBroadcastsAreLoggedOnlyForADeviceThatHearsThem) {
    struct Case {
        uint16_t device;
        bool hears;
    };
    const std::vector<Case> cases = {{4321, true}, {1234, false}};
    for (uint8_t number = 0; number < cases.size(); ++number) {
        simant::SimSensor sensor;
        sensor.deviceNumber = cases[number].device;
        sensor.deviceType = 119;
        sensor.transmissionType = 1;
        sensor.period = 8192;
        sensor.pages = {{0x01, 0, 0, 0, 0, 0, 0, 0}};
        sensor.hearsBroadcasts = cases[number].hears;
        chip.addSensor(sensor);
        const auto device = cases[number].device;
        run({{{0x42, number, 0x00, 0x00}, {{0x40, number, 0x42, 0x00}}},
             {{0x51, number, static_cast<uint8_t>(device), static_cast<uint8_t>(device >> 8), 119, 1},
              {{0x40, number, 0x51, 0x00}}},
             {{0x45, number, 57}, {{0x40, number, 0x45, 0x00}}},
             {{0x4B, number}, {{0x40, number, 0x4B, 0x00}}}});
    }
    chip.tick(250);
    auto broadcast = [&](uint8_t number) {
        const Bytes message = antFrame(0x4E, {number, 0x3A, number, 0, 0, 0, 0, 0, 0});
        chip.receive(message.data(), message.size());
    };
    for (uint8_t number = 0; number < cases.size(); ++number) {
        ASSERT_EQ(chip.channel(number).state, simant::ChannelState::Tracking);
        broadcast(number);
        run({{{0x4C, number}, {{0x40, number, 0x4C, 0x00}, {0x40, number, 0x01, 0x07}}}});
        broadcast(number);
    }
    const auto log = chip.hostData();
    ASSERT_EQ(log.size(), 2u);
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].deviceNumber, 4321);
        EXPECT_EQ(log[i].messageId, 0x4E);
        EXPECT_EQ(log[i].channelOpen, i == 0);
        EXPECT_EQ(log[i].payload, (Bytes{0x3A, 0, 0, 0, 0, 0, 0, 0}));
    }
}

}  // namespace
