#pragma once
// Host side of an ANT continuous glucose monitor: answers its beacon with a link request (a
// CRC-32 over the credentials and the beacon's challenge), moves to a private data-exchange
// channel, asks for the optional pages, sets alert levels, closes, and delivers one record.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensors/health/VLGlucoseDelegates.h"

class VLGlucoseSensor : public VLAntDevice, public VLGlucoseSensorLink {
  public:
    using Page = std::array<uint8_t, 8>;
    static constexpr float floatBeaconPeriod[5] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
    static constexpr uint8_t kBeaconRadioChannel = 57;
    static constexpr uint8_t kMaxRetransmissions = 14;

    enum State : uint8_t { VLGlucoseBeaconState = 0, VLGlucoseDataExchangeState = 1 };

    VLGlucoseSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) override;
    bool processResponse(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override { return nullptr; }

    // VLGlucoseSensorLink.
    void setDelegate(std::weak_ptr<VLGlucoseDelegate> delegate) override;
    bool setAlertLevelsRising(int32_t rising, int32_t falling, uint16_t highGlucose,
                              uint16_t lowGlucose) override;
    bool setPermissionKey(const std::vector<uint8_t>& key,
                          const std::vector<uint8_t>& txId) override;

    // Channel period for a message rate: 32768 / r truncated to 16 bits, 0 read as 0xFFFF.
    static uint16_t channelPeriodForRate(float rate);

    uint8_t currentState() const;
    uint8_t dataExchangeRadioChannel() const;
    const std::array<uint8_t, 10>& crcBuffer() const { return aucPrimaryCRCBuffer_; }

  protected:
    // The radio operations, one seam for tests. A page is only written (true: the radio took
    // it); how the air took it is told by the channel's events.
    virtual bool sendAcknowledged(const Page& page);
    virtual bool radioSetChannelPeriod(uint16_t period);
    virtual bool radioSetRFFreq(uint8_t frequency);
    virtual bool radioCloseChannel();
    virtual bool radioUnassignChannel();

  private:
    // The steps below run with the lock held; what they ask of the radio goes out once it is let
    // go (on the receive queue, before any answer to it is taken).
    void resetState();
    void handleBeacon();
    // Sends the page once the lock is let go, then tells `sent` whether it went out. Nothing is
    // sent for the link page while the permission key is missing.
    void transmitRequestPage(uint8_t page, std::function<void(bool)> sent = {});
    void handleRetransmit();
    void handleOptionalRequestPages();
    void switchToDataExState();
    void switchToBeaconState();
    void switchANTChannel(uint8_t frequency, float rate);
    std::shared_ptr<VLGlucoseData> dataLocked();
    // Forgets the pages of the last session (and their time): a record holds only what the
    // monitor sent in its own.
    void forgetSession();
    // Takes the lock to note that the radio will answer a change.
    void markAnswerExpected(bool& flag);
    uint8_t drawDataExchangeChannel();

    std::weak_ptr<VLGlucoseDelegate> delegate_;
    struct Page0 {
        uint8_t ucChallengeValue = 0, ucTransmissionTime = 0, ucTransmitIntervalRes = 0,
                ucUpdateIntervalRes = 0, ucMaxTransmitInterval = 0, ucUpdateInterval = 0;
        bool bFixedChannelPeriod = false;
        uint8_t ucChannelPeriod = 0;
    } stPage0Data_;
    struct Page1 {
        uint8_t ucStatus = 0;
        uint32_t ulTimestamp = 0;
        uint16_t usConcentration = 0;
        uint8_t ucRateOfChange = 0;
    } stPage1Data_;
    struct Page2 {
        uint32_t ulElapsedTime = 0, ulCurrentTimestamp = 0;
    } stPage2Data_;
    struct Page3 {
        uint8_t ucRisingAlertLevel = 0, ucFallingAlertLevel = 0;
        uint16_t usLowAlertLevel = 0, usHighAlertLevel = 0;
    } stPage3Data_;
    // Whether the monitor sent its measurement and its times in this session (pages 1 and 2).
    bool bHeardPage1_ = false, bHeardPage2_ = false;
    uint8_t ucCurrentState_ = VLGlucoseBeaconState;
    bool bFirstBeaconRx_ = false;
    bool bReadyToCloseChannel_ = false;
    uint8_t ucBeaconCount_ = 8;
    uint8_t ucDataExchangeChannelFreq_ = 3;
    uint8_t ucDataPeriodIndex_ = 4;
    float beaconChannelPeriod_ = 8.0f;
    Page aucTxBuffer_{};
    bool bSentPage16_ = false;
    uint8_t ucMsgExpectingAck_ = 0;
    uint8_t ucAckRetryCount_ = 0;
    uint8_t ucRxFailCounter_ = 0;
    uint8_t ucBackOffCount_ = 0;
    bool bLinkRequestFailed_ = false;  // the link request in flight failed: sent again after its back-off
    // Beacons heard past the cycle's end while a link request still awaited its outcome (which
    // may come behind beacons the radio had already passed on): the cycle starts again once the
    // request failed, or after a whole cycle of beacons without an outcome.
    uint8_t ucBeaconsPastCycleEnd_ = 0;
    // Page 3 went out and the monitor has not acknowledged it: the levels are owed again should
    // the exchange end first.
    bool bAlertPageUnconfirmed_ = false;
    bool bHandleRFFreq_ = false, bHandleChannelPeriod_ = false;
    bool bPermissionKeySet_ = false;
    std::array<uint8_t, 4> aucPermissionKey_{};
    std::array<uint8_t, 5> aucTxId_{};
    std::array<uint8_t, 10> aucPrimaryCRCBuffer_{};
    uint8_t ucSetRisingRateAlert_ = 0, ucSetFallingRateAlert_ = 0;
    uint16_t usSetLowGlucoseAlertLevel_ = 0, usSetHighGlucoseAlertLevel_ = 0;
    uint8_t ucReplyTimes_ = 4;
    uint8_t ucP70PageToRequest_ = 0;
    bool bPage2RequestEnabled_ = true, bPage3RequestEnabled_ = true, bPage3SendEnabled_ = false,
         bPage80RequestEnabled_ = true, bPage81RequestEnabled_ = true,
         bPage82RequestEnabled_ = true;
    std::mt19937 random_{std::random_device{}()};
};
