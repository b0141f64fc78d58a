#pragma once
// The application's handle on a combined speed and cadence sensor: typed snapshots, and the
// odometer and gear-ratio commands of the Bluetooth LE sensor's speed and cadence service
// (NO without that service: there is no ANT+ path; NO while the connection is being ended).
// Answers reach `cscDelegate` on the main thread with the outermost connection as their first
// argument.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceDelegate.h"

class VLBTLEBikeSpeedCadenceService;

class VLBikeSpeedCadenceConnection : public VLSensorConnection, public VLBikeSpeedCadenceDelegate {
  public:
    VLBikeSpeedCadenceConnection();

    // None when the snapshot is missing or of another kind.
    std::shared_ptr<VLBikeSpeedCadenceData> getBikeSpeedCadenceData() const;
    std::shared_ptr<VLBikeSpeedCadenceRawData> getBikeSpeedCadenceRawData() const;
    // The Bluetooth LE snapshot with the sensor's extras (temperature, odometer history).
    std::shared_ptr<VLBTLEBikeSpeedCadenceData> getCSCData() const;

    // The Cycling Speed and Cadence service processor of the Bluetooth LE device, or none.
    std::shared_ptr<VLBTLEBikeSpeedCadenceService> cscService() const;

    bool requestOdometerHistoryFrom(uint8_t from, uint8_t to) const;
    bool requestOdometerReset(float distance) const;
    bool sendRecordCommand(int32_t command, int32_t op,
                           const std::optional<std::vector<uint8_t>>& operands) const;
    bool setDeviceTime() const;
    bool setDeviceGearRatioWithNumerator(uint16_t numerator, uint16_t denomonator) const;
    bool getDeviceGearRatio() const;

    // Kept in the winning child once there is one. Not owned.
    std::shared_ptr<VLBikeSpeedCadenceDelegate> cscDelegate() const;
    void setCscDelegate(std::weak_ptr<VLBikeSpeedCadenceDelegate> delegate);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    // From the service (connection argument none): passed on to cscDelegate.
    void cscConnectionDidReceiveOdometerHistory(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLOdometerHistory>& history) override;
    void cscConnectionDidResetOdometer(const std::shared_ptr<VLSensorConnection>& connection,
                                       bool success) override;
    void cscConnectionDidReceiveGearRatio(const std::shared_ptr<VLSensorConnection>& connection,
                                          bool success, uint16_t numerator,
                                          uint16_t denominator) override;
    void cscConnectionDidReceiveSetGearRatioResponse(
        const std::shared_ptr<VLSensorConnection>& connection, bool success) override;

    // Registers the speed and cadence service processor and the three connection classes.
    static void registerProfile();

  private:
    std::shared_ptr<VLBikeSpeedCadenceConnection> winningChild() const;
    // The service the requests go to: none while the connection is being ended.
    std::shared_ptr<VLBTLEBikeSpeedCadenceService> commandService() const;
    // The delegate that answers go to: the outermost connection's, which a child inherits.
    std::shared_ptr<VLBikeSpeedCadenceDelegate> answerDelegate();

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLBikeSpeedCadenceDelegate> cscDelegate_;
};
