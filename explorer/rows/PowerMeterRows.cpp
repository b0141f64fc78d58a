// The power meter's own control points: the maker's factory and service requests (slopes,
// device information, capabilities, the paired ANT device, the accelerometer and temperature),
// the Cycling Power Control Point's manual zero and crank length, and the flywheel trainer's
// set-up and configuration commands. The simulated meter carries each out, refuses it in its
// own form (a value out of its range, or every request while it is unwilling), or never
// answers, and keeps a record of what it did: every answer told is held to that record.

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "explorer/rows/PowerTruth.h"
#include "sim/ble/ValueBytes.h"

namespace explorer {

namespace {

constexpr uint16_t kVendorControlPoint = 0xE005;
constexpr auto kMeterAnswerDelay = std::chrono::milliseconds(40);

uint16_t meterU16(const Bytes& b, size_t i) {
    return i + 1 < b.size() ? static_cast<uint16_t>(b[i] | b[i + 1] << 8) : 0;
}
uint32_t meterU32(const Bytes& b, size_t i) {
    return i + 3 < b.size() ? static_cast<uint32_t>(meterU16(b, i) | uint32_t{meterU16(b, i + 2)} << 16) : 0;
}

// The power meter behind both control points.
class SimMeter {
  public:
    // How it meets a request: carries it out (unless the value is beyond what it takes), refuses
    // every request in one of its own forms, or never answers.
    enum class Habit { Carries, RefusesNotSupported, RefusesFailed, RefusesWithoutStatus, Ignores };

    // One request as the meter met it.
    struct Act {
        std::string kind;
        bool carried = false;
        uint8_t status = 0;   // as the meter answered it (its result or status byte)
        double value = NAN;   // the value it set, or the value it answered
    };

    // How it answers a manual zero (drawn per meter): the standard answer with its offset,
    // the same with the maker's calibration data after it, or the maker's own six bytes (no
    // offset; strain ticks, temperature and an error parameter, non-zero when the zero failed).
    // Every `failEvery`-th zero fails (the crank moved), refused in one of the meter's forms.
    struct Personality {
        enum class ZeroAnswer { Standard, WithMakerData, Makers } zeroAnswer = ZeroAnswer::Standard;
        enum class ZeroRefusal {
            Failed,              // result 4, parameter 1 (zero failed)
            InvalidParameter,    // result 3
            ManufacturerError,   // result 4, parameter FF, the maker's company and its code
            MakersErrorParameter // result 1 in the maker's six bytes, error parameter 20 or 10
        } zeroRefusal = ZeroRefusal::Failed;
        int failEvery = 0;  // 0: every zero succeeds
        static Personality draw(uint64_t seed) {
            Personality p;
            if (seed == 0)
                return p;
            uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x7F4A7C15ull;
            auto next = [&x](uint64_t n) {
                x ^= x >> 29;
                x *= 0xBF58476D1CE4E5B9ull;
                x ^= x >> 32;
                return x % n;
            };
            p.zeroAnswer = static_cast<ZeroAnswer>(next(3));
            p.zeroRefusal = static_cast<ZeroRefusal>(next(4));
            static const int kEvery[] = {0, 1, 2, 3};
            p.failEvery = kEvery[next(4)];
            return p;
        }
        std::string describe() const {
            static const char* kAnswers[] = {"standard", "with the maker's data", "in the maker's form"};
            static const char* kRefusals[] = {"failed", "invalid parameter",
                                              "a manufacturer's error",
                                              "the maker's error parameter"};
            std::string text = std::string("zero answered ") +
                               kAnswers[static_cast<int>(zeroAnswer)];
            if (failEvery)
                text += ", every " + std::to_string(failEvery) + " zero(s) refused (" +
                        kRefusals[static_cast<int>(zeroRefusal)] + ")";
            return text;
        }
    };

    explicit SimMeter(Personality personality) : personality_(personality) {}

    void setHabit(Habit habit) {
        std::lock_guard<std::mutex> lock(mutex_);
        habit_ = habit;
    }
    std::vector<Act> actsSince(size_t& seen) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Act> out(acts_.begin() + static_cast<std::ptrdiff_t>(seen), acts_.end());
        seen = acts_.size();
        return out;
    }

    // The maker's control point: answers 01, request opcode, result, status, data.
    std::vector<Reply> vendor(const Uuid& cp, const Bytes& w) {
        if (w.empty())
            return {};
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t op = w[0];
        const std::string kind = vendorKind(op);
        if (kind.empty())
            return {Reply{cp, Bytes{0x01, op, 0x02, 0x00}, kMeterAnswerDelay}};
        if (habit_ == Habit::Ignores) {
            acts_.push_back({kind, false, 0xFF, NAN});
            return {};
        }
        if (habit_ != Habit::Carries)
            return {refusal(cp, op, kind)};
        // The maker's factory requests carry its code first.
        const bool factory = op == 0x03 || op == 0x04 || op == 0x05 || op == 0x07 || op == 0x09 ||
                             op == 0x0A || op == 0x0B || op == 0x0C;
        if (factory && (w.size() < 3 || w[1] != 0x5B || w[2] != 0x93))
            return {refusalOf(cp, op, kind, 3, 0x06)};
        const size_t at = factory ? 3 : 1;
        Bytes data;
        double value = NAN;
        uint8_t status = 0;
        switch (op) {
            case 0x03:
                strainTicks_ = static_cast<uint16_t>(1800 + (w.size() > at ? w[at] : 0));
                sim::ble::put16(data, strainTicks_);
                value = strainTicks_;
                break;
            case 0x04:
                slopeRaw_ = meterU16(w, at);
                value = slopeRaw_;
                break;
            case 0x05: {
                const auto raw = static_cast<int16_t>(meterU16(w, at));
                // A temperature slope beyond +-10 it cannot hold: refused by its result alone,
                // the status byte left at 0.
                if (raw > 10000 || raw < -10000)
                    return {refusalOf(cp, op, kind, 3, 0)};
                tempSlopeRaw_ = raw;
                value = raw / 1000.0;
                break;
            }
            case 0x06:
                antRadio_ = w.size() > 1 && w[1] != 0;
                value = antRadio_;
                break;
            case 0x07:
                if (meterU16(w, at) == 0)
                    return {refusalOf(cp, op, kind, 3, 0x03)};  // device number 0 is none
                antId_ = meterU16(w, at);
                serial_ = meterU32(w, at + 2);
                value = antId_;
                break;
            case 0x08:
                data.push_back(static_cast<uint8_t>(temperature_));
                value = temperature_;
                break;
            case 0x09:
                sim::ble::put16(data, slopeRaw_);
                sim::ble::put16(data, static_cast<uint16_t>(tempSlopeRaw_));
                data.push_back(dpot_);
                value = slopeRaw_;
                break;
            case 0x0A:
                sim::ble::put32(data, serial_);
                sim::ble::put16(data, antId_);
                value = antId_;
                break;
            case 0x0B:
                capabilities_ = meterU16(w, at);
                value = capabilities_;
                break;
            case 0x0C:
                sim::ble::put16(data, capabilities_);
                value = capabilities_;
                break;
            case 0x0D:
                // The answer's status byte names the channel type.
                if (w.size() < 4)
                    return {refusalOf(cp, op, kind, 3, 0)};
                paired_[w[1]] = meterU16(w, 2);
                status = w[1];
                value = paired_[w[1]];
                break;
            case 0x0E: {
                const uint8_t type = w.size() > 1 ? w[1] : 0;
                status = type;
                sim::ble::put16(data, paired_[type]);
                value = paired_[type];
                break;
            }
            case 0x0F: {
                // Answered by the state event of that channel type and device.
                const uint8_t type = w.size() > 1 ? w[1] : 0;
                const uint16_t id = meterU16(w, 2);
                const uint8_t state = paired_[type] == id && id != 0 ? 3 : 1;
                acts_.push_back({kind, true, 0, static_cast<double>(state)});
                Bytes event{0x0F, type, static_cast<uint8_t>(id & 0xFF),
                            static_cast<uint8_t>(id >> 8), state};
                return {Reply{cp, std::move(event), kMeterAnswerDelay}};
            }
            case 0x21:
                for (int16_t axis : accel_)
                    sim::ble::put16(data, static_cast<uint16_t>(axis));
                value = accel_[0] / 1000.0;
                break;
            case 0x80:
                value = meterU16(w, 1) / 1000.0;
                break;
            case 0x81:
                value = meterU16(w, 1);
                break;
            case 0x82:
                value = static_cast<int32_t>(meterU32(w, 1)) / 1000.0;
                break;
            case 0x83:
                value = meterU16(w, 1) / 100.0;
                break;
            default:
                break;
        }
        acts_.push_back({kind, true, status, value});
        Bytes answer{0x01, op, 0x01, status};
        answer.insert(answer.end(), data.begin(), data.end());
        return {Reply{cp, std::move(answer), kMeterAnswerDelay}};
    }

    // The Cycling Power Control Point: answers 20, request opcode, result, data (half
    // millimetres for the crank length).
    std::vector<Reply> cycling(const Uuid& cp, const Bytes& w) {
        if (w.empty())
            return {};
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t op = w[0];
        const std::string kind = op == 0x0C ? "zero" : op == 0x04 ? "setCrank" : op == 0x05 ? "readCrank" : "";
        if (kind.empty())
            return {Reply{cp, Bytes{0x20, op, 0x02}, kMeterAnswerDelay}};
        if (habit_ == Habit::Ignores) {
            acts_.push_back({kind, false, 0xFF, NAN});
            return {};
        }
        if (habit_ != Habit::Carries) {
            const uint8_t result = habit_ == Habit::RefusesNotSupported ? 2 : 4;
            acts_.push_back({kind, false, result, NAN});
            return {Reply{cp, Bytes{0x20, op, result}, kMeterAnswerDelay}};
        }
        Bytes answer{0x20, op, 0x01};
        switch (op) {
            case 0x0C:
                return {zero(cp)};
            case 0x04: {
                const double mm = meterU16(w, 1) * 0.5;
                // Cranks from 110 to 236.5 mm.
                if (w.size() < 3 || mm < 110 || mm > 236.5) {
                    acts_.push_back({kind, false, 3, mm});
                    return {Reply{cp, Bytes{0x20, op, 0x03}, kMeterAnswerDelay}};
                }
                crankHalfMm_ = meterU16(w, 1);
                acts_.push_back({kind, true, 1, mm});
                break;
            }
            default:
                sim::ble::put16(answer, crankHalfMm_);
                acts_.push_back({kind, true, 1, crankHalfMm_ * 0.5});
                break;
        }
        return {Reply{cp, std::move(answer), kMeterAnswerDelay}};
    }

    static std::string vendorKind(uint8_t op) {
        switch (op) {
            case 0x03: return "factoryCalibrate";
            case 0x04: return "slope";
            case 0x05: return "tempSlope";
            case 0x06: return "antRadio";
            case 0x07: return "assign";
            case 0x08: return "readTemperature";
            case 0x09: return "readCalibration";
            case 0x0A: return "readInfo";
            case 0x0B: return "capabilities";
            case 0x0C: return "readCapabilities";
            case 0x0D: return "setPaired";
            case 0x0E: return "readPaired";
            case 0x0F: return "pairedState";
            case 0x21: return "readAccelerometer";
            case 0x80: return "flywheelDrive";
            case 0x81: return "flywheelSpindown";
            case 0x82: return "flywheelDrag";
            case 0x83: return "flywheelInertia";
            default: return "";
        }
    }

  private:
    // A manual zero: it needs the crank still, and finds the offset of the moment.
    Reply zero(const Uuid& cp) {
        using P = Personality;
        const bool fails = personality_.failEvery && ++zeros_ % personality_.failEvery == 0;
        const auto ticks = static_cast<uint16_t>(strainTicks_ + zeros_);
        Bytes answer{0x20, 0x0C};
        if (fails) {
            uint8_t result = 4;
            switch (personality_.zeroRefusal) {
                case P::ZeroRefusal::Failed:
                    answer.insert(answer.end(), {0x04, 0x01});
                    break;
                case P::ZeroRefusal::InvalidParameter:
                    result = 3;
                    answer.insert(answer.end(), {0x03});
                    break;
                case P::ZeroRefusal::ManufacturerError:
                    answer.insert(answer.end(), {0x04, 0xFF, 0xBA, 0x01, 0x00, 0x07});
                    break;
                case P::ZeroRefusal::MakersErrorParameter:
                    answer.insert(answer.end(), {0x01, zeros_ % 2 ? uint8_t{0x20} : uint8_t{0x10}});
                    sim::ble::put16(answer, ticks);
                    answer.push_back(static_cast<uint8_t>(temperature_));
                    break;
            }
            acts_.push_back({"zero", false, result, NAN});
            return Reply{cp, std::move(answer), kMeterAnswerDelay};
        }
        answer.push_back(0x01);
        if (personality_.zeroAnswer == P::ZeroAnswer::Makers) {
            // No offset in the maker's form: the ticks and temperature of the gauge.
            answer.push_back(0x00);
            sim::ble::put16(answer, ticks);
            answer.push_back(static_cast<uint8_t>(temperature_));
            acts_.push_back({"zero", true, 1, 0.0});
            return Reply{cp, std::move(answer), kMeterAnswerDelay};
        }
        offset_ = static_cast<int16_t>(offset_ + 7);
        sim::ble::put16(answer, static_cast<uint16_t>(offset_));
        if (personality_.zeroAnswer == P::ZeroAnswer::WithMakerData) {
            answer.insert(answer.end(), {0x5D, 0x0E, 0x00});
            sim::ble::put16(answer, ticks);
            answer.push_back(static_cast<uint8_t>(temperature_));
        }
        acts_.push_back({"zero", true, 1, static_cast<double>(offset_)});
        return Reply{cp, std::move(answer), kMeterAnswerDelay};
    }

    Reply refusal(const Uuid& cp, uint8_t op, const std::string& kind) {
        switch (habit_) {
            case Habit::RefusesNotSupported:
                return refusalOf(cp, op, kind, 2, 0);
            case Habit::RefusesWithoutStatus:
                // Result "failed", its status byte left at 0: the result alone refuses.
                return refusalOf(cp, op, kind, 3, 0);
            default:
                return refusalOf(cp, op, kind, 3, 0x05);
        }
    }
    Reply refusalOf(const Uuid& cp, uint8_t op, const std::string& kind, uint8_t result,
                    uint8_t status) {
        acts_.push_back({kind, false, static_cast<uint8_t>(result == 2 ? 2 : status), NAN});
        return Reply{cp, Bytes{0x01, op, result, status}, kMeterAnswerDelay};
    }

    const Personality personality_;
    uint64_t zeros_ = 0;
    mutable std::mutex mutex_;
    Habit habit_ = Habit::Carries;
    std::vector<Act> acts_;
    uint16_t strainTicks_ = 1800;
    uint16_t slopeRaw_ = 10000;
    int16_t tempSlopeRaw_ = -250;
    uint8_t dpot_ = 77;
    uint32_t serial_ = 0x00A1B2C3;
    uint16_t antId_ = 4321;
    uint16_t capabilities_ = 0x0005;
    bool antRadio_ = true;
    int8_t temperature_ = 21;
    std::array<int16_t, 3> accel_{{12, -980, 40}};
    std::map<uint8_t, uint16_t> paired_;
    int16_t offset_ = 480;
    uint16_t crankHalfMm_ = 345;  // 172.5 mm
};

class PowerMeterStage;

// What the application hears of its meter's control points.
struct MeterListener : VLBikePowerDelegate, VLBikeTrainerDelegate {
    explicit MeterListener(PowerMeterStage& stage) : stage(stage) {}
    PowerMeterStage& stage;

    // A vendor answer: status 0 carried out.
    void vendor(const VLBikePowerConnectionPtr& c, const char* kind, uint8_t status,
                std::optional<double> value = std::nullopt);

    void cpmConnectionDidReceiveFactoryCalibrateResponse(const VLBikePowerConnectionPtr& c,
                                                         uint8_t status, uint16_t ticks) override {
        vendor(c, "factoryCalibrate", status, ticks);
    }
    void cpmConnectionDidReceiveSetSlopeResponse(const VLBikePowerConnectionPtr& c,
                                                 uint8_t status) override {
        vendor(c, "slope", status);
    }
    void cpmConnectionDidReceiveSetTemperatureSlopeResponse(const VLBikePowerConnectionPtr& c,
                                                            uint8_t status) override {
        vendor(c, "tempSlope", status);
    }
    void cpmConnectionDidReceiveAntIdResponse(const VLBikePowerConnectionPtr& c,
                                              uint8_t status) override {
        vendor(c, "assign", status);
    }
    void cpmConnectionDidReceiveReadTemperatureResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t status, int8_t t) override {
        vendor(c, "readTemperature", status, t);
    }
    void cpmConnectionDidReceiveReadCalibrationResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t status, float slope, float,
                                                        uint8_t) override {
        vendor(c, "readCalibration", status, std::lround(slope / 0.000002));
    }
    void cpmConnectionDidReceiveReadDeviceInfoResponse(const VLBikePowerConnectionPtr& c,
                                                       uint8_t status, uint32_t,
                                                       uint16_t antId) override {
        vendor(c, "readInfo", status, antId);
    }
    void cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(const VLBikePowerConnectionPtr& c,
                                                              uint8_t status) override {
        vendor(c, "capabilities", status);
    }
    void cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(const VLBikePowerConnectionPtr& c,
                                                               uint8_t status,
                                                               uint16_t caps) override {
        vendor(c, "readCapabilities", status, caps);
    }
    void cpmConnectionDidReceiveReadAccelerometerResponse(const VLBikePowerConnectionPtr& c,
                                                          uint8_t status, float x, float,
                                                          float) override {
        vendor(c, "readAccelerometer", status, x);
    }
    // The paired device's answers name the channel type in their status byte.
    void cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(const VLBikePowerConnectionPtr& c,
                                                             uint8_t status, int32_t) override;
    void cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(const VLBikePowerConnectionPtr& c,
                                                              uint8_t status, int32_t,
                                                              uint16_t id) override;
    void cpmConnectionDidReceivePairedAntDeviceState(const VLBikePowerConnectionPtr& c,
                                                     int32_t state, int32_t,
                                                     uint16_t) override;

    // The Cycling Power Control Point's: result 1 carried out.
    void cpmConnectionDidReceiveCalibrationResponse(
        const VLBikePowerConnectionPtr& c, const VLCPMCalibrationResponseObject& r) override;
    void cpmConnectionDidReceiveSetCrankLengthResponse(const VLBikePowerConnectionPtr& c,
                                                       uint8_t status) override;
    void cpmConnectionDidReceiveReadCrankLengthResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t status, float length) override;

    void cpmConnectionDidReceiveBraskSetProFlywheelEnabled(const VLBikePowerConnectionPtr& c,
                                                           bool pro, bool spindown,
                                                           bool success) override;
};

class PowerMeterStage : public BleStage {
  public:
    PowerMeterStage() : BleStage("powermeter", VL_SENSORTYPE_BIKE_POWER, 3) {}

    std::vector<std::string> families() const override { return {"powermeter", "flywheel"}; }

    // Each request takes one turn on its control point; settings a newer one replaces are
    // setpoints. The flywheel set-ups queue behind each other, apart from the control point.
    Turn turnOf(const std::string& kind) const override {
        static const std::set<std::string> setpoints = {"slope", "tempSlope", "capabilities",
                                                        "setPaired", "setCrank"};
        if (kind == "flywheel")
            return {};
        if (kind == "zero" || kind == "setCrank" || kind == "readCrank")
            return {"cycling", setpoints.count(kind) > 0};
        return {"vendor", setpoints.count(kind) > 0};
    }

    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        using namespace platform::ble;
        const auto name = unitName(index);
        const auto meterPersonality = SimMeter::Personality::draw(session().personalityOf(name));
        auto meter = std::make_shared<SimMeter>(meterPersonality);
        {
            std::lock_guard<std::mutex> lock(recordMutex_);
            records_[name].meter = meter;
        }
        PeripheralSpec p;
        p.identifier = identifier;
        p.name = "KURBEL " + std::to_string(index + 1);
        p.advertisement.localName = p.name;
        p.advertisement.serviceUuids = {Uuid::from16(0x1818)};
        auto powerMeter = std::make_shared<sim::ble::SimPowerMeter>(
            sim::ble::SimPowerMeter::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, powerMeter->personality().describe() + "; " +
                                            meterPersonality.describe());
        powerMeters_.add(name, powerMeter);
        sim::ble::NotifyScript measurements;
        measurements.period = 1s;
        measurements.generator = [powerMeter] { return powerMeter->nextMeasurement(); };
        const Uuid vendorPoint = characteristicUuid(kVendorControlPoint);
        const Uuid cyclingPoint = Uuid::from16(0x2A66);
        p.services = {{Uuid::from16(0x1818),
                       {{Uuid::from16(0x2A63), kPropertyNotify, {}, measurements},
                        {Uuid::from16(0x2A65), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
                        {Uuid::from16(0x2A5D), kPropertyRead,
                         {powerMeter->personality().location}, std::nullopt},
                        {cyclingPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
                        {vendorPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
        sim::ble::AnswerRule vendorRule;
        vendorRule.written = vendorPoint;
        vendorRule.respond = [meter, vendorPoint](const Bytes& w) { return meter->vendor(vendorPoint, w); };
        p.answers.push_back(std::move(vendorRule));
        sim::ble::AnswerRule cyclingRule;
        cyclingRule.written = cyclingPoint;
        cyclingRule.respond = [meter, cyclingPoint](const Bytes& w) {
            return meter->cycling(cyclingPoint, w);
        };
        p.answers.push_back(std::move(cyclingRule));
        return p;
    }

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<MeterListener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(unit.connection)) {
            c->setCpmDelegate(listener);
            c->setBtDelegate(listener);
        }
        return listener;
    }

    // Every meter takes up the habit.
    void setHabit(SimMeter::Habit habit) {
        std::lock_guard<std::mutex> lock(recordMutex_);
        for (auto& [name, record] : records_)
            record.meter->setHabit(habit);
    }

    // A value the application asked to set, of a kind: what the meter may set.
    void askedValue(const std::string& kind, double value) {
        std::lock_guard<std::mutex> lock(recordMutex_);
        askedValues_[kind].push_back(value);
    }

    // Each meter's record, brought up to date.
    void takeActs() {
        std::lock_guard<std::mutex> lock(recordMutex_);
        for (auto& [name, r] : records_) {
            for (auto& act : r.meter->actsSince(r.seenActs)) {
                if (act.carried) {
                    ++r.carried[act.kind];
                    if (!std::isnan(act.value))
                        r.answeredValues[act.kind].push_back(act.value);
                    checkSetValue(act);
                } else if (act.status != 0xFF) {
                    ++r.refused[act.kind][act.status];
                }
            }
        }
    }

    // An answer told: into the ledger, then held to what the meter did.
    void told(const VLSensorConnection* c, const std::string& kind, Outcome outcome,
              uint8_t status, std::optional<double> value) {
        takeActs();
        const std::string detail =
            "status " + std::to_string(status) + (value ? ", value " + std::to_string(*value) : "");
        // A meter that answers every write twice gives answers that name only their request
        // twice over: a repeat and the next request's answer cannot be told apart, so neither
        // the count nor the order of such answers is held.
        const auto token = twice_ ? answerIfWaiting(c, kind, outcome, detail)
                                  : answer(c, kind, outcome, detail);
        if (!token)
            return;
        const auto* unit = unitOf(c);
        std::lock_guard<std::mutex> lock(recordMutex_);
        auto it = unit ? records_.find(unit->name) : records_.end();
        if (it == records_.end())
            return;
        // Held to the record of the meter that connection serves.
        Record& r = it->second;
        auto& ledger = session().ledger();
        if (twice_) {
            if (outcome == Outcome::Success && value && !altered_ && !isAnsweredValue(r, kind, *value))
                ledger.wrongAnswer(*token, "told " + kind + " " + std::to_string(*value) +
                                               ", a value the meter never answered");
            return;
        }
        if (outcome == Outcome::Success) {
            if (++r.toldCarried[kind] > r.carried[kind])
                ledger.wrongAnswer(*token, "told carried out (" + kind + "), the meter carried out " +
                                               std::to_string(r.carried[kind]) + " of its kind and " +
                                               std::to_string(refusedOf(r, kind)) + " refused");
            if (value && !altered_ && !isAnsweredValue(r, kind, *value))
                ledger.wrongAnswer(*token, "told " + kind + " " + std::to_string(*value) +
                                               ", a value the meter never answered");
        } else if (outcome == Outcome::Failure && !altered_) {
            if (++r.toldRefused[kind] > refusedOf(r, kind))
                ledger.wrongAnswer(*token, "told refused (" + kind + ", status " +
                                               std::to_string(status) + "), the meter refused " +
                                               std::to_string(refusedOf(r, kind)) + " of its kind");
        }
    }

    // A flywheel set-up told: a success is a set-up the meter carried out (its spindown
    // parameters, which every set-up writes, and once the rest).
    void toldFlywheel(const VLSensorConnection* c, bool success) {
        takeActs();
        const auto token = answer(c, "flywheel", success ? Outcome::Success : Outcome::Failure);
        const auto* unit = unitOf(c);
        std::lock_guard<std::mutex> lock(recordMutex_);
        auto it = unit ? records_.find(unit->name) : records_.end();
        if (!token || !success || twice_ || it == records_.end())
            return;
        Record& r = it->second;
        if (++r.toldFlywheels > r.carried["flywheelSpindown"] || r.carried["flywheelInertia"] == 0 ||
            r.carried["flywheelDrive"] == 0 || r.carried["flywheelDrag"] == 0)
            session().ledger().wrongAnswer(
                *token, "told set up, the meter carried out " +
                            std::to_string(r.carried["flywheelInertia"]) + " inertia, " +
                            std::to_string(r.carried["flywheelDrive"]) + " drive, " +
                            std::to_string(r.carried["flywheelSpindown"]) + " spindown and " +
                            std::to_string(r.carried["flywheelDrag"]) + " drag steps for " +
                            std::to_string(r.toldFlywheels) + " set-ups told done");
    }

    void checkValues(Unit& unit) override { powerMeters_.checkValues(session(), unit); }

    // Silent, then back as a meter that started again: its counts, times and torque from 0.
    bool restartAfterSilence(Session& s, const std::string& device,
                             platform::Duration silence) override {
        return powerMeters_.restartAfterSilence(s, device, units(), silence);
    }

    void check(Session& session) override {
        BleStage::check(session);
        // A reply the world alters carries another value and status than the meter's.
        for (const auto& u : units())
        {
            const auto answers = session.bleWorld().conduct(u->identifier).answers;
            altered_ = altered_ || answers == sim::ble::Conduct::Answers::Altered;
            twice_ = twice_ || answers == sim::ble::Conduct::Answers::Twice;
        }
        takeActs();
    }

  private:
    // What one meter did, and what its connections were told.
    struct Record {
        std::shared_ptr<SimMeter> meter;
        size_t seenActs = 0;
        std::map<std::string, int> carried;
        std::map<std::string, std::map<uint8_t, int>> refused;
        std::map<std::string, int> toldCarried;
        std::map<std::string, int> toldRefused;
        std::map<std::string, std::vector<double>> answeredValues;
        int toldFlywheels = 0;
    };

    static int refusedOf(Record& r, const std::string& kind) {
        int n = 0;
        for (const auto& [status, count] : r.refused[kind])
            n += count;
        return n;
    }
    static bool isAnsweredValue(Record& r, const std::string& kind, double value) {
        for (double v : r.answeredValues[kind])
            if (std::fabs(v - value) <= 0.01 + std::fabs(v) * 1e-4)
                return true;
        return false;
    }
    // A setting the meter carried out holds a value the application asked (its encoding kept).
    void checkSetValue(const SimMeter::Act& act) {
        static const std::map<std::string, double> tolerance = {
            {"tempSlope", 0.0011}, {"slope", 0.5},          {"capabilities", 0.5},
            {"assign", 0.5},       {"setCrank", 0.26},       {"flywheelDrive", 0.0011},
            {"flywheelSpindown", 0.5}, {"flywheelDrag", 0.0011}, {"flywheelInertia", 0.011}};
        auto t = tolerance.find(act.kind);
        if (t == tolerance.end() || std::isnan(act.value) || altered_)
            return;
        auto it = askedValues_.find(act.kind);
        if (it != askedValues_.end())
            for (double v : it->second)
                if (std::fabs(v - act.value) <= t->second)
                    return;
        // The flywheel set-up writes values of its own choosing.
        if (act.kind.rfind("flywheel", 0) == 0 && setUpsAsked_)
            return;
        session().ledger().breach(rule::kWrongAnswer, "powermeter." + act.kind,
                                  "the meter was written " + act.kind + " " +
                                      std::to_string(act.value) +
                                      ", a value the application never asked");
    }

  public:
    void flywheelSetUpAsked() {
        std::lock_guard<std::mutex> lock(recordMutex_);
        setUpsAsked_ = true;
    }

  private:
    PowerMeters powerMeters_{"powermeter"};
    std::mutex recordMutex_;
    // By unit name.
    std::map<std::string, Record> records_;
    std::map<std::string, std::vector<double>> askedValues_;
    bool setUpsAsked_ = false;
    bool altered_ = false;
    bool twice_ = false;
};

// The library's own ends of a request: no answer, replaced by a newer one, refused by the radio.
Outcome meterEnd(uint8_t status, Outcome otherwise) {
    switch (status) {
        case VLTrainerResponseStatusNoAnswer:
            return Outcome::TimedOut;
        case VLTrainerResponseStatusReplaced:
            return Outcome::Cancelled;
        case VLTrainerResponseStatusRefused:
            return Outcome::Refused;
        default:
            return otherwise;
    }
}

void MeterListener::vendor(const VLBikePowerConnectionPtr& c, const char* kind, uint8_t status,
                           std::optional<double> value) {
    const Outcome outcome = meterEnd(status, status == 0 ? Outcome::Success : Outcome::Failure);
    stage.told(c.get(), kind, outcome, status, outcome == Outcome::Success ? value : std::nullopt);
}

void MeterListener::cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(
    const VLBikePowerConnectionPtr& c, uint8_t status, int32_t) {
    stage.told(c.get(), "setPaired", meterEnd(status, Outcome::Value), status, std::nullopt);
}

void MeterListener::cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(
    const VLBikePowerConnectionPtr& c, uint8_t status, int32_t, uint16_t) {
    stage.told(c.get(), "readPaired", meterEnd(status, Outcome::Value), status, std::nullopt);
}

void MeterListener::cpmConnectionDidReceivePairedAntDeviceState(const VLBikePowerConnectionPtr& c,
                                                                int32_t state, int32_t, uint16_t) {
    stage.told(c.get(), "pairedState", meterEnd(static_cast<uint8_t>(state), Outcome::Value),
               static_cast<uint8_t>(state), std::nullopt);
}

void MeterListener::cpmConnectionDidReceiveCalibrationResponse(
    const VLBikePowerConnectionPtr& c, const VLCPMCalibrationResponseObject& r) {
    const Outcome outcome = meterEnd(
        r.ucResponseStatus, r.bResponseSuccess ? Outcome::Success : Outcome::Failure);
    stage.told(c.get(), "zero", outcome, r.ucResponseStatus,
               outcome == Outcome::Success ? std::optional<double>(r.ssOffsetCompensation)
                                           : std::nullopt);
}

void MeterListener::cpmConnectionDidReceiveSetCrankLengthResponse(const VLBikePowerConnectionPtr& c,
                                                                  uint8_t status) {
    stage.told(c.get(), "setCrank",
               meterEnd(status, status == 1 ? Outcome::Success : Outcome::Failure), status,
               std::nullopt);
}

void MeterListener::cpmConnectionDidReceiveReadCrankLengthResponse(
    const VLBikePowerConnectionPtr& c, uint8_t status, float length) {
    const Outcome outcome = meterEnd(status, status == 1 ? Outcome::Success : Outcome::Failure);
    stage.told(c.get(), "readCrank", outcome, status,
               outcome == Outcome::Success ? std::optional<double>(length) : std::nullopt);
}

void MeterListener::cpmConnectionDidReceiveBraskSetProFlywheelEnabled(
    const VLBikePowerConnectionPtr& c, bool, bool, bool success) {
    stage.toldFlywheel(c.get(), success);
}

// The flywheel set-up waits for its four steps, each up to its own time-out, three times over,
// and for the set-ups asked before it.
constexpr platform::Duration kFlywheelTimeout = std::chrono::minutes(3);

// A row that asks one request of the meter's connection; `request` notes the values it asks to
// set (what the meter may then hold).
Row meterRow(const std::string& surface, std::vector<std::string> covers,
             std::function<Asked(PowerMeterStage&, VLBikePowerConnection&, Draw&)> request,
             platform::Duration timeout = BleStage::kControlPointTimeout) {
    return {surface,
            [surface, request, timeout](Session& s, uint64_t arg) {
                auto& stage = s.stage<PowerMeterStage>();
                Draw draw(arg);
                auto& unit = stage.unit(draw.next());
                auto c = std::dynamic_pointer_cast<VLBikePowerConnection>(unit.connection);
                if (!c)
                    return;
                const Asked asked = request(stage, *c, draw);
                if (asked.answerKind)
                    stage.ask(unit, surface, asked.answerKind, asked.yes, timeout);
                else
                    stage.askUntold(unit, surface, asked.yes);
            },
            std::move(covers)};
}

// A value to set, noted as asked when the library takes it.
template <class T>
Asked meterSetting(PowerMeterStage& stage, const char* kind, bool yes, T value, double asNoted) {
    (void)value;
    if (yes)
        stage.askedValue(kind, asNoted);
    return {yes, kind};
}

}  // namespace

void addPowerMeterRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<PowerMeterStage>(); });
    using C = VLBikePowerConnection;
    using S = PowerMeterStage;
    tables.rows.push_back(meterRow(
        "powermeter.factory",
        {"VLBikePowerConnectionPrivate::sendFactoryCalibrateRequest",
         "VLBikePowerConnectionPrivate::sendSetSlopeRequest",
         "VLBikePowerConnectionPrivate::sendSetTemperatureSlopeRequest",
         "VLBikePowerConnectionPrivate::sendAssignDeviceInfo",
         "VLBikePowerConnectionPrivate::sendSetDeviceCapabilitiesRequest",
         "VLBikePowerConnectionPrivate::sendEnableAntRadio",
         "VLBTLEBikePowerService::sendFactoryCalibrateRequest",
         "VLBTLEBikePowerService::sendSetSlopeRequest",
         "VLBTLEBikePowerService::sendSetTemperatureSlopeRequest",
         "VLBTLEBikePowerService::sendAssignDeviceInfo",
         "VLBTLEBikePowerService::sendSetDeviceCapabilitiesRequest",
         "VLBTLEBikePowerService::sendEnableAntRadio"},
        [](S& stage, C& c, Draw& d) -> Asked {
            switch (d.below(6)) {
                case 0:
                    return {c.sendFactoryCalibrateRequest(static_cast<uint8_t>(d.next())),
                            "factoryCalibrate"};
                case 1: {
                    const auto slope = d.pick(std::vector<uint16_t>{10000, 9500, 0, 65535});
                    return meterSetting(stage, "slope", c.sendSetSlopeRequest(slope), slope, slope);
                }
                case 2: {
                    const auto slope = d.pick(std::vector<float>{-0.25f, 1.5f, 0, -12.0f, 40.0f, NAN});
                    return meterSetting(stage, "tempSlope", c.sendSetTemperatureSlopeRequest(slope),
                                   slope, slope);
                }
                case 3: {
                    const auto number = d.pick(std::vector<uint16_t>{4321, 1, 0, 65535});
                    return meterSetting(stage, "assign",
                                   c.sendAssignDeviceInfo(number, static_cast<uint32_t>(d.next())),
                                   number, number);
                }
                case 4: {
                    const auto caps = static_cast<uint16_t>(d.next());
                    return meterSetting(stage, "capabilities", c.sendSetDeviceCapabilitiesRequest(caps),
                                   caps, caps);
                }
                default:
                    // Its answer reaches no delegate: the meter's record alone tells.
                    return {c.sendEnableAntRadio(d.chance(0.5))};
            }
        }));
    tables.rows.push_back(meterRow(
        "powermeter.read",
        {"VLBikePowerConnectionPrivate::sendReadTemperatureRequest",
         "VLBikePowerConnectionPrivate::sendReadCalibrationRequest",
         "VLBikePowerConnectionPrivate::sendReadDeviceInfoRequest",
         "VLBikePowerConnectionPrivate::sendReadDeviceCapabilitiesRequest",
         "VLBikePowerConnectionPrivate::sendReadAccelerometerRequest",
         "VLBTLEBikePowerService::sendReadTemperatureRequest",
         "VLBTLEBikePowerService::sendReadCalibrationRequest",
         "VLBTLEBikePowerService::sendReadDeviceInfoRequest",
         "VLBTLEBikePowerService::sendReadDeviceCapabilitiesRequest",
         "VLBTLEBikePowerService::sendReadAccelerometerRequest"},
        [](S&, C& c, Draw& d) -> Asked {
            switch (d.below(5)) {
                case 0:
                    return {c.sendReadTemperatureRequest(), "readTemperature"};
                case 1:
                    return {c.sendReadCalibrationRequest(), "readCalibration"};
                case 2:
                    return {c.sendReadDeviceInfoRequest(), "readInfo"};
                case 3:
                    return {c.sendReadDeviceCapabilitiesRequest(), "readCapabilities"};
                default:
                    return {c.sendReadAccelerometerRequest(), "readAccelerometer"};
            }
        }));
    tables.rows.push_back(meterRow(
        "powermeter.pairedAnt",
        {"VLBikePowerConnectionPrivate::sendSetPairedAntDeviceId",
         "VLBikePowerConnectionPrivate::sendReadPairedAntDeviceId",
         "VLBikePowerConnectionPrivate::sendRequestPairedAntDeviceState",
         "VLBTLEBikePowerService::sendSetPairedAntDeviceId",
         "VLBTLEBikePowerService::sendReadPairedAntDeviceId",
         "VLBTLEBikePowerService::sendRequestPairedAntDeviceState"},
        [](S&, C& c, Draw& d) -> Asked {
            const int32_t type = d.pick(std::vector<int32_t>{120, 121, 11});
            const auto id = d.pick(std::vector<uint16_t>{0, 777, 65535});
            switch (d.below(3)) {
                case 0:
                    return {c.sendSetPairedAntDeviceId(type, id), "setPaired"};
                case 1:
                    return {c.sendReadPairedAntDeviceId(type), "readPaired"};
                default:
                    return {c.sendRequestPairedAntDeviceState(type, id), "pairedState"};
            }
        }));
    tables.rows.push_back(meterRow(
        "powermeter.crank",
        {"VLBikePowerConnectionPrivate::sendSetCrankLengthRequest",
         "VLBikePowerConnectionPrivate::sendReadCrankLengthRequest",
         "VLBTLEBikePowerService::sendSetCrankLengthRequest",
         "VLBTLEBikePowerService::sendReadCrankLengthRequest"},
        [](S& stage, C& c, Draw& d) -> Asked {
            if (d.chance(0.4))
                return {c.sendReadCrankLengthRequest(), "readCrank"};
            const auto mm = d.pick(std::vector<float>{172.5f, 165, 175, 100, 240, 0, -5, NAN});
            return meterSetting(stage, "setCrank", c.sendSetCrankLengthRequest(mm), mm, mm);
        }));
    tables.rows.push_back(meterRow(
        "powermeter.zero",
        {"VLBikePowerConnection::setManualZeroCalibration",
         "VLBTLEBikePowerService::sendManualZeroRequest"},
        [](S&, C& c, Draw&) -> Asked { return {c.setManualZeroCalibration(), "zero"}; }));
    tables.rows.push_back(meterRow(
        "flywheel.setUp",
        {"VLBikePowerConnectionPrivate::braskSetProFlyWheelEnabled",
         "VLBTLEBikePowerService::braskSetProFlyWheelEnabled"},
        [](S& stage, C& c, Draw& d) -> Asked {
            stage.flywheelSetUpAsked();
            return {c.braskSetProFlyWheelEnabled(d.chance(0.5), d.chance(0.5)), "flywheel"};
        },
        kFlywheelTimeout));
    // The configuration's single steps, as an application may write them itself: their answers
    // reach no delegate, so the meter's record holds them to the values asked.
    tables.rows.push_back(meterRow(
        "flywheel.command",
        {"VLBikePowerConnectionPrivate::braskSetDriveCircumference",
         "VLBikePowerConnectionPrivate::braskSetSpindownParams",
         "VLBikePowerConnectionPrivate::braskSetDragParams",
         "VLBikePowerConnectionPrivate::braskSetMomentOfInertia",
         "VLBTLEBikePowerService::braskSetDriveCircumference",
         "VLBTLEBikePowerService::braskSetSpindownParams",
         "VLBTLEBikePowerService::braskSetDragParams",
         "VLBTLEBikePowerService::braskSetMomentOfInertia"},
        [](S& stage, C& c, Draw& d) -> Asked {
            Asked asked;
            switch (d.below(4)) {
                case 0: {
                    const auto circ = d.pick(std::vector<float>{2.105f, 0.5f, 0, 70.0f, -1});
                    asked = meterSetting(stage, "flywheelDrive",
                            c.braskSetDriveCircumference(circ, static_cast<uint8_t>(d.next())),
                            circ, circ);
                    break;
                }
                case 1: {
                    const auto first = static_cast<uint16_t>(d.next());
                    asked = meterSetting(stage, "flywheelSpindown",
                            c.braskSetSpindownParams(first, 1200, 9000, 40), first, first);
                    break;
                }
                case 2: {
                    const auto drag = d.pick(std::vector<float>{0.35f, -1.25f, 0, 3e6f, NAN});
                    asked = meterSetting(stage, "flywheelDrag", c.braskSetDragParams(drag, 0.5f),
                                         drag, drag);
                    break;
                }
                default: {
                    const auto moment = d.pick(std::vector<float>{0.25f, 12.5f, 0, 700.0f, -2});
                    asked = meterSetting(stage, "flywheelInertia",
                                         c.braskSetMomentOfInertia(moment), moment, moment);
                    break;
                }
            }
            // Each still takes its turn on the vendor control point.
            return {asked.yes};
        }));
    tables.events.push_back(
        {"powermeter.habit", [](Session& s, uint64_t arg) {
             using H = SimMeter::Habit;
             static const H kHabits[] = {H::Carries, H::RefusesNotSupported, H::RefusesFailed,
                                         H::RefusesWithoutStatus, H::Ignores};
             s.stage<PowerMeterStage>().setHabit(kHabits[arg % std::size(kHabits)]);
         },
         {area::kBle}});
}

}  // namespace explorer
