// The health devices: the glucose meter with its record access control point, the blood
// pressure cuff and the thermometer (values only), and the weight scale with its control point.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <strings.h>

#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "VLConnector/sensors/weightscale/VLBTLEWeightScaleService.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "explorer/rows/TruthCheck.h"
#include "sim/ble/SimHealthMonitors.h"
#include "sim/ble/SimWeighingScale.h"

namespace explorer {

namespace {

// ---- glucose meter ----

// A meter that holds a few records and answers the record access control point as the
// standard says: records first, then the answer.
struct GlucoseMeter {
    explicit GlucoseMeter(std::shared_ptr<const sim::ble::SimGlucoseHistory> history)
        : history(std::move(history)) {}
    std::shared_ptr<const sim::ble::SimGlucoseHistory> history;
    uint16_t records = 5;
    uint16_t nextSequence = 1;
    int reports = 0, stalled = 0;  // reports of stored records asked, and those that stalled
    // The report under way: an abort ends it, and what it had still to send is not sent.
    std::shared_ptr<std::atomic<uint64_t>> transfer = std::make_shared<std::atomic<uint64_t>>(0);

    Bytes measurement(uint16_t sequence) const { return history->measurement(sequence); }

    std::vector<Reply> answer(const Bytes& written) {
        const Uuid racp = Uuid::from16(0x2A52), measure = Uuid::from16(0x2A18);
        if (written.size() < 2)
            return {{racp, {0x06, 0x00, written.empty() ? uint8_t{0} : written[0], 0x05}, 20ms}};
        const uint8_t op = written[0], oper = written[1];
        auto response = [&](uint8_t code, platform::Duration after) {
            return Reply{racp, {0x06, 0x00, op, code}, after};
        };
        switch (op) {
            case 0x01: {  // report stored records
                if (oper < 1 || oper > 6)
                    return {response(oper == 0 ? 0x03 : 0x04, 20ms)};
                if (records == 0)
                    return {response(0x06, 20ms)};
                std::vector<Reply> replies;
                uint16_t count = oper == 5 || oper == 6 ? 1 : records;
                // A report that stalls sends its first record, then no more: its link stays.
                const int stallEvery = history->personality().stallEvery;
                const bool stalls = stallEvery && ++reports % stallEvery == 0;
                if (stalls)
                    count = 1;
                const uint64_t mine = ++*transfer;
                auto send = [&](Reply reply) {
                    reply.stillDue = [transfer = transfer, mine] { return *transfer == mine; };
                    replies.push_back(std::move(reply));
                };
                // Each record's measurement (unless the meter lost it), then its context.
                for (uint16_t i = 0; i < count; ++i) {
                    const auto sequence = static_cast<uint16_t>(nextSequence + i);
                    const auto at = std::chrono::milliseconds(250 * (i + 1));
                    if (history->record(sequence).measurementSent)
                        send({measure, measurement(sequence), at});
                    if (auto context = history->context(sequence); !context.empty())
                        send({Uuid::from16(0x2A34), context, at + 60ms});
                }
                // A stalled report stays unanswered, or, every other time, is answered
                // "procedure not completed" (08) a while later.
                if (!stalls)
                    send(response(0x01, std::chrono::milliseconds(250 * (count + 1))));
                else if (++stalled % 2 == 0)
                    send(response(0x08, 2s));
                return replies;
            }
            case 0x02:  // delete stored records
                if (oper != 1)
                    return {response(0x04, 20ms)};
                nextSequence = static_cast<uint16_t>(nextSequence + records);
                records = 0;
                return {response(0x01, 100ms)};
            case 0x03:  // abort: the report under way sends nothing more
                if (oper != 0)
                    return {response(0x03, 20ms)};
                ++*transfer;
                return {response(0x01, 20ms)};
            case 0x04:  // number of stored records
                if (oper != 1)
                    return {response(0x04, 20ms)};
                return {{racp,
                         {0x05, 0x00, static_cast<uint8_t>(records & 0xFF),
                          static_cast<uint8_t>(records >> 8)},
                         20ms}};
            default:
                return {response(0x02, 20ms)};
        }
    }
};

class GlucoseStage : public BleStage {
  public:
    GlucoseStage() : BleStage("glucose", VL_SENSORTYPE_BTLE_GLUCOSE, 3) {}

    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto history = std::make_shared<const sim::ble::SimGlucoseHistory>(
            sim::ble::SimGlucoseHistory::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, history->personality().describe());
        {
            std::lock_guard<std::mutex> lock(historiesMutex_);
            histories_[name] = history;
        }
        auto p = namedPeripheral(identifier, "GLUKO 7", serviceUuid(0x1808));
        p.services = {{Uuid::from16(0x1808),
                       {{Uuid::from16(0x2A18), kPropertyNotify, {}, std::nullopt},
                        {Uuid::from16(0x2A34), kPropertyNotify, {}, std::nullopt},
                        {Uuid::from16(0x2A51), kPropertyRead, {0x03, 0x00}, std::nullopt},
                        {Uuid::from16(0x2A52), kPropertyWrite | kPropertyIndicate, {},
                         std::nullopt}}}};
        answeredBy(p, Uuid::from16(0x2A52), std::make_shared<GlucoseMeter>(history));
        return p;
    }

    // The meter's record access answers: 06 00 request code (code 1: carried out) and 05, the
    // number of records.
    std::optional<DeviceAnswer> deviceAnswer(const Uuid& characteristic,
                                             const Bytes& value) const override {
        if (characteristic != Uuid::from16(0x2A52) || value.empty())
            return std::nullopt;
        if (value[0] == 0x05)
            return DeviceAnswer{"racp", true};
        if (value[0] == 0x06 && value.size() >= 4)
            return DeviceAnswer{"racp", value[3] == 0x01};
        return std::nullopt;
    }
    bool answersRecorded(const std::string& kind) const override { return kind == "racp"; }
    // The library writes to the record access control point only what the application asks.
    std::optional<std::string> writtenKind(const Uuid& characteristic,
                                           const Bytes& value) const override {
        if (characteristic != Uuid::from16(0x2A52) || value.empty())
            return std::nullopt;
        return std::string("racp");
    }

    bool answersOtherValue(const Unit& u) {
        return session().bleWorld().conduct(u.identifier).answers ==
               sim::ble::Conduct::Answers::Altered;
    }

    // A record the application was told of, against the meter's own record of that number: it
    // carries only its own fields.
    void checkRecord(const VLSensorConnection* connection, const VLBTLEGlucoseData& data) {
        auto* u = unitOf(connection);
        if (!u)
            return;
        std::shared_ptr<const sim::ble::SimGlucoseHistory> history;
        {
            std::lock_guard<std::mutex> lock(historiesMutex_);
            history = histories_[u->name];
        }
        // A meter made to answer another value changes its records' last byte: no truth of ours.
        if (!history || answersOtherValue(*u))
            return;
        const auto& m = *data.pstGlucoseMeasurement();
        const auto truth = history->record(m.usSequence);
        const std::string context = "record " + std::to_string(m.usSequence) +
                                    (truth.special.empty() ? "" : ", " + truth.special);
        auto& s = session();
        // The unit's conversions (mol/L to mg/dL) and the float the library keeps.
        const double tolerance = history->personality().molPerLitre
                                     ? 0.002 * truth.concentration.value_or(0) + 0.01
                                     : 0.01;
        checkTrue(s, "glucose.record", u->name, "concentration", m.concentration,
                  truth.concentration, tolerance, context);
        checkTrue(s, "glucose.record", u->name, "time offset", m.ssTimeOffset,
                  truth.timeOffset ? std::optional<double>(*truth.timeOffset) : std::nullopt, 0,
                  context);
        checkTrue(s, "glucose.record", u->name, "sample type", m.sampleType,
                  truth.sampleType ? std::optional<double>(*truth.sampleType) : std::nullopt, 0,
                  context);
        checkTrue(s, "glucose.record", u->name, "sensor status", m.sensorStatus.usStatus,
                  truth.status ? std::optional<double>(*truth.status) : std::nullopt, 0, context);
        checkContext(*u, m.usSequence, *data.pstGlucoseMeasurementContext(), truth, context);
    }

    // A record's context is none or its own, as the meter sent it: every field the meter left
    // out is none.
    void checkContext(const Unit& u, uint16_t sequence,
                      const VLBTLEGlucoseData::MeasurementContext& shown,
                      const sim::ble::SimGlucoseHistory::Record& truth, const std::string& context) {
        using Number = std::optional<double>;
        const auto number = [](auto value) -> Number {
            if (value)
                return static_cast<double>(*value);
            return std::nullopt;
        };
        const bool none = shown.usSequence == 0 && shown.carbohydrateId == 0 &&
                          !shown.carbohydrate && shown.mealInfo == 0 && shown.testerInfo == 0 &&
                          shown.healthInfo == 0 && shown.usExerciseDuration == 0 &&
                          shown.ucExerciseIntensity == 0 && shown.medicationId == 0 &&
                          !shown.medication && shown.medicationUnits == 0 && !shown.hbA1c;
        if (none)
            return;
        auto& s = session();
        if (!truth.context || !truth.contextSent || shown.usSequence != sequence) {
            reportUntrue(s, "glucose.context", u.name,
                         "record " + std::to_string(sequence) + " shown with the context of record " +
                             std::to_string(shown.usSequence) + "; the meter sent " +
                             (truth.context && truth.contextSent ? "its own" : "none") +
                             " (" + context + ")");
            return;
        }
        const auto& c = *truth.context;
        // A field the context leaves out is shown as 0 or none.
        const struct {
            const char* what;
            double shown;
            Number truth;
            double tolerance;
        } fields[] = {
            {"carbohydrate id", static_cast<double>(shown.carbohydrateId), number(c.carbohydrateId), 0},
            {"meal", static_cast<double>(shown.mealInfo), number(c.meal), 0},
            {"tester", static_cast<double>(shown.testerInfo), number(c.tester), 0},
            {"health", static_cast<double>(shown.healthInfo), number(c.health), 0},
            {"exercise duration", static_cast<double>(shown.usExerciseDuration),
             number(c.exerciseDuration), 0},
            {"exercise intensity", static_cast<double>(shown.ucExerciseIntensity),
             number(c.exerciseIntensity), 0},
            {"medication id", static_cast<double>(shown.medicationId), number(c.medicationId), 0},
            {"medication units", static_cast<double>(shown.medicationUnits),
             c.medication && c.medicationLitres ? Number(1) : std::nullopt, 0},
        };
        for (const auto& f : fields)
            checkTrue(s, "glucose.context", u.name, f.what, f.shown, f.truth, f.tolerance, context);
        checkTrue(s, "glucose.context", u.name, "carbohydrate (kg)", shown.carbohydrate,
                  c.carbohydrate, 1e-6, context);
        checkTrue(s, "glucose.context", u.name, "medication", shown.medication, c.medication,
                  1e-9, context);
        checkTrue(s, "glucose.context", u.name, "HbA1c (%)", shown.hbA1c, c.hbA1c, 0.01,
                  context);
    }

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLBTLEGlucoseConnection>(unit.connection))
            c->setGlucoseDelegate(listener);
        return listener;
    }

    struct Listener : VLBTLEGlucoseDelegate {
        explicit Listener(GlucoseStage& stage) : stage(stage) {}
        void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>& c,
                                               const std::shared_ptr<VLBTLEGlucoseData>& data) override {
            // A record is news, not a report's end: none after the connection's end.
            stage.told(c.get(), "record");
            if (data)
                stage.checkRecord(c.get(), *data);
        }
        void glucoseConnectionDidReceiveCommandResponse(
            const std::shared_ptr<VLSensorConnection>& connection, int32_t response,
            const std::vector<uint8_t>& data) override {
            const bool ok = response == 0x05 || (data.size() >= 3 && data[2] == 0x01);
            stage.answer(connection.get(), "racp", ok ? Outcome::Success : Outcome::Failure,
                         "response " + std::to_string(response));
        }
        GlucoseStage& stage;
    };

  private:
    std::mutex historiesMutex_;
    std::map<std::string, std::shared_ptr<const sim::ble::SimGlucoseHistory>> histories_;
};

// ---- blood pressure cuff and thermometer ----

class BloodPressureStage : public BleStage {
  public:
    BloodPressureStage() : BleStage("bloodPressure", VL_SENSORTYPE_BLOOD_PRESSURE, 3) {}
    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto cuff = std::make_shared<sim::ble::SimBloodPressureCuff>(
            sim::ble::SimBloodPressureCuff::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, cuff->personality().describe());
        cuffs_[name] = cuff;
        auto p = namedPeripheral(identifier, "CUFFO 3", serviceUuid(0x1810));
        sim::ble::NotifyScript readings;
        readings.period = 3s;
        readings.generator = [cuff] { return cuff->nextMeasurement(); };
        p.services = {{Uuid::from16(0x1810),
                       {{Uuid::from16(0x2A35), kPropertyIndicate, {}, readings},
                        {Uuid::from16(0x2A49), kPropertyRead, {0x00, 0x00}, std::nullopt}}}};
        return p;
    }
    std::shared_ptr<void> attach(Unit&) override { return nullptr; }
    void checkValues(Unit& unit) override {
        auto c = std::dynamic_pointer_cast<VLBloodPressureConnection>(unit.connection);
        if (!c)
            return;
        auto data = c->getBloodPressureData();
        checkDated(unit, data, Uuid::from16(0x2A35), "reading");
        if (!data || data->isDataStale())
            return;
        // The reading the snapshot is dated by.
        const auto cuff = cuffs_[unit.name];
        std::optional<sim::ble::SimBloodPressureCuff::Reading> reading;
        for (const auto& r : cuff->readings())
            if (r.sentAt <= data->lastDataTime() + 0.001)
                reading = r;
        if (!reading)
            return;
        const std::string context = reading->special;
        auto& s = session();
        const double mmHg = 0.02;  // the conversions from kPa, in floats
        checkTrue(s, "bloodPressure.reading", unit.name, "systolic pressure", data->systolic(),
                  reading->systolic, mmHg, context);
        checkTrue(s, "bloodPressure.reading", unit.name, "diastolic pressure", data->diastolic(),
                  reading->diastolic, mmHg, context);
        checkTrue(s, "bloodPressure.reading", unit.name, "mean arterial pressure",
                  data->meanArterialPressure(), reading->mean, mmHg, context);
        checkTrue(s, "bloodPressure.reading", unit.name, "pulse rate", data->heartRate(),
                  reading->pulse, 0.01, context);
    }

  private:
    std::map<std::string, std::shared_ptr<sim::ble::SimBloodPressureCuff>> cuffs_;
};

class ThermometerStage : public BleStage {
  public:
    ThermometerStage() : BleStage("thermometer", VL_SENSORTYPE_HEALTH_THERMOMETER, 3) {}
    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto thermometer = std::make_shared<sim::ble::SimThermometer>(
            sim::ble::SimThermometer::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, thermometer->personality().describe());
        thermometers_[name] = thermometer;
        auto p = namedPeripheral(identifier, "THERMA 2", serviceUuid(0x1809));
        sim::ble::NotifyScript readings;
        readings.period = 3s;
        readings.generator = [thermometer] { return thermometer->nextMeasurement(); };
        p.services = {{Uuid::from16(0x1809),
                       {{Uuid::from16(0x2A1C), kPropertyIndicate, {}, readings}}}};
        return p;
    }
    std::shared_ptr<void> attach(Unit&) override { return nullptr; }
    void checkValues(Unit& unit) override {
        auto c = std::dynamic_pointer_cast<VLHealthThermometerConnection>(unit.connection);
        if (!c)
            return;
        auto data = c->getHealthThermometerData();
        checkDated(unit, data, Uuid::from16(0x2A1C), "temperature");
        if (!data || data->isDataStale())
            return;
        const auto thermometer = thermometers_[unit.name];
        std::optional<sim::ble::SimThermometer::Reading> reading;
        for (const auto& r : thermometer->readings())
            if (r.sentAt <= data->lastDataTime() + 0.001)
                reading = r;
        if (!reading)
            return;
        auto& s = session();
        // Degrees Celsius, from Fahrenheit in floats.
        checkTrue(s, "thermometer.temperature", unit.name, "temperature", data->temperature(),
                  reading->celsius, 0.005, reading->special);
        if (reading->type)
            checkTrue(s, "thermometer.temperature", unit.name, "temperature type",
                      data->temperatureType(), static_cast<double>(*reading->type), 0,
                      reading->special);
    }

  private:
    std::map<std::string, std::shared_ptr<sim::ble::SimThermometer>> thermometers_;
};

// ---- weight scale ----

// A scale with the users it stores (up to 16, each a record as the users answer carries it: id,
// three initials, minimum and maximum weight and goal in tenths of a kilogram, tolerance,
// height). It stores what it is asked while it has room, refuses a new user when it is full,
// and can fill up of its own accord (other members of the household stepping on it).
struct Scale {
    static constexpr size_t kCapacity = 16;
    // How it refuses, drawn per scale: its history, its users list or a new user, each refused
    // (every request, or every other one) with a status of its own: 2 not supported, 3 invalid
    // parameter, 4 failed, 5 busy. 0: carried out.
    struct Personality {
        uint8_t history = 0, users = 0, store = 0;
        int every = 1;
        static Personality draw(uint64_t seed) {
            Personality p;
            if (seed == 0)
                return p;
            std::mt19937_64 rng(seed ^ 0x5CA1Eull);
            static const uint8_t kStatuses[] = {0, 0, 2, 4, 5};
            static const uint8_t kStoreStatuses[] = {0, 0, 3, 4, 5};
            p.history = kStatuses[rng() % std::size(kStatuses)];
            p.users = kStatuses[rng() % std::size(kStatuses)];
            p.store = kStoreStatuses[rng() % std::size(kStoreStatuses)];
            p.every = 1 + static_cast<int>(rng() % 2);
            return p;
        }
        std::string describe() const {
            if (!history && !users && !store)
                return "carries out what it is asked";
            std::string text = std::string("refuses ") + (every == 1 ? "every" : "every other");
            if (history)
                text += " history (status " + std::to_string(history) + ")";
            if (users)
                text += " users list (status " + std::to_string(users) + ")";
            if (store)
                text += " new user (status " + std::to_string(store) + ")";
            return text;
        }
    };
    explicit Scale(Personality personality) : personality(personality) {}
    const Personality personality;
    std::map<uint8_t, int> asked;  // by opcode
    // The status with which it refuses the request of `op` now; 0: it carries it out.
    uint8_t refusalFor(uint8_t op) {
        const uint8_t status = op == 0x01 ? personality.history
                               : op == 0x0D ? personality.users
                               : op == 0x08 ? personality.store
                                            : 0;
        if (!status)
            return 0;
        return asked[op]++ % personality.every == 0 ? status : 0;
    }
    std::mutex mutex;  // written on the radio's queue, filled by a world event
    std::vector<Bytes> users{{0x01, 'A', 'B', 'C', 0x20, 0x03, 0x84, 0x03, 0xBC, 0x02, 0x0A, 0xAF}};
    uint8_t nextUserId = 2;

    // Every free id gets a user, each with a narrow range of its own above what the rows ask.
    void fillUp() {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint8_t id = 1; id <= kCapacity; ++id) {
            if (std::any_of(users.begin(), users.end(), [id](const Bytes& u) { return u[0] == id; }))
                continue;
            const uint16_t min = static_cast<uint16_t>(1500 + 20 * id), max = min + 5;
            users.push_back({id, 'F', 'U', 'L', static_cast<uint8_t>(min), static_cast<uint8_t>(min >> 8),
                             static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8),
                             static_cast<uint8_t>(min), static_cast<uint8_t>(min >> 8), 0x05, 0xAF});
        }
    }

    std::vector<Reply> answer(const Bytes& written) {
        const Uuid cp = characteristicUuid(0xE003);
        if (written.empty())
            return {};
        const uint8_t op = written[0];
        auto done = [&](uint8_t status, platform::Duration after) {
            return Reply{cp, {0x06, 0x00, op, status}, after};
        };
        std::lock_guard<std::mutex> lock(mutex);
        if (const uint8_t refused = refusalFor(op))
            return {done(refused, 100ms)};
        switch (op) {
            case 0x01: {  // history: two weighings (operator, count, records), then the answer
                Bytes records{0x02, 0x00, 0x02};
                for (uint8_t i = 0; i < 2; ++i) {
                    const uint32_t time = 820000000u + i * 86400u;
                    for (int b = 0; b < 4; ++b)
                        records.push_back(static_cast<uint8_t>(time >> (8 * b)));
                    records.insert(records.end(), {0xBC, 0x02, 0xE6, 0x00, 0x01});
                }
                return {{cp, records, 200ms}, done(0x01, 400ms)};
            }
            case 0x0D: {  // the users stored (operator, count, records), or none
                if (users.empty())
                    return {done(0x06, 100ms)};
                Bytes records{0x0F, 0x00, static_cast<uint8_t>(users.size())};
                for (const auto& u : users)
                    records.insert(records.end(), u.begin(), u.end());
                return {{cp, records, 200ms}, done(0x01, 400ms)};
            }
            case 0x09:
                return {done(nextUserId, 100ms)};
            case 0x04:
                return {{cp, {0x06, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00}, 100ms}};
            case 0x0A: {  // connection test with a reference weight in tenths: up to 250.0 kg
                const int tenths = written.size() >= 4 ? written[2] | written[3] << 8 : 0;
                return {done(tenths > 0 && tenths <= 2500 ? 0x01 : 0x03, 100ms)};
            }
            case 0x08: {  // store: 08 00 id, initials, min, max, goal, tolerance, height
                if (written.size() < 14)
                    return {done(0x03, 100ms)};
                Bytes record(written.begin() + 2, written.begin() + 14);
                auto same = std::find_if(users.begin(), users.end(),
                                         [&](const Bytes& u) { return u[0] == record[0]; });
                if (same != users.end()) {
                    *same = record;
                } else if (users.size() >= kCapacity) {
                    return {done(0x04, 150ms)};  // full: not stored
                } else {
                    users.push_back(record);
                }
                ++nextUserId;
                return {done(0x01, 150ms)};
            }
            case 0x0B:
                users.clear();
                return {done(0x01, 100ms)};
            case 0x0E:
                if (written.size() >= 3)
                    std::erase_if(users, [&](const Bytes& u) { return u[0] == written[2]; });
                return {done(0x01, 100ms)};
            default:
                return {done(0x01, 100ms)};
        }
    }
};

class ScaleStage : public BleStage {
  public:
    ScaleStage() : BleStage("scale", VL_SENSORTYPE_WEIGHT_SCALE, 3) {}
    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto weighings = std::make_shared<sim::ble::SimWeighingScale>(
            sim::ble::SimWeighingScale::Personality::draw(session().personalityOf(name)));
        weighings_[name] = weighings;
        sim::ble::NotifyScript measurements;
        measurements.period = 1s;
        measurements.generator = [weighings] { return weighings->nextMeasurement(); };
        auto p = namedPeripheral(identifier, "LIBRA 9", serviceUuid(0x1901));
        // It advertises when its data last changed (seconds since 2001, most significant byte
        // first), as scales do for an application that asks only for newer data.
        const uint32_t changedAt = dataChangedAt(index);
        p.advertisement.manufacturerData =
            Bytes{static_cast<uint8_t>(changedAt >> 24), static_cast<uint8_t>(changedAt >> 16),
                  static_cast<uint8_t>(changedAt >> 8), static_cast<uint8_t>(changedAt)};
        p.services = {{serviceUuid(0x1901),
                       {{characteristicUuid(0x2B01), kPropertyNotify, {}, measurements},
                        {characteristicUuid(0xE003), kPropertyWrite | kPropertyIndicate, {},
                         std::nullopt}}}};
        const auto scalePersonality = Scale::Personality::draw(session().personalityOf(name));
        session().notePersonality(name, weighings->personality().describe() + "; " +
                                            scalePersonality.describe());
        auto scale = std::make_shared<Scale>(scalePersonality);
        {
            std::lock_guard<std::mutex> lock(scalesMutex_);
            scales_.push_back(scale);
        }
        answeredBy(p, characteristicUuid(0xE003), scale);
        return p;
    }

    // The scale's answers (06 00 request status) to a history, its users, a new user and a
    // connection test: carried out with status 1, or 6 (none) for a history or the users. A
    // history or users list told must then have been answered so, as must a user told stored
    // and a connection test told passed.
    std::optional<DeviceAnswer> deviceAnswer(const Uuid& characteristic,
                                             const Bytes& value) const override {
        if (characteristic != characteristicUuid(0xE003) || value.size() < 4 || value[0] != 0x06)
            return std::nullopt;
        const char* kind = value[2] == 0x01   ? "history"
                           : value[2] == 0x0D ? "users"
                           : value[2] == 0x08 ? "storeUser"
                           : value[2] == 0x0A ? "test"
                                              : nullptr;
        if (!kind)
            return std::nullopt;
        const bool none = value[3] == 0x06 && (value[2] == 0x01 || value[2] == 0x0D);
        return DeviceAnswer{kind, value[3] == 0x01 || none};
    }
    bool answersRecorded(const std::string& kind) const override {
        return kind == "history" || kind == "users" || kind == "storeUser" || kind == "test";
    }

    // Every scale fills up: all 16 places taken.
    void fillUp() {
        std::lock_guard<std::mutex> lock(scalesMutex_);
        for (auto& scale : scales_)
            scale->fillUp();
    }

    struct Listener : VLWeightScaleDelegate {
        explicit Listener(ScaleStage& stage) : stage(stage) {}
        void wsConnectionDidReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>& c,
                                                 const History& h) override {
            // Each history asked is answered with a history of its own, in turn.
            stage.answer(c.get(), "history", Outcome::Success,
                         std::to_string(h.size()) + " weighings");
        }
        void wsConnectionDidReceiveUserRecords(const std::shared_ptr<VLSensorConnection>& c,
                                               const Users& u) override {
            stage.answer(c.get(), "users", Outcome::Success, std::to_string(u.size()) + " users",
                         true);
        }
        void wsConnectionUserProfileRejected(
            const std::shared_ptr<VLSensorConnection>& c,
            const std::shared_ptr<VLBTLEWeightScaleUser>&,
            const std::shared_ptr<VLBTLEWeightScaleUser>&) override {
            stage.answer(c.get(), "storeUser", Outcome::Refused);
        }
        void wsConnectionDidAddNewUserRecord(const std::shared_ptr<VLSensorConnection>& c,
                                             const std::shared_ptr<VLBTLEWeightScaleUser>&) override {
            stage.answer(c.get(), "storeUser", Outcome::Success);
        }
        void wsConnectionDidReceiveUserId(const std::shared_ptr<VLSensorConnection>& c,
                                          int32_t id) override {
            stage.answer(c.get(), "userId", Outcome::Value, "id " + std::to_string(id));
        }
        bool implementsDidReceiveTestResult() const override { return true; }
        void wsConnectionDidReceiveTestResult(const std::shared_ptr<VLSensorConnection>& c,
                                              bool passed) override {
            stage.testTold(c.get(), passed);
        }
        // A request that ended without the scale's answer: not answered in time, or its
        // connection ended first.
        // An error in the link's form is held to the writes the scale's link refused.
        void wsConnectionDidFailToReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>& c,
                                                       const VLError& e) override {
            stage.judgeLinkError(stage.answer(c.get(), "history", Outcome::Failure, e.text),
                                 e.domain, e.code);
        }
        void wsConnectionDidFailToReceiveUserRecords(const std::shared_ptr<VLSensorConnection>& c,
                                                     const VLError& e) override {
            // Like the users themselves: one failure for every users request asked meanwhile.
            stage.judgeLinkError(stage.answer(c.get(), "users", Outcome::Failure, e.text, true),
                                 e.domain, e.code);
        }
        void wsConnectionDidFailToReceiveUserId(const std::shared_ptr<VLSensorConnection>& c,
                                                const VLError& e) override {
            stage.judgeLinkError(stage.answer(c.get(), "userId", Outcome::Failure, e.text),
                                 e.domain, e.code);
        }
        ScaleStage& stage;
    };

    // ---- the conditional connection ----

    // When the data of the n-th scale last changed, as it advertises it.
    static uint32_t dataChangedAt(size_t index) {
        return 820086400u + 3600u * static_cast<uint32_t>(index);
    }

    // The application asks for the unit's scale again, only should it hold data newer than a
    // last sync: a sync before the scale's data (it connects), at it or after it (the scale is
    // not taken), or a request the condition cannot restrict (NO, the request unchanged).
    void connectConditionally(Session& s, Unit& unit, Draw& d) {
        const double changedAt = dataChangedAt(unit.index);
        auto request = bleRequest(VL_SENSORTYPE_WEIGHT_SCALE, unit.identifier);
        double sync = 0;
        std::string refusal;  // why the answer is NO; empty: YES
        switch (d.below(6)) {
            case 0:
            case 1:
                sync = changedAt - 1.0 - static_cast<double>(d.below(86400));
                break;
            case 2:
                sync = changedAt;
                break;
            case 3:
                sync = changedAt + 1.0 + static_cast<double>(d.below(86400));
                break;
            case 4:
                sync = d.chance(0.5) ? -1.0 - static_cast<double>(d.below(1000))
                                     : 4294967296.0 + static_cast<double>(d.below(1000));
                refusal = "a last sync outside what the scale's advertisement carries";
                break;
            default:
                sync = changedAt - 60.0;
                if (d.chance(0.5)) {
                    request = bleRequest(VL_SENSORTYPE_HEARTRATE, unit.identifier);
                    refusal = "a request for another kind of sensor";
                } else {
                    request = std::make_shared<VLConnectionParams>();
                    request->setSensorType(VL_SENSORTYPE_WEIGHT_SCALE);
                    request->setNetworkType(VL_NETWORKTYPE_BTLE);
                    refusal = "a request for any scale";
                }
                break;
        }
        const auto when = platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
            std::chrono::duration<double>(sync + platform::kReferenceDateOffset)));
        const std::string surface = "scale.configureConditionalConnection";
        const bool yes = VLWeightScaleConnection::configureConditionalConnection(request, when);
        const auto token = s.ledger().asked(surface, unit.name, yes, {});
        if (!refusal.empty()) {
            if (yes)
                s.ledger().wrongAnswer(token, "told YES for " + refusal);
            else if (request->isConnectionConditional())
                s.ledger().breach(rule::kNoChanged, surface,
                                  "answered NO for " + refusal + ", the request made conditional");
            return;
        }
        if (!yes) {
            s.ledger().wrongAnswer(token, "told NO for a named scale and a last sync it carries");
            return;
        }
        s.ledger().answered(token, Outcome::Success,
                            "last sync " + std::to_string(static_cast<int64_t>(sync)) +
                                ", the scale's data changed at " +
                                std::to_string(static_cast<int64_t>(changedAt)));
        // The connection held until now ends first, and its requests hear so on its delegate.
        disconnect(s, unit.name);
        if (!s.onSecondThreadNow())
            s.advance(100ms);
        connectWith(unit, request);
        if (sync < changedAt && unit.connection) {
            std::lock_guard<std::mutex> lock(conditionalMutex_);
            toConnect_.push_back({unit.connection.get(), unit.name, unit.identifier,
                                  static_cast<int64_t>(sync), s.now(), false});
        } else {
            char text[160];
            std::snprintf(text, sizeof text,
                          "%s connected, though its data (changed at %.0f) is no newer than the "
                          "last sync asked (%.0f)",
                          unit.name.c_str(), changedAt, sync);
            std::lock_guard<std::mutex> lock(conditionalMutex_);
            notToConnect_[unit.connection.get()] = text;
        }
    }

    // A scale whose data is newer than the last sync asked is connected once the radio is on
    // and the scale in reach, within kNewerDataConnects (it advertises ten times a second), and
    // its connection does not end unconnected unless the radio went off or the scale out of
    // reach meanwhile. What the application ends or asks anew excuses it.
    static constexpr platform::Duration kNewerDataConnects = std::chrono::seconds(30);
    void checkNewerDataConnects() {
        auto& world = session().bleWorld();
        const auto now = session().now();
        const bool radioOn = world.state() == platform::ble::CentralState::PoweredOn;
        std::vector<std::pair<const char*, std::string>> found;
        {
            std::lock_guard<std::mutex> lock(conditionalMutex_);
            auto it = toConnect_.begin();
            while (it != toConnect_.end()) {
                auto* unit = unitOf(it->connection);
                const bool lettingGo =
                    !unit || unit->connection.get() != it->connection || unit->ended;
                if (lettingGo || it->connection->connectionStatus() ==
                                     VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
                    it = toConnect_.erase(it);
                    continue;
                }
                // The radio off or the scale out of reach: its time runs from when seen back.
                if (!radioOn || world.conduct(it->identifier).away) {
                    it->clearSince = now;
                    it->excused = true;
                }
                const bool ended = it->connection->isEnding();
                if (ended && it->excused) {
                    it = toConnect_.erase(it);
                    continue;
                }
                if (!ended && now - it->clearSince <= kNewerDataConnects) {
                    ++it;
                    continue;
                }
                char text[240];
                if (ended)
                    std::snprintf(text, sizeof text,
                                  "%s advertises data changed at %u, newer than the last sync "
                                  "asked (%lld), and its connection ended without connecting, "
                                  "its radio on and the scale in reach as seen",
                                  it->device.c_str(), dataChangedAt(unit->index),
                                  static_cast<long long>(it->sync));
                else
                    std::snprintf(
                        text, sizeof text,
                        "%s advertises data changed at %u, newer than the last sync asked "
                        "(%lld), and was not connected %lld s after its radio and reach were "
                        "last seen clear",
                        it->device.c_str(), dataChangedAt(unit->index),
                        static_cast<long long>(it->sync),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::seconds>(now - it->clearSince)
                                .count()));
                found.emplace_back(ended ? rule::kWrongAnswer : rule::kNeverEnded, text);
                it = toConnect_.erase(it);
            }
        }
        for (const auto& [rule, text] : found)
            session().ledger().breach(rule, "scale.configureConditionalConnection", text);
    }

    void check(Session& s) override {
        BleStage::check(s);
        checkNewerDataConnects();
    }

    // ---- the connection test ----

    void build(Session& session) override {
        BleStage::build(session);
        session.bleWorld().watchDeliveries(
            [this](const std::string& identifier, const Uuid& characteristic, const Bytes& value) {
                if (characteristic != characteristicUuid(0xE003) || value.size() < 4 ||
                    value[0] != 0x06 || value[2] != 0x0A)
                    return;
                for (const auto& u : units())
                    if (strcasecmp(u->identifier.c_str(), identifier.c_str()) == 0) {
                        std::lock_guard<std::mutex> lock(testsMutex_);
                        testAnswers_[u->index].push_back(value[3]);
                    }
            });
    }

    // A test asked: the scale's answers heard before it answer none of it.
    void testAsked(Unit& unit, bool yes) {
        ask(unit, "scale.testConnection", "test", yes);
        std::lock_guard<std::mutex> lock(testsMutex_);
        if (yes)
            testAnswers_[unit.index].clear();
    }

    // The outcome told is the scale's answer that reached the library (while it answers as
    // described; without an answer, failed).
    void testTold(const VLSensorConnection* connection, bool passed) {
        std::optional<uint8_t> heard;
        bool asDescribed = false;
        if (auto* unit = unitOf(connection)) {
            asDescribed = session().bleWorld().conduct(unit->identifier).answers ==
                          sim::ble::Conduct::Answers::AsRuled;
            std::lock_guard<std::mutex> lock(testsMutex_);
            auto& answers = testAnswers_[unit->index];
            if (!answers.empty()) {
                heard = answers.front();
                answers.pop_front();
            }
        }
        const auto token = answer(connection, "test", passed ? Outcome::Success : Outcome::Failure,
                                  passed ? "passed" : "failed");
        if (token && heard && asDescribed && (*heard == 0x01) != passed)
            session().ledger().wrongAnswer(
                *token, std::string("told ") + (passed ? "passed" : "failed") +
                            ", the scale answered the test with status " + std::to_string(*heard));
    }

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLWeightScaleConnection>(unit.connection))
            c->setWsDelegate(listener);
        return listener;
    }

    // The snapshot shows the weighing it is dated by (the time the weighing carried, or else
    // when it arrived), every field that weighing's own: its user's weight in kilograms within
    // the scale's resolution, its BMI and user id, or none where the scale sent none.
    void checkValues(Unit& unit) override {
        // A scale asked for only with newer data than it holds is never taken.
        if (unit.connection &&
            unit.connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
            std::string found;
            {
                std::lock_guard<std::mutex> lock(conditionalMutex_);
                auto it = notToConnect_.find(unit.connection.get());
                if (it != notToConnect_.end()) {
                    found = it->second;
                    notToConnect_.erase(it);  // told once
                }
            }
            if (!found.empty())
                session().ledger().breach(rule::kWrongAnswer,
                                          "scale.configureConditionalConnection", found);
        }
        auto c = std::dynamic_pointer_cast<VLWeightScaleConnection>(unit.connection);
        if (!c)
            return;
        auto data = std::dynamic_pointer_cast<VLBTLEWeightScaleData>(c->getWeightScaleData());
        if (!data)
            return;
        const double weight = data->bodyWeight() == -1.0f ? NAN : data->bodyWeight();
        const double bmi = data->bmi();
        const int userId = data->userProfileId();
        const double dated = data->lastDataTime();
        using Weighing = sim::ble::SimWeighingScale::Weighing;
        std::optional<Weighing> shown;
        for (const auto& w : weighings_[unit.name]->weighings()) {
            const double d = w.ownTime ? *w.ownTime : w.sentAt;
            if (d >= dated - 1.5 && d <= dated + 0.05)
                shown = w;
        }
        // A snapshot of no weighing (none yet, or none since the link came up) is dated when
        // it is read.
        if (std::isnan(weight) && bmi == 0 && userId == 0 && !data->isWeightStabilized())
            return;
        auto& s = session();
        const std::string subject = "scale.weighing";
        if (!shown) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "weighing of %s shown (%.2f kg, BMI %.1f, user %d) dated %.1f, when the "
                          "scale sent none",
                          unit.name.c_str(), weight, bmi, userId, dated);
            reportUntrue(s, subject, unit.name, text);
            return;
        }
        char context[120];
        std::snprintf(context, sizeof context, "user %u's weighing sent at %.1f%s%s",
                      unsigned{shown->user}, shown->sentAt, shown->special.empty() ? "" : ", ",
                      shown->special.c_str());
        // The scale's resolution is in its weighing; the conversion from pounds in floats.
        if (checkTrue(s, subject, unit.name, "weight", weight, shown->kilograms, 0.01, context) &&
            checkTrue(s, subject, unit.name, "BMI", bmi, shown->bmi, 0.01, context) &&
            checkTrue(s, subject, unit.name, "user id", static_cast<double>(userId),
                      shown->userId ? std::optional<double>(*shown->userId) : std::nullopt, 0,
                      context) &&
            data->isWeightStabilized() != shown->stabilized)
            reportUntrue(s, subject, unit.name,
                         std::string("weighing of ") + unit.name + " shown as " +
                             (shown->stabilized ? "unsettled" : "settled") + " (" + context + ")");
    }

  private:
    // The connections asked for only with data newer than their scale holds, with what their
    // being connected would be.
    std::mutex conditionalMutex_;
    std::map<const VLSensorConnection*, std::string> notToConnect_;
    // The connections asked for with data newer than their scale's last sync, not yet connected.
    struct ToConnect {
        const VLSensorConnection* connection;
        std::string device;
        std::string identifier;
        int64_t sync;
        platform::MonoTime clearSince;
        bool excused = false;  // the radio off or the scale away was seen since the ask
    };
    std::vector<ToConnect> toConnect_;
    std::mutex testsMutex_;
    std::map<size_t, std::deque<uint8_t>> testAnswers_;  // by unit index
    std::mutex scalesMutex_;
    std::vector<std::shared_ptr<Scale>> scales_;
    std::map<std::string, std::shared_ptr<sim::ble::SimWeighingScale>> weighings_;
};

std::shared_ptr<VLWeightScaleConnection> scaleOf(BleStage::Unit& unit) {
    return std::dynamic_pointer_cast<VLWeightScaleConnection>(unit.connection);
}

}  // namespace

void addHealthRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<GlucoseStage>(); });
    tables.stages.push_back([] { return std::make_unique<BloodPressureStage>(); });
    tables.stages.push_back([] { return std::make_unique<ThermometerStage>(); });
    tables.stages.push_back([] { return std::make_unique<ScaleStage>(); });

    tables.rows.push_back(askRow<GlucoseStage, VLBTLEGlucoseConnection>(
        "glucose.sendRecordCommand",
        {"VLBTLEGlucoseConnection::sendRecordCommand", "VLBTLEGlucoseService::sendRecordCommand"},
        [](VLBTLEGlucoseConnection& c, Draw& draw) -> Asked {
            struct Command {
                int32_t op, oper;
            };
            // Valid, edge (an operator the meter does not take, an opcode it does not know) and
            // malformed (values a byte cannot carry).
            static const std::vector<Command> commands = {{1, 1}, {1, 1}, {1, 5},    {1, 6},
                                                          {4, 1}, {2, 1}, {1, 0},    {4, 3},
                                                          {0x7F, 1}, {300, 1}, {1, -2}};
            const auto& command = draw.pick(commands);
            return {c.sendRecordCommand(command.op, command.oper, std::nullopt), "racp"};
        }));
    tables.rows.push_back(askRow<GlucoseStage, VLBTLEGlucoseConnection>(
        "glucose.abort", {"VLBTLEGlucoseConnection::sendRecordCommand"},
        [](VLBTLEGlucoseConnection& c, Draw& draw) -> Asked {
            // Mostly as the standard has it (operator null), now and then with an operator.
            const int32_t oper = draw.pick(std::vector<int32_t>{0, 0, 0, 1});
            return {c.sendRecordCommand(0x03, oper, std::nullopt), "racp"};
        }));
    // The cuff and the thermometer take no requests: the application reads their values (the
    // checks read them every second too).
    tables.rows.push_back({"bloodPressure.read", [](Session& s, uint64_t) {
                               s.stage<BloodPressureStage>().check(s);
                           }});
    tables.rows.push_back({"thermometer.read", [](Session& s, uint64_t) {
                               s.stage<ThermometerStage>().check(s);
                           }});

    tables.rows.push_back(askRow<ScaleStage, VLWeightScaleConnection>(
        "scale.requestHistory",
        {"VLWeightScaleConnection::requestAllHistory",
          "VLWeightScaleConnection::requestHistorySinceTimestamp",
          "VLWeightScaleConnection::requestHistorySinceLastSync",
          "VLBTLEWeightScaleService::requestAllHistory",
          "VLBTLEWeightScaleService::requestHistorySinceTimestamp"},
        [](VLWeightScaleConnection& c, Draw& draw) -> Asked {
            switch (draw.below(4)) {
                case 0: return {c.requestAllHistory(), "history"};
                case 1: return {c.requestHistorySinceLastSync(), "history"};
                case 2: return {c.requestHistorySinceTimestamp(8.2e8), "history"};
                default: return {c.requestHistorySinceTimestamp(-1e12), "history"};  // malformed
            }
        }));
    tables.rows.push_back({"scale.requestAllUserRecords",
                           [](Session& s, uint64_t arg) {
                               auto& stage = s.stage<ScaleStage>();
                               auto& unit = stage.unit(arg);
                               if (auto c = scaleOf(unit))
                                   stage.ask(unit, "scale.requestAllUserRecords", "users",
                                             c->requestAllUserRecords());
                           },
                           {"VLWeightScaleConnection::requestAllUserRecords",
                            "VLBTLEWeightScaleService::requestAllUserRecords"}});
    tables.rows.push_back({"scale.requestUserId",
                           [](Session& s, uint64_t arg) {
                               auto& stage = s.stage<ScaleStage>();
                               auto& unit = stage.unit(arg);
                               if (auto c = scaleOf(unit))
                                   stage.ask(unit, "scale.requestUserId", "userId",
                                             c->requestUserId());
                           },
                           {"VLWeightScaleConnection::requestUserId",
                            "VLBTLEWeightScaleService::requestUserId"}});
    // The household fills the scale up: every one of its 16 places is taken.
    tables.events.push_back(
        {"scale.fillsUp", [](Session& s, uint64_t) { s.stage<ScaleStage>().fillUp(); },
         {area::kBle}});
    tables.rows.push_back(askRow<ScaleStage, VLWeightScaleConnection>(
        "scale.storeUserRecord",
        {"VLWeightScaleConnection::storeUserRecord", "VLBTLEWeightScaleService::storeUserRecord"},
        [](VLWeightScaleConnection& c, Draw& draw) -> Asked {
            // Ranges that fit, overlap a stored user, or cannot be stored at all.
            static const std::vector<std::pair<float, float>> ranges = {
                {50, 60}, {80, 95}, {60, 75}, {70, 65}, {0, 0}, {-5, 400}, {55, 7000}};
            const auto& range = draw.pick(ranges);
            auto user = VLBTLEWeightScaleUser::userRecordWithInitials(
                "XYZ", range.first, range.second, draw.between(0, 260), range.first, 1);
            // A record the library would not make, and none at all.
            if (user && draw.chance(0.2))
                user->setUser_id(draw.chance(0.5) ? 0 : 256);
            if (draw.chance(0.05))
                user.reset();
            return {c.storeUserRecord(user), "storeUser"};
        }));
    // The application asks for a scale again only should it hold data newer than its last
    // sync: held to the date the scale advertises.
    tables.rows.push_back({"scale.configureConditionalConnection",
                           [](Session& s, uint64_t arg) {
                               auto& stage = s.stage<ScaleStage>();
                               Draw draw(arg);
                               auto& unit = stage.unit(draw.next());
                               stage.connectConditionally(s, unit, draw);
                           },
                           {"VLWeightScaleConnection::configureConditionalConnection"}});
    // The scale's connection test with a reference weight (its service's; the connection's own
    // answers NO): weights it takes, beyond its range, and values that are no weight.
    tables.rows.push_back(
        {"scale.testConnection",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<ScaleStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto c = scaleOf(unit);
             if (!c)
                 return;
             if (draw.chance(0.1)) {
                 const bool yes = c->testConnection();
                 const auto token =
                     s.ledger().asked("scale.testConnection:connection", unit.name, yes, {});
                 if (yes)
                     s.ledger().wrongAnswer(token, "the connection's own test is never asked");
                 return;
             }
             auto service = c->weightScaleService();
             if (!service) {
                 s.ledger().asked("scale.testConnection", unit.name, false, {});
                 return;
             }
             static const std::vector<float> weights = {
                 12.5f, 70.0f, 250.0f, 250.1f, 0.0f, -5.0f, 6553.5f, 1e20f,
                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
             const float weight = draw.pick(weights);
             const bool yes = service->testConnection(weight);
             stage.testAsked(unit, yes);
             if (yes && !std::isfinite(weight))
                 s.ledger().breach(rule::kWrongAnswer, "scale.testConnection",
                                   "a test with a reference weight that is none taken (YES)");
         },
         {"VLBTLEWeightScaleService::testConnection",
          "VLWeightScaleConnectionPrivate::testConnection"}});
    // Requests the scale carries out without an answer the application hears: asked for what
    // they do to the ones above.
    tables.rows.push_back(
        {"scale.setting",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<ScaleStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto c = scaleOf(unit);
             if (!c)
                 return;
             switch (draw.below(8)) {
                 case 0: c->clearAllHistory(); break;
                 case 1: c->clearHistoryRecordWithTimestamp(8.2e8); break;
                 case 2: c->clearAllUserRecords(); break;
                 case 3: c->clearUserRecordWithId(draw.between(-1, 300)); break;
                 case 4: c->assignUserId(draw.between(-1, 300), 8.2e8); break;
                 case 5: c->setDeviceTime(); break;
                 case 6: c->setDisplayUnitType(draw.between(0, 2)); break;
                 default: c->clearHistoryRecordWithTimestamp(-1); break;
             }
         },
         {"VLWeightScaleConnection::clearAllHistory",
          "VLWeightScaleConnection::clearHistoryRecordWithTimestamp",
          "VLWeightScaleConnection::clearAllUserRecords",
          "VLWeightScaleConnection::clearUserRecordWithId",
          "VLWeightScaleConnection::assignUserId", "VLWeightScaleConnection::setDeviceTime",
          "VLWeightScaleConnection::setDisplayUnitType", "VLBTLEWeightScaleService::clearAllHistory",
          "VLBTLEWeightScaleService::clearHistoryRecordWithTimestamp",
          "VLBTLEWeightScaleService::clearAllUserRecords",
          "VLBTLEWeightScaleService::clearUserRecordWithId",
          "VLBTLEWeightScaleService::assignUserId", "VLBTLEWeightScaleService::setDeviceTime",
          "VLBTLEWeightScaleService::setDisplayUnitsToMetric"}});
}

}  // namespace explorer
