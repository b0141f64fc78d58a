#pragma once
// A radio stack for the ANT side's tests (simulated chip, ANT library on its manual clock, USB
// hardware controller, ANT controller) with a stand-in connector.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/ant/radio/VLHardwareController.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ant/SimAntAir.h"
#include "sim/ant/SimAntPort.h"
#include "sim/ant/SimAntWorld.h"

// The connector's part: the hardware controller's delegate and the ANT controller's delegate,
// doing what the connector does on each (capabilities, pool rebuild, keys, ready).
class StandInConnector : public VLHardwareControllerDelegate, public VLAntControllerDelegate {
  public:
    std::shared_ptr<VLAntControllerImpl> controller;
    bool ready = false;
    bool bridgeEnabled = false;
    int adapterReports = 0, disconnects = 0, keysDone = 0, cancels = 0;
    std::vector<std::shared_ptr<VLSensorConnection>> connected, closed;
    std::shared_ptr<VLMeltraInfo> info;

    void hardwareController(VLHardwareControllerPrivate*, std::shared_ptr<VLMeltraInfo>) override;
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate*) override;
    bool hardwareControllerReset() override { return true; }

    void antControllerConnectedDevice(VLAntControllerImpl&,
                                      const std::shared_ptr<VLSensorConnection>& c) override;
    void antControllerDisconnectedDevice(VLAntControllerImpl&,
                                         const std::shared_ptr<VLSensorConnection>& c) override;
    void antControllerReceivedMeltraInfo(VLAntControllerImpl&,
                                         const std::shared_ptr<VLMeltraInfo>& i) override;
    void antControllerDidSetNetworkKeys(VLAntControllerImpl&) override;
    void antControllerDidCancelDiscovery(VLAntControllerImpl&) override { ++cancels; }
    bool isMeltraConnected() const override { return ready; }
    bool isAntBridgeEnabled() const override { return bridgeEnabled; }
};

// A connect request on ANT+ for a sensor type, with the given devices (none: a wildcard).
std::shared_ptr<VLConnectionParams> antPlusRequest(VLSensorType type,
                                                   std::vector<uint16_t> devices = {},
                                                   uint16_t searchTimeout = 0);

// The built-in world's sensors, keyed for this system's ANT+ network key.
std::vector<simant::SimSensor> worldSensors();

class RadioStack {
  public:
    explicit RadioStack(uint8_t channels = 8);
    // The stick's chip on a stretch of air that other simulated radios share.
    RadioStack(uint8_t channels, const std::shared_ptr<simant::SimAntAir>& air);
    ~RadioStack();

    // Runs both clocks in 10 ms steps until the condition holds (at most `limitMs` of radio
    // time); whether it held.
    bool pumpUntil(const std::function<bool()>& done, uint32_t limitMs = 20000);
    void pumpFor(uint32_t ms);
    // Moves only the radio's clock, in 10 ms steps, each until the library's threads sleep:
    // what the stick sends meanwhile waits on the hardware controller's receive queue, which
    // nothing runs.
    void radioOnlyFor(uint32_t ms);
    bool openAndWaitReady();

    ManualDSIClock dsi;  // first: the library's threads use it until the end
    platform::ManualRuntime runtime;
    std::shared_ptr<simant::SimAntChip> chip;
    std::unique_ptr<simant::SimAntPort> port;
    StandInConnector connector;
    std::shared_ptr<VLAntControllerImpl> controller;
    std::shared_ptr<VLHardwareController> hardware;
};
