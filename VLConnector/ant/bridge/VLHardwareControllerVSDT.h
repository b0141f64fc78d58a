#pragma once
// The ANT hardware controller for the Bluetooth LE bridge. While the active transport's ANT
// serial connection is up it holds a session: a serial adapter whose library face the ANT
// controller uses. Received serial packets are split into ANT messages, restored to frames and
// loaded into the adapter; every message the library writes leaves as one serial packet.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VLConnector/ant/bridge/VLAntSerialAdapter.h"
#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"
#include "VLConnector/settings/VLHardwareControllerPrivate.h"

class VLHardwareControllerVSDT : public VLHardwareControllerPrivate,
                                 public VLSerialTransferDelegate,
                                 public VLAntSerialAdapterDelegate,
                                 public std::enable_shared_from_this<VLHardwareControllerVSDT> {
  public:
    using AdapterMaker =
        std::function<std::shared_ptr<VLAntSerialAdapter>(VLAntSerialAdapterDelegate*)>;

    // The delegate (the connector) is not owned and outlives the controller.
    static std::shared_ptr<VLHardwareControllerVSDT> initWithDelegate(
        VLHardwareControllerDelegate* delegate);
    ~VLHardwareControllerVSDT() override;

    std::shared_ptr<VLSerialTransferTransport> serialTxDelegate() const;
    void setSerialTxDelegate(std::shared_ptr<VLSerialTransferTransport> transport);
    // Whether the connector is resetting its ANT side (its state bit 0x04): the session then
    // survives the drop and re-establishment a reset of the serial connection produces.
    void setConnectorResetting(std::function<bool()> isResetting) {
        isResetting_ = std::move(isResetting);
    }
    void setAdapterMaker(AdapterMaker maker) { adapterMaker_ = std::move(maker); }

    // Whether a session with a library face is open now (a new one, or the one kept).
    bool openSession();
    // Ends the session; the ANT controller stays attached (the connector detaches it when the
    // ANT side moves to another transport), so that the next session reaches it again.
    void closeSession() override;
    bool reset() override;
    // The transport's serial connection drops and comes back; its establishment reports the
    // device again.
    bool reportsDeviceAgainAfterReset() const override { return true; }
    bool hasSession() const;
    // The one lock under which received messages are restored and loaded, for the controller's
    // whole life: a message of an ending session and one of the next never load side by side.
    std::mutex& antLock() const { return theAntLock_; }

    // The transport has gone for good (its device disconnected): no serial connection can come
    // back through it, so the session ends and the device is reported gone, also while the
    // connector resets (which would otherwise wait for a re-establishment forever).
    void serialTransportDidGoAway(VLSerialTransferTransport& transport);

    // VLSerialTransferDelegate.
    void serialTransportDidDropSerialConnection(VLSerialTransferTransport& transport) override;
    void serialTransportDidEstablishSerialConnection(VLSerialTransferTransport& transport) override;
    void serialTransportDidEstablishSerialConnectionWithANTChannelStart(
        VLSerialTransferTransport& transport, uint8_t channelStart) override;
    void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport& transport,
                                               const std::vector<uint8_t>& packet) override;

    // VLAntSerialAdapterDelegate.
    void antSerialAdapterDidReceiveMessageForTransmission(
        VLAntSerialAdapter& adapter, const std::vector<uint8_t>& message) override;
    void antSerialAdapterDidReceiveChannelEventFromAntLib(
        VLAntSerialAdapter& adapter, uint8_t event, uint8_t channel,
        const VLAntMessageBuffer& messageData) override;
    void antSerialAdapterDidReceiveResponseFromAntLib(
        VLAntSerialAdapter& adapter, const VLAntMessageBuffer& messageData) override;

  private:
    using Session = VLAntSessionGate::Session;
    explicit VLHardwareControllerVSDT(VLHardwareControllerDelegate* delegate);
    // The session of the adapter a message came through: none unless it is the open one's.
    std::optional<Session> sessionOf(const VLAntSerialAdapter& adapter) const;
    bool isConnectorResetting() const { return isResetting_ && isResetting_(); }
    bool isTransmitter(const VLSerialTransferTransport& transport) const;
    // Closes the session and tells the connector the device is gone.
    void endSession();
    void wrapMessageForAntLib(const std::vector<uint8_t>& message);

    std::function<bool()> isResetting_;
    AdapterMaker adapterMaker_;
    mutable std::mutex mutex_;  // transmitter and adapter
    std::shared_ptr<VLSerialTransferTransport> serialTxDelegate_;
    std::shared_ptr<VLAntSerialAdapter> serialAdapter_;
    std::optional<Session> adapterSession_;  // the session serialAdapter_ carries
    mutable std::mutex theAntLock_;
};
