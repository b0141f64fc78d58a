// The connector over the ANT bridge: a Bluetooth LE device whose ANT radio (the simulated chip)
// is reached through its serial transport. Its ANT serial connection drops and comes back; the
// ANT side, and the ANT+ sensors on it, come back with it, whether the connector resets its ANT
// side by itself or not. On real queues and the real clock, as in the program: the serial
// adapter's two threads hand each other the radio's messages while a command waits for its
// answer. Waits are bounded and end as soon as the awaited state is reached.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "VLConnector/ant/bridge/VLAntBridgeControllerImpl.h"
#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/connector/tests/MainQueueWait.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/ant/radio/tests/AntTestSupport.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kDisplay = "5E1F0A2C-7D3B-4E21-9C6A-0B8F4D2E7A10";

// A handlebar display with an ANT radio inside: the transport carries its ANT messages as
// serial packets (sync byte and checksum dropped), and it answers the bridge's requests on the
// main queue, as the Bluetooth LE transport does. It can be made to answer late: its answers
// wait, in the order they were asked for, until the test lets them go.
class DisplayWithAntRadio : public VLSerialTransferTransport,
                            public DSISerialCallback,
                            public std::enable_shared_from_this<DisplayWithAntRadio> {
  public:
    explicit DisplayWithAntRadio(simant::SimAntPort& radio) : radio_(radio) {
        radio_.SetCallback(this);
        radio_.Open();
    }
    ~DisplayWithAntRadio() override { radio_.Close(); }

    std::atomic<int> enables{0}, disables{0}, resets{0};

    // The display's ANT serial connection drops (its link hiccups) and comes back by itself.
    void dropSerialConnection() { post(false); }
    void establishSerialConnection() { post(true); }

    // From now on the display's answers wait; answerHeld() sends them, in order, and the display
    // answers at once again.
    void holdAnswers() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void answerHeld() {
        std::vector<bool> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (bool established : held)
            send(established);
    }

    // Sends the oldest answer held; the others keep waiting.
    void answerNext() {
        bool established;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_.empty())
                return;
            established = held_.front();
            held_.erase(held_.begin());
        }
        send(established);
    }

    bool enableAntSerialConnection() override {
        ++enables;
        post(true);
        return true;
    }
    bool disableAntSerialConnection() override {
        ++disables;
        post(false);
        return true;
    }
    bool resetAntSerialConnection() override {
        ++resets;
        post(false);
        post(true);
        return true;
    }
    bool isTransportConnected() const override { return true; }
    bool requestBridgeVersion() override {
        platform::DispatchQueue::main()->async([self = shared_from_this()] {
            if (auto d = self->serialDelegate())
                d->serialTransportDidReceiveBridgeVersion(*self, 2);
        });
        return true;
    }
    bool transmitSerialPacket(const std::vector<uint8_t>& packet) override {
        if (!up_ || packet.size() < 2)
            return false;
        std::vector<uint8_t> frame{0xA4};
        frame.insert(frame.end(), packet.begin(), packet.end());
        uint8_t sum = 0;
        for (uint8_t b : frame)
            sum ^= b;
        frame.push_back(sum);
        return radio_.WriteBytes(frame.data(), static_cast<uint16_t>(frame.size()));
    }
    std::shared_ptr<VLSerialTransferDelegate> serialDelegate() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return delegate_;
    }
    void setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> d) override {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate_ = std::move(d);
    }
    void transportConnected() override {}
    void transportDisconnected(bool) override {}
    bool isTransportAvailible() const override { return true; }

    // The radio's frames, one byte at a time, become serial packets [length, id, data].
    void ProcessByte(uint8_t byte) override {
        if (frame_.empty() && byte != 0xA4)
            return;
        frame_.push_back(byte);
        if (frame_.size() < 2 || frame_.size() < size_t{frame_[1]} + 4u)
            return;
        std::vector<uint8_t> packet(frame_.begin() + 1, frame_.end() - 1);
        frame_.clear();
        auto d = serialDelegate();
        if (d && up_)
            d->serialTransportDidReceiveSerialPacket(*this, packet);
    }
    void Error(uint8_t) override {}

  private:
    // Serial-connection news reach the bridge on the main queue, after what was queued before
    // (and after the answers held back, while they are).
    void post(bool established) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (holding_) {
                held_.push_back(established);
                return;
            }
        }
        send(established);
    }
    void send(bool established) {
        platform::DispatchQueue::main()->async([weak = weak_from_this(), established] {
            auto self = weak.lock();
            if (!self)
                return;
            self->up_ = established;
            auto d = self->serialDelegate();
            if (!d)
                return;
            if (established)
                d->serialTransportDidEstablishSerialConnectionWithANTChannelStart(*self, 0);
            else
                d->serialTransportDidDropSerialConnection(*self);
        });
    }

    simant::SimAntPort& radio_;
    mutable std::mutex mutex_;
    std::shared_ptr<VLSerialTransferDelegate> delegate_;
    std::atomic<bool> up_{false};
    bool holding_ = false;        // under mutex_
    std::vector<bool> held_;      // answers not sent yet, oldest first; under mutex_
    std::vector<uint8_t> frame_;  // on the radio's receive thread only
};

// What the bridge controller tells its owner, passed on to the connector.
struct ConnectorSide : VLAntBridgeControllerDelegate, VLHardwareControllerDelegate {
    VLHardwareConnector* connector = nullptr;
    bool antBridgeDidConnect(VLAntBridgeControllerImpl&) override {
        return connector->antBridgeDidConnect();
    }
    void antBridgeDidDisconnect(VLAntBridgeControllerImpl&) override {
        connector->antBridgeDidDisconnect();
    }
    void antBridgeDidChangeState(VLAntBridgeControllerImpl&, uint8_t state,
                                 const std::string& uuid) override {
        connector->antBridgeDidChangeState(state, uuid);
    }
    void hardwareController(VLHardwareControllerPrivate* c,
                            std::shared_ptr<VLMeltraInfo> info) override {
        connector->hardwareController(c, std::move(info));
    }
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate* c) override {
        connector->hardwareControllerDeviceDisconnected(c);
    }
    bool hardwareControllerReset() override { return connector->hardwareControllerReset(); }
};

// The application: how often it was told each sensor disconnected (told on whichever thread
// the connector tells it).
class DisconnectCountingApplication : public VLHardwareConnectorDelegate {
  public:
    void hardwareConnectorDisconnectedSensor(
        VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c) override {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnected_.push_back(c);
    }
    int toldDisconnected(const std::shared_ptr<VLSensorConnection>& c) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count(disconnected_.begin(), disconnected_.end(), c));
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VLSensorConnection>> disconnected_;
};

class ConnectorOverTheBridge : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        bridge = VLAntBridgeControllerImpl::initWithDelegate(&side, &side);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.antController = ant;
        parts.antBridgeController = bridge;
        parts.makeUSBHardwareController = [this](VLHardwareControllerDelegate* delegate,
                                                 std::shared_ptr<VLAntController> a) {
            usb = VLHardwareController::initWithDelegate(delegate, std::move(a));
            usb->setLibOpener([this](VLANTLibResponseDelegate* d, uint8_t, uint32_t) {
                return VLANTLib::initWithResponseDelegate(d, &stick);
            });
            return std::static_pointer_cast<VLHardwareControllerPrivate>(usb);
        };
        connector = VLHardwareConnector::create(parts);
        connector->setDelegate(app);
        side.connector = connector.get();
        link->setConnector(connector);
        connector->setAutoReset(GetParam());
        bridge->serialHardwareController()->setConnectorResetting(
            [c = connector.get()] { return (c->currentState() & VL_STATE_RESETTING) != 0; });

        display = std::make_shared<DisplayWithAntRadio>(radio);
        bridge->updateWhitelist({kDisplay});
        connector->enableAntBridge(true);
        ASSERT_TRUE(bridge->registerSerialDelegateForBridge(display, kDisplay));
    }
    void TearDown() override {
        bridge->unregisterSerialDelegateForBridge(*display);
        bridge->serialHardwareController()->closeSession();
        usb->closeSession();
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 50ms);
        display.reset();
    }

    bool antReady() { return (connector->currentState() & 0x03) == 0x03; }
    // A heart-rate strap on ANT+, connected and delivering beats; none when it does not.
    std::shared_ptr<VLSensorConnection> connectStrap() {
        VLError error;
        auto strap =
            connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
        EXPECT_TRUE(strap) << error.text;
        if (!strap || !runMainUntil([&] { return beats(strap) >= 2; }))
            return nullptr;
        return strap;
    }
    int beats(const std::shared_ptr<VLSensorConnection>& c) {
        auto data = std::dynamic_pointer_cast<VLHeartrateData>(c->getData());
        return data ? static_cast<int>(data->accumBeatCount()) : -1;
    }

    static std::shared_ptr<simant::SimAntChip> chipInReach() {
        auto c = std::make_shared<simant::SimAntChip>(8);
        for (const auto& s : worldSensors())
            c->addSensor(s);
        return c;
    }
    std::shared_ptr<simant::SimAntChip> chip = chipInReach();
    simant::SimAntPort radio{chip};
    simant::SimAntPort stick{chipInReach()};  // a USB stick, in reach of the same sensors
    std::shared_ptr<VLHardwareController> usb;
    ConnectorSide side;
    std::shared_ptr<VLAntConnectorLink> link = std::make_shared<VLAntConnectorLink>();
    std::shared_ptr<VLAntControllerImpl> ant = VLAntControllerImpl::initWithDelegate(link.get());
    std::shared_ptr<VLAntBridgeControllerImpl> bridge;
    std::shared_ptr<VLHardwareConnector> connector;
    std::shared_ptr<DisconnectCountingApplication> app =
        std::make_shared<DisconnectCountingApplication>();
    std::shared_ptr<DisplayWithAntRadio> display;
};

TEST_P(ConnectorOverTheBridge, TheAntSideAndItsSensorsComeBackWithTheSerialConnection) {
    const bool autoReset = GetParam();
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    EXPECT_EQ(connector->currentAntHardwareController(), bridge->hardwareController());
    auto strap = connectStrap();
    ASSERT_TRUE(strap);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        display->dropSerialConnection();
        ASSERT_TRUE(runMainUntil([&] { return !antReady(); }));
        display->establishSerialConnection();
        // Still the connector's ANT transport: the new session carries the ANT controller again.
        ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
        EXPECT_EQ(connector->currentAntHardwareController(), bridge->hardwareController());
        EXPECT_EQ(bridge->bridgeState(), VLAntBridgeStateEnabled);
        if (autoReset) {
            // The reset ended the strap's connection, and said so; asked again, it connects.
            EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
            EXPECT_EQ(app->toldDisconnected(strap), 1);
            strap = connectStrap();
            ASSERT_TRUE(strap);
        } else {
            // Interrupted while the radio was away, the same connection goes on.
            const int before = beats(strap);
            EXPECT_TRUE(runMainUntil([&] { return beats(strap) >= before + 2; }))
                << "the strap stays gone";
            EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
            EXPECT_EQ(app->toldDisconnected(strap), 0);
        }
    }
}

// The serial connection drops at other moments: while a strap is still being searched for,
// while the ANT side is coming up again after a return, and while the connector resets its ANT
// side (whose own reset of the serial connection is under way). Each time the ANT side comes
// back, and the strap with it.
TEST_P(ConnectorOverTheBridge, ADropAtAnyMomentIsSurvived) {
    const bool autoReset = GetParam();
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    VLError error;
    auto strap =
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_HEARTRATE), 0, &error);
    ASSERT_TRUE(strap) << error.text;
    display->dropSerialConnection();
    ASSERT_TRUE(runMainUntil([&] { return !antReady(); }));
    display->establishSerialConnection();
    display->dropSerialConnection();
    display->establishSerialConnection();
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    if (autoReset) {
        EXPECT_TRUE(runMainUntil(
            [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_IDLE; }));
        strap = connectStrap();
        ASSERT_TRUE(strap);
    } else {
        EXPECT_TRUE(runMainUntil([&] { return beats(strap) >= 2; })) << "the strap stays gone";
    }

    connector->resetConnections();
    display->dropSerialConnection();
    display->establishSerialConnection();
    ASSERT_TRUE(runMainUntil(
        [&] { return antReady() && !(connector->currentState() & VL_STATE_RESETTING); }));
    EXPECT_TRUE(connectStrap());
}

// The display goes away for good while the connector resets its ANT side: no serial connection
// can come back, so the session ends and the connector hears that the ANT side is gone, rather
// than staying "resetting" over a session that nothing will ever use.
TEST_P(ConnectorOverTheBridge, TheDisplayGoneDuringAResetTakesTheAntSideWithIt) {
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    ASSERT_TRUE(connectStrap());
    connector->resetConnections();
    display->dropSerialConnection();
    bridge->unregisterSerialDelegateForBridge(*display);
    EXPECT_TRUE(runMainUntil([&] {
        return (connector->currentState() &
                (VL_STATE_ANT_USB_ADAPTER | VL_STATE_ANT_READY | VL_STATE_RESETTING)) == 0;
    })) << connector->currentState();
    EXPECT_FALSE(bridge->serialHardwareController()->hasSession());
}

// The application turns the bridge off and on again through its auto-enable setting, once and
// then a second time. Turned on with no transport in use, the bridge looks for one as a
// whitelist update does: ANT over the bridge comes back each time, and the strap with it.
TEST_P(ConnectorOverTheBridge, TheBridgeTurnedOffAndOnAgainComesBack) {
    const bool autoReset = GetParam();
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    auto strap = connectStrap();
    ASSERT_TRUE(strap);
    auto settings = connector->settings();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        settings->setIsAntBridgeAutoEnabled(false);
        ASSERT_TRUE(runMainUntil(
            [&] { return !antReady() && bridge->bridgeState() == VLAntBridgeStateRegistered; }));
        EXPECT_FALSE(connector->isAntBridgeEnabled());

        settings->setIsAntBridgeAutoEnabled(true);
        ASSERT_TRUE(runMainUntil([&] { return antReady(); }))
            << connector->currentState() << " " << bridge->bridgeState();
        EXPECT_TRUE(connector->isAntBridgeEnabled());
        EXPECT_EQ(bridge->bridgeState(), VLAntBridgeStateEnabled);
        EXPECT_EQ(connector->currentAntHardwareController(), bridge->hardwareController());
        if (autoReset) {
            EXPECT_TRUE(runMainUntil(
                [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_IDLE; }));
            EXPECT_EQ(app->toldDisconnected(strap), 1);
            strap = connectStrap();
            ASSERT_TRUE(strap);
        } else {
            const int before = beats(strap);
            EXPECT_TRUE(runMainUntil([&] { return beats(strap) >= before + 2; }))
                << "the strap stays gone";
            EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
            EXPECT_EQ(app->toldDisconnected(strap), 0);
        }
    }
}

// The display drops its ANT serial connection and does not bring it back by itself: the bridge,
// still on, waits for it. The application turning the bridge on once more asks the display for
// the serial connection again, and ANT over the bridge comes back, rather than the word being
// taken as already carried out.
TEST_P(ConnectorOverTheBridge, TurnedOnAgainAfterTheDisplayDroppedItsSerialConnection) {
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    display->dropSerialConnection();
    ASSERT_TRUE(runMainUntil([&] { return bridge->bridgeState() != VLAntBridgeStateEnabled; }));
    platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 200ms);
    const int enables = display->enables;

    EXPECT_TRUE(connector->enableAntBridge(true));
    EXPECT_TRUE(runMainUntil(
        [&] { return antReady() && bridge->bridgeState() == VLAntBridgeStateEnabled; }))
        << connector->currentState() << " " << bridge->bridgeState();
    EXPECT_GT(display->enables, enables);
    EXPECT_EQ(connector->currentAntHardwareController(), bridge->hardwareController());
}

// The application changes the bridge's setting several times in one go, before the display has
// answered the first change (off and on; off, on and off; on and off; on): the bridge ends as the
// setting last said, on with ANT over it and the strap back, or off with the USB adapter as the
// ANT transport and nothing asked of the display any more.
TEST_P(ConnectorOverTheBridge, TheLastWordOnTheBridgeWinsAtAnySpeed) {
    const bool autoReset = GetParam();
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    auto strap = connectStrap();
    ASSERT_TRUE(strap);
    auto settings = connector->settings();

    const std::vector<std::vector<bool>> rounds = {
        {false, true}, {false, true, false}, {true, false}, {true}};
    for (const auto& words : rounds) {
        SCOPED_TRACE(testing::Message()
                     << words.size() << " words, the last " << (words.back() ? "on" : "off"));
        for (bool on : words)
            settings->setIsAntBridgeAutoEnabled(on);
        if (words.back()) {
            EXPECT_TRUE(runMainUntil([&] {
                return antReady() && bridge->bridgeState() == VLAntBridgeStateEnabled;
            })) << connector->currentState()
                << " " << bridge->bridgeState();
            EXPECT_TRUE(connector->isAntBridgeEnabled());
            EXPECT_EQ(connector->currentAntHardwareController(), bridge->hardwareController());
            if (autoReset) {
                // The strap's connection ended with the ANT side's reset; asked again, it
                // connects.
                EXPECT_TRUE(runMainUntil(
                    [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_IDLE; }));
                strap = connectStrap();
                ASSERT_TRUE(strap);
            } else {
                const int before = beats(strap);
                EXPECT_TRUE(runMainUntil([&] { return beats(strap) >= before + 2; }))
                    << "the strap stays gone";
                EXPECT_EQ(app->toldDisconnected(strap), 0);
            }
        } else {
            EXPECT_TRUE(runMainUntil([&] {
                return !antReady() && bridge->bridgeState() != VLAntBridgeStateEnabled &&
                       connector->currentAntHardwareController() == usb;
            })) << connector->currentState()
                << " " << bridge->bridgeState();
            const int enables = display->enables;
            platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 1500ms);
            EXPECT_FALSE(connector->isAntBridgeEnabled());
            EXPECT_NE(bridge->bridgeState(), VLAntBridgeStateEnabled);
            EXPECT_FALSE(antReady());
            EXPECT_EQ(display->enables, enables) << "the display was asked to enable again";
        }
    }
}

// The application changes the bridge's setting, or its whitelist, while the display answers
// late: its answers to what the bridge asked before are still on their way (an enable, a
// disable, or nothing), and the words come one after the other (off and on; off, on, off and
// on; on and off; on or off alone). Once the display has answered everything, the bridge ends
// as the last word said, and stays so: on with ANT over it, or off with nothing asked of the
// display any more (and, turned off by its setting, with the USB adapter as the ANT transport).
TEST_P(ConnectorOverTheBridge, TheLastWordOnTheBridgeWinsWhileTheDisplayAnswersLate) {
    enum class Link { Established, EnableOnItsWay, DisableOnItsWay, Off };
    const std::vector<std::pair<Link, const char*>> links = {
        {Link::Established, "established"},
        {Link::EnableOnItsWay, "its enable on its way"},
        {Link::DisableOnItsWay, "its disable on its way"},
        {Link::Off, "off"}};
    const std::vector<std::vector<bool>> rounds = {
        {false, true}, {false, true, false, true}, {true, false}, {true}, {false}};
    struct Word {
        const char* name;
        std::function<void(bool on)> say;
        bool turnsTheBridgeOff;  // else the display only leaves the whitelist
    };
    auto settings = connector->settings();
    const std::vector<Word> roads = {
        {"the bridge's setting", [&](bool on) { connector->enableAntBridge(on); }, true},
        {"the whitelist",
         [&](bool on) {
             settings->setAntBridgeWhitelist(on ? std::set<std::string>{kDisplay}
                                                : std::set<std::string>{});
         },
         false}};
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));

    for (const Word& word : roads) {
        auto isOn = [&] {
            return antReady() && bridge->bridgeState() == VLAntBridgeStateEnabled &&
                   connector->currentAntHardwareController() == bridge->hardwareController();
        };
        auto isOff = [&] {
            return !antReady() && bridge->bridgeState() != VLAntBridgeStateEnabled &&
                   (!word.turnsTheBridgeOff || connector->currentAntHardwareController() == usb);
        };
        // On or off with the display answering at once.
        auto settle = [&](bool on) {
            word.say(on);
            return runMainUntil([&] { return on ? isOn() : isOff(); });
        };
        connector->enableAntBridge(true);
        for (const auto& [link, linkName] : links) {
            for (const auto& words : rounds) {
                SCOPED_TRACE(testing::Message()
                             << word.name << ", the link " << linkName << ", " << words.size()
                             << " words, the last " << (words.back() ? "on" : "off"));
                switch (link) {
                    case Link::Established:
                        ASSERT_TRUE(settle(true));
                        display->holdAnswers();
                        break;
                    case Link::EnableOnItsWay: {
                        ASSERT_TRUE(settle(false));
                        display->holdAnswers();
                        const int enables = display->enables;
                        word.say(true);
                        ASSERT_TRUE(runMainUntil([&] { return display->enables > enables; }));
                        break;
                    }
                    case Link::DisableOnItsWay: {
                        ASSERT_TRUE(settle(true));
                        display->holdAnswers();
                        const int disables = display->disables;
                        word.say(false);
                        ASSERT_TRUE(runMainUntil([&] { return display->disables > disables; }));
                        break;
                    }
                    case Link::Off:
                        ASSERT_TRUE(settle(false));
                        display->holdAnswers();
                        break;
                }
                for (bool on : words) {
                    word.say(on);
                    // What the word makes the bridge ask reaches the display before the next.
                    platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 20ms);
                }
                display->answerHeld();
                const bool on = words.back();
                EXPECT_TRUE(runMainUntil([&] { return on ? isOn() : isOff(); }))
                    << connector->currentState() << " " << bridge->bridgeState();
                EXPECT_EQ(connector->isAntBridgeEnabled(), on || !word.turnsTheBridgeOff);
                // Nothing still on its way turns it around afterwards, nor is the display asked
                // for anything more.
                const int enables = display->enables, disables = display->disables;
                platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 600ms);
                EXPECT_TRUE(on ? isOn() : isOff())
                    << connector->currentState() << " " << bridge->bridgeState();
                EXPECT_EQ(display->enables, enables);
                EXPECT_EQ(display->disables, disables);
            }
        }
    }
}

// The display answers so late that the bridge has asked it to enable again meanwhile: the
// answer to the repeated request, coming after the first, is no news. The ANT side is started
// once, and the strap connected over it in between goes on.
TEST_P(ConnectorOverTheBridge, AnEnableAnsweredTwiceStartsTheAntSideOnce) {
    ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
    connector->enableAntBridge(false);
    ASSERT_TRUE(runMainUntil([&] { return connector->currentAntHardwareController() == usb; }));
    display->holdAnswers();
    const int enables = display->enables;
    connector->enableAntBridge(true);
    ASSERT_TRUE(runMainUntil([&] { return display->enables >= enables + 2; }));
    display->answerNext();
    ASSERT_TRUE(runMainUntil(
        [&] { return antReady() && bridge->bridgeState() == VLAntBridgeStateEnabled; }));
    auto strap = connectStrap();
    ASSERT_TRUE(strap);

    display->answerHeld();
    const int before = beats(strap);
    EXPECT_TRUE(runMainUntil([&] { return beats(strap) >= before + 2; })) << "the strap stays gone";
    EXPECT_TRUE(antReady());
    EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->toldDisconnected(strap), 0);
}

// The application turns the bridge off and opens the USB stick it has: ANT goes on over the
// stick, as before the bridge was first turned on, and the strap with it (the same connection
// without automatic resets; told ended, and connected when asked again, with them). Turned off
// while the bridge's serial connection is down already, the bridge leaves ANT to the stick too.
TEST_P(ConnectorOverTheBridge, TheBridgeTurnedOffLeavesAntToTheUsbStick) {
    const bool autoReset = GetParam();
    for (bool linkDownFirst : {false, true}) {
        SCOPED_TRACE(linkDownFirst ? "turned off with its link down" : "turned off");
        ASSERT_TRUE(runMainUntil([&] { return antReady(); }));
        ASSERT_EQ(connector->currentAntHardwareController(), bridge->hardwareController());
        auto strap = connectStrap();
        ASSERT_TRUE(strap);
        if (linkDownFirst) {
            display->dropSerialConnection();
            ASSERT_TRUE(runMainUntil([&] { return !antReady(); }));
        }
        connector->enableAntBridge(false);
        ASSERT_TRUE(runMainUntil([&] {
            return !antReady() && bridge->bridgeState() == VLAntBridgeStateRegistered &&
                   connector->currentAntHardwareController() == usb;
        })) << connector->currentState()
            << " " << bridge->bridgeState();

        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(runMainUntil([&] { return antReady(); })) << connector->currentState();
        if (autoReset) {
            EXPECT_TRUE(runMainUntil(
                [&] { return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_IDLE; }));
            EXPECT_EQ(app->toldDisconnected(strap), 1);
            strap = connectStrap();
            EXPECT_TRUE(strap);
        } else {
            const int before = beats(strap);
            EXPECT_TRUE(runMainUntil([&] { return beats(strap) >= before + 2; }))
                << "the strap stays gone";
            EXPECT_EQ(app->toldDisconnected(strap), 0);
        }
        if (strap)
            strap->disconnect();

        // The stick goes; the bridge turned on again carries ANT once more.
        usb->closeSession();
        connector->enableAntBridge(true);
    }
}

INSTANTIATE_TEST_SUITE_P(AutomaticResets, ConnectorOverTheBridge, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
