#include "VLConnector/connections/VLDeviceParams.h"

#include <functional>

std::optional<std::string> VLDeviceParams::deviceIDString() const {
    if (networkType_ == VL_NETWORKTYPE_BTLE)
        return deviceUUIDString_;
    return std::to_string(deviceNumber_);
}

bool VLDeviceParams::isValid() const {
    if (networkType_ == VL_NETWORKTYPE_BTLE)
        return deviceUUIDString_.has_value() && !deviceUUIDString_->empty();
    return deviceNumber_ != 0;
}

bool VLDeviceParams::isEqual(const VLDeviceParams& other) const {
    if (this == &other)
        return true;
    if (networkType_ != other.networkType_ || transmissionType_ != other.transmissionType_)
        return false;
    // A missing identity equals nothing but the object itself.
    auto mine = deviceIDString();
    auto theirs = other.deviceIDString();
    return mine && theirs && *mine == *theirs;
}

size_t VLDeviceParams::hash() const {
    auto id = deviceIDString();
    return id ? std::hash<std::string>{}(*id) : 0;
}

bool VLDeviceParamsEqual(const std::shared_ptr<VLDeviceParams>& a,
                         const std::shared_ptr<VLDeviceParams>& b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->isEqual(*b);
}
