#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "BridgeStandIn.h"
#include "FakeBridgeTransport.h"
#include "VLConnector/ant/bridge/VLAntBridgeWireFormat.h"
#include "VLConnector/ant/bridge/VLHardwareControllerVSDT.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records what the adapter delivers.
struct AdapterSink : VLAntSerialAdapterDelegate {
    std::vector<Bytes> transmitted;
    std::vector<VLAntMessageBuffer> responses;
    std::vector<std::pair<uint8_t, uint8_t>> events;  // event code, channel
    void antSerialAdapterDidReceiveMessageForTransmission(VLAntSerialAdapter&,
                                                          const Bytes& m) override {
        transmitted.push_back(m);
    }
    void antSerialAdapterDidReceiveChannelEventFromAntLib(VLAntSerialAdapter&, uint8_t event,
                                                          uint8_t channel,
                                                          const VLAntMessageBuffer&) override {
        events.emplace_back(event, channel);
    }
    void antSerialAdapterDidReceiveResponseFromAntLib(VLAntSerialAdapter&,
                                                      const VLAntMessageBuffer& b) override {
        responses.push_back(b);
    }
};

class SerialHardwareControllerTest : public ::testing::Test {
  protected:
    SerialHardwareControllerTest() {
        ant = VLAntControllerImpl::initWithDelegate(&standIn);
        hw = VLHardwareControllerVSDT::initWithDelegate(&standIn);
        hw->setAntController(ant);
        hw->setConnectorResetting([this] { return resetting; });
        hw->setSerialTxDelegate(transport);
    }
    ~SerialHardwareControllerTest() override { hw->closeSession(); }

    // The library's own threads parse what was loaded; wait (bounded) for their delivery.
    template <typename Pred>
    bool pumpUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            runtime.runUntilIdle();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return done();
    }

    platform::ManualRuntime runtime;
    BridgeStandIn standIn;
    bool resetting = false;
    std::shared_ptr<FakeBridgeTransport> transport = std::make_shared<FakeBridgeTransport>();
    std::shared_ptr<VLAntControllerImpl> ant;
    std::shared_ptr<VLHardwareControllerVSDT> hw;
};

TEST_F(SerialHardwareControllerTest, EstablishOpensASessionAndLibraryMessagesLeaveAsPackets) {
    EXPECT_FALSE(hw->reset());
    hw->serialTransportDidEstablishSerialConnectionWithANTChannelStart(*transport, 2);
    EXPECT_EQ(ant->firstAvailableANTChannel(), 2);
    ASSERT_TRUE(hw->hasSession());
    ASSERT_NE(hw->antLib(), nullptr);
    EXPECT_EQ(ant->antLib(), hw->antLib());
    EXPECT_TRUE(hw->isDeviceConnected());
    EXPECT_EQ(standIn.connectedReports, 1);

    const uint8_t channel = 0;
    ASSERT_TRUE(hw->antLib()->WriteMessage(0x4B, &channel, 1));  // open channel 0
    runtime.runUntilIdle();
    ASSERT_FALSE(transport->sent.empty());
    EXPECT_EQ(transport->sent.back(), (Bytes{0x01, 0x4B, 0x00}));

    EXPECT_TRUE(hw->reset());
    EXPECT_EQ(transport->resets, 1);
}

TEST_F(SerialHardwareControllerTest, ReportsFromOtherTransportsAreIgnored) {
    FakeBridgeTransport other;
    hw->serialTransportDidEstablishSerialConnectionWithANTChannelStart(other, 3);
    EXPECT_EQ(ant->firstAvailableANTChannel(), 3);  // the channel start still counts
    EXPECT_FALSE(hw->hasSession());
    EXPECT_EQ(standIn.connectedReports, 0);
    hw->serialTransportDidEstablishSerialConnection(*transport);
    hw->serialTransportDidDropSerialConnection(other);
    EXPECT_TRUE(hw->hasSession());
    EXPECT_EQ(standIn.disconnects, 0);
}

TEST_F(SerialHardwareControllerTest, SessionSurvivesAConnectorReset) {
    hw->serialTransportDidEstablishSerialConnection(*transport);
    auto lib = hw->antLib();
    resetting = true;
    hw->serialTransportDidDropSerialConnection(*transport);
    EXPECT_TRUE(hw->hasSession());
    EXPECT_FALSE(hw->isDeviceConnected());
    EXPECT_EQ(standIn.disconnects, 0);
    hw->serialTransportDidEstablishSerialConnection(*transport);
    EXPECT_EQ(hw->antLib(), lib);
    EXPECT_EQ(standIn.connectedReports, 2);

    resetting = false;
    hw->serialTransportDidDropSerialConnection(*transport);
    EXPECT_EQ(standIn.disconnects, 1);
    EXPECT_FALSE(hw->hasSession());
    EXPECT_EQ(hw->antLib(), nullptr);
    EXPECT_EQ(hw->serialTxDelegate(), nullptr);
    EXPECT_EQ(ant->antLib(), nullptr);
}

// An established serial connection without a session behind it is no connected device: the
// connector hears of the failure and the controller stays disconnected.
TEST_F(SerialHardwareControllerTest, AFailedOpenIsReportedAndLeavesTheControllerDisconnected) {
    const struct {
        const char* name;
        bool resetting;  // the connector is resetting: no session is opened, one kept serves
        VLHardwareControllerVSDT::AdapterMaker maker;  // none: the usual adapter
    } cases[] = {
        {"the adapter cannot be built", false,
         [](VLAntSerialAdapterDelegate*) -> std::shared_ptr<VLAntSerialAdapter> {
             return nullptr;
         }},
        {"the library face did not start", false,
         [](VLAntSerialAdapterDelegate* d) {
             auto adapter = VLAntSerialAdapter::initWithDelegate(d);
             if (adapter)
                 adapter->close();  // built, but with no library face
             return adapter;
         }},
        {"a reset with no session kept", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeStandIn reports;
        bool resettingNow = c.resetting;
        auto controller = VLHardwareControllerVSDT::initWithDelegate(&reports);
        controller->setAntController(ant);
        controller->setConnectorResetting([&] { return resettingNow; });
        controller->setSerialTxDelegate(transport);
        if (c.maker)
            controller->setAdapterMaker(c.maker);
        controller->serialTransportDidEstablishSerialConnection(*transport);
        EXPECT_EQ(reports.connectedReports, 0);
        EXPECT_EQ(reports.disconnects, 1);
        EXPECT_FALSE(controller->isDeviceConnected());
        EXPECT_FALSE(controller->hasSession());
        EXPECT_EQ(controller->antLib(), nullptr);
        EXPECT_EQ(ant->antLib(), nullptr);

        // Once a session can open, the next establishment reports the device.
        resettingNow = false;
        controller->setAdapterMaker(
            [](VLAntSerialAdapterDelegate* d) { return VLAntSerialAdapter::initWithDelegate(d); });
        controller->serialTransportDidEstablishSerialConnection(*transport);
        EXPECT_EQ(reports.connectedReports, 1);
        EXPECT_TRUE(controller->isDeviceConnected());
        EXPECT_NE(ant->antLib(), nullptr);
        controller->closeSession();
    }
}

TEST_F(SerialHardwareControllerTest, OneAntLockServesEverySession) {
    std::mutex* const lock = &hw->antLock();
    hw->serialTransportDidEstablishSerialConnection(*transport);
    ASSERT_TRUE(hw->hasSession());
    EXPECT_EQ(&hw->antLock(), lock);
    hw->serialTransportDidDropSerialConnection(*transport);
    ASSERT_FALSE(hw->hasSession());
    hw->setSerialTxDelegate(transport);
    hw->serialTransportDidEstablishSerialConnection(*transport);
    ASSERT_TRUE(hw->hasSession());
    EXPECT_EQ(&hw->antLock(), lock);
}

TEST_F(SerialHardwareControllerTest, RawModeHandsEveryMessageToTheControllerOnMain) {
    ASSERT_TRUE(ant->initializeAdvancedMode(&standIn));
    hw->serialTransportDidReceiveSerialPacket(
        *transport, {0x01, 0x4B, 0x00, 0x03, 0x40, 0x00, 0x4B, 0x00, 0xB9, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(standIn.raw.empty());
    runtime.runUntilIdle();
    ASSERT_EQ(standIn.raw.size(), 3u);
    EXPECT_EQ(standIn.raw[0], (Bytes{0x01, 0x4B, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(standIn.raw[1],
              (Bytes{0x03, 0x40, 0x00, 0x4B, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(standIn.raw[2], (Bytes{0x09, 0x4E, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0}));
    // A damaged packet delivers nothing.
    hw->serialTransportDidReceiveSerialPacket(*transport, {0x01, 0x4B, 0x00, 0xFE});
    runtime.runUntilIdle();
    EXPECT_EQ(standIn.raw.size(), 3u);
}

TEST_F(SerialHardwareControllerTest, AdapterCarriesFramesBothWaysAndClosesOnce) {
    AdapterSink sink;
    auto adapter = VLAntSerialAdapter::initWithDelegate(&sink);
    ASSERT_NE(adapter, nullptr);
    const uint8_t frame[] = {0xA4, 0x03, 0x40, 0x00, 0x4B, 0x00, 0xAC};
    ASSERT_TRUE(adapter->forwardMessageToAntLib(frame, sizeof frame));
    ASSERT_TRUE(pumpUntil([&] { return !sink.responses.empty(); }));
    const auto& r = sink.responses.front();
    EXPECT_EQ(r[1], 0x40);
    EXPECT_EQ(r[2], 0x00);
    EXPECT_EQ(r[3], 0x4B);
    EXPECT_EQ(r[4], 0x00);

    const uint8_t request[] = {0x00, 0x54};
    ASSERT_TRUE(adapter->antLib()->WriteMessage(0x4D, request, 2));
    runtime.runUntilIdle();
    ASSERT_FALSE(sink.transmitted.empty());
    EXPECT_EQ(sink.transmitted.back(), (Bytes{0x02, 0x4D, 0x00, 0x54}));

    // Channel events flow once the capabilities named the channels (8 here).
    const auto broadcast = VLAntBridgeWire::restoreFrame(
        std::vector<uint8_t>{0x09, 0x4E, 0x07, 1, 2, 3, 4, 5, 6, 7, 8});
    adapter->forwardMessageToAntLib(broadcast.data(), static_cast<uint8_t>(broadcast.size()));
    const auto caps =
        VLAntBridgeWire::restoreFrame(std::vector<uint8_t>{0x06, 0x54, 8, 3, 0, 0, 0, 0});
    adapter->forwardMessageToAntLib(caps.data(), static_cast<uint8_t>(caps.size()));
    ASSERT_TRUE(pumpUntil([&] { return sink.responses.size() >= 2; }));
    EXPECT_EQ(sink.responses.back()[1], 0x54);
    EXPECT_TRUE(sink.events.empty());  // before the capabilities nobody listens
    adapter->forwardMessageToAntLib(broadcast.data(), static_cast<uint8_t>(broadcast.size()));
    ASSERT_TRUE(pumpUntil([&] { return !sink.events.empty(); }));
    EXPECT_EQ(sink.events.front().second, 7);

    adapter->close();
    adapter->close();
    EXPECT_FALSE(adapter->forwardMessageToAntLib(frame, sizeof frame));
    EXPECT_EQ(adapter->antLib(), nullptr);
}

}  // namespace
