#pragma once
// A data snapshot of a handlebar display: the shown page, the environmental readings and the
// elevation derived from them.

#include <memory>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLDisplayData : public VLSensorData {
  public:
    // Reading it while the battery level is 0 first sets the level to 100.
    std::shared_ptr<VLBTLECommonData> btleCommonData() const;
    void setBtleCommonData(std::shared_ptr<VLBTLECommonData> data) {
        btleCommonData_ = std::move(data);
    }
    int64_t visablePageIndex() const { return visablePageIndex_; }
    void setVisablePageIndex(int64_t v) { visablePageIndex_ = v; }
    bool isPressureSupported() const { return pressureSupported_; }
    void setPressureSupported(bool v) { pressureSupported_ = v; }
    bool isTemperatureSupported() const { return temperatureSupported_; }
    void setTemperatureSupported(bool v) { temperatureSupported_ = v; }
    bool ancsDisplaySupported() const { return ancsDisplaySupported_; }
    void setAncsDisplaySupported(bool v) { ancsDisplaySupported_ = v; }
    double currentPressure() const { return currentPressure_; }
    void setCurrentPressure(double v) { currentPressure_ = v; }
    double standardPressure() const { return standardPressure_; }
    void setStandardPressure(double v) { standardPressure_ = v; }
    double temperature() const { return temperature_; }
    void setTemperature(double v) { temperature_ = v; }
    double elevation() const { return elevation_; }
    void setElevation(double v) { elevation_ = v; }

  private:
    std::shared_ptr<VLBTLECommonData> btleCommonData_ = std::make_shared<VLBTLECommonData>();
    int64_t visablePageIndex_ = 255;
    bool pressureSupported_ = false;
    bool temperatureSupported_ = false;
    bool ancsDisplaySupported_ = false;
    double currentPressure_ = 0;
    double standardPressure_ = 0;
    double temperature_ = 0;
    double elevation_ = 0;
};
