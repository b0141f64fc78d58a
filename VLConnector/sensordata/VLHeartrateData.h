#pragma once
// Heart-rate snapshots of ANT+ and Bluetooth LE straps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLHeartrateData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    // The settings' stale text once the snapshot is stale, whatever the units flag.
    std::string formattedHeartrate(bool withUnits) const;

    VL_PROPERTY(uint16_t, beatTime, setBeatTime, 0)  // 1/1024 s, rolling
    VL_PROPERTY(uint8_t, computedHeartrate, setComputedHeartrate, 0)
    VL_PROPERTY(uint32_t, accumBeatCount, setAccumBeatCount, 0)
    VL_PROPERTY(double, timestamp, setTimestamp, 0)
    VL_PROPERTY(bool, timestampOverflow, setTimestampOverflow, false)
};

class VLBTLEHeartrateData : public VLHeartrateData {
  public:
    using RRIntervals = std::optional<std::vector<double>>;
    using VLHeartrateData::VLHeartrateData;

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    VL_PROPERTY(RRIntervals, rrIntervals, setRrIntervals, std::nullopt)
    VL_PROPERTY(int32_t, sensorContactStatus, setSensorContactStatus, 0)
};

class VLHeartrateRawData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData, nullptr)
    VL_PROPERTY(uint16_t, beatTime, setBeatTime, 0)
    VL_PROPERTY(uint8_t, beatCount, setBeatCount, 0)
    VL_PROPERTY(uint8_t, computedHeartrate, setComputedHeartrate, 0)
    VL_PROPERTY(uint16_t, previousBeatTime, setPreviousBeatTime, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};
