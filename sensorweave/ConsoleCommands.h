#pragma once
// What the command reader asks of the console delegate (VLDelegate). Called on the
// standard-input worker, not on the main thread.

#include <cstdint>
#include <optional>
#include <string>

namespace sensorweave {

class ConsoleCommands {
  public:
    virtual ~ConsoleCommands() = default;

    virtual void connect(int32_t type, int32_t subType) = 0;
    virtual void connect(int32_t type, int32_t subType, std::optional<std::string> deviceUUID) = 0;
    virtual void disconnect(uint64_t deviceNum) = 0;
    virtual void disconnectAll() = 0;
    virtual void setExitingApplication(bool exiting) = 0;
    virtual void setBikeWheelCircumference(float millimetres) = 0;
    virtual void setLoad(int64_t watts) = 0;
    virtual void setGrade(float grade) = 0;
    virtual void setStandardMode(int32_t level) = 0;
    virtual void setBraskVars(uint64_t deviceNum, bool hasProFlywheel, bool spindownEnabled) = 0;
    virtual void setInitSpindown() = 0;
    virtual void setBrakeResistance(float resistance) = 0;
    virtual void manualZero() = 0;
};

}  // namespace sensorweave
