#pragma once
// The raw motion sensor's events: activation results and accelerometer samples. The decoders,
// the raw sensor service and the raw sensor connection all pass them on, each naming itself as
// the sender. Every operation is optional (empty by default).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/sensordata/VLProperty.h"

using VLOptionalError = std::optional<VLError>;
// Measurement identifiers; 1 is the accelerometer stream.
using VLMeasurementIdList = std::vector<int64_t>;

// Whatever sends raw sensor events (a decoder, the service, the connection).
class VLVorlaRawSensorEventSource {
  public:
    virtual ~VLVorlaRawSensorEventSource() = default;
};

// One accelerometer sample. Values the notification did not carry stay absent.
class VLVorlaRawSensorAccelerometerMeasurementSample {
  public:
    using OptionalU64 = std::optional<uint64_t>;
    using OptionalDouble = std::optional<double>;

    VL_PROPERTY(OptionalU64, sampleIndex, setSampleIndex, std::nullopt)
    VL_PROPERTY(OptionalU64, sampleRate, setSampleRate, std::nullopt)
    VL_PROPERTY(OptionalDouble, xAxisReading, setXAxisReading, std::nullopt)
    VL_PROPERTY(OptionalDouble, yAxisReading, setYAxisReading, std::nullopt)
    VL_PROPERTY(OptionalDouble, zAxisReading, setZAxisReading, std::nullopt)
    // YES when the sensor did not say the range: readings are fractions of full scale.
    VL_PROPERTY(bool, readingRangeIsUnknown, setReadingRangeIsUnknown, false)
};

using VLRawSamplePtr = std::shared_ptr<VLVorlaRawSensorAccelerometerMeasurementSample>;

class VLVorlaRawSensorControlEventsDelegate {
  public:
    virtual ~VLVorlaRawSensorControlEventsDelegate() = default;
    // The identifiers the sensor acted on; none with an error.
    virtual void vorlaRawSensorControlDidActivateMeasurements(
        VLVorlaRawSensorEventSource& sender, const std::optional<VLMeasurementIdList>& ids,
        const VLOptionalError& error) {}
    virtual void vorlaRawSensorControlDidDeactivateMeasurements(
        VLVorlaRawSensorEventSource& sender, const std::optional<VLMeasurementIdList>& ids,
        const VLOptionalError& error) {}
};

class VLVorlaRawSensorMeasurementEventsDelegate {
  public:
    virtual ~VLVorlaRawSensorMeasurementEventsDelegate() = default;
    virtual void vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
        VLVorlaRawSensorEventSource& sender, uint64_t sampleRate, const VLOptionalError& error) {}
    virtual void vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(
        VLVorlaRawSensorEventSource& sender, const VLRawSamplePtr& sample,
        const VLOptionalError& error) {}
};
