#pragma once
// A decoder on a transmit (master) channel: broadcasts at its message rate, with the common
// pages 80, 81 and 82 interleaved (each twice in a row by default, one pair per common-page
// period).

#include <array>
#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "platform/runtime/Timer.h"

class VLAntDeviceMaster : public VLAntDevice,
                          public std::enable_shared_from_this<VLAntDeviceMaster> {
  public:
    static constexpr uint8_t kNoPage = 0xFF;

    VLAntDeviceMaster();
    ~VLAntDeviceMaster() override;

    bool startBroadcast();
    bool stopBroadcast();
    void startBroadcastTimer();
    void stopBroadcastTimer();
    void onBroadcastTick();
    // Sends the common pages; subclasses send their own pages for other values (kNoPage when
    // no common page is due).
    virtual bool broadcastPage(uint8_t page);
    virtual uint8_t commonPagePeriod() const { return 121; }
    virtual double messageRate() const { return 0.25; }

    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override { return getData(); }

    void setSendCommonPage(uint8_t page, bool send);
    void setSendCommonPagesTwice(bool twice) { bSendCommonPagesTwice_ = twice; }
    uint32_t messageCount() const { return ulMessageCount_; }
    const std::array<uint8_t, 8>& commonPage(uint8_t page) const;

  private:
    std::shared_ptr<platform::Timer> broadcastTimer_;
    uint32_t ulMessageCount_ = 0;
    uint8_t ucCurrentCommonPage_ = 80;
    uint8_t ucCommonPagePeriod_ = 121;
    bool bSendCommonPagesTwice_ = true;
    bool bFirstCommonPage_ = true;
    bool bSendCommonPage80_ = true, bSendCommonPage81_ = true, bSendCommonPage82_ = true;
    std::array<uint8_t, 8> stPage80Page_{}, stPage81Page_{}, stPage82Page_{};
};
