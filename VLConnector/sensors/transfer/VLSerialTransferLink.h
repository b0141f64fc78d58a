#pragma once
// The transport side shared by every holder of a serial transfer control point: the requests of
// VLSerialTransferTransport and the routing of the control point's answers to the serial
// delegate. The holder (a service processor) forwards to one link and names itself as the
// transport in the events.

#include <atomic>
#include <memory>
#include <mutex>

#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"
#include "VLConnector/sensors/transfer/VLVorlaSerialTransferControlPointCh.h"

class VLSerialTransferLink {
  public:
    // How an enable success is reported: with the device's channel start (serial data transfer
    // service) or without (display service).
    explicit VLSerialTransferLink(bool reportsChannelStart);

    void setTransport(std::weak_ptr<VLSerialTransferTransport> transport) {
        transport_ = std::move(transport);
    }
    // Replaces the control point under the delegate lock and announces the transport.
    void bindControlPoint(std::shared_ptr<VLVorlaSerialTransferControlPointCh> controlPoint,
                          const std::optional<std::string>& deviceUUID);
    std::shared_ptr<VLVorlaSerialTransferControlPointCh> controlPoint() const;
    void clearControlPoint();

    bool enableAntSerialConnection();
    bool disableAntSerialConnection();
    bool resetAntSerialConnection();
    bool requestBridgeVersion();
    bool transmitSerialPacket(const std::vector<uint8_t>& packet);
    bool isTransportConnected() const { return isTransportConnected_; }
    bool isAntResetPending() const { return isAntResetPending_; }
    void transportConnected();
    void transportDisconnected(bool interrupted);
    // The link dropped: the serial connection through it has ended.
    void reportDroppedSerialConnection();

    // The device's answer to a write of the control point. A refused enable ends the serial
    // connection it asked for (told as dropped: there is none), and so does a refused disable of
    // a reset (the reset cannot be carried out); a refused plain disable leaves the serial
    // connection as it was, and a refused packet or bridge version query has nobody waiting.
    void didWriteControlPoint(const platform::ble::Error* error);

    // Decodes one notification of the control point (under its lock or without) and reports
    // the event.
    void didUpdateControlPointValue(bool usingLock);

    std::shared_ptr<VLSerialTransferDelegate> serialDelegate() const;
    void setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> delegate);

  private:
    void onMain(std::function<void(VLSerialTransferDelegate&, VLSerialTransferTransport&)> call);

    const bool reportsChannelStart_;
    std::weak_ptr<VLSerialTransferTransport> transport_;
    mutable std::mutex serialDelegateLock_;
    std::shared_ptr<VLVorlaSerialTransferControlPointCh> serialTransferCh_;
    mutable std::mutex delegateMutex_;
    std::shared_ptr<VLSerialTransferDelegate> serialDelegate_;
    std::atomic<bool> isTransportConnected_{false};
    std::atomic<bool> isAntResetPending_{false};
};
