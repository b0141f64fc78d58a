// The world's continuous glucose monitor and the rows that ask what the application's glucose
// connection carries to it: the permission key (with the transmitter id) it links with, and the
// alert levels it sets. The monitor keeps every link request and every data exchange; each is
// held to what the application gave: a link request's checksum is over credentials it gave,
// alert levels the monitor took are levels it asked, levels told set reach the monitor in the
// next exchange, and every record told is one exchange's measurement and levels.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"

namespace explorer {

using antvalues::describe;
using antvalues::libraryNowMs;
using simant::SimGlucoseMonitor;

namespace {

constexpr const char* kKeySurface = "ant.glucose.key";
constexpr const char* kAlertSurface = "ant.glucose.alerts";
// FIT time 0, in seconds since 1970.
constexpr int64_t kFitEpoch = 631065600;

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 0x0F];
    }
    return s;
}

template <size_t N>
std::vector<uint8_t> bytesOf(const std::array<uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

// The FIT time a record's date stands for.
std::optional<int64_t> fitSecondsOf(const std::optional<platform::WallTime>& date) {
    if (!date)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() -
           kFitEpoch;
}

}  // namespace

// The application's glucose delegate: every record the connection tells.
class GlucoseApplication : public VLGlucoseDelegate {
  public:
    explicit GlucoseApplication(AntStage& stage) : stage_(stage) {}
    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>& c,
                                           const std::shared_ptr<VLGlucoseData>& record) override {
        stage_.toldGlucoseRecord(c, record);
    }

  private:
    AntStage& stage_;
};

void AntStage::buildGlucoseMonitor(Session& session) {
    glucose_ = std::make_shared<SimGlucoseMonitor>(
        kGlucoseMonitorNumber, libraryNowMs,
        SimGlucoseMonitor::Personality::draw(session.personalityOf(kGlucoseMonitorName)));
    session.notePersonality(kGlucoseMonitorName, glucose_->personality().describe());
    sensors_.push_back(glucose_->sensor(VLAntNetworkKey1));
    glucoseApp_ = std::make_shared<GlucoseApplication>(*this);
}

std::shared_ptr<VLGlucoseConnection> AntStage::glucoseConnectionFor(uint64_t arg,
                                                                    AskedConnection*& asked) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_GLUCOSE);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    if (arg % 2) {  // the world's monitor by its number, or any monitor
        auto d = std::make_shared<VLDeviceParams>();
        d->setDeviceNumber(kGlucoseMonitorNumber);
        d->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
        params->setDevice(1, d);
    }
    asked = connectionOfType(VL_SENSORTYPE_GLUCOSE, params, arg);
    if (!asked)
        return nullptr;
    auto c = std::dynamic_pointer_cast<VLGlucoseConnection>(asked->connection);
    if (c)
        c->setGlucoseDelegate(std::weak_ptr<VLGlucoseDelegate>(glucoseApp_));
    return c;
}

int AntStage::livingGlucoseConnections() const {
    int living = 0;
    for (const auto& a : connections_)
        if (a.connection->sensorType() == VL_SENSORTYPE_GLUCOSE && !a.ended())
            ++living;
    return living;
}

void AntStage::askGlucoseKey(uint64_t arg) {
    AskedConnection* asked = nullptr;
    auto c = glucoseConnectionFor(arg, asked);
    if (!c)
        return;
    Draw d(arg >> 8);
    const auto& own = glucose_->personality();
    std::vector<uint8_t> key = bytesOf(own.key), txId = bytesOf(own.txId);
    switch (d.below(8)) {
        case 0:  // another key
            key[d.below(4)] ^= 0x5A;
            break;
        case 1:  // another transmitter id
            txId[d.below(5)] ^= 0x21;
            break;
        case 2:  // a key one byte short or long
            key.resize(d.chance(0.5) ? 3 : 5, 0x77);
            break;
        case 3:  // a transmitter id one byte short or long, or none
            txId.resize(d.pick(std::vector<size_t>{0, 4, 6}), 0x66);
            break;
        default:  // the monitor's own
            break;
    }
    const bool ended = asked->ended();
    const bool hadDevice = c->glucoseSensor() != nullptr;
    const bool wellFormed = key.size() == 4 && txId.size() == 5;
    const uint32_t at = libraryNowMs();
    const bool yes = c->setPermissionKey(key, txId);
    const std::string what = describe(c) + ": the permission key " + hex(key) +
                             " with transmitter id " + hex(txId);
    if (yes && !wellFormed)
        breach(rule::kWrongAnswer, kKeySurface, what + " taken (YES), not 4 and 5 bytes");
    else if (yes && ended)
        breach(rule::kWrongAnswer, kKeySurface, what + " taken (YES) by a connection that ended");
    else if (!yes && wellFormed && !ended && hadDevice && c->glucoseSensor())
        breach(rule::kWrongAnswer, kKeySurface,
               what + " refused (NO) by a connection that lives, with its monitor's decoder");
    if (!yes)
        return;
    std::lock_guard<std::mutex> lock(glucoseMutex_);
    GlucoseCredentials given;
    std::copy(key.begin(), key.end(), given.key.begin());
    std::copy(txId.begin(), txId.end(), given.txId.begin());
    given.atMs = at;
    given.own = given.key == own.key && given.txId == own.txId;
    given.disturbances = glucoseDisturbances_;
    given.alone = livingGlucoseConnections() == 1;
    glucoseCredentials_.push_back(given);
}

void AntStage::askGlucoseAlerts(uint64_t arg) {
    AskedConnection* asked = nullptr;
    auto c = glucoseConnectionFor(arg, asked);
    if (!c)
        return;
    Draw d(arg >> 8);
    // Rate alerts mostly ones the alert page's four bits carry, now and then one they cannot.
    const int32_t rising = d.pick(std::vector<int32_t>{0, 1, 7, 15, 0, 1, 7, 15, 16, -1});
    const int32_t falling = d.pick(std::vector<int32_t>{0, 2, 9, 15, 0, 2, 9, 15, 300, -2});
    SimGlucoseMonitor::AlertLevels levels;
    levels.rising = static_cast<uint8_t>(rising);
    levels.falling = static_cast<uint8_t>(falling);
    levels.low = d.pick(std::vector<uint16_t>{0, 55, 70, 0x1234});
    levels.high = d.pick(std::vector<uint16_t>{180, 250, 0xFFFF, 0x00FF});
    const bool ended = asked->ended();
    const bool hadDevice = c->glucoseSensor() != nullptr;
    const uint32_t at = libraryNowMs();
    const bool yes = c->setAlertLevelsRising(rising, falling, levels.high, levels.low);
    const bool carried = rising >= 0 && rising <= 15 && falling >= 0 && falling <= 15;
    if (!carried) {
        if (yes)
            breach(rule::kWrongAnswer, kAlertSurface,
                   describe(c) + ": the rate alerts " + std::to_string(rising) + "/" +
                       std::to_string(falling) +
                       " taken (YES), though the alert page carries 0 to 15 only");
        return;
    }
    const std::string what = describe(c) + ": the alert levels " + levels.describe();
    if (yes && ended)
        breach(rule::kWrongAnswer, kAlertSurface, what + " taken (YES) by a connection that ended");
    else if (!yes && !ended && hadDevice && c->glucoseSensor())
        breach(rule::kWrongAnswer, kAlertSurface,
               what + " refused (NO) by a connection that lives, with its monitor's decoder");
    if (!yes)
        return;
    std::lock_guard<std::mutex> lock(glucoseMutex_);
    GlucoseAlertsAsked a;
    a.levels = levels;
    a.atMs = at;
    a.disturbances = glucoseDisturbances_;
    a.alone = livingGlucoseConnections() == 1;
    glucoseAlertsAsked_.push_back(a);
}

void AntStage::toldGlucoseRecord(const std::shared_ptr<VLSensorConnection>& c,
                                 const std::shared_ptr<VLGlucoseData>& record) {
    toldAfterEnd(c, kKeySurface, "a glucose record");
    if (!record)
        return;
    std::lock_guard<std::mutex> lock(glucoseMutex_);
    glucoseRecords_.push_back({record, libraryNowMs()});
}

void AntStage::glucoseMayMiss() {
    std::lock_guard<std::mutex> lock(glucoseMutex_);
    ++glucoseDisturbances_;
}

void AntStage::checkGlucose() {
    if (!glucose_)
        return;
    const auto requests = glucose_->linkRequests();
    const auto sessions = glucose_->sessions();
    const uint32_t nowMs = libraryNowMs();
    std::vector<std::pair<const char*, std::string>> found;  // rule, detail
    {
    std::lock_guard<std::mutex> lock(glucoseMutex_);
    // Every link request the monitor heard carries a checksum over credentials the application
    // gave, and a challenge the monitor sent lately.
    for (size_t i = glucoseRequestsJudged_; i < requests.size(); ++i) {
        const auto& r = requests[i];
        const uint32_t crc = uint32_t{r.page[4]} | uint32_t{r.page[5]} << 8 |
                             uint32_t{r.page[6]} << 16 | uint32_t{r.page[7]} << 24;
        bool over = false, anyGiven = false;
        for (const auto& g : glucoseCredentials_) {
            if (static_cast<int32_t>(r.atMs - g.atMs) < 0)
                continue;
            anyGiven = true;
            for (uint8_t challenge : r.challenges)
                over = over || crc == SimGlucoseMonitor::linkChecksum(g.key, g.txId, challenge);
        }
        const std::string request = "a link request " + hex(bytesOf(r.page));
        if (!anyGiven)
            found.emplace_back(rule::kWrittenForNo,
                               request + " sent with no permission key given (YES)");
        else if (!over)
            found.emplace_back(rule::kWrongAnswer,
                               request + ": its checksum is over no key and transmitter id " +
                                   "given and no challenge the monitor sent lately");
    }
    glucoseRequestsJudged_ = requests.size();
    // Alert levels the monitor took are levels the application asked (YES) before.
    for (const auto& s : sessions)
        for (size_t k = 0; k < s.alertsTaken.size(); ++k) {
            const auto& taken = s.alertsTaken[k];
            // Taken in the exchange: before its end (or now, while it runs).
            const uint32_t by = s.endedMs ? *s.endedMs : nowMs;
            bool asked = false;
            for (const auto& a : glucoseAlertsAsked_)
                asked = asked || (a.levels == taken && static_cast<int32_t>(by - a.atMs) >= 0);
            const std::string key = std::to_string(s.linkedMs) + ":" + std::to_string(k);
            if (!asked && glucoseTakenJudged_.insert(key).second)
                found.emplace_back(rule::kWrittenForNo,
                                   "the monitor took alert levels " + taken.describe() +
                                       ", which the application never asked");
        }
    // Levels told set (YES) reach the monitor by the end of the first exchange linked after the
    // ask that the host closed (in an exchange under way then, or in that one), alone on the
    // monitor, with nothing between that may have lost them.
    for (size_t i = 0; i < glucoseAlertsAsked_.size(); ++i) {
        auto& a = glucoseAlertsAsked_[i];
        if (a.judged)
            continue;
        if (!a.alone || a.disturbances != glucoseDisturbances_ || livingGlucoseConnections() != 1) {
            a.judged = true;
            continue;
        }
        bool reached = false;
        for (const auto& s : sessions) {
            if (s.endedMs && static_cast<int32_t>(*s.endedMs - a.atMs) < 0)
                continue;
            for (const auto& taken : s.alertsTaken) {
                reached = reached || taken == a.levels;
                // Levels asked later in place of these (in the order asked: two asks may
                // fall in the same millisecond).
                for (size_t j = i + 1; j < glucoseAlertsAsked_.size(); ++j)
                    reached = reached || glucoseAlertsAsked_[j].levels == taken;
            }
            if (static_cast<int32_t>(s.linkedMs - a.atMs) <= 0 || !s.closedByHost)
                continue;
            if (!reached)
                found.emplace_back(rule::kWrongAnswer,
                                   "the alert levels " + a.levels.describe() +
                                       " told set (YES) never reached the monitor by the end of "
                                       "the exchange linked after them and closed by the host");
            a.judged = true;
            break;
        }
    }
    // An exchange the host linked is carried through to its close: one the monitor gave up on
    // (nothing heard of the host for a while) was left unfinished, unless something came
    // between (seen under way with nothing since, the host's connection alone and living). On
    // an air that fails every transfer, or a stick that tells nothing of how they went, the
    // host cannot know that a step of it was heard: nothing is owed while it lasts (an exchange
    // seen under way then is not judged).
    for (const auto& s : sessions) {
        if (!s.endedMs) {
            const auto seen =
                glucoseExchangesSeen_.try_emplace(s.linkedMs, glucoseDisturbances_).first;
            if (airFailing_)
                seen->second = kJudgedExchange;
            continue;
        }
        auto seen = glucoseExchangesSeen_.find(s.linkedMs);
        if (seen == glucoseExchangesSeen_.end() || seen->second == kJudgedExchange)
            continue;
        if (!s.closedByHost && seen->second == glucoseDisturbances_ &&
            livingGlucoseConnections() == 1 && !pulled_ && !quiet_.count(kGlucoseMonitorNumber))
            found.emplace_back(rule::kNeverEnded,
                               "an exchange linked at " + std::to_string(s.linkedMs) +
                                   " ms was left unfinished: the monitor heard nothing more of the "
                                   "host and gave it up");
        seen->second = kJudgedExchange;
    }
    // The monitor's own credentials told taken (YES): it links within half a minute while it is
    // in reach and nothing comes between, a key given after them included (the connection links
    // with the last key given: with another one in their place, no link is owed to them).
    for (size_t i = 0; i < glucoseCredentials_.size(); ++i) {
        auto& g = glucoseCredentials_[i];
        if (g.judged)
            continue;
        const bool replacedInTime =
            i + 1 < glucoseCredentials_.size() &&
            static_cast<int32_t>(glucoseCredentials_[i + 1].atMs - g.atMs) <= 30000;
        if (!g.own || !g.alone || g.disturbances != glucoseDisturbances_ ||
            livingGlucoseConnections() != 1 || pulled_ || quiet_.count(kGlucoseMonitorNumber) ||
            airFailing_) {
            g.judged = true;
            continue;
        }
        // Linked after, or in an exchange then (the next link comes after its close).
        bool linked = false;
        for (const auto& s : sessions)
            linked = linked || static_cast<int32_t>(s.linkedMs - g.atMs) >= 0 || !s.endedMs ||
                     static_cast<int32_t>(*s.endedMs - g.atMs) >= 0;
        if (linked || replacedInTime) {
            g.judged = true;
        } else if (static_cast<int32_t>(nowMs - g.atMs) > 30000) {
            found.emplace_back(rule::kNeverEnded,
                               "the monitor's own permission key told taken (YES) and no link "
                               "with the monitor in 30 s");
            g.judged = true;
        }
    }
    // Every record told is one exchange's: a measurement the monitor sent in it, and the alert
    // levels it reported in it (none: zero); no more records than exchanges the host closed.
    int closed = 0;
    for (const auto& s : sessions)
        closed += s.closedByHost;
    for (size_t i = glucoseRecordsJudged_; i < glucoseRecords_.size(); ++i) {
        const auto& r = *glucoseRecords_[i].record;
        const auto fit = fitSecondsOf(r.timestamp());
        bool ofASession = false;
        for (const auto& s : sessions) {
            bool measured = false;
            for (const auto& m : s.measurementsSent)
                measured = measured || (fit && *fit == m.timestamp &&
                                        r.usConcentration() == m.concentration &&
                                        r.status().ucStatus == m.status &&
                                        r.rateOfChange() == m.rateOfChange);
            SimGlucoseMonitor::AlertLevels shown;
            shown.rising = static_cast<uint8_t>(r.risingAlertLevel());
            shown.falling = static_cast<uint8_t>(r.fallingAlertLevel());
            shown.low = r.usLowAlertLevel();
            shown.high = r.usHighAlertLevel();
            bool levels = s.alertsReported.empty() && shown == SimGlucoseMonitor::AlertLevels{};
            for (const auto& l : s.alertsReported)
                levels = levels || l == shown;
            ofASession = ofASession || (measured && levels);
        }
        if (!ofASession)
            found.emplace_back(rule::kForeignValue,
                               "a glucose record of " + std::to_string(r.usConcentration()) +
                                   " mg/dL (status " + std::to_string(r.status().ucStatus) +
                                   ", rate " + std::to_string(r.rateOfChange()) + ", alerts " +
                                   std::to_string(r.risingAlertLevel()) + "/" +
                                   std::to_string(r.fallingAlertLevel()) + "/" +
                                   std::to_string(r.usLowAlertLevel()) + "/" +
                                   std::to_string(r.usHighAlertLevel()) +
                                   ") that no exchange with the monitor sent");
    }
    glucoseRecordsJudged_ = glucoseRecords_.size();
    if (static_cast<int>(glucoseRecords_.size()) > closed && !glucoseTooMany_) {
        glucoseTooMany_ = true;
        found.emplace_back(rule::kSecondAnswer,
                           std::to_string(glucoseRecords_.size()) + " glucose records told of " +
                               std::to_string(closed) + " exchanges the host closed");
    }
    }
    for (const auto& [rule, detail] : found)
        session_->ledger().breach(rule, "ant-glucose", detail);
}

}  // namespace explorer
