#pragma once
// The serial transport that carries the ANT bridge over Bluetooth LE (the display service's or
// the serial data transfer service's control point 0xE00A), and the events it reports.
//
// VLSerialTransferTransportDelegate (connections) holds what the sensor connection calls;
// VLSerialTransferTransport adds what the ANT bridge calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VLConnector/connections/VLBTLEDeviceLink.h"

class VLSerialTransferTransport;

// Events of a transport. The transport is passed as first argument. Serial packets arrive on
// the Bluetooth queue, every other event on the main thread. The last three are optional.
class VLSerialTransferDelegate {
  public:
    virtual ~VLSerialTransferDelegate() = default;
    virtual void serialTransportDidDropSerialConnection(VLSerialTransferTransport& transport) = 0;
    virtual void serialTransportDidEstablishSerialConnection(
        VLSerialTransferTransport& transport) = 0;
    virtual void serialTransportDidEstablishSerialConnectionWithANTChannelStart(
        VLSerialTransferTransport& transport, uint8_t channelStart) = 0;
    virtual void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport& transport,
                                                       const std::vector<uint8_t>& packet) = 0;
    virtual void serialTransportDidConnectTransport(VLSerialTransferTransport& transport) {}
    virtual void serialTransportDidDisconnect(VLSerialTransferTransport& transport,
                                              bool interrupted) {}
    virtual void serialTransportDidReceiveBridgeVersion(VLSerialTransferTransport& transport,
                                                        uint8_t version) {}
};

class VLSerialTransferTransport : public VLSerialTransferTransportDelegate {
  public:
    virtual bool enableAntSerialConnection() = 0;
    virtual bool disableAntSerialConnection() = 0;
    virtual bool isTransportConnected() const = 0;
    virtual bool resetAntSerialConnection() = 0;
    virtual bool requestBridgeVersion() = 0;
    virtual bool transmitSerialPacket(const std::vector<uint8_t>& packet) = 0;
    virtual std::shared_ptr<VLSerialTransferDelegate> serialDelegate() const = 0;
    virtual void setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> delegate) = 0;
};

// Where a transport announces itself as able to carry the ANT bridge for a device. The hardware
// connector installs the receiver; without one the announcement goes nowhere (NO).
class VLAntBridgeSupportRegistry {
  public:
    using Registrar =
        std::function<bool(const std::shared_ptr<VLSerialTransferTransport>& transport,
                           const std::string& deviceUUID)>;
    static void setRegistrar(Registrar registrar);
    static bool registerAntBridgeSupport(
        const std::shared_ptr<VLSerialTransferTransport>& transport, const std::string& deviceUUID);
};
