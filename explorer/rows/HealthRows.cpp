// The health devices: the glucose meter with its record access control point, the blood
// pressure cuff and the thermometer (values only), and the weight scale with its control point.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"

namespace explorer {

namespace {

// ---- glucose meter ----

// A meter that holds a few records and answers the record access control point as the
// standard says: records first, then the answer.
struct GlucoseMeter {
    uint16_t records = 5;
    uint16_t nextSequence = 1;

    static Bytes measurement(uint16_t sequence) {
        return {0x02, static_cast<uint8_t>(sequence & 0xFF), static_cast<uint8_t>(sequence >> 8),
                0xEA, 0x07, 0x03, 0x0E, 0x09, 0x1E, static_cast<uint8_t>(sequence % 60),
                0x5A, 0xB0, 0x11};
    }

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
                const uint16_t count = oper == 5 || oper == 6 ? 1 : records;
                for (uint16_t i = 0; i < count; ++i)
                    replies.push_back({measure, measurement(static_cast<uint16_t>(nextSequence + i)),
                                       std::chrono::milliseconds(250 * (i + 1))});
                replies.push_back(response(0x01, std::chrono::milliseconds(250 * (count + 1))));
                return replies;
            }
            case 0x02:  // delete stored records
                if (oper != 1)
                    return {response(0x04, 20ms)};
                nextSequence = static_cast<uint16_t>(nextSequence + records);
                records = 0;
                return {response(0x01, 100ms)};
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
    GlucoseStage() : BleStage("glucose", VL_SENSORTYPE_BTLE_GLUCOSE) {}

    PeripheralSpec describe(const std::string& identifier, size_t) override {
        auto p = namedPeripheral(identifier, "GLUKO 7", serviceUuid(0x1808));
        p.services = {{Uuid::from16(0x1808),
                       {{Uuid::from16(0x2A18), kPropertyNotify, {}, std::nullopt},
                        {Uuid::from16(0x2A34), kPropertyNotify, {}, std::nullopt},
                        {Uuid::from16(0x2A51), kPropertyRead, {0x03, 0x00}, std::nullopt},
                        {Uuid::from16(0x2A52), kPropertyWrite | kPropertyIndicate, {},
                         std::nullopt}}}};
        answeredBy(p, Uuid::from16(0x2A52), std::make_shared<GlucoseMeter>());
        return p;
    }

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLBTLEGlucoseConnection>(unit.connection))
            c->setGlucoseDelegate(listener);
        return listener;
    }

    struct Listener : VLBTLEGlucoseDelegate {
        explicit Listener(GlucoseStage& stage) : stage(stage) {}
        void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>&,
                                               const std::shared_ptr<VLBTLEGlucoseData>&) override {}
        void glucoseConnectionDidReceiveCommandResponse(
            const std::shared_ptr<VLSensorConnection>& connection, int32_t response,
            const std::vector<uint8_t>& data) override {
            const bool ok = response == 0x05 || (data.size() >= 3 && data[2] == 0x01);
            stage.answer(connection.get(), "racp", ok ? Outcome::Success : Outcome::Failure,
                         "response " + std::to_string(response));
        }
        GlucoseStage& stage;
    };
};

// ---- blood pressure cuff and thermometer ----

// A cuff's or thermometer's readings, in turn: ordinary numbers and the special codes of their
// encoding (not a number, an infinity, not at this resolution, reserved), each with its truth
// (none for a special code). The readings last sent are remembered: the one shown must be the
// truth of one of them, never a special code read as a number.
struct Readings {
    struct Reading {
        Bytes value;
        std::optional<float> truth;
    };
    std::vector<Reading> table;
    size_t next = 0;
    std::deque<std::optional<float>> sent;  // the latest last

    Bytes take() {
        const auto& r = table[next++ % table.size()];
        sent.push_back(r.truth);
        if (sent.size() > 3)
            sent.pop_front();
        return r.value;
    }
};

// What a health snapshot shows against what its device sent of late.
void checkShown(BleStage& stage, BleStage::Unit& unit, const Readings& readings,
                std::optional<float> shown, const std::string& subject) {
    if (readings.sent.empty())
        return;
    for (const auto& truth : readings.sent) {
        if (truth.has_value() != shown.has_value())
            continue;
        if (!shown || std::fabs(*truth - *shown) <= 1e-3f * std::max(1.0f, std::fabs(*truth)))
            return;
    }
    char detail[200];
    std::snprintf(detail, sizeof detail, "%s of %s shows %s, none of its last readings (%s)",
                  subject.c_str(), unit.name.c_str(),
                  shown ? std::to_string(*shown).c_str() : "none",
                  readings.sent.back() ? std::to_string(*readings.sent.back()).c_str() : "none");
    // A number shown where the device's last reading was none: a special code read as one.
    stage.session().ledger().breach(
        shown && !readings.sent.back() ? rule::kSpecialAsNumber : rule::kForeignValue, subject,
        detail);
}

class BloodPressureStage : public BleStage {
  public:
    BloodPressureStage() : BleStage("bloodPressure", VL_SENSORTYPE_BLOOD_PRESSURE) {}
    PeripheralSpec describe(const std::string& identifier, size_t) override {
        auto p = namedPeripheral(identifier, "CUFFO 3", serviceUuid(0x1810));
        // Systolic pressures (mmHg, then kPa: 16.0 kPa is 120 mmHg) and special codes.
        auto cuff = std::make_shared<Readings>();
        cuff->table = {{{0x00, 0x78, 0x00, 0x50, 0x00, 0x5D, 0x00}, 120.0f},
                       {{0x00, 0xFF, 0x07, 0x51, 0x00, 0x5E, 0x00}, std::nullopt},
                       {{0x01, 0xA0, 0xF0, 0x6B, 0xF0, 0x85, 0xF0}, 16.0f * 7.50061683f},
                       {{0x00, 0x00, 0x08, 0x50, 0x00, 0x5D, 0x00}, std::nullopt},
                       {{0x00, 0xFD, 0x07, 0x50, 0x00, 0x5D, 0x00}, 2045.0f},
                       {{0x01, 0xFE, 0x07, 0x50, 0x00, 0x5D, 0x00}, std::nullopt},
                       {{0x00, 0x7A, 0x00, 0x51, 0x00, 0x5E, 0x00}, 122.0f},
                       {{0x00, 0x02, 0x08, 0x50, 0x00, 0x5D, 0x00}, std::nullopt},
                       {{0x00, 0x01, 0x08, 0x50, 0x00, 0x5D, 0x00}, std::nullopt}};
        readings_[identifier] = cuff;
        sim::ble::NotifyScript readings;
        readings.period = 3s;
        readings.generator = [cuff] { return cuff->take(); };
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
        if (data && !data->isDataStale() && !data->isMeasurementInProgress() &&
            readings_.count(unit.identifier))
            checkShown(*this, unit, *readings_[unit.identifier], data->systolic(),
                       "bloodPressure.systolic");
    }

  private:
    std::map<std::string, std::shared_ptr<Readings>> readings_;
};

class ThermometerStage : public BleStage {
  public:
    ThermometerStage() : BleStage("thermometer", VL_SENSORTYPE_HEALTH_THERMOMETER) {}
    PeripheralSpec describe(const std::string& identifier, size_t) override {
        auto p = namedPeripheral(identifier, "THERMA 2", serviceUuid(0x1809));
        // Temperatures (Celsius, then 98.6 Fahrenheit) and the special codes.
        auto thermometer = std::make_shared<Readings>();
        thermometer->table = {{{0x00, 0x6E, 0x01, 0x00, 0xFF}, 36.6f},
                              {{0x00, 0xFF, 0xFF, 0x7F, 0x00}, std::nullopt},
                              {{0x01, 0xDA, 0x03, 0x00, 0xFF}, 37.0f},
                              {{0x00, 0xFE, 0xFF, 0x7F, 0x00}, std::nullopt},
                              {{0x00, 0xFD, 0xFF, 0x7F, 0xFB}, 83.88605f},
                              {{0x00, 0x00, 0x00, 0x80, 0x00}, std::nullopt},
                              {{0x00, 0x6F, 0x01, 0x00, 0xFF}, 36.7f},
                              {{0x01, 0x02, 0x00, 0x80, 0x00}, std::nullopt},
                              {{0x00, 0x01, 0x00, 0x80, 0x00}, std::nullopt}};
        readings_[identifier] = thermometer;
        sim::ble::NotifyScript readings;
        readings.period = 3s;
        readings.generator = [thermometer] { return thermometer->take(); };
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
        if (data && !data->isDataStale() && readings_.count(unit.identifier))
            checkShown(*this, unit, *readings_[unit.identifier], data->temperature(),
                       "thermometer.temperature");
    }

  private:
    std::map<std::string, std::shared_ptr<Readings>> readings_;
};

// ---- weight scale ----

struct Scale {
    uint8_t nextUserId = 2;
    uint8_t users = 1;

    std::vector<Reply> answer(const Bytes& written) {
        const Uuid cp = characteristicUuid(0xE003);
        if (written.empty())
            return {};
        const uint8_t op = written[0];
        auto done = [&](uint8_t status, platform::Duration after) {
            return Reply{cp, {0x06, 0x00, op, status}, after};
        };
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
            case 0x0D: {  // the users stored (operator, count, records)
                Bytes records{0x0F, 0x00, users};
                for (uint8_t i = 0; i < users; ++i)
                    records.insert(records.end(), {static_cast<uint8_t>(i + 1), 'A', 'B', 'C', 0x20,
                                                   0x03, 0x84, 0x03, 0xBC, 0x02, 0x0A, 0xAF});
                return {{cp, records, 200ms}, done(0x01, 400ms)};
            }
            case 0x09:
                return {done(nextUserId, 100ms)};
            case 0x04:
                return {{cp, {0x06, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00}, 100ms}};
            case 0x08:
                ++users;
                ++nextUserId;
                return {done(0x01, 150ms)};
            case 0x0B:
                users = 0;
                return {done(0x01, 100ms)};
            default:
                return {done(0x01, 100ms)};
        }
    }
};

class ScaleStage : public BleStage {
  public:
    ScaleStage() : BleStage("scale", VL_SENSORTYPE_WEIGHT_SCALE) {}
    PeripheralSpec describe(const std::string& identifier, size_t) override {
        auto p = namedPeripheral(identifier, "LIBRA 9", serviceUuid(0x1901));
        p.services = {{serviceUuid(0x1901),
                       {{characteristicUuid(0x2B01), kPropertyNotify, {}, std::nullopt},
                        {characteristicUuid(0xE003), kPropertyWrite | kPropertyIndicate, {},
                         std::nullopt}}}};
        answeredBy(p, characteristicUuid(0xE003), std::make_shared<Scale>());
        return p;
    }

    struct Listener : VLWeightScaleDelegate {
        explicit Listener(ScaleStage& stage) : stage(stage) {}
        void wsConnectionDidReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>& c,
                                                 const History& h) override {
            // Each history asked is answered with a history of its own, in turn.
            stage.answer(c.get(), "history", Outcome::Value,
                         std::to_string(h.size()) + " weighings");
        }
        void wsConnectionDidReceiveUserRecords(const std::shared_ptr<VLSensorConnection>& c,
                                               const Users& u) override {
            stage.answer(c.get(), "users", Outcome::Value, std::to_string(u.size()) + " users",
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
        // A request that ended without the scale's answer: not answered in time, or its
        // connection ended first.
        void wsConnectionDidFailToReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>& c,
                                                       const VLError&) override {
            stage.answer(c.get(), "history", Outcome::Failure);
        }
        void wsConnectionDidFailToReceiveUserRecords(const std::shared_ptr<VLSensorConnection>& c,
                                                     const VLError&) override {
            // Like the users themselves: one failure for every users request asked meanwhile.
            stage.answer(c.get(), "users", Outcome::Failure, {}, true);
        }
        void wsConnectionDidFailToReceiveUserId(const std::shared_ptr<VLSensorConnection>& c,
                                                const VLError&) override {
            stage.answer(c.get(), "userId", Outcome::Failure);
        }
        ScaleStage& stage;
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        auto listener = std::make_shared<Listener>(*this);
        if (auto c = std::dynamic_pointer_cast<VLWeightScaleConnection>(unit.connection))
            c->setWsDelegate(listener);
        return listener;
    }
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
          "VLBTLEWeightScaleService::assignUserId"}});
}

}  // namespace explorer
