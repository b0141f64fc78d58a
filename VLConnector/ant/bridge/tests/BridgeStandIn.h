#pragma once
// Stands in for the connector and the ANT controller's owners around the serial-transfer hardware
// controller: counts its reports and keeps the raw messages it hands over.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "VLConnector/ant/bridge/VLHardwareControllerVSDT.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"

struct BridgeStandIn : VLHardwareControllerDelegate,
                       VLAntControllerDelegate,
                       VLAntReceiverDelegate {
    int connectedReports = 0, disconnects = 0;
    std::vector<std::vector<uint8_t>> raw;
    void hardwareController(VLHardwareControllerPrivate*, std::shared_ptr<VLMeltraInfo>) override {
        ++connectedReports;
    }
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate*) override {
        ++disconnects;
    }
    bool hardwareControllerReset() override { return true; }
    void antControllerConnectedDevice(VLAntControllerImpl&,
                                      const std::shared_ptr<VLSensorConnection>&) override {}
    void antControllerDisconnectedDevice(VLAntControllerImpl&,
                                         const std::shared_ptr<VLSensorConnection>&) override {}
    void antControllerReceivedMeltraInfo(VLAntControllerImpl&,
                                         const std::shared_ptr<VLMeltraInfo>&) override {}
    void antControllerDidSetNetworkKeys(VLAntControllerImpl&) override {}
    void antControllerDidCancelDiscovery(VLAntControllerImpl&) override {}
    bool isMeltraConnected() const override { return false; }
    bool isAntBridgeEnabled() const override { return true; }
    void antMessageReceived(const std::array<uint8_t, 16>& message) override {
        raw.emplace_back(message.begin(), message.end());
    }
};
