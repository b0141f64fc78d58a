// The speed and cadence sensor with its odometer, history and gear-ratio commands, and the raw
// motion sensor whose measurement streams are switched on and off.

#include <cmath>
#include <limits>
#include <set>

#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorConnection.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/runtime/DispatchQueue.h"
#include "sim/ble/SimMotionStrap.h"
#include "sim/ble/SimSpeedCadenceSensor.h"

namespace explorer {

namespace {

// ---- speed and cadence ----

class SpeedCadenceStage : public BleStage {
  public:
    SpeedCadenceStage() : BleStage("speedCadence", VL_SENSORTYPE_BIKE_SPEED_CADENCE, 3) {}
    // The gear ratio's read and setting take one turn each on the vendor control point (a
    // history streams its records, and the library fetches one of its own accord). A setting
    // replaced by a newer one is told as refused.
    Turn turnOf(const std::string& kind) const override {
        if (kind == "getGearRatio")
            return {"vendor"};
        if (kind == "setGearRatio")
            return {"vendor", true};
        return {};
    }
    // The speed and cadence control point's answers to setting the count: 10 01 result
    // (01: set).
    std::optional<DeviceAnswer> deviceAnswer(const Uuid& characteristic,
                                             const Bytes& value) const override {
        if (characteristic != Uuid::from16(0x2A55) || value.size() < 3 || value[0] != 0x10 ||
            value[1] != 0x01)
            return std::nullopt;
        return DeviceAnswer{"odometerReset", value[2] == 0x01};
    }
    bool answersRecorded(const std::string& kind) const override {
        return kind == "odometerReset";
    }
    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto sensor = std::make_shared<sim::ble::SimSpeedCadenceSensor>(
            sim::ble::SimSpeedCadenceSensor::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, sensor->personality().describe());
        sensors_[name] = sensor;
        return sim::ble::speedCadenceSensor(identifier, "KADENZ " + std::to_string(index + 1),
                                            sensor);
    }
    // Silent, then back as a sensor that started again: its revolutions and event times from 0,
    // its link, conduct and rider kept.
    bool restartAfterSilence(Session& s, const std::string& device,
                             platform::Duration silence) override {
        auto found = sensors_.find(device);
        if (found == sensors_.end())
            return false;
        auto world = s.bleWorldPtr();
        std::string identifier;
        for (const auto& u : units())
            if (u->name == device)
                identifier = u->identifier;
        if (identifier.empty())
            return false;
        auto conduct = world->conduct(identifier);
        conduct.quiet = true;
        world->setConduct(identifier, conduct);
        found->second->startAgain();
        platform::DispatchQueue::main()->asyncAfter(silence, [world, identifier] {
            auto back = world->conduct(identifier);
            back.quiet = false;
            world->setConduct(identifier, back);
        });
        return true;
    }

    struct Listener : VLBikeSpeedCadenceDelegate {
        explicit Listener(SpeedCadenceStage& stage) : stage(stage) {}
        SpeedCadenceStage& stage;
        // The library fetches the history of its own accord once the sensor's clock is set, and
        // tells it again with the first reading after it: a history told may answer no request.
        void cscConnectionDidReceiveOdometerHistory(
            const std::shared_ptr<VLSensorConnection>& c,
            const std::shared_ptr<VLOdometerHistory>& history) override {
            stage.answerIfWaiting(c.get(), "history", history ? Outcome::Value : Outcome::Failure);
        }
        void cscConnectionDidResetOdometer(const std::shared_ptr<VLSensorConnection>& c,
                                           bool success) override {
            stage.answer(c.get(), "odometerReset", success ? Outcome::Success : Outcome::Failure);
        }
        void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>& c,
                                              bool success, uint16_t numerator,
                                              uint16_t denominator) override {
            stage.answer(c.get(), "getGearRatio", success ? Outcome::Value : Outcome::Failure,
                         std::to_string(numerator) + "/" + std::to_string(denominator));
        }
        void cscConnectionDidReceiveSetGearRatioResponse(
            const std::shared_ptr<VLSensorConnection>& c, bool success) override {
            stage.answer(c.get(), "setGearRatio", success ? Outcome::Success : Outcome::Failure);
        }
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(unit.connection))
            c->setCscDelegate(listener);
        return listener;
    }
    void check(Session& s) override {
        // On every link the library sets the sensor's clock on its vendor control point.
        noteOwnRequestOnEveryLink(s, "speedCadence.deviceTime", kControlPointTimeout);
        BleStage::check(s);
    }

    void checkValues(Unit& unit) override {
        auto c = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(unit.connection);
        if (!c)
            return;
        auto data = c->getBikeSpeedCadenceData();
        checkDated(unit, data, Uuid::from16(0x2A5B), "speedCadence");
        if (!data || data->isDataStale())
            return;
        const auto& sensor = *sensors_[unit.name];
        const auto sent = sensor.sent();
        checkRate(unit, "wheel rate", data->instantWheelRPM(), data->lastWheelDataTime(), sent, true);
        checkRate(unit, "cadence", data->instantCrankRPM(), data->lastCadenceDataTime(), sent, false);
        // A total grows only by the turns the sensor counted.
        auto& s = session();
        if (data->accumWheelRevolutions() > sensor.countedWheel() + 1)
            checkTrue(s, "speedCadence.total", unit.name, "wheel revolutions",
                      data->accumWheelRevolutions(), static_cast<double>(sensor.countedWheel()), 1,
                      "at most what the sensor counted");
        if (data->accumCrankRevolutions() > sensor.countedCrank() + 1)
            checkTrue(s, "speedCadence.total", unit.name, "crank revolutions",
                      data->accumCrankRevolutions(), static_cast<double>(sensor.countedCrank()), 1,
                      "at most what the sensor counted");
    }

    // A rate dated `t` is the one the sensor's last two counts give (turns over the time between
    // their last events, as the ride had it), or 0 (none yet, or none the times can tell). Two
    // counts of a restarted sensor give none, nor do wheel counts across a setting.
    void checkRate(Unit& unit, const char* what, double shown, double t,
                   const std::vector<sim::ble::SimSpeedCadenceSensor::Sent>& sent, bool wheel) {
        using Sent = sim::ble::SimSpeedCadenceSensor::Sent;
        // Counts of two restarts do not pair, nor wheel counts on either side of a setting.
        const auto samePairing = [wheel](const Sent& a, const Sent& b) {
            return a.epoch == b.epoch && (!wheel || a.wheelSet == b.wheelSet);
        };
        std::vector<const Sent*> counts;
        for (const auto& s : sent) {
            if (s.sentAt > t + 0.001)
                break;
            if (!(wheel ? s.withWheel : s.withCrank))
                continue;
            const auto count = wheel ? s.wheelCount : s.crankCount;
            if (counts.empty() || !samePairing(*counts.back(), s) ||
                (wheel ? counts.back()->wheelCount : counts.back()->crankCount) != count)
                counts.push_back(&s);
        }
        std::vector<double> rates{0};
        std::string pairs;
        for (size_t back = 1; back <= 2 && counts.size() > back; ++back) {
            const Sent& a = *counts[counts.size() - 1 - back];
            const Sent& b = *counts[counts.size() - back];
            if (a.epoch != b.epoch) {
                // A sensor that started again unheard, its count back above the old one by the
                // time it is heard, cannot be told from one that counted on: the rate its counts
                // on the air give, as any reader reads them (none where the count went back).
                const bool wentBack = wheel ? b.wheelOnAir < a.wheelOnAir : b.crankOnAir < a.crankOnAir;
                const auto ticks = static_cast<uint16_t>(
                    wheel ? b.wheelTicksOnAir - a.wheelTicksOnAir : b.crankTicksOnAir - a.crankTicksOnAir);
                if (!wentBack && ticks > 0)
                    rates.push_back((wheel ? double(b.wheelOnAir) - double(a.wheelOnAir)
                                           : double(b.crankOnAir) - double(a.crankOnAir)) /
                                    (ticks / 1024.0) * 60.0);
                continue;
            }
            if (!samePairing(a, b))
                continue;
            const double turns = wheel ? double(b.wheelCount) - double(a.wheelCount)
                                       : double(b.crankCount) - double(a.crankCount);
            const double seconds = wheel ? b.wheelEventAt - a.wheelEventAt : b.crankEventAt - a.crankEventAt;
            if (seconds <= 0)
                continue;
            rates.push_back(turns / seconds * 60.0);
            char text[80];
            std::snprintf(text, sizeof text, "%s%.0f turns in %.2f s", pairs.empty() ? "" : ", ",
                          turns, seconds);
            pairs += text;
        }
        std::string allowed;
        for (double rate : rates) {
            if (std::fabs(shown - std::min(rate, wheel ? 65535.0 : 255.0)) <= 0.03 * rate + 1.5)
                return;
            char text[24];
            std::snprintf(text, sizeof text, "%s%.1f", allowed.empty() ? "" : " or ", rate);
            allowed += text;
        }
        char text[120];
        std::snprintf(text, sizeof text, "%s of %s shown as %.1f rpm, the sensor's counts give ",
                      what, unit.name.c_str(), shown);
        reportUntrue(session(), std::string("speedCadence.") + (wheel ? "wheel" : "cadence"),
                     unit.name,
                     text + allowed + " rpm (its last counts: " +
                         (pairs.empty() ? std::string("none") : pairs) + ")");
    }

  private:
    std::map<std::string, std::shared_ptr<sim::ble::SimSpeedCadenceSensor>> sensors_;
};

// ---- raw motion ----

class RawMotionStage : public BleStage {
  public:
    RawMotionStage() : BleStage("rawMotion", VL_SENSORTYPE_VORLA_RAW_SENSOR) {}
    // Each activation or deactivation is one command with one answer.
    Turn turnOf(const std::string&) const override { return {"controlPoint"}; }
    PeripheralSpec describe(const std::string& identifier, size_t) override {
        auto p = sim::ble::motionStrap(identifier, std::make_shared<sim::ble::SimMotionStrap>());
        // Found by its raw sensor service, which a strap that streams for an application
        // advertises.
        p.advertisement.serviceUuids.push_back(serviceUuid(0xEE04));
        return p;
    }

    // The answers name the connection they came through by the listener set on it.
    struct Listener : VLVorlaRawSensorControlEventsDelegate {
        Listener(RawMotionStage& stage, const VLSensorConnection* connection)
            : stage(stage), connection(connection) {}
        RawMotionStage& stage;
        const VLSensorConnection* connection;
        void vorlaRawSensorControlDidActivateMeasurements(
            VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
            const VLOptionalError& error) override {
            stage.ended(connection, "activate", ids, error);
        }
        void vorlaRawSensorControlDidDeactivateMeasurements(
            VLVorlaRawSensorEventSource&, const std::optional<VLMeasurementIdList>& ids,
            const VLOptionalError& error) override {
            stage.ended(connection, "deactivate", ids, error);
        }
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this, unit.connection.get());
        if (auto c = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(unit.connection))
            c->setControlEventsDelegate(listener);
        return listener;
    }

    // A command asked: the identifiers it asks for, to hold its answer to.
    void asked(Ledger::Token token, const VLMeasurementIdList& ids) {
        std::lock_guard<std::mutex> lock(idsMutex_);
        askedIds_[token] = std::set<int64_t>(ids.begin(), ids.end());
    }

    // A command's end: the sensor acts only on identifiers it was asked for.
    void ended(const VLSensorConnection* connection, const char* kind,
               const std::optional<VLMeasurementIdList>& ids, const VLOptionalError& error) {
        std::string detail;
        if (ids)
            for (auto id : *ids)
                detail += (detail.empty() ? "ids " : " ") + std::to_string(id);
        auto token = answer(connection, kind, error ? Outcome::Failure : Outcome::Success, detail);
        if (error)
            judgeLinkError(token, error->domain, error->code);
        if (!token || !ids)
            return;
        std::set<int64_t> askedFor;
        {
            std::lock_guard<std::mutex> lock(idsMutex_);
            auto it = askedIds_.find(*token);
            if (it == askedIds_.end())
                return;
            askedFor = std::move(it->second);
            askedIds_.erase(it);
        }
        for (auto id : *ids)
            if (!askedFor.count(id)) {
                session().ledger().wrongAnswer(*token, "the sensor acted on measurement " +
                                                           std::to_string(id) +
                                                           ", which was not asked for");
                return;
            }
    }

  private:
    std::mutex idsMutex_;
    std::map<Ledger::Token, std::set<int64_t>> askedIds_;
};

}  // namespace

void addCyclingRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<SpeedCadenceStage>(); });
    tables.stages.push_back([] { return std::make_unique<RawMotionStage>(); });

    tables.rows.push_back(
        {"speedCadence.read", [](Session& s, uint64_t) { s.stage<SpeedCadenceStage>().check(s); }});
    using SpeedCadenceRow = std::function<Asked(VLBikeSpeedCadenceConnection&, Draw&)>;
    auto speedCadenceRow = [](const std::string& surface, std::vector<std::string> covers,
                              SpeedCadenceRow request) {
        return askRow<SpeedCadenceStage, VLBikeSpeedCadenceConnection>(surface, std::move(covers),
                                                                       std::move(request));
    };
    tables.rows.push_back(speedCadenceRow(
        "speedCadence.odometerReset",
        {"VLBikeSpeedCadenceConnection::requestOdometerReset",
         "VLBTLEBikeSpeedCadenceService::requestOdometerReset"},
        [](VLBikeSpeedCadenceConnection& c, Draw& draw) -> Asked {
            // Distances that fit, zero, and ones no counter holds or that are no distance.
            const float distance = draw.pick(std::vector<float>{
                12.5f, 0.0f, 0.001f, 8000.0f, 1e9f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                std::numeric_limits<float>::infinity()});
            return {c.requestOdometerReset(distance), "odometerReset"};
        }));
    tables.rows.push_back(speedCadenceRow(
        "speedCadence.history",
        {"VLBikeSpeedCadenceConnection::requestOdometerHistoryFrom",
         "VLBTLEBikeSpeedCadenceService::requestHistoryFrom"},
        [](VLBikeSpeedCadenceConnection& c, Draw& draw) -> Asked {
            // Whole, one week, past the last week, and backwards (refused).
            static const std::vector<std::pair<uint8_t, uint8_t>> ranges = {
                {0, 51}, {0, 0}, {51, 51}, {10, 60}, {0, 255}, {20, 5}, {255, 255}};
            const auto range = draw.pick(ranges);
            return {c.requestOdometerHistoryFrom(range.first, range.second), "history"};
        }));
    tables.rows.push_back(speedCadenceRow(
        "speedCadence.gearRatio",
        {"VLBikeSpeedCadenceConnection::setDeviceGearRatioWithNumerator",
         "VLBikeSpeedCadenceConnection::getDeviceGearRatio",
         "VLBTLEBikeSpeedCadenceService::setDeviceGearRatioWithNumerator",
         "VLBTLEBikeSpeedCadenceService::getDeviceGearRatio"},
        [](VLBikeSpeedCadenceConnection& c, Draw& draw) -> Asked {
            if (draw.chance(0.4))
                return {c.getDeviceGearRatio(), "getGearRatio"};
            // A ratio the sensor takes, the extremes, and a zero denominator it refuses.
            static const std::vector<std::pair<uint16_t, uint16_t>> ratios = {
                {34, 17}, {53, 11}, {65535, 1}, {1, 65535}, {0, 0}, {7, 0}};
            const auto ratio = draw.pick(ratios);
            return {c.setDeviceGearRatioWithNumerator(ratio.first, ratio.second), "setGearRatio"};
        }));
    // The vendor control point's own commands: the clock (whose answer starts a history fetch
    // the application is told of) and record commands, which end as the request of their opcode
    // when it is one the application hears; others are asked for what they do to the rest.
    tables.rows.push_back(speedCadenceRow(
        "speedCadence.command",
        {"VLBikeSpeedCadenceConnection::sendRecordCommand",
         "VLBikeSpeedCadenceConnection::setDeviceTime",
         "VLBTLEBikeSpeedCadenceService::sendRecordCommand",
         "VLBTLEBikeSpeedCadenceService::setDeviceTime"},
        [](VLBikeSpeedCadenceConnection& c, Draw& draw) -> Asked {
            struct Command {
                int32_t opcode;
                int32_t op;
                std::optional<std::vector<uint8_t>> operands;
                const char* answerKind;  // none: the application hears no answer
            };
            static const std::vector<Command> commands = {
                {0x08, 0x00, std::nullopt, "getGearRatio"},
                {0x07, 0x00, std::vector<uint8_t>{0x22, 0x00, 0x11, 0x00}, "setGearRatio"},
                {0x01, 0x04, std::vector<uint8_t>{0x00, 0x00, 0x03, 0x00}, "history"},
                {0x0A, 0x00, std::nullopt, nullptr},
                {0x04, 0x00, std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}, nullptr},
                {0x08, 0x00, std::vector<uint8_t>(30, 0x55), "getGearRatio"},  // too long
                {-1, 0x00, std::nullopt, nullptr},
                {0x08, 300, std::nullopt, "getGearRatio"},
            };
            if (draw.chance(0.2))
                return {c.setDeviceTime()};
            const auto& command = draw.pick(commands);
            return {c.sendRecordCommand(command.opcode, command.op, command.operands),
                    command.answerKind};
        }));

    tables.rows.push_back(
        {"rawMotion.measurements",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<RawMotionStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto c = std::dynamic_pointer_cast<VLVorlaRawSensorConnection>(unit.connection);
             if (!c)
                 return;
             // The accelerometer stream, none, many, and identifiers no byte holds.
             static const std::vector<VLMeasurementIdList> lists = {
                 {1},
                 {},
                 {1, 2, 3},
                 {2},
                 {1, 300},
                 {-1},
                 {256},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}};
             const auto& ids = draw.pick(lists);
             const bool activate = draw.chance(0.6);
             const bool yes =
                 activate ? c->activateMeasurements(ids) : c->deactivateMeasurements(ids);
             auto token = stage.ask(unit, "rawMotion.measurements",
                                    activate ? "activate" : "deactivate", yes);
             if (yes)
                 stage.asked(token, ids);
         },
         {"VLVorlaRawSensorConnection::activateMeasurements",
          "VLVorlaRawSensorConnection::deactivateMeasurements",
          "VLBTLEVorlaRawSensorService::activateMeasurements",
          "VLBTLEVorlaRawSensorService::deactivateMeasurements"}});
}

}  // namespace explorer
