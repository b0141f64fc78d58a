// The ANT-FS host's intake alone, without its worker: the channel's messages fed straight to the
// decoding (beacons, burst answers, channel events) with the engine put into each of its states
// as the worker would, so that the parsing of what a client sends is tried many times a second.
// antfs_host_intake_fuzz plays the same intake against the whole engine.
//
// Input: a byte choosing the engine's state, a byte of settings (bit 0 special handling, bit 1
// the legacy download); then records [kind, ...]:
//   0 a message of the channel: id, channel byte, 8 bytes;
//   1 a burst packet on the channel: a byte of sequence bits (0x60 sequence, 0x80 last), 8 bytes;
//   2 a client's beacon naming this host: status byte 1, status byte 2, authentication type;
//   3 a channel event of the chip: its code;
//   4 the worker asks for a transfer: the state (a byte), largest size and offset (16 bits each,
//     in 8-byte steps);
//   5 the worker ends a download and the application takes its data;
//   6 the engine moves to another state: a byte.

#include <cstdint>
#include <vector>

#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/antfs/ANTFSHostIntakeHarness.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

constexpr uint32_t kHostSerial = 0xCAFE0001;
constexpr size_t kMostRecords = 400;

// Every state in which the intake takes messages (it ignores them when idle or off).
int32_t stateOf(uint8_t choice) {
    return ANTFS_HOST_STATE_DISCONNECTING + choice % (ANTFS_HOST_STATE_RECEIVING - 1);
}

void deliver(ANTFSHostChannel& host, uint8_t id, uint8_t channelByte, const uint8_t* bytes,
             size_t count) {
    ANT_MESSAGE message{};
    message.ucMessageID = id;
    message.aucData[0] = channelByte;
    for (size_t i = 0; i < count && i < 8; ++i)
        message.aucData[1 + i] = bytes[i];
    host.ProcessMessage(&message, 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::fuzzing::FuzzInput input(data, size);
    // Made once (the framer's ring and the engine's receive areas are large), and the engine
    // made as new for each input. No port behind the framer: what the intake sends (a channel
    // reopened or closed) goes nowhere.
    static DSIFramerANT framer;
    static ANTFSHostChannel host;
    ANTFSHostIntakeHarness::reset(host);
    const int32_t state = stateOf(input.byte());
    const uint8_t settings = input.byte();
    ANTFSHostIntakeHarness::attach(host, framer, state, kHostSerial, (settings & 1) != 0,
                                   (settings & 2) == 0);
    std::vector<uint8_t> taken;
    for (size_t n = 0; n < kMostRecords && !input.empty(); ++n) {
        switch (input.byte() % 7) {
            case 0: {
                const uint8_t id = input.byte();
                const uint8_t channelByte = input.byte();
                const auto bytes = input.take(8);
                deliver(host, id, channelByte, bytes.data(), bytes.size());
                break;
            }
            case 1: {
                const uint8_t sequence = input.byte() & 0xE0;
                const auto bytes = input.take(8);
                deliver(host, MESG_BURST_DATA_ID, sequence, bytes.data(), bytes.size());
                break;
            }
            case 2: {
                const uint8_t status1 = input.byte();
                const uint8_t status2 = input.byte();
                const uint8_t beacon[8] = {0x43,
                                           status1,
                                           status2,
                                           input.byte(),
                                           static_cast<uint8_t>(kHostSerial),
                                           static_cast<uint8_t>(kHostSerial >> 8),
                                           static_cast<uint8_t>(kHostSerial >> 16),
                                           static_cast<uint8_t>(kHostSerial >> 24)};
                deliver(host, MESG_BROADCAST_DATA_ID, 0, beacon, sizeof beacon);
                break;
            }
            case 3: {
                const uint8_t event[2] = {MESG_EVENT_ID, input.byte()};
                deliver(host, MESG_RESPONSE_EVENT_ID, 0, event, sizeof event);
                break;
            }
            case 4: {
                const int32_t transfer = stateOf(input.byte());
                const uint32_t maxSize = 8u * input.uint16();
                ANTFSHostIntakeHarness::readyTransfer(host, transfer, maxSize, 8u * input.uint16());
                break;
            }
            case 5: {
                ANTFSHostIntakeHarness::finishDownload(host);
                uint32_t done = 0, total = 0, count = 0;
                host.GetDownloadStatus(&done, &total);
                if (host.GetTransferData(&count, nullptr)) {
                    taken.resize(count);
                    host.GetTransferData(&count, taken.data());
                }
                break;
            }
            default:
                ANTFSHostIntakeHarness::attach(host, framer, stateOf(input.byte()), kHostSerial,
                                               (settings & 1) != 0, (settings & 2) == 0);
                break;
        }
    }
    // What the input allocated is freed before it ends: libFuzzer runs an input again to look
    // for a leak when it freed less than it allocated.
    ANTFSHostIntakeHarness::reset(host);
    ANTFSHostIntakeHarness::detach(host);
    return 0;
}
