#include "VLConnector/connections/VLConnectionParams.h"

#include "VLConnector/settings/VLUUIDString.h"

std::shared_ptr<VLDeviceParams> VLConnectionParams::device(int slot) const {
    if (slot < 1 || slot > kDeviceSlots)
        return nullptr;
    return devices_[slot - 1];
}

void VLConnectionParams::setDevice(int slot, std::shared_ptr<VLDeviceParams> device) {
    if (slot < 1 || slot > kDeviceSlots)
        return;
    devices_[slot - 1] = std::move(device);
}

bool VLConnectionParams::isWildcard() const {
    for (const auto& d : devices_)
        if (d && d->isValid())
            return false;
    return true;
}

VLNetworkType VLConnectionParams::networkType() const {
    if (isWildcard())
        return specifiedNetwork_;
    VLNetworkType mask = 0;
    for (const auto& d : devices_)
        if (d)
            mask |= d->networkType();
    return mask == 0 ? VL_NETWORKTYPE_ANY : mask;
}

bool VLConnectionParams::hasDeviceNumber(uint16_t deviceNumber) const {
    if (deviceNumber == 0)
        return false;
    for (const auto& d : devices_)
        if (d && d->deviceNumber() == deviceNumber)
            return true;
    return false;
}

bool VLConnectionParams::hasDeviceUUID(const std::optional<std::string>& uuid) const {
    if (!uuid || uuid->empty())
        return false;
    for (const auto& d : devices_) {
        if (d && d->deviceUUIDString() &&
            VLIsUUIDStringEqualToUUIDString(*d->deviceUUIDString(), *uuid))
            return true;
    }
    return false;
}

std::optional<VLConnectionParams::DeviceList> VLConnectionParams::devices() const {
    if (isWildcard())
        return std::nullopt;
    DeviceList list;
    for (const auto& d : devices_)
        if (d && d->isValid())
            list.push_back(d);
    return list;
}

uint8_t VLConnectionParams::deviceCount() const {
    uint8_t count = 0;
    for (const auto& d : devices_)
        if (d && d->isValid())
            ++count;
    return count;
}

std::shared_ptr<VLDeviceParams> VLConnectionParams::firstDevice() {
    deviceIndex_ = 0;
    auto list = devices();
    if (!list || list->empty())
        return nullptr;
    return list->front();
}

std::shared_ptr<VLDeviceParams> VLConnectionParams::nextDevice() {
    auto list = devices();
    if (!list || deviceIndex_ + 1 >= static_cast<int32_t>(list->size()))
        return nullptr;
    ++deviceIndex_;
    return (*list)[deviceIndex_];
}

bool VLConnectionParams::hasAnotherDevice() const {
    auto list = devices();
    return list && deviceIndex_ + 1 < static_cast<int32_t>(list->size());
}

bool VLConnectionParams::hasNetworkType(VLNetworkType network) const {
    for (const auto& d : devices_)
        if (d && d->isValid() && d->networkType() == network)
            return true;
    return false;
}

std::shared_ptr<VLConnectionParams> VLConnectionParams::subParamsForNetworkType(
    VLNetworkType network) const {
    if (!VLIsSensorTypeSupportedOnNetwork(sensorType_, network))
        return nullptr;
    const bool hasSubTypes = VLSensorTypeHasSubTypes(sensorType_);
    if (hasSubTypes && !VLIsSensorSubTypeSupportedOnNetwork(sensorSubType_, network))
        return nullptr;

    auto sub = std::make_shared<VLConnectionParams>();
    sub->setSensorType(sensorType_);
    sub->setSearchTimeout(searchTimeout_);
    sub->setNetworkType(network);
    sub->setSensorSubType(hasSubTypes ? sensorSubType_ : VL_SENSOR_SUBTYPE_NONE);
    sub->setConditionalData(conditionalData_);
    sub->setConditionalComparisonType(conditionalComparisonType_);
    if (auto list = devices()) {
        int slot = 1;
        for (const auto& d : *list)
            if (d->networkType() == network)
                sub->setDevice(slot++, d);
    }
    if (sub->isWildcard() && !isWildcard())
        return nullptr;
    return sub;
}
