#pragma once
// The Glucose service (0x1808): decodes measurements, their context and the meter's features;
// hands every measurement to its delegate at once as a complete record, and passes Record
// Access Control Point commands and answers through.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/health/VLGlucoseCharacteristics.h"
#include "VLConnector/sensors/health/VLGlucoseDelegates.h"

class VLBTLEGlucoseService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1808;

    VLBTLEGlucoseService();

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // A VLBTLEGlucoseData from every decoder that has data; none when none has.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;

    // Writes [opcode, operator, operands...]; NO without a control point or when not written.
    bool sendRecordCommand(uint8_t opCode, uint8_t op,
                           const std::optional<std::vector<uint8_t>>& operands);

    // Not owned: the glucose connection sets itself while connected.
    std::shared_ptr<VLBTLEGlucoseDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLBTLEGlucoseDelegate> delegate);

    std::shared_ptr<VLGlucoseMeasurementCh> glucoseMeasurementCh() const;
    std::shared_ptr<VLGlucoseMeasurementContextCh> glucoseMeasurementContextCh() const;
    std::shared_ptr<VLGlucoseFeatureCh> glucoseFeatureCh() const;
    std::shared_ptr<VLRecordAccessControlPointCh> recordAccessControlPointCh() const;

  private:
    // On the main thread; posted there without waiting from any other thread.
    void delegateReceiveRecord(std::shared_ptr<VLBTLEGlucoseData> record);
    void delegateCommandResponse(int32_t opCode, std::vector<uint8_t> payload);

    mutable std::mutex mutex_;  // the decoders (bound on the Bluetooth queue) and the delegate
    std::weak_ptr<VLBTLEGlucoseDelegate> delegate_;
    std::shared_ptr<VLGlucoseMeasurementCh> glucoseMeasurementCh_;
    std::shared_ptr<VLGlucoseMeasurementContextCh> glucoseMeasurementContextCh_;
    std::shared_ptr<VLGlucoseFeatureCh> glucoseFeatureCh_;
    std::shared_ptr<VLRecordAccessControlPointCh> recordAccessControlPointCh_;
};
