#include "explorer/rows/BleStage.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <strings.h>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLDeviceParams.h"
#include "VLConnector/settings/VLConnectorSettings.h"

namespace explorer {

using namespace std::chrono_literals;

std::string explorerIdentifier(const std::string& kind, size_t index) {
    const auto hash = std::hash<std::string>{}(kind);
    char text[40];
    std::snprintf(text, sizeof text, "E0%06X-%04X-4000-8000-%012llX",
                  static_cast<unsigned>(hash & 0xFFFFFF), static_cast<unsigned>(index),
                  static_cast<unsigned long long>((hash >> 24) & 0xFFFFFFFFFFFFull));
    return *platform::ble::canonicalIdentifier(text);
}

platform::ble::Uuid characteristicUuid(uint16_t number) {
    return *platform::ble::Uuid::fromString(VLUUIDServices::stringFromCharacteristicEnum(number));
}

platform::ble::Uuid serviceUuid(uint16_t number) {
    return *platform::ble::Uuid::fromString(VLUUIDServices::stringFromServiceEnum(number));
}

std::shared_ptr<VLConnectionParams> bleRequest(VLSensorType type, const std::string& identifier) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(type);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_BTLE);
    device->setDeviceUUIDString(identifier);
    params->setDevice1(device);
    return params;
}

BleStage::BleStage(std::string kind, VLSensorType type, size_t maxUnits)
    : kind_(std::move(kind)), type_(type), maxUnits_(maxUnits) {}

void BleStage::build(Session& session) {
    session_ = &session;
    session.bleWorld().watchDeliveries(
        [this](const std::string& identifier, const platform::ble::Uuid& characteristic,
               const platform::ble::Bytes& value) { delivered(identifier, characteristic, value); });
    session.bleWorld().watchWrites([this](const sim::ble::WriteRecord& w) { written(w); });
    addUnit();
}

void BleStage::written(const sim::ble::WriteRecord& write) {
    if (auto request = requestKindOfWrite(write.characteristic, write.value)) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& u : units_)
            if (strcasecmp(u->identifier.c_str(), write.identifier.c_str()) == 0)
                ++writesReceived_[u->name][*request];
    }
    auto kind = writtenKind(write.characteristic, write.value);
    if (!kind)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& u : units_)
        if (u->connection && strcasecmp(u->identifier.c_str(), write.identifier.c_str()) == 0)
            writesToJudge_.push_back({u->connection.get(), u->name, std::move(*kind), write.value});
}

void BleStage::judgeWritesLocked() {
    // Judged once the step that asked has recorded its requests: the library may write a
    // request within the very call that asks it.
    for (const auto& w : writesToJudge_) {
        std::string hex;
        char byte[4];
        for (uint8_t b : w.value) {
            std::snprintf(byte, sizeof byte, "%02X ", b);
            hex += byte;
        }
        auto& distinct = distinctWrites_[w.connection][w.kind];
        if (!distinct.insert(hex).second)
            continue;
        const int yes = asked_[w.connection][w.kind];
        if (static_cast<int>(distinct.size()) <= yes || refused_[w.connection][w.kind] == 0)
            continue;
        session_->ledger().breach(
            rule::kWrittenForNo, lastNo_[w.connection][w.kind],
            w.device + " received " + hex + "(" + std::to_string(distinct.size()) +
                " distinct write(s) of " + w.kind + " for " + std::to_string(yes) +
                " YES asked of it), and a request of its kind was refused at once");
    }
    writesToJudge_.clear();
}

void BleStage::delivered(const std::string& identifier, const platform::ble::Uuid& characteristic,
                         const platform::ble::Bytes& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Unit* unit = nullptr;
    for (const auto& u : units_)
        if (strcasecmp(u->identifier.c_str(), identifier.c_str()) == 0)
            unit = u.get();
    if (!unit || !unit->connection)
        return;
    const auto answer = deviceAnswerFrom(identifier, characteristic, value);
    if (!answer)
        return;
    if (answersAsDescribedLocked(*unit))
        ++answersAndEnds_[unit->connection.get()][answer->kind].answers;
    if (answer->carriedOut) {
        ++carriedOut_[unit->connection.get()][answer->kind];
    } else {
        ++refusalAnswers_[unit->connection.get()][answer->kind];
        std::string hex;
        char byte[4];
        for (uint8_t b : value) {
            std::snprintf(byte, sizeof byte, "%02X ", b);
            hex += byte;
        }
        lastRefusal_[unit->connection.get()][answer->kind] = hex;
    }
}

void BleStage::checkCarriedOutLocked(const VLSensorConnection* connection,
                                     const std::string& answerKind, Ledger::Token token,
                                     const std::string& detail) {
    if (!answersRecorded(answerKind))
        return;
    const int told = ++toldSuccess_[connection][answerKind];
    const int done = carriedOut_[connection][answerKind];
    if (told <= done)
        return;
    const auto& refusal = lastRefusal_[connection][answerKind];
    session_->ledger().wrongAnswer(
        token, "told carried out (" + detail + "), but " + std::to_string(done) +
                   " answer(s) of the device carried out its " + std::to_string(told) +
                   " success(es) told" +
                   (refusal.empty() ? std::string(", and no other answer of it reached the library")
                                    : ", its last answer refused it: " + refusal));
}

void BleStage::addUnit() {
    auto unit = std::make_unique<Unit>();
    unit->index = units_.size();
    unit->name = unitName(unit->index);
    unit->identifier = explorerIdentifier(kind_, unit->index);
    session_->bleWorld().addPeripheral(describe(unit->identifier, unit->index));
    auto& u = *unit;
    units_.push_back(std::move(unit));
    connect(u);
    // The application waits for its device before it asks anything of it.
    for (int waited = 0; waited < 40 && !(u.connection && u.connection->isConnected()); ++waited)
        session_->advance(250ms);
    session_->advance(1s);
}

void BleStage::connect(Unit& unit) {
    connectWith(unit, bleRequest(type_, unit.identifier));
}

void BleStage::connectWith(Unit& unit, std::shared_ptr<VLConnectionParams> request) {
    VLError error;
    auto connection = session_->connector()->requestSensorConnection(request, 0, &error);
    if (unit.connection) {
        earlier_.push_back(unit.connection);
        // The application still hears the ends of what it asked there, which the library may
        // tell after this (on the main thread, when the connection was ended from another).
        earlierListeners_.push_back(unit.listener);
    }
    unit.connection = connection;
    unit.ended = false;
    session_->ledger().connectionStarted(unit.name);
    if (!connection)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owners_[connection.get()] = &unit;
    }
    unit.listener = attach(unit);
}

std::string BleStage::unitName(size_t index) const {
    return index == 0 ? kind_ : kind_ + std::to_string(index + 1);
}

BleStage::Unit& BleStage::unit(uint64_t arg) {
    return *units_[arg % units_.size()];
}

BleStage::Unit* BleStage::unitOf(const VLSensorConnection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = owners_.find(connection);
    return it == owners_.end() ? nullptr : it->second;
}

std::vector<Stage::Device> BleStage::devices() const {
    std::vector<Device> all;
    for (const auto& u : units_)
        all.push_back({u->name, u->identifier});
    return all;
}

Ledger::Token BleStage::ask(Unit& unit, const std::string& surface, const std::string& answerKind,
                            bool yes, platform::Duration timeout) {
    // The answer kind names which of a row's requests it was.
    const auto subject = surface.substr(surface.find('.') + 1) == answerKind
                             ? surface
                             : surface + ":" + answerKind;
    auto token = session_->ledger().asked(subject, unit.name, yes, timeout);
    if (const auto& asking = session_->rowAsking())
        unit.lastAsked = {asking->surface, asking->arg};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (yes && unit.connection) {
            auto& queue = waiting_[unit.connection.get()][answerKind];
            deliveryAtAsk_[token] = {unit.name,
                                     session_->bleWorld().linkChanges(unit.identifier),
                                     session_->bleWorld().hasLink(unit.identifier),
                                     writesReceived_[unit.name][answerKind],
                                     session_->bleWorld().refusedWrites(unit.identifier),
                                     queue.empty(),
                                     asked_[unit.connection.get()][answerKind] + 1,
                                     session_->now(),
                                     session_->radioChanges()};
            refusalsAtAsk_[token] = {unit.identifier, deliveryAtAsk_[token].refused,
                                     unit.connection.get(), answerKind,
                                     refusalAnswers_[unit.connection.get()][answerKind]};
            queue.push_back(token);
            ++asked_[unit.connection.get()][answerKind];
            answersAsDescribedLocked(unit);
            atAsk_[token] = {answersAndEnds_[unit.connection.get()][answerKind],
                             answeredOtherwise_[unit.connection.get()]};
        } else if (unit.connection) {
            ++refused_[unit.connection.get()][answerKind];
            lastNo_[unit.connection.get()][answerKind] = subject;
        }
    }
    releaseHeld();
    return token;
}

void BleStage::askUntold(Unit& unit, const std::string& surface, bool yes,
                         platform::Duration timeout) {
    if (yes && unit.connection)
        session_->ledger().askedSilently(surface, unit.name, timeout);
}

void BleStage::noteOwnRequestOnEveryLink(Session& s, const std::string& surface,
                                         platform::Duration timeout) {
    auto& world = s.bleWorld();
    for (const auto& u : units_) {
        if (!u->connection || u->ended || !world.hasLink(u->identifier))
            continue;
        const auto changes = world.linkChanges(u->identifier);
        auto& seen = linkUpSeen_[u->name];
        if (seen == changes)
            continue;
        seen = changes;
        s.ledger().askedSilently(surface, u->name, timeout);
    }
}

bool BleStage::holdLocked(const VLSensorConnection* connection, const std::string& answerKind,
                          Outcome outcome, const std::string& detail, bool all, bool ifWaiting) {
    if (!session_->onSecondThreadNow() || !waiting_[connection][answerKind].empty())
        return false;
    held_.push_back({connection, answerKind, outcome, detail, all, ifWaiting});
    return true;
}

void BleStage::releaseHeld() {
    std::vector<HeldAnswer> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
    }
    for (const auto& h : held) {
        if (h.ifWaiting)
            answerIfWaiting(h.connection, h.answerKind, h.outcome, h.detail);
        else
            answer(h.connection, h.answerKind, h.outcome, h.detail, h.all);
    }
}

std::optional<Ledger::Token> BleStage::answerIfWaiting(const VLSensorConnection* connection,
                                                      const std::string& answerKind,
                                                      Outcome outcome, const std::string& detail) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holdLocked(connection, answerKind, outcome, detail, false, true))
            return std::nullopt;
        if (waiting_[connection][answerKind].empty()) {
            // News of the library's own accord: none after the connection's end.
            toldAfterEndLocked(connection, answerKind);
            return std::nullopt;
        }
    }
    return answer(connection, answerKind, outcome, detail);
}

std::optional<Ledger::Token> BleStage::answer(const VLSensorConnection* connection,
                                              const std::string& answerKind, Outcome outcome,
                                              const std::string& detail, bool all) {
    const auto token = answerNow(connection, answerKind, outcome, detail, all);
    if (token && outcome != Outcome::Success)
        askAgainAsToldEnd(connection);
    return token;
}

void BleStage::askAgainAsToldEnd(const VLSensorConnection* connection) {
    if (!askAgain_ || askAgain_->connection != connection || session_->onSecondThreadNow())
        return;
    const AskAgain again = std::move(*askAgain_);
    askAgain_.reset();
    // Only a request: a row that sets up or ends a connection is no retry.
    if (const Row* row = session_->tables().row(again.surface); row && row->place == Row::Place::Ask)
        row->ask(*session_, again.arg);
}

std::optional<Ledger::Token> BleStage::answerNow(const VLSensorConnection* connection,
                                                 const std::string& answerKind, Outcome outcome,
                                                 const std::string& detail, bool all) {
    auto& ledger = session_->ledger();
    std::lock_guard<std::mutex> lock(mutex_);
    if (holdLocked(connection, answerKind, outcome, detail, all, false))
        return std::nullopt;
    auto& queue = waiting_[connection][answerKind];
    if (queue.empty()) {
        toldAfterEndLocked(connection, answerKind);
        auto it = owners_.find(connection);
        auto* u = it == owners_.end() ? nullptr : it->second;
        // With no YES of its kind waiting, an answer after a NO of the kind is the NO's.
        if (refused_[connection][answerKind] > 0) {
            ledger.breach(rule::kAnswerForNo, kind_ + "." + answerKind,
                          std::string("an answer (") + outcomeName(outcome) +
                              (detail.empty() ? "" : ", " + detail) + ") told to " +
                              (u ? u->name : std::string("an unknown connection")) +
                              ", whose request of its kind was refused at once");
            return std::nullopt;
        }
        // The library asks some things of its own accord (at connecting, say); an answer with
        // none waiting is a breach once the application has asked that kind.
        if (asked_[connection][answerKind] == 0)
            return std::nullopt;
        ledger.breach(rule::kSecondAnswer, kind_ + "." + answerKind,
                      std::string("an answer (") + outcomeName(outcome) +
                          (detail.empty() ? "" : ", " + detail) + ") told to " +
                          (u ? u->name : std::string("an unknown connection")) +
                          " with no request of its kind waiting");
        return std::nullopt;
    }
    if (outcome == Outcome::Cancelled && !all && queue.size() >= 2) {
        // Replaced: a newer one of its kind took the place of the one waiting its turn, never
        // of one the device may have got already. That is the one asked just before the newest
        // (replacing one another, several such ends share those places): the one asked first
        // may be in flight, and its own end is still to come.
        auto replaced = queue.end() - 2;
        const auto token = *replaced;
        queue.erase(replaced);
        countEndLocked(connection, answerKind, token, outcome, detail);
        ledger.answered(token, outcome, detail);
        return token;
    }
    const auto first = queue.front();
    checkOrderLocked(connection, answerKind, first, outcome);
    if (outcome == Outcome::Success)
        checkCarriedOutLocked(connection, answerKind, first, detail);
    do {
        countEndLocked(connection, answerKind, queue.front(), outcome, detail);
        ledger.answered(queue.front(), outcome, detail);
        queue.pop_front();
    } while (all && !queue.empty());
    return first;
}

bool BleStage::answersAsDescribedLocked(const Unit& unit) {
    if (!unit.connection)
        return false;
    // The world's lock is never held while it tells the stage anything.
    const auto conduct = session_->bleWorld().conduct(unit.identifier);
    if (conduct.answers == sim::ble::Conduct::Answers::AsRuled)
        return true;
    ++answeredOtherwise_[unit.connection.get()];
    return false;
}

void BleStage::countEndLocked(const VLSensorConnection* connection, const std::string& answerKind,
                              Ledger::Token token, Outcome outcome, const std::string& detail) {
    checkDeliveryLocked(connection, answerKind, token, outcome, detail);
    auto& now = answersAndEnds_[connection][answerKind];
    auto asked = atAsk_.find(token);
    if (outcome == Outcome::TimedOut && asked != atAsk_.end() &&
        noAnswerHeldToAnswers(connection, answerKind)) {
        auto it = owners_.find(connection);
        Unit* unit = it == owners_.end() ? nullptr : it->second;
        // An end told as the connection ends may have lost answers in flight with it.
        const bool asDescribed = unit && unit->connection.get() == connection &&
                                 !endedLocked(connection) && !unit->connection->isEnding() &&
                                 answersAsDescribedLocked(*unit) &&
                                 answeredOtherwise_[connection] == asked->second.otherwise;
        const int answers = now.answers - asked->second.counts.answers;
        const int ends = now.ends - asked->second.counts.ends;
        if (asDescribed && answers > ends) {
            session_->ledger().wrongAnswer(
                token, "told no answer (" + detail + "), but " + std::to_string(answers) +
                           " answer(s) of " + answerKind + " reached the library from " +
                           unit->name + " since it was asked, and " + std::to_string(ends) +
                           " other end(s) of its kind were told");
        }
    }
    ++now.ends;
    if (asked != atAsk_.end())
        atAsk_.erase(asked);
}

void BleStage::checkDeliveryLocked(const VLSensorConnection* connection,
                                   const std::string& answerKind, Ledger::Token token,
                                   Outcome outcome, const std::string& detail) {
    auto at = deliveryAtAsk_.find(token);
    if (at == deliveryAtAsk_.end())
        return;
    const DeliveryAtAsk ask = at->second;
    deliveryAtAsk_.erase(at);
    const auto says = endSaysDelivered(connection, answerKind, outcome, detail);
    auto owner = owners_.find(connection);
    Unit* unit = owner == owners_.end() ? nullptr : owner->second;
    if (!says || !unit || unit->connection.get() != connection || endedLocked(connection) ||
        unit->connection->isEnding())
        return;
    // A link that changed since the ask (a write may go down with it) tells nothing sure.
    auto& world = session_->bleWorld();
    if (world.linkChanges(unit->identifier) != ask.linkChanges)
        return;
    const int received = writesReceived_[ask.device][answerKind] - ask.writes;
    const std::string link = ask.linkUp ? "up" : "down";
    // Never delivered, its link away from before its ask to now: it waits its whole time for
    // the link from its ask (each ask its own, also one joined to the same request asked
    // before), unless the radio changed meanwhile, which may end every request at once.
    const auto waited = session_->now() - ask.at;
    if (!*says && !ask.linkUp && session_->radioChanges() == ask.radioChanges &&
        waited < kLinkAwayWait) {
        session_->ledger().wrongAnswer(
            token, "told it never reached " + ask.device + " (" + detail + ") " +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          waited)
                                          .count()) +
                       " ms after its ask, its link down all the while: a request waits its "
                       "time for its link, from its ask");
        return;
    }
    if (*says && received == 0) {
        session_->ledger().wrongAnswer(
            token, "told it reached " + ask.device + " and was not answered (" + detail +
                       "), but " + ask.device + " received no write of " + answerKind +
                       " since it was asked, its link " + link + " all the while");
        return;
    }
    // A write the device refused at the link is received, and never delivered all the same.
    const bool alone = ask.alone && asked_[connection][answerKind] == ask.asked;
    if (!*says && received > 0 && alone && ask.linkUp &&
        world.refusedWrites(unit->identifier) == ask.refused) {
        session_->ledger().wrongAnswer(
            token, "told it never reached " + ask.device + " (" + detail + "), but " +
                       ask.device + " received " + std::to_string(received) + " write(s) of " +
                       answerKind + " since it was asked, the only one of its kind asked, its "
                       "link up all the while");
    }
}

void BleStage::checkWaitsForLinkLocked(const Unit& unit) {
    if (!unit.connection)
        return;
    auto& world = session_->bleWorld();
    auto& seen = linkSeen_[unit.name];
    const auto changes = world.linkChanges(unit.identifier);
    const auto now = session_->now();
    if (world.hasLink(unit.identifier)) {
        seen.awaySince.reset();
    } else if (!seen.awaySince || changes != seen.changes) {
        // Away since now at the earliest, as seen: it may have been back in between.
        seen.awaySince = now;
    }
    seen.changes = changes;
    if (!seen.awaySince || endedLocked(unit.connection.get()) || unit.connection->isEnding())
        return;
    for (const auto& [kind, queue] : waiting_[unit.connection.get()]) {
        if (turnOf(kind).controlPoint.empty())
            continue;
        for (const auto token : queue) {
            auto at = deliveryAtAsk_.find(token);
            if (at == deliveryAtAsk_.end() || !session_->ledger().isOpen(token))
                continue;
            if (now - std::max(at->second.at, *seen.awaySince) <= kLinkAwayBound)
                continue;
            session_->ledger().breach(
                rule::kNeverEnded, kind_ + "." + kind,
                "a request of " + unit.name + " still waits for its link, away for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                       now - *seen.awaySince)
                                       .count()) +
                    " s (the bound is " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(kLinkAwayBound).count()) +
                    " s from the drop, or from its ask when later)");
            return;
        }
    }
}

void BleStage::checkOrderLocked(const VLSensorConnection* connection,
                                const std::string& answerKind, Ledger::Token token,
                                Outcome outcome) {
    const auto turn = turnOf(answerKind);
    if (turn.controlPoint.empty() || turn.setpoint || outcome == Outcome::Cancelled)
        return;
    for (const auto& [kind, queue] : waiting_[connection]) {
        if (queue.empty() || queue.front() >= token)
            continue;
        const auto other = turnOf(kind);
        if (other.controlPoint != turn.controlPoint || other.setpoint)
            continue;
        auto it = owners_.find(connection);
        const std::string device = it == owners_.end() ? kind_ : it->second->name;
        session_->ledger().breach(rule::kOutOfOrder, kind_ + "." + answerKind,
                                  "a request of " + device + " answered (" + outcomeName(outcome) +
                                      ") while one asked before it of the same control point (" +
                                      kind + ") still waits");
        return;
    }
}

void BleStage::judgeLinkError(std::optional<Ledger::Token> token, const std::string& domain,
                              int64_t code) {
    const bool attribute = domain == "CBATTErrorDomain";
    if (!attribute && domain != "CBErrorDomain")
        return;
    const auto at = takeRefusalsAtAsk(token);
    if (!at)
        return;
    const auto codes = session_->bleWorld().refusalCodes(at->identifier);
    std::string since;
    bool refusedSo = false;
    for (size_t i = at->refused; i < codes.size(); ++i) {
        refusedSo |= codes[i] == code;
        since += (since.empty() ? "" : ", ") + std::to_string(codes[i]);
    }
    const std::string told = "told refused at the link (" + domain + " " + std::to_string(code) + ")";
    if (!refusedSo)
        session_->ledger().wrongAnswer(
            *token, told + ", but since it was asked the device's link refused " +
                        (since.empty() ? std::string("no write")
                                       : "writes with other codes only (" + since + ")"));
    else if (attribute != (code < platform::ble::kErrorNotConnected))
        session_->ledger().wrongAnswer(*token, told + ", a code of the other domain");
}

void BleStage::judgeDeviceRefusal(std::optional<Ledger::Token> token, const std::string& detail) {
    const auto at = takeRefusalsAtAsk(token);
    if (!at || !answersRecorded(at->kind))
        return;
    int heard;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heard = refusalAnswers_[at->connection][at->kind] - at->refusalAnswers;
    }
    if (heard > 0)
        return;
    const uint64_t refused = session_->bleWorld().refusedWrites(at->identifier) - at->refused;
    session_->ledger().wrongAnswer(
        *token, "told refused by the device (" + detail + "), but no answer of the device " +
                    "refusing a " + at->kind + " reached the library since it was asked" +
                    (refused ? ", and its link refused " + std::to_string(refused) + " write(s)"
                             : std::string()));
}

std::optional<BleStage::RefusalsAtAsk> BleStage::takeRefusalsAtAsk(
    std::optional<Ledger::Token> token) {
    if (!token)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refusalsAtAsk_.find(*token);
    if (it == refusalsAtAsk_.end())
        return std::nullopt;
    auto at = std::move(it->second);
    refusalsAtAsk_.erase(it);
    return at;
}

void BleStage::told(const VLSensorConnection* connection, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    toldAfterEndLocked(connection, what);
}

bool BleStage::endedLocked(const VLSensorConnection* connection) const {
    return ended_.count(connection) > 0;
}

void BleStage::toldAfterEndLocked(const VLSensorConnection* connection, const std::string& what) {
    if (!endedLocked(connection))
        return;
    auto it = owners_.find(connection);
    const std::string device = it == owners_.end() ? kind_ : it->second->name;
    session_->ledger().breach(rule::kToldAfterEnd, kind_ + "." + what,
                              device + " told " + what + " after its connection ended");
}

void BleStage::endWaiting(const VLSensorConnection* connection, const std::string& answerKind,
                          Outcome outcome, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = waiting_[connection][answerKind];
    while (!queue.empty()) {
        countEndLocked(connection, answerKind, queue.front(), outcome, detail);
        session_->ledger().answered(queue.front(), outcome, detail);
        queue.pop_front();
    }
}

void BleStage::check(Session& session) {
    releaseHeld();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        judgeWritesLocked();
    }
    auto& world = session.bleWorld();
    for (auto& u : units_) {
        if (world.hasLink(u->identifier))
            session.ledger().linkUp(u->name);
        else
            session.ledger().linkDown(u->name);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            checkWaitsForLinkLocked(*u);
        }
        if (!u->connection)
            continue;
        if (u->connection->isEnding()) {
            session.ledger().connectionEnded(u->name);
            std::lock_guard<std::mutex> lock(mutex_);
            ended_.insert(u->connection.get());
        }
        else if (!u->ended)
            checkValues(*u);
    }
}

void BleStage::checkDated(Unit& unit, const std::shared_ptr<VLSensorData>& data,
                          const platform::ble::Uuid& characteristic, const std::string& what) {
    if (!data || data->isDataStale())
        return;
    const double staleAfter = VLSensorData::settings()->staleDataTimeout();
    const auto last = session_->bleWorld().lastDelivered(unit.identifier, characteristic);
    const double age =
        last ? std::chrono::duration<double>(session_->now() - *last).count() : INFINITY;
    // A value in flight takes the radio's latency; a second of room for the checks' step.
    if (age <= staleAfter + 1.0)
        return;
    char detail[160];
    if (last)
        std::snprintf(detail, sizeof detail,
                      "%s of %s shown live, its last data arrived %.1f s ago (stale after %.1f s)",
                      what.c_str(), unit.name.c_str(), age, staleAfter);
    else
        std::snprintf(detail, sizeof detail, "%s of %s shown live, and no data ever arrived",
                      what.c_str(), unit.name.c_str());
    session_->ledger().breach(rule::kStaleShownLive, kind_ + "." + what, detail);
}

void BleStage::disconnect(Session& session, const std::string& device) {
    for (auto& u : units_)
        if (u->name == device && u->connection && !u->ended) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ended_.insert(u->connection.get());
            }
            // What was written up to now was written before the end, also at its very instant.
            session.noteWrites();
            // Drawn after everything else the step draws.
            if (u->lastAsked && session.appDisconnectDraw() != 0)
                askAgain_ = AskAgain{u->connection.get(), u->lastAsked->first,
                                     u->lastAsked->second};
            u->connection->disconnect();
            askAgain_.reset();
            u->ended = true;
            session.ledger().connectionEnded(u->name);
        }
}

void BleStage::reconnect(Session& session, const std::string& device) {
    for (auto& u : units_)
        if (u->name == device && (u->ended || !u->connection || u->connection->isEnding()))
            connect(*u);
}

bool BleStage::addSecondDevice(Session&, uint64_t) {
    if (units_.size() >= maxUnits_)
        return false;
    addUnit();
    return true;
}

void BleStage::finish(Session& session) {
    for (auto& u : units_)
        disconnect(session, u->name);
}

}  // namespace explorer
