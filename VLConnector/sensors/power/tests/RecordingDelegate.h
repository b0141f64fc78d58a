#pragma once
// Writes every power-meter and trainer callback it receives as one text line.

#include <cstdio>
#include <string>
#include <vector>

#include "VLConnector/sensors/power/VLBikePowerDelegates.h"

namespace powertest {

inline std::string text(const char* format, auto... values) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, values...);
    return buf;
}

inline std::string text(const VLTrainerModeParams& params) {
    std::string out = "{";
    for (const auto& [key, value] : params)
        out += (out.size() > 1 ? " " : "") + key + "=" + text("%g", value);
    return out + "}";
}

inline std::string text(const VLTrainerResponseInfo& info) {
    return text("[%u %d %d]", info.status, info.responseOrigin, info.trainerStatus);
}

struct RecordingDelegate : VLBikePowerDelegate, VLBikeTrainerDelegate {
    std::vector<std::string> lines;
    std::vector<const VLBikePowerConnection*> connections;

    void add(const VLBikePowerConnectionPtr& c, std::string line) {
        connections.push_back(c.get());
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        auto out = std::move(lines);
        lines.clear();
        return out;
    }

    void cpmConnectionDidReceiveCalibrationResponse(
        const VLBikePowerConnectionPtr& c, const VLCPMCalibrationResponseObject& r) override {
        add(c, text("calibration %d %u offset %d ticks %u", r.bResponseSuccess, r.ucResponseStatus,
                    r.ssOffsetCompensation, r.usOffset));
    }
    void cpmConnectionDidReceiveSetCrankLengthResponse(const VLBikePowerConnectionPtr& c,
                                                       uint8_t s) override {
        add(c, text("set crank length %u", s));
    }
    void cpmConnectionDidReceiveReadCrankLengthResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t s, float length) override {
        add(c, text("read crank length %u %g", s, length));
    }
    void cpmConnectionDidReceiveAntIdResponse(const VLBikePowerConnectionPtr& c,
                                              uint8_t s) override {
        add(c, text("ant id %u", s));
    }
    void cpmConnectionDidReceiveFactoryCalibrateResponse(const VLBikePowerConnectionPtr& c,
                                                         uint8_t s, uint16_t ticks) override {
        add(c, text("factory calibrate %u %u", s, ticks));
    }
    void cpmConnectionDidReceiveReadAccelerometerResponse(const VLBikePowerConnectionPtr& c,
                                                          uint8_t s, float x, float y,
                                                          float z) override {
        add(c, text("accelerometer %u %g %g %g", s, x, y, z));
    }
    void cpmConnectionDidReceiveReadTemperatureResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t s, int8_t t) override {
        add(c, text("temperature %u %d", s, t));
    }
    void cpmConnectionDidReceiveSetSlopeResponse(const VLBikePowerConnectionPtr& c,
                                                 uint8_t s) override {
        add(c, text("set slope %u", s));
    }
    void cpmConnectionDidReceiveSetTemperatureSlopeResponse(const VLBikePowerConnectionPtr& c,
                                                            uint8_t s) override {
        add(c, text("set temperature slope %u", s));
    }
    void cpmConnectionDidReceiveReadCalibrationResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t s, float slope, float tslope,
                                                        uint8_t dpot) override {
        add(c, text("read calibration %u %g %g %u", s, slope, tslope, dpot));
    }
    void cpmConnectionDidReceiveReadDeviceInfoResponse(const VLBikePowerConnectionPtr& c, uint8_t s,
                                                       uint32_t serial, uint16_t ant) override {
        add(c, text("device info %u %X %X", s, serial, ant));
    }
    void cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(const VLBikePowerConnectionPtr& c,
                                                              uint8_t s) override {
        add(c, text("set capabilities %u", s));
    }
    void cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(const VLBikePowerConnectionPtr& c,
                                                               uint8_t s, uint16_t caps) override {
        add(c, text("capabilities %u %X", s, caps));
    }
    void cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(const VLBikePowerConnectionPtr& c,
                                                             uint8_t s, int32_t type) override {
        add(c, text("set paired %u %d", s, type));
    }
    void cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(const VLBikePowerConnectionPtr& c,
                                                              uint8_t s, int32_t type,
                                                              uint16_t id) override {
        add(c, text("read paired %u %d %X", s, type, id));
    }
    void cpmConnectionDidReceivePairedAntDeviceState(const VLBikePowerConnectionPtr& c,
                                                     int32_t state, int32_t type,
                                                     uint16_t id) override {
        add(c, text("paired state %d %d %X", state, type, id));
    }

    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode mode,
                                        const VLTrainerModeParams& p,
                                        const VLTrainerResponseInfo& i) override {
        add(c, "mode " + text("%d ", mode) + text(p) + " " + text(i));
    }
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode mode,
                                        uint8_t s) override {
        add(c, text("mode %d status %u", mode, s));
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& c, float v,
                                         const VLTrainerResponseInfo& i) override {
        add(c, text("grade %g ", v) + text(i));
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& c, uint8_t s) override {
        add(c, text("grade status %u", s));
    }
    void cpmConnectionDidSetTrainerRollingResistance(const VLBikePowerConnectionPtr& c, float v,
                                                     const VLTrainerResponseInfo& i) override {
        add(c, text("rolling %g ", v) + text(i));
    }
    void cpmConnectionDidSetTrainerRollingResistance(const VLBikePowerConnectionPtr& c,
                                                     uint8_t s) override {
        add(c, text("rolling status %u", s));
    }
    void cpmConnectionDidSetTrainerWindResistance(const VLBikePowerConnectionPtr& c, float v,
                                                  const VLTrainerResponseInfo& i) override {
        add(c, text("wind resistance %g ", v) + text(i));
    }
    void cpmConnectionDidSetTrainerWindResistance(const VLBikePowerConnectionPtr& c,
                                                  uint8_t s) override {
        add(c, text("wind resistance status %u", s));
    }
    void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr& c, float v,
                                             const VLTrainerResponseInfo& i) override {
        add(c, text("wind speed %g ", v) + text(i));
    }
    void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr& c,
                                             uint8_t s) override {
        add(c, text("wind speed status %u", s));
    }
    void cpmConnectionDidSetTrainerWheelCircumference(const VLBikePowerConnectionPtr& c, uint16_t v,
                                                      const VLTrainerResponseInfo& i) override {
        add(c, text("wheel %u ", v) + text(i));
    }
    void cpmConnectionDidSetTrainerWheelCircumference(const VLBikePowerConnectionPtr& c,
                                                      uint8_t s) override {
        add(c, text("wheel status %u", s));
    }
    void cpmConnectionDidReceiveTrainerReadModeResponse(const VLBikePowerConnectionPtr& c,
                                                        VLTrainerMode mode,
                                                        const VLTrainerModeParams& p,
                                                        const VLTrainerResponseInfo& i) override {
        add(c, "read mode " + text("%d ", mode) + text(p) + " " + text(i));
    }
    void cpmConnectionDidReceiveTrainerReadModeResponseWithParams(
        const VLBikePowerConnectionPtr& c, uint8_t s, VLTrainerMode mode,
        const VLTrainerModeParams& p) override {
        add(c, text("read mode status %u mode %d ", s, mode) + text(p));
    }
    void cpmConnectionDidReceiveTrainerReadModeResponse(const VLBikePowerConnectionPtr& c,
                                                        uint8_t s, VLTrainerMode mode) override {
        add(c, text("read mode status %u mode %d", s, mode));
    }
    void cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(
        const VLBikePowerConnectionPtr& c, uint8_t s) override {
        add(c, text("ant connection %u", s));
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr& c, const VLTrainerResponseInfo& i) override {
        add(c, "init spindown " + text(i));
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponse(const VLBikePowerConnectionPtr& c,
                                                            uint8_t s) override {
        add(c, text("init spindown status %u", s));
    }
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr& c, float t,
                                                      float temp, uint16_t offset) override {
        add(c, text("spindown %g %.2f %u", t, temp, offset));
    }
    void cpmConnectionDidReceiveBraskSpindownResult(const VLBikePowerConnectionPtr& c,
                                                    uint32_t period) override {
        add(c, text("brask spindown %u", period));
    }
    void cpmConnectionDidReceiveBraskSetProFlywheelEnabled(const VLBikePowerConnectionPtr& c,
                                                           bool pro, bool spindown,
                                                           bool response) override {
        add(c, text("flywheel %d %d %d", pro, spindown, response));
    }
    void cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& c, int32_t s, int32_t feature, bool on) override {
        add(c, text("set feature %d %d %d", s, feature, on));
    }
    void cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& c, int32_t s, int32_t feature, bool on) override {
        add(c, text("read feature %d %d %d", s, feature, on));
    }
    void cpmConnectionDidReceiveTrainerTestOpticalResult(const VLBikePowerConnectionPtr& c,
                                                         bool ok) override {
        add(c, text("optical %d", ok));
    }
    void cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(const VLBikePowerConnectionPtr& c,
                                                                  uint8_t s) override {
        add(c, text("set passcode %u", s));
    }
    void cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(
        const VLBikePowerConnectionPtr& c, uint8_t s) override {
        add(c, text("reset passcode %u", s));
    }
    void cpmConnectionDidReceiveTrainerEnableControlResponse(const VLBikePowerConnectionPtr& c,
                                                             uint8_t s) override {
        add(c, text("enable control %u", s));
    }
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr& c, float v,
                                                       const VLTrainerResponseInfo& i) override {
        add(c, text("set brake %g ", v) + text(i));
    }
    void cpmConnectionDidGetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr& c, float v,
                                                       const VLTrainerResponseInfo& i) override {
        add(c, text("get brake %g ", v) + text(i));
    }
};

}  // namespace powertest
