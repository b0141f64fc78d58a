#include "VLConnector/ant/radio/VLAntChannelAP2.h"

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/sensordata/VLSensorData.h"

std::shared_ptr<VLSensorConnection> VLAntChannelAP2::requestSensorConnectionLocked(
    const std::shared_ptr<VLConnectionParams>& params, int32_t proximity) {
    proximityRange_ = proximity;
    if (params && delegate_ && delegate_->isAntBridgeEnabled()) {
        if (params->searchTimeout() == 0 || params->searchTimeout() > 300)
            params->setSearchTimeout(300);
    }
    auto connection = VLAntChannel::requestSensorConnectionLocked(params, proximity);
    if (connection && params->deviceCount() != 1)
        targetDeviceParams_ = wildcardTarget();
    return connection;
}

bool VLAntChannelAP2::processResponseSearchMode(const VLAntMessageBuffer& b) {
    if (b[4] != 0 || !antLib_)
        return false;
    const uint8_t ch = channelNumber_;
    switch (b[3]) {
        case 0x45:
            VL_RADIO(SetChannelSearchTimeout, ch, 0);
            return true;
        case 0x44:
            VL_RADIO(SetLowPriorityChannelSearchTimeout, ch, channelConfig_.ucSearchTimeout);
            return true;
        case 0x63:
            setPeriodUnlessTracking();
            return true;
        case 0x43:
            if (targetState_ != kConnected && connectionParams_ &&
                connectionParams_->deviceCount() >= 2) {
                auto first = connectionParams_->firstDevice();
                VL_RADIO(AddChannelID, ch, first->deviceNumber(), channelConfig_.ucDeviceType,
                         first->transmissionType(), 0);
            } else {
                VL_RADIO(ConfigList, ch, 0, 0);
            }
            return true;
        case 0x59:
            if (connectionParams_ && connectionParams_->hasAnotherDevice()) {
                auto next = connectionParams_->nextDevice();
                VL_RADIO(AddChannelID, ch, next->deviceNumber(), channelConfig_.ucDeviceType,
                         next->transmissionType(),
                         static_cast<uint8_t>(connectionParams_->currentDeviceIndex()));
            } else {
                VL_RADIO(ConfigList, ch, connectionParams_ ? connectionParams_->deviceCount() : 0,
                         0);
            }
            return true;
        case 0x5A:
            VL_RADIO(SetProximitySearch, ch, static_cast<uint8_t>(proximityRange_));
            return true;
        case 0x71:
            openForSearch();
            return true;
        default:
            return processCommonSearchStep(b[3]);
    }
}

bool VLAntChannelAP2::processChannelID(const VLAntMessageBuffer& b) {
    const bool paired = VLAntChannel::processChannelID(b);
    if (paired && connectionInfo_) {
        auto target = std::make_shared<VLDeviceParams>();
        target->setDeviceNumber(connectionInfo_->deviceNumber());
        target->setTransmissionType(connectionInfo_->transmissionType());
        target->setNetworkType(connectionInfo_->networkType());
        targetDeviceParams_ = target;
    }
    return paired;
}

void VLAntChannelAP2::setConnectedSearchTimeout() {
    VL_RADIO(SetLowPriorityChannelSearchTimeout, channelNumber_, channelConfig_.ucSearchTimeout);
}

bool VLAntChannelAP2::handleSearchTimeout() {
    if (targetState_ != kSearch || !connectionParams_)
        return false;
    channelConfig_.searchTime = VLSensorData::now();
    if (connectionParams_->searchTimeout() != 0) {
        if (connectionInfo_)
            connectionInfo_->setDidTimeout(true);
        closeChannelLocked();
        return true;
    }
    return false;
}

bool VLAntChannelAP2::processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) {
    Entry entry(*this);
    bool answer = false;
    if (dispatchEventToCloseModeOrDecoder(eventCode, buffer, answer))
        return answer;
    switch (eventCode) {
        case 0x01:
        case 0x08:
            return true;
        case 0x07:
            if (!handleSearchTimeout() && antLib_)
                VL_RADIO(OpenChannelAsync, channelNumber_);
            return true;
        default:
            return processCommonEvent(eventCode, buffer);
    }
}
