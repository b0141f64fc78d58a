#pragma once
// Answers of a speed and cadence sensor's commands, delivered on the main thread. The service
// passes no connection; the connection puts itself in its place before the application sees it.

#include <cstdint>
#include <memory>

class VLSensorConnection;
class VLOdometerHistory;

class VLBikeSpeedCadenceDelegate {
  public:
    virtual ~VLBikeSpeedCadenceDelegate() = default;
    virtual void cscConnectionDidReceiveOdometerHistory(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLOdometerHistory>& history) = 0;
    virtual void cscConnectionDidResetOdometer(
        const std::shared_ptr<VLSensorConnection>& connection, bool success) = 0;
    virtual void cscConnectionDidReceiveGearRatio(
        const std::shared_ptr<VLSensorConnection>& connection, bool success, uint16_t numerator,
        uint16_t denominator) = 0;
    virtual void cscConnectionDidReceiveSetGearRatioResponse(
        const std::shared_ptr<VLSensorConnection>& connection, bool success) = 0;
};
