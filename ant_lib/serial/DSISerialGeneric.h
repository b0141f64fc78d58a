#pragma once
// The byte port on an ANT USB stick of any kind, chosen by its number in the stick front's
// list; a receive thread feeds the callback.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ant_lib/serial/DSISerial.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/usb/USBDeviceHandle.h"

class DSISerialGeneric : public DSISerial {
  public:
    static constexpr const char* kReceiveThreadName = "ANTSerialRecv";

    DSISerialGeneric();
    ~DSISerialGeneric() override;

    bool AutoInit() override;
    bool Init(uint32_t baud, uint8_t deviceNumber) override;
    // Takes the record as the port's own.
    bool Init(uint32_t baud, std::unique_ptr<USBDevice> record, uint8_t deviceNumber);
    uint32_t GetDeviceSerialNumber() override;
    bool GetDeviceUSBInfo(uint8_t deviceIndex, uint8_t* productString, uint8_t* serialString,
                          uint16_t bufferSize) override;
    bool GetDevicePID(uint16_t& pid) override;
    bool GetDeviceVID(uint16_t& vid) override;
    bool GetDeviceSerialString(uint8_t* buffer, uint16_t size);
    bool Open() override;
    void Close(int8_t reset = 0) override;
    bool WriteBytes(const void* data, uint16_t size) override;
    uint8_t GetDeviceNumber() override { return ucDeviceNumber; }
    void USBReset();

    uint32_t GetBaud() const { return ulBaud; }

  private:
    static DSI_THREAD_RETURN ProcessThread(void* port);
    void ReceiveThread();

    DSI_THREAD_ID hReceiveThread = 0;
    std::atomic<bool> bStopReceiveThread{true};
    std::atomic<bool> bGoneReported{false};  // the stick's loss was reported (once per opening)
    std::unique_ptr<USBDeviceHandle> pclDeviceHandle;
    std::unique_ptr<USBDevice> pclDevice;
    uint8_t ucDeviceNumber = 0xFF;
    uint32_t ulBaud = 0;
};
