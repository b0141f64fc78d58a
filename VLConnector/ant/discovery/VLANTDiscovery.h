#pragma once
// The ANT member of device discovery: asks the ANT controller for a scan and turns every
// device seen into a device record of the discovery, refreshing its signal strength while it
// keeps being seen.

#include <functional>
#include <memory>
#include <vector>

#include "VLConnector/ant/radio/VLAntScanChannel.h"
#include "VLConnector/discovery/VLNetworkDiscovery.h"
#include "VLConnector/sensordata/VLDeviceInformation.h"

class VLAntControllerImpl;

// The record of a device seen on ANT (network 1): built by the registered product
// identification when there is one, else a plain record named after the sensor type.
std::shared_ptr<VLDeviceInformation> VLDeviceInformationForANTDevice(uint8_t deviceType,
                                                                     uint8_t transmissionType,
                                                                     uint16_t deviceId);

class VLANTDiscovery : public VLNetworkDiscovery, public VLAntScanChannelDelegate {
  public:
    // The connector's ANT controller: while ANT is ready (its controllerForNetworkType(1)),
    // else none, asked again every status check until it gives the controller; or the
    // controller at any time, whose scan then waits for a radio being brought up.
    using ControllerProvider = std::function<std::shared_ptr<VLAntControllerImpl>()>;

    explicit VLANTDiscovery(ControllerProvider provider);
    ~VLANTDiscovery() override;

    void discoverSensorTypes(const std::vector<VLSensorType>& types,
                             VLNetworkType network) override;
    void cancelDiscovery() override;
    void statusCheckTimerDidFire() override;
    void antScanChannelDidDiscoverDevice(VLAntScanChannel& channel,
                                         const VLAntDeviceInfo& device) override;

    std::shared_ptr<VLAntControllerImpl> antController() const;
    void setAntController(std::shared_ptr<VLAntControllerImpl> controller);

  private:
    // Asks the controller for a scan, unless it has been asked or ANT is not ready yet.
    void startScanOnceAntIsReady();

    ControllerProvider provider_;
    std::shared_ptr<VLAntControllerImpl> antController_;
    bool scanAsked_ = false;  // this run has asked the controller for its scan
};
