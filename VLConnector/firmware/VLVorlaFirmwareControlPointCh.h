#pragma once
// The firmware control point 0xE002 of the SDK maker's firmware service: opcode-prefixed
// requests written by the application, indications from the device. Runs the device-info query,
// the transfer of a firmware image into the bootloader (two packets in flight, each
// acknowledgement releasing one more, the last written packet repeated every 5.0 s until
// acknowledged), reboot, the bootloader-version query, the debug facility, JTAG, self test,
// the Nordic DFU start and the reading of the running firmware's version. Every transfer that
// begins ends with one firmwareUpdateTransferFinished: also when its link goes, and, once the
// device has confirmed it, as the device said whatever happens to the link after.
//
// The requests that wait for a reply (bootloader version, JTAG, self test, Nordic DFU, firmware
// version and the debug requests) are kept one at a time (see VLControlPointDecoder): each written
// once, ended by its own reply, and otherwise ended once with its failure (a reply that does not
// succeed; a debug reply's status VLDebugResponseStatusNoAnswer): when the device does not reply
// in time, when its link goes, when the control point is set up anew or let go of, and when the
// connection ends. A reply that comes after its request ended tells nothing more.
//
// Indications are decoded on the Bluetooth queue without the decoder lock (the packets written
// while decoding take it); the 2.0 s end delay, the rewrite timer and every delegate call run on
// the main thread. The transfer and device-info fields are guarded by the control point's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/btle/transport/VLBTLEProcessorRoles.h"
#include "VLConnector/firmware/VLFirmwareDelegates.h"
#include "VLConnector/firmware/VLVBFirmware.h"
#include "platform/runtime/Scheduler.h"

class VLVorlaFirmwareControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr double kEndTransferDelay = 2.0;
    static constexpr uint8_t kFactoryCode[2] = {0x7A, 0x3D};

    VLVorlaFirmwareControlPointCh();

    // Requests; each NO without a bound characteristic (those that wait for a reply also while
    // its link is down).
    bool sendInitTransferRequest();
    bool sendRebootRequest();
    bool sendEnableDebugRequest();
    bool sendEnableDebugRequestWithParameter0(uint32_t parameter);
    bool sendGetBootloaderVersion();
    bool sendDisableDebugRequest();
    bool sendEnableJtagRequest();
    bool sendDisableJtagRequest();
    bool sendDeviceInfoRequest();
    bool sendReadFirmwareVersionRequest();
    bool sendSelfTestCommandWithPayloadData(const std::optional<Bytes>& payload);
    bool sendSetDebugMode(int32_t mode);
    bool sendDebugCommand(int32_t command, const Bytes& params);
    bool sendStartNordicDFURequest();

    // Transfers; whether the init-transfer request was written. A transfer the device stops
    // acknowledging (its link up) ends with failure once its last packet has been written
    // kMaxWrites times, kResponseTimeout apart, without an acknowledgement or reply.
    bool upgradeFirmware(const std::string& path);
    bool updateFirmwareWithPackagePath(const std::string& path, bool isCurrentFirmwareA);
    // The application gives the transfer under way up: it ends now with failure, told once, and
    // nothing more of it is written. NO without a transfer, or once the device has confirmed its
    // end (that end is told as the device said).
    bool cancelFirmwareTransfer();
    // Ends every pending bootloader-version query with its failure; YES when one was pending.
    bool cancelGetBooloaderVersion();
    // Ends every request kept, each once with its failure, told to these recipients (the owners
    // of this moment, whatever happens to this control point after): the link went, or the
    // control point is let go of.
    void endRequests(std::shared_ptr<VLVBFirmwareDelegate> firmwareRecipient,
                     std::shared_ptr<VLDebugDelegate> debugRecipient);
    // Ends the transfer under way (nothing without one) and tells the firmware delegate, once.
    void transferFinished(bool success);
    // The link that carried the transfer is gone (a drop, a new set-up, a tear-down). A transfer
    // the device has not confirmed ends now with failure; one it has confirmed (its end reply is
    // in) still ends as the device said, when its time comes. Either end reaches `recipient`
    // (the owner of the transfer at this moment), whatever happens to this control point after.
    void abandonTransfer(std::shared_ptr<VLVBFirmwareDelegate> recipient);
    std::optional<std::string> stringFromDeviceInfo() const;
    void didReceivePacketACK() override {}

    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLVorlaFirmwareControlPointCh"; }

    std::shared_ptr<VLVBFirmwareDelegate> firmwareDelegate() const;
    void setFirmwareDelegate(std::weak_ptr<VLVBFirmwareDelegate> delegate);
    std::shared_ptr<VLDebugDelegate> debugDelegate() const;
    void setDebugDelegate(std::weak_ptr<VLDebugDelegate> delegate);

    bool bInitSuccess() const;
    bool didReceiveInitResponse() const;
    VLFirmwareDeviceInfo pstDeviceInfo() const;
    bool isDeviceInfoReady() const;
    bool isDeviceInfoAvailable() const;
    bool didRecieveDeviceInfoResponse() const;
    // The device-info request went out and neither its reply nor its failure has come.
    bool isDeviceInfoRequestPending() const;
    // The request's write failed, or its reply cannot arrive (the device refused the
    // indications): the request is pending no more. YES when it was pending.
    bool endDeviceInfoRequestUnanswered();
    // Told (on the Bluetooth queue) when the device refused the device-info request's write while
    // it was pending: it is pending no more.
    void setDeviceInfoRefusedHandler(std::function<void()> handler);
    bool isCheckingBootloaderVersion() const;
    bool isTransferInProgress() const;  // an image is present
    int32_t totalBytesSent() const;
    uint8_t ucBootloaderCommandVersion() const;
    double txStartTime() const;

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    // A transfer's packet refused by the device ends that transfer with failure (unless the
    // device has given its end reply); the device-info request refused ends it unanswered.
    void unkeptWriteWasRefused(const Bytes& packet, uint64_t tag,
                               const platform::ble::Error& error) override;
    // A request not replied to in time, or kept when this control point was reset or its
    // connection ended: its failure, to the delegates of this moment.
    void requestDidEndUnanswered(const Bytes& packet, VLControlPointRequestEnd end) override;

  private:
    // A request whose reply ends it (see above).
    bool keepRequest(const Bytes& packet);
    // The init-transfer request, naming the image under way; forQuery: a bootloader-version
    // query's, naming none.
    Bytes initTransferPacket(bool forQuery = false) const;
    bool sendRequest(const Bytes& packet);
    // Tells the failure of a request that ended without its reply.
    void tellUnanswered(const Bytes& packet,
                        const std::shared_ptr<VLVBFirmwareDelegate>& firmwareRecipient,
                        const std::shared_ptr<VLDebugDelegate>& debugRecipient);
    // Ends one bootloader-version query, told to `recipient` (none: the firmware delegate when
    // it is told); NO when none was pending.
    bool endBootloaderQuery(std::optional<Bytes> version, bool success,
                            std::shared_ptr<VLVBFirmwareDelegate> recipient = nullptr);
    bool startTransfer(std::shared_ptr<VLVBFirmware> image,
                       std::shared_ptr<VLVBFirmwarePackage> package);
    bool sendTransferPacket();
    // The transfer's packets are a stream, two in flight, not requests each waiting for its
    // answer: each is written at once, and the last one written is written again every 5.0 s
    // until an acknowledgement or the end of the transfer (stopTransferRepeat); written
    // kMaxWrites times without one, the transfer has stalled and ends with failure.
    bool writeTransferPacket(const Bytes& packet, bool again = false);
    void repeatTransferPacket(uint64_t generation);
    void stopTransferRepeat();
    void handleReply(std::span<const uint8_t> v);
    void handleInitReply(std::span<const uint8_t> v, uint8_t status);
    void handleBootloaderReply(std::span<const uint8_t> v, uint8_t status);
    void handleDeviceInfoReply(std::span<const uint8_t> v, uint8_t status);
    void handleFirmwareVersionReply(std::span<const uint8_t> v, uint8_t status);
    void handleEndTransferReply(bool success);
    // Ends the transfer under way when it is the one numbered `serial` (any, without one).
    void endTransfer(std::optional<uint64_t> serial, bool success);
    void onMain(std::function<void(VLVorlaFirmwareControlPointCh&)> work, bool alwaysQueue);

    mutable std::mutex mutex_;
    std::weak_ptr<VLVBFirmwareDelegate> firmwareDelegate_;
    std::weak_ptr<VLDebugDelegate> debugDelegate_;
    bool bInitSuccess_ = false;
    bool didReceiveInitResponse_ = false;
    bool isCurrentFirmwareA_ = false;
    uint8_t ucBootloaderCommandVersion_ = 0;
    // Bootloader-version queries asked and not yet ended, each waiting for a reply of its own.
    int bootloaderQueries_ = 0;
    std::shared_ptr<VLVBFirmware> firmware_;
    std::shared_ptr<VLVBFirmwarePackage> firmwarePackage_;
    // The device's end reply is in: the transfer's outcome, decided, its report due.
    std::optional<bool> endReplyOutcome_;
    // Who hears the end of the transfer when it is not the firmware delegate of the moment.
    std::shared_ptr<VLVBFirmwareDelegate> finishRecipient_;
    uint64_t transferSerial_ = 0;  // numbers the transfers, so a late end finds only its own
    VLFirmwareDeviceInfo stDeviceInfo_;
    bool isDeviceInfoReady_ = false;
    bool isDeviceInfoAvailable_ = false;
    bool didRecieveDeviceInfoResponse_ = false;
    bool deviceInfoRequestPending_ = false;
    int32_t totalBytesSent_ = 0;
    double txStartTime_ = 0;
    std::optional<Bytes> repeatedTransferPacket_;
    uint64_t repeatGeneration_ = 0;  // a repeat of an earlier packet finds it changed
    int repeatedWrites_ = 0;         // writes of the repeated packet so far
    platform::Cancellable repeat_;
    std::function<void()> deviceInfoRefusedHandler_;
};
