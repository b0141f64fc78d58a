#include "explorer/Ledger.h"

#include <cstdio>
#include <sstream>
#include <string_view>

namespace explorer {

namespace {

// A line built by appending its parts to one string (a chain of `+` on temporaries makes
// GCC's optimiser warn of overlapping copies that cannot happen).
std::string cat(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (auto part : parts)
        size += part.size();
    std::string line;
    line.reserve(size);
    for (auto part : parts)
        line.append(part);
    return line;
}

// " (detail)", or nothing for no detail.
std::string inBrackets(const std::string& detail) {
    return detail.empty() ? std::string() : cat({" (", detail, ")"});
}

}  // namespace

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Success: return "success";
        case Outcome::Failure: return "failure";
        case Outcome::Refused: return "refused";
        case Outcome::TimedOut: return "timed out";
        case Outcome::Cancelled: return "cancelled";
        case Outcome::Value: return "value";
    }
    return "?";
}

Ledger::Ledger(std::function<platform::MonoTime()> now)
    : now_(std::move(now)), start_(now_()) {}

void Ledger::setTrace(std::function<void(const std::string&)> trace) {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_ = std::move(trace);
}

void Ledger::note(const std::string& line) {
    if (!trace_)
        return;
    char when[32];
    std::snprintf(when, sizeof when, "%8.3f s  ",
                  std::chrono::duration<double>(now_() - start_).count());
    trace_(cat({when, line}));
}

void Ledger::beginStep(size_t index, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    note(cat({"step ", std::to_string(index), " ", name}));
    step_ = index;
    stepName_ = name;
}

size_t Ledger::step() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return step_;
}

Ledger::Token Ledger::asked(const std::string& surface, const std::string& device, bool yes,
                            platform::Duration timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Token token = next_++;
    Request r;
    r.surface = surface;
    r.device = device;
    r.yes = yes;
    r.timeout = timeout;
    r.askedAt = now_();
    r.epoch = devices_[device].epoch;
    note(cat({"#", std::to_string(token), " ", surface, " asked of ", device, ": ",
              yes ? "YES" : "NO"}));
    requests_.emplace(token, std::move(r));
    return token;
}

void Ledger::askedSilently(const std::string& surface, const std::string& device,
                           platform::Duration timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Token token = next_++;
    Request r;
    r.surface = surface;
    r.device = device;
    r.yes = true;
    r.silent = true;
    r.timeout = timeout;
    r.askedAt = now_();
    r.epoch = devices_[device].epoch;
    note(cat({"#", std::to_string(token), " ", surface, " asked of ", device,
              ": YES (its end is not told)"}));
    requests_.emplace(token, std::move(r));
}

bool Ledger::answered(Token token, Outcome outcome, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(token);
    if (it == requests_.end()) {
        add(rule::kUnknownAnswer, cat({"token ", std::to_string(token)}), detail);
        return false;
    }
    auto& r = it->second;
    if (++r.answers == 1)
        r.endedAt = now_();
    note(cat({"#", std::to_string(token), " ", r.surface, " answered ", outcomeName(outcome),
              inBrackets(detail)}));
    if (!r.yes) {
        add(rule::kAnswerForNo, r.surface,
            cat({"a request refused at once was answered ", outcomeName(outcome),
                 inBrackets(detail)}));
        return false;
    }
    if (r.answers > 1) {
        add(rule::kSecondAnswer, r.surface,
            cat({"answered again: ", outcomeName(outcome), inBrackets(detail)}));
        return false;
    }
    if (r.expected && *r.expected != outcome) {
        add(rule::kWrongAnswer, r.surface,
            cat({"told ", outcomeName(outcome), " for what was ", outcomeName(*r.expected),
                 inBrackets(detail)}));
        return false;
    }
    return true;
}

void Ledger::wrongAnswer(Token token, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(token);
    add(rule::kWrongAnswer,
        it == requests_.end() ? cat({"token ", std::to_string(token)}) : it->second.surface,
        detail);
}

void Ledger::expect(Token token, Outcome expected) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = requests_.find(token); it != requests_.end())
        it->second.expected = expected;
}

bool Ledger::isOpen(Token token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(token);
    return it != requests_.end() && awaitsAnswer(it->second) && it->second.answers == 0;
}

std::vector<Ledger::Token> Ledger::openTokens(const std::string& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Token> open;
    for (const auto& [token, r] : requests_)
        if (r.device == device && awaitsAnswer(r) && r.answers == 0)
            open.push_back(token);
    return open;
}

void Ledger::linkUp(const std::string& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& d = devices_[device];
    if (!d.linkUp) {
        note(cat({device, " link up"}));
        d.linkUp = true;
        d.linkUpSince = now_();
    }
}

void Ledger::linkDown(const std::string& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (devices_[device].linkUp)
        note(cat({device, " link down"}));
    devices_[device].linkUp = false;
}

bool Ledger::isLinkUp(const std::string& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(device);
    return it != devices_.end() && it->second.linkUp;
}

void Ledger::connectionEnded(const std::string& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& d = devices_[device];
    if (d.ended)
        return;
    d.ended = true;
    d.endedAt.emplace(d.epoch, now_());
    note(cat({device, " connection ended"}));
}

void Ledger::connectionStarted(const std::string& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& d = devices_[device];
    if (!d.ended)
        return;
    d.ended = false;
    ++d.epoch;
}

bool Ledger::isConnectionEnded(const std::string& device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(device);
    return it != devices_.end() && it->second.ended;
}

void Ledger::written(const std::string& device, const std::string& what, platform::MonoTime at) {
    std::lock_guard<std::mutex> lock(mutex_);
    note(cat({device, " received ", what}));
    auto it = devices_.find(device);
    if (it == devices_.end() || !it->second.ended)
        return;
    // Written before its connection ended, and only read from the log since: not after it.
    const auto ended = it->second.endedAt.find(it->second.epoch);
    if (ended != it->second.endedAt.end() && at < ended->second)
        return;
    add(rule::kWriteAfterEnd, device, cat({"written after its connection ended: ", what}));
}

Ledger::Token Ledger::nextToken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

void Ledger::writtenInStep(Token first, const std::string& device, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Request* refused = nullptr;
    for (auto it = requests_.lower_bound(first); it != requests_.end(); ++it) {
        if (it->second.device != device)
            continue;
        if (it->second.yes)
            return;
        refused = &it->second;
    }
    if (refused)
        add(rule::kWrittenForNo, refused->surface,
            cat({"a request refused at once was written to ", device, " all the same: ", what}));
}

void Ledger::told(const std::string& device, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(device);
    if (it != devices_.end() && it->second.ended)
        add(rule::kToldAfterEnd, device, cat({"told after its connection ended: ", what}));
}

void Ledger::breach(const std::string& rule, const std::string& subject,
                    const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    add(rule, subject, detail);
}

std::optional<platform::MonoTime> Ledger::deadline(Token token, const Request& r) const {
    // A request's time is its own: it runs once those asked of its device before it have ended
    // (they go out first, each with its whole time), and only while the link is up.
    auto start = r.askedAt;
    for (auto it = requests_.begin(); it != requests_.end() && it->first < token; ++it) {
        const auto& before = it->second;
        if (!before.yes || before.device != r.device || before.epoch != r.epoch ||
            before.reported)
            continue;
        if (before.silent) {
            // Untold, it holds the queue no longer than its own deadline.
            const auto end = deadline(it->first, before);
            if (!end)
                return std::nullopt;
            start = std::max(start, *end);
            continue;
        }
        if (!before.endedAt)
            return std::nullopt;
        start = std::max(start, *before.endedAt);
    }
    auto it = devices_.find(r.device);
    if (it == devices_.end())
        return start + r.timeout;
    const auto& d = it->second;
    if (auto ended = d.endedAt.find(r.epoch); ended != d.endedAt.end())
        return ended->second + kEndGrace;
    if (!d.linkUp)
        return std::nullopt;
    return std::max(start, d.linkUpSince) + r.timeout;
}

void Ledger::checkDeadlines() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = now_();
    for (auto& [token, r] : requests_) {
        if (!awaitsAnswer(r) || r.answers > 0 || r.reported)
            continue;
        const auto due = deadline(token, r);
        if (!due || now <= *due)
            continue;
        r.reported = true;
        const auto& d = devices_[r.device];
        std::ostringstream detail;
        detail << "a YES asked of " << r.device << " still open "
               << std::chrono::duration_cast<std::chrono::seconds>(now - r.askedAt).count()
               << " s after it was asked, "
               << (d.endedAt.count(r.epoch) ? "after its connection ended"
                                            : "with the link up for longer than its time-out");
        add(rule::kNeverEnded, r.surface, detail.str());
    }
}

void Ledger::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [token, r] : requests_)
        if (awaitsAnswer(r) && r.answers == 0 && !r.reported) {
            r.reported = true;
            add(rule::kNeverEnded, r.surface, "a YES never ended, not even with its connection");
        }
}

std::vector<Breach> Ledger::breaches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return breaches_;
}

bool Ledger::breached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !breaches_.empty();
}

void Ledger::add(const std::string& rule, const std::string& subject, const std::string& detail) {
    if (!seen_.insert(cat({rule, " ", subject})).second)
        return;
    note(cat({"BREACH ", rule, " ", subject, ": ", detail}));
    breaches_.push_back(
        {rule, subject, cat({detail, " [after step ", std::to_string(step_), " ", stepName_, "]"}),
         step_});
}

}  // namespace explorer
