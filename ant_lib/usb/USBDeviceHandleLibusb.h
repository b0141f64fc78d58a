#pragma once
// ANT sticks opened directly over libusb. USBDeviceHandleLibusb reaches the radio through bulk
// endpoints 0x01 (out) and 0x81 (in) of interface 0; USBDeviceHandleSILibusb first programs
// the stick's CP210x UART bridge with vendor requests. A receive thread keeps one bulk read
// pending and queues what arrives for Read.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ant_lib/system/DSIThread.h"
#include "ant_lib/system/TSQueue.h"
#include "ant_lib/usb/USBDeviceHandle.h"
#include "ant_lib/usb/USBDeviceLibusb.h"
#include "platform/usb/UsbDeviceHandle.h"

class USBDeviceHandleLibusb : public USBDeviceHandle {
  public:
    static constexpr uint8_t kOutEndpoint = 0x01;
    static constexpr uint8_t kInEndpoint = 0x81;
    static constexpr uint32_t kReadLength = 255;
    static constexpr uint32_t kReadTimeoutMs = 60000;
    static constexpr uint32_t kWriteTimeoutMs = 1000;
    static constexpr uint32_t kStopWaitMs = 3000;
    static constexpr uint32_t kClosePauseMs = 500;
    // A read that fails at once (a stalled pipe first has its halt cleared), or that brings an
    // empty packet in less than the first pause, is tried again after a pause that doubles from
    // the first to the longest; a pipe that answers nothing else for the give-up time means the
    // stick is gone.
    static constexpr uint32_t kFirstRetryMs = 10;
    static constexpr uint32_t kLongestRetryMs = 1000;
    static constexpr uint32_t kGiveUpMs = 10000;

    ~USBDeviceHandleLibusb() override;

    uint8_t Write(const void* data, uint32_t size, uint32_t& written) override;
    uint8_t Read(void* buffer, uint32_t size, uint32_t& received, uint32_t timeoutMs) override;
    // Ends the read waiting now (or else the next one) at once: a closing port's reader does
    // not wait out its time-out.
    void CancelRead() override;
    const USBDevice& GetDevice() const override { return clDevice; }

    // Every device of the bus that no system driver holds; valid as long as the list.
    static USBDeviceList<const USBDeviceLibusb*> GetAllDevices();
    static USBDeviceList<const USBDeviceLibusb*> GetAvailableDevices();
    static bool CanOpenDevice(const USBDeviceLibusb* record);
    static bool TryOpen(const USBDeviceLibusb& record);
    static bool Open(const USBDeviceLibusb& record, std::unique_ptr<USBDeviceHandle>& handle);
    static bool Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset = 0);

  protected:
    explicit USBDeviceHandleLibusb(const USBDeviceLibusb& record);
    bool POpen();
    void PClose(int8_t reset);
    // Bridge set-up after the device opened, and its undoing before it closes.
    virtual bool SetUpBridge() { return true; }
    virtual void TearDownBridge() {}
    // Opens the device of a vendor stick: the platform's result (-99 for another vendor).
    static int OpenDevice(const USBDeviceLibusb& record,
                          std::unique_ptr<platform::usb::UsbDeviceHandle>& device);

    std::unique_ptr<platform::usb::UsbDeviceHandle> pclDevice;
    std::atomic<bool> bDeviceGone{true};

  private:
    static DSI_THREAD_RETURN ReceiveThreadStart(void* handle);
    void ReceiveThread();
    // Waits out a retry pause; false when the handle is closing.
    bool PauseBeforeRetry(uint32_t milliseconds);

    TSQueue<uint8_t> clRxQueue;
    DSI_THREAD_ID hReceiveThread = 0;
    DSI_MUTEX stMutexCriticalSection{};
    DSI_CONDITION_VAR stCondReceiveThreadExit{};
    DSI_CONDITION_VAR stCondReceiveThreadWake{};  // ends a retry pause when the handle closes
    bool bSyncMade = false;
    bool bThreadEnded = true;  // under stMutexCriticalSection
    std::atomic<bool> bStopReceiveThread{true};
    USBDeviceLibusb clDevice;
};

class USBDeviceHandleSILibusb : public USBDeviceHandleLibusb {
  public:
    static constexpr uint32_t kControlTimeoutMs = 1000;

    ~USBDeviceHandleSILibusb() override;

    static USBDeviceList<const USBDeviceLibusb*> GetAllDevices();
    static USBDeviceList<const USBDeviceLibusb*> GetAvailableDevices();
    static bool CanOpenDevice(const USBDeviceLibusb* record);
    static bool Open(const USBDeviceLibusb& record, std::unique_ptr<USBDeviceHandle>& handle,
                     uint32_t baud);
    static bool Close(std::unique_ptr<USBDeviceHandle>& handle, int8_t reset = 0);

    // Baud-rate divisor of the bridge's 3.6864 MHz clock, rounded.
    static uint16_t BaudDivisor(uint32_t baud);

    // 1 gone, 3 failed or moved bytes, 0 done.
    uint8_t WriteControlTransfer(uint8_t requestType, uint8_t request, uint16_t value);
    // 1 gone, 2 no data, 3 failed or moved fewer than length bytes, 0 done.
    uint8_t WriteControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                 uint16_t index, uint8_t* data, uint16_t length, uint32_t& actual);

  private:
    USBDeviceHandleSILibusb(const USBDeviceLibusb& record, uint32_t baud);
    bool SetUpBridge() override;
    void TearDownBridge() override;

    uint32_t ulBaud;
};
