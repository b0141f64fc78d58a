// The ANT bridge: a handlebar display with an ANT radio inside, reached over Bluetooth LE, whose
// serial transfer control point carries the ANT serial connection. The application turns the
// bridge on and off (the connector's operation and its auto-enable setting) and names the
// displays it may use (the whitelist); the bridge controller asks the display's transport to
// turn the serial connection on and off, to reset it, to tell its version and to carry serial
// packets. The transport's requests are asked here too, as the bridge controller asks them, with
// valid, edge and malformed packets.
//
// What is held against the library: a NO changes nothing; nothing reaches the bridge after the
// display's connection ended but its end; and the bridge's last word holds: once the display
// answers again and has had the time to, the bridge is on exactly when the application last
// turned it on (with the display whitelisted and in reach), whatever came in between.

#include <functional>
#include <memory>
#include <mutex>

#include "VLConnector/ant/bridge/VLAntBridgeControllerImpl.h"
#include "VLConnector/btle/transport/VLBTLEPeripheralConnection.h"
#include "VLConnector/display/service/VLDisplayConnection.h"
#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "explorer/Session.h"
#include "explorer/Stage.h"
#include "sim/ant/SimAntChip.h"
#include "sim/ble/SimDisplay.h"

namespace explorer {
namespace bridgerows {
namespace {

using namespace std::chrono_literals;
using sim::ble::Conduct;
using sim::ble::SimDisplay;

constexpr const char* kDevice = "bridgeDisplay";
constexpr const char* kIdentifier = "B41D6E07-3C5A-4F18-9D2E-6A7B8C9D0E1F";
// How long the bridge is given to carry out its last word once the display answers as it should
// (its retries, a drop and a new connection included).
constexpr auto kSettle = 30s;
// Longer than the latest the display's answers come (its own lateness and the world's).
constexpr auto kAnswersIn = 15s;

class BridgeStage;

// What the bridge controller tells the connector, and the serial-transfer hardware controller's
// events (the bridge is made before the connector).
class ConnectorSide : public VLAntBridgeControllerDelegate, public VLHardwareControllerDelegate {
  public:
    explicit ConnectorSide(Session& s) : session_(s) {}
    bool antBridgeDidConnect(VLAntBridgeControllerImpl&) override {
        auto c = session_.connector();
        return c && c->antBridgeDidConnect();
    }
    void antBridgeDidDisconnect(VLAntBridgeControllerImpl&) override {
        if (auto c = session_.connector())
            c->antBridgeDidDisconnect();
    }
    void antBridgeDidChangeState(VLAntBridgeControllerImpl&, uint8_t state,
                                 const std::string& uuid) override {
        if (auto c = session_.connector())
            c->antBridgeDidChangeState(state, uuid);
    }
    void hardwareController(VLHardwareControllerPrivate* controller,
                            std::shared_ptr<VLMeltraInfo> info) override {
        if (auto c = session_.connector())
            c->hardwareController(controller, std::move(info));
    }
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate* controller) override {
        if (auto c = session_.connector())
            c->hardwareControllerDeviceDisconnected(controller);
    }
    bool hardwareControllerReset() override {
        auto c = session_.connector();
        return c && c->hardwareControllerReset();
    }
    void hardwareControllerDidConnectMeltra(VLHardwareControllerPrivate* controller) override {
        if (auto c = session_.connector())
            c->hardwareControllerDidConnectMeltra(controller);
    }
    void hardwareControllerDidDisconnectMeltra(VLHardwareControllerPrivate* controller) override {
        if (auto c = session_.connector())
            c->hardwareControllerDidDisconnectMeltra(controller);
    }

  private:
    Session& session_;
};

// Listens to what the display's transport tells its serial delegate (the bridge controller)
// and passes every event on unchanged.
class SerialTap : public VLSerialTransferDelegate {
  public:
    // gone: told when the transport's own end lets the bridge go of it.
    SerialTap(Session& s, std::shared_ptr<VLSerialTransferDelegate> bridge,
              std::function<void()> gone)
        : session_(s), bridge_(std::move(bridge)), gone_(std::move(gone)) {}
    void serialTransportDidDropSerialConnection(VLSerialTransferTransport& t) override {
        told("serial connection dropped");
        bridge_->serialTransportDidDropSerialConnection(t);
    }
    void serialTransportDidEstablishSerialConnection(VLSerialTransferTransport& t) override {
        told("serial connection established");
        bridge_->serialTransportDidEstablishSerialConnection(t);
    }
    void serialTransportDidEstablishSerialConnectionWithANTChannelStart(
        VLSerialTransferTransport& t, uint8_t start) override {
        told("serial connection established from channel " + std::to_string(start));
        bridge_->serialTransportDidEstablishSerialConnectionWithANTChannelStart(t, start);
    }
    void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport& t,
                                               const std::vector<uint8_t>& packet) override {
        told("serial packet");
        bridge_->serialTransportDidReceiveSerialPacket(t, packet);
    }
    void serialTransportDidConnectTransport(VLSerialTransferTransport& t) override {
        bridge_->serialTransportDidConnectTransport(t);
    }
    void serialTransportDidDisconnect(VLSerialTransferTransport& t, bool interrupted) override {
        // The transport's own end: told at the end of the connection.
        bridge_->serialTransportDidDisconnect(t, interrupted);
        gone_();
    }
    void serialTransportDidReceiveBridgeVersion(VLSerialTransferTransport& t,
                                                uint8_t version) override {
        told("bridge version " + std::to_string(version));
        bridge_->serialTransportDidReceiveBridgeVersion(t, version);
    }

  private:
    void told(const std::string& what) { session_.ledger().told(kDevice, what); }
    Session& session_;
    std::shared_ptr<VLSerialTransferDelegate> bridge_;
    std::function<void()> gone_;
};

class BridgeStage : public Stage {
  public:
    ~BridgeStage() override {
        if (registered_)
            VLAntBridgeSupportRegistry::setRegistrar(nullptr);
    }

    // The application makes its bridge before its connector, as the program does.
    void prepare(Session& s, VLHardwareConnector::Parts& parts) override {
        side_ = std::make_unique<ConnectorSide>(s);
        bridge_ = VLAntBridgeControllerImpl::initWithDelegate(side_.get(), side_.get());
        bridge_->serialHardwareController()->setConnectorResetting([&s] {
            auto c = s.connector();
            return c && (c->currentState() & VL_STATE_RESETTING) != 0;
        });
        parts.antBridgeController = bridge_;
    }

    void build(Session& s) override {
        session_ = &s;
        VLDisplayConnection::registerProfile();
        registered_ = true;
        VLAntBridgeSupportRegistry::setRegistrar(
            [this](const std::shared_ptr<VLSerialTransferTransport>& transport,
                   const std::string& uuid) { return registerTransport(transport, uuid); });
        // The display's ANT radio: a chip that answers the ANT messages the bridge carries.
        chip_ = std::make_shared<simant::SimAntChip>(8);
        chip_->setOutput([this](const sim::ble::Bytes& bytes) {
            std::lock_guard<std::mutex> lock(radioMutex_);
            radioOut_.insert(radioOut_.end(), bytes.begin(), bytes.end());
        });
        display_ = SimDisplay::create(kIdentifier, "GLANX B");
        display_->fitAntRadio([this](const sim::ble::Bytes& frame) { return radio(frame); });
        s.bleWorld().addPeripheral(display_->spec());
        auto settings = s.connector()->settings();
        settings->setAntBridgeWhitelist({kIdentifier});
        whitelisted_ = true;
        connect(s);
        s.advance(5s);
        word(s, s.connector()->isAntBridgeEnabled());
    }

    std::vector<std::string> families() const override { return {"bridge"}; }
    std::vector<Device> devices() const override { return {{kDevice, kIdentifier}}; }

    void disconnect(Session& s, const std::string&) override {
        std::shared_ptr<VLDisplayConnection> c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c = std::exchange(connection_, nullptr);
        }
        if (!c)
            return;
        c->disconnect();
        if (!s.onSecondThreadNow())
            s.advance(100ms);
        s.ledger().connectionEnded(kDevice);
        unsettle(s);
    }

    void reconnect(Session& s, const std::string&) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (connection_ && connection_->isValid() && !connection_->isEnding())
                return;
        }
        connect(s);
        unsettle(s);
    }

    void check(Session& s) override {
        // The display's conduct and link, as the world has them now: anything that keeps it from
        // answering as it should starts the time the bridge is given afresh.
        const auto conduct = s.bleWorld().conduct(kIdentifier);
        bool answering =
            !conduct.away && !conduct.quiet &&
            (conduct.answers == Conduct::Answers::AsRuled ||
             (conduct.answers == Conduct::Answers::Late && conduct.lateBy <= 3s)) &&
            display_->answering() == SimDisplay::Answering::Normally &&
            s.bleWorld().hasLink(kIdentifier);
        // A display that refused the connection's handshake turned the library away, and the
        // library's search skips a device that rejected it for a while (its blacklist).
        const auto handshakeRefusals =
            s.bleWorld().refusedWrites(kIdentifier, SimDisplay::connectionControlPoint());
        std::lock_guard<std::mutex> lock(mutex_);
        if (handshakeRefusals != handshakeRefusals_) {
            handshakeRefusals_ = handshakeRefusals;
            skippedUntil_ = s.now() + std::chrono::duration_cast<platform::Duration>(
                                          std::chrono::duration<double>(
                                              VLPeripheralBlackListInfo::kDuration));
        }
        if (skippedUntil_ && s.now() < *skippedUntil_)
            answering = false;
        if (released_) {
            // The application released the display's serial link from the bridge: the bridge
            // has nothing to run over, whatever its word, until the link is offered again.
            const auto now = s.now();
            if (!settledFrom_)
                settledFrom_ = now;
            else if (now - *settledFrom_ >= kSettle && !reported_ &&
                     s.connector()->isAntBridgeActive()) {
                reported_ = true;
                s.ledger().breach(rule::kWrongAnswer, "bridge.release",
                                  "the display's serial link was released from the bridge, yet "
                                  "the bridge stays on");
            }
            return;
        }
        if (!answering || !connection_ || !whitelisted_ || !wordStands_) {
            settledFrom_.reset();
            return;
        }
        const auto now = s.now();
        if (!settledFrom_) {
            settledFrom_ = now;
            return;
        }
        if (now - *settledFrom_ < kSettle || reported_)
            return;
        const bool on = s.connector()->isAntBridgeActive();
        if (on != lastWord_) {
            reported_ = true;
            s.ledger().breach(rule::kWrongAnswer, "bridge.enable",
                              std::string("the bridge's last word was ") +
                                  (lastWord_ ? "on" : "off") + ", the display answering, yet it "
                                                                "stays " +
                                  (on ? "on" : "off"));
        }
    }

    void finish(Session& s) override { disconnect(s, kDevice); }

    // ---- for the rows ----

    // The application releases the display's serial link from the bridge (as when it stops
    // using that display as one), and offers it again at once should `offerAgain`. YES is for a
    // link the bridge holds: offered, and neither ended nor released since.
    void release(Session& s, bool offerAgain) {
        auto t = transport();
        if (!t)
            return;
        bool offered;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            offered = offered_;
        }
        const bool yes = bridge_->unregisterSerialDelegateForBridge(*t);
        const auto token = s.ledger().asked("bridge.release", kDevice, yes, {});
        if (yes != offered) {
            s.ledger().wrongAnswer(token, yes ? "a serial link the bridge did not hold released"
                                              : "the serial link the bridge holds not released");
        } else if (yes) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                offered_ = false;
                released_ = true;
                reported_ = false;
                settledFrom_.reset();
            }
            s.ledger().answered(token, Outcome::Value, "released");
        }
        if (offerAgain)
            registerTransport(t, kIdentifier);
        unsettle(s);
    }

    Session& session() { return *session_; }
    std::shared_ptr<VLSerialTransferTransport> transport() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return transport_.lock();
    }
    bool held() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection_ != nullptr;
    }
    // The application's word on the bridge: on or off.
    void word(Session& s, bool on) {
        // After the serial connection was turned on or off behind the bridge's back, the bridge
        // takes what the display answers to that as the display's own doing (a drop it waits
        // for the display to mend): "on" is held against it only once those answers are in.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastWord_ = on;
            wordStands_ = wordStands_ || !on || !turnedBehindItsBack_ ||
                          s.now() - *turnedBehindItsBack_ >= kAnswersIn;
            reported_ = false;
        }
        unsettle(s);
    }
    void setWhitelisted(Session& s, bool whitelisted) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            whitelisted_ = whitelisted;
        }
        unsettle(s);
    }
    // The serial connection was turned on or off behind the bridge's back (its transport asked
    // directly): the bridge is held to no word until the application's next.
    void voidWord(Session& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        wordStands_ = false;
        turnedBehindItsBack_ = s.now();
    }
    // Something the bridge has to answer to: the time it is given starts again.
    void unsettle(Session&) {
        std::lock_guard<std::mutex> lock(mutex_);
        settledFrom_.reset();
    }
    SimDisplay& display() { return *display_; }

  private:
    bool registerTransport(const std::shared_ptr<VLSerialTransferTransport>& transport,
                           const std::string& uuid) {
        if (!bridge_->registerSerialDelegateForBridge(transport, uuid))
            return false;
        if (uuid == kIdentifier) {
            auto bridgeSide = transport->serialDelegate();
            if (bridgeSide)
                transport->setSerialDelegate(std::make_shared<SerialTap>(
                    *session_, bridgeSide,
                    [this, alive = std::weak_ptr(alive_), weak = std::weak_ptr(transport)] {
                        // The transport may end after the stage (the session's own end).
                        if (!alive.lock())
                            return;
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (transport_.lock() == weak.lock())
                            offered_ = false;
                    }));
            std::lock_guard<std::mutex> lock(mutex_);
            transport_ = transport;
            offered_ = true;
            released_ = false;
            settledFrom_.reset();
        }
        return true;
    }

    std::vector<sim::ble::Bytes> radio(const sim::ble::Bytes& frame) {
        chip_->receive(frame.data(), frame.size());
        sim::ble::Bytes out;
        {
            std::lock_guard<std::mutex> lock(radioMutex_);
            out.swap(radioOut_);
        }
        // The chip's bytes, cut into frames.
        std::vector<sim::ble::Bytes> frames;
        size_t at = 0;
        while (at + 4 <= out.size()) {
            if (out[at] != 0xA4) {
                ++at;
                continue;
            }
            const size_t size = size_t{out[at + 1]} + 4u;
            if (at + size > out.size())
                break;
            frames.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                                out.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        return frames;
    }

    void connect(Session& s) {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_DISPLAY);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        auto device = std::make_shared<VLDeviceParams>();
        device->setDeviceUUIDString(kIdentifier);
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        params->setDevice1(device);
        VLError error;
        auto c = std::dynamic_pointer_cast<VLDisplayConnection>(
            s.connector()->requestSensorConnection(params, 0, &error));
        if (!c)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connection_ = c;
        }
        s.ledger().connectionStarted(kDevice);
    }

    Session* session_ = nullptr;
    std::unique_ptr<ConnectorSide> side_;
    std::shared_ptr<VLAntBridgeControllerImpl> bridge_;
    bool registered_ = false;
    std::shared_ptr<simant::SimAntChip> chip_;
    std::mutex radioMutex_;
    sim::ble::Bytes radioOut_;
    std::shared_ptr<SimDisplay> display_;
    mutable std::mutex mutex_;
    std::shared_ptr<VLDisplayConnection> connection_;
    std::weak_ptr<VLSerialTransferTransport> transport_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the taps, while it lives
    bool offered_ = false;   // the bridge holds the display's serial link
    bool released_ = false;  // the application released it, and nobody offered it again
    bool lastWord_ = false;
    bool wordStands_ = false;
    std::optional<platform::MonoTime> turnedBehindItsBack_;
    bool whitelisted_ = false;
    bool reported_ = false;
    std::optional<platform::MonoTime> settledFrom_;
    // The display's handshake writes refused so far, and till when the library skips it since.
    uint64_t handshakeRefusals_ = 0;
    std::optional<platform::MonoTime> skippedUntil_;
};

BridgeStage& stageOf(Session& s) {
    return s.stage<BridgeStage>();
}

// A serial packet for the bridge to carry: an ANT message (length, id, data) mostly, now and then
// empty, cut short, one byte too long for the control point, or noise.
std::vector<uint8_t> drawPacket(Draw& d) {
    switch (d.below(6)) {
        case 0:
            return {};
        case 1:
            return {static_cast<uint8_t>(d.below(256))};
        case 2:
            return std::vector<uint8_t>(19, 0x42);
        case 3: {
            std::vector<uint8_t> noise(1 + d.below(18));
            for (auto& b : noise)
                b = static_cast<uint8_t>(d.below(256));
            return noise;
        }
        case 4:
            return {0x01, 0x4A, 0x00};  // reset the radio
        default:
            return {0x02, 0x4D, 0x00, static_cast<uint8_t>(d.chance(0.5) ? 0x54 : 0x3E)};
    }
}

// Asks one of the transport's requests; a NO writes nothing to the display.
void askTransport(Session& s, const std::string& surface,
                  const std::function<bool(VLSerialTransferTransport&)>& call,
                  bool turnsTheConnection = false) {
    auto& stage = stageOf(s);
    auto transport = stage.transport();
    if (!transport)
        return;
    if (turnsTheConnection)
        stage.voidWord(s);
    const auto before = s.bleWorld().writes().size();
    const bool yes = call(*transport);
    stage.unsettle(s);
    if (!yes && s.bleWorld().writes().size() != before)
        s.ledger().breach(rule::kNoChanged, surface, "told NO, yet written to the display");
}

}  // namespace
}  // namespace bridgerows

void addBridgeRows(Tables& tables) {
    using namespace bridgerows;
    tables.stages.push_back([] { return std::make_unique<BridgeStage>(); });
    for (const char* op : {"enableAntSerialConnection", "disableAntSerialConnection",
                           "resetAntSerialConnection", "requestBridgeVersion"})
        tables.exclusions.push_back(
            {std::string("VLBTLESerialDataTransferService::") + op,
             "forwards to the serial transfer link the display's transport holds too, whose "
             "requests the bridge rows ask"});
    auto row = [&](const std::string& name, std::function<void(Session&, uint64_t)> ask,
                   std::vector<std::string> covers) {
        tables.rows.push_back({"bridge." + name, std::move(ask), std::move(covers)});
    };
    // The application's word: the connector's operation, or its auto-enable setting.
    row("enable",
        [](Session& s, uint64_t arg) {
            auto& stage = stageOf(s);
            Draw d(arg);
            const bool on = d.chance(0.5);
            if (d.chance(0.7)) {
                s.connector()->enableAntBridge(on);
                if (s.connector()->isAntBridgeEnabled() != on)
                    s.ledger().breach(rule::kNoChanged, "bridge.enable",
                                      "asked to turn the bridge " +
                                          std::string(on ? "on" : "off") + ", it reads otherwise");
            } else {
                s.connector()->settings()->setIsAntBridgeAutoEnabled(on);
            }
            stage.word(s, s.connector()->isAntBridgeEnabled());
        },
        {"VLHardwareConnector::enableAntBridge"});
    // The displays the bridge may use: this one, none, or another.
    row("whitelist",
        [](Session& s, uint64_t arg) {
            auto& stage = stageOf(s);
            Draw d(arg);
            const bool keep = d.chance(0.6);
            s.connector()->settings()->setAntBridgeWhitelist(
                keep ? std::set<std::string>{kIdentifier}
                     : (d.chance(0.5) ? std::set<std::string>{}
                                      : std::set<std::string>{"0A0B0C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D"}));
            stage.setWhitelisted(s, keep);
        },
        {});
    // The transport's requests, as the bridge controller asks them.
    row("enableAntSerialConnection",
        [](Session& s, uint64_t) {
            askTransport(s, "bridge.enableAntSerialConnection",
                         [](VLSerialTransferTransport& t) { return t.enableAntSerialConnection(); },
                         true);
        },
        {"VLSerialTransferLink::enableAntSerialConnection"});
    row("disableAntSerialConnection",
        [](Session& s, uint64_t) {
            askTransport(s, "bridge.disableAntSerialConnection",
                         [](VLSerialTransferTransport& t) { return t.disableAntSerialConnection(); },
                         true);
        },
        {"VLSerialTransferLink::disableAntSerialConnection"});
    row("resetAntSerialConnection",
        [](Session& s, uint64_t) {
            askTransport(s, "bridge.resetAntSerialConnection",
                         [](VLSerialTransferTransport& t) { return t.resetAntSerialConnection(); },
                         true);
        },
        {"VLSerialTransferLink::resetAntSerialConnection"});
    row("requestBridgeVersion",
        [](Session& s, uint64_t) {
            askTransport(s, "bridge.requestBridgeVersion",
                         [](VLSerialTransferTransport& t) { return t.requestBridgeVersion(); });
        },
        {"VLSerialTransferLink::requestBridgeVersion"});
    row("transmitSerialPacket",
        [](Session& s, uint64_t arg) {
            Draw d(arg);
            auto packet = drawPacket(d);
            askTransport(s, "bridge.transmitSerialPacket",
                         [&packet](VLSerialTransferTransport& t) {
                             return t.transmitSerialPacket(packet);
                         });
        },
        {"VLSerialTransferLink::transmitSerialPacket"});

    row("release",
        [](Session& s, uint64_t arg) { stageOf(s).release(s, Draw(arg).chance(0.5)); },
        {"VLAntBridgeControllerImpl::unregisterSerialDelegateForBridge"});

    // The display's own answers to the bridge (and to everything else): in time, late, never,
    // refused.
    tables.events.push_back({"bridge.displayAnswers", [](Session& s, uint64_t arg) {
                                 auto& stage = stageOf(s);
                                 Draw d(arg);
                                 switch (d.below(4)) {
                                     case 0:
                                     case 1:
                                         stage.display().setAnswering(
                                             SimDisplay::Answering::Normally);
                                         break;
                                     case 2:
                                         stage.display().setAnswering(
                                             SimDisplay::Answering::Late,
                                             std::chrono::milliseconds(300 + d.below(5000)));
                                         break;
                                     default:
                                         stage.display().setAnswering(
                                             d.chance(0.5) ? SimDisplay::Answering::Never
                                                           : SimDisplay::Answering::Refusing);
                                         break;
                                 }
                                 stage.unsettle(s);
                             },
                             {area::kBridge}});
}

}  // namespace explorer
