#include "VLConnector/ant/profiles/VLAntDeviceMaster.h"

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/core/VLAPIUtilities.h"

VLAntDeviceMaster::VLAntDeviceMaster() {
    const uint32_t serial = VLAPIUtilities::deviceSerialNumber();
    stPage80Page_ = {80,
                     0xFF,
                     0xFF,
                     1,
                     static_cast<uint8_t>(VL_ANT_MANUFACTURER_ID & 0xFF),
                     static_cast<uint8_t>(VL_ANT_MANUFACTURER_ID >> 8),
                     1,
                     0};
    stPage81Page_ = {81,
                     0xFF,
                     0xFF,
                     1,
                     static_cast<uint8_t>(serial),
                     static_cast<uint8_t>(serial >> 8),
                     static_cast<uint8_t>(serial >> 16),
                     static_cast<uint8_t>(serial >> 24)};
    stPage82Page_ = {82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF};
}

VLAntDeviceMaster::~VLAntDeviceMaster() {
    stopBroadcastTimer();
}

void VLAntDeviceMaster::setSendCommonPage(uint8_t page, bool send) {
    if (page == 80)
        bSendCommonPage80_ = send;
    else if (page == 81)
        bSendCommonPage81_ = send;
    else if (page == 82)
        bSendCommonPage82_ = send;
}

const std::array<uint8_t, 8>& VLAntDeviceMaster::commonPage(uint8_t page) const {
    return page == 80 ? stPage80Page_ : (page == 81 ? stPage81Page_ : stPage82Page_);
}

bool VLAntDeviceMaster::startBroadcast() {
    ulMessageCount_ = 0;
    ucCurrentCommonPage_ = 80;
    ucCommonPagePeriod_ = commonPagePeriod();
    startBroadcastTimer();
    return true;
}

bool VLAntDeviceMaster::stopBroadcast() {
    const bool running = broadcastTimer_ != nullptr;
    stopBroadcastTimer();
    return running;
}

void VLAntDeviceMaster::startBroadcastTimer() {
    stopBroadcastTimer();
    std::weak_ptr<VLAntDeviceMaster> weak = weak_from_this();
    broadcastTimer_ = platform::Timer::scheduled(platform::seconds(messageRate()), true, [weak] {
        if (auto self = weak.lock())
            self->onBroadcastTick();
    });
}

void VLAntDeviceMaster::stopBroadcastTimer() {
    if (broadcastTimer_)
        broadcastTimer_->invalidate();
    broadcastTimer_.reset();
}

void VLAntDeviceMaster::onBroadcastTick() {
    uint8_t page = kNoPage;
    if (ulMessageCount_ != 0 && ucCommonPagePeriod_ != 0 &&
        ulMessageCount_ % ucCommonPagePeriod_ == 0) {
        const bool e80 = bSendCommonPage80_, e81 = bSendCommonPage81_, e82 = bSendCommonPage82_;
        uint8_t next = ucCurrentCommonPage_;
        switch (ucCurrentCommonPage_) {
            case 82:
                if (e82) {
                    page = 82;
                    next = 80;
                } else if (e80) {
                    page = 80;
                    next = 81;
                } else if (e81) {
                    page = 81;
                    next = 81;
                }
                break;
            case 81:
                if (e81) {
                    page = 81;
                    next = 82;
                } else if (e82) {
                    page = 82;
                    next = 80;
                } else if (e80) {
                    page = 80;
                    next = 80;
                }
                break;
            default:
                if (e80) {
                    page = 80;
                    next = 81;
                } else if (e81) {
                    page = 81;
                    next = 82;
                } else if (e82) {
                    page = 82;
                    next = 82;
                }
                break;
        }
        ucCurrentCommonPage_ = next;
        if (bSendCommonPagesTwice_ && page != kNoPage && bFirstCommonPage_) {
            ucCurrentCommonPage_ = page;
            --ulMessageCount_;
        }
        bFirstCommonPage_ = !bFirstCommonPage_;
    }
    broadcastPage(page);
    ++ulMessageCount_;
}

bool VLAntDeviceMaster::broadcastPage(uint8_t page) {
    if (page != 80 && page != 81 && page != 82)
        return false;
    auto lib = antLib();
    return lib && lib->SendBroadcastData(channelNumber(), commonPage(page).data());
}

std::shared_ptr<VLSensorData> VLAntDeviceMaster::getData() {
    clearData();
    return nullptr;
}
