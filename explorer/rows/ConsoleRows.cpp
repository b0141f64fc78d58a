// The sensor console as its host holds it: the program runs on a thread of its own in this
// process (the world events act on the simulated world it runs on), reading command lines from
// a pipe the host writes and writing its lines to a pipe the host reads, and ends when the host
// closes its input. Its queues run on the session's clock, so that a script's lines come the same
// on every run. The host keeps the device list the lines tell it of ("searching" adds an entry
// or names one it has, "disconnected" takes one off and the ones after it move up), and every
// line is held against it:
// - a line that names a device names it by a number the host gives it now, of its kind;
// - no line names a device -1;
// - a command the console cannot take, and a connect or a disconnect, is answered by a line;
// - each trainer command is answered once by each power entry listed (ConsoleTrainerAnswers.h):
//   never twice, and by the end of the script never not at all;
// - a heart rate, a power, a cadence and a wheel's speed (on a circumference the console may use)
//   a line shows are what a device of its kind sent within the stale time before (the world's
//   devices keep what they notified), or none; the world's riders never stop; a speed the power
//   meter does not send is none.
// Commands arrive between lines, and also as soon as the host has read a given line, as a real
// host's do.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "VLConnector/settings/VLConnectorSettings.h"
#include "explorer/Session.h"
#include "explorer/rows/ConsoleTrainerAnswers.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/task/PipeLines.h"
#include "sensorweave/Output.h"
#include "sensorweave/testing/PipedConsole.h"
#include "sim/ble/BuiltinWorld.h"

namespace explorer {
namespace consolerows {
namespace {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;
using platform::task::PipeLines;
using sim::ble::PeripheralSpec;

constexpr const char* kConsole = "console";

// The console's own devices: the built-in ones under identifiers of their own, and a second
// strap.
const char* const kConsoleDevices[] = {
    "5D0C7B21-3A4E-4C5F-8D6E-7F8091A2B3C1",  // heart-rate strap
    "5D0C7B21-3A4E-4C5F-8D6E-7F8091A2B3C2",  // speed and cadence
    "5D0C7B21-3A4E-4C5F-8D6E-7F8091A2B3C3",  // power meter and trainer
    "5D0C7B21-3A4E-4C5F-8D6E-7F8091A2B3C4",  // a second strap
};

bool isNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

class ConsoleStage : public Stage {
  public:
    ~ConsoleStage() override {
        console_.reset();
        VLHardwareConnector::resetSharedConnector();
    }

    void build(Session& s) override {
        session_ = &s;
        lastLook_ = s.now();
        // The console's connector is the process's shared one, as in the program.
        VLHardwareConnector::resetSharedConnector();
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        VLHardwareConnector::setSharedParts(std::move(parts));
        auto builtin = sim::ble::makeBuiltinWorld();
        auto specs = builtin->peripherals();
        for (size_t i = 0; i < std::size(kConsoleDevices); ++i) {
            auto spec = specs[i < specs.size() ? i : 0];
            spec.identifier = kConsoleDevices[i];
            keepWhatItSends(spec);
            s.bleWorld().addPeripheral(spec);
        }
        console_ = std::make_unique<sensorweave::testing::PipedConsole>();
        // The console's output settings are the process's: the host's first command sets the
        // default level, so that each script starts from it.
        console_->send("19 " + std::to_string(sensorweave::kLevelDebug) + "\n");
        s.advance(500ms);
    }

    std::vector<std::string> families() const override { return {"console"}; }

    std::vector<Device> devices() const override {
        std::vector<Device> all;
        for (size_t i = 0; i < std::size(kConsoleDevices); ++i)
            all.push_back({"console-device-" + std::to_string(i), kConsoleDevices[i]});
        return all;
    }

    // The lines written since the last look, in order; a console whose main loop was told to
    // stop (from a second thread) is waited for.
    void check(Session&) override {
        if (!console_ || s_onSecondThread())
            return;
        console_->runUntilIdle();
        hear();
    }

    void finish(Session&) override {
        // The host closes the console's input: the exit sequence runs, and the program ends.
        if (!console_ || !console_->running())
            return;
        hear();
        console_->closeInput();
        hear();
        if (console_->running())
            breach(rule::kNeverEnded, "the console did not end when its input was closed");
        else if (auto lost = trainer_.unanswered(); !lost.empty())
            breach(rule::kNeverEnded, "by the console's end, " + lost);
    }

    // Sends one command line. `afterLine`: the host sends it as soon as it has read the n-th
    // line from now.
    void send(Session& s, const std::string& surface, const std::string& command, bool afterLine,
              int nth = 1, std::vector<std::string> answers = {}) {
        if (!console_ || !console_->running())
            return;
        const std::string line = command + "\n";
        noteCircumference(command);
        if (s.onSecondThreadNow()) {
            // A host thread of its own: the session's thread keeps the clock meanwhile, and
            // reads what the command brought at its next look.
            sentAside_ = true;
            if (!console_->sendFromAnotherThread(line))
                notRead(surface, command);
            return;
        }
        hear();
        if (afterLine) {
            linesToWait_ = nth;
            // The console writes its sample lines once a second.
            for (int i = 0; i < 6 && linesToWait_ > 0; ++i)
                s.advance(1s);
            if (linesToWait_ > 0)
                return;
        }
        answerKinds_ = std::move(answers);
        answered_ = false;
        const size_t powerEntries = listedPower();
        heardTexts_.clear();
        // The command's own answers are counted once the host has counted the command.
        asking_ = true;
        if (!console_->send(line))
            notRead(surface, command);
        hear();
        asking_ = false;
        if (const auto* kind = TrainerAnswers::kindOf(command))
            trainer_.asked(*kind, heardTexts_, powerEntries);
        if (command == "19 3" || command == "19 4")
            trainer_.hideInfo();
        checkTrainerAnswers();
        if (!answerKinds_.empty() && !answered_)
            s.ledger().breach(
                rule::kNeverEnded, surface,
                "the command line " + command.substr(0, 40) + " was answered by no line");
        answerKinds_.clear();
    }

    size_t listed() const {
        std::lock_guard<std::mutex> lock(hostMutex_);
        return host_.size();
    }

    size_t listedPower() const {
        std::lock_guard<std::mutex> lock(hostMutex_);
        return static_cast<size_t>(std::count(host_.begin(), host_.end(), "pw"));
    }

  private:
    bool s_onSecondThread() const { return session_ && session_->onSecondThreadNow(); }

    void notRead(const std::string& surface, const std::string& command) {
        if (session_ && console_->running())
            session_->ledger().breach(
                rule::kNeverEnded, surface,
                "the console did not read the command line " + command.substr(0, 40));
    }

    // Every line the console wrote since the last look, in the order the host reads them.
    void hear() {
        if (sentAside_)
            trainer_.stopCounting();
        // A line read now was written since the last look (a host busy elsewhere reads late).
        const auto writtenSince = lastLook_.value_or(session_->now());
        lastLook_ = session_->now();
        for (const std::string& line : console_->newLines()) {
            judge(line);
            judgeValues(line, writtenSince);
            const auto f = PipeLines::fieldsOf(line);
            trainer_.heard(f);
            if (!f.empty())
                heardTexts_.push_back(f.back());
            if (!f.empty() &&
                std::find(answerKinds_.begin(), answerKinds_.end(), f[0]) != answerKinds_.end())
                answered_ = true;
            --linesToWait_;
        }
        if (!asking_)
            checkTrainerAnswers();
    }

    void checkTrainerAnswers() {
        if (auto over = trainer_.overAnswered(); !over.empty() && !overTold_) {
            overTold_ = true;
            breach(rule::kSecondAnswer, "trainer commands answered twice: " + over);
        }
    }

    void breach(const char* rule, const std::string& detail) {
        if (session_)
            session_->ledger().breach(rule, kConsole, detail);
    }

    // What the world's devices notified, with when: the truth the lines are held to.
    struct Notified {
        platform::MonoTime at;
        Uuid characteristic;
        Bytes value;
    };
    static constexpr uint16_t kHeartRateMeasurement = 0x2A37;
    static constexpr uint16_t kPowerMeasurement = 0x2A63;
    static constexpr uint16_t kCscMeasurement = 0x2A5B;

    // The wheel's revolutions a minute between each two measurements notified from the stale
    // time before `since` on (each with the one before it).
    std::vector<double> recentWheelRates(platform::MonoTime since) {
        const auto stale = std::chrono::duration_cast<platform::Duration>(
            std::chrono::duration<double>(VLConnectorSettings::shared()->staleDataTimeout() + 1.5));
        const auto from = since - stale;
        const auto uuid = Uuid::from16(kCscMeasurement);
        std::vector<double> rates;
        std::optional<std::pair<uint32_t, uint16_t>> before;  // revolutions, event time
        std::lock_guard<std::mutex> lock(notifiedMutex_);
        for (const auto& n : notified_) {
            if (n.characteristic != uuid || n.value.size() < 7 || !(n.value[0] & 0x01))
                continue;
            const uint32_t revolutions = static_cast<uint32_t>(
                n.value[1] | n.value[2] << 8 | n.value[3] << 16 | n.value[4] << 24);
            const uint16_t time = static_cast<uint16_t>(n.value[5] | n.value[6] << 8);
            if (before && n.at >= from && time != before->second)
                rates.push_back((revolutions - before->first) * 61440.0 /
                                static_cast<uint16_t>(time - before->second));
            before = std::make_pair(revolutions, time);
        }
        return rates;
    }

    // Every wheel circumference (m) the console may use: its own until the host gives one, and
    // each the host gave that the console takes.
    void noteCircumference(const std::string& command) {
        if (command.rfind("8 ", 0) != 0)
            return;
        const std::string value = command.substr(2);
        char* end = nullptr;
        const double mm = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(mm > 0 && mm < 3000))
            return;
        std::lock_guard<std::mutex> lock(circumferencesMutex_);
        circumferences_.push_back(mm / 1000.0);
    }
    std::vector<double> circumferences() {
        std::lock_guard<std::mutex> lock(circumferencesMutex_);
        return circumferences_;
    }
    std::mutex circumferencesMutex_;
    std::vector<double> circumferences_ = {2.096};

    void keepWhatItSends(PeripheralSpec& spec) {
        for (auto& service : spec.services)
            for (auto& characteristic : service.characteristics) {
                if (!characteristic.notify || !characteristic.notify->generator)
                    continue;
                characteristic.notify->generator = [this, uuid = characteristic.uuid,
                                                    inner = characteristic.notify->generator] {
                    Bytes value = inner();
                    std::lock_guard<std::mutex> lock(notifiedMutex_);
                    notified_.push_back({session_->now(), uuid, value});
                    if (notified_.size() > 4096)
                        notified_.pop_front();
                    return value;
                };
            }
    }

    // The values of `characteristic` notified from the stale time before `since` on, by `read`.
    template <typename Read>
    std::vector<double> recentValues(uint16_t characteristic, platform::MonoTime since, Read read) {
        const auto stale = std::chrono::duration_cast<platform::Duration>(
            std::chrono::duration<double>(VLConnectorSettings::shared()->staleDataTimeout() + 1.5));
        const auto from = since - stale;
        const auto uuid = Uuid::from16(characteristic);
        std::vector<double> values;
        std::lock_guard<std::mutex> lock(notifiedMutex_);
        for (const auto& n : notified_)
            if (n.characteristic == uuid && n.at >= from)
                if (auto v = read(n.value))
                    values.push_back(*v);
        return values;
    }

    // The heart rate, power and cadence a data line shows, against what the devices of its
    // kind sent (the console names a device by its place in the host's list; the world's
    // devices of a kind ride alike, so any of them will do).
    void judgeValues(const std::string& line, platform::MonoTime writtenSince) {
        if (!session_)
            return;
        const auto f = PipeLines::fieldsOf(line);
        const auto shown = [&](size_t k) -> std::optional<double> {
            if (k >= f.size() || f[k].empty())
                return std::nullopt;
            char* end = nullptr;
            const double v = std::strtod(f[k].c_str(), &end);
            if (*end != '\0' || !std::isfinite(v))
                return std::nullopt;
            return v;
        };
        const auto within = [&](const char* what, std::optional<double> v,
                                const std::vector<double>& sent, double slack) {
            if (!v || sent.empty())
                return;
            const auto [lowest, highest] = std::minmax_element(sent.begin(), sent.end());
            if (*v >= *lowest - slack && *v <= *highest + slack)
                return;
            char text[160];
            std::snprintf(text, sizeof text, "%s %.1f shown; the devices sent %.0f to %.0f",
                          what, *v, *lowest, *highest);
            session_->ledger().breach(rule::kUntrueValue, std::string(kConsole) + ":" + f[0],
                                      "the line " + line + ": " + text);
        };
        // Every crank of the world turns at 90 rpm.
        const std::vector<double> crank{90};
        if (f[0] == "heart") {
            within("a heart rate", shown(2),
                   recentValues(kHeartRateMeasurement, writtenSince,
                                [](const Bytes& b) -> std::optional<double> {
                                    if (b.size() < 2 || (b[0] & 0x01))
                                        return std::nullopt;
                                    return b[1];
                                }),
                   1);
        } else if (f[0] == "power") {
            within("a power (W)", shown(2),
                   recentValues(kPowerMeasurement, writtenSince,
                                [](const Bytes& b) -> std::optional<double> {
                                    if (b.size() < 4)
                                        return std::nullopt;
                                    return static_cast<int16_t>(b[2] | b[3] << 8);
                                }),
                   1);
            within("a cadence (rpm)", shown(4), crank, 1);
            // The world's power meter sends no wheel revolutions: a speed it does not have is none.
            if (shown(3))
                session_->ledger().breach(rule::kUntrueValue, std::string(kConsole) + ":" + f[0],
                                          "the line " + line + ": a speed of " + f[3] +
                                              " shown; the power meter sends no wheel revolutions");
        } else if (f[0] == "spcd") {
            // The wheel's speed in km/h: a rate the sensor sent on a circumference the console
            // may use (whole revolutions a minute: one either way, and the text's last place).
            std::vector<double> speeds;
            for (double rpm : recentWheelRates(writtenSince))
                for (double metres : circumferences())
                    speeds.push_back(rpm * 0.06 * metres);
            within("a speed (km/h)", shown(2), speeds, 0.06 * 3 + 0.05);
            within("a cadence (rpm)", shown(3), crank, 1);
        }
    }
    void staleNumber(const std::string& detail) { breach(rule::kStaleNumber, detail); }

    // The host's view: the kind of each listed device, by number.
    void judge(const std::string& line) {
        auto f = PipeLines::fieldsOf(line);
        if (f.empty())
            return;
        const std::string& kind = f[0];
        std::lock_guard<std::mutex> lock(hostMutex_);
        auto number = [&](size_t field) -> std::optional<size_t> {
            if (field >= f.size())
                return std::nullopt;
            if (f[field] == "-1") {
                staleNumber("the line " + line + " names device -1");
                return std::nullopt;
            }
            if (!isNumber(f[field]))
                return std::nullopt;
            return std::stoul(f[field]);
        };
        auto listedAs = [&](size_t n, const std::string& name, const std::string& sensor) {
            if (n >= host_.size()) {
                staleNumber("the line " + line + " names device " + std::to_string(n) +
                            ", the host lists " + std::to_string(host_.size()));
            } else if (!sensor.empty() && host_[n] != sensor) {
                staleNumber("the line " + line + " names device " + std::to_string(n) + " as " +
                            name + ", the host lists it as " + host_[n]);
            }
        };
        if (kind == "searching" && f.size() > 2) {
            auto n = number(2);
            if (!n)
                return;
            if (*n == host_.size())
                host_.push_back(f[1]);
            else
                listedAs(*n, f[1], f[1]);
        } else if (kind == "disconnected" && f.size() > 2) {
            if (auto n = number(2)) {
                listedAs(*n, f[1], f[1]);
                if (*n < host_.size())
                    host_.erase(host_.begin() + static_cast<ptrdiff_t>(*n));
            }
        } else if (kind == "found" && f.size() > 3) {
            if (auto n = number(3))
                listedAs(*n, f[1], f[1]);
        } else if (kind == "heart" || kind == "power" || kind == "spcd") {
            static const std::map<std::string, std::string> kSensor = {
                {"heart", "hr"}, {"power", "pw"}, {"spcd", "spcd"}};
            if (auto n = number(1))
                listedAs(*n, kind, kSensor.at(kind));
        } else if (kind == "spindown" && f.size() > 2) {
            if (auto n = number(2))
                listedAs(*n, kind, "pw");
        } else if (kind == "firmwareupdate" && f.size() > 1) {
            if (auto n = number(1))
                listedAs(*n, kind, "");
        } else if (kind == "trainer_spindown" && !f.empty()) {
            if (auto n = number(f.size() - 1))
                listedAs(*n, kind, "pw");
        } else if (kind == "log" && !f.empty()) {
            const std::string& text = f.back();
            for (const char* phrase : {"by device ", "of device "}) {
                auto at = text.find(phrase);
                if (at == std::string::npos)
                    continue;
                std::string rest = text.substr(at + std::strlen(phrase));
                std::string digits = rest.substr(0, rest.find_first_not_of("-0123456789"));
                if (digits == "-1")
                    staleNumber("the line " + line + " names device -1");
                else if (isNumber(digits))
                    listedAs(std::stoul(digits), "a device", "");
            }
        }
    }

    Session* session_ = nullptr;
    std::unique_ptr<sensorweave::testing::PipedConsole> console_;
    // The kinds of line that answer the command being read, and whether one came.
    std::vector<std::string> answerKinds_;
    bool answered_ = false;
    // The trainer commands' answers, counted; a command sent from a thread of its own stops
    // the count.
    TrainerAnswers trainer_;
    std::atomic<bool> sentAside_{false};
    bool overTold_ = false;
    bool asking_ = false;
    // The texts of the lines written while the console read the last command.
    std::vector<std::string> heardTexts_;
    // Lines still to read before a command waiting for one goes.
    int linesToWait_ = 0;
    mutable std::mutex hostMutex_;
    std::vector<std::string> host_;
    std::mutex notifiedMutex_;
    std::deque<Notified> notified_;
    std::optional<platform::MonoTime> lastLook_;  // when the host last read the lines
};

ConsoleStage& stageOf(Session& s) {
    return s.stage<ConsoleStage>();
}

// A device number the host may name: one it lists, the next one, or one far off.
std::string drawNumber(Draw& d, size_t listed) {
    switch (d.below(6)) {
        case 0:
            return std::to_string(listed);
        case 1:
            return d.pick(std::vector<std::string>{"-1", "99999999999", "x", "1.5", ""});
        default:
            return std::to_string(listed ? d.below(listed) : 0);
    }
}

std::string drawUuid(Draw& d) {
    switch (d.below(4)) {
        case 0:
            return "0C3C1A52-7E21-4B0E-9D4A-FFFFFFFFFFFF";  // a device nobody has
        case 1:
            return "5D0C7B21";  // too short
        default:
            return kConsoleDevices[d.below(std::size(kConsoleDevices))];
    }
}

struct Word {
    int code;
    const char* name;
    // The line to send for a draw, and whether the console must answer it with a line.
    std::function<std::pair<std::string, bool>(Draw&, size_t listed)> line;
    // How often the host sends it as soon as it has read a line.
    double afterLine = 0.2;
    // The kinds of line that answer it (a refusal is a "log" line).
    std::vector<std::string> answers = {"log"};
    Row::Place place = Row::Place::Ask;
};

std::vector<Word> words() {
    std::vector<Word> all;
    auto connect = [](int code) {
        return [code](Draw& d, size_t) -> std::pair<std::string, bool> {
            std::string c = std::to_string(code);
            switch (d.below(4)) {
                case 0:
                    return {c + " " + drawUuid(d), true};
                case 1:
                    return {c + " " + drawUuid(d) + " extra", true};
                default:
                    return {c, true};
            }
        };
    };
    for (auto [code, name] : std::vector<std::pair<int, const char*>>{{1, "connectHeartRate"},
                                                                      {2, "connectSpeedCadence"},
                                                                      {3, "connectPower"},
                                                                      {4, "connectVeldr"},
                                                                      {5, "connectInride"},
                                                                      {6, "connectStageOne"},
                                                                      {21, "connectEmotion"},
                                                                      {23, "connectVeldrSnap"}})
        all.push_back({code, name, connect(code), 0.1, {"searching", "log"}, Row::Place::SetUp});
    all.push_back({7,
                   "disconnect",
                   [](Draw& d, size_t listed) -> std::pair<std::string, bool> {
                       if (d.below(8) == 0)
                           return {"7", true};
                       return {"7 " + drawNumber(d, listed), true};
                   },
                   0.5,
                   {"disconnected", "log"},
                   Row::Place::End});
    auto numbered = [](int code, int tokens, std::vector<std::string> values) {
        return [code, tokens, values](Draw& d, size_t listed) -> std::pair<std::string, bool> {
            std::string c = std::to_string(code);
            std::string value = d.pick(values);
            if (d.below(8) == 0)
                return {c, tokens != 1};
            if (tokens == 2)
                return {c + " " + value, false};
            return {c + " " + drawNumber(d, listed) + " " + value, false};
        };
    };
    all.push_back({8, "setWheel", numbered(8, 2, {"2100", "0", "3000", "-5", "abc", "1e9"})});
    all.push_back({9, "unknownNine", [](Draw&, size_t) {
                       return std::pair<std::string, bool>{"9", true};
                   }});
    all.push_back({10, "setLoad", numbered(10, 3, {"200", "0", "1800", "1801", "-1", "x"})});
    all.push_back({11, "setGrade", numbered(11, 3, {"0.05", "-1", "1", "1.5", "nan", "-0.2"})});
    all.push_back({12, "setLevel", numbered(12, 3, {"5", "0", "9", "10", "-3"})});
    all.push_back({13, "exit", [](Draw& d, size_t) -> std::pair<std::string, bool> {
                       // The end of the console, now and then; a blank line otherwise.
                       return d.below(6) == 0 ? std::pair<std::string, bool>{"13", false}
                                              : std::pair<std::string, bool>{" ", true};
                   }});
    all.push_back(
        {14, "setProFlywheel", [](Draw& d, size_t listed) -> std::pair<std::string, bool> {
             std::string line = "14 " + drawNumber(d, listed) + " " +
                                d.pick(std::vector<std::string>{"0", "1", "true", "x"}) + " " +
                                d.pick(std::vector<std::string>{"0", "1"});
             // A set-up the console takes is answered by the trainer, later.
             return d.below(8) == 0 ? std::pair<std::string, bool>{"14 0", true}
                                    : std::pair<std::string, bool>{line, false};
         }});
    all.push_back({15, "accepted15", [](Draw&, size_t) {
                       return std::pair<std::string, bool>{"15", false};
                   }});
    all.push_back({16, "initSpindown", numbered(16, 2, {"0", "1"})});
    all.push_back({17, "setBrakeResistance", numbered(17, 3, {"0.5", "0", "1", "2", "-0.1"})});
    all.push_back({18, "manualZero", numbered(18, 2, {"0"})});
    all.push_back({19, "setLogLevel", numbered(19, 2, {"0", "2", "4", "5", "-1"})});
    all.push_back({20, "pressShift", [](Draw&, size_t) {
                       return std::pair<std::string, bool>{"20", false};
                   }});
    all.push_back({22, "accepted22", [](Draw&, size_t) {
                       return std::pair<std::string, bool>{"22", false};
                   }});
    all.push_back({0,
                   "malformed",
                   [](Draw& d, size_t) -> std::pair<std::string, bool> {
                       static const std::vector<std::string> kLines = {"0",
                                                                       "24",
                                                                       "abc",
                                                                       "-7",
                                                                       "7x",
                                                                       "1 " + std::string(40, 'A'),
                                                                       std::string(1100, '7'),
                                                                       "\xC3\xA9",
                                                                       "3\t1"};
                       return {d.pick(kLines), true};
                   },
                   0.2,
                   // A line the reader still reads as a connect ("3<tab>1") is answered by its
                   // search.
                   {"log", "searching"}});
    return all;
}

}  // namespace
}  // namespace consolerows

void addConsoleRows(Tables& tables) {
    using namespace consolerows;
    tables.stages.push_back([] { return std::make_unique<ConsoleStage>(); });
    for (const auto& word : words()) {
        tables.rows.push_back(
            {std::string("console.") + word.name, [word](Session& s, uint64_t arg) {
                 auto& stage = stageOf(s);
                 Draw d(arg);
                 auto [line, mustAnswer] = word.line(d, stage.listed());
                 bool afterLine = d.chance(word.afterLine);
                 std::vector<std::string> answers;
                 if (mustAnswer)
                     answers = word.answers;
                 stage.send(s, "console." + std::string(word.name), line, afterLine,
                            1 + d.between(0, 2), answers);
             },
             {},
             word.place});
    }
}

}  // namespace explorer
