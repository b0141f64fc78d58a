#pragma once
// Answers of a treadmill's control point, delivered on the main thread. Every operation is
// optional. The service passes no connection; the footpod connection puts itself in its place.

#include <cstdint>
#include <memory>

#include "VLConnector/core/VLError.h"

class VLSensorConnection;

// `status` of an answer that never came: the request was written, written again, and ended
// without its answer (a treadmill's own statuses are one byte).
inline constexpr int32_t VLTreadmillResponseStatusNoAnswer = -1;
// `status` of a setting that a newer one of its kind replaced before it was written: the treadmill
// gets the newer one instead (whose own answer follows).
inline constexpr int32_t VLTreadmillResponseStatusReplaced = -2;
// `status` of a request whose write the treadmill refused at the link (an error answered the
// write itself, not an answer of its own): told through fpConnectionDidReceiveRefusal with the
// error.
inline constexpr int32_t VLTreadmillResponseStatusWriteRefused = -3;
// `status` of a request that was never written: its connection ended, or the treadmill's control
// point was set up anew, before it went out (one written and then cut short so is
// VLTreadmillResponseStatusNoAnswer: the treadmill may have carried it out).
inline constexpr int32_t VLTreadmillResponseStatusNotSent = -4;

class VLTreadmillDelegate {
  public:
    virtual ~VLTreadmillDelegate() = default;
    // A set command was answered; `response` is the answer's bit (VLTreadmillControlPointCh).
    virtual void fpConnectionDidReceiveCommandResponse(
        const std::shared_ptr<VLSensorConnection>& connection, int32_t response, int32_t status) {}
    virtual void fpConnectionDidReceiveReadModeResponse(
        const std::shared_ptr<VLSensorConnection>& connection, int32_t mode, int32_t status) {}
    virtual void fpConnectionDidReceiveReadInclineResponse(
        const std::shared_ptr<VLSensorConnection>& connection, float incline, int32_t status) {}
    virtual void fpConnectionDidReceiveReadWorkoutTimeResponse(
        const std::shared_ptr<VLSensorConnection>& connection, double seconds, int32_t status) {}
    virtual void fpConnectionDidReceiveReadWorkoutTypeResponse(
        const std::shared_ptr<VLSensorConnection>& connection, int32_t type, int32_t status) {}
    // The treadmill refused a request (its answer's success byte was not 1): nothing was set,
    // and a read has no value. `response` is the request's answer bit, `status` the treadmill's
    // reason (its status byte, 0 included), or VLTreadmillResponseStatusWriteRefused with
    // `linkError`, the error that answered the write, when it refused the write itself.
    virtual void fpConnectionDidReceiveRefusal(
        const std::shared_ptr<VLSensorConnection>& connection, int32_t response, int32_t status,
        const VLError* linkError) {}
};
