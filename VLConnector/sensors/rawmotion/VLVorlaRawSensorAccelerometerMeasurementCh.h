#pragma once
// The raw motion sensor's accelerometer measurement (0xE013, notified): bit-packed samples of
// 10, 12, 16 or 32 bits per axis, with an optional sample rate, 8-bit sample counter and range.
// Samples and rate changes are decoded on the Bluetooth queue and reported on the main thread.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorDelegates.h"

// The header of one notification.
struct VLVorlaRawSensorAccelerometerPacketHeader {
    uint8_t flags = 0;
    std::optional<uint8_t> sampleRate;
    std::optional<uint8_t> sampleCounter;
    std::optional<uint8_t> range;
    bool hasX = false, hasY = false, hasZ = false;
    uint8_t bitsPerAxis = 10;
};

// One unpacked sample: the raw axis values (absent axes 0).
using VLVorlaRawAccelerometerSample = std::array<int32_t, 3>;

class VLVorlaRawSensorAccelerometerMeasurementCh : public VLCharacteristicDecoder,
                                                   public VLVorlaRawSensorEventSource {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE013;

    VLVorlaRawSensorAccelerometerMeasurementCh();
    const char* className() const override { return "VLVorlaRawSensorAccelerometerMeasurementCh"; }

    bool decodeCharacteristicData() override;
    void reset() override;

    // NO for a value that cannot be read (none, no axis, shorter than its header).
    bool unpackDataIntoPacketHeaderInst(VLVorlaRawSensorAccelerometerPacketHeader& header,
                                        std::vector<VLVorlaRawAccelerometerSample>& samples,
                                        size_t& outNumAccelerometerSamplesUnpacked) const;
    // Main thread: reports the pending rate change, then the pending samples in order.
    void dispatchPendingEventsToDelegate(
        const std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate>& delegate);

    std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate> measurementEventsDelegate() const;
    void setMeasurementEventsDelegate(
        std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> delegate);
    uint64_t lastKnownSampleRate() const { return lastKnownSampleRate_; }
    uint8_t lastKNownSampleCounterWrapped() const { return lastKNownSampleCounterWrapped_; }
    bool lastKNownSampleCounterWrappedIsValid() const {
        return lastKNownSampleCounterWrappedIsValid_;
    }
    uint64_t sampleCounterUnwrapped() const { return sampleCounterUnwrapped_; }

  private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> measurementEventsDelegate_;
    uint64_t lastKnownSampleRate_ = 0;
    uint8_t lastKNownSampleCounterWrapped_ = 0;
    bool lastKNownSampleCounterWrappedIsValid_ = false;
    uint64_t sampleCounterUnwrapped_ = 0;
    std::mutex pendingEventStateMutex_;
    std::optional<uint64_t> sampleRateChangeValue_;
    std::vector<VLRawSamplePtr> measurementsBuffer_;
};
