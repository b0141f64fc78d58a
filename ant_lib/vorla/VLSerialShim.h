#pragma once
// Byte queue between a transport that carries ANT messages (the Bluetooth LE ANT bridge) and the
// port that feeds them to the framer. The transport only queues bytes; the port's own receive
// thread takes them, so the transport's threads never run the parser.

#include <cstdint>

#include "ant_lib/system/TSQueue.h"

inline constexpr uint32_t VL_SERIAL_DEFAULT_SERIAL_NUMBER = 0xDDCCBBAA;

class VLSerialShim {
  public:
    VLSerialShim() = default;
    virtual ~VLSerialShim() = default;
    VLSerialShim(const VLSerialShim&) = delete;
    VLSerialShim& operator=(const VLSerialShim&) = delete;

    virtual uint32_t GetDeviceSerialNumber() { return VL_SERIAL_DEFAULT_SERIAL_NUMBER; }
    // Sends one framed message over the transport; may be called from several threads.
    virtual bool WriteBytes(const void* data, uint16_t size) = 0;

    // Received bytes, in order (the transport's thread).
    void LoadMessage(const uint8_t* data, uint32_t count);
    // Up to maxCount bytes, waiting up to the time-out for the first: 0 when bytes were taken,
    // 4 when none were.
    uint8_t Read(uint8_t* destination, uint32_t maxCount, uint32_t& count, uint32_t timeoutMs);
    // Ends the read waiting now (or else the next one) at once, with what is there.
    void WakeReader() { queue_.WakeReader(); }

  private:
    TSQueue<uint8_t> queue_;
};
