#pragma once
// The serial data transfer service (0xEE03): a device whose only serial function is the ANT
// bridge. Binds the serial transfer control point and offers it to the bridge as a transport.

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/transfer/VLSerialTransferLink.h"

class VLBTLESerialDataTransferService : public VLBTLEServiceProcessor,
                                        public VLSerialTransferTransport {
  public:
    static constexpr uint16_t kServiceNumber = 0xEE03;

    VLBTLESerialDataTransferService();
    // Registers the processor for 0xEE03 with the device objects.
    static void registerProcessor();

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                  const CharacteristicPtr& characteristic,
                                                  const Error* error) override;
    void peripheralDidUpdateNotificationStateForCharacteristic(
        const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
        const Error* error) override;
    void reset() override;
    // A transfer measures nothing: what it carries goes on.
    void resetSensorData() override {}

    // VLSerialTransferTransport
    bool enableAntSerialConnection() override { return link_.enableAntSerialConnection(); }
    bool disableAntSerialConnection() override { return link_.disableAntSerialConnection(); }
    bool isTransportConnected() const override { return link_.isTransportConnected(); }
    bool resetAntSerialConnection() override { return link_.resetAntSerialConnection(); }
    bool requestBridgeVersion() override { return link_.requestBridgeVersion(); }
    bool transmitSerialPacket(const std::vector<uint8_t>& packet) override {
        return link_.transmitSerialPacket(packet);
    }
    void transportConnected() override { link_.transportConnected(); }
    void transportDisconnected(bool interrupted) override {
        link_.transportDisconnected(interrupted);
    }
    bool isTransportAvailible() const override { return true; }
    std::shared_ptr<VLSerialTransferDelegate> serialDelegate() const override {
        return link_.serialDelegate();
    }
    void setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> delegate) override {
        link_.setSerialDelegate(std::move(delegate));
    }

    std::shared_ptr<VLVorlaSerialTransferControlPointCh> serialTransferCh() const {
        return link_.controlPoint();
    }
    bool isAntResetPending() const { return link_.isAntResetPending(); }

  private:
    VLSerialTransferLink link_{true};
};
