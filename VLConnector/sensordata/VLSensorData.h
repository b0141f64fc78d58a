#pragma once
// Base of every data snapshot a connection hands out: when its values were taken, and whether
// they are too old to show.

#include <memory>
#include <string>

class VLConnectorSettings;

class VLSensorData {
  public:
    // Values taken now (seconds since 2001-01-01 on the platform clock).
    VLSensorData();
    explicit VLSensorData(double time);
    virtual ~VLSensorData() = default;

    double lastDataTime() const { return lastDataTime_; }
    void setLastDataTime(double time) { lastDataTime_ = time; }

    // Older than the settings' stale-data time-out (strictly).
    bool isDataStale() const;

    // The connector's settings (VLConnectorSettings::shared()).
    static std::shared_ptr<VLConnectorSettings> settings();
    // The current time in seconds since 2001-01-01.
    static double now();

    // "<ClassName: 0x...>", the start of every debug description.
    std::string rootDescription(const char* className) const;

  private:
    double lastDataTime_ = 0;
};
