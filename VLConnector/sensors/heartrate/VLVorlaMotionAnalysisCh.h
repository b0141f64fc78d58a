#pragma once
// The motion strap's motion-analysis characteristic (0xE010; 0xE00E on older straps, with a
// fixed legacy layout). Every notification carries counters that only grow (and roll over); the
// decoder keeps the latest and the previous notification and turns their differences into one
// motion-analysis record per notification.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/sensordata/VLTimestamp.h"

class VLVorlaMotionAnalysisData;
class VLExponentialSmoothingFilter;
class VLVorlaMotionAnalysisCh;

// Source of the current speed, which running smoothness needs.
class VorlaMotionAnalysisDecoderSpeedProvider {
  public:
    virtual ~VorlaMotionAnalysisDecoderSpeedProvider() = default;
    virtual std::optional<double> vorlaMotionAnalysisDecoderSpeedForMotionAnalysisProcessing(
        VLVorlaMotionAnalysisCh& decoder, int64_t request) = 0;
};

// The content of one notification; each value with its presence flag.
struct VLVorlaMotionAnalysisChData {
    bool dataIsValid = false;
    double receivedAt = 0;  // when the notification arrived, seconds since 2001-01-01
    int64_t activityType = 0;
    bool motionCountInformationIncluded = false;
    bool motionCountFieldIsUint8 = false;
    uint16_t motionCount = 0;
    uint16_t motionCountUpdateTime1024 = 0;
    bool tapCountIncluded = false;
    uint8_t tapCount = 0;
    bool runningSquaredJerkIncluded = false;
    uint32_t runningSquaredJerkX = 0;
    uint32_t runningSquaredJerkY = 0;
    uint32_t runningSquaredJerkZ = 0;
    bool runningGctIncluded = false;
    uint16_t runningGct = 0;  // ms
    bool runningVerticalOscIncluded = false;
    uint16_t runningVerticalOsc = 0;  // mm
    bool runningIsRunningStatus = false;
    bool indoorCyclingTrunkAngleIncluded = false;
    uint16_t indoorCyclingTrunkAngle = 0;
    bool indoorCyclingRiderPositionIncluded = false;
    uint8_t indoorCyclingRiderPosition = 0;
    bool indoorCyclingCumulativeSittingTimeIncluded = false;
    uint8_t indoorCyclingCumulativeSittingTime = 0;
    bool indoorCyclingCumulativeStandingTimeIncluded = false;
    uint8_t indoorCyclingCumulativeStandingTime = 0;
    bool xCountingCumulativeMovingTimeIncluded = false;
    uint16_t xCountingCumulativeMovingTime = 0;  // 1/1024 s
    bool xCountingCumulativeCorrectPositionHeldTimeIncluded = false;
    uint16_t xCountingCumulativeCorrectPositionHeldTime = 0;
    bool xCountingCumulativeIncorrectPositionHeldTimeIncluded = false;
    uint16_t xCountingCumulativeIncorrectPositionHeldTime = 0;
    bool xCountingCurrentDeviceOrientationIncluded = false;
    uint8_t xCountingCurrentDeviceOrientation = 0;
    bool ellipticalInstantaneousSpeedIncluded = false;
    uint16_t ellipticalInstantaneousSpeed = 0;  // 1/256
};

class VLVorlaMotionAnalysisCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE010;
    static constexpr uint16_t kLegacyCharacteristicNumber = 0xE00E;

    VLVorlaMotionAnalysisCh();
    ~VLVorlaMotionAnalysisCh() override;
    const char* className() const override { return "VLVorlaMotionAnalysisCh"; }

    // Binds and takes the layout from the characteristic's number.
    static std::shared_ptr<VLVorlaMotionAnalysisCh> initWithCharacteristic(
        std::shared_ptr<platform::ble::Characteristic> characteristic,
        std::shared_ptr<platform::ble::Peripheral> peripheral, int32_t updateType);
    // Selects the layout without binding (0xE010 or 0xE00E).
    void setLayout(uint16_t characteristicNumber) { setCharacteristicType(characteristicNumber); }

    // NO when the value cannot be read; YES otherwise (with a record from the second one on).
    bool decodeCharacteristicData() override;
    void reset() override;

    // The latest finished record, or none.
    std::shared_ptr<VLVorlaMotionAnalysisData> getMotionAnalysisData() const;

    VorlaMotionAnalysisDecoderSpeedProvider* speedProvider() const { return speedProvider_; }
    // Not owned: the heart-rate service, which outlives its decoders.
    void setSpeedProvider(VorlaMotionAnalysisDecoderSpeedProvider* provider) {
        speedProvider_ = provider;
    }
    bool tapEventOccurred() const { return tapEventOccurred_; }
    void setTapEventOccurred(bool v) { tapEventOccurred_ = v; }
    double lastDataTime() const { return lastDataTime_; }
    uint32_t motionCountAccumulator() const { return motionCountAccumulator_; }
    const VLVorlaMotionAnalysisChData& latestCumulativeChData() const { return latest_; }
    const VLVorlaMotionAnalysisChData& previousCumulativeChData() const { return previous_; }

  private:
    bool unpackData();
    bool unpackDataForLegacyFormat();
    // Reads the value with `read`; a value shorter than announced is logged and ignored, else it
    // becomes the latest notification.
    bool takeNotification(
        const std::function<void(VLByteReader&, VLVorlaMotionAnalysisChData&)>& read);
    static void unpackDataOfMoreFieldsForActivityTypeRunning(VLByteReader& reader,
                                                             VLVorlaMotionAnalysisChData& data);
    static void unpackDataOfMoreFieldsForActivityTypeIndoorCycling(
        VLByteReader& reader, VLVorlaMotionAnalysisChData& data);
    static void unpackDataOfMoreFieldsForActivityTypeXCounting(VLByteReader& reader,
                                                               VLVorlaMotionAnalysisChData& data);
    static void unpackDataOfMoreFieldsForActivityTypeElliptical(VLByteReader& reader,
                                                                VLVorlaMotionAnalysisChData& data);
    // The motion count delta is taken in the width of the counts (8 or 16 bits).
    void decodeCharacteristicDataForGenericActivityTypeAndOutputIntoMotionCountDeltaOut(
        uint16_t& delta);
    void decodeCharacteristicDataForRunningActivityTypeWithMotionCountDelta(uint16_t delta);
    void decodeCharacteristicDataForIndoorCyclingActivityTypeWithMotionCountDelta(uint16_t delta);
    void decodeCharacteristicDataForXCountingActivityTypeWithMotionCountDelta(uint16_t delta);
    void decodeCharacteristicDataForEllipticalActivityTypeWithMotionCountDelta(uint16_t delta);
    std::optional<double> smoothed(VLExponentialSmoothingFilter& filter, double value) const;

    VorlaMotionAnalysisDecoderSpeedProvider* speedProvider_ = nullptr;
    bool tapEventOccurred_ = false;
    double lastDataTime_ = 0;
    VLTimestamp timestampPreviousMotion_;
    uint32_t motionCountAccumulator_ = 0;
    uint32_t indoorCyclingSittingTimeAccumulator_ = 0;
    uint32_t indoorCyclingStandingTimeAccumulator_ = 0;
    double xCountingMovingTimeAccumulator_ = 0;
    double xCountingCorrectPositionHeldTimeAccumulator_ = 0;
    double xCountingIncorrectPositionHeldTimeAccumulator_ = 0;
    VLVorlaMotionAnalysisChData latest_;
    VLVorlaMotionAnalysisChData previous_;
    std::unique_ptr<VLExponentialSmoothingFilter> smoothingFilterJerkX_;
    std::unique_ptr<VLExponentialSmoothingFilter> smoothingFilterJerkY_;
    std::unique_ptr<VLExponentialSmoothingFilter> smoothingFilterJerkZ_;
    std::unique_ptr<VLExponentialSmoothingFilter> smoothingFilterGCT_;
    std::unique_ptr<VLExponentialSmoothingFilter> smoothingFilterVertOscillation_;
    // One lock for every instance guards the hand-over of the finished record.
    static std::mutex& motionAnalysisSampleMutex();
    std::shared_ptr<VLVorlaMotionAnalysisData> motionAnalysisSample_;
    std::shared_ptr<VLVorlaMotionAnalysisData> motionAnalysisSampleCached_;
};
