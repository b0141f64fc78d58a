#pragma once
// The console's controller: turns the reader's commands into connector requests and answers
// the connector's callbacks with output lines.
//
// This build has no Bluetooth LE radio behind it yet, so the delegate reports the radio as
// unsupported at start-up and refuses connect requests; the command paths that do not need a
// connection behave as they will with one.

#include <mutex>
#include <string>
#include <vector>

#include "sensorweave/ConsoleCommands.h"

namespace sensorweave {

class VLDelegate : public ConsoleCommands {
  public:
    static constexpr const char* kBuildVersion = "080412015";

    // Reports the radio state ("version" line and, when not powered on, an error line).
    void start();

    void connect(int32_t type, int32_t subType) override;
    void connect(int32_t type, int32_t subType, std::optional<std::string> deviceUUID) override;
    void disconnect(uint64_t deviceNum) override;
    void disconnectAll() override;
    void setExitingApplication(bool exiting) override { exitingApplication_ = exiting; }
    bool exitingApplication() const { return exitingApplication_; }
    void setBikeWheelCircumference(float millimetres) override;
    void setLoad(int64_t watts) override;
    void setGrade(float grade) override;
    void setStandardMode(int32_t level) override;
    void setBraskVars(uint64_t deviceNum, bool hasProFlywheel, bool spindownEnabled) override;
    void setInitSpindown() override;
    void setBrakeResistance(float resistance) override;
    void manualZero() override;

    static std::string nameFromSensorType(int32_t type);
    static std::string nameFromNetworkType(int32_t type);

  private:
    std::mutex mutex_;
    size_t connectionCount_ = 0;  // no connections can be made in this build
    bool exitingApplication_ = false;
    float bikeWheelCircumference_ = 2.096f;
};

}  // namespace sensorweave
