#pragma once
// ANT+ bicycle speed, cadence and combined speed-and-cadence decoders: rolling 16-bit event
// times (1/1024 s) and revolution counts become accumulated revolutions, accumulated time and
// an instantaneous rate; implausible steps are dropped.

#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntBackgroundPages.h"
#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/core/VLRollingCount.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/sensordata/VLTimestamp.h"

// The cadence and the speed decoder share their page handling; only the names of the results
// and the plausibility limit differ.
class VLBikeRevolutionSensor : public VLAntDevice {
  public:
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    void decodeDefault(const uint8_t* payload);

    uint32_t accumRevolutions() const;
    float accumTime() const;  // 1/1024 s
    uint16_t instantRPM() const;
    int32_t pageState() const;
    uint32_t operatingTime() const;

  protected:
    VLBikeRevolutionSensor(VLSensorType type, double limit);
    void decodeDefaultLocked(const uint8_t* payload);
    void fillCommon(VLCommonData& common) const;

    struct Page0 {
        uint16_t eventTime = 0, revCount = 0;
    } stPage0Data_, stPrevPage0Data_;
    bool dataInitialized_ = false;
    VLAntBackgroundPages pages_;
    uint32_t accumRevolutions_ = 0;
    float accumTime_ = 0;
    uint16_t instantRPM_ = 0;  // the cadence decoder keeps it in 8 bits
    VLTimestamp timestamp_;
    VLEventInterval interval_{1024};

  private:
    double limit_;
};

class VLBikeCadenceSensor : public VLBikeRevolutionSensor {
  public:
    VLBikeCadenceSensor();
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;
};

class VLBikeSpeedSensor : public VLBikeRevolutionSensor {
  public:
    VLBikeSpeedSensor();
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;
};

class VLBikeSpeedCadenceSensor : public VLAntDevice {
  public:
    VLBikeSpeedCadenceSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;

  private:
    struct Page {
        uint16_t usLastCadence1024 = 0, usCumCadenceRevCount = 0, usLastTime1024 = 0,
                 usCumSpeedRevCount = 0;
    } stCBSCPage0Data_, stPrevCBSCPage0Data_;
    bool dataInitialized_ = false;
    uint32_t accumWheelRevolutions_ = 0;
    float accumSpeedTime_ = 0;
    uint16_t instantWheelRPM_ = 0;
    uint32_t accumCrankRevolutions_ = 0;
    float accumCadenceTime_ = 0;
    uint8_t instantCrankRPM_ = 0;
    VLTimestamp timestampSpeed_, timestampCadence_;
    VLEventInterval speedInterval_{1024}, cadenceInterval_{1024};
    double lastWheelDataTime_ = 0, lastCadenceDataTime_ = 0;
};
