// The smart trainer: every trainer control operation of its bike power connection, and the
// spindown calibrator over it. The simulated trainer can hold its brake below a target (it
// then applies, and answers, less than asked), and a second trainer may join.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "explorer/rows/PowerTruth.h"
#include "sim/ble/SimTrainer.h"

namespace explorer {

namespace {

constexpr uint16_t kTrainerControlPoint = 0xE005;
// A calibration warms up, spins down twice and writes its factor: minutes, not seconds.
constexpr platform::Duration kCalibrationTimeout = std::chrono::minutes(15);

// A trainer answer's status: 0 carried out, the library's own for none and replaced, anything
// else the trainer's refusal.
Outcome outcomeOf(uint8_t status) {
    switch (status) {
        case 0:
            return Outcome::Success;
        case VLTrainerResponseStatusNoAnswer:
            return Outcome::TimedOut;
        case VLTrainerResponseStatusReplaced:
            return Outcome::Cancelled;
        default:
            return Outcome::Failure;
    }
}

std::string statusText(uint8_t status) {
    return "status " + std::to_string(status);
}

// Each mode is a kind of its own: a newer mode change replaces a waiting one of its own mode
// only (a newer target for the same mode), so the replaced one is known only by its mode.
const char* modeKind(VLTrainerMode mode) {
    switch (mode) {
        case VL_TRAINER_MODE_STANDARD: return "mode1";
        case VL_TRAINER_MODE_ERG: return "mode2";
        case VL_TRAINER_MODE_SIMULATION: return "mode3";
        case VL_TRAINER_MODE_RESISTANCE: return "mode4";
        case VL_TRAINER_MODE_FTP: return "mode5";
        default: return "mode";
    }
}
// Each feature's change is a kind of its own: a newer change of a feature replaces a waiting
// one of that feature only.
// (A feature the library cannot send, refused at once, has the kind of no feature.)
const char* featureKind(int feature) {
    static const auto kinds = [] {
        std::array<std::string, 256> all;
        for (size_t f = 0; f < all.size(); ++f)
            all[f] = "setFeature" + std::to_string(f);
        return all;
    }();
    return feature >= 0 && feature <= 255 ? kinds[static_cast<size_t>(feature)].c_str()
                                          : "setFeature";
}
bool isFeatureKind(const std::string& kind) {
    return kind.rfind("setFeature", 0) == 0;
}

bool isModeKind(const std::string& kind) {
    for (VLTrainerMode mode : {VL_TRAINER_MODE_STANDARD, VL_TRAINER_MODE_ERG,
                               VL_TRAINER_MODE_SIMULATION, VL_TRAINER_MODE_RESISTANCE,
                               VL_TRAINER_MODE_FTP})
        if (kind == modeKind(mode))
            return true;
    return false;
}

// The library's own statuses of an end the trainer never answered: its values can only be the
// request's own, as asked.
bool endsWithoutAnswer(uint8_t status) {
    return status == VLTrainerResponseStatusNoAnswer ||
           status == VLTrainerResponseStatusNotDelivered ||
           status == VLTrainerResponseStatusReplaced;
}

// A setting with one value, as an end tells it: `asked` as the trainer's field carries it (a
// grade and a wind speed clamped to their range, the wheel circumference in tenths), and how far
// the field's step lets the told value lie from it. None: not such a setting.
struct ToldSetting {
    double value;
    double step;
};
std::optional<ToldSetting> toldSettingOf(const std::string& kind, double asked) {
    if (kind == "mode 4 resistance")
        return ToldSetting{std::clamp(asked, 0.0, 1.0), 1.0 / 16383};
    if (kind == "mode 1 level" || kind == "readFeature")
        return ToldSetting{asked, 0};
    if (kind == "grade")
        return ToldSetting{std::clamp(asked, -1.0, 1.0), 1.0 / 32768};
    if (kind == "windSpeed")
        return ToldSetting{std::clamp(asked, -32.768, 32.767), 0.001};
    if (kind == "rolling")
        return ToldSetting{asked, 0.0001};
    if (kind == "windResistance" || kind == "setBrake")
        return ToldSetting{asked, 0.001};
    if (kind == "wheel")
        return ToldSetting{asked * 10, 1};
    return std::nullopt;
}

class TrainerStage;

struct TrainerListener : VLBikeTrainerDelegate,
                         VLBikePowerDelegate,
                         VLBikeTrainerSpindownCalibratorDelegate {
    explicit TrainerListener(TrainerStage& stage) : stage(stage) {}
    TrainerStage& stage;

    // `value`: the one value the end tells (`what` it is, when not `kind` itself). The token
    // of the request it ended, as the stage reckons it.
    std::optional<Ledger::Token> end(const VLBikePowerConnectionPtr& c, const char* kind,
                                     uint8_t status, const std::string& detail = {},
                                     std::optional<double> value = std::nullopt,
                                     const std::string& what = {});
    // A read the trainer never answered read nothing: told with none of the values an earlier
    // answer named (`told` describes what it was told with; empty: nothing).
    void readNothing(const std::optional<Ledger::Token>& token, uint8_t status,
                     const std::string& told);

    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode mode,
                                        const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override {
        std::string detail = "mode " + std::to_string(mode);
        for (const auto& [key, value] : params)
            detail += " " + key + "=" + std::to_string(value);
        // The mode, and the one value its answer names (none: the mode alone is held).
        std::string what = "mode " + std::to_string(mode);
        double value = NAN;
        for (const char* key : {VLTrainerModeParamsTargetWattsKey, VLTrainerModeParamsLevelKey,
                                VLTrainerModeParamsResistanceKey})
            if (auto it = params.find(key); it != params.end()) {
                what += std::string(" ") + key;
                value = it->second;
            }
        end(c, modeKind(mode), info.status, detail, value, what);
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& c, float grade,
                                         const VLTrainerResponseInfo& info) override {
        end(c, "grade", info.status, "grade " + std::to_string(grade), grade);
    }
    void cpmConnectionDidSetTrainerRollingResistance(const VLBikePowerConnectionPtr& c, float v,
                                                     const VLTrainerResponseInfo& info) override {
        end(c, "rolling", info.status, std::to_string(v), v);
    }
    void cpmConnectionDidSetTrainerWindResistance(const VLBikePowerConnectionPtr& c, float v,
                                                  const VLTrainerResponseInfo& info) override {
        end(c, "windResistance", info.status, std::to_string(v), v);
    }
    void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr& c, float v,
                                             const VLTrainerResponseInfo& info) override {
        end(c, "windSpeed", info.status, std::to_string(v), v);
    }
    void cpmConnectionDidSetTrainerWheelCircumference(const VLBikePowerConnectionPtr& c, uint16_t v,
                                                      const VLTrainerResponseInfo& info) override {
        end(c, "wheel", info.status, std::to_string(v), v);
    }
    void cpmConnectionDidReceiveTrainerReadModeResponse(
        const VLBikePowerConnectionPtr& c, VLTrainerMode mode, const VLTrainerModeParams& params,
        const VLTrainerResponseInfo& info) override {
        std::string values;
        for (const auto& [key, value] : params)
            values += " " + key + "=" + std::to_string(value);
        const auto token = end(c, "readMode", info.status, "mode " + std::to_string(mode) + values);
        readNothing(token, info.status,
                    mode != 0 || !params.empty() ? "mode " + std::to_string(mode) + values
                                                 : std::string());
    }
    void cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(
        const VLBikePowerConnectionPtr& c, uint8_t status) override {
        end(c, "antConnection", status);
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr& c, const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr& c,
                                                      float spindownTime, float,
                                                      uint16_t) override;
    void cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& c, int32_t status, int32_t feature, bool) override {
        end(c, featureKind(feature), static_cast<uint8_t>(status));
    }
    void cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& c, int32_t status, int32_t feature, bool) override {
        // The feature is the one asked, answered or not.
        end(c, "readFeature", static_cast<uint8_t>(status), "feature " + std::to_string(feature),
            feature);
    }
    void cpmConnectionDidReceiveTrainerTestOpticalResult(const VLBikePowerConnectionPtr& c,
                                                         bool success) override {
        end(c, "optical", success ? 0 : 2);
    }
    void cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(const VLBikePowerConnectionPtr& c,
                                                                  uint8_t status) override {
        end(c, "passcode", status);
    }
    void cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(
        const VLBikePowerConnectionPtr& c, uint8_t status) override {
        end(c, "resetPasscode", status);
    }
    void cpmConnectionDidReceiveTrainerEnableControlResponse(const VLBikePowerConnectionPtr& c,
                                                             uint8_t status) override {
        end(c, "enableControl", status);
    }
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr& c, float f,
                                                       const VLTrainerResponseInfo& info) override {
        end(c, "setBrake", info.status, std::to_string(f), f);
    }
    void cpmConnectionDidGetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr& c, float f,
                                                       const VLTrainerResponseInfo& info) override {
        const auto token = end(c, "getBrake", info.status, std::to_string(f));
        readNothing(token, info.status, std::isnan(f) ? std::string() : "factor " + std::to_string(f));
    }

    // The calibrator's ends.
    void bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationWithError(
        Calibrator& calibrator, const VLError& error) override;
    void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
        Calibrator& calibrator, const VLError& error) override;
    void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
        Calibrator& calibrator, const VLSpindownResultPtr& result,
        const std::optional<VLError>& error) override;
};

class TrainerStage : public BleStage {
  public:
    TrainerStage() : BleStage("trainer", VL_SENSORTYPE_BIKE_POWER, 3) {}

    std::vector<std::string> families() const override { return {"trainer", "spindown"}; }

    void build(Session& s) override {
        // Before the stage's own watch: an answer is counted once the write it answers is known.
        s.bleWorld().watchWrites([this](const sim::ble::WriteRecord& w) {
            if (w.characteristic == characteristicUuid(kTrainerControlPoint) &&
                w.value.size() >= 2 && w.value[0] == 0x54) {
                std::lock_guard<std::mutex> lock(featuresWrittenMutex_);
                featureWritten_[lowered(w.identifier)] = w.value[1];
            }
        });
        s.bleWorld().watchDeliveries(
            [this](const std::string& identifier, const Uuid& characteristic, const Bytes& value) {
                spindownAir(identifier, characteristic, value);
            });
        BleStage::build(s);
    }

    void check(Session& s) override {
        BleStage::check(s);
        judgeApplicationSpindowns();
    }

    // The application was told its spindown start accepted (`token`, on `connection`): the
    // trainer then runs that spindown and sends its result once those it accepted before have
    // theirs, on the same link.
    void applicationSpindownAccepted(const VLSensorConnection* connection,
                                     std::optional<Ledger::Token> token) {
        auto* unit = unitOf(connection);
        if (!unit)
            return;
        const auto link = session().bleWorld().linkChanges(unit->identifier);
        std::lock_guard<std::mutex> lock(spindownMutex_);
        ++applicationStarts_[connection];
        if (!token)
            return;
        int accepted = 0, results = 0;
        for (const auto& heard : spindownAir_[unit->identifier])
            if (heard.link == link)
                ++(heard.result ? results : accepted);
        // Its own acceptance is among those heard: the results before it are the others'.
        if (accepted <= results)
            return;
        applicationSpindowns_.push_back({*token, unit->name, unit->identifier, connection, link,
                                         accepted, applicationResults_[connection]});
    }

    // A spindown result told to the application: one its trainer sent, after a start of the
    // application's accepted, and not after the connection's end.
    void applicationSpindownResult(const VLSensorConnection* connection, double seconds) {
        told(connection, "spindownResult");
        auto* unit = unitOf(connection);
        if (!unit)
            return;
        int results = 0, starts = 0;
        {
            std::lock_guard<std::mutex> lock(spindownMutex_);
            results = ++applicationResults_[connection];
            starts = applicationStarts_[connection];
        }
        if (!sentSpindown(*unit, seconds)) {
            session().ledger().breach(rule::kForeignValue, "trainer.spindownResult",
                                      unit->name + " told a spindown of " +
                                          std::to_string(seconds) + " s that its trainer never sent");
        } else if (results > starts) {
            session().ledger().breach(
                rule::kSecondAnswer, "trainer.spindownResult",
                unit->name + " told the application spindown result " + std::to_string(results) +
                    " on its connection, where " + std::to_string(starts) +
                    " spindown start(s) of the application were told accepted");
        }
    }

    // Every trainer request but a mode read (a read per selector) and the optical test takes
    // one turn on the trainer's control point; the targets and settings are setpoints.
    Turn turnOf(const std::string& kind) const override {
        if (kind == "readMode" || kind == "optical" || kind == "calibration")
            return {};
        static const std::set<std::string> setpoints = {
            "grade", "rolling", "windResistance", "windSpeed", "wheel", "setBrake"};
        return {"controlPoint", setpoints.count(kind) > 0 || isModeKind(kind) || isFeatureKind(kind)};
    }

    // The trainer's answers (01, request, result, status, ...) of the requests whose opcodes
    // name one kind: carried out only with result 1 and status 0 (the optical test, which the
    // application hears as passed or not, with result 1).
    std::optional<DeviceAnswer> deviceAnswer(const Uuid& characteristic,
                                             const Bytes& value) const override {
        if (characteristic != characteristicUuid(kTrainerControlPoint) || value.size() < 4 ||
            value[0] != 0x01)
            return std::nullopt;
        const auto kind = kindOfOpcode(value[1]);
        if (!kind)
            return std::nullopt;
        // A mode read with a selector takes a read per value in the simulation and FTP modes:
        // each answer but the last asks for the next, and ends nothing.
        if (value[1] == 0x4A && value[2] == 1 && value.size() >= 6) {
            const uint8_t mode = value[4], selector = value[5];
            const bool nextToCome =
                (mode == 3 && (selector == 1 || selector == 2 || selector == 3 || selector == 4 ||
                               selector == 6)) ||
                (mode == 5 && (selector == 1 || selector == 7));
            if (nextToCome)
                return std::nullopt;
        }
        const bool carriedOut = value[2] == 1 && (value[1] == 0x50 || (value[3] & 0x7F) == 0);
        // A feature change's answer names its feature, unless it refuses (see deviceAnswerFrom).
        if (value[1] == 0x54)
            return value.size() >= 5 ? std::optional<DeviceAnswer>(DeviceAnswer{featureKind(value[4]), carriedOut})
                                     : std::nullopt;
        return DeviceAnswer{kind, carriedOut};
    }
    // A feature change's refusal names no feature: it answers the change written last, as the
    // trainer takes one request at a time.
    std::optional<DeviceAnswer> deviceAnswerFrom(const std::string& identifier, const Uuid& characteristic,
                                                 const Bytes& value) const override {
        auto answer = deviceAnswer(characteristic, value);
        if (answer || characteristic != characteristicUuid(kTrainerControlPoint) ||
            value.size() < 4 || value[0] != 0x01 || value[1] != 0x54)
            return answer;
        std::lock_guard<std::mutex> lock(featuresWrittenMutex_);
        const auto written = featureWritten_.find(lowered(identifier));
        if (written == featureWritten_.end())
            return std::nullopt;
        return DeviceAnswer{featureKind(written->second), false};
    }
    bool answersRecorded(const std::string& kind) const override {
        return someOpcodeNames(kind, kindOfOpcode) || isFeatureKind(kind);
    }
    // A calibrator asks modes, spindown starts and factors of its own on the connection.
    bool noAnswerHeldToAnswers(const VLSensorConnection* connection,
                               const std::string& kind) const override {
        std::lock_guard<std::mutex> lock(calibratedMutex_);
        return answersRecorded(kind) && !calibrated_.count(connection);
    }
    // Every request of the control point, by its opcode; "no answer" says the trainer got it,
    // "not delivered" that it never did (both the library's own statuses). A calibrator writes
    // requests of its own on its connection: more writes, so only "no answer" is held there.
    std::optional<std::string> requestKindOfWrite(const Uuid& characteristic,
                                                  const Bytes& value) const override {
        if (characteristic != characteristicUuid(kTrainerControlPoint) || value.empty())
            return std::nullopt;
        if (value[0] == 0x54)
            return value.size() >= 2 ? std::optional<std::string>(featureKind(value[1]))
                                     : std::nullopt;
        if (auto kind = kindOfOpcode(value[0]))
            return kind;
        return std::nullopt;
    }
    std::optional<bool> endSaysDelivered(const VLSensorConnection* connection,
                                         const std::string&, Outcome,
                                         const std::string& detail) const override {
        if (detail.rfind(statusText(VLTrainerResponseStatusNoAnswer), 0) == 0)
            return true;
        if (detail.rfind(statusText(VLTrainerResponseStatusNotDelivered), 0) == 0) {
            std::lock_guard<std::mutex> lock(calibratedMutex_);
            if (!calibrated_.count(connection))
                return false;
        }
        return std::nullopt;
    }
    // The simulation's settings: the library writes them only when the application asks (a
    // calibration writes modes and the brake strength factor of its own).
    std::optional<std::string> writtenKind(const Uuid& characteristic,
                                           const Bytes& value) const override {
        if (characteristic != characteristicUuid(kTrainerControlPoint) || value.empty() ||
            value[0] < 0x44 || value[0] > 0x48)
            return std::nullopt;
        return kindOfOpcode(value[0]);
    }
    static const char* kindOfOpcode(uint8_t op) {
        switch (op) {
            case 0x40: return modeKind(VL_TRAINER_MODE_RESISTANCE);
            case 0x41: return modeKind(VL_TRAINER_MODE_STANDARD);
            case 0x42: return modeKind(VL_TRAINER_MODE_ERG);
            case 0x43: return modeKind(VL_TRAINER_MODE_SIMULATION);
            case 0x4B: return modeKind(VL_TRAINER_MODE_FTP);
            case 0x44: return "rolling";
            case 0x45: return "windResistance";
            case 0x46: return "grade";
            case 0x47: return "windSpeed";
            case 0x48: return "wheel";
            case 0x49: case 0x5C: return "initSpindown";
            case 0x4A: return "readMode";
            case 0x4F: return "antConnection";
            case 0x50: return "optical";
            case 0x51: return "passcode";
            case 0x52: return "resetPasscode";
            case 0x53: return "enableControl";
            case 0x54: return "setFeature";
            case 0x55: return "readFeature";
            case 0x5B: return "setBrake";
            case 0x5D: return "getBrake";
            default: return nullptr;
        }
    }

    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        using namespace platform::ble;
        const auto name = unitName(index);
        const auto trainerPersonality =
            sim::ble::SimTrainer::Personality::draw(session().personalityOf(name));
        auto trainer = std::make_shared<sim::ble::SimTrainer>(trainerPersonality);
        trainers_[identifier] = trainer;
        PeripheralSpec p;
        p.identifier = identifier;
        p.name = "BRISKO " + std::to_string(index + 1);
        p.advertisement.localName = p.name;
        p.advertisement.serviceUuids = {Uuid::from16(0x1818)};
        // Its meter measures the power the brake holds, at the rear hub.
        auto personality =
            sim::ble::SimPowerMeter::Personality::draw(session().personalityOf(name));
        personality.location = 0x0D;
        auto n = std::make_shared<uint64_t>(0);
        auto powerMeter = std::make_shared<sim::ble::SimPowerMeter>(
            personality, [n, trainer] { return trainer->power((*n)++); });
        session().notePersonality(name, powerMeter->personality().describe() + "; " +
                                            trainerPersonality.describe());
        powerMeters_.add(name, powerMeter);
        sim::ble::NotifyScript measurements;
        measurements.period = 1s;
        measurements.generator = [powerMeter] { return powerMeter->nextMeasurement(); };
        const Uuid controlPoint = characteristicUuid(kTrainerControlPoint);
        p.services = {
            {Uuid::from16(0x1818),
             {{Uuid::from16(0x2A63), kPropertyNotify, {}, measurements},
              {Uuid::from16(0x2A65), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
              {Uuid::from16(0x2A5D), kPropertyRead, {0x0D}, std::nullopt},
              {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
        sim::ble::AnswerRule rule;
        rule.written = controlPoint;
        // Each trainer spins down in its own time (a second longer for the second one), and
        // its result comes that much later: never sooner than the coast-down it reports.
        auto sent = std::make_shared<std::vector<double>>();
        spindownsSent_[identifier] = sent;
        rule.respond = [trainer, controlPoint, index, sent](const Bytes& written) {
            auto replies = trainer->answer(controlPoint, written);
            for (auto& reply : replies)
                if (reply.value.size() >= 3 && reply.value[0] == 0x5A) {
                    const auto ms = static_cast<uint16_t>((reply.value[1] | reply.value[2] << 8) +
                                                          1000 * index);
                    reply.value[1] = static_cast<uint8_t>(ms & 0xFF);
                    reply.value[2] = static_cast<uint8_t>(ms >> 8);
                    reply.after += std::chrono::seconds(static_cast<int64_t>(index));
                    sent->push_back(ms / 1000.0);
                }
            return replies;
        };
        p.answers.push_back(std::move(rule));
        return p;
    }

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<TrainerListener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(unit.connection)) {
            c->setBtDelegate(listener);
            c->setCpmDelegate(listener);
        }
        return listener;
    }

    void checkValues(Unit& unit) override { powerMeters_.checkValues(session(), unit); }

    // Silent, then back as a trainer whose meter started again: its counts, times and torque
    // from 0.
    bool restartAfterSilence(Session& s, const std::string& device,
                             platform::Duration silence) override {
        return powerMeters_.restartAfterSilence(s, device, units(), silence);
    }

    std::shared_ptr<sim::ble::SimTrainer> trainer(const Unit& unit) {
        return trainers_[unit.identifier];
    }

    // The unit's calibrator over its current connection, made on first use.
    std::shared_ptr<VLBikeTrainerSpindownCalibrator> calibrator(Unit& unit) {
        auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(unit.connection);
        if (!c)
            return nullptr;
        {
            std::lock_guard<std::mutex> lock(calibratedMutex_);
            calibrated_.insert(c.get());
        }
        auto& entry = calibrators_[c.get()];
        if (!entry) {
            entry = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
                std::make_shared<VLBikePowerConnectionTrainerLink>(c));
            if (!entry)
                return nullptr;
            entry->setResultRecordSink([](const VLSpindownResultRecord&) {});
            entry->setDelegate(std::static_pointer_cast<TrainerListener>(unit.listener));
            calibratorConnection_[entry.get()] = c.get();
        }
        return entry;
    }

    // A start or reset call runs on `calibrator`: a begin or failure report it makes meanwhile
    // is its answer's reason (with NO) and is noted, not taken for the end of a request.
    void beginStart(const VLBikeTrainerSpindownCalibrator& calibrator) {
        starting_ = &calibrator;
        beginError_.reset();
    }
    // The begin error told inside the call, once the call has returned.
    std::optional<std::string> endStart() {
        starting_ = nullptr;
        auto error = std::move(beginError_);
        beginError_.reset();
        return error;
    }
    bool noteBeginError(const VLBikeTrainerSpindownCalibrator& calibrator, const VLError& error) {
        if (starting_ != &calibrator)
            return false;
        beginError_ = error.text;
        return true;
    }

    // The connection a calibrator works on.
    const VLSensorConnection* connectionOf(const VLBikeTrainerSpindownCalibrator& calibrator) {
        auto it = calibratorConnection_.find(&calibrator);
        return it == calibratorConnection_.end() ? nullptr : it->second;
    }

    // Whether the trainer of the unit has sent a spindown of that time.
    bool sentSpindown(const Unit& unit, double seconds) {
        for (double s : *spindownsSent_[unit.identifier])
            if (std::fabs(s - seconds) < 0.01)
                return true;
        return false;
    }

    // The application gives a calibration up: its start ends there, by the application's own
    // hand (the calibrator tells nothing of it).
    void abort(Unit& unit) {
        auto c = unit.connection;
        auto it = calibrators_.find(c.get());
        if (it == calibrators_.end() || !it->second)
            return;
        it->second->abortSpindown();
        endWaiting(c.get(), "calibration", Outcome::Cancelled, "given up by the application");
    }

    void finish(Session& session) override {
        for (auto& u : units())
            abort(*u);
        BleStage::finish(session);
    }

    // A setting of one value asked of `connection` (`token`), as its end tells it: until it
    // ends, an end of its kind told without the trainer's answer may be its.
    // `what` the value is, when not `kind` itself (a mode and the value it names; NaN: a
    // mode whose value is not held).
    void noteAskedValue(const VLSensorConnection* connection, const std::string& kind,
                        Ledger::Token token, double value, const std::string& what = {}) {
        std::lock_guard<std::mutex> lock(askedValuesMutex_);
        askedValues_[connection][kind].push_back({token, value, what.empty() ? kind : what});
    }
    struct AskedValue {
        Ledger::Token token;
        double value;
        std::string what;
    };
    std::vector<AskedValue> askedValuesWaiting(const VLSensorConnection* connection,
                                               const std::string& kind) {
        std::lock_guard<std::mutex> lock(askedValuesMutex_);
        return askedValues_[connection][kind];
    }
    // The request of `kind` whose end was told (`token`, as the stage reckons it) is waiting no
    // more. Which one a "replaced" ended is not always the one the stage reckons (requests of
    // one kind with different opcodes replace only their own opcode's): the first waiting one
    // whose values the end names goes, else the stage's.
    void askedValueEnded(const VLSensorConnection* connection, const std::string& kind,
                         Ledger::Token token, const std::string& what,
                         std::optional<double> told) {
        std::lock_guard<std::mutex> lock(askedValuesMutex_);
        auto& asked = askedValues_[connection][kind];
        auto it = std::find_if(asked.begin(), asked.end(), [&](const AskedValue& a) {
            return told && a.what == what && namesAskedValue(what, *told, a.value);
        });
        if (it == asked.end())
            it = std::find_if(asked.begin(), asked.end(),
                              [&](const AskedValue& a) { return a.token == token; });
        if (it != asked.end())
            asked.erase(it);
    }
    // Whether `told` is the value a request of `what` that asked `asked` is told with.
    static bool namesAskedValue(const std::string& what, double told, double asked) {
        if (std::isnan(asked))
            return true;
        // A target in watts is told as the 16 bits its field carries.
        if (what == "mode 2 targetWatts")
            return std::fmod(told - asked, 65536) == 0;
        const auto setting = toldSettingOf(what, asked);
        return !setting || std::fabs(told - setting->value) <= setting->step * 1.5;
    }
    // An end told without the trainer's answer (none came, it never reached the trainer, a
    // newer one replaced it) tells the values its request asked: one of the settings of its
    // kind that were waiting (which of them ended cannot always be told), never one an earlier
    // answer named, nor none.
    void judgeValueOfEndWithoutAnswer(Ledger::Token token, const std::string& what, double told,
                                      const std::vector<AskedValue>& waiting,
                                      const std::string& detail) {
        if (waiting.empty())
            return;
        std::string asked;
        for (const auto& w : waiting) {
            asked += (asked.empty() ? "" : ", ") + w.what + " " + std::to_string(w.value);
            if (w.what == what && namesAskedValue(what, told, w.value))
                return;
        }
        session().ledger().wrongAnswer(
            token, "told without the trainer's answer (" + detail + ") as " + what + " " +
                       std::to_string(told) + ", where the requests of its kind waiting asked " +
                       asked);
    }

  private:
    static std::string lowered(std::string identifier) {
        std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        return identifier;
    }
    // The feature of the last feature change written to each trainer (by identifier, lowered).
    mutable std::mutex featuresWrittenMutex_;
    std::map<std::string, uint8_t> featureWritten_;
    std::mutex askedValuesMutex_;
    std::map<const VLSensorConnection*, std::map<std::string, std::vector<AskedValue>>>
        askedValues_;

    PowerMeters powerMeters_{"trainer"};
    std::map<std::string, std::shared_ptr<sim::ble::SimTrainer>> trainers_;
    std::map<const VLSensorConnection*, std::shared_ptr<VLBikeTrainerSpindownCalibrator>>
        calibrators_;
    std::map<const VLBikeTrainerSpindownCalibrator*, const VLSensorConnection*>
        calibratorConnection_;
    std::map<std::string, std::shared_ptr<std::vector<double>>> spindownsSent_;
    // The connections a calibrator was made for (read where answers are told).
    mutable std::mutex calibratedMutex_;
    std::set<const VLSensorConnection*> calibrated_;
    const VLBikeTrainerSpindownCalibrator* starting_ = nullptr;
    std::optional<std::string> beginError_;

    // What each trainer sent that reached the library, as it came: a spindown start it accepted
    // or a spindown result, with the link it came on (one link's sends are lost with it).
    struct SpindownHeard {
        bool result = false;
        uint64_t link = 0;
        platform::MonoTime at{};
    };
    void spindownAir(const std::string& identifier, const Uuid& characteristic,
                     const Bytes& value) {
        if (characteristic != characteristicUuid(kTrainerControlPoint) || value.empty())
            return;
        const bool result = value[0] == 0x5A && value.size() >= 7;
        const bool accepted = value.size() >= 4 && value[0] == 0x01 &&
                              (value[1] == 0x49 || value[1] == 0x5C) && value[2] == 1 &&
                              (value[3] & 0x7F) == 0;
        if (!result && !accepted)
            return;
        const auto link = session().bleWorld().linkChanges(identifier);
        std::lock_guard<std::mutex> lock(spindownMutex_);
        spindownAir_[identifier].push_back({result, link, session().now()});
    }
    // A spindown start of the application's accepted: its result is the `position`-th the
    // trainer sends on `link`, told within a few seconds of reaching the library.
    struct ApplicationSpindown {
        Ledger::Token token;
        std::string device;
        std::string identifier;
        const VLSensorConnection* connection;
        uint64_t link;
        int position;
        int toldBefore;
    };
    void judgeApplicationSpindowns() {
        constexpr auto kResultWithin = std::chrono::seconds(5);
        auto& world = session().bleWorld();
        const auto now = session().now();
        std::vector<ApplicationSpindown> owed;
        {
            std::lock_guard<std::mutex> lock(spindownMutex_);
            auto it = applicationSpindowns_.begin();
            while (it != applicationSpindowns_.end()) {
                auto* unit = unitOf(it->connection);
                // A trainer answering otherwise than described, a link changed (what the
                // trainer still had to send went down with it) or a connection ended excuses.
                const bool excused = !unit || unit->connection.get() != it->connection ||
                                     unit->ended || it->connection->isEnding() ||
                                     world.linkChanges(it->identifier) != it->link ||
                                     world.conduct(it->identifier).answers !=
                                         sim::ble::Conduct::Answers::AsRuled;
                std::optional<platform::MonoTime> resultAt;
                int results = 0;
                for (const auto& heard : spindownAir_[it->identifier])
                    if (heard.result && heard.link == it->link && ++results == it->position)
                        resultAt = heard.at;
                if (excused || (resultAt && now >= *resultAt + kResultWithin)) {
                    if (!excused && applicationResults_[it->connection] == it->toldBefore)
                        owed.push_back(*it);
                    it = applicationSpindowns_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& o : owed)
            session().ledger().wrongAnswer(
                o.token, "the trainer of " + o.device + " accepted this spindown start and sent "
                         "its result on the same link, and no spindown result was told to the "
                         "application");
    }
    std::mutex spindownMutex_;
    std::map<std::string, std::vector<SpindownHeard>> spindownAir_;
    std::vector<ApplicationSpindown> applicationSpindowns_;
    std::map<const VLSensorConnection*, int> applicationStarts_;
    std::map<const VLSensorConnection*, int> applicationResults_;
};

std::optional<Ledger::Token> TrainerListener::end(const VLBikePowerConnectionPtr& c,
                                                  const char* kind, uint8_t status,
                                                  const std::string& detail,
                                                  std::optional<double> value,
                                                  const std::string& what) {
    const auto told = statusText(status) + (detail.empty() ? "" : ", " + detail);
    const auto waiting = stage.askedValuesWaiting(c.get(), kind);
    const auto token = stage.answer(c.get(), kind, outcomeOf(status), told);
    if (token) {
        stage.askedValueEnded(c.get(), kind, *token, what.empty() ? kind : what, value);
        if (value && endsWithoutAnswer(status))
            stage.judgeValueOfEndWithoutAnswer(*token, what.empty() ? kind : what, *value,
                                               waiting, told);
    }
    return token;
}

void TrainerListener::readNothing(const std::optional<Ledger::Token>& token, uint8_t status,
                                  const std::string& told) {
    if (token && endsWithoutAnswer(status) && !told.empty())
        stage.session().ledger().wrongAnswer(
            *token, "a read the trainer never answered (" + statusText(status) + ") told " + told +
                        ": it read nothing");
}

void TrainerListener::cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
    const VLBikePowerConnectionPtr& c, const VLTrainerResponseInfo& info) {
    const auto token = stage.answer(c.get(), "initSpindown", outcomeOf(info.status),
                                    statusText(info.status));
    if (info.status == 0)
        stage.applicationSpindownAccepted(c.get(), token);
}

void TrainerListener::cpmConnectionDidReceiveTrainerSpindownResult(
    const VLBikePowerConnectionPtr& c, float spindownTime, float, uint16_t) {
    stage.applicationSpindownResult(c.get(), spindownTime);
}

void TrainerListener::bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationWithError(
    Calibrator& calibrator, const VLError& error) {
    // Told inside the start call: the reason of its answer, not the end of a request.
    if (stage.noteBeginError(calibrator, error))
        return;
    stage.answer(stage.connectionOf(calibrator), "calibration", Outcome::Failure, error.text);
}

void TrainerListener::bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
    Calibrator& calibrator, const VLError& error) {
    // Told inside a reset call that answers NO: its reason.
    if (stage.noteBeginError(calibrator, error))
        return;
    stage.answer(stage.connectionOf(calibrator), "calibration", Outcome::Failure, error.text);
}

void TrainerListener::bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
    Calibrator& calibrator, const VLSpindownResultPtr& result,
    const std::optional<VLError>& error) {
    const auto* connection = stage.connectionOf(calibrator);
    stage.answer(connection, "calibration", error ? Outcome::Failure : Outcome::Success,
                 error ? error->text : std::string());
    auto* unit = stage.unitOf(connection);
    if (!result || !unit)
        return;
    // A result is made of its own trainer's spindowns, never another's.
    for (double time :
         {result->spindownTime, result->brakeOffSpindownTime, result->brakeOnSpindownTime})
        if (time > 0 && !stage.sentSpindown(*unit, time)) {
            stage.session().ledger().breach(
                rule::kForeignValue, "spindown.result",
                "the calibrator of " + unit->name + " finished with a spindown of " +
                    std::to_string(time) + " s that its trainer never sent");
            return;
        }
}

// What a trainer row asked: as Asked, and the one value a setting sets (none: not a setting of
// one value).
struct AskedSetting {
    bool yes = false;
    const char* answerKind = nullptr;
    std::optional<double> value;
    std::string what;  // what the value is, when not the answer kind itself
};

// A row that asks one request of a unit's trainer connection (a unit drawn first), as askRow
// does, and notes the value a setting asked.
Row settingRow(const std::string& surface, std::vector<std::string> covers,
               std::function<AskedSetting(VLBikePowerConnection&, Draw&)> request) {
    return {surface,
            [surface, request](Session& s, uint64_t arg) {
                auto& stage = s.stage<TrainerStage>();
                Draw draw(arg);
                auto& unit = stage.unit(draw.next());
                auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(unit.connection);
                if (!c)
                    return;
                const AskedSetting asked = request(*c, draw);
                const auto token = stage.ask(unit, surface, asked.answerKind, asked.yes);
                if (asked.yes && asked.value)
                    stage.noteAskedValue(c.get(), asked.answerKind, token, *asked.value,
                                         asked.what);
            },
            std::move(covers)};
}

}  // namespace

void addTrainerRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<TrainerStage>(); });

    // Values valid, at the edges of what a field carries, and beyond.
    tables.rows.push_back(settingRow(
        "trainer.setMode",
        {"VLBikePowerConnection::trainerSetErgMode", "VLBikePowerConnection::trainerSetFtpMode",
         "VLBikePowerConnection::trainerSetResistanceMode",
         "VLBikePowerConnection::trainerSetStandardMode",
         "VLBikePowerConnection::trainerSetSimMode", "VLBTLEBikePowerService::trainerSetErgMode",
         "VLBTLEBikePowerService::trainerSetFtpMode",
         "VLBTLEBikePowerService::trainerSetResistanceMode",
         "VLBTLEBikePowerService::trainerSetStandardMode",
         "VLBTLEBikePowerService::trainerSetSimMode"},
        [](VLBikePowerConnection& c, Draw& d) -> AskedSetting {
            static const std::vector<uint16_t> watts = {150, 250, 400, 0, 2000, 65535};
            switch (d.below(5)) {
                case 0: {
                    const uint16_t w = d.pick(watts);
                    return {c.trainerSetErgMode(w), modeKind(VL_TRAINER_MODE_ERG), w, "mode 2 targetWatts"};
                }
                case 1:
                    return {c.trainerSetFtpMode(d.pick(watts),
                                                d.pick(std::vector<uint16_t>{75, 100, 0, 65535})),
                            modeKind(VL_TRAINER_MODE_FTP), NAN, "mode 5"};
                case 2: {
                    const float r = d.pick(std::vector<float>{0.3f, 0.0f, 1.0f, -0.5f, 2.0f, NAN});
                    return {c.trainerSetResistanceMode(r), modeKind(VL_TRAINER_MODE_RESISTANCE), r, "mode 4 resistance"};
                }
                case 3: {
                    const int32_t level = d.pick(std::vector<int32_t>{3, 0, 9, -1, 256});
                    return {c.trainerSetStandardMode(level), modeKind(VL_TRAINER_MODE_STANDARD), level, "mode 1 level"};
                }
                default:
                    return {c.trainerSetSimMode(d.pick(std::vector<float>{80, 0, 300, -1}), 0.004f,
                                                d.pick(std::vector<float>{0.6f, 0, 70000.0f})),
                            modeKind(VL_TRAINER_MODE_SIMULATION), NAN, "mode 3"};
            }
        }));
    tables.rows.push_back(settingRow(
        "trainer.setSimulation",
        {"VLBikePowerConnection::trainerSetRollingResistance",
         "VLBikePowerConnection::trainerSetWindResistance",
         "VLBikePowerConnection::trainerSetGrade", "VLBikePowerConnection::trainerSetWindSpeed",
         "VLBikePowerConnection::trainerSetWheelCircumference",
         "VLBTLEBikePowerService::trainerSetRollingResistance",
         "VLBTLEBikePowerService::trainerSetWindResistance",
         "VLBTLEBikePowerService::trainerSetGrade", "VLBTLEBikePowerService::trainerSetWindSpeed",
         "VLBTLEBikePowerService::trainerSetWheelCircumference"},
        [](VLBikePowerConnection& c, Draw& d) -> AskedSetting {
            switch (d.below(5)) {
                case 0: {
                    const double v = d.pick(std::vector<double>{0.004, 0, 1.5, -0.1});
                    return {c.trainerSetRollingResistance(v), "rolling", v};
                }
                case 1: {
                    const float v = d.pick(std::vector<float>{0.6f, 0, 200.0f, -1});
                    return {c.trainerSetWindResistance(v), "windResistance", v};
                }
                case 2: {
                    float v = d.pick(std::vector<float>{0.05f, 0, -0.2f, 0.99f, 1.5f, -3.0f});
                    // Now and then a grade that is no number (an upstream reading gone wrong):
                    // the one grade the field cannot carry, drawn last so that the other
                    // values are drawn as before.
                    if (d.chance(0.125))
                        v = NAN;
                    return {c.trainerSetGrade(v), "grade", v};
                }
                case 3: {
                    const float v = d.pick(std::vector<float>{3.0f, 0, -30.0f, 500.0f});
                    return {c.trainerSetWindSpeed(v), "windSpeed", v};
                }
                default: {
                    const float v = d.pick(std::vector<float>{2096, 0, 6553.5f, 70000, -1});
                    return {c.trainerSetWheelCircumference(v), "wheel", v};
                }
            }
        }));
    tables.rows.push_back(
        settingRow("trainer.read",
                   {"VLBikePowerConnection::trainerReadMode",
                    "VLBikePowerConnection::trainerReadFeatureEnabledState",
                    "VLBTLEBikePowerService::trainerReadMode",
                    "VLBTLEBikePowerService::trainerReadModeWithParams",
                    "VLBTLEBikePowerService::trainerReadFeatureEnabledState"},
                   [](VLBikePowerConnection& c, Draw& d) -> AskedSetting {
                       if (d.chance(0.6))
                           return {c.trainerReadMode(), "readMode"};
                       const int feature = d.between(-1, 300);
                       return {c.trainerReadFeatureEnabledState(feature), "readFeature", feature};
                   }));
    tables.rows.push_back(askRow<TrainerStage, VLBikePowerConnection>(
        "trainer.setup",
        {"VLBikePowerConnection::trainerSetFeatureEnabledState",
         "VLBikePowerConnection::trainerRequestAntConnection",
         "VLBTLEBikePowerService::trainerSetFeatureEnabledState",
         "VLBTLEBikePowerService::trainerRequestAntConnection",
         "VLBikePowerConnectionPrivate::trainerSetPasscode",
         "VLBikePowerConnectionPrivate::trainerResetPasscode",
         "VLBikePowerConnectionPrivate::trainerEnableControl",
         "VLBikePowerConnectionPrivate::trainerTestOptical",
         "VLBTLEBikePowerService::trainerSetPasscode",
         "VLBTLEBikePowerService::trainerResetPasscode",
         "VLBTLEBikePowerService::trainerEnableControl",
         "VLBTLEBikePowerService::trainerTestOptical"},
        [](VLBikePowerConnection& c, Draw& d) -> Asked {
            switch (d.below(6)) {
                case 0: {
                    // Mostly a few features, so that one is changed again while others wait.
                    const int feature = d.chance(0.8) ? d.between(0, 3) : d.between(-1, 300);
                    return {c.trainerSetFeatureEnabledState(feature, d.chance(0.5)),
                            featureKind(feature)};
                }
                case 1:
                    return {c.trainerRequestAntConnection(
                                d.pick(std::vector<VLSensorType>{VL_SENSORTYPE_HEARTRATE,
                                                                 VL_SENSORTYPE_BIKE_SPEED_CADENCE,
                                                                 VL_SENSORTYPE_DISPLAY}),
                                static_cast<uint16_t>(d.next()), d.chance(0.5)),
                            "antConnection"};
                case 2:
                    return {c.trainerSetPasscode(static_cast<uint32_t>(d.next() % 10000), 0),
                            "passcode"};
                case 3:
                    return {c.trainerResetPasscode(), "resetPasscode"};
                case 4:
                    return {c.trainerEnableControl(d.chance(0.5),
                                                   static_cast<uint32_t>(d.next() % 10000)),
                            "enableControl"};
                default:
                    return {c.trainerTestOptical(), "optical"};
            }
        }));
    tables.rows.push_back(settingRow(
        "trainer.spindownCommand",
        {"VLBikePowerConnectionPrivate::trainerInitSpindown",
         "VLBikePowerConnectionPrivate::trainerInitBrakeOnSpindown",
         "VLBikePowerConnectionPrivate::trainerSetBrakeStrengthFactor",
         "VLBikePowerConnectionPrivate::trainerGetBrakeStrengthFactor",
         "VLBTLEBikePowerService::trainerInitSpindown",
         "VLBTLEBikePowerService::trainerInitBrakeOnSpindown",
         "VLBTLEBikePowerService::trainerSetBrakeStrengthFactor",
         "VLBTLEBikePowerService::trainerGetBrakeStrengthFactor"},
        [](VLBikePowerConnection& c, Draw& d) -> AskedSetting {
            switch (d.below(4)) {
                case 0:
                    return {c.trainerInitSpindown(), "initSpindown"};
                case 1:
                    return {
                        c.trainerInitBrakeOnSpindown(d.pick(std::vector<float>{0.5f, 0, 1, -1, 3})),
                        "initSpindown"};
                case 2: {
                    const float v = d.pick(std::vector<float>{1.0f, 0.5f, 0, -2, 100});
                    return {c.trainerSetBrakeStrengthFactor(v), "setBrake", v};
                }
                default:
                    return {c.trainerGetBrakeStrengthFactor(), "getBrake"};
            }
        }));
    tables.rows.push_back(
        {"spindown.start",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<TrainerStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto calibrator = stage.calibrator(unit);
             if (!calibrator)
                 return;
             // A start or reset ends the procedure still running on the calibrator, by the
             // application's own hand, as an abort does (the calibrator tells nothing of it).
             stage.endWaiting(unit.connection.get(), "calibration", Outcome::Cancelled,
                              "given up for a new start");
             bool yes = false;
             stage.beginStart(*calibrator);
             switch (draw.below(5)) {
                 case 0:
                     yes = calibrator->startSystemDragSpindown();
                     break;
                 case 1:
                     yes = calibrator->startBrakeStrengthSpindown();
                     break;
                 case 2:
                     yes = calibrator->startFactoryBrakeStrengthSpindown();
                     break;
                 case 3:
                     yes = calibrator->resetBrakeStrengthSpindownToDefault();
                     break;
                 default:
                     yes = calibrator->startBrakeStrengthSpindownWithWarmup(
                         draw.between(-1, 3), draw.chance(0.5), draw.chance(0.5), draw.chance(0.5));
                     break;
             }
             const auto beginError = stage.endStart();
             stage.ask(unit, "spindown.start", "calibration", yes, kCalibrationTimeout);
             // A start taken (YES) that failed at once: that failure is its end.
             if (yes && beginError)
                 stage.answer(unit.connection.get(), "calibration", Outcome::Failure, *beginError);
         },
         {"VLBikeTrainerSpindownCalibrator::startSystemDragSpindown",
          "VLBikeTrainerSpindownCalibrator::startBrakeStrengthSpindown",
          "VLBikeTrainerSpindownCalibrator::startFactoryBrakeStrengthSpindown",
          "VLBikeTrainerSpindownCalibrator::startBrakeStrengthSpindownWithWarmup",
          "VLBikeTrainerSpindownCalibrator::resetBrakeStrengthSpindownToDefault",
          "VLSpindownTrainerLink::trainerInitSpindown",
          "VLSpindownTrainerLink::trainerInitBrakeOnSpindown",
          "VLSpindownTrainerLink::trainerSetBrakeStrengthFactor",
          "VLSpindownTrainerLink::trainerSetStandardMode",
          "VLSpindownTrainerLink::cancelSpindownCommand",
          "VLBTLEBikePowerService::cancelSpindownCommand"}});
    // The application gives up a calibration (its start must then end).
    tables.events.push_back({"spindown.abort", [](Session& s, uint64_t arg) {
                                 auto& stage = s.stage<TrainerStage>();
                                 stage.abort(stage.unit(arg));
                             },
                             {area::kBle}});
    // The trainer refuses every command in its own answer form (its result byte, with or
    // without a status), or takes them again.
    tables.events.push_back(
        {"trainer.refuses", [](Session& s, uint64_t arg) {
             auto& stage = s.stage<TrainerStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             static const std::vector<std::optional<uint8_t>> results = {std::nullopt, 2, 3, 4};
             stage.trainer(unit)->setRefusal(draw.pick(results),
                                             draw.chance(0.5) ? 0 : static_cast<uint8_t>(0x03));
         },
         {area::kBle}});
    // The trainer's brake holds at most so many watts: a higher target is applied (and
    // answered) as that.
    tables.events.push_back(
        {"trainer.brakeLimit", [](Session& s, uint64_t arg) {
             auto& stage = s.stage<TrainerStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             static const std::vector<std::optional<uint16_t>> limits = {std::nullopt, 300, 180};
             stage.trainer(unit)->setMaximumTargetWatts(draw.pick(limits));
         },
         {area::kBle}});
}

}  // namespace explorer
