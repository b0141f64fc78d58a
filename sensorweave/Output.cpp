#include "sensorweave/Output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/runtime/Clock.h"
#include "platform/text/SafeField.h"
#include "sensorweave/Helper.h"

namespace sensorweave {

namespace {

std::mutex sinkMutex;
Output::Sink sink;
int descriptor = STDOUT_FILENO;  // under sinkMutex
std::atomic<uint64_t> threshold{kLevelDebug};

// -1 means "no signal". Values that are not finite have no integer form either.
std::string signalField(float signal) {
    if (signal == -1.0f || !std::isfinite(signal) || std::fabs(signal) >= 2147483648.0f) {
        return "--";
    }
    return format("%1d", static_cast<int>(signal));
}

std::string number(uint64_t deviceNum) {
    return format("%ld", static_cast<long>(deviceNum));
}

}  // namespace

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

std::string Output::timeStamp() {
    int ms = 0;
    std::tm t = platform::Clock::localTime(platform::Clock::wallNow(), &ms);
    return format("%02d:%02d:%02d:%02d:%03d", t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
}

void Output::writeMessage(const std::vector<Field>& fields) {
    std::string line = timeStamp() + "|";
    for (const Field& field : fields) {
        if (!field)
            break;
        // Words of the host and texts of devices stay inside their field and their line.
        line += platform::text::safeField(*field);
        line += '|';
    }
    line += '\n';
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sink) {
        sink(line);
        return;
    }
    // Whole lines, one after the other; a host that went away loses what follows, nothing more.
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(descriptor, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<size_t>(n);
    }
}

int Output::bindTo(int newDescriptor) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    return std::exchange(descriptor, newDescriptor);
}

void Output::setSink(Sink newSink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sink = std::move(newSink);
}

void Output::resetSink() {
    setSink(nullptr);
}

void Output::writeHeartRate(int32_t heartRate, uint64_t deviceNum, float signalEfficiency) {
    writeMessage(
        {"heart", number(deviceNum), format("%d", heartRate), signalField(signalEfficiency)});
}

void Output::writeSpeedCadence(uint64_t deviceNum, Field speed, Field cadence,
                               float signalEfficiency, Field odometerThisWeek, Field tempurature) {
    writeMessage({"spcd", number(deviceNum), speed, cadence, signalField(signalEfficiency),
                  odometerThisWeek, tempurature});
}

void Output::writePower(uint64_t deviceNum, Field power, Field speed, Field cadence, Field torque,
                        float signalEfficiency) {
    writeMessage(
        {"power", number(deviceNum), power, speed, cadence, torque, signalField(signalEfficiency)});
}

void Output::writeTrainerData(uint64_t deviceNum, Field power, Field speed, Field cadence,
                              Field load, Field gradient, Field mode, float signalEfficiency) {
    writeMessage({"power", number(deviceNum), power, speed, cadence, load, gradient, mode,
                  signalField(signalEfficiency)});
}

void Output::writeSearchStarted(const std::string& sensorName, uint64_t deviceNum,
                                Field deviceUUID) {
    writeMessage({"searching", sensorName, number(deviceNum), deviceUUID});
}

void Output::writeDeviceFound(const std::string& sensorName, Field deviceId, uint64_t deviceNum,
                              Field deviceName, Field powerType, uint64_t addressType,
                              Field firmwareRevision, Field serialNumber) {
    writeMessage({"found", sensorName, deviceId, number(deviceNum),
                  deviceName ? deviceName : Field("Unknown"), powerType,
                  format("%ld", static_cast<long>(addressType)), firmwareRevision, serialNumber});
}

void Output::writeDeviceDisconnected(const std::string& sensorName, uint64_t deviceNum) {
    writeMessage({"disconnected", sensorName, number(deviceNum)});
}

void Output::writeVersion(const std::string& version, uint64_t hasBTLESupport) {
    writeMessage({"version", format("%ld", static_cast<long>(hasBTLESupport)), version});
}

void Output::writeSpindown(uint64_t result, uint64_t deviceNum) {
    writeMessage({"spindown", format("%ld", static_cast<long>(result)), number(deviceNum)});
}

void Output::writeInRideParamsSet(int8_t proFlywheel, int8_t spindown, int8_t response) {
    writeMessage(
        {"inride_set", format("%d", proFlywheel), format("%d", spindown), format("%d", response)});
}

void Output::writeInitSpindownSet() {
    writeMessage({"init_spindown_set"});
}

void Output::writeTrainerMode(int32_t mode) {
    writeMessage({"trainer_mode", format("%d", mode)});
}

void Output::writeFirmwareUpdateAvailable(const std::string& url, int8_t required,
                                          uint64_t deviceNum) {
    writeMessage({"firmwareupdate", number(deviceNum), format("%d", required), url});
}

void Output::writeTrainerSpindown(float spindownSeconds, float temperature, uint64_t offset,
                                  uint64_t deviceNum) {
    writeMessage({"trainer_spindown", format("%1.0f", spindownSeconds * 1000.0),
                  format("%1.2f", temperature), format("%ld", static_cast<long>(offset)),
                  number(deviceNum)});
}

void Output::log(int32_t code, const std::string& message, uint64_t level) {
    if (threshold.load() > level)
        return;
    writeMessage({"log", Helper::GetDebugLevel(level), format("%d", code), message});
}

void Output::log(const std::string& message, uint64_t level) {
    log(0, message, level);
}

void Output::setLogLevel(uint64_t level) {
    log(format("setLogLevel %ld", static_cast<long>(level)), kLevelTrace);
    if (level <= kLevelError)
        threshold.store(level);
}

uint64_t Output::logLevel() {
    return threshold.load();
}

}  // namespace sensorweave
