#include "sensorweave/VLDelegate.h"

#include "platform/log/SystemLog.h"
#include "sensorweave/Output.h"

namespace sensorweave {

namespace {
constexpr int kStateUnsupported = 2;
const char* kUnsupportedText = "The platform/hardware doesn't support Bluetooth Low Energy.";
}  // namespace

void VLDelegate::start() {
    Output::writeVersion(format("%s.%s", "0.0.0", kBuildVersion), kStateUnsupported);
    Output::log(4, kUnsupportedText, kLevelError);
}

std::string VLDelegate::nameFromSensorType(int32_t type) {
    switch (type) {
        case 0x20:
            return "hr";
        case 0x08:
            return "spcd";
        case 0x01:
            return "pw";
        default:
            return "Unknown";
    }
}

std::string VLDelegate::nameFromNetworkType(int32_t type) {
    switch (type) {
        case 1:
            return "ANT+";
        case 2:
            return "BTLE";
        case 4:
            return "Suunto";
        default:
            return "Unknown";
    }
}

void VLDelegate::connect(int32_t type, int32_t subType) {
    connect(type, subType, std::nullopt);
}

void VLDelegate::connect(int32_t type, int32_t subType, std::optional<std::string>) {
    Output::log(4, kUnsupportedText, kLevelError);
}

void VLDelegate::disconnect(uint64_t deviceNum) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deviceNum >= connectionCount_) {
        Output::log(1,
                    format("DISCONNECT: %ld. Expected between 0 and %ld",
                           static_cast<long>(deviceNum), static_cast<long>(connectionCount_) - 1),
                    kLevelError);
    }
}

void VLDelegate::disconnectAll() {}

void VLDelegate::setBikeWheelCircumference(float millimetres) {
    bikeWheelCircumference_ = millimetres / 1000.0f;
}

void VLDelegate::setLoad(int64_t watts) {
    Output::log(format("SetLoad: %ld", static_cast<long>(watts)), kLevelTrace);
}

void VLDelegate::setGrade(float grade) {
    Output::log(format("SetGrade: %1.2f", grade), kLevelTrace);
}

void VLDelegate::setStandardMode(int32_t level) {
    Output::log(format("setStandardMode: %1d", level), kLevelTrace);
}

void VLDelegate::setBraskVars(uint64_t, bool, bool) {}

void VLDelegate::setInitSpindown() {
    Output::log("setInitSpindown", kLevelTrace);
}

void VLDelegate::setBrakeResistance(float resistance) {
    Output::log(format("setBrakeResistance: %1.1f", resistance), kLevelTrace);
}

void VLDelegate::manualZero() {
    Output::log("manualZero", kLevelTrace);
}

}  // namespace sensorweave
