#pragma once
// The Heart Rate service (0x180D): binds the measurement and body-sensor-location
// characteristics and builds heart-rate snapshots from them.
//
// The strap's session control point (0xE011) and motion-analysis characteristic (0xE010/0xE00E)
// are not bound by this build: strap commands answer that they could not be sent.

#include <memory>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/heartrate/VLHeartrateMeasurementCh.h"

class VLBTLEHeartrateService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x180D;

    VLBTLEHeartrateService();
    ~VLBTLEHeartrateService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;
    void reset() override;

    void clearRRIntervalCache();
    // Seconds since 2001-01-01 of the last motion record; -1 without a motion decoder.
    double motionAnalysisLastDataTime() const { return -1; }
    bool pulsrxCpSetDeviceTimePerformed() const { return pulsrxCpSetDeviceTimePerformed_; }
    void setPulsrxCpSetDeviceTimePerformed(bool v) { pulsrxCpSetDeviceTimePerformed_ = v; }

    std::shared_ptr<VLHeartrateMeasurementCh> hrMeasurementCh() const;
    std::shared_ptr<VLBodySensorLocationCh> bodySensorLocationCh() const;

  private:
    mutable std::mutex decodersMutex_;  // binding happens on the Bluetooth queue
    std::shared_ptr<VLHeartrateMeasurementCh> hrMeasurementCh_;
    std::shared_ptr<VLBodySensorLocationCh> bodySensorLocationCh_;
    bool pulsrxCpSetDeviceTimePerformed_ = false;
};
