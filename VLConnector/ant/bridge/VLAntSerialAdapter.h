#pragma once
// The ANT library over the Bluetooth LE bridge: a library face whose byte port is a shim.
// Frames the library writes leave, in transmit form, through the delegate on the transmit queue
// "VL_SERIAL_ADAPTER_TX"; the library's responses and channel events reach the delegate as ANT
// message buffers on the receive queue "VL_SERIAL_ADAPTER_RX", one message per turn.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "ant_lib/vorla/VLSerialShim.h"

class VLAntSerialAdapter;
class VLSerial;
namespace platform {
class DispatchQueue;
}

class VLAntSerialAdapterDelegate {
  public:
    virtual ~VLAntSerialAdapterDelegate() = default;
    // One message as [L, id, data].
    virtual void antSerialAdapterDidReceiveMessageForTransmission(
        VLAntSerialAdapter& adapter, const std::vector<uint8_t>& message) = 0;
    virtual void antSerialAdapterDidReceiveChannelEventFromAntLib(
        VLAntSerialAdapter& adapter, uint8_t event, uint8_t channel,
        const VLAntMessageBuffer& messageData) = 0;
    virtual void antSerialAdapterDidReceiveResponseFromAntLib(
        VLAntSerialAdapter& adapter, const VLAntMessageBuffer& messageData) = 0;
};

// The shim's transport side: what the framer writes goes to the adapter.
class VLAntSerialShim : public VLSerialShim {
  public:
    VLAntSerialShim(VLAntSerialAdapter* adapter, uint32_t serialNumber)
        : adapter_(adapter), serialNumber_(serialNumber) {}
    uint32_t GetDeviceSerialNumber() override { return serialNumber_; }
    bool WriteBytes(const void* data, uint16_t size) override;

  private:
    VLAntSerialAdapter* adapter_;  // owns the shim
    uint32_t serialNumber_;
};

class VLAntSerialAdapter : public VLANTLibResponseDelegate,
                           public VLANTLibChannelEventDelegate,
                           public std::enable_shared_from_this<VLAntSerialAdapter> {
  public:
    static constexpr const char* kTransmitThreadName = "VL_SERIAL_ADAPTER_TX";
    static constexpr const char* kReceiveThreadName = "VL_SERIAL_ADAPTER_RX";
    static constexpr uint8_t kCapabilitiesMessageId = 0x54;

    // The delegate is not owned: it owns the adapter and closes it before it goes. Nothing when
    // the library face cannot be opened on the shim.
    static std::shared_ptr<VLAntSerialAdapter> initWithDelegate(
        VLAntSerialAdapterDelegate* delegate);
    ~VLAntSerialAdapter() override;
    VLAntSerialAdapter(const VLAntSerialAdapter&) = delete;
    VLAntSerialAdapter& operator=(const VLAntSerialAdapter&) = delete;

    std::shared_ptr<VLANTLib> antLib() const;
    // Loads one restored frame into the shim's queue; false once closed.
    bool forwardMessageToAntLib(const uint8_t* frame, uint8_t length);
    // Idempotent: detaches the delegate, closes the library face, frees port and shim.
    void close();

    // From the shim (the thread that sends the command).
    void marshalAntMessageForTransmit(const uint8_t* frame, uint16_t size);

    // From the library face (its message thread).
    void didReceiveResponse(uint8_t channel, uint8_t messageCode,
                            const uint8_t* responseBuffer) override;
    void didReceiveChannelEvent(uint8_t channel, uint8_t messageCode,
                                const uint8_t* rxBuffer) override;

  private:
    explicit VLAntSerialAdapter(VLAntSerialAdapterDelegate* delegate);
    VLAntSerialAdapterDelegate* currentDelegate();

    mutable std::mutex mutex_;  // delegate, face, port, shim
    VLAntSerialAdapterDelegate* delegate_;
    std::shared_ptr<VLANTLib> antLib_;
    std::unique_ptr<VLAntSerialShim> pclSerialShim_;
    std::unique_ptr<VLSerial> pclSerialObject_;
    std::shared_ptr<platform::DispatchQueue> transmitQueue_;
    std::shared_ptr<platform::DispatchQueue> receiveQueue_;
    std::mutex theEventLock_;
    std::mutex theResponseLock_;
    VLAntMessageBuffer eventBuffer_{};
    VLAntMessageBuffer responseBuffer_{};
    bool closed_ = false;
};
