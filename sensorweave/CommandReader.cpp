#include "sensorweave/CommandReader.h"

#include <algorithm>
#include <cstring>

#include "VLConnector/core/VLSensorTypes.h"
#include "sensorweave/Helper.h"
#include "sensorweave/Output.h"
#include "sensorweave/TokenValues.h"

namespace sensorweave {

namespace {

struct ConnectCommand {
    int code;
    const char* name;
    int32_t type;
    int32_t subType;
};

constexpr ConnectCommand kConnectCommands[] = {
    {1, "CONNECT_HR", VL_SENSORTYPE_HEARTRATE, 0},
    {2, "CONNECT_SC", VL_SENSORTYPE_BIKE_SPEED_CADENCE, 0},
    {3, "CONNECT_PW", VL_SENSORTYPE_BIKE_POWER, 0},
    {4, "CONNECT_VELDR", VL_SENSORTYPE_BIKE_POWER, VL_SENSOR_SUBTYPE_VELDR},
    {5, "CONNECT_INRIDE", VL_SENSORTYPE_BIKE_POWER, VL_SENSOR_SUBTYPE_INRIDE},
    {6, "CONNECT_STAGE_ONE", VL_SENSORTYPE_BIKE_POWER, VL_SENSOR_SUBTYPE_STAGES},
    {21, "CONNECT_EMOTION", VL_SENSORTYPE_BIKE_POWER, 0},
    {23, "CONNECT_VELDR_SNAP", VL_SENSORTYPE_BIKE_POWER, VL_SENSOR_SUBTYPE_VELDR_SNAP},
};

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void refuse(int32_t code, const std::string& message) {
    Output::log(code, message, kLevelError);
}

// True when the line has the expected token count; otherwise refuses it.
bool expectTokens(const std::vector<std::string>& tokens, size_t expected, const char* name) {
    if (tokens.size() == expected)
        return true;
    refuse(0, format("%s: %ld params. Expected %ld", name, static_cast<long>(tokens.size() - 1),
                     static_cast<long>(expected - 1)));
    return false;
}

}  // namespace

CommandReader::CommandReader(ConsoleCommands& delegate, std::function<void()> onExit)
    : delegate_(delegate), onExit_(std::move(onExit)) {}

void CommandReader::handleRead(const char* bytes, size_t length) {
    std::string_view input(bytes, length);

    if (discardingOverlongLine_) {
        size_t newline = input.find('\n');
        if (newline == std::string_view::npos)
            return;
        discardingOverlongLine_ = false;
        input.remove_prefix(newline + 1);
    }

    std::string data = std::move(tail_);
    tail_.clear();
    data.append(input);
    size_t lastNewline = data.rfind('\n');
    if (lastNewline == std::string::npos) {
        tail_ = std::move(data);
    } else {
        tail_ = data.substr(lastNewline + 1);
        data.resize(lastNewline);
        handleLines(data);
    }
    if (tail_.size() > kMaxLineLength) {
        refuseOverlongLine();
        tail_.clear();
        discardingOverlongLine_ = true;
    }
}

void CommandReader::handleEndOfInput() {
    if (!discardingOverlongLine_ && !trimWhitespace(tail_).empty())
        handleLines(tail_);
    tail_.clear();
    discardingOverlongLine_ = false;
    exitSequence();
}

void CommandReader::exitSequence() {
    delegate_.setExitingApplication(true);
    delegate_.disconnectAll();
    if (onExit_)
        onExit_();
}

void CommandReader::refuseOverlongLine() {
    // Only the limit is certain: the rest of the line is dropped unread.
    refuse(2, format("invalid command: line longer than %ld bytes",
                     static_cast<long>(kMaxLineLength)));
}

void CommandReader::handleLines(std::string_view text) {
    // The text as a whole is trimmed; blank text still makes one (empty) line.
    for (const std::string& line : splitAt(trimWhitespace(text), '\n')) {
        if (line.size() > kMaxLineLength) {
            refuseOverlongLine();
        } else if (std::any_of(line.begin(), line.end(),
                               [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
            refuse(2, "invalid command: the line is not ASCII text");
        } else if (line.find('\0') != std::string::npos) {
            refuse(2, "invalid command: the line holds a zero byte");
        } else {
            dispatch(line);
        }
    }
}

void CommandReader::dispatch(const std::string& line) {
    std::vector<std::string> tokens = splitAt(line, ' ');
    const std::string& first = tokens[0];
    int64_t code = integerValue(first);
    if (code < kFirstCode || code > kLastCode) {
        refuse(2, format("invalid command: %s. Valid values are %d to %d", first.c_str(),
                         kFirstCode, kLastCode));
        return;
    }
    long params = static_cast<long>(tokens.size() - 1);

    for (const ConnectCommand& c : kConnectCommands) {
        if (c.code != code)
            continue;
        if (tokens.size() < 2) {
            delegate_.connect(c.type, c.subType);
            return;
        }
        std::string uuid = trimWhitespace(tokens[1]);
        if (uuid.size() != 36) {
            refuse(1, format("%s: deviceUUID:%s. Expected string with length 36", c.name,
                             uuid.c_str()));
            return;
        }
        delegate_.connect(c.type, c.subType, uuid);
        return;
    }

    switch (code) {
        case 7:
            if (expectTokens(tokens, 2, "DISCONNECT")) {
                delegate_.disconnect(static_cast<uint64_t>(integerValue(tokens[1])));
            }
            break;
        case 8:
            if (expectTokens(tokens, 2, "SET_WHEEL_CIRC")) {
                float v = floatValue(tokens[1]);
                if (!(v > 0 && v < 3000)) {
                    refuse(1,
                           format("SET_WHEEL_CIRC: wheelCircMM:%1.1f. Expected between %d and %d",
                                  v, 0, 3000));
                } else {
                    delegate_.setBikeWheelCircumference(v);
                }
            }
            break;
        case 9:
            refuse(2,
                   format("unknown command: %ld with %ld params", static_cast<long>(code), params));
            break;
        case 10:
            if (expectTokens(tokens, 3, "SET_LOAD")) {
                int64_t v = integerValue(tokens[2]);
                if (static_cast<uint64_t>(v) > 1800) {
                    refuse(1, format("SET_LOAD: %ld. Expected between %d and %d",
                                     static_cast<long>(v), 0, 1800));
                } else {
                    delegate_.setLoad(v);
                }
            }
            break;
        case 11:
            if (expectTokens(tokens, 3, "SET_GRADE")) {
                float v = floatValue(tokens[2]);
                if (!(v >= -1.0f && v <= 1.0f)) {
                    refuse(1, format("SET_GRADE: %1.3f. Expected between %1.3f and %1.3f", v, -1.0,
                                     1.0));
                } else {
                    delegate_.setGrade(v);
                }
            }
            break;
        case 12:
            if (expectTokens(tokens, 3, "SET_LEVEL")) {
                int64_t v = integerValue(tokens[2]);
                if (static_cast<uint64_t>(v) > 9) {
                    refuse(1, format("SET_LEVEL: %ld. Expected between %d and %d",
                                     static_cast<long>(v), 0, 9));
                } else {
                    delegate_.setStandardMode(static_cast<int32_t>(v));
                }
            }
            break;
        case 13:
            exitSequence();
            break;
        case 14:
            if (expectTokens(tokens, 4, "SET_KINETIC_PRO_FLYWHEEL")) {
                delegate_.setBraskVars(static_cast<uint64_t>(integerValue(tokens[1])),
                                       boolValue(tokens[2]), boolValue(tokens[3]));
            }
            break;
        case 16:
            if (expectTokens(tokens, 2, "INIT_SPINDOWN"))
                delegate_.setInitSpindown();
            break;
        case 17:
            if (expectTokens(tokens, 3, "SET_BRAKE_RESISTANCE")) {
                float v = floatValue(tokens[2]);
                if (!(v >= 0.0f && v <= 1.0f)) {
                    refuse(1, format("SET_BRAKE_RESISTANCE: %1.3f. Expected between %d and %f", v,
                                     0, 1.0));
                } else {
                    delegate_.setBrakeResistance(v);
                }
            }
            break;
        case 18:
            if (expectTokens(tokens, 2, "MANUAL_ZERO"))
                delegate_.manualZero();
            break;
        case 19:
            if (expectTokens(tokens, 2, "SET_LOG_LEVEL")) {
                int64_t v = integerValue(tokens[1]);
                // A level that is none of the five is refused as every other value out of range.
                if (static_cast<uint64_t>(v) > kLevelError) {
                    refuse(1, format("SET_LOG_LEVEL: %ld. Expected between %d and %d",
                                     static_cast<long>(v), 0, static_cast<int>(kLevelError)));
                } else {
                    Output::setLogLevel(static_cast<uint64_t>(v));
                }
            }
            break;
        case 20:
            Output::log("PRESS_SHIFT received", kLevelTrace);
            Helper::PressShift();
            break;
        default:  // 15 and 22: accepted, nothing to do
            break;
    }
}

}  // namespace sensorweave
