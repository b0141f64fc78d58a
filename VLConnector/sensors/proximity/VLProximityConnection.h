#pragma once
// The application's handle on a proximity tag (Immediate Alert, Link Loss and TX Power
// services): snapshots, alerts written to the tag, and range monitoring whose alert reaches
// `proximityDelegate` on the main thread with the outermost connection as first argument.

#include <memory>
#include <mutex>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLHealthData.h"
#include "VLConnector/sensors/proximity/VLProximityDelegate.h"

class VLBTLEProximityService;

class VLProximityConnection : public VLSensorConnection, public VLProximityDelegate {
  public:
    VLProximityConnection() : VLSensorConnection(VL_SENSORTYPE_PROXIMITY) {}

    std::shared_ptr<VLProximityData> getProximityData() const;
    // The processor behind the Immediate Alert key (it serves all three services), or none.
    std::shared_ptr<VLBTLEProximityService> proximityService() const;

    // NO without the service, else the service's answer.
    bool isInRange() const;
    bool sendImmediateAlert(int32_t level) const;
    bool setAlertLevel(int32_t level) const;
    // Also NO for a watch (threshold not 0) asked while the connection is being ended.
    bool setProximityAlertThreshold(int32_t threshold, int32_t alertLevel) const;
    bool setProximityMode(int32_t mode) const;

    // Kept in the winning child once there is one. Not owned.
    std::shared_ptr<VLProximityDelegate> proximityDelegate() const;
    void setProximityDelegate(std::weak_ptr<VLProximityDelegate> delegate);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    // Without a child: stops monitoring, then unhooks from the service, then the base.
    void disconnect() override;

    void proximityConnectionProximityAlert(const std::shared_ptr<VLSensorConnection>&,
                                           int32_t alertLevel, int32_t mode,
                                           int32_t signalLoss) override;

    // Registers the processor under the three service numbers and this connection class.
    static void registerProfile();

  private:
    std::shared_ptr<VLProximityDelegate> answerDelegate();
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLProximityDelegate> proximityDelegate_;
};
