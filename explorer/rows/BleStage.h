#pragma once
// One kind of Bluetooth LE device in the explorer's world: its simulated peripherals (one, or two
// once a second joins), the application's connection to each as it holds them through the
// hardware connector, and the requests of each connection waiting for their answers.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "explorer/Session.h"
#include "sim/ble/World.h"

namespace explorer {

class BleStage : public Stage {
  public:
    // The time-out a request through a control point keeps once its link is up: its writes
    // and their answer time, with room for the link's set-up.
    static constexpr platform::Duration kControlPointTimeout = std::chrono::seconds(45);

    struct Unit {
        std::string name;
        std::string identifier;
        size_t index = 0;
        std::shared_ptr<VLSensorConnection> connection;  // the application's, while it holds one
        std::shared_ptr<void> listener;                  // the delegates set on it
        bool ended = false;                              // the application let it go
        // The row and draw of the application's last request, asked again by an application
        // that retries what it is told ended.
        std::optional<std::pair<std::string, uint64_t>> lastAsked;
    };

    BleStage(std::string kind, VLSensorType type, size_t maxUnits = 1);

    std::vector<std::string> families() const override { return {kind_}; }

    void build(Session&) override;
    void check(Session&) override;
    void finish(Session&) override;
    std::vector<Device> devices() const override;
    void disconnect(Session&, const std::string& device) override;
    void reconnect(Session&, const std::string& device) override;
    bool addSecondDevice(Session&, uint64_t arg) override;
    VLHardwareConnectorDelegate* connectorNews() override { return &news_; }

    // One of the units, drawn from `arg`.
    Unit& unit(uint64_t arg);
    // The unit whose connection (current or earlier) this is; none for another stage's.
    Unit* unitOf(const VLSensorConnection* connection);
    const std::vector<std::unique_ptr<Unit>>& units() const { return units_; }
    Session& session() { return *session_; }

    // A request asked of the unit's connection: into the ledger; a YES waits for an answer of
    // `answerKind` from that connection.
    Ledger::Token ask(Unit& unit, const std::string& surface, const std::string& answerKind,
                      bool yes, platform::Duration timeout = kControlPointTimeout);
    // A request the library asks of its own on every new link of a unit (setting the device's
    // clock, say), whose end no application hears: on each link seen up for the first time it
    // goes into the ledger as `surface`, so that the requests asked after the link came up may
    // wait for it (up to `timeout` when the device never answers).
    void noteOwnRequestOnEveryLink(Session& s, const std::string& surface,
                                   platform::Duration timeout);
    // A request the library took (`yes`) whose answer reaches no delegate: no end is waited
    // for, yet it takes its turn on the unit before those asked after it.
    void askUntold(Unit& unit, const std::string& surface, bool yes,
                   platform::Duration timeout = kControlPointTimeout);
    // An answer of `answerKind` came from `connection`: it ends the oldest request of that
    // kind waiting on it (every one with `all`: one answer that serves them all); a request
    // replaced (Cancelled) is the one asked just before the newest, as a newer one replaces
    // only one waiting its turn. An answer with no request waiting is a breach.
    // Returns the request it ended (the first, with `all`).
    std::optional<Ledger::Token> answer(const VLSensorConnection* connection,
                                        const std::string& answerKind, Outcome outcome,
                                        const std::string& detail = {}, bool all = false);
    // An answer of `answerKind` that the library also tells of its own accord (news of a fetch
    // it makes itself, a report repeated once the device adds to it): it ends the oldest request
    // of that kind waiting on `connection` when there is one, and is no breach when there is none.
    std::optional<Ledger::Token> answerIfWaiting(const VLSensorConnection* connection,
                                                 const std::string& answerKind, Outcome outcome,
                                                 const std::string& detail = {});

    // A request's end (`token`, as answer() returned it) told with an error in the link's form,
    // "CBATTErrorDomain" (an attribute protocol error) or "CBErrorDomain" (a radio error): it
    // says the device's link refused the request's write. The device's link must then have
    // refused a write since the request was asked, with that code, and the code must be of
    // that domain (below 100: an attribute protocol error). Errors of other domains pass.
    void judgeLinkError(std::optional<Ledger::Token> token, const std::string& domain,
                        int64_t code);
    // A request's end told as the device's own refusal (an answer of its, in its own form),
    // for a kind whose answers are recorded: an answer of the device refusing a request of
    // that kind reached the library since the request was asked (a write its link refused is
    // no answer of the device's).
    void judgeDeviceRefusal(std::optional<Ledger::Token> token, const std::string& detail);

    // The application was told `what` of `connection`, other than a request's end: after the
    // end of that connection, a breach.
    void told(const VLSensorConnection* connection, const std::string& what);

    // The application itself ends every request of `answerKind` waiting on `connection` (it
    // gave them up): no answer is due any more.
    void endWaiting(const VLSensorConnection* connection, const std::string& answerKind,
                    Outcome outcome, const std::string& detail);

  protected:
    // How the requests whose answers are of one kind take their turns on a control point.
    struct Turn {
        // The control point, where each takes one turn on it (one command, one answer): such
        // requests end in the order asked, so an end while one asked earlier of the same control
        // point still waits is a breach. None (empty): the kind takes several turns or none, and
        // only its own kind's order is held.
        std::string controlPoint;
        // A setpoint: a newer one ends one of its kind waiting its turn at once and goes last,
        // so which of its kind ended, and where the one left stands, cannot be told from the
        // answers: its requests are neither held to the order nor hold others to it.
        bool setpoint = false;
    };
    virtual Turn turnOf(const std::string& /*answerKind*/) const { return {}; }

    // What a value the device sent is, as an answer: the kind of request it answers and
    // whether it tells that request carried out. None: no answer (a measurement, a record), or
    // an answer whose kind this area does not hold to the rule. A success told for a kind with
    // such answers needs one carried out that reached the library (a refusal in the device's
    // own form, or an answer a link drop cut off, told as success is a breach).
    struct DeviceAnswer {
        std::string kind;
        bool carriedOut = false;
    };
    virtual std::optional<DeviceAnswer> deviceAnswer(const platform::ble::Uuid& /*characteristic*/,
                                                     const platform::ble::Bytes& /*value*/) const {
        return std::nullopt;
    }
    // As deviceAnswer, from device `identifier`: for answers whose kind only the request last
    // written to that device tells (a refusal that names nothing of it).
    virtual std::optional<DeviceAnswer> deviceAnswerFrom(const std::string& /*identifier*/,
                                                         const platform::ble::Uuid& characteristic,
                                                         const platform::ble::Bytes& value) const {
        return deviceAnswer(characteristic, value);
    }
    // The kind of request a write to the device carries, for the kinds the library writes only
    // when the application asks (none: any other write). A write of such a kind with new bytes
    // (a request written again, after a link drop or for want of its answer, repeats its bytes)
    // beyond the YES asked of its kind on that connection carries one of its kind answered NO:
    // a breach however late the library writes it.
    virtual std::optional<std::string> writtenKind(const platform::ble::Uuid& /*characteristic*/,
                                                   const platform::ble::Bytes& /*value*/) const {
        return std::nullopt;
    }
    // Whether the device's answers of `kind` are held to (deviceAnswer names that kind).
    virtual bool answersRecorded(const std::string& /*answerKind*/) const { return false; }
    // Whether a "no answer" told of `answerKind` on `connection` is held to the device's answers
    // (only the application asks requests of that kind there). While the device answers each
    // write once, as described (no late, doubled, altered or missing answers), a request told
    // "no answer" when more answers of its kind reached the library since it was asked than
    // ends of its kind were told there is told so although the device answered it.
    virtual bool noAnswerHeldToAnswers(const VLSensorConnection* /*connection*/,
                                       const std::string& /*answerKind*/) const {
        return false;
    }
    // The kind of request a write to the device carries, for the kinds whose ends say whether
    // the device got the request (none: any other write).
    virtual std::optional<std::string> requestKindOfWrite(
        const platform::ble::Uuid& /*characteristic*/, const platform::ble::Bytes& /*value*/) const {
        return std::nullopt;
    }
    // What an end told of `answerKind` on `connection` says of its request: true, it reached the
    // device, which never answered it ("no answer", "timed out"); false, it never reached the
    // device ("not delivered"); none, neither. Held to the device's record: with its link the
    // same all the while (up, or down) since the ask, a request told it reached the device
    // needs a write of its kind received since, and one told it never did, the only one of its
    // kind asked on its connection meanwhile, none; one told it never did, its link down from
    // before its ask, kLinkAwayWait at least since its ask (unless the radio changed meanwhile).
    virtual std::optional<bool> endSaysDelivered(const VLSensorConnection* /*connection*/,
                                                 const std::string& /*answerKind*/,
                                                 Outcome /*outcome*/,
                                                 const std::string& /*detail*/) const {
        return std::nullopt;
    }
    // How long a request through a control point may wait for its device's link away, from the
    // drop (or from its ask, when later): its time, with the rewrite timer's period and room.
    static constexpr platform::Duration kLinkAwayBound = std::chrono::seconds(45);
    // How long a request never delivered waits at least for its device's link away since before
    // its ask (its time, 30 s, less room for the checks' step).
    static constexpr platform::Duration kLinkAwayWait = std::chrono::seconds(29);

    // Whether `kindOfOpcode` names `kind` for some opcode (the stages whose answers name their
    // request by opcode).
    static bool someOpcodeNames(const std::string& kind, const char* (*kindOfOpcode)(uint8_t)) {
        for (int op = 0; op < 256; ++op)
            if (auto k = kindOfOpcode(static_cast<uint8_t>(op)); k && kind == k)
                return true;
        return false;
    }

    // Connects the unit anew with the application's own request for it (a connection it held
    // before is kept among the earlier ones).
    void connectWith(Unit& unit, std::shared_ptr<VLConnectionParams> request);

    virtual sim::ble::PeripheralSpec describe(const std::string& identifier, size_t index) = 0;
    // The name of the n-th unit ("glucose", "glucose2").
    std::string unitName(size_t index) const;
    // Sets the profile's delegates on a new connection (listener: what to keep alive).
    virtual std::shared_ptr<void> attach(Unit& unit) = 0;
    // The values the application reads from the unit now (each second): checked against what
    // the device sent.
    virtual void checkValues(Unit&) {}
    // The value `data` read from the unit is shown live only when the device's last value of
    // `characteristic` is no older than the stale time.
    void checkDated(Unit& unit, const std::shared_ptr<VLSensorData>& data,
                    const platform::ble::Uuid& characteristic, const std::string& what);

  private:
    std::optional<Ledger::Token> answerNow(const VLSensorConnection* connection,
                                           const std::string& answerKind, Outcome outcome,
                                           const std::string& detail, bool all);
    // While the application ends `connection` (app.disconnect, one draw in two), an end of
    // one of its requests told to it there and then: it asks its last request again, once,
    // from inside that news. The connection is ending: a YES is a request nothing will end.
    void askAgainAsToldEnd(const VLSensorConnection* connection);
    struct AskAgain {
        const VLSensorConnection* connection = nullptr;
        std::string surface;
        uint64_t arg = 0;
    };
    std::optional<AskAgain> askAgain_;  // main thread only
    // Under mutex_: `token`, of `answerKind` on `connection`, ends with `outcome`; a breach when
    // a request asked before it of the same control point still waits.
    void checkOrderLocked(const VLSensorConnection* connection, const std::string& answerKind,
                          Ledger::Token token, Outcome outcome);
    void addUnit();
    void connect(Unit& unit);
    // Under mutex_: whether the application's connection has ended.
    bool endedLocked(const VLSensorConnection* connection) const;
    void toldAfterEndLocked(const VLSensorConnection* connection, const std::string& what);
    // A value reached the library: its answers carried out, counted by connection and kind.
    void delivered(const std::string& identifier, const platform::ble::Uuid& characteristic,
                   const platform::ble::Bytes& value);
    // A write the device received, of a kind writtenKind names: judged by judgeWritesLocked
    // (under mutex_), a breach when it carries a request answered NO.
    void written(const sim::ble::WriteRecord& write);
    void judgeWritesLocked();
    // Under mutex_: a success told of `answerKind` on `connection`; a breach (for `token`)
    // when the device's answers that reached the library carried out fewer.
    void checkCarriedOutLocked(const VLSensorConnection* connection, const std::string& answerKind,
                               Ledger::Token token, const std::string& detail);

    // The connector's news of this kind's connections.
    struct News : VLHardwareConnectorDelegate {
        explicit News(BleStage& stage) : stage(stage) {}
        BleStage& stage;
        void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                              const std::shared_ptr<VLSensorConnection>& c) override {
            stage.told(c.get(), "connected");
        }
        void hardwareConnectorHasFirmwareUpdateAvailableForConnection(
            VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c, bool,
            const std::string&) override {
            stage.told(c.get(), "a firmware update available");
        }
    } news_{*this};

    std::string kind_;
    VLSensorType type_;
    // The waiting requests are asked from any thread and answered on the main one.
    mutable std::mutex mutex_;
    size_t maxUnits_;
    Session* session_ = nullptr;  // the stage lives within its session
    std::vector<std::unique_ptr<Unit>> units_;
    // The link changes of each unit when its link was last seen up (noteOwnRequestOnEveryLink).
    std::map<std::string, uint64_t> linkUpSeen_;
    // Requests waiting, by connection (earlier connections' too) and answer kind, and how many
    // of each kind were asked there.
    std::map<const VLSensorConnection*, std::map<std::string, std::deque<Ledger::Token>>> waiting_;
    std::map<const VLSensorConnection*, std::map<std::string, int>> asked_;
    std::map<const VLSensorConnection*, std::map<std::string, int>> refused_;  // answered NO
    // While a request is asked from a second thread, an answer the library tells on the main
    // thread may come before the asking has returned (and so before it is recorded): held until
    // the next request is recorded, or until the stage's next check.
    struct HeldAnswer {
        const VLSensorConnection* connection;
        std::string answerKind;
        Outcome outcome;
        std::string detail;
        bool all;
        bool ifWaiting;
    };
    std::vector<HeldAnswer> held_;
    // Under mutex_: whether an answer of `answerKind` on `connection` is held (see held_).
    bool holdLocked(const VLSensorConnection* connection, const std::string& answerKind,
                    Outcome outcome, const std::string& detail, bool all, bool ifWaiting);
    void releaseHeld();
    // The surface of the last NO of each kind, and the distinct writes (their bytes in hex) of the
    // kinds writtenKind names, by connection.
    std::map<const VLSensorConnection*, std::map<std::string, std::string>> lastNo_;
    std::map<const VLSensorConnection*, std::map<std::string, std::set<std::string>>>
        distinctWrites_;
    struct WriteToJudge {
        const VLSensorConnection* connection;
        std::string device;
        std::string kind;
        platform::ble::Bytes value;
    };
    std::vector<WriteToJudge> writesToJudge_;
    // The device's answers that reached the library and carried the request out, the
    // successes told, and the last refusal heard, by connection and kind.
    std::map<const VLSensorConnection*, std::map<std::string, int>> carriedOut_;
    std::map<const VLSensorConnection*, std::map<std::string, int>> toldSuccess_;
    std::map<const VLSensorConnection*, std::map<std::string, std::string>> lastRefusal_;
    // For noAnswerHeldToAnswers: the device's answers that reached the library while it
    // answered as described, and the ends told, by connection and kind; the same when each
    // request waiting was asked; and how often the device was seen answering otherwise.
    struct AnswersAndEnds {
        int answers = 0;
        int ends = 0;
    };
    std::map<const VLSensorConnection*, std::map<std::string, AnswersAndEnds>> answersAndEnds_;
    struct AtAsk {
        AnswersAndEnds counts;
        int otherwise = 0;
    };
    std::map<Ledger::Token, AtAsk> atAsk_;
    std::map<const VLSensorConnection*, int> answeredOtherwise_;
    // Under mutex_: whether the unit's device now answers as described; noted when not.
    bool answersAsDescribedLocked(const Unit& unit);
    // Under mutex_: the request `token`, of `answerKind` on `connection`, ends with `outcome`:
    // counted, and a "no answer" held to the device's answers.
    void countEndLocked(const VLSensorConnection* connection, const std::string& answerKind,
                        Ledger::Token token, Outcome outcome, const std::string& detail);
    // For endSaysDelivered: the writes of each request kind the device received, by unit name;
    // and, for each request waiting, the device's record when it was asked.
    std::map<std::string, std::map<std::string, int>> writesReceived_;
    struct DeliveryAtAsk {
        std::string device;
        uint64_t linkChanges = 0;
        bool linkUp = false;
        int writes = 0;
        uint64_t refused = 0;  // writes the device refused at the link, of any kind
        bool alone = false;    // no other of its kind waiting on its connection
        int asked = 0;       // of its kind on its connection, itself included
        platform::MonoTime at{};
        uint64_t radioChanges = 0;
    };
    std::map<Ledger::Token, DeliveryAtAsk> deliveryAtAsk_;
    // For judgeLinkError and judgeDeviceRefusal: each request's device, the writes it had
    // refused at the link when the request was asked, and the device's answers refusing its
    // kind that had reached the library on its connection; taken once judged.
    struct RefusalsAtAsk {
        std::string identifier;
        uint64_t refused = 0;
        const VLSensorConnection* connection = nullptr;
        std::string kind;
        int refusalAnswers = 0;
    };
    std::map<Ledger::Token, RefusalsAtAsk> refusalsAtAsk_;
    std::optional<RefusalsAtAsk> takeRefusalsAtAsk(std::optional<Ledger::Token> token);
    // The device's answers refusing a request that reached the library, by connection and kind.
    std::map<const VLSensorConnection*, std::map<std::string, int>> refusalAnswers_;
    // Under mutex_: the end of `token` held to its device's record (endSaysDelivered).
    void checkDeliveryLocked(const VLSensorConnection* connection, const std::string& answerKind,
                             Ledger::Token token, Outcome outcome, const std::string& detail);
    // Each unit's link as last looked at (check()), by unit name: its changes so far and since
    // when it has been away, as seen.
    struct LinkSeen {
        uint64_t changes = 0;
        std::optional<platform::MonoTime> awaySince;
    };
    std::map<std::string, LinkSeen> linkSeen_;
    // Under mutex_: a request through a control point of `unit` still waiting kLinkAwayBound
    // after its link went away (or after its ask, when later) never ends.
    void checkWaitsForLinkLocked(const Unit& unit);
    std::map<const VLSensorConnection*, Unit*> owners_;
    std::vector<std::shared_ptr<VLSensorConnection>> earlier_;  // kept, so pointers stay unique
    std::vector<std::shared_ptr<void>> earlierListeners_;         // their delegates, kept too
    // The connections the application ended, or was told ended.
    std::set<const VLSensorConnection*> ended_;
};

// A canonical identifier for the explorer's n-th peripheral of a kind.
std::string explorerIdentifier(const std::string& kind, size_t index);
// A characteristic or service UUID from its 16-bit number, on the system's base where the
// library places it.
platform::ble::Uuid characteristicUuid(uint16_t number);
platform::ble::Uuid serviceUuid(uint16_t number);
// A request for a Bluetooth LE device of `type` with `identifier`.
std::shared_ptr<VLConnectionParams> bleRequest(VLSensorType type, const std::string& identifier);

}  // namespace explorer
