#pragma once
// What the multisport and geocache connections ask of their ANT+ device objects. The ANT+
// decoders adopt these; until a connection's device is one, its commands answer "not
// available" (NO, code 4, progress 0).

#include <cstdint>
#include <memory>

class VLGeoCacheProgramData;

// The multisport speed and distance sensor this system transmits: each setter puts its value
// into the pages it broadcasts.
class VLMultiSportSensorLink {
  public:
    virtual ~VLMultiSportSensorLink() = default;
    virtual bool setDistance(float metres) = 0;
    virtual bool setElevation(float metres) = 0;
    virtual bool setFixType(int32_t fixType) = 0;
    virtual bool setHeading(double degrees) = 0;
    virtual bool setLatitude(double degrees) = 0;
    virtual bool setLongitude(double degrees) = 0;
    virtual bool setSpeed(float metresPerSecond) = 0;
};

class VLGeoCacheSensorLink {
  public:
    virtual ~VLGeoCacheSensorLink() = default;
    // 0 programming started, 1 no PIN, 2 programmed with another PIN, 3 first page not sent,
    // 4 no record or no beacon yet.
    virtual int32_t programDevice(const std::shared_ptr<VLGeoCacheProgramData>& data) = 0;
    virtual bool requestPIN() = 0;
    // Percent of the running programming transfer.
    virtual float transferPercent() const = 0;
};
