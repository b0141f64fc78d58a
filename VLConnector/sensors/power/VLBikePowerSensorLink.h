#pragma once
// What a bike power connection asks of its ANT+ power decoder, the fallback transport of the
// trainer commands. The ANT+ decoder adopts it; every command answers NO until it does.

#include <array>
#include <cstdint>
#include <memory>

#include "VLConnector/sensors/power/VLBikePowerDelegates.h"

// What a decoder's answer receiver hears of the device besides its answers.
class VLTrainerLifeListener {
  public:
    virtual ~VLTrainerLifeListener() = default;
    // The device started again with the connection up (power cycled): whatever it had accepted
    // and still owed (a spindown's result) is lost with it. Told on the main thread, in order
    // with the answers heard before and after it.
    virtual void trainerStartedAgain() = 0;
};

class VLBikePowerSensorLink {
  public:
    virtual ~VLBikePowerSensorLink() = default;

    // Answers go here (on the main thread, with no connection and response origin 1).
    virtual void setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate) {}

    virtual bool setCalibration(const std::array<uint8_t, 7>& calibration) { return false; }
    // The connection ends: every command and calibration still waiting ends now, told to the
    // delegate it was asked under.
    virtual void endRequests() {}
    virtual bool setCalibrationOffset(uint16_t offset) { return false; }
    virtual bool autoCalibrate() const { return true; }
    virtual void setAutoCalibrate(bool enabled) {}

    virtual bool trainerSetErgMode(uint16_t watts) { return false; }
    virtual bool trainerSetFtpMode(uint16_t ftp, uint16_t percent) { return false; }
    virtual bool trainerSetResistanceMode(float resistance) { return false; }
    virtual bool trainerSetStandardMode(int32_t level) { return false; }
    virtual bool trainerSetSimMode(float weight, float rollingResistance, float windResistance) {
        return false;
    }
    virtual bool trainerSetRollingResistance(float rollingResistance) { return false; }
    virtual bool trainerSetWindResistance(float windResistance) { return false; }
    virtual bool trainerSetGrade(float grade) { return false; }
    virtual bool trainerSetWindSpeed(float windSpeed) { return false; }
    virtual bool trainerSetWheelCircumference(float circumference) { return false; }
    virtual bool trainerReadMode() { return false; }
    virtual bool trainerInitSpindown() { return false; }
    virtual bool trainerSetFeatureEnabledState(int32_t feature, bool enable) { return false; }
    virtual bool trainerReadFeatureEnabledState(int32_t feature) { return false; }
    virtual bool trainerInitBrakeOnSpindown(float brakeLevel) { return false; }
    virtual bool trainerSetBrakeStrengthFactor(float factor) { return false; }
    virtual bool trainerGetBrakeStrengthFactor() { return false; }
    // Gives up the caller's own spindown commands still waiting for their answers.
    virtual bool cancelSpindownCommand() { return false; }
};
