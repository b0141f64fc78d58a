#pragma once
// The channel used on radios with more than 4 channels: searches in low-priority mode only,
// restricts a multi-device request with the radio's inclusion list instead of cycling through
// the devices, and applies proximity search with the request's bin.

#include "VLConnector/ant/radio/VLAntChannel.h"

class VLAntChannelAP2 : public VLAntChannel {
  public:
    using VLAntChannel::VLAntChannel;

    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) override;
    int32_t proximityRange() const { return proximityRange_; }

  protected:
    std::shared_ptr<VLSensorConnection> requestSensorConnectionLocked(
        const std::shared_ptr<VLConnectionParams>& params, int32_t proximity) override;
    bool processResponseSearchMode(const VLAntMessageBuffer& buffer) override;
    bool processChannelID(const VLAntMessageBuffer& buffer) override;
    void setConnectedSearchTimeout() override;
    bool handleSearchTimeout() override;

  private:
    int32_t proximityRange_ = 0;
};
