#pragma once
// Connections of health devices: the Bluetooth LE thermometer and blood-pressure monitor (data
// only), the Bluetooth LE glucose meter with its record access commands, and the ANT continuous
// glucose monitor.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensordata/VLHealthData.h"
#include "VLConnector/sensors/health/VLGlucoseDelegates.h"

class VLBTLEHealthThermometerService;
class VLBTLEBloodPressureService;
class VLBTLEGlucoseService;

class VLHealthThermometerConnection : public VLSensorConnection {
  public:
    VLHealthThermometerConnection() : VLSensorConnection(VL_SENSORTYPE_HEALTH_THERMOMETER) {}
    std::shared_ptr<VLHealthThermometerData> getHealthThermometerData() const;
    std::shared_ptr<VLBTLEHealthThermometerService> healthThermometerService() const;
};

class VLBloodPressureConnection : public VLSensorConnection {
  public:
    VLBloodPressureConnection() : VLSensorConnection(VL_SENSORTYPE_BLOOD_PRESSURE) {}
    std::shared_ptr<VLBloodPressureData> getBloodPressureData() const;
    std::shared_ptr<VLBTLEBloodPressureService> bloodPressureService() const;
};

class VLBTLEGlucoseConnection : public VLSensorConnection, public VLBTLEGlucoseDelegate {
  public:
    VLBTLEGlucoseConnection() : VLSensorConnection(VL_SENSORTYPE_BTLE_GLUCOSE) {}
    std::shared_ptr<VLBTLEGlucoseData> getGlucoseData() const;
    std::shared_ptr<VLBTLEGlucoseService> glucoseService() const;

    // NO without the service, or for an opcode or operator that is not one byte.
    bool sendRecordCommand(int32_t command, int32_t op,
                           const std::optional<std::vector<uint8_t>>& operands) const;

    // Kept in the winning child once there is one. Not owned.
    std::shared_ptr<VLBTLEGlucoseDelegate> glucoseDelegate() const;
    void setGlucoseDelegate(std::weak_ptr<VLBTLEGlucoseDelegate> delegate);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>&,
                                           const std::shared_ptr<VLBTLEGlucoseData>&) override;
    void glucoseConnectionDidReceiveCommandResponse(const std::shared_ptr<VLSensorConnection>&,
                                                    int32_t response,
                                                    const std::vector<uint8_t>& data) override;

  private:
    std::shared_ptr<VLBTLEGlucoseDelegate> answerDelegate();
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLBTLEGlucoseDelegate> glucoseDelegate_;
};

class VLGlucoseConnection : public VLSensorConnection, public VLGlucoseDelegate {
  public:
    VLGlucoseConnection() : VLSensorConnection(VL_SENSORTYPE_GLUCOSE) {}
    std::shared_ptr<VLGlucoseData> getGlucoseData() const;
    // The connection's device when it is the ANT glucose monitor decoder, else none.
    std::shared_ptr<VLGlucoseSensorLink> glucoseSensor() const;

    // The decoder's answer; NO without the decoder.
    bool setAlertLevelsRising(int32_t rising, int32_t falling, uint16_t highGlucose,
                              uint16_t lowGlucose) const;
    bool setPermissionKey(const std::vector<uint8_t>& key, const std::vector<uint8_t>& txId) const;

    std::shared_ptr<VLGlucoseDelegate> glucoseDelegate() const;
    void setGlucoseDelegate(std::weak_ptr<VLGlucoseDelegate> delegate);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>&,
                                           const std::shared_ptr<VLGlucoseData>&) override;

  private:
    std::shared_ptr<VLGlucoseDelegate> answerDelegate();
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLGlucoseDelegate> glucoseDelegate_;
};

// Registers the thermometer, blood-pressure and glucose service processors and the four
// connection classes.
void VLRegisterHealthProfiles();
