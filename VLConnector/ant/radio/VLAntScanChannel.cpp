#include "VLConnector/ant/radio/VLAntScanChannel.h"

#include <functional>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/ant/radio/VLAntChannel.h"
#include "VLConnector/ant/radio/link/VLANTLib.h"

VLAntDeviceInfo::VLAntDeviceInfo(VLSensorType sensorType, uint8_t deviceType, uint16_t deviceId,
                                 uint8_t transmissionType)
    : sensorType_(sensorType),
      usDeviceId_(deviceId),
      ucTransmissionType_(transmissionType),
      ucDeviceType_(deviceType),
      deviceIdString_(std::to_string(deviceId)) {}

bool VLAntDeviceInfo::isEqual(const VLAntDeviceInfo& other) const {
    if (this == &other)
        return true;
    return sensorType_ != 0 && usDeviceId_ != 0 && sensorType_ == other.sensorType_ &&
           usDeviceId_ == other.usDeviceId_;
}

bool VLAntDeviceInfo::isSameDevice(const VLAntDeviceInfo& other) const {
    return isEqual(other) ||
           (ucDeviceType_ == other.ucDeviceType_ && usDeviceId_ == other.usDeviceId_ &&
            ucTransmissionType_ == other.ucTransmissionType_);
}

size_t VLAntDeviceInfo::hash() const {
    return std::hash<std::string>{}(deviceIdString_);
}

std::vector<std::shared_ptr<VLAntDeviceInfo>> VLAntDeviceInfo::filterDevices(
    const std::vector<std::shared_ptr<VLAntDeviceInfo>>& devices, VLSensorType type) {
    std::vector<std::shared_ptr<VLAntDeviceInfo>> out;
    for (const auto& d : devices)
        if (d && (type == 0 || d->sensorType() == type))
            out.push_back(d);
    return out;
}

VLAntScanChannel::VLAntScanChannel(VLAntChannelDelegate* delegate) : delegate_(delegate) {
    discoveredDevices_.reserve(5);
}

VLAntScanChannel::~VLAntScanChannel() {
    stopSearchTimer();
}

std::shared_ptr<VLAntScanChannelDelegate> VLAntScanChannel::scanChannelDelegate() const {
    std::lock_guard<std::mutex> lock(scanChannelDelegateMutex_);
    return scanChannelDelegate_.lock();
}

void VLAntScanChannel::setScanChannelDelegate(std::weak_ptr<VLAntScanChannelDelegate> d) {
    std::lock_guard<std::mutex> lock(scanChannelDelegateMutex_);
    scanChannelDelegate_ = std::move(d);
}

bool VLAntScanChannel::beginSearchForDevices(uint16_t seconds) {
    if (bHandleTimeout_)
        return false;
    {
        std::lock_guard<std::mutex> lock(devicesMutex_);
        discoveredDevices_.clear();
    }
    if (seconds != 0)
        startSearchTimer(seconds);
    if (antLib_)
        antLib_->AssignChannel(0, 0x00, networkNumber());
    return true;
}

void VLAntScanChannel::startSearchTimer(uint16_t seconds) {
    stopSearchTimer();
    bHandleTimeout_ = true;
    std::weak_ptr<VLAntScanChannel> weak = weak_from_this();
    searchTimer_ = platform::Timer::scheduled(platform::seconds(seconds), false, [weak] {
        if (auto self = weak.lock())
            self->handleSearchTimeout();
    });
}

void VLAntScanChannel::stopSearchTimer() {
    if (searchTimer_)
        searchTimer_->invalidate();
    searchTimer_.reset();
}

void VLAntScanChannel::handleSearchTimeout() {
    if (!bHandleTimeout_)
        return;
    bHandleTimeout_ = false;
    cancelSearch();
    if (delegate_)
        delegate_->searchDidDiscoverDevices(*this, true);
}

std::vector<std::shared_ptr<VLAntDeviceInfo>> VLAntScanChannel::cancelSearch() {
    closeChannel();
    stopSearchTimer();
    return discoveredDevices();
}

void VLAntScanChannel::closeChannel() {
    bClosingChannel_ = true;
    if (antLib_)
        antLib_->CloseChannel(0);
}

void VLAntScanChannel::endCloseMode() {
    bClosingChannel_ = false;
    if (delegate_)
        delegate_->searchDidClose(*this);
}

std::vector<std::shared_ptr<VLAntDeviceInfo>> VLAntScanChannel::discoveredDevices() const {
    std::lock_guard<std::mutex> lock(devicesMutex_);
    return discoveredDevices_;
}

bool VLAntScanChannel::processResponse(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return false;
    const VLAntMessageBuffer& b = *buffer;
    if (b[1] != 0x40 || b[4] != 0 || !antLib_)
        return false;
    switch (b[3]) {
        case 0x42:
            antLib_->SetChannelId(0, 0, 0, 0);
            return true;
        case 0x51:
            antLib_->SetChannelRFFreq(0, networkNumber() == 2 ? 65 : 57);
            return true;
        case 0x45:
            antLib_->RxExtMesgsEnable(1);
            return true;
        case 0x66:
            if (bClosingChannel_)
                endCloseMode();
            else
                antLib_->OpenRxScanMode();
            return true;
        case 0x5B:
            return true;
        case 0x41:
            antLib_->RxExtMesgsEnable(0);
            return true;
        default:
            return false;
    }
}

bool VLAntScanChannel::processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return false;
    const uint8_t code = (*buffer)[1];
    (void)eventCode;
    if (code == 0x07) {
        if (antLib_)
            antLib_->UnAssignChannel(0);
        return true;
    }
    if (code >= 0xA3 && code <= 0xA5 && !bClosingChannel_)
        return processMessage(*buffer);
    return false;
}

bool VLAntScanChannel::processMessage(const VLAntMessageBuffer& b) {
    const uint8_t deviceType = b[14];
    const uint16_t deviceNumber = static_cast<uint16_t>(b[12] | (b[13] << 8));
    auto info = std::make_shared<VLAntDeviceInfo>(VLAntDevice::sensorTypeFromDeviceType(deviceType),
                                                  deviceType, deviceNumber, b[15]);
    if (auto owner = scanChannelDelegate())
        owner->antScanChannelDidDiscoverDevice(*this, *info);
    std::lock_guard<std::mutex> lock(devicesMutex_);
    for (const auto& d : discoveredDevices_)
        if (d->isSameDevice(*info))
            return true;
    discoveredDevices_.push_back(info);
    return true;
}
