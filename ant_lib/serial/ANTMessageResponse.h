#pragma once
// A sender's waiter for one expected message, attached to the framer before the command is
// written so that an immediate reply is not missed.

#include <cstdint>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/system/DSIThread.h"

class DSIFramerANT;

class ANTMessageResponse {
  public:
    ANTMessageResponse();
    ~ANTMessageResponse();
    ANTMessageResponse(const ANTMessageResponse&) = delete;
    ANTMessageResponse& operator=(const ANTMessageResponse&) = delete;

    // Expects message `messageId` whose first `matchLength` data bytes equal `pattern`. With a
    // shared condition several waiters of one sender wake the same thread.
    bool Attach(uint8_t messageId, const uint8_t* pattern, uint8_t matchLength, DSIFramerANT* owner,
                DSI_CONDITION_VAR* sharedCondition = nullptr);
    // Waits up to the time-out (looping over spurious wake-ups); whether it was received.
    bool WaitForResponse(uint32_t timeoutMs);
    void Remove();

    // Read under the owner's response-list mutex (or after Remove).
    bool received() const { return bResponseReady; }
    uint8_t receivedSize() const { return ucReceivedSize; }
    const ANT_MESSAGE& message() const { return stMessage; }
    DSI_CONDITION_VAR* condition() { return pstCondResponseReady; }

  private:
    friend class DSIFramerANT;

    DSIFramerANT* pclOwner = nullptr;
    ANTMessageResponse* pclNext = nullptr;
    bool bAttached = false;
    uint8_t ucMatchLength = 0;
    ANT_MESSAGE stMessage{};  // id, then the pattern; after the match the matched data
    uint8_t ucReceivedSize = 0;
    DSI_CONDITION_VAR stOwnCondition{};
    DSI_CONDITION_VAR* pstCondResponseReady = nullptr;
    bool bResponseReady = false;
};
