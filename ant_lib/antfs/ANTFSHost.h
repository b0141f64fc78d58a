#pragma once
// A self-contained ANT-FS host: its own device manager opens the stick, a host engine works on
// channel 0, and one worker merges both sources of responses into one queue.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/serial/DSIANTDevice.h"

using ANTFS_RESPONSE = ANTFS_HOST_RESPONSE;

class ANTFSHost {
  public:
    // On a generic USB port.
    ANTFSHost();
    // On the caller's port, which must outlive the facade.
    explicit ANTFSHost(DSISerial* serial);
    ~ANTFSHost();
    ANTFSHost(const ANTFSHost&) = delete;
    ANTFSHost& operator=(const ANTFSHost&) = delete;

    bool Init(uint8_t deviceNumber, uint16_t baud);
    bool Init();
    void Close();
    // 0 closed, 1 waiting to open again, 2 open and idle (or requesting a session),
    // 3 disconnecting, 4-12 the engine's status.
    int32_t GetStatus();
    ANTFS_RESPONSE WaitForResponse(uint32_t timeoutMs);
    uint8_t SearchForDevice(uint8_t searchFrequency, uint8_t transportFrequency,
                            uint16_t deviceNumber, uint8_t requestSession);

    // The engine, for everything the facade forwards unchanged.
    ANTFSHostChannel& Engine() { return *pclHost; }

  private:
    bool InitHost(bool automatic, uint8_t deviceNumber, uint16_t baud);
    static DSI_THREAD_RETURN ThreadStart(void* host);
    void ANTFSThread();
    void AddResponse(ANTFS_RESPONSE response);

    std::unique_ptr<DSIANTDevice> pclDevice;
    std::unique_ptr<ANTFSHostChannel> pclHost;
    DSIResponseQueue<ANTFS_RESPONSE> clResponseQueue;
    bool bOpened = false;
    bool bInitFailed = false;
    int32_t eStatus = 0;
    uint32_t ulHostSerialNumber = 0;
    DSI_THREAD_ID hWorker = 0;
    DSI_MUTEX stMutexState{};
    DSI_CONDITION_VAR stCondEnded{};
    std::atomic<bool> bKill{false};
    bool bWorkerRunning = false;
};
