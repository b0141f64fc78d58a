#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorAccelerometerMeasurementCh.h"

#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint8_t kFlagRate = 0x01;
constexpr uint8_t kFlagCounter = 0x02;
constexpr uint8_t kFlagRange = 0x04;
constexpr uint8_t kFlagX = 0x08;
constexpr uint8_t kFlagY = 0x10;
constexpr uint8_t kFlagZ = 0x20;
constexpr uint8_t kWidths[4] = {10, 12, 16, 32};

// The next `width` bits of the stream, most significant first, sign-extended.
int32_t takeBits(std::span<const uint8_t> data, uint64_t& bitPosition, uint8_t width) {
    uint64_t value = 0;
    for (uint8_t i = 0; i < width; ++i, ++bitPosition) {
        uint8_t byte = data[bitPosition / 8];
        value = (value << 1) | ((byte >> (7 - bitPosition % 8)) & 1);
    }
    if (width < 64 && (value & (uint64_t{1} << (width - 1))))
        value |= ~uint64_t{0} << width;
    return static_cast<int32_t>(static_cast<int64_t>(value));
}

}  // namespace

VLVorlaRawSensorAccelerometerMeasurementCh::VLVorlaRawSensorAccelerometerMeasurementCh() {
    setCharacteristicType(kCharacteristicNumber);
}

std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate>
VLVorlaRawSensorAccelerometerMeasurementCh::measurementEventsDelegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return measurementEventsDelegate_.lock();
}

void VLVorlaRawSensorAccelerometerMeasurementCh::setMeasurementEventsDelegate(
    std::weak_ptr<VLVorlaRawSensorMeasurementEventsDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    measurementEventsDelegate_ = std::move(delegate);
}

void VLVorlaRawSensorAccelerometerMeasurementCh::reset() {
    VLCharacteristicDecoder::reset();
    lastKnownSampleRate_ = 0;
    lastKNownSampleCounterWrapped_ = 0;
    lastKNownSampleCounterWrappedIsValid_ = false;
    sampleCounterUnwrapped_ = 0;
    std::lock_guard<std::mutex> lock(pendingEventStateMutex_);
    sampleRateChangeValue_.reset();
    measurementsBuffer_.clear();
}

bool VLVorlaRawSensorAccelerometerMeasurementCh::unpackDataIntoPacketHeaderInst(
    VLVorlaRawSensorAccelerometerPacketHeader& header,
    std::vector<VLVorlaRawAccelerometerSample>& samples,
    size_t& outNumAccelerometerSamplesUnpacked) const {
    outNumAccelerometerSamplesUnpacked = 0;
    samples.clear();
    std::span<const uint8_t> value = characteristicValue();
    if (value.empty())
        return false;
    size_t position = 0;
    header.flags = value[position++];
    auto optionalByte = [&](uint8_t flag, std::optional<uint8_t>& field) {
        if (!(header.flags & flag))
            return true;
        if (position >= value.size())
            return false;
        field = value[position++];
        return true;
    };
    if (!optionalByte(kFlagRate, header.sampleRate) ||
        !optionalByte(kFlagCounter, header.sampleCounter) ||
        !optionalByte(kFlagRange, header.range)) {
        return false;  // shorter than its header
    }
    header.hasX = header.flags & kFlagX;
    header.hasY = header.flags & kFlagY;
    header.hasZ = header.flags & kFlagZ;
    header.bitsPerAxis = kWidths[header.flags >> 6];
    const unsigned axes = unsigned{header.hasX} + header.hasY + header.hasZ;
    if (axes == 0)
        return false;  // no sample size to read with
    const uint64_t bitsPerSample = uint64_t{header.bitsPerAxis} * axes;
    std::span<const uint8_t> data = value.subspan(position);
    uint64_t bitsLeft = uint64_t{data.size()} * 8;
    uint64_t bitPosition = 0;
    // Bits left over that do not make a whole sample are ignored.
    while (bitsLeft >= bitsPerSample && bitsLeft > 0) {
        VLVorlaRawAccelerometerSample sample{};
        const bool present[3] = {header.hasX, header.hasY, header.hasZ};
        for (int axis = 0; axis < 3; ++axis) {
            if (!present[axis])
                continue;
            sample[axis] = takeBits(data, bitPosition, header.bitsPerAxis);
            bitsLeft -= header.bitsPerAxis;
        }
        samples.push_back(sample);
    }
    outNumAccelerometerSamplesUnpacked = samples.size();
    return true;
}

bool VLVorlaRawSensorAccelerometerMeasurementCh::decodeCharacteristicData() {
    VLVorlaRawSensorAccelerometerPacketHeader header;
    std::vector<VLVorlaRawAccelerometerSample> raw;
    size_t count = 0;
    if (!unpackDataIntoPacketHeaderInst(header, raw, count)) {
        VL_DEBUG_LOG("%s: %u bytes cannot be read; ignored", description().c_str(),
                     characteristicDataLength());
        return false;
    }
    if (header.sampleRate && *header.sampleRate != lastKnownSampleRate_) {
        lastKnownSampleRate_ = *header.sampleRate;
        // Samples of the old rate not yet reported are dropped with the change.
        std::lock_guard<std::mutex> lock(pendingEventStateMutex_);
        sampleRateChangeValue_ = lastKnownSampleRate_;
        measurementsBuffer_.clear();
    }
    if (header.sampleCounter) {
        uint8_t increment =
            lastKNownSampleCounterWrappedIsValid_
                ? static_cast<uint8_t>(*header.sampleCounter - lastKNownSampleCounterWrapped_)
                : 0;
        lastKNownSampleCounterWrapped_ = *header.sampleCounter;
        lastKNownSampleCounterWrappedIsValid_ = true;
        sampleCounterUnwrapped_ += increment;
    }
    const double fullScale = static_cast<double>(uint64_t{1} << (header.bitsPerAxis - 1));
    // A range of 0 says nothing about the scale: read as without a range.
    const bool rangeKnown = header.range && *header.range > 0;
    const double divisor = rangeKnown ? fullScale / *header.range : fullScale;

    std::vector<VLRawSamplePtr> samples;
    const bool present[3] = {header.hasX, header.hasY, header.hasZ};
    for (size_t i = 0; i < count; ++i) {
        auto sample = std::make_shared<VLVorlaRawSensorAccelerometerMeasurementSample>();
        if (header.sampleRate)
            sample->setSampleRate(lastKnownSampleRate_);
        if (header.sampleCounter)
            sample->setSampleIndex(sampleCounterUnwrapped_ + i);
        if (present[0])
            sample->setXAxisReading(raw[i][0] / divisor);
        if (present[1])
            sample->setYAxisReading(raw[i][1] / divisor);
        if (present[2])
            sample->setZAxisReading(raw[i][2] / divisor);
        sample->setReadingRangeIsUnknown(!rangeKnown);
        samples.push_back(sample);
    }
    {
        std::lock_guard<std::mutex> lock(pendingEventStateMutex_);
        measurementsBuffer_.insert(measurementsBuffer_.end(), samples.begin(), samples.end());
    }
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto delegate = measurementEventsDelegate();
    platform::DispatchQueue::main()->async([weak, delegate] {
        if (auto self = weak.lock())
            static_cast<VLVorlaRawSensorAccelerometerMeasurementCh&>(*self)
                .dispatchPendingEventsToDelegate(delegate);
    });
    setHasData(true);
    return true;
}

void VLVorlaRawSensorAccelerometerMeasurementCh::dispatchPendingEventsToDelegate(
    const std::shared_ptr<VLVorlaRawSensorMeasurementEventsDelegate>& delegate) {
    std::optional<uint64_t> rateChange;
    std::vector<VLRawSamplePtr> samples;
    {
        std::lock_guard<std::mutex> lock(pendingEventStateMutex_);
        rateChange = sampleRateChangeValue_;
        sampleRateChangeValue_.reset();
        samples.swap(measurementsBuffer_);
    }
    if (!delegate)
        return;
    if (rateChange)
        delegate->vorlaRawSensorMeasurementDidDetectAccelerometerMeasurementSampleRateChange(
            *this, *rateChange, std::nullopt);
    for (const auto& sample : samples)
        delegate->vorlaRawSensorMeasurementDidReceiveAccelerometerMeasurement(*this, sample,
                                                                              std::nullopt);
}
