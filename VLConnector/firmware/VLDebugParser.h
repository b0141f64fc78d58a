#pragma once
// Drives the firmware's debug facility through the firmware service: switches modes in the
// right order (disable, set mode, enable), decodes the codes-mode stream into records, keeps
// the records and the command replies, and renders both as text. It hears the device as the
// firmware service's debug delegate. Main thread only.
//
// The parser does not keep its firmware service or its connection alive (the service holds the
// parser as its debug delegate, and the connection owns the service).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"
#include "VLConnector/firmware/VLDebugCodes.h"
#include "VLConnector/firmware/VLFirmwareDelegates.h"

class VLDebugParser;

class VLDebugParserDelegate {
  public:
    virtual ~VLDebugParserDelegate() = default;
    virtual void debugParserDidReceiveDebugCodeData(VLDebugParser& parser,
                                                    const std::vector<uint8_t>& data) {}
    virtual void debugParserDidChangedEnabledState(VLDebugParser& parser, bool enabled) {}
    virtual void debugParserDidChangeDebugMode(VLDebugParser& parser, int32_t mode) {}
    virtual void debugParserDidReceiveResponseToDebugCOmmand(VLDebugParser& parser, uint8_t command,
                                                             bool didSucceed,
                                                             const std::vector<uint8_t>& data) {}
};

enum VLDebugMode : int32_t {
    VLDebugModeNone = 0,
    VLDebugModeStream = 1,
    VLDebugModeCodes = 2,
    VLDebugModeCommand = 4,
};

class VLDebugParser : public VLDebugDelegate {
  public:
    using Bytes = std::vector<uint8_t>;

    bool startDebugStreamMode() { return startMode(VLDebugModeStream); }
    bool startDebugCodesMode() { return startMode(VLDebugModeCodes); }
    bool startDebugCommandMode() { return startMode(VLDebugModeCommand); }
    bool startMode(int32_t mode);

    bool sendEnableDebugRequest();
    bool sendEnableDebugRequestWithParameter0(uint32_t parameter);
    bool sendDisableDebugRequest();
    bool sendSetDebugMode(int32_t mode);
    bool sendDebugCommand(int32_t command, const Bytes& params);

    // Command mode with debugging on only.
    bool executeDebugCommandReadRegister(uint16_t address, uint8_t registerSize);
    bool executeDebugCommandReadMemory(uint16_t address, uint8_t memSize);
    bool executeDebugCommandWriteByteRegister(uint16_t address, uint8_t value, int32_t writeOp);
    bool executeDebugCommandWriteWordRegister(uint16_t address, uint16_t value, int32_t writeOp);
    bool executeDebugCommandWriteMemory(uint16_t address, const Bytes& data);

    // Codes mode only (none otherwise); emptied afterwards when asked.
    std::optional<std::vector<std::string>> csvArrayFromCodes(bool clear);
    // Command mode only (none otherwise).
    std::optional<std::vector<std::string>> logArrayFromCommands(bool clear);

    // VLDebugDelegate.
    void connectionDidReceiveDebugData(const ConnectionPtr&, const Bytes& data) override;
    void connectionDidReceiveEnableDebugResponse(const ConnectionPtr&, uint8_t status) override;
    void connectionDidReceiveDisableDebugResponse(const ConnectionPtr&, uint8_t status) override;
    void connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&, uint8_t status) override;
    void connectionDidReceiveDebugCommandResponse(const ConnectionPtr&, uint8_t status,
                                                  uint8_t command, const Bytes& data) override;

    // Hears the debug data and every reply passed through (enable, disable, set mode, command),
    // each after the parser has taken it.
    std::shared_ptr<VLDebugDelegate> debugDelegate() const { return debugDelegate_; }
    void setDebugDelegate(std::shared_ptr<VLDebugDelegate> d) { debugDelegate_ = std::move(d); }
    std::shared_ptr<VLDebugParserDelegate> parserDelegate() const { return parserDelegate_; }
    void setParserDelegate(std::shared_ptr<VLDebugParserDelegate> d) {
        parserDelegate_ = std::move(d);
    }
    std::shared_ptr<VLBTLEFirmwareUpdateService> firmwareService() const {
        return firmwareService_.lock();
    }
    void setFirmwareService(std::weak_ptr<VLBTLEFirmwareUpdateService> s) {
        firmwareService_ = std::move(s);
    }
    std::shared_ptr<VLSensorConnection> sensorConnection() const {
        return sensorConnection_.lock();
    }
    void setSensorConnection(std::weak_ptr<VLSensorConnection> c) {
        sensorConnection_ = std::move(c);
    }

    int32_t eCurrentMode() const { return eCurrentMode_; }
    int32_t ePendingMode() const { return ePendingMode_; }
    bool bEnableOnModeChange() const { return bEnableOnModeChange_; }
    bool bDebugEnabled() const { return bDebugEnabled_; }
    const std::vector<std::shared_ptr<VLDebugCodesBase>>& debugCodeValues() const {
        return debugCodeValues_;
    }
    const std::vector<VLDebugCommand>& commandResponseValues() const {
        return commandResponseValues_;
    }

  private:
    void decodeCodes(const Bytes& data);
    bool commandAllowed() const;
    void abandonSwitch();

    std::shared_ptr<VLDebugDelegate> debugDelegate_;
    std::shared_ptr<VLDebugParserDelegate> parserDelegate_;
    std::weak_ptr<VLBTLEFirmwareUpdateService> firmwareService_;
    std::weak_ptr<VLSensorConnection> sensorConnection_;
    int32_t eCurrentMode_ = VLDebugModeStream;
    int32_t ePendingMode_ = VLDebugModeNone;
    bool bEnableOnModeChange_ = false;
    bool bDebugEnabled_ = false;
    std::vector<std::shared_ptr<VLDebugCodesBase>> debugCodeValues_;
    std::vector<VLDebugCommand> commandResponseValues_;
    // The modes of the set-mode requests sent and not yet answered, oldest first.
    std::deque<int32_t> modesSent_;
};
