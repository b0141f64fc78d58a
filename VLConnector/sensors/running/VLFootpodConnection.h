#pragma once
// The application's handle on a footpod (stride sensor): typed snapshots, and on a Bluetooth LE
// sensor the treadmill commands of its running speed and cadence service (NO elsewhere).
// Treadmill answers reach `treadmillDelegate` on the main thread with the outermost connection
// as their first argument.

#include <memory>
#include <mutex>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLFootpodData.h"
#include "VLConnector/sensors/running/VLTreadmillDelegate.h"

class VLBTLEFootpodService;

class VLFootpodConnection : public VLSensorConnection, public VLTreadmillDelegate {
  public:
    VLFootpodConnection();

    // None when the snapshot is missing or of another kind.
    std::shared_ptr<VLFootpodData> getFootpodData() const;
    std::shared_ptr<VLFootpodRawData> getFootpodRawData() const;

    // The Running Speed and Cadence service processor of the Bluetooth LE device, or none.
    std::shared_ptr<VLBTLEFootpodService> rscService() const;

    bool treadmillSetMode(int32_t mode) const;
    bool treadmillReadMode() const;
    bool treadmillSetIncline(float incline) const;
    bool treadmillReadIncline() const;
    bool treadmillSetWorkoutTime(double seconds) const;
    bool treadmillReadWorkoutTime() const;
    bool treadmillSetWorkoutType(int32_t type) const;
    bool treadmillReadWorkoutType() const;

    // Kept in the winning child once there is one. Not owned.
    std::shared_ptr<VLTreadmillDelegate> treadmillDelegate() const;
    void setTreadmillDelegate(std::weak_ptr<VLTreadmillDelegate> delegate);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    // From the service (connection argument none): passed on to treadmillDelegate.
    void fpConnectionDidReceiveCommandResponse(const std::shared_ptr<VLSensorConnection>&,
                                               int32_t response, int32_t status) override;
    void fpConnectionDidReceiveReadModeResponse(const std::shared_ptr<VLSensorConnection>&,
                                                int32_t mode, int32_t status) override;
    void fpConnectionDidReceiveReadInclineResponse(const std::shared_ptr<VLSensorConnection>&,
                                                   float incline, int32_t status) override;
    void fpConnectionDidReceiveReadWorkoutTimeResponse(const std::shared_ptr<VLSensorConnection>&,
                                                       double seconds, int32_t status) override;
    void fpConnectionDidReceiveReadWorkoutTypeResponse(const std::shared_ptr<VLSensorConnection>&,
                                                       int32_t type, int32_t status) override;
    void fpConnectionDidReceiveRefusal(const std::shared_ptr<VLSensorConnection>&, int32_t response,
                                       int32_t status, const VLError* linkError) override;

    // Registers the running speed and cadence service processor and this connection class.
    static void registerProfile();

  private:
    std::shared_ptr<VLFootpodConnection> winningChild() const;
    // The delegate that answers go to: the outermost connection's.
    std::shared_ptr<VLTreadmillDelegate> answerDelegate();

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLTreadmillDelegate> treadmillDelegate_;
};
