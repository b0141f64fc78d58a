#pragma once
// A proximity alert, delivered on the main thread: the alert level set with the threshold, the
// monitoring mode, and the path loss in dB that crossed the limit. The service passes no
// connection; the proximity connection puts itself in its place.

#include <cstdint>
#include <memory>

class VLSensorConnection;

class VLProximityDelegate {
  public:
    virtual ~VLProximityDelegate() = default;
    virtual void proximityConnectionProximityAlert(
        const std::shared_ptr<VLSensorConnection>& connection, int32_t alertLevel, int32_t mode,
        int32_t signalLoss) = 0;
};
