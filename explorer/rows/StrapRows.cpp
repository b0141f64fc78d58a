// The motion strap's requests, as an application asks them of the heart-rate connection it holds
// (or of that connection's heart-rate service): its activity mode, its motion-analysis
// calibration, its stored sessions (list, download, storage dump, erase, newest, current, close,
// abort), vibration and keep-alive; and the motion calibrators an application makes over that
// connection (running and walking, repetition counting, elliptical). The simulated strap holds
// two sessions.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <limits>
#include <set>
#include <utility>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorElliptical.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorXCounting.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/sensordata/VLVorlaHRActivitySession.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/settings/VLConnectorSettings.h"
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

// The strap's errors that tell its answer: a refusal of its own (a result other than done),
// or an answer too short for the success it tells.
constexpr const char* kStrapErrorDomain = "VLDeviceControlPointErrorDomain";
const std::set<std::string>& strapAnswerTexts() {
    static const std::set<std::string> texts = {"Command not supported", "Invalid parameter",
                                                "Operation failed",      "Device is busy",
                                                "Not an error",          "Malformed response"};
    return texts;
}

// The strap's refusals of a command it took in whole (a result of its own other than done).
const std::set<std::string>& strapRefusalTexts() {
    static const std::set<std::string> texts = {"Command not supported", "Operation failed",
                                                "Device is busy"};
    return texts;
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
        {
            std::lock_guard<std::mutex> lock(strapMutex_);
            straps_[index] = strap;
        }
        return sim::ble::motionStrap(identifier, strap);
    }

    struct Listener : VLHeartrateConnectionPULSRXDelegate, VLVorlaActivitySessionManagementDelegate {
        explicit Listener(StrapStage& stage) : stage(stage) {}
        StrapStage& stage;

        void end(const VLHeartrateConnectionPtr& c, const char* kind, const VLOptionalError& error) {
            stage.told([&stage = stage, c = held(c), kind, error] {
                stage.judgeEnd(stage.answer(c, kind, outcomeOf(error), detailOf(error)), error);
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
        // On every link the library sets the strap's clock first, a command of its own.
        noteOwnRequestOnEveryLink(s, "strap.deviceTime", kStrapCommandTime);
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

    // A request told ended (`token`, as answer() returned it) with `error`: an error in the
    // link's form is held to the writes the strap's link refused, a refusal in the strap's own
    // form to its answers.
    void judgeEnd(std::optional<Ledger::Token> token, const VLOptionalError& error) {
        if (!error)
            return;
        if (error->domain == kStrapErrorDomain && strapRefusalTexts().count(error->text))
            judgeDeviceRefusal(token, error->text);
        else
            judgeLinkError(token, error->domain, error->code);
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

    // ---- the motion calibrators ----

    // The calibrators the application made over one connection it holds (main thread only),
    // and what their uploads are to leave on the strap. An application for elliptical training
    // makes only the elliptical one: the others are null then.
    struct CalibratorListener;
    struct Calibrators {
        std::shared_ptr<VLVorlaMotionAnalysisCalibratorRunning> running;
        std::shared_ptr<VLVorlaMotionAnalysisCalibratorXCounting> counting;
        std::shared_ptr<VLVorlaMotionAnalysisCalibratorElliptical> elliptical;
        std::shared_ptr<VLHeartrateConnectionStrapLink> link;
        std::shared_ptr<CalibratorListener> listener;
        // Whether one of them calibrates the strap or waits for its upload there.
        bool busy() const {
            for (const auto* calibrator : all())
                if (calibrator->isCalibratingOrUploading())
                    return true;
            return false;
        }
        // One of those made (the elliptical one where the drawn one was not).
        VLVorlaMotionAnalysisCalibrator& pick(Draw& draw) const {
            switch (draw.below(3)) {
                case 0:
                    if (running)
                        return *running;
                    break;
                case 1:
                    if (counting)
                        return *counting;
                    break;
                default: break;
            }
            return *elliptical;
        }
        std::vector<VLVorlaMotionAnalysisCalibrator*> all() const {
            std::vector<VLVorlaMotionAnalysisCalibrator*> made;
            for (VLVorlaMotionAnalysisCalibrator* calibrator :
                 {static_cast<VLVorlaMotionAnalysisCalibrator*>(running.get()),
                  static_cast<VLVorlaMotionAnalysisCalibrator*>(counting.get()),
                  static_cast<VLVorlaMotionAnalysisCalibrator*>(elliptical.get())})
                if (calibrator)
                    made.push_back(calibrator);
            return made;
        }
    };
    struct CalibratorListener : VLVorlaMotionAnalysisCalibratorDelegate {
        CalibratorListener(StrapStage& stage, const VLSensorConnection* connection, size_t unit)
            : stage(stage), connection(connection), unit(unit) {}
        StrapStage& stage;
        const VLSensorConnection* connection;
        size_t unit;
        void vorlaMotionAnalysisCalibratorDidCompleteUploadingWithError(
            Calibrator& calibrator, const OptionalError& error) override {
            stage.uploadEnded(connection, unit, &calibrator, error, false);
        }
        // The running calibrator tells a default upload whose read of the strap failed as a
        // calibration it could not begin (a reset, in its words).
        void vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(
            Calibrator& calibrator, const VLError& error) override {
            stage.uploadEnded(connection, unit, &calibrator, error, true);
        }
        // A calibration's failure; the running calibrator also ends a default upload whose
        // strap held no profile to start from this way.
        void vorlaMotionAnalysisCalibratorDidFailCalibrationProcessWithError(
            Calibrator& calibrator, const VLError& error) override {
            stage.calibrationEnded(connection);
            stage.uploadEnded(connection, unit, &calibrator, error, true);
        }
    };

    // The unit's calibrators over the connection it holds now, made on first use (the
    // elliptical one alone should `ellipticalAlone` make them); none without a heart-rate
    // connection.
    Calibrators* calibrators(Unit& unit, bool ellipticalAlone = false) {
        auto c = std::dynamic_pointer_cast<VLHeartrateConnection>(unit.connection);
        if (!c)
            return nullptr;
        auto& entry = calibrators_[c.get()];
        if (!entry.link) {
            entry.link = std::make_shared<VLHeartrateConnectionStrapLink>(c);
            entry.listener = std::make_shared<CalibratorListener>(*this, c.get(), unit.index);
            if (!ellipticalAlone) {
                entry.running =
                    VLVorlaMotionAnalysisCalibratorRunning::initWithSensorConnection(entry.link);
                entry.counting =
                    VLVorlaMotionAnalysisCalibratorXCounting::initWithSensorConnection(entry.link);
            }
            entry.elliptical =
                VLVorlaMotionAnalysisCalibratorElliptical::initWithSensorConnection(entry.link);
            for (auto* calibrator : entry.all())
                calibrator->setDelegate(entry.listener);
        }
        return &entry;
    }

    // An upload asked of a calibrator (a profile, or the reset of `resetOf` to the strap's
    // defaults): a YES waits for its end; it is NO while a calibrator works on the strap.
    struct UploadAsked {
        size_t parts = 0;   // the calibration parts the strap had taken when it was asked
        size_t resets = 0;  // the resets it had carried out
        size_t unconfirmed = 0;  // the resets it had answered otherwise than done
        std::optional<uint8_t> resetOf;
        const VLVorlaMotionAnalysisCalibrator* calibrator = nullptr;
        bool readFirst = false;  // a default upload, which reads the strap's profile first
    };
    void uploadAsked(Unit& unit, const std::string& surface, bool yes, bool busy,
                     std::optional<uint8_t> resetOf,
                     const VLVorlaMotionAnalysisCalibrator& calibrator, bool readFirst = false) {
        // Its read, its parts (each a command) and the calibrator's time-out.
        const auto token = ask(unit, surface, "upload", yes, kControlPointTimeout + 3 * kStrapCommandTime);
        if (yes && busy)
            session().ledger().wrongAnswer(token, "an upload taken while a calibrator works on the strap");
        if (!yes || !unit.connection)
            return;
        auto strap = strapOf(unit.index);
        std::lock_guard<std::mutex> lock(strapMutex_);
        uploads_[unit.connection.get()].push_back(
            {strap ? strap->calibrationPartsWritten().size() : 0,
             strap ? strap->calibrationResets().size() : 0,
             strap ? strap->calibrationResetsUnconfirmed().size() : 0, resetOf, &calibrator,
             readFirst});
    }

    // An upload told ended: a success is what the strap carried out since it was asked (parts
    // of a profile taken, or the reset of that activity).
    // beginError: told as a calibration not begun or failed, which ends only a default upload
    // (it reads the strap first).
    void uploadEnded(const VLSensorConnection* connection, size_t unit,
                     const VLVorlaMotionAnalysisCalibrator* calibrator, const VLOptionalError& error,
                     bool beginError) {
        if (askingCalibrator_) {
            endsDuringAsk_.push_back([this, connection, unit, calibrator, error, beginError] {
                uploadEnded(connection, unit, calibrator, error, beginError);
            });
            return;
        }
        std::optional<UploadAsked> asked;
        {
            std::lock_guard<std::mutex> lock(strapMutex_);
            auto& waiting = uploads_[connection];
            if (beginError && (waiting.empty() || !waiting.front().readFirst ||
                               waiting.front().calibrator != calibrator))
                return;
            // A calibration that completes uploads its profile of its own accord.
            if (!beginError && waiting.empty() && begun_[connection] > 0) {
                --begun_[connection];
                return;
            }
            if (!waiting.empty()) {
                asked = waiting.front();
                waiting.pop_front();
            }
        }
        const auto token = answer(connection, "upload", error ? Outcome::Failure : Outcome::Success,
                                  detailOf(error));
        judgeEnd(token, error);
        if (!token || !asked)
            return;
        auto strap = strapOf(unit);
        if (!strap)
            return;
        if (error) {
            // A reset told refused (or answered malformed) by the strap: the strap answered a
            // reset of that activity so since it was asked, not only one of another asker's.
            if (!asked->resetOf || beginError || error->domain != kStrapErrorDomain ||
                !strapAnswerTexts().count(error->text))
                return;
            const auto unconfirmed = strap->calibrationResetsUnconfirmed();
            if (std::find(unconfirmed.begin() +
                              static_cast<std::ptrdiff_t>(std::min(asked->unconfirmed,
                                                                   unconfirmed.size())),
                          unconfirmed.end(), *asked->resetOf) == unconfirmed.end())
                session().ledger().wrongAnswer(
                    *token, "told " + error->text + ", but since it was asked the strap refused "
                            "no reset of activity " + std::to_string(*asked->resetOf));
            return;
        }
        std::string missing;
        if (asked->resetOf) {
            const auto resets = strap->calibrationResets();
            if (std::find(resets.begin() + static_cast<std::ptrdiff_t>(std::min(asked->resets, resets.size())),
                          resets.end(), *asked->resetOf) == resets.end())
                missing = "the strap reset no calibration of activity " + std::to_string(*asked->resetOf);
        } else if (strap->calibrationPartsWritten().size() <= asked->parts) {
            missing = "the strap took no part of a calibration profile";
        }
        if (!missing.empty())
            session().ledger().wrongAnswer(*token, "told uploaded, but since it was asked " + missing);
    }

    // An end told within the call that asks a calibrator (main thread): held until the ask is
    // recorded; with a NO, it is the call's own report of its refusal, and goes.
    void calibratorAskBegins() { askingCalibrator_ = true; }
    void calibratorAskEnds(bool yes) {
        askingCalibrator_ = false;
        auto ends = std::exchange(endsDuringAsk_, {});
        if (yes)
            for (auto& end : ends)
                end();
    }

    // A calibration begun (YES) ends failed, or uploads its profile when it completes.
    void calibrationBegun(const Unit& unit) {
        std::lock_guard<std::mutex> lock(strapMutex_);
        ++begun_[unit.connection.get()];
    }
    void calibrationEnded(const VLSensorConnection* connection) {
        std::lock_guard<std::mutex> lock(strapMutex_);
        if (begun_[connection] > 0)
            --begun_[connection];
    }

    // The application's own settings file, in a folder of this run's own (made on first use),
    // where it keeps the devices it connected to.
    VLConnectorSettings& applicationSettings() {
        if (!settings_) {
            settingsFolder_ = std::make_unique<Folder>();
            const std::string dir = settingsFolder_->path.string();
            settings_ = std::make_shared<VLConnectorSettings>(dir, dir, dir);
        }
        return *settings_;
    }
    // What that file holds now, as another program reads it.
    std::vector<VLRememberedDevice> rememberedInFile(VLSensorType type) {
        applicationSettings();
        const std::string dir = settingsFolder_->path.string();
        return VLConnectorSettings(dir, dir, dir).rememberedDevices(type);
    }

    std::shared_ptr<SimMotionStrap> strapOf(size_t index) {
        std::lock_guard<std::mutex> lock(strapMutex_);
        auto it = straps_.find(index);
        return it == straps_.end() ? nullptr : it->second;
    }

    void finish(Session& s) override {
        // The application lets go of its calibrators with its connections: each first abandons
        // its work, as an application that closes does.
        for (auto& [connection, entry] : calibrators_)
            if (entry.link)
                for (auto* calibrator : entry.all())
                    calibrator->abortCalibration();
        BleStage::finish(s);
    }

  private:
    // A scratch folder, removed with the stage.
    struct Folder {
        Folder() {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "explore-settings-XXXXXX").string();
            if (::mkdtemp(pattern.data()))
                path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    std::unique_ptr<Folder> settingsFolder_;
    std::shared_ptr<VLConnectorSettings> settings_;
    std::map<const VLSensorConnection*, Calibrators> calibrators_;
    std::map<const VLSensorConnection*, std::deque<UploadAsked>> uploads_;
    std::map<size_t, std::shared_ptr<SimMotionStrap>> straps_;
    std::map<const VLSensorConnection*, int> begun_;  // calibrations begun, not yet ended
    bool askingCalibrator_ = false;
    std::vector<std::function<void()>> endsDuringAsk_;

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
        judgeEnd(answer(c, "download", outcomeOf(error), detailOf(error)), error);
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

// The motion calibrators, as an application drives them over the connection it holds: uploads
// of default profiles (for an activity, a person, or the strap's own defaults), an upload tried
// again, calibrations begun (the elliptical one from a workout's steps and distance, which
// uploads its profile at once), continued and aborted, and the application's own calibration
// read, reset or activity type beside them. The calibrators' link asks the strap for them (its
// read and reset among their steps). Calibrators are the main thread's: asked there only.
// ellipticalAlone: the application makes only the elliptical calibrator, should it make its
// calibrators now.
void askCalibratorOf(Session& s, uint64_t arg, bool ellipticalAlone) {
    if (s.onSecondThreadNow())
        return;
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto& unit = stage.unit(draw.next());
    auto* calibrators = stage.calibrators(unit, ellipticalAlone);
    if (!calibrators)
        return;
    const bool busy = calibrators->busy();
    // Whether the call asked was taken (an abort and the link's requests: ends to hear).
    struct AskScope {
        StrapStage& stage;
        bool yes = true;
        ~AskScope() { stage.calibratorAskEnds(yes); }
    } scope{stage};
    stage.calibratorAskBegins();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto began = [&](const char* surface, bool yes) {
        scope.yes = yes;
        const auto token = s.ledger().asked(surface, unit.name, yes, {});
        if (yes)
            s.ledger().answered(token, Outcome::Value, "the calibration runs: its phases end it");
        if (yes && busy)
            s.ledger().wrongAnswer(token, "a calibration begun while a calibrator works on the strap");
        if (yes)
            stage.calibrationBegun(unit);
    };
    // Where the application made the elliptical calibrator alone, what it would ask of the
    // others is a calibration from a workout's steps and distance, or the elliptical one's own
    // begin and continue.
    const bool alone = !calibrators->running || !calibrators->counting;
    auto choice = draw.below(9);
    if (alone && choice <= 1)
        choice = 4;
    switch (choice) {
        case 0:
        case 1: {
            const int64_t activity = draw.pick(std::vector<int64_t>{0, 1, 0, 1, 5, -1});
            const int64_t gender = draw.pick(std::vector<int64_t>{0, 1, 2});
            const std::optional<double> stature =
                draw.pick(std::vector<std::optional<double>>{1.8, std::nullopt, 0.0, -1.0, nan});
            const bool yes = scope.yes =
                calibrators->running->uploadDefaultCalibrationProfileForActivity(activity, gender,
                                                                                 stature);
            stage.uploadAsked(unit, "strap.calibrator:defaultForActivity", yes, busy, std::nullopt,
                              *calibrators->running, true);
            return;
        }
        case 2: {
            auto& calibrator = calibrators->pick(draw);
            const bool yes = scope.yes = calibrator.uploadDefaultCalibrationProfile();
            stage.uploadAsked(unit, "strap.calibrator:reset", yes, busy,
                              static_cast<uint8_t>(calibrator._getActivityType()), calibrator);
            return;
        }
        case 3: {
            auto& calibrator = calibrators->pick(draw);
            const bool wasBusy = busy;
            const bool yes = scope.yes = calibrator.retryCalibrationProfileUpload();
            stage.uploadAsked(unit, "strap.calibrator:retry", yes, wasBusy, std::nullopt, calibrator);
            return;
        }
        case 4: {
            const int32_t steps = draw.pick(std::vector<int32_t>{1500, 99, 100, 0, -3, 3000});
            const float distance = draw.pick(std::vector<float>{1200.0f, 99.0f, 7000.0f, 0.0f,
                                                                std::numeric_limits<float>::quiet_NaN()});
            const bool yes = scope.yes =
                calibrators->elliptical->beginCalibrationWithStepcount(steps, distance);
            // A profile is made of enough steps over enough distance, each step a length a
            // person takes: anything else is refused.
            const double perStep = steps > 0 ? static_cast<double>(distance) / steps : 0.0;
            const bool makesProfile =
                steps > 99 && distance >= 100.0f && perStep >= 0.1 && perStep <= 2.0;
            if (yes && !makesProfile)
                s.ledger().breach(rule::kWrongAnswer, "strap.calibrator:elliptical",
                                  "a calibration from " + std::to_string(steps) + " steps over " +
                                      std::to_string(distance) + " m taken (YES)");
            // A profile computed goes up at once: the upload's end follows.
            stage.uploadAsked(unit, "strap.calibrator:elliptical", yes, busy, std::nullopt,
                              *calibrators->elliptical);
            return;
        }
        case 5:
            if (alone) {
                // The elliptical calibrator's own begin, with no workout to compute from.
                const bool yes = calibrators->elliptical->beginCalibration();
                scope.yes = yes;
                const auto token =
                    s.ledger().asked("strap.calibrator:beginElliptical", unit.name, yes, {});
                if (yes)
                    s.ledger().wrongAnswer(token, "a calibration of no steps over no distance taken");
                return;
            }
            if (draw.chance(0.5)) {
                began("strap.calibrator:beginRunning", calibrators->running->beginCalibration());
            } else if (draw.chance(0.5)) {
                began("strap.calibrator:beginCounting",
                      calibrators->counting->beginCalibrationForNewExercise());
            } else {
                // An exercise of an earlier calibration (one the application kept), or none.
                auto exercise =
                    draw.chance(0.5)
                        ? std::make_shared<VLVorlaMotionAnalysisCalibrationProfileXCounting>()
                        : nullptr;
                began("strap.calibrator:beginExisting",
                      calibrators->counting->beginCalibrationForExistingExercise(exercise));
            }
            return;
        case 6: {
            // The elliptical calibrator never pauses: it has nothing to go on with.
            auto& calibrator = alone ? static_cast<VLVorlaMotionAnalysisCalibrator&>(
                                           *calibrators->elliptical)
                                     : *calibrators->running;
            const bool yes = scope.yes = calibrator.continueCalibration();
            const auto token = s.ledger().asked("strap.calibrator:continue", unit.name, yes, {});
            if (yes && alone)
                s.ledger().wrongAnswer(token, "an elliptical calibration, which never pauses, "
                                              "taken to go on");
            else if (yes)
                s.ledger().answered(token, Outcome::Value, "the next phase runs");
            return;
        }
        case 7:
            // An upload under way ends, told; a calibration stops.
            calibrators->pick(draw).abortCalibration();
            return;
        default: {
            // The application's own command of a kind the calibrators send, on the connection
            // the calibrators' link drives, while a calibrator may talk to the strap: each
            // answer is its asker's, the calibrator's to the calibrator (its uploads above),
            // the application's to the connection's delegate.
            auto connection = std::dynamic_pointer_cast<VLHeartrateConnection>(unit.connection);
            if (!connection)
                return;
            const int64_t activity = draw.pick(std::vector<int64_t>{5, 6, 7, 8});
            switch (draw.below(3)) {
                case 0:
                    stage.asked(unit, "strap.calibration", "getCalibration",
                                connection->getActivityCalibrationForActivityType(activity));
                    return;
                case 1:
                    stage.asked(unit, "strap.mode", "resetCalibration",
                                connection->resetActivityCalibrationToDefaultsForActivityType(activity));
                    // Now and then a calibrator's reset right behind it: both on their way at
                    // once, each to be answered to its own asker.
                    if (draw.chance(0.5)) {
                        auto& calibrator = calibrators->pick(draw);
                        const bool yes = scope.yes = calibrator.uploadDefaultCalibrationProfile();
                        stage.uploadAsked(unit, "strap.calibrator:reset", yes, busy,
                                          static_cast<uint8_t>(calibrator._getActivityType()),
                                          calibrator);
                    }
                    return;
                default:
                    stage.asked(unit, "strap.mode", "setType", connection->setActivityType(activity));
                    return;
            }
        }
    }
}

void askCalibrator(Session& s, uint64_t arg) { askCalibratorOf(s, arg, false); }

// An application for elliptical training: only the elliptical calibrator is made on the
// connection it calibrates, whose paths then run with no other calibrator beside it.
void askEllipticalAlone(Session& s, uint64_t arg) { askCalibratorOf(s, arg, true); }

// The running calibrator's processing steps, asked by an application of its own with a recording
// it made (a point of contact time or cadence and the speed measured at it, or the phases'
// averages): each corrects the profile the calibrator holds so that its curve passes through
// the points, and refuses, failing the calibration, with no profile to correct, averages that
// are no measurement, or points that make no curve. Main thread only, and only while the
// calibrator works on no calibration or upload of its own.
void askRunningStep(Session& s, uint64_t arg) {
    if (s.onSecondThreadNow())
        return;
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto& unit = stage.unit(draw.next());
    auto* calibrators = stage.calibrators(unit);
    if (!calibrators || !calibrators->running || calibrators->busy())
        return;
    auto& running = *calibrators->running;
    using Profile = VLVorlaMotionAnalysisCalibrationProfileRunning;
    switch (draw.below(4)) {
        case 0: break;  // the profile the calibrator holds (none before it read one)
        case 1: running.setExistingCalibrationProfile(nullptr); break;
        default: running.setExistingCalibrationProfile(std::make_shared<Profile>(6)); break;
    }
    const auto profile = running.existingCalibrationProfile();
    running.setActivity(draw.chance(0.5) ? 0 : 1);
    running.setGender(draw.chance(0.5) ? 0 : 1);
    running.setStature(draw.pick(std::vector<double>{180, 165, 0}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Measured points: contact times (s) or cadences (steps a minute), and speeds (m/s).
    // Mostly measurements, some that are none.
    auto value = [&](std::vector<double> measured, std::vector<double> none) {
        return draw.chance(0.75) ? draw.pick(measured) : draw.pick(none);
    };
    auto contact = [&] { return value({0.2, 0.25, 0.3, 0.32}, {0.005, 0, nan}); };
    auto cadence = [&] { return value({90, 110, 130}, {0, nan}); };
    auto speed = [&] { return value({3.0, 3.5, 4.2, 1.5}, {0, -2, 1e39, nan}); };
    auto usable = [](double v) { return std::isfinite(v) && v >= 0.01 && v < 1e30; };

    struct Point {
        double x, speed;
    };
    std::vector<Point> points;  // those the corrected curve is to pass through
    bool walking = false;
    bool makesCurve = profile != nullptr;
    const char* step = "";
    bool yes = false;
    struct AskScope {
        StrapStage& stage;
        bool yes = false;
        ~AskScope() { stage.calibratorAskEnds(yes); }
    } scope{stage};
    stage.calibratorAskBegins();
    const double leg = running.legLength();
    switch (draw.below(4)) {
        case 0: {
            step = "runningPoint";
            const Point p{contact(), speed()};
            points = {p};
            makesCurve = makesCurve && usable(p.x) && usable(p.speed);
            yes = running.processRegularCalibrationRunningForMeasuredSpeed(p.speed, p.x);
            break;
        }
        case 1: {
            step = "walkingPoint";
            walking = true;
            const Point p{cadence(), speed()};
            points = {p};
            makesCurve = makesCurve && usable(p.x) && usable(p.speed) && leg > 0.1;
            yes = running.processRegularCalibrationWalkingForMeasuredSpeed(p.speed, p.x);
            break;
        }
        case 2: {
            // The first phase's averages make the point (a phase more is none of its business).
            step = "regular";
            walking = running.activity() != 0;
            std::vector<double> xs, speeds;
            const size_t phases = draw.below(3);
            for (size_t i = 0; i < phases; ++i) {
                xs.push_back(walking ? cadence() : contact());
                speeds.push_back(speed());
            }
            if (draw.chance(0.2))
                speeds.push_back(speed());  // a speed of no phase
            if (!xs.empty())
                points = {{xs.front(), speeds.front()}};
            makesCurve = makesCurve && !xs.empty() && xs.size() == speeds.size() &&
                         usable(xs.front()) && usable(speeds.front()) && (!walking || leg > 0.1);
            running.setMaDataPhaseAverages(xs);
            running.setSpeedPhaseAverages(speeds);
            yes = running.processRegularCalibration();
            break;
        }
        default: {
            // Three running phases make a parabola through their points, when their contact
            // times are three.
            step = "extended";
            std::vector<double> xs, speeds;
            const size_t phases = draw.between(2, 3);
            for (size_t i = 0; i < phases; ++i) {
                xs.push_back(contact());
                speeds.push_back(speed());
                points.push_back({xs.back(), speeds.back()});
            }
            std::set<double> distinct(xs.begin(), xs.end());
            makesCurve = makesCurve && running.activity() == 0 && distinct.size() == 3;
            for (const auto& p : points)
                makesCurve = makesCurve && usable(p.x) && usable(p.speed);
            running.setMaDataPhaseAverages(xs);
            running.setSpeedPhaseAverages(speeds);
            yes = running.processExtendedCalibrationRunning();
            break;
        }
    }
    scope.yes = yes;
    const auto token = s.ledger().asked(std::string("strap.runningStep:") + step, unit.name, yes, {});
    if (yes && !profile) {
        s.ledger().wrongAnswer(token, "a correction taken with no profile to correct");
        return;
    }
    if (yes != makesCurve) {
        s.ledger().wrongAnswer(token, yes ? "a correction taken from points that make no curve"
                                          : "a correction refused whose points make a curve");
        return;
    }
    if (!yes)
        return;
    if (running.existingCalibrationProfile() != profile) {
        s.ledger().wrongAnswer(token, "told corrected, but the calibrator holds another profile");
        return;
    }
    // The corrected curve passes through every point it was made of (to the strap's floats).
    for (const auto& p : points) {
        const double through =
            walking ? profile->walkingCurveComponentsA() * p.x + profile->walkingCurveComponentsB()
                    : (profile->runningCurveComponentsA() * p.x + profile->runningCurveComponentsB()) * p.x +
                          profile->runningCurveComponentsC();
        if (!(std::fabs(through - p.speed) <= 1e-3 * std::max(1.0, std::fabs(p.speed)))) {
            s.ledger().wrongAnswer(token, "told corrected, but the curve gives " +
                                              std::to_string(through) + " m/s at " +
                                              std::to_string(p.x) + " where " +
                                              std::to_string(p.speed) + " m/s was measured");
            return;
        }
    }
    s.ledger().answered(token, Outcome::Value, "the curve passes through the measured points");
}

// The application keeps the straps it connected to in its own settings file: it remembers the
// connection it holds, forgets a strap (this one or one it never kept), or saves the file as it
// ends. A strap remembered is the first of its type in the file, read afresh as another program
// reads it; one forgotten is there once less; and the answers are held to what the application
// holds (a connection it ended is not remembered, one whose link is up is) and to what the file
// listed before.
void askRemember(Session& s, uint64_t arg) {
    if (s.onSecondThreadNow())
        return;
    auto& stage = s.stage<StrapStage>();
    Draw draw(arg);
    auto& unit = stage.unit(draw.next());
    auto& settings = stage.applicationSettings();
    const VLSensorType type = VL_SENSORTYPE_HEARTRATE;
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::toupper(static_cast<unsigned char>(x)) ==
                          std::toupper(static_cast<unsigned char>(y));
               });
    };
    switch (draw.below(3)) {
        case 0: {
            auto connection = unit.connection;
            if (!connection)
                return;
            const bool ended = unit.ended || s.ledger().isConnectionEnded(unit.name);
            const bool up = !ended && s.bleWorld().hasLink(unit.identifier) &&
                            s.ledger().isLinkUp(unit.name);
            const bool yes = settings.saveConnectionInfo(*connection);
            const auto token = s.ledger().asked("strap.remember:save", unit.name, yes, {});
            if (yes && ended) {
                s.ledger().wrongAnswer(token, "a connection the application ended remembered");
            } else if (!yes && up) {
                s.ledger().wrongAnswer(token, "a connection whose link is up not remembered");
            } else if (yes) {
                const auto stored = stage.rememberedInFile(type);
                if (stored.empty() || !same(stored.front().deviceUUIDString, unit.identifier) ||
                    stored.front().networkType != VL_NETWORKTYPE_BTLE)
                    s.ledger().wrongAnswer(
                        token, "told remembered, but the file's first strap is " +
                                   (stored.empty() ? std::string("none")
                                                   : "\"" + stored.front().deviceUUIDString + "\""));
                else
                    s.ledger().answered(token, Outcome::Value, "first in the file");
            }
            return;
        }
        case 1: {
            VLRememberedDevice device;
            device.networkType = VL_NETWORKTYPE_BTLE;
            device.deviceUUIDString = draw.chance(0.7) ? unit.identifier
                                                       : "5D1E2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B";
            const auto before = stage.rememberedInFile(type);
            auto count = [&](const std::vector<VLRememberedDevice>& list) {
                return std::count_if(list.begin(), list.end(), [&](const VLRememberedDevice& d) {
                    return d.networkType == device.networkType &&
                           same(d.deviceUUIDString, device.deviceUUIDString);
                });
            };
            const bool listed = count(before) > 0;
            const bool yes = settings.removeRememberedDevice(device, type);
            const auto token = s.ledger().asked("strap.remember:forget", unit.name, yes, {});
            if (yes != listed) {
                s.ledger().wrongAnswer(token, yes ? "a strap the file does not list forgotten"
                                                  : "a strap the file lists not forgotten");
            } else if (yes) {
                const auto after = stage.rememberedInFile(type);
                if (count(after) != count(before) - 1 || after.size() != before.size() - 1)
                    s.ledger().wrongAnswer(token, "told forgotten, but the file lists " +
                                                      std::to_string(after.size()) + " straps, " +
                                                      std::to_string(count(after)) +
                                                      " of them this one, where it listed " +
                                                      std::to_string(before.size()) + " and " +
                                                      std::to_string(count(before)));
                else
                    s.ledger().answered(token, Outcome::Value, "gone from the file");
            }
            return;
        }
        default: {
            // Every change was written as it was made: the save has nothing left and succeeds,
            // and the file holds what the application does.
            const bool yes = settings.saveSettings();
            const auto token = s.ledger().asked("strap.remember:saveSettings", unit.name, yes, {});
            if (!yes)
                s.ledger().wrongAnswer(token, "a save to a folder of the application's own refused");
            else if (stage.rememberedInFile(type) != settings.rememberedDevices(type))
                s.ledger().wrongAnswer(token, "told saved, but the file holds other straps than "
                                              "the application");
            else
                s.ledger().answered(token, Outcome::Value, "the file holds the application's straps");
            return;
        }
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
        {"strap.calibrator", askCalibrator,
         {"VLVorlaMotionAnalysisCalibrator::beginCalibration",
          "VLVorlaMotionAnalysisCalibrator::continueCalibration",
          "VLVorlaMotionAnalysisCalibrator::retryCalibrationProfileUpload",
          "VLVorlaMotionAnalysisCalibrator::uploadDefaultCalibrationProfile",
          "VLVorlaMotionAnalysisCalibratorElliptical::beginCalibrationWithStepcount",
          "VLVorlaMotionAnalysisCalibratorRunning::uploadDefaultCalibrationProfileForActivity",
          "VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationForNewExercise",
          "VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationForExistingExercise",
          "VLMotionStrapLink::getActivityCalibrationForActivityType",
          "VLMotionStrapLink::resetActivityCalibrationToDefaultsForActivityType"}});
    tables.rows.push_back({"strap.ellipticalCalibrator", askEllipticalAlone});
    tables.rows.push_back(
        {"strap.remember", askRemember,
         {"VLConnectorSettings::saveConnectionInfo", "VLConnectorSettings::removeRememberedDevice",
          "VLConnectorSettings::saveSettings"}});
    tables.rows.push_back(
        {"strap.runningStep", askRunningStep,
         {"VLVorlaMotionAnalysisCalibratorRunning::processRegularCalibration",
          "VLVorlaMotionAnalysisCalibratorRunning::processRegularCalibrationRunningForMeasuredSpeed",
          "VLVorlaMotionAnalysisCalibratorRunning::processRegularCalibrationWalkingForMeasuredSpeed",
          "VLVorlaMotionAnalysisCalibratorRunning::processExtendedCalibrationRunning"}});
    tables.rows.push_back(
        {"strap.device", askDevice,
         {"VLHeartrateConnection::performVibrationWithPattern",
          "VLHeartrateConnection::sendKeepActiveWithHRActiveSimulated",
          "VLBTLEHeartrateService::performVibrationWithPattern",
          "VLBTLEHeartrateService::sendKeepActiveWithHRActiveSimulated"}});
}

}  // namespace explorer
