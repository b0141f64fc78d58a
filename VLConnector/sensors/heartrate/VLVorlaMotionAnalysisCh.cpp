#include "VLConnector/sensors/heartrate/VLVorlaMotionAnalysisCh.h"

#include <cmath>
#include <functional>
#include <type_traits>

#include "VLConnector/calibration/VLFilter.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/calibration/VLVorlaRunningSmoothness.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {

constexpr double kSmoothingFactor = 0.125;
constexpr int kSmoothingInitialAverage = 5;
constexpr double kLowestCadence = 45;
constexpr uint32_t k24BitMask = 0xFFFFFF;
// Motions a second no one makes (steps, pedal strokes, repetitions), and the few a count may
// run ahead of its notification's arrival.
constexpr double kMotionsBeyondReach = 10;
constexpr double kMotionsAhead = 4;

// The motions between two counts that roll over at range. A count that went back (a device
// that started counting again, a reading out of order) is no rollover: a difference of more than
// half the range that the time between the two notifications could not hold is no motion.
uint16_t motionsBetween(uint16_t previous, uint16_t latest, uint32_t range, double seconds) {
    const auto delta = static_cast<uint16_t>((latest - previous) & (range - 1));
    const bool wentBack =
        delta > range / 2 && delta > seconds * kMotionsBeyondReach + kMotionsAhead;
    return wentBack ? 0 : delta;
}

// 4 and anything above 7 are not activities the decoder knows.
int64_t knownActivity(int64_t type) {
    return type == 4 || type > 7 || type < 0 ? 0 : type;
}

}  // namespace

VLVorlaMotionAnalysisCh::VLVorlaMotionAnalysisCh() {
    setCharacteristicType(kCharacteristicNumber);
    reset();
}

VLVorlaMotionAnalysisCh::~VLVorlaMotionAnalysisCh() = default;

std::mutex& VLVorlaMotionAnalysisCh::motionAnalysisSampleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<VLVorlaMotionAnalysisCh> VLVorlaMotionAnalysisCh::initWithCharacteristic(
    std::shared_ptr<platform::ble::Characteristic> characteristic,
    std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType) {
    auto decoder = make<VLVorlaMotionAnalysisCh>();
    decoder->setShouldPerformInitalRead(true);
    if (characteristic)
        decoder->setLayout(VLUUIDServices::shortUUID(characteristic->uuid()));
    decoder->reinitializeWithCharacteristic(std::move(characteristic), std::move(peripheral),
                                            updateType);
    return decoder;
}

void VLVorlaMotionAnalysisCh::reset() {
    VLCharacteristicDecoder::reset();
    lastDataTime_ = 0;
    timestampPreviousMotion_ = VLTimestamp();
    timestampPreviousMotion_.setDataTime(0);
    timestampPreviousMotion_.setRolloverTime(64);
    timestampPreviousMotion_.setUnitFactor(1024);
    timestampPreviousMotion_.setRolloverOverflow(true);
    {
        std::lock_guard<std::mutex> lock(motionAnalysisSampleMutex());
        motionAnalysisSample_.reset();
        motionAnalysisSampleCached_.reset();
    }
    motionCountAccumulator_ = 0;
    indoorCyclingSittingTimeAccumulator_ = 0;
    indoorCyclingStandingTimeAccumulator_ = 0;
    xCountingMovingTimeAccumulator_ = 0;
    xCountingCorrectPositionHeldTimeAccumulator_ = 0;
    xCountingIncorrectPositionHeldTimeAccumulator_ = 0;
    latest_ = {};
    previous_ = {};
    auto filter = [] {
        return std::make_unique<VLExponentialSmoothingFilter>(kSmoothingFactor,
                                                              kSmoothingInitialAverage);
    };
    smoothingFilterJerkX_ = filter();
    smoothingFilterJerkY_ = filter();
    smoothingFilterJerkZ_ = filter();
    smoothingFilterGCT_ = filter();
    smoothingFilterVertOscillation_ = filter();
    setHasData(false);
}

std::shared_ptr<VLVorlaMotionAnalysisData> VLVorlaMotionAnalysisCh::getMotionAnalysisData() const {
    std::lock_guard<std::mutex> lock(motionAnalysisSampleMutex());
    return motionAnalysisSampleCached_;
}

// ---- reading a notification ----

namespace {

// A field that follows when its bit of the flags byte is set, read at the field's width.
template <class T>
void readFlagged(VLByteReader& r, uint8_t flags, uint8_t bit, bool& included, T& field) {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    if (!(flags & bit))
        return;
    included = true;
    if constexpr (std::is_same_v<T, uint8_t>)
        field = r.unpackUInt8();
    else
        field = r.unpackUInt16();
}

// The activity blocks, each opened by its own flags byte.
void readRunning(VLByteReader& r, VLVorlaMotionAnalysisChData& d) {
    uint8_t flags = r.unpackUInt8();
    if (flags & 0x01) {
        d.runningSquaredJerkIncluded = true;
        d.runningSquaredJerkX = r.unpackUInt32From24Bit();
        d.runningSquaredJerkY = r.unpackUInt32From24Bit();
        d.runningSquaredJerkZ = r.unpackUInt32From24Bit();
    }
    readFlagged(r, flags, 0x02, d.runningGctIncluded, d.runningGct);
    readFlagged(r, flags, 0x04, d.runningVerticalOscIncluded, d.runningVerticalOsc);
    d.runningIsRunningStatus = flags & 0x80;
}

void readIndoorCycling(VLByteReader& r, VLVorlaMotionAnalysisChData& d) {
    uint8_t flags = r.unpackUInt8();
    readFlagged(r, flags, 0x01, d.indoorCyclingTrunkAngleIncluded, d.indoorCyclingTrunkAngle);
    readFlagged(r, flags, 0x02, d.indoorCyclingRiderPositionIncluded, d.indoorCyclingRiderPosition);
    readFlagged(r, flags, 0x04, d.indoorCyclingCumulativeSittingTimeIncluded,
                d.indoorCyclingCumulativeSittingTime);
    readFlagged(r, flags, 0x08, d.indoorCyclingCumulativeStandingTimeIncluded,
                d.indoorCyclingCumulativeStandingTime);
}

void readXCounting(VLByteReader& r, VLVorlaMotionAnalysisChData& d) {
    uint8_t flags = r.unpackUInt8();
    readFlagged(r, flags, 0x01, d.xCountingCumulativeMovingTimeIncluded,
                d.xCountingCumulativeMovingTime);
    readFlagged(r, flags, 0x02, d.xCountingCumulativeCorrectPositionHeldTimeIncluded,
                d.xCountingCumulativeCorrectPositionHeldTime);
    readFlagged(r, flags, 0x04, d.xCountingCumulativeIncorrectPositionHeldTimeIncluded,
                d.xCountingCumulativeIncorrectPositionHeldTime);
    readFlagged(r, flags, 0x08, d.xCountingCurrentDeviceOrientationIncluded,
                d.xCountingCurrentDeviceOrientation);
}

void readElliptical(VLByteReader& r, VLVorlaMotionAnalysisChData& d) {
    uint8_t flags = r.unpackUInt8();
    readFlagged(r, flags, 0x01, d.ellipticalInstantaneousSpeedIncluded,
                d.ellipticalInstantaneousSpeed);
}

}  // namespace

void VLVorlaMotionAnalysisCh::unpackDataOfMoreFieldsForActivityTypeRunning(
    VLByteReader& reader, VLVorlaMotionAnalysisChData& data) {
    readRunning(reader, data);
}
void VLVorlaMotionAnalysisCh::unpackDataOfMoreFieldsForActivityTypeIndoorCycling(
    VLByteReader& reader, VLVorlaMotionAnalysisChData& data) {
    readIndoorCycling(reader, data);
}
void VLVorlaMotionAnalysisCh::unpackDataOfMoreFieldsForActivityTypeXCounting(
    VLByteReader& reader, VLVorlaMotionAnalysisChData& data) {
    readXCounting(reader, data);
}
void VLVorlaMotionAnalysisCh::unpackDataOfMoreFieldsForActivityTypeElliptical(
    VLByteReader& reader, VLVorlaMotionAnalysisChData& data) {
    readElliptical(reader, data);
}

bool VLVorlaMotionAnalysisCh::unpackData() {
    if (characteristicType() == kLegacyCharacteristicNumber)
        return unpackDataForLegacyFormat();
    return takeNotification([](VLByteReader& reader, VLVorlaMotionAnalysisChData& data) {
        uint8_t flags = reader.unpackUInt8();
        int64_t type = (flags & 0x01) ? reader.unpackUInt16() : reader.unpackUInt8();
        if (flags & 0x02) {
            data.motionCountInformationIncluded = true;
            data.motionCountFieldIsUint8 = flags & 0x04;
            data.motionCount =
                data.motionCountFieldIsUint8 ? reader.unpackUInt8() : reader.unpackUInt16();
            data.motionCountUpdateTime1024 = reader.unpackUInt16();
        }
        readFlagged(reader, flags, 0x08, data.tapCountIncluded, data.tapCount);
        // Fields this decoder does not use.
        if (flags & 0x10)
            reader.unpackUInt8();
        if (flags & 0x20)
            reader.unpackUInt8();
        if (flags & 0x40)
            reader.unpackUInt16();
        if (flags & 0x80)
            reader.unpackUInt16();
        data.activityType = knownActivity(type);
        switch (data.activityType) {
            case 1:
            case 6:
                unpackDataOfMoreFieldsForActivityTypeRunning(reader, data);
                break;
            case 2:
            case 3:
                unpackDataOfMoreFieldsForActivityTypeIndoorCycling(reader, data);
                break;
            case 5:
                unpackDataOfMoreFieldsForActivityTypeXCounting(reader, data);
                break;
            case 7:
                unpackDataOfMoreFieldsForActivityTypeElliptical(reader, data);
                break;
            default:
                break;
        }
    });
}

bool VLVorlaMotionAnalysisCh::unpackDataForLegacyFormat() {
    return takeNotification([](VLByteReader& reader, VLVorlaMotionAnalysisChData& data) {
        uint8_t flags = reader.unpackUInt8();
        data.activityType = 1;
        data.motionCountInformationIncluded = true;
        data.motionCountFieldIsUint8 = true;
        data.motionCountUpdateTime1024 = reader.unpackUInt16();
        data.motionCount = reader.unpackUInt8();
        data.runningSquaredJerkIncluded = true;
        data.runningSquaredJerkX = reader.unpackUInt32From24Bit();
        data.runningSquaredJerkY = reader.unpackUInt32From24Bit();
        data.runningSquaredJerkZ = reader.unpackUInt32From24Bit();
        data.runningIsRunningStatus = true;
        readFlagged(reader, flags, 0x01, data.tapCountIncluded, data.tapCount);
        readFlagged(reader, flags, 0x02, data.runningGctIncluded, data.runningGct);
        readFlagged(reader, flags, 0x04, data.runningVerticalOscIncluded, data.runningVerticalOsc);
    });
}

bool VLVorlaMotionAnalysisCh::takeNotification(
    const std::function<void(VLByteReader&, VLVorlaMotionAnalysisChData&)>& read) {
    if (!isCharacteristicDataAvailable())
        return false;
    VLByteReader reader(characteristicValue());
    VLVorlaMotionAnalysisChData data;
    try {
        read(reader, data);
    } catch (const VLUnpackBytesException& e) {
        VL_DEBUG_LOG("%s: %u bytes, shorter than announced (%s); ignored", description().c_str(),
                     characteristicDataLength(), e.name().c_str());
        return false;
    }
    data.dataIsValid = true;
    data.receivedAt = valueTime();
    previous_ = latest_;
    latest_ = data;
    return true;
}

// ---- building the record ----

bool VLVorlaMotionAnalysisCh::decodeCharacteristicData() {
    if (!unpackData())
        return false;
    if (!latest_.dataIsValid || !previous_.dataIsValid)
        return true;  // the first notification only primes the counters
    lastDataTime_ = valueTime();
    uint16_t delta = 0;
    decodeCharacteristicDataForGenericActivityTypeAndOutputIntoMotionCountDeltaOut(delta);
    decodeCharacteristicDataForRunningActivityTypeWithMotionCountDelta(delta);
    decodeCharacteristicDataForIndoorCyclingActivityTypeWithMotionCountDelta(delta);
    decodeCharacteristicDataForXCountingActivityTypeWithMotionCountDelta(delta);
    decodeCharacteristicDataForEllipticalActivityTypeWithMotionCountDelta(delta);
    setHasData(true);
    std::lock_guard<std::mutex> lock(motionAnalysisSampleMutex());
    motionAnalysisSampleCached_ = std::move(motionAnalysisSample_);
    motionAnalysisSample_.reset();
    return true;
}

void VLVorlaMotionAnalysisCh::
    decodeCharacteristicDataForGenericActivityTypeAndOutputIntoMotionCountDeltaOut(
        uint16_t& delta) {
    auto record = std::make_shared<VLVorlaMotionAnalysisData>(lastDataTime_);
    motionAnalysisSample_ = record;
    delta = 0;
    if (latest_.motionCountInformationIncluded && previous_.motionCountInformationIncluded) {
        double oldTime = timestampPreviousMotion_.dataTime();
        timestampPreviousMotion_.updateTimestampWithPeriod(latest_.motionCountUpdateTime1024,
                                                           lastDataTime_);
        double newTime = timestampPreviousMotion_.dataTime();
        // The difference rolls over in the width of the counts: 16 bits when both notifications
        // carry 16-bit counts, 8 bits otherwise.
        const bool sixteenBit =
            !latest_.motionCountFieldIsUint8 && !previous_.motionCountFieldIsUint8;
        delta = motionsBetween(previous_.motionCount, latest_.motionCount,
                               sixteenBit ? 0x10000u : 0x100u,
                               latest_.receivedAt - previous_.receivedAt);
        double cadence = delta * 60.0 / (newTime - oldTime);
        // Identical update times would give an infinite cadence: not a measurement.
        if (std::isfinite(cadence) && cadence >= kLowestCadence)
            record->setCadenceRPM(cadence);
        record->setMotionTimestamp(newTime);
        motionCountAccumulator_ += delta;
        record->setMotionCount(motionCountAccumulator_);
    }
    record->setActivityType(latest_.activityType == 1 ? 6 : latest_.activityType);
    record->setUnderlyingActivityType(latest_.activityType);
    if (latest_.tapCountIncluded && previous_.tapCountIncluded &&
        latest_.tapCount != previous_.tapCount) {
        tapEventOccurred_ = true;
    }
}

std::optional<double> VLVorlaMotionAnalysisCh::smoothed(VLExponentialSmoothingFilter& filter,
                                                        double value) const {
    // Only the legacy running type is smoothed; the strap smooths type 6 itself.
    if (latest_.activityType != 1)
        return value;
    filter.addSampleWithValue(value);
    return filter.currentSampleFiltered();
}

void VLVorlaMotionAnalysisCh::decodeCharacteristicDataForRunningActivityTypeWithMotionCountDelta(
    uint16_t delta) {
    auto& record = *motionAnalysisSample_;
    if (delta > 0 && latest_.runningSquaredJerkIncluded && previous_.runningSquaredJerkIncluded) {
        auto perMotion = [&](uint32_t latest, uint32_t previous) {
            return static_cast<double>((latest - previous) & k24BitMask) / delta;
        };
        record.setRunningSquaredJerkX(
            smoothed(*smoothingFilterJerkX_,
                     perMotion(latest_.runningSquaredJerkX, previous_.runningSquaredJerkX)));
        record.setRunningSquaredJerkY(
            smoothed(*smoothingFilterJerkY_,
                     perMotion(latest_.runningSquaredJerkY, previous_.runningSquaredJerkY)));
        record.setRunningSquaredJerkZ(
            smoothed(*smoothingFilterJerkZ_,
                     perMotion(latest_.runningSquaredJerkZ, previous_.runningSquaredJerkZ)));
        if (speedProvider_) {
            if (auto speed =
                    speedProvider_->vorlaMotionAnalysisDecoderSpeedForMotionAnalysisProcessing(
                        *this, 1)) {
                record.setRunningSmoothnessData(
                    VLVorlaRunningSmoothnessCalculator::runningSmoothnessFromMotionJerkX(
                        record.runningSquaredJerkX(), record.runningSquaredJerkY(),
                        record.runningSquaredJerkZ(), speed));
            }
        }
    }
    if (delta > 0 && latest_.runningGctIncluded && previous_.runningGctIncluded) {
        double gct = static_cast<uint16_t>(latest_.runningGct - previous_.runningGct) /
                     static_cast<double>(delta) / 1000.0;
        record.setRunningGroundContactTimeSeconds(smoothed(*smoothingFilterGCT_, gct));
    }
    if (delta > 0 && latest_.runningVerticalOscIncluded && previous_.runningVerticalOscIncluded) {
        double vo =
            static_cast<uint16_t>(latest_.runningVerticalOsc - previous_.runningVerticalOsc) /
            static_cast<double>(delta) / 1000.0;
        record.setRunningVerticalOscillationMetres(smoothed(*smoothingFilterVertOscillation_, vo));
    }
    record.setRunningIsRunningStatus(latest_.runningIsRunningStatus ? 2 : 1);
}

void VLVorlaMotionAnalysisCh::
    decodeCharacteristicDataForIndoorCyclingActivityTypeWithMotionCountDelta(uint16_t) {
    auto& record = *motionAnalysisSample_;
    if (latest_.indoorCyclingTrunkAngleIncluded)
        record.setIndoorCyclingTrunkAngleDegrees(latest_.indoorCyclingTrunkAngle);
    if (latest_.indoorCyclingRiderPositionIncluded) {
        uint8_t position = latest_.indoorCyclingRiderPosition;
        record.setIndoorCyclingRiderPosition(position > 3 ? 0 : position);
    }
    if (latest_.indoorCyclingCumulativeSittingTimeIncluded &&
        previous_.indoorCyclingCumulativeSittingTimeIncluded) {
        indoorCyclingSittingTimeAccumulator_ +=
            static_cast<uint8_t>(latest_.indoorCyclingCumulativeSittingTime -
                                 previous_.indoorCyclingCumulativeSittingTime);
        record.setIndoorCyclingCumulativeSittingTime(indoorCyclingSittingTimeAccumulator_);
    }
    if (latest_.indoorCyclingCumulativeStandingTimeIncluded &&
        previous_.indoorCyclingCumulativeStandingTimeIncluded) {
        indoorCyclingStandingTimeAccumulator_ +=
            static_cast<uint8_t>(latest_.indoorCyclingCumulativeStandingTime -
                                 previous_.indoorCyclingCumulativeStandingTime);
        record.setIndoorCyclingCumulativeStandingTime(indoorCyclingStandingTimeAccumulator_);
    }
}

void VLVorlaMotionAnalysisCh::decodeCharacteristicDataForXCountingActivityTypeWithMotionCountDelta(
    uint16_t) {
    auto& record = *motionAnalysisSample_;
    auto seconds = [](uint16_t latest, uint16_t previous) {
        return static_cast<uint16_t>(latest - previous) / 1024.0;
    };
    if (latest_.xCountingCumulativeMovingTimeIncluded &&
        previous_.xCountingCumulativeMovingTimeIncluded) {
        xCountingMovingTimeAccumulator_ +=
            seconds(latest_.xCountingCumulativeMovingTime, previous_.xCountingCumulativeMovingTime);
        record.setXCountingCumulativeMovingTime(xCountingMovingTimeAccumulator_);
    }
    if (latest_.xCountingCumulativeCorrectPositionHeldTimeIncluded &&
        previous_.xCountingCumulativeCorrectPositionHeldTimeIncluded) {
        xCountingCorrectPositionHeldTimeAccumulator_ +=
            seconds(latest_.xCountingCumulativeCorrectPositionHeldTime,
                    previous_.xCountingCumulativeCorrectPositionHeldTime);
        record.setXCountingCumulativeCorrectPositionHeldTime(
            xCountingCorrectPositionHeldTimeAccumulator_);
    }
    if (latest_.xCountingCumulativeIncorrectPositionHeldTimeIncluded &&
        previous_.xCountingCumulativeIncorrectPositionHeldTimeIncluded) {
        xCountingIncorrectPositionHeldTimeAccumulator_ +=
            seconds(latest_.xCountingCumulativeIncorrectPositionHeldTime,
                    previous_.xCountingCumulativeIncorrectPositionHeldTime);
        record.setXCountingCumulativeIncorrectPositionHeldTime(
            xCountingIncorrectPositionHeldTimeAccumulator_);
    }
    if (latest_.xCountingCurrentDeviceOrientationIncluded) {
        uint8_t orientation = latest_.xCountingCurrentDeviceOrientation;
        record.setXCountingCurrentDeviceOrientation(orientation > 6 ? 0 : orientation);
    }
}

void VLVorlaMotionAnalysisCh::decodeCharacteristicDataForEllipticalActivityTypeWithMotionCountDelta(
    uint16_t) {
    if (latest_.ellipticalInstantaneousSpeedIncluded)
        motionAnalysisSample_->setEllipticalInstantaneousSpeed(
            latest_.ellipticalInstantaneousSpeed / 256.0);
}
