#pragma once
// What the ANT-FS host and client engines share: the framer they work through and the cancel
// flag they share with it, the one worker thread that executes their requests, the state lock
// with its conditions, and the intake that sorts the channel's messages into channel events,
// answers to their commands and data packets (beacons, acknowledged messages, burst packets).
//
// Lock order: the state lock is taken alone or before a response queue's own lock, and nothing
// else is called while it is held: not the framer, not the port behind it, not the owner.

#include <atomic>
#include <cstdint>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/serial/DSIANTMessageProcessor.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/DSIThread.h"

class ANTFSEngine : public DSIANTMessageProcessor {
  public:
    // Throws std::runtime_error("ANTFS constructor: init failed") when its locks cannot be made.
    ANTFSEngine();
    ~ANTFSEngine() override;
    ANTFSEngine(const ANTFSEngine&) = delete;
    ANTFSEngine& operator=(const ANTFSEngine&) = delete;

    // Runs on the library's message thread: the channel's events, the chip's answers to what
    // was written on the channel, and its data packets go to the engine's handlers below.
    void ProcessMessage(ANT_MESSAGE* message, uint16_t size) final;

  protected:
    static constexpr uint32_t kCommandMs = 1500;
    static constexpr uint32_t kCloseMs = 2100;
    static constexpr uint32_t kWorkerExitMs = 9000;

    // What a step of the worker came to.
    enum Return : uint8_t {
        RETURN_FAIL = 0,
        RETURN_PASS = 1,
        RETURN_CANCELLED = 2,
        RETURN_REJECT = 3,
        RETURN_NA = 4,
        RETURN_SERIAL_ERROR = 5,
    };

    // A channel event (EVENT_ codes).
    virtual void OnChannelEvent(uint8_t event) = 0;
    // The chip's answer `code` to message `messageId` written on the channel.
    virtual void OnCommandResponse(uint8_t messageId, uint8_t code) {}
    // A broadcast, acknowledged or burst packet: its channel byte (with the burst sequence
    // bits) and its 8 bytes.
    virtual void OnDataPacket(uint8_t messageId, uint8_t channelByte, const uint8_t* packet) = 0;

    static bool FirstPacket(uint8_t channelByte) {
        return (channelByte & SEQUENCE_NUMBER_ROLLOVER) == 0;
    }
    static bool LastPacket(uint8_t channelByte) {
        return (channelByte & SEQUENCE_LAST_MESSAGE) != 0;
    }

    // Takes the framer and the channel, and shares the framer's cancel flag (or gives it ours).
    bool AttachFramer(DSIFramerANT* framer, uint8_t channel);
    // Puts the shared cancel flag down; with detach also forgets the framer, and takes our own
    // flag back from a framer that outlives the engine.
    void ReleaseFramer(bool detach);
    // The framer, for the message thread, which may still deliver while the engine closes and
    // forgets it.
    DSIFramerANT* Framer();

    // Starts the worker unless it runs: `start` with the engine's own pointer.
    bool StartWorker(DSI_THREAD_FUNC start, void* engine);
    // Stops the worker: raises the kill and cancel flags, wakes it and waits for it a bounded
    // time, then ends it by force.
    void StopWorker();
    // The worker's last act.
    void WorkerEnded();
    bool Cancelled() const { return DSICancel_Get(pscCancel) == 1; }

    // After a serial failure: closes, unassigns and queries the channel, so that the chip and
    // the engine start again from an unassigned channel, with no lock held; then the failed
    // request becomes the handled one, unless a newer request (a reset of the device) came
    // meanwhile.
    template <typename Request>
    void HandleSerialFailure(Request& request, Request failed, Request handled) {
        ResetChannelAfterSerialError();
        DSIThread_MutexLock(&stMutexCriticalSection);
        if (request == failed) {
            request = handled;
            DSIThread_CondSignal(&stCondRequest);
        }
        DSIThread_MutexUnlock(&stMutexCriticalSection);
    }

    DSIFramerANT* pclANT = nullptr;  // the worker's; others go through Framer()
    volatile int8_t* pscCancel = &scOwnCancel;
    std::atomic<bool> bKill{false};

    DSI_MUTEX stMutexCriticalSection{};  // the state lock
    DSI_CONDITION_VAR stCondRequest{};
    DSI_CONDITION_VAR stCondEvent{};

  private:
    void ResetChannelAfterSerialError();

    volatile int8_t scOwnCancel = 0;
    DSI_THREAD_ID hWorker = 0;
    bool bWorkerRunning = false;  // state lock
    DSI_CONDITION_VAR stCondThreadEnded{};
};
