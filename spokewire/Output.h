#pragma once
// Every line spokewire tells its host: a UTC time prefix, then a keyword and its fields, each
// followed by "|". One static writer per kind of line; each line is written whole under the
// output lock, from any thread.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace spokewire {

enum LogLevel { LOG_TRACE = 0, LOG_DEBUG = 1, LOG_INFO = 2, LOG_WARN = 3, LOG_ERROR = 4 };

class Output {
  public:
    static boost::shared_mutex outputLock;
    static std::atomic<int> log_level;
    static const char* const LogLevelNames[5];
    static std::atomic<std::time_t> prevCTFTime;

    static void WriteVersion(const std::string& text);
    static void WriteConnected();
    static void WriteUSBInfo(uint16_t vendorId, uint16_t productId, uint8_t channels);
    static void WriteUSBRemoved(const std::string& text);
    static void WriteChannelState(uint8_t status, int channel);
    static void WriteSearchStarted(const std::string& name, int channel);
    static void WritePowerOutOpen(int channel, uint16_t deviceNumber);
    static void WriteNoOpenChannel(const std::string& name);
    static void WriteChannelClosed(const std::string& name, int channel);
    static void WriteChannelCloseFailed(int channel);
    static void WriteDeviceID(const std::string& name, uint16_t deviceNumber, int channel);
    static void WritePowerDeviceID(const std::string& name, uint16_t deviceNumber,
                                   const std::string& sensorTypeName, int channel);
    static void WriteDeviceFound(const std::string& name, uint16_t deviceNumber, int channel);
    static void WriteSignalStrength(const std::string& name, unsigned percent, int channel);
    static void WriteHeartRate(uint16_t deviceNumber, unsigned heartRate, unsigned beatCount,
                               int channel, unsigned rrMs);
    // A power or cadence that was not measured: the field's -1 (4294967295). A power line
    // with an absent power is written (only a power above 1999 W holds a line back).
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;
    static void WritePower(uint16_t deviceNumber, unsigned power, uint32_t cadence, int speed,
                           int distance, int torque, unsigned events, unsigned sensorType,
                           bool flagA, bool flagB, int pedalBalance, int pedalSide, int channel);
    static void WriteCadence(uint16_t deviceNumber, const std::string& keyword, unsigned rpm,
                             unsigned revolutions, bool stopped, int channel);
    static void WriteSpeed(uint16_t deviceNumber, const std::string& keyword, int speed,
                           int distance, unsigned revolutions, bool stopped, int channel);
    static void WriteManufacturerDetails(uint16_t deviceNumber, const std::string& name,
                                         const std::string& manufacturer, const std::string& model,
                                         const std::string& hardwareRevision,
                                         const std::string& deviceNumberText, int channel);
    static void WriteSoftwareDetails(uint16_t deviceNumber, const std::string& name,
                                     const std::string& serial, const std::string& softwareVersion,
                                     const std::string& deviceNumberText, int channel);
    static void WriteBatteryDetails(uint16_t deviceNumber, const std::string& name,
                                    const std::string& text, int channel);
    static void WriteOffset(uint16_t deviceNumber, const std::string& name, unsigned offset,
                            int channel);
    static void WriteCalibrationResponse(bool success, const std::string& calibrationValue,
                                         bool autoZeroEnabled, bool autoZeroStatus,
                                         const std::string& text2, const std::string& text3,
                                         int channel);
    static void WriteTrainerMode(int mode, int channel, unsigned value, bool status);
    static void WriteInitSpindownSet(int channel);
    static void WriteTrainerSpindown(float seconds, float temperature, unsigned offset,
                                     int channel);
    static void WriteButtonStartPause(int channel);
    static void WriteSetModeFailed(uint8_t opcode, int channel);
    static void WriteEMotionData(int channel, uint16_t value1, uint8_t value2, uint8_t value3,
                                 uint16_t value4, uint8_t value5);
    static void WriteFecSpindownSet(int channel, int speed, unsigned temperature,
                                    unsigned time);
    static void WriteFecSpindownComplete(unsigned spindownOk, unsigned zeroOffsetOk, unsigned time,
                                         unsigned offset, unsigned temperature, int channel);
    static void WritePBPCalibWarmupStatus(int channel, int status, unsigned value);
    static void WritePBPCalibCoast(int channel, int state);
    static void WritePBPCalibResult(int channel, bool ok, unsigned value);
    static void WritePBPCalibManual(int channel, unsigned value1, unsigned value2);

    static void Log(int level, int code, const std::string& text, int flag, int channel);
    static void Log(int level, const std::string& text);
    static void SetLogLevel(int level);

    // The time prefix of a line written now ("DD:HH:MM:SS:mmm|"), and of a given UTC time.
    static std::string WriteTime();
    static std::string formatTime(const boost::posix_time::ptime& utc);

    // Where lines go (standard output unless a test captures them) and the clocks that the
    // lines read (the wall clock unless a test sets its own).
    using Sink = std::function<void(const std::string& line)>;
    static void setSink(Sink sink);
    static void resetSink();
    static void setClocks(std::function<boost::posix_time::ptime()> utcNow,
                          std::function<std::time_t()> secondsNow);
    static void resetClocks();

  private:
    static void emit(const std::string& body);
};

}  // namespace spokewire
