// The ANT-FS client's intake alone, without its worker: a host's commands fed straight to the
// decoding with the engine put into each of its states as the worker would, so that the parsing
// of what a host sends is tried many times a second. antfs_client_intake_fuzz plays the same
// intake against the whole engine.
//
// Input: a byte choosing the engine's state, a byte of settings (authentication type in the low
// two bits, pairing, upload and data-available flags above them); then records [kind, ...]:
//   0 a message of the channel: id, channel byte, 8 bytes;
//   1 a burst packet on the channel: a byte of sequence bits (0x60 sequence, 0x80 last), 8 bytes;
//   2 a host's command, acknowledged: 8 bytes;
//   3 a channel event of the chip: its code;
//   4 the worker takes what was posted and the engine moves to a state: a byte, and whether the
//     command was answered (a byte);
//   5 the owner reads what the intake gathered.

#include <cstdint>

#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "ant_lib/antfs/ANTFSClientIntakeHarness.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

constexpr size_t kMostRecords = 400;

// Every state in which the intake takes messages (it ignores them when idle or off).
int32_t stateOf(uint8_t choice) {
    return ANTFS_CLIENT_STATE_OPENING +
           choice % (ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE - ANTFS_CLIENT_STATE_OPENING + 1);
}

void deliver(ANTFSClientChannel& client, uint8_t id, uint8_t channelByte, const uint8_t* bytes,
             size_t count) {
    ANT_MESSAGE message{};
    message.ucMessageID = id;
    message.aucData[0] = channelByte;
    for (size_t i = 0; i < count && i < 8; ++i)
        message.aucData[1 + i] = bytes[i];
    client.ProcessMessage(&message, 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kName[] = "Ridgeline 7";
    static const uint8_t kPassKey[] = {0x31, 0x41, 0x59, 0x26};
    platform::fuzzing::FuzzInput input(data, size);
    // Made once (the framer's ring is large), and the engine made as new for each input. No
    // port behind the framer: the beacons the intake sends go nowhere.
    static DSIFramerANT framer;
    static ANTFSClientChannel client;
    ANTFSClientIntakeHarness::reset(client);
    const int32_t state = stateOf(input.byte());
    const uint8_t settings = input.byte();
    ANTFS_CLIENT_PARAMS parameters;
    parameters.ulSerialNumber = 0x12345678;
    parameters.usBeaconDeviceType = 1;
    parameters.usBeaconDeviceManufID = 255;
    parameters.ucAuthType = settings & 3;
    parameters.bPairingEnabled = settings & 4;
    parameters.bUploadEnabled = settings & 8;
    parameters.bDataAvailable = settings & 16;
    parameters.ucBeaconTimeout = 255;
    client.SetFriendlyName(kName, sizeof kName - 1);
    client.SetPassKey(kPassKey, sizeof kPassKey);
    ANTFSClientIntakeHarness::attach(client, framer, state, parameters);
    for (size_t n = 0; n < kMostRecords && !input.empty(); ++n) {
        switch (input.byte() % 6) {
            case 0: {
                const uint8_t id = input.byte();
                const uint8_t channelByte = input.byte();
                const auto bytes = input.take(8);
                deliver(client, id, channelByte, bytes.data(), bytes.size());
                break;
            }
            case 1: {
                const uint8_t sequence = input.byte() & 0xE0;
                const auto bytes = input.take(8);
                deliver(client, MESG_BURST_DATA_ID, sequence, bytes.data(), bytes.size());
                break;
            }
            case 2: {
                const auto bytes = input.take(8);
                deliver(client, MESG_ACKNOWLEDGED_DATA_ID, 0, bytes.data(), bytes.size());
                break;
            }
            case 3: {
                const uint8_t event[2] = {MESG_EVENT_ID, input.byte()};
                deliver(client, MESG_RESPONSE_EVENT_ID, 0, event, sizeof event);
                break;
            }
            case 4: {
                const int32_t next = stateOf(input.byte());
                ANTFSClientIntakeHarness::takeRequest(client, next, (input.byte() & 1) != 0);
                break;
            }
            default: {
                uint8_t name[255];
                uint8_t nameSize = sizeof name;
                client.GetHostName(name, &nameSize);
                ANTFS_REQUEST_PARAMS request;
                client.GetRequestParameters(&request);
                ANTFS_DISCONNECT_PARAMS disconnect;
                client.GetDisconnectParameters(&disconnect);
                uint32_t done = 0, total = 0;
                client.GetDownloadStatus(&done, &total);
                break;
            }
        }
    }
    // What the input allocated is freed before it ends: libFuzzer runs an input again to look
    // for a leak when it freed less than it allocated.
    ANTFSClientIntakeHarness::reset(client);
    ANTFSClientIntakeHarness::detach(client);
    return 0;
}
