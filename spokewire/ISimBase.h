#pragma once
// The device object of one ANT channel: the channel engine hands it every received message of
// its channel and asks it for its ANT device type; commands reach the trainer classes through
// the extra operations each class adds.

#include <atomic>
#include <cstdint>

#include "spokewire/EventTiming.h"

namespace spokewire {

// Receive events (the ANT host library's event numbers) that the classes decode.
inline constexpr uint8_t EVENT_RX_BROADCAST = 0x9A;
inline constexpr uint8_t EVENT_RX_ACKNOWLEDGED = 0x9B;
inline constexpr uint8_t EVENT_RX_BURST_PACKET = 0x9C;
inline constexpr uint8_t EVENT_RX_EXT_BROADCAST = 0x9D;
inline constexpr uint8_t EVENT_RX_EXT_ACKNOWLEDGED = 0x9E;
inline constexpr uint8_t EVENT_RX_EXT_BURST_PACKET = 0x9F;
inline constexpr uint8_t EVENT_RX_FLAG_BROADCAST = 0xA3;
inline constexpr uint8_t EVENT_RX_FLAG_ACKNOWLEDGED = 0xA4;
inline constexpr uint8_t EVENT_RX_FLAG_BURST_PACKET = 0xA5;

// A broadcast, plain, extended or flagged.
inline bool isBroadcastEvent(uint8_t event) {
    return event == EVENT_RX_BROADCAST || event == EVENT_RX_EXT_BROADCAST ||
           event == EVENT_RX_FLAG_BROADCAST;
}
// A broadcast or an acknowledged message, plain, extended or flagged: a data page to decode.
inline bool isDataPageEvent(uint8_t event) {
    return isBroadcastEvent(event) || event == EVENT_RX_ACKNOWLEDGED ||
           event == EVENT_RX_EXT_ACKNOWLEDGED || event == EVENT_RX_FLAG_ACKNOWLEDGED;
}

class ISimBase {
  public:
    virtual void onTimerTock(unsigned short) {}
    virtual ~ISimBase() = default;
    // `payload` points at the 8 data bytes of the message.
    virtual void ANT_eventNotification(uint8_t event, const uint8_t* payload) = 0;
    virtual uint8_t getDeviceType() = 0;
    virtual uint8_t getSensorType() { return 0; }
    virtual void setOffset(uint16_t) {}
    virtual void SendCalibrationMsg(uint8_t) {}
    virtual void setWheelCirc(uint16_t millimetres) { wheelCircumference = millimetres; }
    virtual void setDeviceNum(uint16_t number) { deviceNumber = number; }
    virtual uint8_t getTransmissionType() = 0;
    virtual uint16_t getTransmitPeriod() = 0;
    virtual double getTimerInterval() = 0;

    // A received message of the channel and when it arrived: what the sensor's event times and
    // counts mean across a gap in its messages depends on it. (A message handed to
    // ANT_eventNotification directly has no time.)
    void receive(uint8_t event, const uint8_t* payload, ArrivalClock::time_point at) {
        arrived = at;
        ANT_eventNotification(event, payload);
        arrived.reset();
    }
    // The device is heard again after its receiver let go of it (a scan opened anew): what it
    // sent before is forgotten, so that nothing is counted or timed across the gap. Its
    // identity and the host's settings stay.
    virtual void restartDecoding() {}

    uint8_t channel() const { return channelNumber; }
    void setChannel(uint8_t channel) { channelNumber = channel; }
    uint16_t deviceNum() const { return deviceNumber; }
    uint16_t wheelCirc() const { return wheelCircumference; }

  protected:
    // When the message being handled arrived (set for the call of ANT_eventNotification).
    Arrival arrived;
    // Written by the command thread and the library's thread, read by either.
    std::atomic<uint8_t> channelNumber{0};
    std::atomic<uint16_t> deviceNumber{0};
    std::atomic<uint16_t> wheelCircumference{0};
};

// Page-toggle detection of the heart-rate, cadence and speed profiles: a sensor whose toggle bit
// (byte 0, bit 7) never changes is a legacy sensor and its byte 0 is not a page number.
class PageToggle {
  public:
    enum Result { First, NotPaged, Paged };

    Result check(uint8_t byte0) {
        uint8_t toggle = byte0 >> 7;
        if (state == 3)
            return Paged;
        if (state == 2) {
            state = toggle;
            return First;
        }
        if (toggle != state) {
            state = 3;
            return Paged;
        }
        return NotPaged;
    }
    uint8_t value() const { return state; }
    void reset() { state = 2; }

  private:
    uint8_t state = 2;  // 2 unknown; 0/1 the first toggle bit; 3 the bit has changed
};

}  // namespace spokewire
