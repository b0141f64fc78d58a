#pragma once
// ANT+ multi-sport speed and distance master: broadcasts pages 1 (time, distance, speed),
// 2 (position) and 3 (fix type, heading, elevation) from the values the application sets.

#include <array>
#include <cstdint>

#include "VLConnector/ant/profiles/VLAntDeviceMaster.h"
#include "VLConnector/sensors/fitness/VLAntSensorLinks.h"

class VLMultiSportSensor : public VLAntDeviceMaster, public VLMultiSportSensorLink {
  public:
    using Page = std::array<uint8_t, 8>;

    VLMultiSportSensor();
    void reset() override;
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    bool broadcastPage(uint8_t page) override;
    uint8_t commonPagePeriod() const override { return 65; }
    double messageRate() const override { return 0.25; }
    void updateTimestamp();

    // VLMultiSportSensorLink: the multisport connection's setters.
    bool setSpeed(float metresPerSecond) override;
    bool setDistance(float metres) override;
    bool setLatitude(double degrees) override;
    bool setLongitude(double degrees) override;
    bool setHeading(double degrees) override;
    bool setElevation(float metres) override;
    bool setFixType(int32_t fixType) override;

    Page page(uint8_t number) const;
    uint32_t localMessageCount() const;

  protected:
    // Sends one data page on the device's channel.
    virtual bool sendBroadcast(const Page& page);

  private:
    void updateTimestampLocked();

    uint32_t ulLocalMessageCount_ = 0;
    double baseTime_ = 0;
    Page stPage1Data_{}, stPage2Data_{}, stPage3Data_{};
};
