#pragma once
// Every line the console tells the host: a time stamp, then pipe-terminated fields, the first
// naming the kind of line. Lines are written whole, from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sensorweave {

// Log levels of "log" lines.
enum : uint64_t {
    kLevelTrace = 0,
    kLevelDebug = 1,
    kLevelInfo = 2,
    kLevelWarn = 3,
    kLevelError = 4
};

class Output {
  public:
    using Field = std::optional<std::string>;  // nullopt: absent, ends the line's fields

    static void writeHeartRate(int32_t heartRate, uint64_t deviceNum, float signalEfficiency);
    // The odometer of this week and the temperature as texts ("%1.1f", or the stale text).
    static void writeSpeedCadence(uint64_t deviceNum, Field speed, Field cadence,
                                  float signalEfficiency, Field odometerThisWeek,
                                  Field tempurature);
    static void writePower(uint64_t deviceNum, Field power, Field speed, Field cadence,
                           Field torque, float signalEfficiency);
    static void writeTrainerData(uint64_t deviceNum, Field power, Field speed, Field cadence,
                                 Field load, Field gradient, Field mode, float signalEfficiency);
    static void writeSearchStarted(const std::string& sensorName, uint64_t deviceNum,
                                   Field deviceUUID);
    static void writeDeviceFound(const std::string& sensorName, Field deviceId, uint64_t deviceNum,
                                 Field deviceName, Field powerType, uint64_t addressType,
                                 Field firmwareRevision, Field serialNumber);
    static void writeDeviceDisconnected(const std::string& sensorName, uint64_t deviceNum);
    static void writeVersion(const std::string& version, uint64_t hasBTLESupport);
    static void writeSpindown(uint64_t result, uint64_t deviceNum);
    static void writeInRideParamsSet(int8_t proFlywheel, int8_t spindown, int8_t response);
    static void writeInitSpindownSet();
    static void writeTrainerMode(int32_t mode);
    static void writeFirmwareUpdateAvailable(const std::string& url, int8_t required,
                                             uint64_t deviceNum);
    static void writeTrainerSpindown(float spindownSeconds, float temperature, uint64_t offset,
                                     uint64_t deviceNum);

    static void log(int32_t code, const std::string& message, uint64_t level);
    static void log(const std::string& message, uint64_t level);
    static void setLogLevel(uint64_t level);
    static uint64_t logLevel();

    static void writeMessage(const std::vector<Field>& fields);
    static std::string timeStamp();

    // The descriptor lines are written to: standard output unless the program was given
    // another. Returns the one bound before.
    static int bindTo(int descriptor);

    // Where lines go instead of the descriptor; tests capture them.
    using Sink = std::function<void(const std::string& line)>;
    static void setSink(Sink sink);
    static void resetSink();
};

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sensorweave
