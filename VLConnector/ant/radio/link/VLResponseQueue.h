#pragma once
// Acknowledged messages that wait for the radio to report them sent: each is sent again after
// every failure or wait expiry until the radio reports it delivered.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"

class VLANTLib;

class VLResponseObject {
  public:
    // The 16-byte message record; the acknowledged payload is in its first 8 bytes.
    using AntMessage = std::array<uint8_t, 16>;

    // The 8-byte payload of the acknowledged message.
    VLResponseObject(const uint8_t* message, uint8_t responseCode, uint8_t responseMessageId,
                     uint8_t messageId);

    // A message the far side never confirms is sent again after each failure at most this
    // many times and then given up: otherwise it went out for as long as the channel lives, and
    // where failures come without delay, for ever within one instant.
    static constexpr int kMaxResends = 8;

    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer& buffer);
    bool resendAcknowledgedData();
    // It failed once more after its last resend: it leaves the queue, unsent.
    bool gaveUp() const { return gaveUp_; }

    const AntMessage& antMessage() const { return antMessage_; }
    uint8_t responseCode() const { return responseCode_; }
    uint8_t responseMessageId() const { return responseMessageId_; }
    uint8_t messageId() const { return messageId_; }
    double sentTime() const { return sentTime_; }
    void setSentTime(double t) { sentTime_ = t; }
    uint8_t channelNumber() const { return channelNumber_; }
    void setChannelNumber(uint8_t c) { channelNumber_ = c; }
    const std::shared_ptr<VLANTLib>& antLib() const { return antLib_; }
    void setAntLib(std::shared_ptr<VLANTLib> lib) { antLib_ = std::move(lib); }

  private:
    std::shared_ptr<VLANTLib> antLib_;
    uint8_t channelNumber_ = 0;
    AntMessage antMessage_{};
    uint8_t responseCode_;
    uint8_t responseMessageId_;
    uint8_t messageId_;
    double sentTime_ = 0;
    int resends_ = 0;
    bool gaveUp_ = false;
};

class VLResponseQueue {
  public:
    void addResponseMessage(const uint8_t* message, uint8_t responseCode, uint8_t responseMessageId,
                            uint8_t messageId);
    void addResponseObject(std::shared_ptr<VLResponseObject> object);
    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer);
    bool isEmpty() const;
    size_t count() const;

    std::shared_ptr<VLANTLib> antLib() const;
    void setAntLib(std::shared_ptr<VLANTLib> lib);
    uint8_t channelNumber() const;
    void setChannelNumber(uint8_t channel);

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VLResponseObject>> responseObjects_;  // oldest first
    std::shared_ptr<VLANTLib> antLib_;
    uint8_t channelNumber_ = 0;
};
