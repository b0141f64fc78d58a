#pragma once
// Drives the ANT-FS client's intake on its own, for tests and the fast fuzz target: puts the
// engine into a state without running its worker, and takes what the intake posted as the
// worker would, so that the next command is decoded as it would be in that state.

#include <cstdint>
#include <cstring>

#include "ant_lib/antfs/ANTFSClientChannel.h"

struct ANTFSClientIntakeHarness {
    // Binds the engine to the framer (no worker) on channel 0, with the owner's settings, in
    // the given state.
    static void attach(ANTFSClientChannel& client, DSIFramerANT& framer, int32_t status,
                       const ANTFS_CLIENT_PARAMS& parameters) {
        client.pclANT = &framer;
        client.ucChannelNumber = 0;
        client.stParams = parameters;
        client.BuildStatusByte1();
        client.eStatus = status;
    }
    // The worker takes the posted request (and forgets the command it answered when `done`),
    // and the engine moves to `status`.
    static void takeRequest(ANTFSClientChannel& client, int32_t status, bool done) {
        client.eRequest = ANTFSClientChannel::REQUEST_NONE;
        client.bCommandComplete = false;
        if (done)
            client.ucCurrentCommand = 0;
        client.eStatus = status;
    }
    // Forgets what earlier commands left behind, so that one engine serves input after input
    // as a fresh one would.
    static void reset(ANTFSClientChannel& client) {
        client.eStatus = ANTFS_CLIENT_STATE_IDLE;
        DSIThread_MutexLock(&client.stMutexCriticalSection);
        client.ResetClientStateLocked();
        client.ulHostSerialNumber = 0;
        client.ucLinkFrequency = 0;
        client.ucLinkPeriodCode = 4;
        client.stDisconnect = {};
        std::memset(client.aucHostName, 0, sizeof client.aucHostName);
        DSIThread_MutexUnlock(&client.stMutexCriticalSection);
    }
    // Unbinds before the engine goes, as its owner's close does.
    static void detach(ANTFSClientChannel& client) {
        client.eStatus = ANTFS_CLIENT_STATE_OFF;
        client.pclANT = nullptr;
    }
};
