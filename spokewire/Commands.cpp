// The command-word parser: one line of words, each command word followed by its numbers.

#include <boost/thread/lock_types.hpp>
#include <boost/tokenizer.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "platform/keyboard/Keyboard.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/TrainerField.h"
#include "spokewire/VirtualPower.h"

namespace spokewire {

namespace {

const std::set<std::string>& commandWords() {
    static const std::set<std::string> words = {"-hr",
                                                "-scan",
                                                "-pw",
                                                "-cd",
                                                "-sp",
                                                "-spcd",
                                                "-pbp",
                                                "-pbprollcal",
                                                "-pbpmancal",
                                                "-pbpmancalinc",
                                                "-pbpmancaldec",
                                                "-pbpmancalval",
                                                "-pbpcalexit",
                                                "-ic300",
                                                "-ic400",
                                                "-vdant",
                                                "-emant",
                                                "-fec",
                                                "-setLoad",
                                                "-setGearRatio",
                                                "-setGradient",
                                                "-setStandardMode",
                                                "-setResistanceMode",
                                                "-setSimMode",
                                                "-setWeight",
                                                "-setWindResistance",
                                                "-setRollingResistance",
                                                "-setWindSpeed",
                                                "-setGrade",
                                                "-initSpindown",
                                                "-setWheelCirc",
                                                "-setOffset",
                                                "-sendManualCalibration",
                                                "-autozero",
                                                "-status",
                                                "-beat",
                                                "-pressShift",
                                                "-close",
                                                "-powerOut",
                                                "-broadcastPower",
                                                "-q",
                                                "-reset",
                                                "-setLogLevel"};
    return words;
}

// The one reading of a number word for every command word: a decimal number, optionally signed,
// with an optional fraction and exponent ("250", "-1", "0.25", "+3", "1e3"). Anything else
// ("2OO", "", "0x10", "nan", "inf", a number beyond a double) is no number.
std::optional<double> numberOf(const std::string& word) {
    const char* first = word.data();
    const char* last = first + word.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The words after one command word. The numbers end at the first word that is not a number (a
// command word among them): that word starts the next command.
class Arguments {
  public:
    Arguments(const std::vector<std::string>& words, size_t commandIndex)
        : words_(words), first_(commandIndex + 1) {}

    // How many number words follow, up to `wanted`.
    size_t available(size_t wanted) const {
        size_t n = 0;
        while (n < wanted && first_ + n < words_.size() && numberOf(words_[first_ + n]))
            ++n;
        return n;
    }
    bool has(size_t count) const { return available(count) == count; }
    // The k-th number as written, and truncated toward zero (the numbers the table reads as
    // integers); only for a word that `available` counted.
    double number(size_t k) const { return *numberOf(words_[first_ + k]); }
    double whole(size_t k) const { return std::trunc(number(k)); }
    // Truncated toward zero into an int, held at the int's ends (the opener slots).
    int integer(size_t k) const {
        const double w = whole(k);
        if (w <= std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        if (w >= std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        return static_cast<int>(w);
    }
    // The k-th number as a channel: a whole number 0-7; none for any other.
    std::optional<uint8_t> channel(size_t k) const {
        const double n = number(k);
        if (n != std::trunc(n) || n < 0 || n >= Console::kChannels)
            return std::nullopt;
        return static_cast<uint8_t>(n);
    }
    // The command word and its first `count` numbers, as the host wrote them.
    std::string text(size_t count) const {
        std::string out = words_[first_ - 1];
        for (size_t k = 0; k < count; ++k)
            out += " " + words_[first_ + k];
        return out;
    }

  private:
    const std::vector<std::string>& words_;
    size_t first_;
};

// The kinds of channel each channel word serves (by the channel's name).
constexpr std::initializer_list<const char*> kPowerBeamKinds = {"pbp"};
constexpr std::initializer_list<const char*> kResistanceUnitKinds = {"pbp", "ic400ru"};
constexpr std::initializer_list<const char*> kSmartTrainerKinds = {"vdant", "emant"};
constexpr std::initializer_list<const char*> kLoadKinds = {"pbp", "ic400ru", "vdant", "emant",
                                                           "fec"};
constexpr std::initializer_list<const char*> kGradientKinds = {"pbp", "ic400ru", "vdant", "emant"};
constexpr std::initializer_list<const char*> kResistanceKinds = {"vdant", "emant", "fec"};
constexpr std::initializer_list<const char*> kSpindownKinds = {"vdant", "emant", "fec"};
constexpr std::initializer_list<const char*> kCalibrationKinds = {"pw", "ic300", "ic400pt"};
constexpr std::initializer_list<const char*> kPowerSensorKinds = {"ic300", "ic400pt"};

// A proximity bin is 1-10; any other number is no proximity search (0), whatever its low byte.
uint8_t proximityFrom(int number) {
    return number < 0 || number > 10 ? 0 : static_cast<uint8_t>(number);
}

}  // namespace

bool Console::isCommandWord(const std::string& word) {
    return commandWords().count(word) > 0;
}

void Console::ProcessArguments(const std::string& line) {
    if (line.empty())
        return;
    boost::char_separator<char> blank(" ");
    boost::tokenizer<boost::char_separator<char>> tokens(line, blank);
    const std::vector<std::string> words(tokens.begin(), tokens.end());

    // Number slots of this line: device number, second number, proximity bin, and two more for
    // "-ic400". A word that reads fewer numbers leaves the others as earlier words set them.
    int slots[5] = {0, 0, 0, 0, 0};

    size_t i = 0;
    while (i < words.size()) {
        const std::string& word = words[i];
        Arguments args(words, i);
        size_t used = 0;
        bool quit = false;

        // Reads up to `count` numbers into the slots named by `order`.
        auto readSlots = [&](std::initializer_list<int> order) {
            used = args.available(order.size());
            size_t k = 0;
            for (int slot : order) {
                if (k >= used)
                    break;
                int value = args.integer(k++);
                slots[slot] = slot == 2 ? proximityFrom(value) : value;
            }
        };
        // Whether the device numbers in the slots named are ones the channel can take (one it
        // searches for, or, for a transmitter, its own); the opener's error line when one is not
        // (nothing is opened then).
        auto deviceNumbersFit = [&](std::initializer_list<int> named,
                                    const TrainerField& field = kDeviceNumberField) {
            for (int slot : named)
                if (!fitOrRefuse(field, slots[slot], args.text(used), -1))
                    return false;
            return true;
        };
        // A pair flag is any number but 0.
        auto pairFlag = [&](int slot) { return static_cast<uint8_t>(slots[slot] != 0); };
        auto opener = [&](const char* name, auto&& open) {
            readSlots({0, 1, 2});
            if (!deviceNumbersFit({0}))
                return;
            uint8_t channel = getOpenChannel();
            if (channel == 255)
                Output::WriteNoOpenChannel(name);
            else
                open(channel, static_cast<uint16_t>(slots[0]), pairFlag(1),
                     static_cast<uint8_t>(slots[2]));
        };
        // The open channel a word names with `extra` more numbers after it; none when the word
        // lacks its numbers or names no channel 0-7 (its error line then), or names a channel that
        // is not open (never opened, closed, or gone with a reset of the stick), which gets a line
        // that says so: nothing would be done there.
        auto openChannel = [&](size_t extra, const char* errorText) -> std::optional<uint8_t> {
            if (!args.has(1 + extra)) {
                Output::Log(LOG_ERROR, 1, errorText, 0, -1);
                return std::nullopt;
            }
            used = 1 + extra;
            const auto number = args.channel(0);
            if (!number) {
                Output::Log(LOG_ERROR, 1, errorText, 0, -1);
                return std::nullopt;
            }
            if (!bChannelInUse[*number] || closeAsked[*number]) {
                Output::Log(LOG_ERROR, 1,
                            args.text(used) + " refused: channel " + std::to_string(*number) +
                                " is not open",
                            0, *number);
                return std::nullopt;
            }
            return number;
        };
        // A word for an open channel of the kinds named: one of another kind (the scan channel
        // among them) gets a line that says so.
        auto channelWord = [&](size_t extra, const char* errorText,
                               std::initializer_list<const char*> kinds, auto&& action) {
            const auto open = openChannel(extra, errorText);
            if (!open)
                return;
            const uint8_t channel = *open;
            const std::string kind = getDeviceTypeName(channel);
            const bool takesIt =
                std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; });
            if (!takesIt || !device(channel)) {
                Output::Log(LOG_ERROR, 1,
                            args.text(used) + " refused: channel " + std::to_string(channel) +
                                " (" + kind + ") takes no such command",
                            0, channel);
                return;
            }
            action(channel);
        };
        // A value word's number when its field carries it; otherwise its error line.
        auto valueWord = [&](const char* errorText, const TrainerField& field, auto&& action) {
            if (!args.has(1)) {
                Output::Log(LOG_ERROR, 1, errorText, 0, -1);
                return;
            }
            used = 1;
            if (auto value = fitOrRefuse(field, args.whole(0), args.text(1), -1))
                action(*value);
        };

        if (word == "-hr") {
            opener("hr", [&](uint8_t ch, uint16_t dev, uint8_t, uint8_t bin) {
                setUpHeartRate(ch, dev, bin);
            });
        } else if (word == "-scan") {
            uint8_t channel = getOpenChannel();
            if (channel == 255)
                Output::WriteNoOpenChannel("scan");
            else
                setUpScan(channel);
        } else if (word == "-pw") {
            opener("pw", [&](uint8_t ch, uint16_t dev, uint8_t pair, uint8_t bin) {
                setUpPower(ch, dev, pair, bin);
            });
        } else if (word == "-cd") {
            opener("cd", [&](uint8_t ch, uint16_t dev, uint8_t, uint8_t bin) {
                setUpCadence(ch, dev, bin);
            });
        } else if (word == "-sp") {
            opener("sp", [&](uint8_t ch, uint16_t dev, uint8_t, uint8_t bin) {
                setUpSpeed(ch, dev, bin);
            });
        } else if (word == "-spcd") {
            opener("spcd", [&](uint8_t ch, uint16_t dev, uint8_t pair, uint8_t bin) {
                setUpSpdCad(ch, dev, pair, bin);
            });
        } else if (word == "-pbp") {
            opener("pbp", [&](uint8_t ch, uint16_t dev, uint8_t pair, uint8_t bin) {
                setUpPBP(ch, dev, pair, bin);
            });
        } else if (word == "-pbprollcal") {
            channelWord(1, "pbp channel invalid", kPowerBeamKinds,
                        [&](uint8_t ch) { sendPBPCalibrationMsg(ch, args.whole(1)); });
        } else if (word == "-pbpmancal") {
            channelWord(0, "pbp manual calib invalid", kPowerBeamKinds,
                        [&](uint8_t ch) { sendPBPManCalibrationMsg(ch); });
        } else if (word == "-pbpmancalinc") {
            channelWord(0, "pbpmancalinc channel invalid", kPowerBeamKinds,
                        [&](uint8_t ch) { increasePBPManCalValue(ch); });
        } else if (word == "-pbpmancaldec") {
            channelWord(0, "pbpmancalinc channel invalid", kPowerBeamKinds,
                        [&](uint8_t ch) { decreasePBPManCalValue(ch); });
        } else if (word == "-pbpmancalval") {
            channelWord(1, "pbpmancalinc channel invalid", kPowerBeamKinds,
                        [&](uint8_t ch) { setPBPManCalValue(ch, args.whole(1)); });
        } else if (word == "-pbpcalexit") {
            channelWord(0, "pbpmancalinc channel invalid", kPowerBeamKinds,
                        [&](uint8_t ch) { setPBPCalExit(ch); });
        } else if (word == "-ic300") {
            opener("ic300", [&](uint8_t ch, uint16_t dev, uint8_t pair, uint8_t bin) {
                setUpIC300(ch, dev, pair, bin);
            });
        } else if (word == "-ic400") {
            readSlots({0, 1, 3, 4, 2});
            if (deviceNumbersFit({0, 1})) {
                const uint8_t powerTap = getOpenChannel();
                if (powerTap == 255)
                    Output::WriteNoOpenChannel("ic400 - powertap");
                else
                    setUpIC400pt(powerTap, static_cast<uint16_t>(slots[1]), pairFlag(4),
                                 static_cast<uint8_t>(slots[2]));
                const uint8_t unit = getOpenChannel();
                if (unit == 255)
                    Output::WriteNoOpenChannel("ic400 - resistance unit");
                else
                    setUpIC400ru(unit, static_cast<uint16_t>(slots[0]), pairFlag(3),
                                 static_cast<uint8_t>(slots[2]));
                if (powerTap != 255 && unit != 255)
                    pairIc400(powerTap, unit);
            }
        } else if (word == "-vdant") {
            opener("vdant", [&](uint8_t ch, uint16_t dev, uint8_t, uint8_t bin) {
                setUpVeldr(ch, dev, bin);
            });
        } else if (word == "-emant") {
            opener("emant", [&](uint8_t ch, uint16_t dev, uint8_t, uint8_t bin) {
                setUpEMotion(ch, dev, bin);
            });
        } else if (word == "-fec") {
            opener("fec", [&](uint8_t ch, uint16_t dev, uint8_t pair, uint8_t bin) {
                setUpFEC(ch, dev, pair, bin);
            });
        } else if (word == "-setLoad") {
            channelWord(1, "-setLoad channel invalid", kLoadKinds,
                        [&](uint8_t ch) { setLoad(ch, args.whole(1)); });
        } else if (word == "-setGearRatio") {
            channelWord(1, "-setGearRatio channel invalid", kResistanceUnitKinds,
                        [&](uint8_t ch) { setIC400GearRatio(ch, args.whole(1)); });
        } else if (word == "-setGradient") {
            channelWord(1, "-setGradient channel invalid", kGradientKinds,
                        [&](uint8_t ch) { setGradient(ch, args.whole(1)); });
        } else if (word == "-setStandardMode") {
            channelWord(1, "veldr channel invalid", kSmartTrainerKinds,
                        [&](uint8_t ch) { setStandardMode(ch, args.whole(1)); });
        } else if (word == "-setResistanceMode") {
            channelWord(1, "veldr channel invalid", kResistanceKinds,
                        [&](uint8_t ch) { setResistanceMode(ch, args.number(1)); });
        } else if (word == "-setSimMode") {
            channelWord(3, "veldr channel invalid", kSmartTrainerKinds, [&](uint8_t ch) {
                setSimMode(ch, args.number(1), args.number(2), args.number(3));
            });
        } else if (word == "-setWeight") {
            channelWord(1, "veldr channel invalid", kSmartTrainerKinds,
                        [&](uint8_t ch) { setWeight(ch, args.number(1)); });
        } else if (word == "-setWindResistance") {
            channelWord(1, "veldr channel invalid", kSmartTrainerKinds,
                        [&](uint8_t ch) { setWindResistance(ch, args.number(1)); });
        } else if (word == "-setRollingResistance") {
            channelWord(1, "veldr channel invalid", kSmartTrainerKinds,
                        [&](uint8_t ch) { setRollingResistance(ch, args.number(1)); });
        } else if (word == "-setWindSpeed") {
            channelWord(1, "veldr channel invalid", kSmartTrainerKinds,
                        [&](uint8_t ch) { setWindSpeed(ch, args.number(1)); });
        } else if (word == "-setGrade") {
            channelWord(1, "veldr channel invalid", kSmartTrainerKinds,
                        [&](uint8_t ch) { setGrade(ch, args.number(1)); });
        } else if (word == "-initSpindown") {
            channelWord(0, "veldr channel invalid", kSpindownKinds,
                        [&](uint8_t ch) { initSpindown(ch); });
        } else if (word == "-setWheelCirc") {
            valueWord("-setWheelCirc args invalid", kWheelCircumferenceField, [&](double mm) {
                wheelCirc = static_cast<uint16_t>(mm);
                setWheelCirc();
            });
        } else if (word == "-setOffset") {
            valueWord("-setOffset args invalid", kOffsetField, [&](double offset) {
                CTFoffset = static_cast<uint16_t>(offset);
                ctfOffsetGiven = true;
                setOffset();
            });
        } else if (word == "-sendManualCalibration") {
            channelWord(0, "-sendManualCalibration args invalid", kCalibrationKinds,
                        [&](uint8_t ch) { sendCalibrationRequest(ch); });
        } else if (word == "-autozero") {
            channelWord(1, "-autozero args invalid", kPowerSensorKinds,
                        [&](uint8_t ch) { sendAutoZeroMsg(ch, args.whole(1)); });
        } else if (word == "-status") {
            getChannelStatuses();
        } else if (word == "-beat") {
            boost::unique_lock<boost::shared_mutex> lock(myLock);
            beatReceived = true;
        } else if (word == "-pressShift") {
            platform::keyboard::pressLeftShift();
        } else if (word == "-close") {
            // Any open channel, the scan channel too; its close is told by the stick's answer.
            if (auto channel = openChannel(0, "-close channel invalid")) {
                if (closeChannel(*channel))
                    closeAsked[*channel] = true;
                else
                    logFailure(2, "ANT_CloseChannel failed", 1, *channel);
            }
        } else if (word == "-powerOut") {
            slots[0] = 63333;
            readSlots({0, 1});
            if (deviceNumbersFit({0}, kTransmitterNumberField)) {
                uint8_t channel = getOpenChannel();
                if (channel == 255)
                    Output::WriteNoOpenChannel("powerOut");
                else
                    setUpVirtualPower(channel, static_cast<uint16_t>(slots[0]));
            }
        } else if (word == "-broadcastPower") {
            if (virtualPowerEnabled && args.has(3)) {
                used = 3;
                // What the transmitter's pages cannot carry is refused; the pages go on with
                // the last values taken.
                const std::string command = args.text(3);
                auto power =
                    fitOrRefuse(VirtualPowerDisplay::kPowerField, args.whole(0), command, -1);
                auto speed = power ? fitOrRefuse(VirtualPowerDisplay::kSpeedField, args.number(1),
                                                 command, -1)
                                   : std::nullopt;
                auto cadence = speed ? fitOrRefuse(VirtualPowerDisplay::kCadenceField,
                                                   args.whole(2), command, -1)
                                     : std::nullopt;
                if (cadence) {
                    currentPower = static_cast<uint16_t>(*power);
                    // A speed beyond a float's range turns the wheel as fast as the largest.
                    currentSpeed = static_cast<float>(
                        std::min(*speed, double{std::numeric_limits<float>::max()}));
                    currentCadence = static_cast<uint8_t>(*cadence);
                    ++virtualPowerCounter;
                    virtualPowerTimeoutExceeded = false;
                    virtualPowerMessageReceived = true;
                }
            }
        } else if (word == "-q") {
            bDone = true;
            tearDown();
            quit = true;
        } else if (word == "-reset") {
            // A stick that does not start again ends the program as at the start (its line
            // said why); nothing of the line runs after it.
            if (!Test_Init()) {
                bDone = true;
                closeLibrary();
                quit = true;
            }
        } else if (word == "-setLogLevel") {
            if (args.has(1)) {
                used = 1;
                Output::SetLogLevel(args.integer(0));
            }
        } else {
            Output::Log(LOG_ERROR, 1, word, 0, -1);
        }

        // Nothing of the line runs after the tear-down.
        if (quit)
            break;
        i += 1 + used;
    }
    // Once, when every word of the line has run: the host may take this line as the end of
    // what its line brought (a word that was no command had its own line before it).
    if (!words.empty())
        Output::Log(LOG_TRACE, "Command processed:" + line);
}

}  // namespace spokewire
