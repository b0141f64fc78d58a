#include "VLConnector/sensordata/VLDeviceInformation.h"

#include <algorithm>
#include <cmath>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/VLDateFormatter.h"
#include "VLConnector/sensordata/VLStringFormat.h"

namespace {

std::mutex gSupportMutex;
VLDeviceInformationNetworkSupport gSupport;

double secondsBetween(platform::WallTime later, platform::WallTime earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

platform::WallTime dateFromReferenceSeconds(double seconds) {
    // Device clocks are not trusted to be sane: keep the date within a few thousand years.
    if (!std::isfinite(seconds))
        seconds = 0;
    seconds = std::clamp(seconds, -1e11, 1e11);
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::duration<double>(seconds + platform::kReferenceDateOffset)));
}

std::string describe(const std::optional<std::string>& text) {
    return text ? *text : "(null)";
}

}  // namespace

void VLDeviceInformation::setNetworkSupport(VLDeviceInformationNetworkSupport support) {
    std::lock_guard lock(gSupportMutex);
    gSupport = std::move(support);
}

VLDeviceInformationNetworkSupport VLDeviceInformation::networkSupport() {
    std::lock_guard lock(gSupportMutex);
    return gSupport;
}

VLDeviceInformation::OptionalDate VLDeviceInformation::lastUpdate() const {
    std::lock_guard lock(lastUpdateMutex_);
    return lastUpdate_;
}

VLDeviceInformation::OptionalDate VLDeviceInformation::lastlastUpdate() const {
    std::lock_guard lock(lastUpdateMutex_);
    return lastlastUpdate_;
}

void VLDeviceInformation::setLastUpdate(OptionalDate date) {
    OptionalDate previous;
    {
        std::lock_guard lock(lastUpdateMutex_);
        previous = lastUpdate_;
        lastlastUpdate_ = previous;
        lastUpdate_ = date;
    }
    // The first update has no interval: there is no earlier update to measure from.
    if (!previous || !date)
        return;
    std::lock_guard lock(deltasMutex_);
    if (updateDeltas_.size() >= kMaxUpdateDeltas)
        updateDeltas_.erase(updateDeltas_.begin());
    updateDeltas_.push_back(secondsBetween(*date, *previous));
}

std::vector<double> VLDeviceInformation::updateDeltas() const {
    std::lock_guard lock(deltasMutex_);
    return updateDeltas_;
}

bool VLDeviceInformation::isStale() const {
    OptionalDate last, beforeLast;
    {
        std::lock_guard lock(lastUpdateMutex_);
        last = lastUpdate_;
        beforeLast = lastlastUpdate_;
    }
    if (!last || !beforeLast)
        return false;
    const double interval = secondsBetween(*last, *beforeLast);
    const double age = secondsBetween(platform::Clock::wallNow(), *last);
    return interval > 0.1 && age != 0 && age > 5 * interval;
}

std::shared_ptr<VLDeviceInformation> VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(
    const VLDeviceInformationSource& connection) {
    const auto support = networkSupport();
    std::shared_ptr<VLDeviceInformation> record;
    if (connection.networkType() == VL_NETWORKTYPE_ANTPLUS) {
        if (support.antDeviceInformation)
            record = support.antDeviceInformation(
                connection.sensorType(), connection.transmissionType(), connection.deviceNumber());
    } else if (connection.isBTLEConnection()) {
        if (support.btleDeviceInformation)
            record = support.btleDeviceInformation(connection);
    }
    if (record)
        record->updateWithSensorConnection(connection);
    return record;
}

void VLDeviceInformation::updateWithSensorConnection(const VLDeviceInformationSource& connection) {
    if (connection.isBTLEConnection()) {
        if (connection.connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
            const float rssi = connection.signalEfficiency();
            // 127 is the radio's "no reading".
            updateBTLESignalStrengthWithRSSI(
                std::isfinite(rssi) && rssi != VLDeviceInformationSource::kNoSignal
                    ? static_cast<int>(std::clamp(rssi, -1000.0f, 1000.0f))
                    : 127);
            signalStrength_ = std::max(signalStrength_, 0.6);
        } else {
            signalStrength_ = 0;
        }
        auto common = connection.getBTLECommonData();
        updateWithBTLECommonData(common.get());
    } else {
        // A share of received messages; no signal at all is none of them.
        const float share = connection.signalEfficiency();
        signalStrength_ = share == VLDeviceInformationSource::kNoSignal ? 0.0 : share;
        auto common = connection.getANTCommonData();
        updateWithANTCommonData(common.get());
    }
    connected_ = connection.isConnected();
    if (!connected_)
        signalStrength_ = 0;
    auto device = connection.getDevice();
    setLastUpdate(dateFromReferenceSeconds(device ? device->lastMessageTime() : 0.0));
}

void VLDeviceInformation::updateBTLESignalStrengthWithRSSI(int rssi) {
    if (auto hook = networkSupport().updateBTLESignalStrengthWithRSSI)
        hook(*this, rssi);
}

void VLDeviceInformation::updateWithBTLECommonData(const VLBTLECommonData* data) {
    if (auto hook = networkSupport().updateWithBTLECommonData)
        hook(*this, data);
}

void VLDeviceInformation::updateWithANTCommonData(const VLCommonData* data) {
    if (auto hook = networkSupport().updateWithANTCommonData)
        hook(*this, data);
}

std::string VLDeviceInformation::debugDescription() const {
    std::string text = VLRootDescription("VLDeviceInformation", this) + ": {\n";
    text += "\t UUID : " + describe(uuid_) + "\n";
    text += "\t name : " + name_ + "\n";
    text += "\t manufacturer : " + manufacturer_ + "\n";
    text += "\t productKey : " + describe(productKey_) + "\n";
    text += "\t deviceIdentifier : " + describe(deviceIdentifier_) + "\n";
    text += VLStringWithFormat("\t signalStrength : %1.0f%%\n", signalStrength_ * 100);
    text += "\t networkType : " + VLAPIUtilities::stringFromNetworkType(networkType_) + "\n";
    if (isBatteryLevelSupported())
        text += VLStringWithFormat("\t batteryLevel : %1.0f%%\n", batteryLevel_ * 100);
    else
        text += "\t batteryLevel : NOT SUPPORTED\n";
    text += "\t firmwareRevision : " + firmwareVersion_ + "\n";
    text += "\t serialNumber : " + describe(serialNumber_) + "\n";
    text += "\t rawName : " + describe(rawName_) + "\n";
    std::optional<std::string> updated;
    if (auto last = lastUpdate()) {
        VLDateFormatter formatter("yyyy-MM-dd HH:mm:ss Z");
        formatter.setTimeZoneOffset(0);
        updated = formatter.stringFromDate(*last);
    }
    text += "\t lastUpdate : " + describe(updated) + "\n";
    text += "\t supportedSensorTypes : (\n";
    if (supportedSensorTypes_)
        for (VLSensorType type : *supportedSensorTypes_)
            text += "\t\t" + VLAPIUtilities::stringFromSensorType(type);
    text += ")\n}";
    return text;
}
