#pragma once
// Byte port under the ANT framer, and the callback through which it hands every received byte
// and every failure upward.

#include <cstdint>

class DSISerialCallback {
  public:
    virtual ~DSISerialCallback() = default;
    virtual void ProcessByte(uint8_t byte) = 0;
    // One of the SERIAL_ERROR_ codes (ANTMessage.h).
    virtual void Error(uint8_t errorCode) = 0;
};

class DSISerial {
  public:
    virtual ~DSISerial() = default;
    virtual bool AutoInit() = 0;
    virtual bool Init(uint32_t baud, uint8_t deviceNumber) = 0;
    virtual uint32_t GetDeviceSerialNumber() = 0;
    virtual bool GetDeviceUSBInfo(uint8_t deviceIndex, uint8_t* productString,
                                  uint8_t* serialString, uint16_t bufferSize) {
        return false;
    }
    virtual bool GetDevicePID(uint16_t& pid) { return false; }
    virtual bool GetDeviceVID(uint16_t& vid) { return false; }
    virtual void SetCallback(DSISerialCallback* callback) { callback_ = callback; }
    virtual bool Open() = 0;
    // A non-zero reset flag asks for a reset of the stick.
    virtual void Close(int8_t reset = 0) = 0;
    // Writes the whole block as one unit, or fails.
    virtual bool WriteBytes(const void* data, uint16_t size) = 0;
    virtual uint8_t GetDeviceNumber() = 0;

  protected:
    DSISerialCallback* callback_ = nullptr;  // not owned
};
