#pragma once
// Base of message framers: fed by a byte port, read by one reader thread, written by any
// number of senders.

#include <cstdint>

#include "ant_lib/serial/DSISerial.h"

class DSIFramer : public DSISerialCallback {
  public:
    DSIFramer() = default;
    explicit DSIFramer(DSISerial* serial) : pclSerial(serial) {}
    ~DSIFramer() override = default;

    virtual bool WriteMessage(const void* message, uint16_t size) = 0;
    virtual uint16_t WaitForMessage(uint32_t timeoutMs) = 0;
    virtual uint16_t GetMessage(void* destination, uint16_t maxSize = 0) = 0;

  protected:
    DSISerial* pclSerial = nullptr;  // not owned
};
