#pragma once
// A speed sensor's weekly odometer: week 0 is the current reading, weeks 1 to 52 the readings
// the sensor kept for the past weeks.

#include <array>
#include <cstdint>

class VLOdometerHistory {
  public:
    static constexpr uint32_t kNoValue = 0xFFFFFFFF;
    static constexpr uint8_t kWeeks = 52;

    // Every week without a value; the circumference of the connector settings.
    VLOdometerHistory();

    // Entries 1 to 52, filled in place by the sensor's control point.
    uint32_t* historyBufferPtr() { return aulHistoryBuffer_.data(); }
    void clearHistoryBuffer() { aulHistoryBuffer_.fill(kNoValue); }

    uint32_t getWheelRevolutionsForWeek(uint8_t week) const;
    // Kilometres or miles (settings); -1 without a value.
    float getOdometerForWeek(uint8_t week) const;
    // The week's odometer minus the older week's; -1 without a value, and for a week in which
    // the odometer was set lower than the older week's.
    float getDistanceForWeek(uint8_t week) const;

    float bikeWheelCircumference() const { return bikeWheelCircumference_; }
    void setBikeWheelCircumference(float metres) { bikeWheelCircumference_ = metres; }
    uint32_t ulCurrentWheelRevolutions() const { return ulCurrentWheelRevolutions_; }
    void setUlCurrentWheelRevolutions(uint32_t v) { ulCurrentWheelRevolutions_ = v; }

  private:
    std::array<uint32_t, kWeeks> aulHistoryBuffer_;
    float bikeWheelCircumference_;
    uint32_t ulCurrentWheelRevolutions_ = kNoValue;
};
