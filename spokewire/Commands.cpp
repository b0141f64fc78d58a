// The command-word parser: one line of words, each command word followed by its numbers.

#include <boost/thread/lock_types.hpp>
#include <boost/tokenizer.hpp>

#include <cstdlib>
#include <set>

#include "platform/keyboard/Keyboard.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"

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

// The words after one command word. A following word that is itself a command word is never
// read as a number: it starts the next command.
class Arguments {
  public:
    Arguments(const std::vector<std::string>& words, size_t commandIndex)
        : words_(words), first_(commandIndex + 1) {}

    // How many number words follow, up to `wanted`.
    size_t available(size_t wanted) const {
        size_t n = 0;
        while (n < wanted && first_ + n < words_.size() &&
               !Console::isCommandWord(words_[first_ + n]))
            ++n;
        return n;
    }
    bool has(size_t count) const { return available(count) == count; }
    int integer(size_t k) const { return std::atoi(words_[first_ + k].c_str()); }
    double decimal(size_t k) const { return std::atof(words_[first_ + k].c_str()); }

  private:
    const std::vector<std::string>& words_;
    size_t first_;
};

uint8_t proximityFrom(int number) {
    uint8_t bin = static_cast<uint8_t>(number & 0xFF);
    return bin > 10 ? 0 : bin;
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
    // Written after every word: made once, as the line may be long.
    const std::string processed = "Command processed:" + line;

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
        auto opener = [&](const char* name, auto&& open) {
            readSlots({0, 1, 2});
            uint8_t channel = getOpenChannel();
            if (channel == 255)
                Output::WriteNoOpenChannel(name);
            else
                open(channel, static_cast<uint16_t>(slots[0]), static_cast<uint8_t>(slots[1]),
                     static_cast<uint8_t>(slots[2]));
        };
        // A word that names a channel and `extra` more numbers.
        auto channelWord = [&](size_t extra, const char* errorText, auto&& action) {
            if (!args.has(1 + extra)) {
                Output::Log(LOG_ERROR, 1, errorText, 0, -1);
                return;
            }
            used = 1 + extra;
            uint8_t channel = static_cast<uint8_t>(args.integer(0) & 0xFF);
            if (channel > 7) {
                Output::Log(LOG_ERROR, 1, errorText, 0, -1);
                return;
            }
            if (device(channel))
                action(channel);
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
            channelWord(1, "pbp channel invalid",
                        [&](uint8_t ch) { sendPBPCalibrationMsg(ch, args.integer(1)); });
        } else if (word == "-pbpmancal") {
            channelWord(0, "pbp manual calib invalid",
                        [&](uint8_t ch) { sendPBPManCalibrationMsg(ch); });
        } else if (word == "-pbpmancalinc") {
            channelWord(0, "pbpmancalinc channel invalid",
                        [&](uint8_t ch) { increasePBPManCalValue(ch); });
        } else if (word == "-pbpmancaldec") {
            channelWord(0, "pbpmancalinc channel invalid",
                        [&](uint8_t ch) { decreasePBPManCalValue(ch); });
        } else if (word == "-pbpmancalval") {
            channelWord(1, "pbpmancalinc channel invalid",
                        [&](uint8_t ch) { setPBPManCalValue(ch, args.integer(1)); });
        } else if (word == "-pbpcalexit") {
            channelWord(0, "pbpmancalinc channel invalid", [&](uint8_t ch) { setPBPCalExit(ch); });
        } else if (word == "-ic300") {
            opener("ic300", [&](uint8_t ch, uint16_t dev, uint8_t pair, uint8_t bin) {
                setUpIC300(ch, dev, pair, bin);
            });
        } else if (word == "-ic400") {
            readSlots({0, 1, 3, 4, 2});
            ic400Search = false;
            uint8_t channel = getOpenChannel();
            if (channel == 255)
                Output::WriteNoOpenChannel("ic400 - powertap");
            else
                setUpIC400pt(channel, static_cast<uint16_t>(slots[1]),
                             static_cast<uint8_t>(slots[4]), static_cast<uint8_t>(slots[2]));
            channel = getOpenChannel();
            if (channel == 255)
                Output::WriteNoOpenChannel("ic400 - resistance unit");
            else
                setUpIC400ru(channel, static_cast<uint16_t>(slots[0]),
                             static_cast<uint8_t>(slots[3]), static_cast<uint8_t>(slots[2]));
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
            channelWord(1, "-setLoad channel invalid",
                        [&](uint8_t ch) { setLoad(ch, static_cast<uint16_t>(args.integer(1))); });
        } else if (word == "-setGearRatio") {
            channelWord(1, "-setGearRatio channel invalid", [&](uint8_t ch) {
                setIC400GearRatio(ch, static_cast<uint16_t>(args.integer(1)));
            });
        } else if (word == "-setGradient") {
            channelWord(1, "-setGradient channel invalid", [&](uint8_t ch) {
                setGradient(ch, static_cast<uint16_t>(args.integer(1)));
            });
        } else if (word == "-setStandardMode") {
            channelWord(1, "veldr channel invalid",
                        [&](uint8_t ch) { setStandardMode(ch, args.integer(1)); });
        } else if (word == "-setResistanceMode") {
            channelWord(1, "veldr channel invalid", [&](uint8_t ch) {
                setResistanceMode(ch, static_cast<float>(args.decimal(1)));
            });
        } else if (word == "-setSimMode") {
            channelWord(3, "veldr channel invalid", [&](uint8_t ch) {
                setSimMode(ch, static_cast<float>(args.decimal(1)),
                           static_cast<float>(args.decimal(2)),
                           static_cast<float>(args.decimal(3)));
            });
        } else if (word == "-setWeight") {
            channelWord(1, "veldr channel invalid",
                        [&](uint8_t ch) { setWeight(ch, static_cast<float>(args.decimal(1))); });
        } else if (word == "-setWindResistance") {
            channelWord(1, "veldr channel invalid", [&](uint8_t ch) {
                setWindResistance(ch, static_cast<float>(args.decimal(1)));
            });
        } else if (word == "-setRollingResistance") {
            channelWord(1, "veldr channel invalid", [&](uint8_t ch) {
                setRollingResistance(ch, static_cast<float>(args.decimal(1)));
            });
        } else if (word == "-setWindSpeed") {
            channelWord(1, "veldr channel invalid",
                        [&](uint8_t ch) { setWindSpeed(ch, static_cast<float>(args.decimal(1))); });
        } else if (word == "-setGrade") {
            channelWord(1, "veldr channel invalid",
                        [&](uint8_t ch) { setGrade(ch, static_cast<float>(args.decimal(1))); });
        } else if (word == "-initSpindown") {
            channelWord(0, "veldr channel invalid", [&](uint8_t ch) { initSpindown(ch); });
        } else if (word == "-setWheelCirc") {
            if (args.has(1)) {
                used = 1;
                wheelCirc = static_cast<uint16_t>(args.integer(0));
                setWheelCirc();
            } else {
                Output::Log(LOG_ERROR, 1, "-setWheelCirc args invalid", 0, -1);
            }
        } else if (word == "-setOffset") {
            if (args.has(1)) {
                used = 1;
                CTFoffset = static_cast<uint16_t>(args.integer(0));
                setOffset();
            } else {
                Output::Log(LOG_ERROR, 1, "-setOffset args invalid", 0, -1);
            }
        } else if (word == "-sendManualCalibration") {
            channelWord(0, "-sendManualCalibration args invalid",
                        [&](uint8_t ch) { sendCalibrationRequest(ch); });
        } else if (word == "-autozero") {
            channelWord(1, "-autozero args invalid", [&](uint8_t ch) {
                sendAutoZeroMsg(ch, static_cast<uint8_t>(args.integer(1)));
            });
        } else if (word == "-status") {
            getChannelStatuses();
        } else if (word == "-beat") {
            boost::unique_lock<boost::shared_mutex> lock(myLock);
            beatReceived = true;
        } else if (word == "-pressShift") {
            platform::keyboard::pressLeftShift();
        } else if (word == "-close") {
            if (args.has(1)) {
                used = 1;
                int channel = args.integer(0);
                if (channel >= 0 && channel <= 7)
                    closeChannel(static_cast<uint8_t>(channel));
            }
        } else if (word == "-powerOut") {
            slots[0] = 63333;
            readSlots({0, 1});
            uint8_t channel = getOpenChannel();
            if (channel == 255)
                Output::WriteNoOpenChannel("powerOut");
            else
                setUpVirtualPower(channel, static_cast<uint16_t>(slots[0]));
        } else if (word == "-broadcastPower") {
            if (virtualPowerEnabled && args.has(3)) {
                used = 3;
                currentPower = static_cast<uint16_t>(args.integer(0));
                currentSpeed = static_cast<float>(args.decimal(1));
                currentCadence = static_cast<uint8_t>(args.integer(2));
                ++virtualPowerCounter;
                virtualPowerTimeoutExceeded = false;
                virtualPowerMessageReceived = true;
            }
        } else if (word == "-q") {
            bDone = true;
            tearDown();
            quit = true;
        } else if (word == "-reset") {
            Test_Init();
        } else if (word == "-setLogLevel") {
            if (args.has(1)) {
                used = 1;
                Output::SetLogLevel(args.integer(0));
            }
        } else {
            Output::Log(LOG_ERROR, 1, word, 0, -1);
        }

        Output::Log(LOG_TRACE, processed);
        // Nothing of the line runs after the tear-down.
        if (quit)
            break;
        i += 1 + used;
    }
}

}  // namespace spokewire
