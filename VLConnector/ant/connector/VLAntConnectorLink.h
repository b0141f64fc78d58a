#pragma once
// Plugs the ANT side into the hardware connector: the ANT controller's delegate calls become
// the connector's ANT-controller entry points, and the connector's state answers what the
// channels ask (ANT ready, bridge enabled).
//
//   auto link = std::make_shared<VLAntConnectorLink>();
//   auto ant = VLAntControllerImpl::initWithDelegate(link.get());
//   parts.antController = ant;
//   auto connector = VLHardwareConnector::create(parts);   // or setSharedParts(parts)
//   link->setConnector(connector);
//   // the USB adapter: VLHardwareController::initWithDelegate(connector.get(), ant)

#include <memory>

#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/connector/VLHardwareConnector.h"

class VLAntConnectorLink : public VLAntControllerDelegate {
  public:
    void setConnector(const std::shared_ptr<VLHardwareConnector>& connector);

    void antControllerConnectedDevice(VLAntControllerImpl& controller,
                                      const std::shared_ptr<VLSensorConnection>& c) override;
    void antControllerDisconnectedDevice(VLAntControllerImpl& controller,
                                         const std::shared_ptr<VLSensorConnection>& c) override;
    void antControllerReceivedMeltraInfo(VLAntControllerImpl& controller,
                                         const std::shared_ptr<VLMeltraInfo>& info) override;
    void antControllerDidSetNetworkKeys(VLAntControllerImpl& controller) override;
    void antControllerDidCancelDiscovery(VLAntControllerImpl& controller) override;
    bool isMeltraConnected() const override;
    bool isAntBridgeEnabled() const override;

  private:
    std::shared_ptr<VLHardwareConnector> connector() const;

    mutable std::mutex mutex_;
    std::weak_ptr<VLHardwareConnector> connector_;
};
