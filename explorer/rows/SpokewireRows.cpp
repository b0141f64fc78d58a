// The ANT+ console driven as its host drives it: the built program over its simulated stick,
// every command word written with valid, edge and malformed numbers, each on a line of its own,
// and every line it writes read and judged:
// - every command ends with its line ("Command processed:" and the command, at the trace level
//   the host asks for first), within a bounded time, and the program stays up;
// - a data line names its device by a number the host was given for an open channel (by its
//   "id" line, or by a "found" line of the scan channel, which carries every device it hears):
//   once a channel is closed (or the stick reset), its numbers are no longer given;
// - a data line's values are what its device measured (the built-in world's riders are steady
//   and never stop): a heart rate and beat interval, a power, a cadence, a trainer's speed, a
//   wheel's speed for a circumference the host gave (0 before one), each within its encoding's
//   resolution, or the field's "none"; a crank or a wheel is never shown stopped; a spin-down's
//   target speed is the trainer's, or none while it said it has none.
// The program runs on real time: a row waits, bounded, for the lines it brings.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "explorer/Session.h"
#include "explorer/Stage.h"
#include "explorer/rows/TruthCheck.h"
#include "sim/ant/SimAntWorld.h"

#ifdef SPOKEWIRE_BIN
#include "platform/task/PipeLines.h"
#include "platform/task/testing/PipedProcess.h"
#endif

namespace explorer {

#ifndef SPOKEWIRE_BIN

// A build without the tests' support has no console rows.
void addSpokewireRows(Tables&) {}

#else

namespace {

using platform::task::testing::PipedProcess;

// How long a command may take to be processed, and how long a row reads what follows it.
constexpr double kCommandSeconds = 10;
constexpr double kFollowSeconds = 0.3;

// Every command word the console reads, with how many numbers a valid use takes and which kind
// of word it is.
enum class Shape { Opener, ChannelWord, ValueWord, Bare, Quit };
struct Word {
    const char* word;
    Shape shape;
    int numbers;  // after the channel, for a channel word
};
constexpr Word kWords[] = {
    {"-hr", Shape::Opener, 3},
    {"-scan", Shape::Bare, 0},
    {"-pw", Shape::Opener, 3},
    {"-cd", Shape::Opener, 3},
    {"-sp", Shape::Opener, 3},
    {"-spcd", Shape::Opener, 3},
    {"-pbp", Shape::Opener, 3},
    {"-pbprollcal", Shape::ChannelWord, 1},
    {"-pbpmancal", Shape::ChannelWord, 0},
    {"-pbpmancalinc", Shape::ChannelWord, 0},
    {"-pbpmancaldec", Shape::ChannelWord, 0},
    {"-pbpmancalval", Shape::ChannelWord, 1},
    {"-pbpcalexit", Shape::ChannelWord, 0},
    {"-ic300", Shape::Opener, 3},
    {"-ic400", Shape::Opener, 5},
    {"-vdant", Shape::Opener, 3},
    {"-emant", Shape::Opener, 3},
    {"-fec", Shape::Opener, 3},
    {"-setLoad", Shape::ChannelWord, 1},
    {"-setGearRatio", Shape::ChannelWord, 1},
    {"-setGradient", Shape::ChannelWord, 1},
    {"-setStandardMode", Shape::ChannelWord, 1},
    {"-setResistanceMode", Shape::ChannelWord, 1},
    {"-setSimMode", Shape::ChannelWord, 3},
    {"-setWeight", Shape::ChannelWord, 1},
    {"-setWindResistance", Shape::ChannelWord, 1},
    {"-setRollingResistance", Shape::ChannelWord, 1},
    {"-setWindSpeed", Shape::ChannelWord, 1},
    {"-setGrade", Shape::ChannelWord, 1},
    {"-initSpindown", Shape::ChannelWord, 0},
    {"-setWheelCirc", Shape::ValueWord, 1},
    {"-setOffset", Shape::ValueWord, 1},
    {"-sendManualCalibration", Shape::ChannelWord, 0},
    {"-autozero", Shape::ChannelWord, 1},
    {"-status", Shape::Bare, 0},
    {"-beat", Shape::Bare, 0},
    {"-close", Shape::ChannelWord, 0},
    {"-powerOut", Shape::Opener, 2},
    {"-broadcastPower", Shape::ValueWord, 3},
    {"-q", Shape::Quit, 0},
    {"-reset", Shape::Bare, 0},
    {"-setLogLevel", Shape::ValueWord, 1},
    {"-pressShift", Shape::Bare, 0},
};

// The world's devices (the built-in world of the simulated stick) and numbers nobody has.
constexpr int kDeviceNumbers[] = {1234, 2345, 3456, 4567, 0, 991, 65535, 65536, -1};
// Numbers of every sort: in range, at the edges, beyond them, fractions, and no numbers at all.
const char* const kNumbers[] = {
    "0",   "1",    "7",     "8",    "100",  "255", "256",
    "-1",  "2.5",  "65535", "1e9",  "-1e9", "+3",  "abc",
    "nan", "0x10", "",      "2000", "50",   "-50", "99999999999999999999"};

bool isNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A field's number: a whole number, negative too; none for anything else.
std::optional<long long> numberIn(const std::string& text) {
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoll(text);
    } catch (...) {
        return std::nullopt;
    }
}

// What an unsigned field and a signed one print for "none".
constexpr long long kNoneUnsigned = 0xFFFFFFFFLL;
constexpr long long kNoneSigned = -1;

using Builtin = simant::SimAntWorld::Builtin;

}  // namespace

class SpokewireStage : public Stage {
  public:
    void build(Session& session) override {
        session_ = &session;
        startProgram();
    }

    void check(Session&) override { readLines(); }

    void finish(Session&) override {
        if (!program_)
            return;
        command("-q");
        const int status = program_->finish(kCommandSeconds);
        readLines();
        if (status != 0)
            breach(rule::kExit, "-q",
                   "the console ended with status " + std::to_string(status) + ": " +
                       program_->errorText());
        program_.reset();
    }

    // One command line, its numbers drawn from `arg`.
    void ask(uint64_t arg) {
        Draw draw(arg);
        const Word& word = kWords[draw.below(std::size(kWords))];
        std::string line = word.word;
        const auto number = [&]() -> std::string {
            switch (draw.below(4)) {
                case 0:
                case 1:  // valid: a channel in use, or a device of the world
                    if (word.shape == Shape::ChannelWord && !open_.empty()) {
                        auto it = open_.begin();
                        std::advance(it, static_cast<long>(draw.below(open_.size())));
                        return std::to_string(it->first);
                    }
                    return std::to_string(kDeviceNumbers[draw.below(std::size(kDeviceNumbers))]);
                default:  // edge or malformed
                    return kNumbers[draw.below(std::size(kNumbers))];
            }
        };
        // A valid use has its numbers; an edge use one too few or too many.
        int count = word.numbers + (word.shape == Shape::ChannelWord ? 1 : 0);
        if (draw.chance(0.25))
            count += draw.chance(0.5) ? -1 : 1;
        for (int k = 0; k < count; ++k) {
            const std::string n = number();
            if (!n.empty())
                line += " " + n;
        }
        if (word.shape == Shape::Quit) {
            finish(*session_);
            startProgram();
            return;
        }
        // A wheel circumference the console may take (whatever it refuses is never used).
        if (line.rfind("-setWheelCirc ", 0) == 0)
            noteCircumference(line.substr(std::string("-setWheelCirc ").size()));
        // A log level above trace silences the processed lines, its own among them: the same
        // line brings the trace level back, so that its end is still heard.
        if (word.shape == Shape::ValueWord && std::string(word.word) == "-setLogLevel")
            line += " -setLogLevel 0";
        command(line);
    }

  private:
    void breach(const char* rule, const std::string& subject, const std::string& detail) {
        session_->ledger().breach(rule, "spokewire:" + subject, detail);
    }

    void noteCircumference(const std::string& numbers) {
        const std::string first = numbers.substr(0, numbers.find(' '));
        char* end = nullptr;
        const double mm = std::strtod(first.c_str(), &end);
        if (end != first.c_str() && mm >= 0 && mm <= 65535)
            circumferences_.insert(static_cast<uint16_t>(mm));
    }

    // A data line's values against what its device measured. `fields`: the device number,
    // the kind, the values, the channel.
    void judgeValues(const std::vector<std::string>& fields, const std::string& line) {
        auto device = numberIn(fields[0]);
        const auto channel = numberIn(fields.back());
        // A line of a channel not yet given its device's number: the one device it carries.
        if (device == 0 && channel && open_.count(static_cast<int>(*channel)) &&
            open_[static_cast<int>(*channel)].size() == 1)
            device = *open_[static_cast<int>(*channel)].begin();
        if (!device)
            return;
        const std::string& kind = fields[1];
        const auto value = [&](size_t k) { return k < fields.size() ? numberIn(fields[k]) : std::nullopt; };
        // `k`-th field: one of `allowed` (inclusive range), or its none.
        const auto hold = [&](size_t k, const char* what, long long lowest, long long highest,
                              long long none) {
            const auto v = value(k);
            if (!v || *v == none || (*v >= lowest && *v <= highest))
                return;
            breach(rule::kUntrueValue, kind,
                   "\"" + line + "\": " + what + " " + fields[k] + " of device " +
                       std::to_string(*device) + ", which measured " +
                       (lowest == highest ? std::to_string(lowest)
                                          : std::to_string(lowest) + " to " + std::to_string(highest)));
        };
        if (kind == "heart" && *device == Builtin::kHeartStrap) {
            hold(2, "a heart rate", Builtin::kBeatsPerMinute, Builtin::kBeatsPerMinute, kNoneUnsigned);
            const long long interval = 60000 / Builtin::kBeatsPerMinute;
            hold(3, "a beat interval (ms)", interval - 1, interval + 1, kNoneUnsigned);
        } else if (kind == "power" &&
                   (*device == Builtin::kPowerMeter || *device == Builtin::kTrainer)) {
            hold(2, "a power (W)", Builtin::kWatts, Builtin::kWatts, kNoneUnsigned);
            hold(3, "a cadence (rpm)", Builtin::kCadenceRpm, Builtin::kCadenceRpm, kNoneUnsigned);
            if (*device == Builtin::kTrainer) {
                // In metres an hour.
                const long long speed = Builtin::kTrainerSpeedMmPerSecond * 3600 / 1000;
                hold(4, "a speed (m/h)", speed - 1, speed + 1, kNoneSigned);
            }
        } else if ((kind == "cadence" || kind == "cadence2") && *device == Builtin::kSpeedCadence) {
            // The world's rider never stops: a crank shown stopped is untrue.
            if (value(4) == 1) {
                breach(rule::kUntrueValue, kind,
                       "\"" + line + "\": the crank of device " + std::to_string(*device) +
                           " shown stopped, which turns at " +
                           std::to_string(Builtin::kCadenceRpm) + " rpm");
                return;
            }
            // Whole revolutions a minute from event times in 1/1024 s: down by one at most.
            hold(2, "a cadence (rpm)", Builtin::kCadenceRpm - 1, Builtin::kCadenceRpm, kNoneUnsigned);
        } else if ((kind == "speed" || kind == "speed2") && *device == Builtin::kSpeedCadence) {
            // The world's rider never stops: a wheel shown stopped is untrue.
            if (value(5) == 1) {
                breach(rule::kUntrueValue, kind,
                       "\"" + line + "\": the wheel of device " + std::to_string(*device) +
                           " shown stopped, which turns " +
                           std::to_string(Builtin::kWheelTurnsPerSecond) + " times a second");
                return;
            }
            // In metres an hour for a circumference the host gave (its whole millimetres), or 0
            // before one. The world's wheel turns in whole 1/1024 s, so the speed is exact but for
            // the console's whole metres an hour; a thousandth over that still sees a
            // circumference cut to whole centimetres (0.3 % at 2096 mm).
            const auto v = value(2);
            if (!v || *v == 0 || *v == kNoneSigned)
                return;
            bool given = false;
            std::string expected;
            for (uint16_t mm : circumferences_) {
                const double speed =
                    static_cast<double>(Builtin::kWheelTurnsPerSecond) * mm * 3.6;
                given = given || std::fabs(static_cast<double>(*v) - speed) <= speed * 0.001 + 1;
                expected += (expected.empty() ? "" : ", ") + std::to_string(static_cast<long long>(speed));
            }
            if (!given)
                breach(rule::kUntrueValue, kind,
                       "\"" + line + "\": a speed (m/h) " + fields[2] + " of device " +
                           std::to_string(*device) + ", whose wheel turns " +
                           std::to_string(Builtin::kWheelTurnsPerSecond) +
                           " times a second; for the circumferences given: " +
                           (expected.empty() ? std::string("none given, 0") : expected));
        }
    }

    // A spin-down in progress: the world's trainer (the one FE-C device that answers a
    // calibration request) says its target speed is not known yet (none), then gives it; its
    // temperature and target time as it sent them.
    void judgeSpindown(const std::vector<std::string>& fields, const std::string& line) {
        const auto speed = numberIn(fields[1]);
        const long long target = Builtin::kSpindownTargetMmPerSecond * 3600LL / 1000;
        if (speed && *speed != kNoneSigned && *speed != target)
            breach(rule::kUntrueValue, fields[0],
                   "\"" + line + "\": a target speed (m/h) " + fields[1] + ", the trainer said " +
                       std::to_string(target) + " or none");
        const auto temperature = numberIn(fields[2]);
        const auto ms = numberIn(fields[3]);
        if ((temperature && *temperature != Builtin::kSpindownTemperature) ||
            (ms && *ms != Builtin::kSpindownTargetMs))
            breach(rule::kUntrueValue, fields[0],
                   "\"" + line + "\": the trainer said a temperature of " +
                       std::to_string(Builtin::kSpindownTemperature) + " and a target time of " +
                       std::to_string(Builtin::kSpindownTargetMs) + " ms");
    }

    void startProgram() {
        PipedProcess::Options options;
        options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
        options.environment = {"SIM_WORLD=builtin"};
        program_ = std::make_unique<PipedProcess>(SPOKEWIRE_BIN, options);
        read_ = 0;
        open_.clear();
        given_.clear();
        if (!program_->waitForPrefix("USB|", kCommandSeconds)) {
            breach(rule::kNeverEnded, "start", "no stick line: " + program_->errorText());
            program_.reset();
            return;
        }
        // The trace level: every command's processed line shows.
        command("-setLogLevel 0");
    }

    // Writes one command line and waits for its processed line; then reads what follows.
    void command(const std::string& line) {
        if (!program_)
            return;
        program_->send(line + "\n");
        const std::string processed = "log|trace|0|Command processed:" + line + "|0|-1|";
        const bool ended = program_->waitForLine(processed, kCommandSeconds);
        readLines();
        if (!ended) {
            const std::string word = line.substr(0, line.find(' '));
            breach(
                rule::kNeverEnded, word,
                "\"" + line + "\" never ended with its line" +
                    (program_->errorText().empty() ? std::string() : ": " + program_->errorText()));
            program_.reset();
            return;
        }
        program_->waitFor([](const std::string&) { return false; }, kFollowSeconds);
        readLines();
    }

    // Judges every line not read yet.
    void readLines() {
        if (!program_)
            return;
        const auto& lines = program_->lines();
        for (; read_ < lines.size(); ++read_) {
            const auto fields = platform::task::PipeLines::fieldsOf(lines[read_]);
            const bool names = fields.size() >= 4 && isNumber(fields[2]) && isNumber(fields[3]);
            if (names && fields[0] == "id") {
                // A channel opened for one device carries that device's number alone.
                const int channel = std::stoi(fields[3]);
                open_[channel] = {std::stoi(fields[2])};
                given_.insert(std::stoi(fields[2]));
            } else if (names && fields[0] == "found") {
                // The scan channel gives the number of every device it hears, one at a time.
                const int channel = std::stoi(fields[3]);
                open_[channel].insert(std::stoi(fields[2]));
                given_.insert(std::stoi(fields[2]));
            } else if (fields.size() >= 5 && fields[0] == "fec_spindown_progress") {
                judgeSpindown(fields, lines[read_]);
            } else if (fields.size() >= 3 && fields[0] == "Channel Closed" && isNumber(fields[2])) {
                open_.erase(std::stoi(fields[2]));
            } else if (fields.size() >= 2 && isNumber(fields[0]) && !isNumber(fields[1])) {
                // A data line: "<device number>|<kind>|...". A number the host was given once
                // and no open channel carries any more is no longer its device's.
                const int device = std::stoi(fields[0]);
                bool current = false;
                for (const auto& [channel, numbers] : open_)
                    current = current || numbers.count(device) > 0;
                if (!current && given_.count(device))
                    breach(rule::kStaleNumber, fields[1],
                           "\"" + lines[read_] + "\" names device " + fields[0] +
                               ", whose channel was closed");
                if (fields.size() >= 4)
                    judgeValues(fields, lines[read_]);
            }
        }
    }

    Session* session_ = nullptr;
    std::unique_ptr<PipedProcess> program_;
    size_t read_ = 0;
    std::map<int, std::set<int> > open_;  // channel → the device numbers it carries (id, found)
    std::set<int> given_;                 // every number an id or found line gave
    std::set<uint16_t> circumferences_;   // every wheel circumference written (mm)
};

void addSpokewireRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<SpokewireStage>(); });
    tables.rows.push_back({"spokewire.command",
                           [](Session& s, uint64_t arg) { s.stage<SpokewireStage>().ask(arg); },
                           {}});
}

#endif

}  // namespace explorer
