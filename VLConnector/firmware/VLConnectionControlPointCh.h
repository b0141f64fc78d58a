#pragma once
// The application handshake on the connection control point 0xE009: the application obtains a
// connection id, announces its UUID, the computer's name and its own name, and asks the device
// to accept it; the device answers with a verdict. Also answers the device's pings and asks for
// a software reset or shutdown.
//
// Notifications are decoded on the Bluetooth queue without the decoder lock (the writes made
// while decoding take it); the 5 s watchdog that restarts an unanswered handshake fires on the
// main thread. The handshake fields are guarded by the control point's own lock. The owning
// service passes it the results of its writes (didWriteValue()): a handshake request refused at
// the link ends the handshake.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/btle/VLWatchdogTimer.h"
#include "VLConnector/firmware/VLFirmwareDelegates.h"

class VLConnectionControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr double kWatchdogInterval = 5.0;
    // A device or application name of up to 18 UTF-8 bytes is sent whole; a longer one is cut
    // to at most 17 bytes, on a character boundary.
    static constexpr size_t kMaxNameBytes = 18;

    VLConnectionControlPointCh();
    ~VLConnectionControlPointCh() override;

    // NO when the application UUID is not a UUID in its 8-4-4-4-12 text form.
    bool sendConnectionConfirmForRole(int32_t role, const std::string& deviceName,
                                      const std::string& appUUID, const std::string& appName);
    bool sendSoftwareReset();
    bool sendShutdown();
    void retryConnectionConfirm();

    // What a handshake was asked with.
    struct Handshake {
        int32_t role = 0;
        std::string deviceName;
        std::string appUUID;
        std::string appName;
    };
    // Takes the handshake under way out of this control point (a new link's control point goes
    // on with it): nothing more is written for it here, and no verdict told. None when idle.
    std::optional<Handshake> takeHandshake();
    // Goes on with a handshake begun on an earlier link: from the init request, when the
    // watchdog runs out (by then the device notifies this control point), unless a handshake
    // asked here first starts it anew.
    void resumeHandshake(const Handshake& handshake);
    // Ends the handshake under way without the device's verdict: told once as refused (2), with
    // `reason` as its "error". False when none was under way.
    bool endHandshakeUnanswered(const std::string& reason);

    bool decodeCharacteristicData() override;
    const char* className() const override { return "VLConnectionControlPointCh"; }

    std::shared_ptr<VLConnectionControlPointChDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLConnectionControlPointChDelegate> delegate);

    bool connectionConfirmPending() const;
    bool connectionInProgress() const;
    uint8_t connectionID() const;
    int32_t role() const;
    double startDate() const;
    bool isWatchdogRunning() const;

    // The 16 bytes of a UUID text in its textual order; none when it is not one.
    static std::optional<std::array<uint8_t, 16>> uuidBytes(const std::string& text);

  protected:
    // A handshake request the device refused at the link ends the handshake at once, told once
    // as refused (result 2) with the device's error ("error", "errorCode"); no retry follows.
    // Pings' answers, resets and shutdowns have nobody waiting: only logged.
    void unkeptWriteWasRefused(const Bytes& packet, uint64_t tag,
                               const platform::ble::Error& error) override;

  private:
    bool sendConnectionInit();
    // Starts the watchdog anew (the handshake's attempt begins now).
    void armWatchdog();
    bool sendNamePacket(uint8_t opcode, uint8_t id, const std::string& name);
    void invalidateWatchdog();

    mutable std::mutex mutex_;
    std::weak_ptr<VLConnectionControlPointChDelegate> delegate_;
    double startDate_ = 0;
    std::shared_ptr<VLWatchdogTimer> watchdogTimer_;
    std::optional<std::string> appUUID_;
    std::string deviceName_;
    std::string appName_;
    bool connectionConfirmPending_ = false;
    bool connectionInProgress_ = false;
    uint8_t connectionID_ = 0;
    int32_t role_ = 0;
};
