#pragma once
// The two protocols through which power-meter and trainer answers travel: from the Bluetooth LE
// power service (or the ANT+ power decoder) to the bike power connection, and from the
// connection to the application. Every operation is optional. The service and the decoder pass
// no connection; the connection passes its outermost connection. Calls arrive on the main
// thread.

#include <cstdint>
#include <memory>

#include "VLConnector/sensors/power/VLCPMControlPointCh.h"
#include "VLConnector/sensors/power/VLTrainerTypes.h"

class VLBikePowerConnection;
using VLBikePowerConnectionPtr = std::shared_ptr<VLBikePowerConnection>;

class VLBikePowerDelegate {
  public:
    virtual ~VLBikePowerDelegate() = default;

    virtual void cpmConnectionDidReceiveCalibrationResponse(
        const VLBikePowerConnectionPtr& connection,
        const VLCPMCalibrationResponseObject& response) {}
    virtual void cpmConnectionDidReceiveSetCrankLengthResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveReadCrankLengthResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, float crankLength) {}

    // Factory and service answers.
    virtual void cpmConnectionDidReceiveAntIdResponse(const VLBikePowerConnectionPtr& connection,
                                                      uint8_t status) {}
    virtual void cpmConnectionDidReceiveFactoryCalibrateResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, uint16_t strainTicks) {}
    virtual void cpmConnectionDidReceiveReadAccelerometerResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, float xAxis, float yAxis,
        float zAxis) {}
    virtual void cpmConnectionDidReceiveReadTemperatureResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, int8_t temperature) {}
    virtual void cpmConnectionDidReceiveSetSlopeResponse(const VLBikePowerConnectionPtr& connection,
                                                         uint8_t status) {}
    virtual void cpmConnectionDidReceiveSetTemperatureSlopeResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveReadCalibrationResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, float slope,
        float temperatureSlope, uint8_t dpotValue) {}
    virtual void cpmConnectionDidReceiveReadDeviceInfoResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, uint32_t serialNumber,
        uint16_t antId) {}
    virtual void cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, uint16_t deviceCapabilities) {}
    virtual void cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, int32_t channelType) {}
    virtual void cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, int32_t channelType,
        uint16_t deviceId) {}
    virtual void cpmConnectionDidReceivePairedAntDeviceState(
        const VLBikePowerConnectionPtr& connection, int32_t state, int32_t channelType,
        uint16_t deviceId) {}
};

class VLBikeTrainerDelegate {
  public:
    virtual ~VLBikeTrainerDelegate() = default;

    virtual void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& connection,
                                                VLTrainerMode mode,
                                                const VLTrainerModeParams& params,
                                                const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& connection,
                                                VLTrainerMode mode, uint8_t status) {}
    virtual void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& connection,
                                                 float grade, const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& connection,
                                                 uint8_t status) {}
    virtual void cpmConnectionDidSetTrainerRollingResistance(
        const VLBikePowerConnectionPtr& connection, float value,
        const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidSetTrainerRollingResistance(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidSetTrainerWindResistance(
        const VLBikePowerConnectionPtr& connection, float value,
        const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidSetTrainerWindResistance(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr& connection,
                                                     float value,
                                                     const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr& connection,
                                                     uint8_t status) {}
    // The echo in tenths of the unit that was sent.
    virtual void cpmConnectionDidSetTrainerWheelCircumference(
        const VLBikePowerConnectionPtr& connection, uint16_t value,
        const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidSetTrainerWheelCircumference(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}

    // cpmConnection:didReceiveTrainerReadModeResponse:params:info:
    virtual void cpmConnectionDidReceiveTrainerReadModeResponse(
        const VLBikePowerConnectionPtr& connection, VLTrainerMode mode,
        const VLTrainerModeParams& params, const VLTrainerResponseInfo& info) {}
    // cpmConnection:didReceiveTrainerReadModeResponse:mode:params:
    virtual void cpmConnectionDidReceiveTrainerReadModeResponseWithParams(
        const VLBikePowerConnectionPtr& connection, uint8_t status, VLTrainerMode mode,
        const VLTrainerModeParams& params) {}
    // cpmConnection:didReceiveTrainerReadModeResponse:mode: (the connection sends it after the
    // one above, for delegates that want only status and mode).
    virtual void cpmConnectionDidReceiveTrainerReadModeResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status, VLTrainerMode mode) {}

    virtual void cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr& connection, const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidReceiveTrainerInitSpindownResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveTrainerSpindownResult(
        const VLBikePowerConnectionPtr& connection, float spindownTime, float temperature,
        uint16_t offset) {}
    virtual void cpmConnectionDidReceiveBraskSpindownResult(
        const VLBikePowerConnectionPtr& connection, uint32_t period) {}
    virtual void cpmConnectionDidReceiveBraskSetProFlywheelEnabled(
        const VLBikePowerConnectionPtr& connection, bool proFlywheel, bool spindownEnabled,
        bool response) {}

    // Answers outside the public protocol, sent under the same names.
    virtual void cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& connection, int32_t status, int32_t feature, bool enabled) {
    }
    virtual void cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& connection, int32_t status, int32_t feature, bool enabled) {
    }
    virtual void cpmConnectionDidReceiveTrainerTestOpticalResult(
        const VLBikePowerConnectionPtr& connection, bool success) {}
    virtual void cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    virtual void cpmConnectionDidReceiveTrainerEnableControlResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) {}
    // `factor` is NaN for an answer that names no factor (it confirms none).
    virtual void cpmConnectionDidSetTrainerBrakeStrengthFactor(
        const VLBikePowerConnectionPtr& connection, float factor,
        const VLTrainerResponseInfo& info) {}
    virtual void cpmConnectionDidGetTrainerBrakeStrengthFactor(
        const VLBikePowerConnectionPtr& connection, float factor,
        const VLTrainerResponseInfo& info) {}
};
