#pragma once
// The application's handles on a speed-only and a cadence-only sensor: typed snapshots only.

#include <memory>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"

class VLBikeSpeedConnection : public VLSensorConnection {
  public:
    VLBikeSpeedConnection();
    // None when the snapshot is missing or of another kind.
    std::shared_ptr<VLBikeSpeedData> getBikeSpeedData() const;
    std::shared_ptr<VLBikeSpeedRawData> getBikeSpeedRawData() const;
};

class VLBikeCadenceConnection : public VLSensorConnection {
  public:
    VLBikeCadenceConnection();
    std::shared_ptr<VLBikeCadenceData> getBikeCadenceData() const;
    std::shared_ptr<VLBikeCadenceRawData> getBikeCadenceRawData() const;
};
