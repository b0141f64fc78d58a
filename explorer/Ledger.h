#pragma once
// The checker: every request asked and every answer told goes through it, and so does what the
// world did (links up and down, connections ended, writes a device received, values shown).
// It holds each request to the rules every request of the library keeps:
// - a YES ends with exactly one answer, no later than its time-out once its device's link is
//   back and those asked of the device before it have ended, or the end of its connection; a NO
//   is followed by no answer;
// - the answer is what happened (the row says what the device carried out);
// - nothing is written to a device after its connection ended, and nothing but the ends of
//   requests is told after it;
// - a value shown is dated by its data: stale after its stale time of silence, of its own
//   device, user and workout; a total grows only by what the device counted;
// - nothing received is lost.
// A breach names its rule, the surface or device, and the step it was seen at.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace explorer {

enum class Outcome { Success, Failure, Refused, TimedOut, Cancelled, Value };
const char* outcomeName(Outcome outcome);

struct Breach {
    std::string rule;     // one of the rule names below
    std::string subject;  // the surface or device it concerns
    std::string detail;
    size_t step = 0;      // index of the step after which it was seen (steps.size(): the end)
};

// Rule names (what a shrink keeps and a find file is named after).
namespace rule {
inline constexpr const char* kAnswerForNo = "answer-for-no";
inline constexpr const char* kSecondAnswer = "second-answer";
inline constexpr const char* kUnknownAnswer = "unknown-answer";
inline constexpr const char* kNeverEnded = "never-ended";
inline constexpr const char* kWrongAnswer = "wrong-answer";
inline constexpr const char* kOutOfOrder = "out-of-order";
inline constexpr const char* kWriteAfterEnd = "write-after-end";
inline constexpr const char* kWrittenForNo = "written-for-no";
inline constexpr const char* kToldAfterEnd = "told-after-end";
inline constexpr const char* kStaleShownLive = "stale-shown-live";
inline constexpr const char* kForeignValue = "foreign-value";
inline constexpr const char* kTotalOvergrown = "total-overgrown";
inline constexpr const char* kDataLost = "data-lost";
inline constexpr const char* kStaleNumber = "stale-number";
inline constexpr const char* kNoChanged = "no-changed-state";
// Nothing of a link given back, or taken back by a reset, runs on.
inline constexpr const char* kLeftRunning = "left-running";
// A console told to quit ends with status 0.
inline constexpr const char* kExit = "exit";
inline constexpr const char* kCrash = "crash";
inline constexpr const char* kHang = "hang";
}  // namespace rule

class Ledger {
  public:
    using Token = uint64_t;
    explicit Ledger(std::function<platform::MonoTime()> now);

    // Every request asked and answer told, as a line, to `trace` (reading a find).
    void setTrace(std::function<void(const std::string&)> trace);

    // The step being run (breaches are tagged with it).
    void beginStep(size_t index, const std::string& name);
    size_t step() const;

    // A request was asked of `device` through `surface`; yes: the library took it. `timeout`:
    // how long, once the device's link is up, its answer may take.
    Token asked(const std::string& surface, const std::string& device, bool yes,
                platform::Duration timeout);
    // A request the library took whose end the application is never told (its answer reaches
    // no delegate): it takes its turn on the device all the same, so those asked after it may
    // wait for it, up to its `timeout` once its own turn has come.
    void askedSilently(const std::string& surface, const std::string& device,
                       platform::Duration timeout);
    // Its end was told (from the request's callback or delegate). Returns false on a breach.
    bool answered(Token token, Outcome outcome, const std::string& detail = {});
    // The answer told is not what happened (the row knows what the device carried out).
    void wrongAnswer(Token token, const std::string& detail);
    // What a request expects: told as `expected` unless its device did something else (rows
    // call it once they know; an answer that differs is a breach).
    void expect(Token token, Outcome expected);
    bool isOpen(Token token) const;
    std::vector<Token> openTokens(const std::string& device) const;

    // The world as it happened.
    void linkUp(const std::string& device);
    void linkDown(const std::string& device);
    bool isLinkUp(const std::string& device) const;
    // The application's connection to `device` ended (it ended it, or was told so): its open
    // requests must end within kEndGrace, and nothing else may be written or told. A new
    // connection to the device starts afresh.
    static constexpr platform::Duration kEndGrace = std::chrono::seconds(5);
    void connectionEnded(const std::string& device);
    void connectionStarted(const std::string& device);
    bool isConnectionEnded(const std::string& device) const;
    // The device received a write at `at` (from the simulated world's log, which may be read a
    // while later): a write is judged by when it was made, not by when it was seen.
    void written(const std::string& device, const std::string& what, platform::MonoTime at);
    // The token the next request asked will get: a step's requests are those from it on.
    Token nextToken() const;
    // The device received a write while the step that asked the requests from `first` on ran,
    // before time moved: when every one of them asked of that device was answered NO, the write
    // is a NO's (a NO is followed by no answer and no write).
    void writtenInStep(Token first, const std::string& device, const std::string& what);
    // The application was told something other than a request's end.
    void told(const std::string& device, const std::string& what);

    // Area checks report what they see.
    void breach(const std::string& rule, const std::string& subject, const std::string& detail);

    // A YES past its deadline (its device's link up for longer than its time-out).
    void checkDeadlines();
    // The end: every YES still open has never ended.
    void finish();

    std::vector<Breach> breaches() const;
    bool breached() const;

  private:
    struct Request {
        std::string surface;
        std::string device;
        bool yes = false;
        bool silent = false;  // its end is never told: it ends by its deadline at the latest
        platform::Duration timeout{};
        platform::MonoTime askedAt{};
        uint64_t epoch = 0;  // of its device's connection
        int answers = 0;
        std::optional<Outcome> expected;
        bool reported = false;  // a breach was told for it (once per request)
        std::optional<platform::MonoTime> endedAt;  // its first answer
    };
    struct DeviceState {
        bool linkUp = false;
        platform::MonoTime linkUpSince{};
        bool ended = false;
        uint64_t epoch = 0;
        std::map<uint64_t, platform::MonoTime> endedAt;  // by epoch
    };
    void add(const std::string& rule, const std::string& subject, const std::string& detail);
    // When the request should have ended by; none while it may still wait (its link is down, or
    // one asked of its device before it is still open).
    std::optional<platform::MonoTime> deadline(Token token, const Request& r) const;
    // Whether `r` waits for answers (a YES whose end is told).
    static bool awaitsAnswer(const Request& r) { return r.yes && !r.silent; }

    void note(const std::string& line);

    std::function<platform::MonoTime()> now_;
    std::function<void(const std::string&)> trace_;
    platform::MonoTime start_{};
    mutable std::mutex mutex_;  // the thread events answer from another thread
    size_t step_ = 0;
    std::string stepName_;
    Token next_ = 1;
    std::map<Token, Request> requests_;
    std::map<std::string, DeviceState> devices_;
    std::vector<Breach> breaches_;
    std::set<std::string> seen_;  // rule + subject, once each
};

}  // namespace explorer
