#pragma once
// The application's handle on the raw motion sensor: switches measurement streams on and off
// and passes activation results and accelerometer samples (as events, not snapshots) to its two
// delegates, read through the outermost connection.

#include <memory>
#include <mutex>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorDelegates.h"

class VLBTLEVorlaRawSensorService;

class VLVorlaRawSensorConnection : public VLSensorConnection,
                                   public VLVorlaRawSensorEventSource,
                                   public VLVorlaRawSensorControlEventsDelegate,
                                   public VLVorlaRawSensorMeasurementEventsDelegate {
  public:
    VLVorlaRawSensorConnection();

    // Not owned. Getters answer the outermost connection's values.
    std::shared_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegate() const;
    void setControlEventsDelegate(std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> delegate);
    std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate> measurementEventsDelegate() const;
    void setMeasurementEventsDelegate(
        std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> delegate);

    // The raw sensor service (0xEE04) of the connection's Bluetooth LE device, or none.
    std::shared_ptr<VLBTLEVorlaRawSensorService> vorlaRawSensorService() const;

    // NO without the service or while the connection is being ended, else whether the request
    // was written.
    bool activateMeasurements(const VLMeasurementIdList& ids);
    bool deactivateMeasurements(const VLMeasurementIdList& ids);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    // From the service (main thread), passed on with this connection as the sender.
    void vorlaRawSensorControlDidActivateMeasurements(VLVorlaRawSensorEventSource& sender,
                                                      const std::optional<VLMeasurementIdList>& ids,
                                                      const VLOptionalError& error) override;
    void vorlaRawSensorControlDidDeactivateMeasurements(
        VLVorlaRawSensorEventSource& sender, const std::optional<VLMeasurementIdList>& ids,
        const VLOptionalError& error) override;
    void vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource& sender, uint64_t sampleRate,
        const VLOptionalError& error) override;
    void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        VLVorlaRawSensorEventSource& sender, const VLRawSamplePtr& sample,
        const VLOptionalError& error) override;

    // Registers the raw sensor service processor and this connection class.
    static void registerProfile();

  private:
    std::shared_ptr<VLVorlaRawSensorConnection> outermostRawConnection() const;

    mutable std::mutex delegatesMutex_;
    std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegate_;
    std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> measurementEventsDelegate_;
};
