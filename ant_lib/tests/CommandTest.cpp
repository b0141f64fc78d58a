#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "AdvanceUntil.h"
#include "FramerOnFakePort.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/ManualDSIClock.h"

namespace {

// The chip's channel response to a written command frame: [data byte 0, id, code].
Bytes responseTo(const Bytes& block, uint8_t code = 0) {
    return frame(0x40, {block[3], block[2], code});
}

Bytes event(uint8_t channel, uint8_t code) {
    return frame(0x40, {channel, 0x01, code});
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct CommandFixture : FramerOnFakePort {};

TEST_F(CommandFixture, EachCommandWritesItsMessage) {
    const uint8_t key[8] = {0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45};
    const uint8_t typeAndFlags[2] = {0x00, 0x04};
    const uint8_t script[3] = {0x23, 0x01, 0x02};
    struct Case {
        const char* name;
        std::function<bool(DSIFramerANT&)> send;
        uint8_t id;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"unassign", [](auto& f) { return f.UnAssignChannel(2); }, 0x41, {2}},
        {"assign", [](auto& f) { return f.AssignChannel(1, 0x10, 0); }, 0x42, {1, 0x10, 0}},
        {"assign ext",
         [&](auto& f) { return f.AssignChannelExt(1, typeAndFlags, 2, 1); },
         0x42,
         {1, 0x00, 1, 0x04}},
        {"period", [](auto& f) { return f.SetChannelPeriod(0, 8070); }, 0x43, {0, 0x86, 0x1F}},
        {"search time-out",
         [](auto& f) { return f.SetChannelSearchTimeout(3, 255); },
         0x44,
         {3, 255}},
        {"rf", [](auto& f) { return f.SetChannelRFFrequency(0, 57); }, 0x45, {0, 57}},
        {"network key",
         [&](auto& f) { return f.SetNetworkKey(0, key); },
         0x46,
         {0, 0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45}},
        {"tx power all", [](auto& f) { return f.SetAllChannelsTransmitPower(3); }, 0x47, {0, 3}},
        {"cw mode", [](auto& f) { return f.SetCWTestMode(3, 57); }, 0x48, {0, 3, 57}},
        {"fast search", [](auto& f) { return f.SetFastSearch(2); }, 0x49, {2, 0x56, 0}},
        {"open", [](auto& f) { return f.OpenChannel(5); }, 0x4B, {5}},
        {"close", [](auto& f) { return f.CloseChannel(5); }, 0x4C, {5}},
        {"reset", [](auto& f) { return f.ResetSystem(); }, 0x4A, {0}},
        {"channel id",
         [](auto& f) { return f.SetChannelID(0, 0x1234, 120, 1); },
         0x51,
         {0, 0x34, 0x12, 120, 1}},
        {"cw init", [](auto& f) { return f.InitCWTestMode(); }, 0x53, {0}},
        {"script write",
         [&](auto& f) { return f.ScriptWrite(3, script); },
         0x56,
         {0x23, 0x01, 0x02}},
        {"script clear", [](auto& f) { return f.ScriptClear(); }, 0x57, {0, 0, 0}},
        {"script dump", [](auto& f) { return f.ScriptDump(); }, 0x57, {0, 1, 0}},
        {"script sector", [](auto& f) { return f.ScriptSetDefaultSector(4); }, 0x57, {0, 2, 4}},
        {"script end", [](auto& f) { return f.ScriptEndSector(); }, 0x57, {0, 3, 0}},
        {"script lock", [](auto& f) { return f.ScriptLock(); }, 0x57, {0, 5, 0}},
        {"add id",
         [](auto& f) { return f.AddChannelID(1, 0x0102, 11, 5, 2); },
         0x59,
         {1, 0x02, 0x01, 11, 5, 2}},
        {"config list", [](auto& f) { return f.ConfigList(1, 4, 1); }, 0x5A, {1, 4, 1}},
        {"rx scan", [](auto& f) { return f.OpenRxScanMode(); }, 0x5B, {0}},
        {"tx power channel", [](auto& f) { return f.SetChannelTransmitPower(2, 1); }, 0x60, {2, 1}},
        {"low priority search",
         [](auto& f) { return f.SetLowPriorityChannelSearchTimeout(0, 2); },
         0x63,
         {0, 2}},
        {"serial number id",
         [](auto& f) { return f.SetSerialNumChannelId(1, 120, 5); },
         0x65,
         {1, 120, 5}},
        {"ext messages", [](auto& f) { return f.RxExtMesgsEnable(1); }, 0x66, {0, 1}},
        {"led", [](auto& f) { return f.EnableLED(1); }, 0x68, {0, 1}},
        {"crystal", [](auto& f) { return f.CrystalEnable(); }, 0x6D, {0}},
        {"lib config", [](auto& f) { return f.SetLibConfig(0x80); }, 0x6E, {0, 0x80}},
        {"agility",
         [](auto& f) { return f.ConfigFrequencyAgility(0, 3, 39, 75); },
         0x70,
         {0, 3, 39, 75}},
        {"proximity", [](auto& f) { return f.SetProximitySearch(0, 3); }, 0x71, {0, 3}},
        {"pairing",
         [](auto& f) { return f.FITAdjustPairingSettings(1, 2, 3); },
         0x8F,
         {0, 1, 2, 3}},
        {"fe state", [](auto& f) { return f.FITSetFEState(2); }, 0x91, {0, 2}},
        {"rssi", [](auto& f) { return f.SetRSSISearchThreshold(1, 0xB0); }, 0xC4, {1, 0xB0}},
        {"sleep", [](auto& f) { return f.SleepMessage(); }, 0xC5, {0}},
        {"request", [](auto& f) { return f.RequestMessage(3, 0x51); }, 0x4D, {3, 0x51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = port.writes().size();
        EXPECT_TRUE(c.send(*framer));
        const auto writes = port.writes();
        ASSERT_EQ(writes.size(), before + 1);
        EXPECT_EQ(writes.back(), written(c.id, c.data));
    }
    EXPECT_FALSE(framer->AssignChannelExt(1, nullptr, 2, 0));
    EXPECT_FALSE(framer->AssignChannelExt(1, typeAndFlags, 0, 0));
}

TEST_F(CommandFixture, UsbDescriptorStringIsTerminatedAndCounted) {
    const uint8_t name[] = {'A', 'N', 'T'};
    ASSERT_TRUE(framer->SetUSBDescriptorString(2, name, 3));
    EXPECT_EQ(port.writes().back(), written(0xC7, {2, 'A', 'N', 'T', 0, 4}));
    ASSERT_TRUE(framer->SetUSBDescriptorString(0, name, 3));  // string 0 is not text
    EXPECT_EQ(port.writes().back(), written(0xC7, {0, 'A', 'N', 'T', 3}));
    uint8_t longName[50];
    std::fill(std::begin(longName), std::end(longName), 'x');
    ASSERT_TRUE(framer->SetUSBDescriptorString(1, longName, 50));
    Bytes expected{1};
    expected.insert(expected.end(), 38, 'x');
    expected.push_back(0);  // replaces the 39th byte
    expected.push_back(39);
    EXPECT_EQ(port.writes().back(), written(0xC7, expected));
}

TEST_F(CommandFixture, CommandWaitsForItsOwnResponseCode) {
    port.answer = [](const Bytes& block) {
        // Another channel's answer first: it must not satisfy the waiter.
        return join({frame(0x40, {1, 0x43, 0}), responseTo(block, block[3] == 0 ? 0 : 0x15)});
    };
    EXPECT_TRUE(framer->SetChannelPeriod(0, 8070, 500));
    EXPECT_FALSE(framer->SetChannelPeriod(2, 8070, 500));  // CHANNEL_IN_WRONG_STATE
    EXPECT_EQ(clock.elapsed(), 0u);

    port.answer = nullptr;
    auto silent = std::async(std::launch::async, [&] { return framer->OpenChannel(0, 5000); });
    ASSERT_TRUE(advanceUntilReady(clock, silent, 100));
    EXPECT_FALSE(silent.get());
    EXPECT_GE(clock.elapsed(), 5000u);

    port.failWrites = true;
    EXPECT_FALSE(framer->SetChannelPeriod(0, 8070, 500));
    EXPECT_FALSE(framer->SetChannelPeriod(0, 8070));
}

TEST_F(CommandFixture, ScriptCommandsMatchTheirSpecialResponses) {
    port.answer = [](const Bytes& block) {
        if (block[2] == 0x56)
            return frame(0x40, {0x03, 0x56, 0});  // first byte 0x23 AND 0x1F
        return frame(0x40, {0x04, 0x57, 0});      // dump answer
    };
    const uint8_t script[2] = {0x23, 0x00};
    EXPECT_TRUE(framer->ScriptWrite(2, script, 500));
    EXPECT_TRUE(framer->ScriptDump(500));
}

TEST_F(CommandFixture, CloseWaitsForTheChannelClosedEvent) {
    port.answer = [](const Bytes& block) { return join({responseTo(block), event(block[3], 7)}); };
    EXPECT_TRUE(framer->CloseChannel(1, 1000));

    port.answer = [](const Bytes& block) { return responseTo(block); };
    auto noEvent = std::async(std::launch::async, [&] { return framer->CloseChannel(1, 1000); });
    ASSERT_TRUE(advanceUntilReady(clock, noEvent, 50));
    EXPECT_FALSE(noEvent.get());
}

TEST_F(CommandFixture, ResetWaitsForTheStartUpMessage) {
    port.answer = [](const Bytes&) { return frame(0x6F, {0x20}); };
    EXPECT_TRUE(framer->ResetSystem(2000));
    EXPECT_EQ(port.writes().back(), written(0x4A, {0}));
}

TEST_F(CommandFixture, RequestsFillTheirOutputsFromTheReply) {
    port.answer = [](const Bytes& block) {
        switch (block[4]) {
            case 0x51:
                return frame(0x51, {block[3], 0x34, 0x12, 120, 1});
            case 0x52:
                return frame(0x52, {block[3], 0x03});
            case 0x54:
                return frame(0x54, {8, 3, 0xBA, 0x36, 0x00, 0xDF});
            default:
                return Bytes{};
        }
    };
    uint16_t number = 0;
    uint8_t type = 0, transmission = 0;
    ASSERT_TRUE(framer->GetChannelID(2, &number, &type, &transmission, 1000));
    EXPECT_EQ(number, 0x1234);
    EXPECT_EQ(type, 120);
    EXPECT_EQ(transmission, 1);
    uint8_t status = 0;
    ASSERT_TRUE(framer->GetChannelStatus(2, &status, 1000));
    EXPECT_EQ(status, 3);
    uint8_t capabilities[4] = {};
    ASSERT_TRUE(framer->GetCapabilities(capabilities, 1000));
    EXPECT_EQ(capabilities[0], 8);
    EXPECT_EQ(capabilities[3], 0x36);

    // Without a time-out the request is written and the outputs stay as they were.
    number = 0;
    EXPECT_TRUE(framer->GetChannelID(2, &number, &type, &transmission, 0));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(port.writes().back(), written(0x4D, {2, 0x51}));
}

struct Packet {
    uint8_t id;
    uint8_t sequence;
    Bytes payload;
};

std::vector<Packet> packetsOf(const std::vector<Bytes>& writes) {
    std::vector<Packet> packets;
    for (const Bytes& w : writes) {
        packets.push_back({w[2], w[3], Bytes(w.begin() + 4, w.begin() + 3 + w[1])});
    }
    return packets;
}

TEST_F(CommandFixture, BurstSequenceNumbersAndLastPacketPadding) {
    Bytes twenty(20);
    for (int i = 0; i < 20; ++i)
        twenty[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(framer->SendTransfer(0, twenty.data(), 20), TRANSFER_DONE);
    auto packets = packetsOf(port.writes());
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].sequence, 0x00);
    EXPECT_EQ(packets[1].sequence, 0x20);
    EXPECT_EQ(packets[2].sequence, 0xC0);
    EXPECT_EQ(packets[2].payload, (Bytes{17, 18, 19, 20, 0, 0, 0, 0}));

    FakePort second;
    DSIFramerANT other(&second);
    second.SetCallback(&other);
    const Bytes forty(40, 0x11);
    EXPECT_EQ(other.SendTransfer(1, forty.data(), 40), TRANSFER_DONE);
    std::vector<uint8_t> sequences;
    for (const Packet& p : packetsOf(second.writes()))
        sequences.push_back(p.sequence);
    EXPECT_EQ(sequences, (std::vector<uint8_t>{0x01, 0x21, 0x41, 0x61, 0xA1}));
}

TEST_F(CommandFixture, ExtendedBurstCarriesTwelveBytesPerPacket) {
    const Bytes sixteen(16, 0x22);
    EXPECT_EQ(framer->SendExtBurstTransfer(2, sixteen.data(), 16), TRANSFER_DONE);
    auto packets = packetsOf(port.writes());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].id, 0x5F);
    EXPECT_EQ(packets[0].payload, Bytes(12, 0x22));
    EXPECT_EQ(packets[1].sequence, 0xA2);
    Bytes last(12, 0);
    std::fill(last.begin(), last.begin() + 4, 0x22);
    EXPECT_EQ(packets[1].payload, last);
    EXPECT_EQ(framer->SendTransfer(2, nullptr, 0), TRANSFER_DONE);  // nothing to send
}

TEST_F(CommandFixture, AcknowledgedTransferReportsItsRealOutcome) {
    const uint8_t page[8] = {0x31, 0, 0, 0, 0, 0, 0, 0};
    port.answer = [](const Bytes& block) { return event(block[3], 5); };
    EXPECT_EQ(framer->SendAcknowledgedData(1, page, 2000), TRANSFER_DONE);
    EXPECT_EQ(port.writes().back(), written(0x4F, {1, 0x31, 0, 0, 0, 0, 0, 0, 0}));

    port.answer = [](const Bytes& block) { return event(block[3], 6); };
    EXPECT_EQ(framer->SendAcknowledgedData(1, page, 2000), TRANSFER_FAILED);
    EXPECT_EQ(clock.elapsed(), 0u);  // failed at once, before the time-out

    port.answer = [](const Bytes& block) { return frame(0x40, {block[3], 0x4F, 0x16}); };
    EXPECT_EQ(framer->SendAcknowledgedData(1, page, 2000), TRANSFER_FAILED);

    port.answer = nullptr;
    auto silent =
        std::async(std::launch::async, [&] { return framer->SendAcknowledgedData(1, page, 2000); });
    ASSERT_TRUE(advanceUntilReady(clock, silent, 100));
    EXPECT_EQ(silent.get(), TRANSFER_TIMED_OUT);
    EXPECT_GE(clock.elapsed(), 2000u);

    const uint8_t extended[12] = {};
    port.answer = [](const Bytes& block) { return event(block[3], 5); };
    EXPECT_EQ(framer->SendExtAcknowledgedData(0, extended, 2000), TRANSFER_DONE);
    EXPECT_EQ(port.writes().back()[1], 13);

    // Without a wait only the write is known; a refused write is no success.
    EXPECT_EQ(framer->SendAcknowledgedData(1, page), TRANSFER_DONE);
    port.failWrites = true;
    EXPECT_EQ(framer->SendAcknowledgedData(1, page), TRANSFER_FAILED);
    EXPECT_EQ(framer->SendAcknowledgedData(1, page, 2000), TRANSFER_FAILED);
}

TEST_F(CommandFixture, BurstStopsOnFailureRejectionOrCancel) {
    const Bytes data(40, 0x33);
    int packets = 0;
    port.answer = [&](const Bytes& block) {
        ++packets;
        return packets == 2 ? event(block[3] & 0x1F, 6) : Bytes{};
    };
    EXPECT_EQ(framer->SendTransfer(0, data.data(), 40, 1000), TRANSFER_FAILED);
    EXPECT_EQ(packets, 2);

    packets = 0;
    port.answer = [&](const Bytes& block) {
        ++packets;
        return packets == 1 ? frame(0x40, {0, 0x50, 0x1F}) : Bytes{};  // transfer in progress
    };
    EXPECT_EQ(framer->SendTransfer(0, data.data(), 40, 1000), TRANSFER_FAILED);
    EXPECT_EQ(packets, 1);

    volatile int8_t cancel = 0;
    framer->SetCancelParameter(&cancel);
    for (uint32_t timeout : {1000u, 0u}) {
        SCOPED_TRACE(timeout);
        cancel = 0;
        packets = 0;
        port.answer = [&](const Bytes&) {
            if (++packets == 3)
                cancel = 1;
            return Bytes{};
        };
        EXPECT_EQ(framer->SendTransfer(0, data.data(), 40, timeout), TRANSFER_CANCELLED);
        EXPECT_EQ(packets, 3);
    }
    framer->SetCancelParameter(nullptr);

    packets = 0;
    port.answer = [&](const Bytes& block) {
        ++packets;
        return (block[3] & 0x80) ? event(0, 5) : Bytes{};
    };
    EXPECT_EQ(framer->SendTransfer(0, data.data(), 40, 1000), TRANSFER_DONE);
    EXPECT_EQ(packets, 5);

    port.answer = nullptr;
    auto silent = std::async(std::launch::async,
                             [&] { return framer->SendTransfer(0, data.data(), 40, 3000); });
    ASSERT_TRUE(advanceUntilReady(clock, silent, 100));
    EXPECT_EQ(silent.get(), TRANSFER_TIMED_OUT);
}

// A cancel raised through the framer's gate holds back every packet still to go of a transfer
// asked unless cancelled, from the first one on; one asked without that (a disconnect owed to
// the client) still goes. A cancel raised on the writing thread itself, as a packet goes out
// (its port's answer), finds that packet on its way and stops the ones after it.
TEST_F(CommandFixture, ACancelRaisedHoldsBackTheTransfersAskedUnlessCancelled) {
    volatile int8_t cancel = 0;
    framer->SetCancelParameter(&cancel);
    const Bytes data(40, 0x44);
    const uint8_t page[8] = {0x44, 0x02, 0, 0, 0, 0, 0, 0};
    const uint8_t header[8] = {0x44, 0x0B}, footer[8] = {};
    const struct {
        const char* name;
        std::function<uint8_t(bool unlessCancelled)> send;
        size_t packets;  // written when nothing cancels
    } sends[] = {
        {"acknowledged",
         [&](bool unless) { return framer->SendAcknowledgedData(0, page, 0, unless); }, 1},
        {"burst",
         [&](bool unless) { return framer->SendTransfer(0, data.data(), 40, 0, unless); }, 5},
        {"ANT-FS burst",
         [&](bool unless) {
             return framer->SendANTFSTransfer(0, header, footer, data.data(), 40, 0, nullptr,
                                              unless);
         },
         7},
    };
    for (const auto& s : sends) {
        SCOPED_TRACE(s.name);
        cancel = 0;
        port.answer = nullptr;
        size_t before = port.writes().size();
        framer->RaiseCancel();
        EXPECT_EQ(cancel, 1);
        EXPECT_EQ(s.send(true), TRANSFER_CANCELLED);
        EXPECT_EQ(port.writes().size(), before);
        EXPECT_NE(s.send(false), TRANSFER_FAILED);
        EXPECT_GT(port.writes().size(), before);  // the first packet at least
        if (s.packets == 1)
            continue;

        cancel = 0;
        before = port.writes().size();
        size_t written = 0;
        port.answer = [&](const Bytes&) {
            if (++written == 1)
                framer->RaiseCancel();
            return Bytes{};
        };
        EXPECT_EQ(s.send(true), TRANSFER_CANCELLED);
        EXPECT_EQ(port.writes().size() - before, 1u) << "of " << s.packets;
    }
    framer->SetCancelParameter(nullptr);
}

TEST_F(CommandFixture, AntfsHostBurstCarriesHeaderDataAndFooter) {
    const uint8_t header[8] = {0x44, 0x09, 0, 0, 0, 0, 0, 0};
    const uint8_t footer[8] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
    const uint8_t data[3] = {0xD1, 0xD2, 0xD3};
    std::atomic<uint32_t> counter{0};
    EXPECT_EQ(framer->SendANTFSTransfer(0, header, footer, data, 3, 0, &counter), TRANSFER_DONE);
    auto packets = packetsOf(port.writes());
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].sequence, 0x00);
    EXPECT_EQ(packets[0].payload, Bytes(header, header + 8));
    EXPECT_EQ(packets[1].sequence, 0x20);
    EXPECT_EQ(packets[1].payload, (Bytes{0xD1, 0xD2, 0xD3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(packets[2].sequence, 0xC0);
    EXPECT_EQ(packets[2].payload, Bytes(footer, footer + 8));
    EXPECT_EQ(counter.load(), 19u);
}

TEST_F(CommandFixture, AntfsClientBurstStartsEachBlockInANewPacket) {
    const uint8_t header[8] = {0x44, 0x89, 0, 0, 0, 0, 0, 0};
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const ANTFS_DATA headerBlock{8, header};
    const ANTFS_DATA dataBlock{10, data};
    port.answer = [](const Bytes& block) { return (block[3] & 0x80) ? event(0, 5) : Bytes{}; };
    EXPECT_EQ(framer->SendANTFSClientTransfer(0, &headerBlock, nullptr, &dataBlock, 2000),
              TRANSFER_DONE);
    auto packets = packetsOf(port.writes());
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].payload, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(packets[2].sequence, 0xC0);
    EXPECT_EQ(packets[2].payload, (Bytes{9, 10, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
