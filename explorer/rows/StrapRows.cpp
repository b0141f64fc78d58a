// The motion strap's requests, as an application asks them of the heart-rate connection it holds
// (or of that connection's heart-rate service): its activity mode, its motion-analysis
// calibration, its stored sessions (list, download, storage dump, erase, newest, current, close,
// abort), vibration and keep-alive. The simulated strap holds two sessions.

#include <cmath>
#include <limits>
#include <set>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/sensordata/VLVorlaHRActivitySession.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "sim/ble/SimMotionStrap.h"

namespace explorer {

namespace {

using sim::ble::SimMotionStrap;

// How the strap's answers end a request: none is success; the library's own ends name their
// kind.
Outcome outcomeOf(const VLOptionalError& error) {
    if (!error)
        return Outcome::Success;
    switch (error->code) {
        case 5: return Outcome::TimedOut;
        case 6: return Outcome::Cancelled;
        default: return Outcome::Failure;
    }
}

std::string detailOf(const VLOptionalError& error) {
    return error ? error->text : std::string();
}

uint32_t startOf(const VLSessionSummaryPtr& summary) {
    return summary && summary->startTimestamp()
               ? VLVorlaPULSRXControlPointCh::getUnixTimetampSecondsFromDate(
                     *summary->startTimestamp())
               : 0;
}

// The strap's answers name the connection that received them, the one linked under the
// connection the application holds: the application looks up its own.
const VLSensorConnection* held(const VLHeartrateConnectionPtr& c) {
    if (!c)
        return nullptr;
    auto outer = c->heldConnection();
    return outer ? outer.get() : c.get();
}

class StrapStage : public BleStage {
  public:
    // The second session the strap holds, an hour after the first.
    static constexpr uint32_t kSecondSession = SimMotionStrap::kStoredSessionStart + 3600;
    // A command's writes and their answer time when the strap answers none.
    static constexpr platform::Duration kStrapCommandTime = std::chrono::seconds(35);

    StrapStage() : BleStage("strap", VL_SENSORTYPE_HEARTRATE) {}

    // The requests of one command and one answer; a calibration read or write takes a command
    // per part, and a list, download or dump streams its parts after its command.
    // The keep-alive's heart rate is a setpoint.
    Turn turnOf(const std::string& kind) const override {
        static const std::set<std::string> oneTurn = {"getType",    "setType", "resetCalibration",
                                                      "vibrate",    "keepActive", "current",
                                                      "close",      "erase",   "newest"};
        if (!oneTurn.count(kind))
            return {};
        return {"controlPoint", kind == "keepActive"};
    }

    // The strap's answers (FE, request, result) to the commands of one turn: carried out only
    // with result 1.
    std::optional<DeviceAnswer> deviceAnswer(const platform::ble::Uuid& characteristic,
                                             const platform::ble::Bytes& value) const override {
        if (characteristic != characteristicUuid(0xE011) || value.size() < 3 || value[0] != 0xFE)
            return std::nullopt;
        const char* kind = kindOfOpcode(value[1]);
        if (!kind)
            return std::nullopt;
        return DeviceAnswer{kind, value[2] == 0x01};
    }
    bool answersRecorded(const std::string& kind) const override {
        return someOpcodeNames(kind, kindOfOpcode);
    }
    static const char* kindOfOpcode(uint8_t op) {
        switch (op) {
            case 0x0B: return "getType";
            case 0x0C: return "setType";
            case 0x17: return "resetCalibration";
            case 0x1F: return "current";
            case 0x20: return "close";
            case 0x21: return "erase";
            case 0x22: return "newest";
            case 0x3D: return "vibrate";
            case 0x51: return "keepActive";
            default: return nullptr;
        }
    }

    sim::ble::PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        const auto personality = SimMotionStrap::Personality::draw(session().personalityOf(name));
        session().notePersonality(name, personality.describe());
        auto strap = std::make_shared<SimMotionStrap>(personality);
        strap->addStoredSession(kSecondSession);
        return sim::ble::motionStrap(identifier, strap);
    }

    struct Listener : VLHeartrateConnectionPULSRXDelegate, VLVorlaActivitySessionManagementDelegate {
        explicit Listener(StrapStage& stage) : stage(stage) {}
        StrapStage& stage;

        void end(const VLHeartrateConnectionPtr& c, const char* kind, const VLOptionalError& error) {
            stage.told([&stage = stage, c = held(c), kind, error] {
                stage.answer(c, kind, outcomeOf(error), detailOf(error));
            });
        }
        // Each answer once, in its newer form.
        bool respondsToSelector(std::string_view selector) const override {
            return selector != "hrPULSRXConnection:didReceiveCurrentActivityTypeSetting:" &&
                   selector != "hrPULSRXConnection:didCompleteGetCalibrationOperation:" &&
                   selector != "hrPULSRXConnection:didCompleteSetCalibrationOperation:";
        }
        void hrPULSRXConnectionDidGetActivityType(const VLHeartrateConnectionPtr& c, int64_t,
                                                  const VLOptionalError& e) override {
            end(c, "getType", e);
        }
        void hrPULSRXConnectionDidSetActivityType(const VLHeartrateConnectionPtr& c, int64_t,
                                                  const VLOptionalError& e) override {
            end(c, "setType", e);
        }
        void hrPULSRXConnectionDidGetActivityCalibration(const VLHeartrateConnectionPtr& c,
                                                         const VLCalibrationProfilePtr&,
                                                         const VLOptionalError& e) override {
            end(c, "getCalibration", e);
        }
        void hrPULSRXConnectionDidSetActivityCalibrationWithError(
            const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
            end(c, "setCalibration", e);
        }
        void hrPULSRXConnectionDidResetActivityCalibrationToDefaultsWithError(
            const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
            end(c, "resetCalibration", e);
        }
        void hrPULSRXConnectionDidPerformVibrationWithError(const VLHeartrateConnectionPtr& c,
                                                            const VLOptionalError& e) override {
            end(c, "vibrate", e);
        }
        void hrPULSRXConnectionDidSendKeepActiveWithError(const VLHeartrateConnectionPtr& c,
                                                          const VLOptionalError& e) override {
            end(c, "keepActive", e);
        }

        void sensorConnectionDidGetCurrentSessionInformation(const VLHeartrateConnectionPtr& c,
                                                             const VLSessionSummaryPtr&,
                                                             const VLOptionalError& e) override {
            end(c, "current", e);
        }
        void sensorConnectionDidForceCloseCurrentSession(const VLHeartrateConnectionPtr& c,
                                                         const VLSessionSummaryPtr&,
                                                         const VLOptionalError& e) override {
            end(c, "close", e);
        }
        void sensorConnectionDidEraseAllSessionsWithError(const VLHeartrateConnectionPtr& c,
                                                          const VLOptionalError& e) override {
            end(c, "erase", e);
        }
        void sensorConnectionDidGetNewestSessionTimestamp(const VLHeartrateConnectionPtr& c,
                                                          const VLOptionalDate&,
                                                          const VLOptionalError& e) override {
            end(c, "newest", e);
        }
        // A list, a download or a dump ends with its completion, or refused at its beginning.
        void sensorConnectionDidBeginActivitySessionListDownloadWithError(
            const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
            if (e)
                end(c, "list", e);
        }
        void sensorConnectionDidCompleteActivitySessionListDownload(
            const VLHeartrateConnectionPtr& c, const std::optional<VLSessionSummaryList>& sessions,
            const VLOptionalError& e) override {
            if (!e && sessions)
                stage.told([&stage = stage, c = held(c), list = *sessions] { stage.listed(c, list); });
            end(c, "list", e);
        }
        void sensorConnectionDidBeginActivitySessionDownloadWithError(
            const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
            if (e)
                stage.told([&stage = stage, c = held(c), e] { stage.downloadEnded(c, nullptr, e); });
        }
        void sensorConnectionDidCompleteActivitySessionDownload(const VLHeartrateConnectionPtr& c,
                                                                const VLSessionPtr& session,
                                                                const VLOptionalError& e) override {
            stage.told([&stage = stage, c = held(c), session, e] { stage.downloadEnded(c, session, e); });
        }
        void sensorConnectionDidBeginAllSessionStorageDownloadWithError(
            const VLHeartrateConnectionPtr& c, const VLOptionalError& e) override {
            if (e)
                end(c, "dump", e);
        }
        void sensorConnectionDidCompleteAllSessionStorageDownload(
            const VLHeartrateConnectionPtr& c, const VLOptionalBytes& storage,
            const VLOptionalError& e) override {
            if (!e)
                stage.told([&stage = stage, storage] { stage.dumped(storage); });
            end(c, "dump", e);
        }
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLHeartrateConnection>(unit.connection)) {
            c->setHeartrateConnectionPULSRXDelegate(listener);
            c->setActivitySessionManagementDelegate(listener);
        }
        return listener;
    }

    // What the application is told: while a request is asked from a second thread, its answer
    // may come on the main thread before the asking has returned: held until it has.
    void told(std::function<void()> what) {
        {
            std::lock_guard<std::mutex> lock(strapMutex_);
            if (session().onSecondThreadNow()) {
                held_.push_back(std::move(what));
                return;
            }
        }
        releaseHeld();
        what();
    }
    void releaseHeld() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard<std::mutex> lock(strapMutex_);
            held.swap(held_);
        }
        for (auto& what : held)
            what();
    }
    void check(Session& s) override {
        releaseHeld();
        BleStage::check(s);
    }

    // A request asked: a command's time-out counts once those asked before it have ended (the
    // ledger's rule). A calibration read or write takes a command per part, each
    // asked once the one before it has ended.
    void asked(Unit& unit, const std::string& surface, const std::string& kind, bool yes) {
        const int commands = kind == "getCalibration" || kind == "setCalibration" ? 2 : 1;
        ask(unit, surface, kind, yes, kControlPointTimeout + kStrapCommandTime * (commands - 1));
        releaseHeld();
    }

    // The sessions the last list of the unit's connection named (for downloads to ask).
    std::vector<VLSessionSummaryPtr> listedSessions(const Unit& unit) {
        std::lock_guard<std::mutex> lock(strapMutex_);
        return listed_[unit.connection.get()];
    }

    // A download asked: its answer is to be the session of `start`.
    void downloadAsked(Unit& unit, const std::string& surface, bool yes, uint32_t start) {
        if (yes && unit.connection) {
            std::lock_guard<std::mutex> lock(strapMutex_);
            downloads_[unit.connection.get()].push_back(start);
        }
        asked(unit, surface, "download", yes);
    }

  private:
    void listed(const VLSensorConnection* c, const VLSessionSummaryList& sessions) {
        if (!unitOf(c))
            return;
        // Only sessions the strap held are listed.
        for (const auto& s : sessions) {
            const uint32_t start = startOf(s);
            if (start != SimMotionStrap::kStoredSessionStart && start != kSecondSession)
                session().ledger().breach(rule::kForeignValue, "strap.sessions:list",
                                          "a session starting at " + std::to_string(start) +
                                              " listed, which the strap never held");
        }
        std::lock_guard<std::mutex> lock(strapMutex_);
        listed_[c] = sessions;
    }

    void downloadEnded(const VLSensorConnection* c, const VLSessionPtr& session,
                       const VLOptionalError& error) {
        std::optional<uint32_t> asked;
        {
            std::lock_guard<std::mutex> lock(strapMutex_);
            auto& waiting = downloads_[c];
            if (!waiting.empty()) {
                asked = waiting.front();
                waiting.pop_front();
            }
        }
        if (!error && asked) {
            // The session received is the one asked for, whole.
            const uint32_t got = startOf(session);
            const size_t entries = session ? session->datums().size() : 0;
            if (got != *asked || entries != 5)
                this->session().ledger().breach(
                    rule::kWrongAnswer, "strap.sessions:download",
                    "asked the session of " + std::to_string(*asked) + ", received " +
                        (session ? "the session of " + std::to_string(got) + " with " +
                                       std::to_string(entries) + " entries"
                                 : std::string("none")));
        }
        answer(c, "download", outcomeOf(error), detailOf(error));
    }

    void dumped(const VLOptionalBytes& storage) {
        // The whole storage is every session's file, whole.
        const size_t file = SimMotionStrap::storedSessionFile().size();
        const size_t size = storage ? storage->size() : 0;
        if (!storage || size % file != 0 || size / file > 2)
            session().ledger().breach(rule::kDataLost, "strap.sessions:dump",
                                      "the storage dumped holds " + std::to_string(size) +
                                          " bytes, not whole session files of " +
                                          std::to_string(file));
    }

    std::mutex strapMutex_;
    std::map<const VLSensorConnection*, std::vector<VLSessionSummaryPtr>> listed_;
    std::map<const VLSensorConnection*, std::deque<uint32_t>> downloads_;
    std::vector<std::function<void()>> held_;
};

// The activity types asked: the four the strap knows, and none it does.
const std::vector<int64_t> kActivityTypes{1, 5, 6, 7, 0, 4, -1, 255, 300};

// The unit's connection, and its heart-rate service when the request goes through that.
struct Target {
    StrapStage::Unit* unit = nullptr;
    std::shared_ptr<VLHeartrateConnection> connection;
    std::shared_ptr<VLBTLEHeartrateService> service;  // none: asked of the connection
};

Target target(Session& s, Draw& draw) {
    auto& stage = s.stage<StrapStage>();
    Target t;
    t.unit = &stage.unit(draw.next());
    t.connection = std::dynamic_pointer_cast<VLHeartrateConnection>(t.unit->connection);
    if (t.connection && draw.chance(0.3))
        t.service = t.connection->heartrateService();
    return t;
}

void askMode(Session& s, uint64_t arg) {
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto t = target(s, draw);
    if (!t.connection)
        return;
    const int64_t type = draw.pick(kActivityTypes);
    bool yes = false;
    const char* kind = "";
    switch (draw.below(3)) {
        case 0:
            kind = "getType";
            yes = t.service ? t.service->requestDeviceActivityModeSetting()
                            : draw.chance(0.5) ? t.connection->getActivityType()
                                               : t.connection->requestDeviceActivityModeSetting();
            break;
        case 1:
            kind = "setType";
            yes = t.service ? t.service->changeDeviceActivityModeSetting(type)
                            : draw.chance(0.5) ? t.connection->setActivityType(type)
                                               : t.connection->changeDeviceActivityModeSetting(type);
            break;
        default:
            kind = "resetCalibration";
            yes = t.service ? t.service->resetActivityCalibrationToDefaultsForActivityType(type)
                            : t.connection->resetActivityCalibrationToDefaultsForActivityType(type);
            break;
    }
    stage.asked(*t.unit, "strap.mode", kind, yes);
}

void askCalibration(Session& s, uint64_t arg) {
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto t = target(s, draw);
    if (!t.connection)
        return;
    const int64_t type = draw.pick(kActivityTypes);
    switch (draw.below(3)) {
        case 0: {
            const bool yes =
                t.service ? t.service->getMotionAnalysisCalibrationForActivityType(type)
                : draw.chance(0.5)
                    ? t.connection->getActivityCalibrationForActivityType(type)
                    : t.connection->getMotionAnalysisCalibrationForActivityType(type);
            stage.asked(*t.unit, "strap.calibration", "getCalibration", yes);
            break;
        }
        case 1: {
            // A profile of a type the strap knows, or none at all.
            VLCalibrationProfilePtr profile =
                draw.chance(0.8)
                    ? VLVorlaMotionAnalysisCalibrationProfile::makeCalibrationInstanceForActivityType(
                          draw.pick(std::vector<int64_t>{1, 5, 6, 7}))
                    : nullptr;
            const bool yes = t.service ? t.service->setMotionAnalysisCalibration(profile)
                             : draw.chance(0.5)
                                 ? t.connection->setActivityCalibration(profile)
                                 : t.connection->setMotionAnalysisCalibration(profile);
            stage.asked(*t.unit, "strap.calibration", "setCalibration", yes);
            break;
        }
        default: {
            // Ends the calibration commands under way with their own answers (cancelled): no
            // answer of its own.
            const bool yes = t.service ? t.service->cancelMotionAnalysisCalibrationCommand()
                                       : t.connection->cancelActivityCalibrationCommand();
            if (!yes)
                stage.asked(*t.unit, "strap.calibration", "cancel", false);
            break;
        }
    }
}

void askSessions(Session& s, uint64_t arg) {
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto t = target(s, draw);
    if (!t.connection)
        return;
    auto& c = *t.connection;
    auto* service = t.service.get();
    bool yes = false;
    const char* kind = "";
    switch (draw.below(8)) {
        case 0:
            kind = "list";
            yes = service ? service->requestActivitySessionList()
                          : draw.chance(0.5) ? c.beginActivitySessionListDownload()
                                             : c.requestActivitySessionList();
            break;
        case 1: {
            // A session the last list named, one the strap never held, one with no start, or
            // none at all.
            VLSessionSummaryPtr summary;
            auto listed = stage.listedSessions(*t.unit);
            const size_t pick = draw.below(5);
            if (pick < 2 && !listed.empty()) {
                summary = listed[draw.below(listed.size())];
            } else if (pick < 4) {
                summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
                if (pick == 2)
                    summary->setStartTimestamp(
                        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(
                            SimMotionStrap::kStoredSessionStart + 17));
            }
            const bool asked = service ? service->downloadSessionMatchingSummary(summary)
                               : draw.chance(0.5) ? c.beginActivitySessionDownloadWithSummary(summary)
                                                  : c.downloadSessionMatchingSummary(summary);
            stage.downloadAsked(*t.unit, "strap.sessions", asked, startOf(summary));
            return;
        }
        case 2:
            kind = "dump";
            yes = service ? service->dumpAllSessionStorage()
                          : draw.chance(0.5) ? c.beginAllSessionStorageDownload()
                                             : c.dumpAllSessionStorage();
            break;
        case 3:
            kind = "erase";
            yes = service ? service->eraseAllActivitySessions() : c.eraseAllActivitySessions();
            break;
        case 4:
            kind = "newest";
            yes = service ? service->getNewestSessionTimestamp() : c.getNewestSessionTimestamp();
            break;
        case 5:
            kind = "current";
            yes = service ? service->getCurrentSessionInformation()
                          : c.getCurrentSessionInformation();
            break;
        case 6:
            kind = "close";
            yes = service ? service->forceCloseCurrentSession() : c.forceCloseCurrentSession();
            break;
        default: {
            // Ends the list, download or dump under way with their own answers: none of its own.
            const bool aborted = service ? service->abortCurrentDownloadOperation()
                                         : c.abortCurrentDownloadOperation();
            if (!aborted)
                stage.asked(*t.unit, "strap.sessions", "abort", false);
            return;
        }
    }
    stage.asked(*t.unit, "strap.sessions", kind, yes);
}

void askDevice(Session& s, uint64_t arg) {
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto t = target(s, draw);
    if (!t.connection)
        return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (draw.chance(0.5)) {
        // Patterns of up to twelve steps (two more than the strap takes), none, and durations
        // out of range.
        std::vector<VLVibrationPatternEntry> pattern(draw.below(13));
        for (auto& step : pattern) {
            if (!draw.chance(0.1))
                step["onDuration"] = draw.pick(std::vector<double>{0.25, 0, -1, 4.0, 1e9, nan});
            if (!draw.chance(0.1))
                step["offDuration"] = draw.pick(std::vector<double>{0.5, 0, -2, 5.0, nan});
        }
        const bool yes = t.service ? t.service->performVibrationWithPattern(pattern)
                                   : t.connection->performVibrationWithPattern(pattern);
        stage.asked(*t.unit, "strap.device", "vibrate", yes);
    } else {
        const double value = draw.pick(std::vector<double>{
            120, 0, -5, 65535, 70000, nan, std::numeric_limits<double>::infinity()});
        const bool yes = t.service ? t.service->sendKeepActiveWithHRActiveSimulated(value)
                                   : t.connection->sendKeepActiveWithHRActiveSimulated(value);
        stage.asked(*t.unit, "strap.device", "keepActive", yes);
    }
}

}  // namespace

void addStrapRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<StrapStage>(); });
    tables.rows.push_back(
        {"strap.mode", askMode,
         {"VLHeartrateConnection::getActivityType",
          "VLHeartrateConnection::requestDeviceActivityModeSetting",
          "VLHeartrateConnection::setActivityType",
          "VLHeartrateConnection::changeDeviceActivityModeSetting",
          "VLHeartrateConnection::resetActivityCalibrationToDefaultsForActivityType",
          "VLBTLEHeartrateService::requestDeviceActivityModeSetting",
          "VLBTLEHeartrateService::changeDeviceActivityModeSetting",
          "VLBTLEHeartrateService::resetActivityCalibrationToDefaultsForActivityType"}});
    tables.rows.push_back(
        {"strap.calibration", askCalibration,
         {"VLHeartrateConnection::getActivityCalibrationForActivityType",
          "VLHeartrateConnection::getMotionAnalysisCalibrationForActivityType",
          "VLHeartrateConnection::setActivityCalibration",
          "VLHeartrateConnection::setMotionAnalysisCalibration",
          "VLHeartrateConnection::cancelActivityCalibrationCommand",
          "VLBTLEHeartrateService::getMotionAnalysisCalibrationForActivityType",
          "VLBTLEHeartrateService::setMotionAnalysisCalibration",
          "VLBTLEHeartrateService::cancelMotionAnalysisCalibrationCommand"}});
    tables.rows.push_back(
        {"strap.sessions", askSessions,
         {"VLHeartrateConnection::beginActivitySessionListDownload",
          "VLHeartrateConnection::requestActivitySessionList",
          "VLHeartrateConnection::beginActivitySessionDownloadWithSummary",
          "VLHeartrateConnection::downloadSessionMatchingSummary",
          "VLHeartrateConnection::beginAllSessionStorageDownload",
          "VLHeartrateConnection::dumpAllSessionStorage",
          "VLHeartrateConnection::eraseAllActivitySessions",
          "VLHeartrateConnection::getNewestSessionTimestamp",
          "VLHeartrateConnection::getCurrentSessionInformation",
          "VLHeartrateConnection::forceCloseCurrentSession",
          "VLHeartrateConnection::abortCurrentDownloadOperation",
          "VLBTLEHeartrateService::requestActivitySessionList",
          "VLBTLEHeartrateService::downloadSessionMatchingSummary",
          "VLBTLEHeartrateService::dumpAllSessionStorage",
          "VLBTLEHeartrateService::eraseAllActivitySessions",
          "VLBTLEHeartrateService::getNewestSessionTimestamp",
          "VLBTLEHeartrateService::getCurrentSessionInformation",
          "VLBTLEHeartrateService::forceCloseCurrentSession",
          "VLBTLEHeartrateService::abortCurrentDownloadOperation"}});
    tables.rows.push_back(
        {"strap.device", askDevice,
         {"VLHeartrateConnection::performVibrationWithPattern",
          "VLHeartrateConnection::sendKeepActiveWithHRActiveSimulated",
          "VLBTLEHeartrateService::performVibrationWithPattern",
          "VLBTLEHeartrateService::sendKeepActiveWithHRActiveSimulated"}});
}

}  // namespace explorer
