#include "ant_lib/serial/ANTMessageResponse.h"

#include <cstring>

#include "ant_lib/serial/DSIFramerANT.h"

ANTMessageResponse::ANTMessageResponse() {
    DSIThread_CondInit(&stOwnCondition);
    pstCondResponseReady = &stOwnCondition;
}

ANTMessageResponse::~ANTMessageResponse() {
    Remove();
    DSIThread_CondDestroy(&stOwnCondition);
}

bool ANTMessageResponse::Attach(uint8_t messageId, const uint8_t* pattern, uint8_t matchLength,
                                DSIFramerANT* owner, DSI_CONDITION_VAR* sharedCondition) {
    Remove();
    if (owner == nullptr)
        return false;
    if (matchLength > MESG_MAX_SIZE_VALUE)
        matchLength = MESG_MAX_SIZE_VALUE;

    DSIThread_MutexLock(&owner->stMutexResponseList);
    bResponseReady = false;
    ucReceivedSize = 0;
    stMessage = {};
    stMessage.ucMessageID = messageId;
    ucMatchLength = matchLength;
    if (matchLength > 0 && pattern != nullptr)
        std::memcpy(stMessage.aucData, pattern, matchLength);
    pstCondResponseReady = sharedCondition != nullptr ? sharedCondition : &stOwnCondition;
    pclOwner = owner;
    pclNext = nullptr;
    ANTMessageResponse** link = &owner->pclResponseListStart;
    while (*link != nullptr)
        link = &(*link)->pclNext;
    *link = this;
    bAttached = true;
    DSIThread_MutexUnlock(&owner->stMutexResponseList);
    return true;
}

bool ANTMessageResponse::WaitForResponse(uint32_t timeoutMs) {
    if (pclOwner == nullptr)
        return bResponseReady;
    DSI_MUTEX* mutex = &pclOwner->stMutexResponseList;
    DSIThread_MutexLock(mutex);
    DSIFramerANT* owner = pclOwner;
    DSIThread_CondWaitUntil(pstCondResponseReady, mutex, timeoutMs,
                            [&] { return bResponseReady || owner->bResponsesCancelled; });
    const bool received = bResponseReady;
    DSIThread_MutexUnlock(mutex);
    return received;
}

void ANTMessageResponse::Remove() {
    if (pclOwner == nullptr)
        return;
    DSIThread_MutexLock(&pclOwner->stMutexResponseList);
    if (bAttached) {
        ANTMessageResponse** link = &pclOwner->pclResponseListStart;
        while (*link != nullptr && *link != this)
            link = &(*link)->pclNext;
        if (*link == this)
            *link = pclNext;
        pclNext = nullptr;
        bAttached = false;
    }
    DSIThread_MutexUnlock(&pclOwner->stMutexResponseList);
}
