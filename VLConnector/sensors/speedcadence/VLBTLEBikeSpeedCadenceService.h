#pragma once
// The Cycling Speed and Cadence service (0x1816): binds the CSC measurement, feature, sensor
// location and SC control point, a temperature measurement when the sensor offers one here, and
// the vendor control point (0xEB8B); builds speed-and-cadence snapshots and forwards odometer and
// gear-ratio answers to its delegate on the main thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/power/VLSensorLocationCh.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceDelegate.h"
#include "VLConnector/sensors/speedcadence/VLCSCControlPointCh.h"
#include "VLConnector/sensors/speedcadence/VLCSCFeatureCh.h"
#include "VLConnector/sensors/speedcadence/VLCSCMeasurementCh.h"
#include "VLConnector/sensors/speedcadence/VLTemperatureMeasurementCh.h"
#include "VLConnector/sensors/speedcadence/VLVorlaCSCControlPointCh.h"

class VLBTLEBikeSpeedCadenceService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1816;

    VLBTLEBikeSpeedCadenceService();
    ~VLBTLEBikeSpeedCadenceService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // A VLBTLEBikeSpeedCadenceData, or none before the first measurement.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;

    // Sets the sensor's odometer to a distance in the user's unit (km, or miles when the
    // settings are not metric). NO without an SC control point, or for a distance that is
    // negative, not a number or beyond the counter.
    bool requestOdometerReset(float distance);
    // Vendor commands: NO without the vendor control point, else its answer.
    bool requestHistoryFrom(uint8_t from, uint8_t to);
    bool sendRecordCommand(uint8_t opCode, uint8_t op,
                           const std::optional<VLCharacteristicDecoder::Bytes>& operands);
    bool setDeviceTime();
    bool setDeviceGearRatioWithNumerator(uint16_t numerator, uint16_t denomonator);
    bool getDeviceGearRatio();

    // Not owned: the connection sets itself while connected and clears itself on disconnect.
    std::shared_ptr<VLBikeSpeedCadenceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLBikeSpeedCadenceDelegate> delegate);

    std::shared_ptr<VLCSCMeasurementCh> cscMeasurementCh() const;
    std::shared_ptr<VLTemperatureMeasurementCh> temperatureMeasurementCh() const;
    std::shared_ptr<VLCSCFeatureCh> cscFeatureCh() const;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh() const;
    std::shared_ptr<VLCSCControlPointCh> cscControlPointCh() const;
    std::shared_ptr<VLVorlaCSCControlPointCh> vlcscControlPointCh() const;

  private:
    void measurementUpdated();
    // A count set asked of the sensor and not yet answered may be taken at any moment, before
    // or after the packets heard meanwhile, and one that ends without its answer may have been:
    // from its ask to its end no wheel count pairs with one heard before it, nor with the last
    // heard before its end (its answer starts the accumulation afresh).
    bool countSetInFlight() const;
    void forgetWheelPairing();
    void controlPointUpdated();
    void vendorControlPointUpdated();
    // A reset or gear-ratio request either control point never had answered is told as a
    // failed answer, a history as the history it gathered (a clock setting is the library's
    // own and has no answer to tell).
    void reportUnansweredRequests(VLControlPointDecoder& controlPoint);
    // On the main thread; posted there without waiting from any other thread.
    void report(std::function<void(VLBikeSpeedCadenceDelegate&)> call);
    void reportOdometerHistory(std::shared_ptr<VLOdometerHistory> history);
    // The control point's history as the application gets it (a report, a snapshot): a copy
    // whose distances use the wheel circumference of the settings now.
    static std::shared_ptr<VLOdometerHistory> handedOutHistory(const VLOdometerHistory& history);

    mutable std::mutex mutex_;  // the decoders (bound on the Bluetooth queue) and the delegate
    std::weak_ptr<VLBikeSpeedCadenceDelegate> delegate_;
    std::shared_ptr<VLCSCMeasurementCh> cscMeasurementCh_;
    std::shared_ptr<VLTemperatureMeasurementCh> temperatureMeasurementCh_;
    std::shared_ptr<VLCSCFeatureCh> cscFeatureCh_;
    std::shared_ptr<VLSensorLocationCh> sensorLocationCh_;
    std::shared_ptr<VLCSCControlPointCh> cscControlPointCh_;
    std::shared_ptr<VLVorlaCSCControlPointCh> vlcscControlPointCh_;
};
