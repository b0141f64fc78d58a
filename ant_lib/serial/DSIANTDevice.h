#pragma once
// The library's own device manager: one port and one framer, opened on a thread of its own
// (optionally retried about once a second until a stick answers), reopened after a serial
// failure, with every received message handed to the processor attached to its channel.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ant_lib/serial/DSIANTMessageProcessor.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/serial/DSISerial.h"
#include "ant_lib/system/DSIDeliveryGate.h"
#include "ant_lib/system/DSIResponseQueue.h"
#include "ant_lib/system/DSIThread.h"

enum ANT_USB_RESPONSE : uint32_t {
    ANT_USB_RESPONSE_NONE = 0,
    ANT_USB_RESPONSE_OPEN_PASS = 1,
    ANT_USB_RESPONSE_OPEN_FAIL = 2,
    ANT_USB_RESPONSE_SERIAL_FAIL = 3,
};

inline constexpr uint32_t DEVICE_STATUS_NONE = 0;
inline constexpr uint32_t DEVICE_STATUS_CLOSED = 1;
inline constexpr uint32_t DEVICE_STATUS_REOPENING = 2;
inline constexpr uint32_t DEVICE_STATUS_OPEN = 3;

class DSIANTDevice {
  public:
    static constexpr uint8_t kProcessorSlots = 8;
    static constexpr const char* kRequestThreadName = "DSIANTDevice";
    static constexpr const char* kReceiveThreadName = "ANTReceive";

    // On a generic USB port of its own.
    DSIANTDevice();
    // On the caller's port, which must outlive the manager. Throws std::runtime_error
    // ("ANTFS constructor: init failed") when the framer or the locks cannot be made.
    explicit DSIANTDevice(DSISerial* serial);
    virtual ~DSIANTDevice();
    DSIANTDevice(const DSIANTDevice&) = delete;
    DSIANTDevice& operator=(const DSIANTDevice&) = delete;

    bool Init(int8_t autoReopen = 0);
    bool Init(uint8_t deviceNumber, uint16_t baud, int8_t autoReopen = 0);
    bool ReInitDevice();
    void Close();
    void CloseDevice(int8_t reset);
    ANT_USB_RESPONSE WaitForResponse(uint32_t timeoutMs);
    bool AddMessageProcessor(uint8_t channel, DSIANTMessageProcessor* processor);
    bool RemoveMessageProcessor(DSIANTMessageProcessor* processor);
    void ClearManagedChannelList();
    uint32_t GetSerialNumber() const { return ulUSBSerialNumber; }
    uint32_t GetStatus() const { return eStatus.load(); }
    DSIFramerANT* GetFramer() const { return pclANT.get(); }

  private:
    enum Request : int32_t {
        DEVICE_REQUEST_NONE = 0,
        DEVICE_REQUEST_OPEN = 1,
        DEVICE_REQUEST_SERIAL_ERROR = 2,
    };

    void Construct(DSISerial* serial);
    bool AttemptOpen();
    void HandleSerialError();
    void SignalSerialFailure();
    void AddResponse(ANT_USB_RESPONSE response);
    static DSI_THREAD_RETURN RequestThreadStart(void* device);
    static DSI_THREAD_RETURN ReceiveThreadStart(void* device);
    void RequestThread();
    void ReceiveThread();

    std::unique_ptr<DSISerial> ownedSerial;
    DSISerial* pclSerialObject = nullptr;
    std::unique_ptr<DSIFramerANT> pclANT;
    bool bOpened = false;
    bool bInitFailed = false;

    DSI_THREAD_ID hRequestThread = 0;
    DSI_THREAD_ID hReceiveThread = 0;
    bool bRequestThreadRunning = false;  // request mutex
    bool bReceiveThreadRunning = false;  // request mutex
    std::atomic<bool> bKillThread{false};
    volatile int8_t bCancel = 0;

    uint8_t ucDeviceNumber = 0;
    uint16_t usBaudRate = 0;
    uint32_t ulUSBSerialNumber = 0;
    bool bAutoInit = true;
    int8_t bAutoReopen = 0;

    // The processors, read by the receive thread (messages) and the request thread (device
    // notifications) while they deliver; no lock is held while a processor runs.
    DSIDeliveryGate channelGate;
    DSIANTMessageProcessor* apclChannelList[kProcessorSlots] = {};
    std::atomic<uint32_t> eStatus{DEVICE_STATUS_NONE};
    Request eRequest = DEVICE_REQUEST_NONE;  // request mutex
    DSIResponseQueue<ANT_USB_RESPONSE> clResponseQueue;

    DSI_MUTEX stMutexCriticalSection{};
    DSI_CONDITION_VAR stCondReqestThreadExit{};
    DSI_CONDITION_VAR stCondReceiveThreadExit{};
    DSI_CONDITION_VAR stCondRequest{};
    int iLocksMade = 0;  // how many of the four above exist
};
