#pragma once
// The support log "VLSupportLogfile.csv" in the program's state folder ($XDG_STATE_HOME/
// sensorweave, ~/.local/state/sensorweave by default; one that an earlier version left in
// ~/Library moves there when the log is first used), and the submission of trainer spindown
// results to a web form, which falls back to a support-log row when the form does not confirm
// it. All file and network work runs on one serial queue shared by every
// logger, one operation at a time; each record write posts "VLNotificationFileWriteSucceeded" or
// "VLNotificationFileWriteFailed" on the main queue.
//
// The web form's address is a setting with no default: the user default
// "VLConnector.spindownFormURL" (read when the logger is made) or setSpindownFormURL(). Until
// one is set nothing leaves the machine and every spindown result becomes a support-log row.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kVLNotificationFileWriteSucceeded = "VLNotificationFileWriteSucceeded";
inline constexpr const char* kVLNotificationFileWriteFailed = "VLNotificationFileWriteFailed";
inline constexpr const char* kVLSpindownFormURLKey = "VLConnector.spindownFormURL";

class VLFileLogger {
  public:
    VLFileLogger();
    ~VLFileLogger();
    VLFileLogger(const VLFileLogger&) = delete;
    VLFileLogger& operator=(const VLFileLogger&) = delete;

    std::string logfilePath() const;
    // The file's text; none when it cannot be read.
    std::optional<std::string> logfileContents() const;

    // Queues one row: type, time stamp, device name, serial number, then the entries text.
    // Name and serial number are quoted when they hold a comma, quote or line break (RFC 4180).
    // The entries text is the row's tail and may hold several comma-separated entries; it is
    // quoted as one field only when it holds a quote or a line break.
    void addLogRecord(const std::string& entries, int32_t type, const std::string& deviceName,
                      const std::string& serialNumber);

    // Queues the submission of one spindown result.
    void submitSpindownForm(const std::string& deviceName, const std::string& serialNumber,
                            float spindownTime, float spindownTemp, int32_t spindownOffset,
                            const std::string& firmwareVersion);

    std::string spindownFormURL() const;
    void setSpindownFormURL(const std::string& url);

    // Drops every ".a" and ".b", then joins the integer value of each "."-separated part.
    static std::string formatVersionString(const std::string& version);

  private:
    struct State;
    std::shared_ptr<State> state_;
};
