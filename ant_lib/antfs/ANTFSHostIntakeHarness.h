#pragma once
// Drives the ANT-FS host's intake on its own, for tests and the fuzz target: puts the engine
// into a state without running its worker, does what the worker does before a transfer (ready
// the receive area), and reads back what the intake gathered.

#include <cstdint>

#include "ant_lib/antfs/ANTFSHostChannel.h"

struct ANTFSHostIntakeHarness {
    // Binds the engine to the framer (no worker) on channel 0, in the given state.
    static void attach(ANTFSHostChannel& host, DSIFramerANT& framer, int32_t status,
                       uint32_t hostSerial, bool specialHandling = false,
                       bool standardDownload = true) {
        host.pclANT = &framer;
        host.ucChannelNumber = 0;
        host.SetStatus(status);
        host.bSpecialHandling = specialHandling;
        host.bStandardDownload = standardDownload;
        host.ulHostSerialNumber = hostSerial;
    }
    // The worker before it asks for a transfer: the receive area is empty and no answer is in.
    static void readyTransfer(ANTFSHostChannel& host, int32_t status, uint32_t maxSize,
                              uint32_t offset) {
        host.SetStatus(status);
        host.ulSize = maxSize;
        host.ulDataOffset = offset;
        host.ulReceived = 0;
        host.ulPacketIndex = 0;
        host.bResponseComplete = false;
        host.bRxError = false;
        host.bReceiving = false;
        host.bDataAnswerAwaited = true;
    }
    // The worker after a block it took (its data held ends at `received`) asks for the next.
    static void awaitNextBlock(ANTFSHostChannel& host, uint32_t received) {
        host.ulReceived = received;
        host.ulPacketIndex = 0;
        host.bResponseComplete = false;
        host.bRxError = false;
        host.bReceiving = false;
        host.bDataAnswerAwaited = true;
    }
    // The worker after a complete download: its data may be taken, and no answer is awaited.
    static void finishDownload(ANTFSHostChannel& host) {
        host.bTransferDataReady = true;
        host.bDataAnswerAwaited = false;
    }
    // Forgets what earlier messages left behind, so that one engine serves input after input
    // as a fresh one would.
    static void reset(ANTFSHostChannel& host) {
        host.SetStatus(ANTFS_HOST_STATE_IDLE);
        host.ResetHostState();
        host.bSkipBurst = false;
        host.ulCurrentCapacity = 0;
        host.ulDownloadLimit = 0;
        host.bSpecialHandling = false;
    }
    static bool responseComplete(const ANTFSHostChannel& host) { return host.bResponseComplete; }
    static bool receiveError(const ANTFSHostChannel& host) { return host.bRxError; }
    static uint32_t blockCapacity(const ANTFSHostChannel& host) { return host.ulCurrentCapacity; }
    // Unbinds before the engine goes, as its owner's close does.
    static void detach(ANTFSHostChannel& host) {
        host.SetStatus(ANTFS_HOST_STATE_OFF);
        host.pclANT = nullptr;
    }
};
