#include "spokewire/Output.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/lock_types.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/text/SafeField.h"

namespace spokewire {

namespace {

// Builds "field|field|...": every field is followed by "|".
class Fields {
  public:
    explicit Fields(const std::string& keyword) { field(keyword); }
    // Texts come from the host, the stick and the sensors: each stays inside its field.
    Fields& text(const std::string& value) { return field(platform::text::safeField(value)); }
    Fields& u(unsigned long long value) { return field(std::to_string(value)); }
    Fields& i(long long value) { return field(std::to_string(value)); }
    Fields& flag(bool value) { return i(value ? 1 : 0); }
    const std::string& body() const { return body_; }
    std::string& raw() { return body_; }

  private:
    Fields& field(const std::string& value) {
        body_ += value;
        body_ += '|';
        return *this;
    }

    std::string body_;
};

// Lines that start with the device number rather than the keyword.
Fields deviceLine(uint16_t deviceNumber, const std::string& keyword) {
    Fields f(std::to_string(deviceNumber));
    f.text(keyword);
    return f;
}

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
Output::Sink& sink() {
    static Output::Sink s;
    return s;
}
std::function<boost::posix_time::ptime()>& utcClock() {
    static std::function<boost::posix_time::ptime()> c;
    return c;
}
std::function<std::time_t()>& secondsClock() {
    static std::function<std::time_t()> c;
    return c;
}

boost::posix_time::ptime utcNow() {
    if (auto& c = utcClock())
        return c();
    return boost::posix_time::microsec_clock::universal_time();
}

std::time_t secondsNow() {
    if (auto& c = secondsClock())
        return c();
    return std::time(nullptr);
}

std::string generalFloat(double value, int precision) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    return buffer;
}

}  // namespace

boost::shared_mutex Output::outputLock;
std::atomic<int> Output::log_level{LOG_DEBUG};
const char* const Output::LogLevelNames[5] = {"trace", "debug", "info", "warn", "error"};
std::atomic<std::time_t> Output::prevCTFTime{std::time(nullptr)};

std::string Output::formatTime(const boost::posix_time::ptime& utc) {
    auto day = utc.date().day();
    auto t = utc.time_of_day();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d:%02d:%03d|", static_cast<int>(day),
                  static_cast<int>(t.hours()), static_cast<int>(t.minutes()),
                  static_cast<int>(t.seconds()),
                  static_cast<int>(t.total_microseconds() % 1000000 / 1000));
    return buffer;
}

std::string Output::WriteTime() {
    return formatTime(utcNow());
}

void Output::emit(const std::string& body) {
    boost::unique_lock<boost::shared_mutex> lock(outputLock);
    std::string line = WriteTime() + body + "\n";
    std::lock_guard<std::mutex> sinkLock(sinkMutex());
    if (sink()) {
        sink()(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Output::setSink(Sink s) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink() = std::move(s);
}

void Output::resetSink() {
    setSink(nullptr);
}

void Output::setClocks(std::function<boost::posix_time::ptime()> utc,
                       std::function<std::time_t()> seconds) {
    utcClock() = std::move(utc);
    secondsClock() = std::move(seconds);
}

void Output::resetClocks() {
    setClocks(nullptr, nullptr);
}

void Output::WriteVersion(const std::string& text) {
    emit(Fields("Version").text(text).body());
}

void Output::WriteConnected() {
    emit(Fields("ant_available").body());
}

void Output::WriteUSBInfo(uint16_t vendorId, uint16_t productId, uint8_t channels) {
    emit(Fields("USB").u(vendorId).u(productId).u(channels).body());
}

void Output::WriteUSBRemoved(const std::string& text) {
    emit(Fields("USBRemoved").text(text).body());
}

void Output::WriteChannelState(uint8_t status, int channel) {
    static const char* const astrStatus[4] = {"STATUS_UNASSIGNED_CHANNEL",
                                              "STATUS_ASSIGNED_CHANNEL", "STATUS_SEARCHING_CHANNEL",
                                              "STATUS_TRACKING_CHANNEL"};
    emit(Fields("channel_status").i(channel).i(status).text(astrStatus[status & 3]).body());
}

void Output::WriteSearchStarted(const std::string& name, int channel) {
    emit(Fields("Search Started").text(name).i(channel).body());
}

void Output::WritePowerOutOpen(int channel, uint16_t deviceNumber) {
    emit(Fields("powerOutOpen").u(deviceNumber).i(channel).body());
}

void Output::WriteNoOpenChannel(const std::string& name) {
    emit(Fields("NoOpenChannel").text(name).body());
}

void Output::WriteChannelClosed(const std::string& name, int channel) {
    emit(Fields("Channel Closed").text(name).i(channel).body());
}

void Output::WriteChannelCloseFailed(int channel) {
    emit(Fields("channel_close_failed").i(channel).body());
}

void Output::WriteDeviceID(const std::string& name, uint16_t deviceNumber, int channel) {
    emit(Fields("id").text(name).u(deviceNumber).i(channel).body());
}

void Output::WritePowerDeviceID(const std::string& name, uint16_t deviceNumber,
                                const std::string& sensorTypeName, int channel) {
    emit(Fields("id").text(name).u(deviceNumber).i(channel).text(sensorTypeName).body());
}

void Output::WriteDeviceFound(const std::string& name, uint16_t deviceNumber, int channel) {
    emit(Fields("found").text(name).u(deviceNumber).i(channel).body());
}

void Output::WriteSignalStrength(const std::string& name, unsigned percent, int channel) {
    emit(Fields("Signal").text(name).u(percent).i(channel).body());
}

void Output::WriteHeartRate(uint16_t deviceNumber, unsigned heartRate, unsigned beatCount,
                            int channel, unsigned rrMs) {
    emit(deviceLine(deviceNumber, "heart").u(heartRate).u(rrMs).u(beatCount).i(channel).body());
}

void Output::WritePower(uint16_t deviceNumber, unsigned power, uint32_t cadence, int speed,
                        int distance, int torque, unsigned events, unsigned sensorType, bool flagA,
                        bool flagB, int pedalBalance, int pedalSide, int channel) {
    std::time_t now = secondsNow();
    // A crank-torque-frequency meter sends power lines only while other power lines flow.
    std::time_t previous = prevCTFTime.exchange(now);
    bool write = (power <= 1999 || power == kAbsent) && (sensorType != 4 || now - previous < 6);
    if (!write)
        return;
    emit(deviceLine(deviceNumber, "power")
             .u(power)
             .u(cadence)
             .i(speed)
             .i(distance)
             .i(torque)
             .u(events)
             .u(sensorType)
             .flag(flagA)
             .flag(flagB)
             .i(pedalBalance)
             .i(pedalSide)
             .i(channel)
             .body());
}

void Output::WriteCadence(uint16_t deviceNumber, const std::string& keyword, unsigned rpm,
                          unsigned revolutions, bool stopped, int channel) {
    emit(deviceLine(deviceNumber, keyword).u(rpm).u(revolutions).flag(stopped).i(channel).body());
}

void Output::WriteSpeed(uint16_t deviceNumber, const std::string& keyword, int speed, int distance,
                        unsigned revolutions, bool stopped, int channel) {
    emit(deviceLine(deviceNumber, keyword)
             .i(speed)
             .i(distance)
             .u(revolutions)
             .flag(stopped)
             .i(channel)
             .body());
}

void Output::WriteManufacturerDetails(uint16_t deviceNumber, const std::string& name,
                                      const std::string& manufacturer, const std::string& model,
                                      const std::string& hardwareRevision,
                                      const std::string& deviceNumberText, int channel) {
    emit(deviceLine(deviceNumber, "Manufact")
             .text(name)
             .text(manufacturer)
             .text(model)
             .text(hardwareRevision)
             .text(deviceNumberText)
             .i(channel)
             .body());
}

void Output::WriteSoftwareDetails(uint16_t deviceNumber, const std::string& name,
                                  const std::string& serial, const std::string& softwareVersion,
                                  const std::string& deviceNumberText, int channel) {
    emit(deviceLine(deviceNumber, "Software")
             .text(name)
             .text(serial)
             .text(softwareVersion)
             .text(deviceNumberText)
             .i(channel)
             .body());
}

void Output::WriteBatteryDetails(uint16_t deviceNumber, const std::string& name,
                                 const std::string& text, int channel) {
    emit(deviceLine(deviceNumber, "Batt").text(name).text(text).i(channel).body());
}

void Output::WriteOffset(uint16_t deviceNumber, const std::string& name, unsigned offset,
                         int channel) {
    emit(deviceLine(deviceNumber, "Offset").text(name).u(offset).i(channel).body());
}

void Output::WriteCalibrationResponse(bool success, const std::string& calibrationValue,
                                      bool autoZeroEnabled, bool autoZeroStatus,
                                      const std::string& text2, const std::string& text3,
                                      int channel) {
    emit(Fields("calib_response")
             .flag(success)
             .text(calibrationValue)
             .flag(autoZeroEnabled)
             .flag(autoZeroStatus)
             .text(text2)
             .text(text3)
             .i(channel)
             .body());
}

void Output::WriteTrainerMode(int mode, int channel, unsigned value, bool status) {
    Fields f("trainer_mode");
    f.i(mode).i(channel).u(value);
    f.raw() += status ? "1" : "0";  // the one line whose last field has no closing bar
    emit(f.body());
}

void Output::WriteInitSpindownSet(int channel) {
    emit(Fields("init_spindown_set").i(channel).body());
}

void Output::WriteTrainerSpindown(float seconds, float temperature, unsigned offset, int channel) {
    emit(Fields("trainer_spindown")
             .text(generalFloat(static_cast<double>(seconds) * 1000.0, 5))
             .text(generalFloat(temperature, 2))
             .u(offset)
             .i(channel)
             .body());
}

void Output::WriteButtonStartPause(int channel) {
    emit(Fields("button_start_pause").i(channel).body());
}

void Output::WriteSetModeFailed(uint8_t opcode, int channel) {
    emit(Fields("set_mode_failed")
             .text(std::string(1, static_cast<char>(opcode)))
             .i(channel)
             .body());
}

void Output::WriteEMotionData(int channel, uint16_t value1, uint8_t value2, uint8_t value3,
                              uint16_t value4, uint8_t value5) {
    emit(
        Fields("emotion_data").u(value1).i(value2).i(value3).u(value4).i(value5).i(channel).body());
}

void Output::WriteFecSpindownSet(int channel, int speed, unsigned temperature, unsigned time) {
    emit(Fields("fec_spindown_progress").i(speed).u(temperature).u(time).i(channel).body());
}

void Output::WriteFecSpindownComplete(unsigned spindownOk, unsigned zeroOffsetOk, unsigned time,
                                      unsigned offset, unsigned temperature, int channel) {
    emit(Fields("fec_spindown_complete")
             .u(spindownOk)
             .u(zeroOffsetOk)
             .u(temperature)
             .u(time)
             .u(offset)
             .i(channel)
             .body());
}

void Output::WritePBPCalibWarmupStatus(int channel, int status, unsigned value) {
    emit(Fields("pbp_calib_status").i(status).u(value).i(channel).body());
}

void Output::WritePBPCalibCoast(int channel, int state) {
    emit(Fields("pbp_calib_coast").i(state).i(channel).body());
}

void Output::WritePBPCalibResult(int channel, bool ok, unsigned value) {
    emit(Fields("pbp_calib_result").flag(ok).u(value).i(channel).body());
}

void Output::WritePBPCalibManual(int channel, unsigned value1, unsigned value2) {
    emit(Fields("pbp_calib_manual").u(value1).u(value2).i(channel).body());
}

void Output::Log(int level, int code, const std::string& text, int flag, int channel) {
    if (level < log_level)
        return;
    int index = std::clamp(level, 0, 4);
    emit(Fields("log").text(LogLevelNames[index]).i(code).text(text).i(flag).i(channel).body());
}

void Output::Log(int level, const std::string& text) {
    Log(level, 0, text, 0, -1);
}

void Output::SetLogLevel(int level) {
    log_level = std::clamp(level, 0, 4);
}

}  // namespace spokewire
