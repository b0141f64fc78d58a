#pragma once
// ANT+ fitness-equipment decoder (general, treadmill, elliptical, stationary bike and rower
// pages): rolling counters accumulated, heart beats, crank revolutions and torque estimated from
// rates and elapsed time, and a high-priority data notice when the equipment state or the lap
// toggle changes.

#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/core/VLRateEvents.h"
#include "VLConnector/sensordata/VLFitnessEquipmentData.h"

inline constexpr const char* VLHighPrioritySensorDataNotification =
    "VLHighPrioritySensorDataNotification";

class VLFitnessEquipmentSensor : public VLAntDevice {
  public:
    // The period of the channel that carries the pages (1/32768 s): the channel is configured
    // with it, and it bounds the gaps that totals counted from a rate may span.
    static constexpr uint16_t kChannelPeriod = 8192;
    // What a rolling counter keeps of its last reading.
    struct CounterState {
        bool wasValid = false;      // the reading was valid
        bool workoutEnded = false;  // a workout ended since the last reading in one
        uint32_t linkMark = 0;      // the stretch of the link the last reading came on
        double at = 0;              // when the last reading came
    };

    VLFitnessEquipmentSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;
    void checkEquipmentState();

  private:
    struct Page16 {
        uint8_t ucEquipmentType = 0, ucElapsedTime = 0, ucDistance = 0;
        uint16_t usSpeed = 0;
        uint8_t ucHeartrate = 0, ucEquipmentState = 0, ucLapNumber = 0;
    } stPage16Data_, stPrevPage16Data_;
    struct Page19 {
        uint8_t ucCadence = 0, ucNegVertDist = 0, ucPosVertDist = 0, ucEquipmentState = 0;
    } stPage19Data_, stPrevPage19Data_;
    struct Page21 {
        uint8_t ucCadence = 0;
        uint16_t usInstPower = 0;
        uint8_t ucEquipmentState = 0;
    } stPage21Data_;
    struct Page20 {
        uint8_t ucPosVertDist = 0, ucStrides = 0, ucCadence = 0;
        uint16_t usInstPower = 0;
        uint8_t ucEquipmentState = 0;
    } stPage20Data_, stPrevPage20Data_;
    struct Page22 {
        uint8_t ucStrokeCount = 0, ucCadence = 0;
        uint16_t usInstPower = 0;
        uint8_t ucEquipmentState = 0;
    } stPage22Data_, stPrevPage22Data_;
    struct Calculated {
        uint32_t ulAccumTime = 0, ulAccumDistance = 0, ulAccumRowerStroke = 0,
                 ulAccumTreadmillNegVertDist = 0, ulAccumTreadmillPosVertDist = 0,
                 ulAccumEllipticalPosVertDist = 0, ulAccumEllipticalStrides = 0,
                 ulLastLapToggledTime = 0;
        float fpAccumTorqueEstimated = 0;
        uint32_t ulAccumBikeCrankRevolutions = 0, ulAccumHeartrateBeatCount = 0;
    } stCalculatedData_;
    bool bReceivedPage16_ = false, bReceivedPage19_ = false, bReceivedPage20_ = false,
         bReceivedPage22_ = false;
    // Each rolling counter: whether it was valid on the previous page of its kind (none before
    // the first page after a reset), a counter grows only between two valid readings; and
    // whether a workout ended (the machine asleep or ready, on any page) since its last reading
    // in one.
    struct Counters {
        CounterState elapsedTime, distance, treadmillNegVertDist, treadmillPosVertDist,
            ellipticalPosVertDist, ellipticalStrides, rowerStrokes;
        template <typename F>
        void forEach(F f) {
            for (CounterState* c :
                 {&elapsedTime, &distance, &treadmillNegVertDist, &treadmillPosVertDist,
                  &ellipticalPosVertDist, &ellipticalStrides, &rowerStrokes})
                f(*c);
        }
    } counters_;
    int32_t lastEquipmentState_ = 255;
    int32_t equipmentState_ = 255;
    double lastBikeDataTime_ = 0, lastBikeCadenceDataTime_ = 0, lastHeartrateTime_ = 0;
    double lastGeneralPageTime_ = 0;  // when the last general page (its elapsed time) came
    // Which time between pages counts toward the heart beats, crank revolutions and torque.
    VLRateSpan heartrateSpan_{longestTrackedGap(kChannelPeriod)};
    VLRateSpan bikeCadenceSpan_{longestTrackedGap(kChannelPeriod)};
    VLRateSpan bikePowerSpan_{longestTrackedGap(kChannelPeriod)};
};
