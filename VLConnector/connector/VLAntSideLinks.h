#pragma once
// What the hardware connector uses of the ANT side (ANT controller, ANT USB adapter controller,
// ANT bridge controller), of device discovery and of the REST client. Those subsystems come
// with their own areas; until they are attached the connector runs with the null objects below,
// which answer "nothing there".

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/settings/VLHardwareControllerPrivate.h"
#include "VLConnector/settings/VLMeltraInfo.h"
#include "VLConnector/settings/VLWirelessController.h"

class VLAntController : public VLWirelessController, public VLAntLibClient {
  public:
    virtual void requestCapabilities() = 0;
    virtual bool isInitialized() const = 0;
    virtual void reset() = 0;
    virtual void setNetworkKeys() = 0;
    virtual bool hasSensorsWithData() = 0;
    virtual uint8_t availableChannelCount() const = 0;
    virtual bool resetAllSensorData() = 0;
};

class VLAntBridgeController {
  public:
    virtual ~VLAntBridgeController() = default;
    // 1 no transport, 2 registered but none in use, 3 in use but not enabled, 4 enabled.
    virtual int32_t bridgeState() const = 0;
    virtual bool enableBridge(bool enable) = 0;
    virtual bool isBridgeEnabled() const = 0;
    virtual std::shared_ptr<VLHardwareControllerPrivate> hardwareController() = 0;
    virtual bool checkAvailableTransports() = 0;
    virtual void updateWhitelist(const std::set<std::string>& uuids) = 0;
    virtual bool registerSerialDelegateForBridge(const void* transport,
                                                 const std::string& deviceUUID) = 0;
};

// One running discovery on one network.
class VLDiscoveryManagerLink {
  public:
    virtual ~VLDiscoveryManagerLink() = default;
    virtual void discoverSensorTypes(const std::vector<VLSensorType>& types,
                                     VLNetworkType network) = 0;
    virtual void cancelDiscovery() = 0;
    virtual std::vector<std::shared_ptr<VLConnectionParams>> discoveredConnectionParamOnNetwork(
        VLNetworkType network) = 0;
};

class VLNullAntController : public VLAntController {
  public:
    void setAntLib(std::shared_ptr<VLANTLib>) override {}
    void requestCapabilities() override {}
    bool isInitialized() const override { return false; }
    void reset() override {}
    void setNetworkKeys() override {}
    bool hasSensorsWithData() override { return false; }
    uint8_t availableChannelCount() const override { return 0; }
    bool resetAllSensorData() override { return true; }
};

class VLNullAntBridgeController : public VLAntBridgeController {
  public:
    int32_t bridgeState() const override { return 1; }
    bool enableBridge(bool enable) override {
        enabled_ = enable;
        return false;
    }
    bool isBridgeEnabled() const override { return enabled_; }
    std::shared_ptr<VLHardwareControllerPrivate> hardwareController() override { return nullptr; }
    bool checkAvailableTransports() override { return false; }
    void updateWhitelist(const std::set<std::string>&) override {}
    bool registerSerialDelegateForBridge(const void*, const std::string&) override { return false; }

  private:
    bool enabled_ = false;
};

// The ANT USB adapter controller without an adapter: no session ever opens.
class VLNullUSBHardwareController : public VLHardwareControllerPrivate {
  public:
    using VLHardwareControllerPrivate::VLHardwareControllerPrivate;
};
