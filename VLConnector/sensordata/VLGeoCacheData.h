#pragma once
// A geocache's snapshot, and the record that is written to a geocache.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "platform/runtime/Clock.h"

class VLGeoCacheData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;
    using OptionalDate = std::optional<platform::WallTime>;

    VL_PROPERTY(std::shared_ptr<VLCommonData>, commonData, setCommonData,
                std::make_shared<VLCommonData>())
    VL_PROPERTY(std::string, geoCacheId, setGeoCacheId, {})
    VL_PROPERTY(std::string, hint, setHint, {})
    VL_PROPERTY(double, latitude, setLatitude, 0)    // degrees
    VL_PROPERTY(double, longitude, setLongitude, 0)  // degrees
    VL_PROPERTY(OptionalDate, lastVisit, setLastVisit, std::nullopt)
    VL_PROPERTY(uint16_t, numberOfVisits, setNumberOfVisits, 0)
    VL_PROPERTY(bool, isAuthenticated, setIsAuthenticated, false)
};

class VLGeoCacheProgramData {
  public:
    VL_PROPERTY(std::string, geoCacheId, setGeoCacheId, {})
    VL_PROPERTY(std::string, hint, setHint, {})
    VL_PROPERTY(uint32_t, devicePIN, setDevicePIN, 0)
    VL_PROPERTY(double, latitude, setLatitude, 0)
    VL_PROPERTY(double, longitude, setLongitude, 0)
};
