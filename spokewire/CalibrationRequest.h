#pragma once
// A calibration request (page 1, its kind in byte 1) sent to a sensor as acknowledged data: the
// stick says whether the sensor got it, and one it did not is told to the host in one line.

#include <cstdint>

namespace spokewire {

// Whether the sensor got the request; waits for the stick's word up to `timeoutMs`.
bool sendCalibrationRequest(uint8_t channel, uint8_t (&message)[8], uint32_t timeoutMs = 4000);

}  // namespace spokewire
