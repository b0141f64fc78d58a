// Sensors read each second, and the treadmill behind a running sensor.

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/proximity/VLProximityConnection.h"
#include "VLConnector/sensors/running/VLFootpodConnection.h"
#include "VLConnector/sensors/running/VLTreadmillControlPointCh.h"
#include "VLConnector/sensors/running/VLTreadmillDelegate.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "explorer/rows/TruthCheck.h"
#include "sim/ble/SimFootpod.h"
#include "sim/ble/SimHeartRateStrap.h"

namespace explorer {

namespace {

// ---- heart rate, proximity: values the application reads each second ----

class HeartRateStage : public BleStage {
  public:
    HeartRateStage() : BleStage("heartRate", VL_SENSORTYPE_HEARTRATE, 3) {}
    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto strap = std::make_shared<sim::ble::SimHeartRateStrap>(
            sim::ble::SimHeartRateStrap::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, strap->personality().describe());
        straps_[name] = strap;
        auto p = namedPeripheral(identifier, "PULSR " + std::to_string(10 + index),
                                 Uuid::from16(0x180D));
        sim::ble::NotifyScript beats;
        beats.period = 1s;
        beats.generator = [strap] { return strap->nextMeasurement(); };
        p.services = {{Uuid::from16(0x180D), {{Uuid::from16(0x2A37), kPropertyNotify, {}, beats}}}};
        return p;
    }
    std::shared_ptr<void> attach(Unit&) override { return nullptr; }
    void checkValues(Unit& unit) override {
        auto c = std::dynamic_pointer_cast<VLHeartrateConnection>(unit.connection);
        if (!c)
            return;
        auto data = c->getHeartrateData();
        checkDated(unit, data, Uuid::from16(0x2A37), "heartRate");
        if (!data || data->isDataStale())
            return;
        // The rate of the strap's last notification by the snapshot's time; one of "no reading"
        // leaves the rate before it (or none), never a rate of 0.
        std::optional<int> rate;
        std::string context;
        for (const auto& s : straps_[unit.name]->sent()) {
            if (s.sentAt > data->lastDataTime() + 0.001)
                break;
            if (s.rate)
                rate = s.rate;
            context = s.rate ? "" : "its last notification said it has no reading";
        }
        if (!rate && data->computedHeartrate() == 0) {
            reportUntrue(session(), "heartRate.rate", unit.name,
                         "heart rate of " + unit.name + " shown as 0 before the strap sent any "
                         "rate (" + context + ")");
            return;
        }
        if (rate)
            checkTrue(session(), "heartRate.rate", unit.name, "heart rate", data->computedHeartrate(),
                      *rate, 0.5, context);
        checkBeats(unit, *data);
    }

    // Every strap's beats count from 0 again.
    void afterSensorDataReset(Session&, double at) override {
        for (const auto& unit : units())
            if (unit->connection)
                beats_.restarted(unit->connection.get(),
                                 beatsMeasured(straps_[unit->name]->sent(), at), at);
    }

  private:
    // The beats the strap measured up to its last notification sent by `until` (seconds since
    // 2001).
    static double beatsMeasured(const std::vector<sim::ble::SimHeartRateStrap::Sent>& sent,
                                double until) {
        double beats = 0;
        for (const auto& s : sent) {
            if (s.sentAt > until + 0.001)
                break;
            beats = s.beatsMeasured;
        }
        return beats;
    }
    // The beats counted from the rate grow by no more than the strap measured since the
    // connection first showed them; a beat carried over from before, and the library's rounding,
    // aside.
    void checkBeats(Unit& unit, const VLHeartrateData& data) {
        const double shown = data.accumBeatCount();
        const double measured = beatsMeasured(straps_[unit.name]->sent(), data.lastDataTime());
        if (const double over = beats_.overgrowth(unit.connection.get(), shown, measured, 3,
                                                  data.lastDataTime())) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "beats counted of %s grew %.0f more than the strap measured since "
                          "they were first shown or reset (stretches of its rate between "
                          "notifications, a reset told done and not carried out)",
                          unit.name.c_str(), over);
            reportUntrue(session(), "heartRate.beats", unit.name, text);
        }
    }

    std::map<std::string, std::shared_ptr<sim::ble::SimHeartRateStrap>> straps_;
    CountedTotals beats_;
};

class ProximityStage : public BleStage {
  public:
    ProximityStage() : BleStage("proximity", VL_SENSORTYPE_PROXIMITY) {}
    PeripheralSpec describe(const std::string& identifier, size_t) override {
        auto p = namedPeripheral(identifier, "NAHTAG", Uuid::from16(0x1802));
        p.services = {{Uuid::from16(0x1802),
                       {{Uuid::from16(0x2A06), platform::ble::kPropertyWriteWithoutResponse, {},
                         std::nullopt}}},
                      {Uuid::from16(0x1803),
                       {{Uuid::from16(0x2A06), kPropertyRead | kPropertyWrite, {0x00},
                         std::nullopt}}},
                      {Uuid::from16(0x1804), {{Uuid::from16(0x2A07), kPropertyRead, {0x04},
                                               std::nullopt}}}};
        return p;
    }
    std::shared_ptr<void> attach(Unit&) override { return nullptr; }
};

// ---- the treadmill behind a running speed and cadence sensor ----

// The answer kind of a treadmill request opcode (as the rows record them).
const char* treadmillKind(uint8_t op) {
    switch (op) {
        case 0x03: return "readMode";
        case 0x05: return "readIncline";
        case 0x07: return "readWorkoutTime";
        case 0x09: return "readWorkoutType";
        // Each setting is a setpoint of its own: a newer one replaces only one of its kind.
        case 0x02: return "setMode";
        case 0x04: return "setIncline";
        case 0x06: return "setWorkoutTime";
        case 0x08: return "setWorkoutType";
        default: return "set";
    }
}

// The answer kind of a treadmill answer bit (VLTreadmillControlPointCh::Response).
const char* treadmillKindOfResponse(int32_t response) {
    for (uint8_t op = 0x02; op <= 0x09; ++op)
        if (response == VLTreadmillControlPointCh::responseForRequest(op))
            return treadmillKind(op);
    return "set";
}

// A treadmill: carries out what it is asked, or, once it turns to refusing (a treadmill busy
// with its own program), refuses everything in its own form: success byte 0 with a status of 0
// or its reason, a refused read with or without value bytes. It counts what it carried out, by
// answer kind: the library may tell no more successes than that.
struct Treadmill {
    uint8_t mode = 1;
    uint16_t incline = 0;
    uint32_t workoutTime = 0;
    uint8_t workoutType = 0;
    std::mutex mutex;  // answers come on the radio's queue, the checks on the main thread
    bool refusing = false;
    uint64_t refusals = 0;
    std::map<std::string, int> carried;

    void setRefusing(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        refusing = on;
    }
    int carriedOut(const std::string& kind) {
        std::lock_guard<std::mutex> lock(mutex);
        return carried[kind];
    }

    std::vector<Reply> answer(const Bytes& written) {
        const Uuid cp = characteristicUuid(0xE008);
        if (written.empty())
            return {};
        const uint8_t op = written[0];
        std::lock_guard<std::mutex> lock(mutex);
        if (refusing && op >= 0x02 && op <= 0x09) {
            const uint64_t n = refusals++;
            Bytes reply{0x01, op, 0x00, static_cast<uint8_t>(n % 3 == 0 ? 0x00 : 0x03)};
            if (n % 2)
                reply.insert(reply.end(), 4, 0x00);  // value bytes all the same
            return {{cp, reply, 30ms}};
        }
        Bytes reply{0x01, op, 0x01, 0x00};
        if (op >= 0x02 && op <= 0x09)
            ++carried[treadmillKind(op)];
        auto at = [&](size_t i) { return i < written.size() ? written[i] : uint8_t{0}; };
        switch (op) {
            case 0x02: mode = at(1); break;
            case 0x03: reply.push_back(mode); break;
            case 0x04: incline = static_cast<uint16_t>(at(1) | at(2) << 8); break;
            case 0x05:
                reply.insert(reply.end(), {static_cast<uint8_t>(incline), static_cast<uint8_t>(incline >> 8)});
                break;
            case 0x06:
                workoutTime = static_cast<uint32_t>(at(1) | at(2) << 8 | at(3) << 16 | at(4) << 24);
                break;
            case 0x07:
                for (int b = 0; b < 4; ++b)
                    reply.push_back(static_cast<uint8_t>(workoutTime >> (8 * b)));
                break;
            case 0x08: workoutType = at(1); break;
            case 0x09: reply.push_back(workoutType); break;
            default: reply = {0x01, op, 0x00, 0x02}; break;
        }
        return {{cp, reply, 30ms}};
    }
};

class RunningStage : public BleStage {
  public:
    RunningStage() : BleStage("running", VL_SENSORTYPE_FOOTPOD, 3) {}
    // Each treadmill request is one command with one answer; the settings are setpoints.
    Turn turnOf(const std::string& kind) const override {
        return {"treadmill", kind.rfind("set", 0) == 0};
    }
    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto pod = std::make_shared<sim::ble::SimFootpod>(
            sim::ble::SimFootpod::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, pod->personality().describe());
        pods_[name] = pod;
        auto p = namedPeripheral(identifier, "LAUFBAND", Uuid::from16(0x1814));
        sim::ble::NotifyScript strides;
        strides.period = 1s;
        strides.generator = [pod] { return pod->nextMeasurement(); };
        p.services = {{Uuid::from16(0x1814),
                       {{Uuid::from16(0x2A53), kPropertyNotify, {}, strides},
                        {Uuid::from16(0x2A54), kPropertyRead, {0x00, 0x00}, std::nullopt},
                        {characteristicUuid(0xE008), kPropertyWrite | kPropertyIndicate, {},
                         std::nullopt}}}};
        auto treadmill = std::make_shared<Treadmill>();
        {
            std::lock_guard<std::mutex> lock(treadmillsMutex_);
            treadmills_[index] = treadmill;
        }
        answeredBy(p, characteristicUuid(0xE008), treadmill);
        return p;
    }

    // Every treadmill turns to refusing, or back to carrying out.
    void setRefusing(bool on) {
        std::lock_guard<std::mutex> lock(treadmillsMutex_);
        for (auto& [index, treadmill] : treadmills_)
            treadmill->setRefusing(on);
    }

    // A success told for a request of `kind` on connection `c`: the treadmill must have carried
    // out one more than were told before.
    void toldCarriedOut(const VLSensorConnection* c, const std::string& kind) {
        auto* unit = unitOf(c);
        if (!unit)
            return;
        std::shared_ptr<Treadmill> treadmill;
        {
            std::lock_guard<std::mutex> lock(treadmillsMutex_);
            auto it = treadmills_.find(unit->index);
            if (it == treadmills_.end())
                return;
            treadmill = it->second;
        }
        int told;
        {
            std::lock_guard<std::mutex> lock(treadmillsMutex_);
            told = ++toldCarried_[{unit->index, kind}];
        }
        if (told > treadmill->carriedOut(kind))
            session().ledger().breach(rule::kWrongAnswer, "running.treadmill",
                                      "told carried out a " + kind + " the treadmill refused");
    }

    // An end told on connection `c` (`noAnswer`: as "no answer"). Each write the treadmill
    // refuses at the link ends the ask its write carried as refused, before any later end of
    // that unit is told: so an end told "no answer" while a refusal since the unit's last end
    // (or since its connection was made) is still untold is that refusal told as "no answer".
    void toldEnd(const VLSensorConnection* c, const std::string& kind, bool noAnswer) {
        auto* unit = unitOf(c);
        if (!unit)
            return;
        const uint64_t refused =
            session().bleWorld().refusedWrites(unit->identifier, characteristicUuid(0xE008));
        uint64_t before;
        {
            std::lock_guard<std::mutex> lock(treadmillsMutex_);
            before = std::exchange(refusedAtLastEnd_[unit->index], refused);
        }
        if (noAnswer && refused > before)
            session().ledger().breach(rule::kWrongAnswer, "running.treadmill",
                                      "a " + kind +
                                          " told \"no answer\" where the treadmill refused its "
                                          "write at the link");
    }
    // A connection is made for `unit`: refusals on earlier links were told there, or lost with
    // their link.
    void connectionMade(const Unit& unit) {
        const uint64_t refused =
            session().bleWorld().refusedWrites(unit.identifier, characteristicUuid(0xE008));
        std::lock_guard<std::mutex> lock(treadmillsMutex_);
        refusedAtLastEnd_[unit.index] = refused;
    }

    struct Listener : VLTreadmillDelegate {
        explicit Listener(RunningStage& stage) : stage(stage) {}
        RunningStage& stage;
        // `value`: what a read was told it read.
        void end(const std::shared_ptr<VLSensorConnection>& c, const char* kind, int32_t status,
                 std::optional<double> value = std::nullopt) {
            if (status == 0)
                stage.toldCarriedOut(c.get(), kind);
            stage.toldEnd(c.get(), kind, status == VLTreadmillResponseStatusNoAnswer);
            const std::string detail = "status " + std::to_string(status);
            const auto token =
                stage.answer(c.get(), kind,
                             status == 0                                   ? Outcome::Success
                             : status == VLTreadmillResponseStatusReplaced ? Outcome::Cancelled
                             : status == VLTreadmillResponseStatusNoAnswer ? Outcome::TimedOut
                                                                           : Outcome::Failure,
                             detail);
            // The library's own statuses (below 0) end a read the treadmill never answered: it
            // read nothing, and is told 0, never a value an earlier answer named.
            if (token && status < 0 && value && *value != 0)
                stage.session().ledger().wrongAnswer(
                    *token, "a " + std::string(kind) + " the treadmill never answered (" + detail +
                                ") told it read " + std::to_string(*value));
        }
        void fpConnectionDidReceiveCommandResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                   int32_t response, int32_t status) override {
            // The setting it ends, by the answer's bit: a replaced one is of the kind that
            // replaced it, not the oldest setting waiting.
            end(c, treadmillKindOfResponse(response), status);
        }
        void fpConnectionDidReceiveReadModeResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                    int32_t mode, int32_t status) override {
            end(c, "readMode", status, mode);
        }
        void fpConnectionDidReceiveReadInclineResponse(const std::shared_ptr<VLSensorConnection>& c,
                                                       float incline, int32_t status) override {
            end(c, "readIncline", status, incline);
        }
        void fpConnectionDidReceiveReadWorkoutTimeResponse(
            const std::shared_ptr<VLSensorConnection>& c, double seconds,
            int32_t status) override {
            end(c, "readWorkoutTime", status, seconds);
        }
        void fpConnectionDidReceiveReadWorkoutTypeResponse(
            const std::shared_ptr<VLSensorConnection>& c, int32_t type, int32_t status) override {
            end(c, "readWorkoutType", status, type);
        }
        void fpConnectionDidReceiveRefusal(const std::shared_ptr<VLSensorConnection>& c,
                                           int32_t response, int32_t status,
                                           const VLError* linkError) override {
            stage.toldEnd(c.get(), treadmillKindOfResponse(response), false);
            stage.answer(c.get(), treadmillKindOfResponse(response), Outcome::Failure,
                         "refused, status " + std::to_string(status) +
                             (linkError ? " (" + linkError->text + ")" : ""));
        }
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        connectionMade(unit);
        if (auto c = std::dynamic_pointer_cast<VLFootpodConnection>(unit.connection))
            c->setTreadmillDelegate(listener);
        return listener;
    }
    void checkValues(Unit& unit) override {
        auto c = std::dynamic_pointer_cast<VLFootpodConnection>(unit.connection);
        if (!c)
            return;
        auto data = c->getFootpodData();
        checkDated(unit, data, Uuid::from16(0x2A53), "footpod");
        if (!data || data->isDataStale())
            return;
        const auto& pod = *pods_[unit.name];
        // The speed of the pod's last notification by the snapshot's time (or the one before).
        std::vector<double> speeds;
        std::vector<const sim::ble::SimFootpod::Sent*> last;
        const auto sent = pod.sent();
        for (const auto& s : sent)
            if (s.sentAt <= data->lastDataTime() + 0.001) {
                speeds.push_back(s.speed);
                last.push_back(&s);
            }
        // Its cadence and stride length likewise: a stride length the notification left out
        // is none (0), never one of a notification before.
        const auto ble = std::dynamic_pointer_cast<VLBTLEFootpodData>(data);
        if (ble && !last.empty()) {
            const double shownStride = ble->instStrideLength();
            auto matches = [&](const sim::ble::SimFootpod::Sent& s) {
                return std::fabs(ble->cadence() - s.cadence) < 0.5 &&
                       std::fabs(shownStride - s.strideLength.value_or(0)) <= 0.005;
            };
            if (!matches(*last.back()) && !(last.size() > 1 && matches(*last[last.size() - 2]))) {
                const auto& s = *last.back();
                char text[240];
                std::snprintf(text, sizeof text,
                              "cadence %.0f and stride length %.2f m of %s shown, its last "
                              "notification carried cadence %d and ",
                              static_cast<double>(ble->cadence()), shownStride, unit.name.c_str(),
                              s.cadence);
                char stride[60] = "no stride length";
                if (s.strideLength)
                    std::snprintf(stride, sizeof stride, "stride length %.2f m", *s.strideLength);
                reportUntrue(session(), "running.stride", unit.name, std::string(text) + stride);
            }
        }
        if (!speeds.empty()) {
            const double shown = data->instantaneousSpeed();
            const bool near = std::fabs(shown - speeds.back()) <= 0.01 ||
                              (speeds.size() > 1 && std::fabs(shown - speeds[speeds.size() - 2]) <= 0.01);
            if (!near)
                checkTrue(session(), "running.speed", unit.name, "speed (m/s)", shown, speeds.back(),
                          0.01);
        }
        // A total grows only by what the pod measured.
        if (data->accumulatedDistance() > pod.countedDistance() * 1.02 + 2)
            checkTrue(session(), "running.distance", unit.name, "distance (m)",
                      data->accumulatedDistance(), pod.countedDistance(), 0,
                      "at most what the pod measured");
        // The strides counted from the cadence, likewise (a stride carried over from before,
        // and the library's rounding, aside).
        if (const double over = strides_.overgrowth(
                unit.connection.get(), data->accumulatedStride(),
                stridesMeasured(pod, data->lastDataTime()), 3, data->lastDataTime())) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "strides counted of %s grew %.0f more than the pod measured since they "
                          "were first shown or reset (stretches of its cadence between "
                          "notifications, a reset told done and not carried out)",
                          unit.name.c_str(), over);
            reportUntrue(session(), "running.strides", unit.name, text);
        }
    }

    // Every pod's strides count from 0 again.
    void afterSensorDataReset(Session&, double at) override {
        for (const auto& unit : units())
            if (unit->connection)
                strides_.restarted(unit->connection.get(),
                                   stridesMeasured(*pods_[unit->name], at), at);
    }

  private:
    // The strides the pod measured up to its last notification sent by `until` (seconds since
    // 2001).
    static double stridesMeasured(const sim::ble::SimFootpod& pod, double until) {
        double measured = 0;
        for (const auto& s : pod.sent())
            if (s.sentAt <= until + 0.001)
                measured = s.stridesMeasured;
        return measured;
    }

    std::mutex treadmillsMutex_;
    std::map<size_t, std::shared_ptr<Treadmill>> treadmills_;  // by unit index
    std::map<std::pair<size_t, std::string>, int> toldCarried_;
    // By unit index: the treadmill's writes refused at the link when its last end was told.
    std::map<size_t, uint64_t> refusedAtLastEnd_;
    std::map<std::string, std::shared_ptr<sim::ble::SimFootpod>> pods_;
    CountedTotals strides_;
};

}  // namespace

void addSensorRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<HeartRateStage>(); });
    tables.stages.push_back([] { return std::make_unique<ProximityStage>(); });
    tables.stages.push_back([] { return std::make_unique<RunningStage>(); });
    tables.rows.push_back({"heartRate.read", [](Session& s, uint64_t) {
                               s.stage<HeartRateStage>().check(s);
                           }});
    // The application resets every sensor's data: the beats and strides counted start again.
    tables.rows.push_back({"heartRate.resetAllSensorData", [](Session& s, uint64_t) {
                               s.stage<HeartRateStage>();
                               s.resetAllSensorData();
                           }});
    tables.rows.push_back({"running.resetAllSensorData", [](Session& s, uint64_t) {
                               s.stage<RunningStage>();
                               s.resetAllSensorData();
                           }});
    // The alerts are written without an answer: asked for what they do to the link.
    tables.rows.push_back(
        {"proximity.alert",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<ProximityStage>();
             Draw draw(arg);
             auto c = std::dynamic_pointer_cast<VLProximityConnection>(stage.unit(draw.next()).connection);
             if (!c)
                 return;
             switch (draw.below(4)) {
                 case 0: c->sendImmediateAlert(draw.between(-1, 3)); break;
                 case 1: c->setAlertLevel(draw.between(-1, 300)); break;
                 case 2: c->setProximityAlertThreshold(draw.between(-120, 10), draw.between(-1, 3)); break;
                 default: c->setProximityMode(draw.between(-1, 3)); break;
             }
         },
         {"VLProximityConnection::sendImmediateAlert", "VLProximityConnection::setAlertLevel",
          "VLProximityConnection::setProximityAlertThreshold",
          "VLProximityConnection::setProximityMode", "VLBTLEProximityService::sendImmediateAlert",
          "VLBTLEProximityService::setAlertLevel",
          "VLBTLEProximityService::setProximityAlertThreshold",
          "VLBTLEProximityService::setProximityMode"}});
    // A treadmill busy with its own program refuses in its own form, then takes requests again.
    tables.events.push_back({"running.treadmillRefuses", [](Session& s, uint64_t arg) {
                                 s.stage<RunningStage>().setRefusing(arg % 3 != 0);
                             },
                             {area::kBle}});
    tables.rows.push_back(askRow<RunningStage, VLFootpodConnection>(
        "running.treadmill",
        {"VLFootpodConnection::treadmillSetMode", "VLFootpodConnection::treadmillReadMode",
          "VLFootpodConnection::treadmillSetIncline", "VLFootpodConnection::treadmillReadIncline",
          "VLFootpodConnection::treadmillSetWorkoutTime",
          "VLFootpodConnection::treadmillReadWorkoutTime",
          "VLFootpodConnection::treadmillSetWorkoutType",
          "VLFootpodConnection::treadmillReadWorkoutType", "VLBTLEFootpodService::treadmillSetMode",
          "VLBTLEFootpodService::treadmillReadMode", "VLBTLEFootpodService::treadmillSetIncline",
          "VLBTLEFootpodService::treadmillReadIncline",
          "VLBTLEFootpodService::treadmillSetWorkoutTime",
          "VLBTLEFootpodService::treadmillReadWorkoutTime",
          "VLBTLEFootpodService::treadmillSetWorkoutType",
          "VLBTLEFootpodService::treadmillReadWorkoutType"},
        [](VLFootpodConnection& c, Draw& draw) -> Asked {
            switch (draw.below(8)) {
                case 0: return {c.treadmillSetMode(draw.between(-1, 300)), "setMode"};
                case 1: return {c.treadmillReadMode(), "readMode"};
                case 2: return {c.treadmillSetIncline(draw.pick(std::vector<float>{2.0f, 0, -15, 327.67f, 400, NAN})), "setIncline"};
                case 3: return {c.treadmillReadIncline(), "readIncline"};
                case 4: return {c.treadmillSetWorkoutTime(draw.pick(std::vector<double>{600, 0, -1, 5e9})), "setWorkoutTime"};
                case 5: return {c.treadmillReadWorkoutTime(), "readWorkoutTime"};
                case 6: return {c.treadmillSetWorkoutType(draw.between(-1, 300)), "setWorkoutType"};
                default: return {c.treadmillReadWorkoutType(), "readWorkoutType"};
            }
        }));
}

}  // namespace explorer
