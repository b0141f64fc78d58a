#pragma once
// Consumer of one ANT channel's messages (the ANT-FS engines).

#include <cstdint>

#include "ant_lib/serial/ANTMessage.h"

class DSIFramerANT;

enum ANT_DEVICE_NOTIFICATION : uint8_t {
    ANT_DEVICE_NOTIFICATION_RESET = 1,
    ANT_DEVICE_NOTIFICATION_SHUTDOWN = 2,
};

class DSIANTMessageProcessor {
  public:
    virtual ~DSIANTMessageProcessor() = default;
    virtual bool Init(DSIFramerANT* framer, uint8_t channel) = 0;
    virtual void Close() = 0;
    // Sizes above 0xFFFD are error reports and must be ignored.
    virtual void ProcessMessage(ANT_MESSAGE* message, uint16_t size) = 0;
    virtual void ProcessDeviceNotification(ANT_DEVICE_NOTIFICATION notification, void* data) = 0;
    virtual uint8_t GetChannelNumber() { return ucChannelNumber; }
    virtual bool GetEnabled() = 0;

  protected:
    uint8_t ucChannelNumber = 0xFF;
};
