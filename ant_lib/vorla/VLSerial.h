#pragma once
// Byte port whose bytes come from and go to a VLSerialShim: the ANT library object runs over
// any transport that can carry framed messages.

#include <atomic>
#include <cstdint>

#include "ant_lib/serial/DSISerial.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/vorla/VLSerialShim.h"

class VLSerial : public DSISerial {
  public:
    static constexpr const char* kReceiveThreadName = "VL_ANT_SERIAL_RX";
    static constexpr uint32_t kReadTimeoutMs = 1000;
    static constexpr uint32_t kCloseWaitMs = 3000;

    VLSerial() = default;
    ~VLSerial() override;
    VLSerial(const VLSerial&) = delete;
    VLSerial& operator=(const VLSerial&) = delete;

    // Binds the shim (not owned; it must outlive the receive thread).
    bool Init(VLSerialShim* shim);
    bool AutoInit() override { return pclShim != nullptr; }
    bool Init(uint32_t, uint8_t) override { return pclShim != nullptr; }
    uint32_t GetDeviceSerialNumber() override;
    bool Open() override;
    void Close(int8_t reset = 0) override;
    bool WriteBytes(const void* data, uint16_t size) override;
    uint8_t GetDeviceNumber() override { return 0; }

  private:
    static DSI_THREAD_RETURN ReceiveThreadStart(void* port);
    void ReceiveThread();

    DSI_THREAD_ID hReceiveThread = 0;
    DSI_MUTEX stMutex{};
    DSI_CONDITION_VAR stCondEnded{};
    bool bSyncMade = false;
    std::atomic<bool> bStop{true};
    bool bThreadEnded = true;  // under stMutex
    VLSerialShim* pclShim = nullptr;
};
