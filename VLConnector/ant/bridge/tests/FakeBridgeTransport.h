#pragma once
// A bridge transport that records every request; tests answer for the device.

#include <memory>
#include <vector>

#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"

class FakeBridgeTransport : public VLSerialTransferTransport {
  public:
    int enables = 0, disables = 0, versionRequests = 0, resets = 0;
    bool connected = false;
    std::vector<std::vector<uint8_t>> sent;

    bool enableAntSerialConnection() override { return ++enables, true; }
    bool disableAntSerialConnection() override { return ++disables, true; }
    bool isTransportConnected() const override { return connected; }
    bool resetAntSerialConnection() override { return ++resets, true; }
    bool requestBridgeVersion() override { return ++versionRequests, true; }
    bool transmitSerialPacket(const std::vector<uint8_t>& packet) override {
        sent.push_back(packet);
        return true;
    }
    std::shared_ptr<VLSerialTransferDelegate> serialDelegate() const override { return delegate; }
    void setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> d) override {
        delegate = std::move(d);
    }
    void transportConnected() override { connected = true; }
    void transportDisconnected(bool) override { connected = false; }
    bool isTransportAvailible() const override { return true; }

    std::shared_ptr<VLSerialTransferDelegate> delegate;
};
