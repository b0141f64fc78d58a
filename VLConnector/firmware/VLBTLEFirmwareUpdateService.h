#pragma once
// The service processor of the SDK maker's firmware service 0xEE01: binds the firmware control
// point (0xE002, asking for the device-info record at once), the debug characteristic (0xE004)
// and the connection control point (0xE009), routes their values to them, and passes the
// results on to a firmware delegate, a debug delegate and a connection delegate. Its commands
// are the control points' requests.
//
// Processor operations run on the Bluetooth queue; debug data and the control point's events
// reach the delegates on the main thread; handshake events are passed on the thread that
// delivers them. The three delegates are held until prepareForDelete().

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/transport/VLBTLEProcessorRoles.h"
#include "VLConnector/firmware/VLConnectionControlPointCh.h"
#include "VLConnector/firmware/VLFirmwareDelegates.h"
#include "VLConnector/firmware/VLVorlaDebugCh.h"
#include "VLConnector/firmware/VLVorlaFirmwareControlPointCh.h"

class VLBTLEFirmwareUpdateService : public VLBTLEServiceProcessor,
                                    public VLBTLEFirmwareServiceLink,
                                    public VLVBFirmwareDelegate,
                                    public VLDebugDelegate,
                                    public VLConnectionControlPointChDelegate {
  public:
    using Bytes = std::vector<uint8_t>;
    // Asked at every binding: while it answers YES the connection control point stays unbound.
    using ConnectionControlDisabledQuery = std::function<bool()>;

    VLBTLEFirmwareUpdateService();
    ~VLBTLEFirmwareUpdateService() override;

    static void setConnectionControlDisabledQuery(ConnectionControlDisabledQuery query);

    // Processor operations.
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                  const CharacteristicPtr& characteristic,
                                                  const Error* error) override;
    void peripheralDidUpdateNotificationStateForCharacteristic(
        const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
        const Error* error) override;
    void prepareForDelete() override;
    void peripheralConnectionInterrupted() override;
    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    bool isConnectionProcessDoneNowBecauseCharacteristic(const CharacteristicPtr& characteristic,
                                                         bool didValueUpdate,
                                                         bool didUpdateNotificationState,
                                                         const Error* error) override;

    // For the device object.
    void clearCharacteristicProcessors() override;
    bool isFirmwareCharacteristicAvailable() const override;
    bool isDeviceInfoReady() const override;
    bool isDeviceInfoAvailable() const override;
    bool isDeviceInfoRequestPending() const override;
    std::optional<VLFirmwareDeviceInfo> pstDeviceInfo() const override;
    void checkFirmwareUpdateStatus(const std::string& firmwareRevision) override;

    // Delegates (held).
    std::shared_ptr<VLDebugDelegate> debugDelegate() const;
    void setDebugDelegate(std::shared_ptr<VLDebugDelegate> delegate);
    std::shared_ptr<VLVBFirmwareDelegate> firmwareDelegate() const;
    void setFirmwareDelegate(std::shared_ptr<VLVBFirmwareDelegate> delegate);
    std::shared_ptr<VLConnectionControlPointChDelegate> connectionDelegate() const;
    void setConnectionDelegate(std::shared_ptr<VLConnectionControlPointChDelegate> delegate);

    // Commands; NO without the needed characteristic.
    bool sendEnableDebugRequest();
    bool sendEnableDebugRequestWithParameter0(uint32_t parameter);
    bool sendDisableDebugRequest();
    bool sendSetDebugMode(int32_t mode);
    bool sendDebugCommand(int32_t command, const Bytes& params);
    bool sendRebootRequest();
    bool updateFirmwareWithPackagePath(const std::string& path, bool isCurrentFirmwareA);
    // The bank flag is not used: the text image says where it goes.
    bool updateFirmware(const std::string& path, bool isFirmwareA);
    // Gives the transfer under way up: it ends at once with failure, told once
    // (firmwareUpdateTransferFinished). NO without one, or once the device confirmed its end.
    bool cancelFirmwareUpdate();
    bool sendGetBootloaderVersion();
    bool sendDisableJtagRequest();
    bool sendEnableJtagRequest();
    bool sendDeviceInfoRequest();
    bool sendSelfTestCommandWithPayloadData(const std::optional<Bytes>& payload);
    bool sendStartNordicDFURequest();
    bool sendReadFirmwareVersionRequest();
    bool sendConnectionConfirmForRole(int32_t role, const std::string& deviceName,
                                      const std::string& appUUID, const std::string& appName);
    bool sendSoftwareReset();
    bool sendShutdown();

    // The decoders (none when unbound).
    std::shared_ptr<VLVorlaFirmwareControlPointCh> firmwareCh() const;
    std::shared_ptr<VLVorlaDebugCh> debugCh() const;
    std::shared_ptr<VLConnectionControlPointCh> connectionControlPointCh() const;

    // VLVBFirmwareDelegate: the control point's events, passed on.
    void firmwareUpdatePacketSent(int32_t bytesSent) override;
    void firmwareUpdateTransferFinished(bool success) override;
    void firmwareUpdateTransferStarted(int32_t totalSize) override;
    void firmwareBootloaderVersionResponse(const std::optional<Bytes>& version,
                                           bool success) override;
    void firmwareUpdateDidReceiveDisableJtagResponse(bool success) override;
    void firmwareUpdateDidReceiveEnableJtagResponse(bool success, uint32_t before,
                                                    uint32_t after) override;
    void firmwareSelfTestCommandResponseWasReceivedWithSuccess(
        bool success, const std::optional<Bytes>& data) override;
    void firmwareSelfTestInfoWasReceived(const Bytes& info) override;
    void firmwareUpdateDidReceiveStartNordicDFUResponse(bool success) override;
    void firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
        const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) override;

    // VLDebugDelegate: the control point's replies, passed on.
    void connectionDidReceiveEnableDebugResponse(const ConnectionPtr&, uint8_t status) override;
    void connectionDidReceiveDisableDebugResponse(const ConnectionPtr&, uint8_t status) override;
    void connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&, uint8_t status) override;
    void connectionDidReceiveDebugCommandResponse(const ConnectionPtr&, uint8_t status,
                                                  uint8_t command, const Bytes& data) override;

    // VLConnectionControlPointChDelegate.
    void connectionControlPointDidRespondWithResult(
        int32_t result, const std::optional<VLConnectionControlPointUserInfo>& userInfo) override;

  private:
    std::shared_ptr<VLBTLEFirmwareUpdateService> self();
    // connectionEnds: the connection's end (a handshake under way ends, told); else the
    // decoders are bound anew on a new link (a handshake under way goes on there).
    void dropDecoders(bool connectionEnds);
    void letGoOfConnectionControlPoint(const std::shared_ptr<VLConnectionControlPointCh>& cp,
                                       bool connectionEnds);
    // A handshake taken from a control point let go of, that no new one went on with: ends,
    // told once as refused with `reason`.
    void endHandshakeToResume(const std::string& reason);
    // Tells the service delegate that the device-info request will never be answered.
    void deviceInfoRequestFailed();
    // Lets go of a firmware control point: its requests and the transfer it carries end, to the
    // delegates of this moment, before the control point loses its delegates.
    void releaseFirmwareControlPoint(const std::shared_ptr<VLVorlaFirmwareControlPointCh>& cp);
    // A control point let go of still carries a confirmed transfer whose end is not reported
    // yet: no new transfer begins before it, or the application would take that end for the
    // new transfer's.
    bool previousTransferStillEnding() const;
    // Decodes without the decoder lock: the control points write while decoding.
    static bool decodeUnlocked(VLCharacteristicDecoder& decoder);
    void deliverDebugData(Bytes data);

    mutable std::mutex mutex_;
    std::shared_ptr<VLDebugDelegate> debugDelegate_;
    std::shared_ptr<VLVBFirmwareDelegate> firmwareDelegate_;
    std::shared_ptr<VLConnectionControlPointChDelegate> connectionDelegate_;
    std::shared_ptr<VLVorlaFirmwareControlPointCh> firmwareCh_;
    std::shared_ptr<VLVorlaDebugCh> debugCh_;
    std::shared_ptr<VLConnectionControlPointCh> connectionControlPointCh_;
    // The last control point let go of with a transfer still ending (held by its delayed end).
    std::weak_ptr<VLVorlaFirmwareControlPointCh> endingFirmwareCh_;
    // A handshake under way on a connection control point let go of with its link: the next
    // one bound goes on with it.
    std::optional<VLConnectionControlPointCh::Handshake> handshakeToResume_;
};
