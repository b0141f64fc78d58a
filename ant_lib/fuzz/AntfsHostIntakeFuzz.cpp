// The ANT-FS host's intake: what a client in range sends on the host's channel, met by the host
// engine with its real worker in whatever state the owner's requests brought it to. The engine
// runs on the step-by-step clock (AntfsFuzzBench.h), so each input plays out the same way.
//
// Input: the host serial number (4 bytes); then records [kind, ...]:
//   0 the owner asks: a byte choosing search, authentication, download, upload, erase, manual
//     transfer, disconnection, cancel, frequency switch, session request or ping, then its
//     numbers (and a record of bytes where it sends some);
//   1 a client beacon: 7 bytes after the beacon's first byte;
//   2 a client's answer: the state of the client (a byte), then a record of bytes, sent as a
//     burst behind the client's beacon in that state naming this host;
//   3 any message of the channel: id, then a record of its bytes;
//   4 a channel event of the chip: its code;
//   5 time passes: a byte of 50 ms;
//   6 the chip fails the transfers from now on, or no longer.

#include <cstdint>
#include <list>
#include <vector>

#include "AntfsFuzzBench.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kChannel = 0;
constexpr size_t kMostRecords = 200;

// A client's beacon in a state after the link, naming the host it is linked to.
Bytes linkedBeacon(uint8_t state, uint32_t hostSerial) {
    return {0x43,
            0x34,
            state,
            0,
            static_cast<uint8_t>(hostSerial),
            static_cast<uint8_t>(hostSerial >> 8),
            static_cast<uint8_t>(hostSerial >> 16),
            static_cast<uint8_t>(hostSerial >> 24)};
}

uint32_t number32(platform::fuzzing::FuzzInput& input) {
    const uint32_t low = input.uint16();
    return low | static_cast<uint32_t>(input.uint16()) << 16;
}

// What the owner asks of the engine; what it hands over stays alive until the engine is gone.
struct Owner {
    ANTFSHostChannel& host;
    std::list<Bytes> kept;
    uint8_t response[255] = {};
    uint8_t responseSize = sizeof response;

    void ask(platform::fuzzing::FuzzInput& input) {
        switch (input.byte() % 11) {
            case 0: {
                const uint8_t frequency = input.byte();
                const uint8_t transport = input.byte();
                const uint16_t device = input.uint16();
                host.SearchForDevice(frequency, transport, device, input.byte() & 1);
                break;
            }
            case 1: {
                const uint8_t type = input.byte() % 4;
                const Bytes& key = kept.emplace_back(input.record());
                responseSize = sizeof response;
                host.Authenticate(type, key.data(), static_cast<uint8_t>(key.size()), response,
                                  &responseSize, 9999);
                break;
            }
            case 2: {
                const uint16_t index = input.uint16();
                const uint32_t offset = 8u * input.uint16();
                const uint32_t maxSize = 8u * input.uint16();
                host.Download(index, offset, maxSize, 8u * input.uint16());
                break;
            }
            case 3: {
                const uint16_t index = input.uint16();
                const uint32_t offset = 8u * input.uint16();
                const uint8_t force = input.byte() & 1;
                const Bytes& data = kept.emplace_back(input.record());
                host.Upload(index, offset, static_cast<uint32_t>(data.size()), data.data(), force);
                break;
            }
            case 4:
                host.EraseData(input.uint16());
                break;
            case 5: {
                const uint16_t index = input.uint16();
                const uint32_t offset = 8u * input.uint16();
                const Bytes& data = kept.emplace_back(input.record());
                host.ManualTransfer(index, offset, static_cast<uint32_t>(data.size()), data.data());
                break;
            }
            case 6: {
                // Read one by one: the order a call's arguments are worked out in differs between
                // compilers, and a find of the clang campaign must replay alike in the g++ tests.
                const uint16_t blackout = input.uint16();
                const uint8_t type = input.byte();
                const uint8_t duration = input.byte();
                const uint8_t appDuration = input.byte();
                host.Disconnect(blackout, type, duration, appDuration);
                break;
            }
            case 7:
                host.Cancel();
                break;
            case 8: {
                const uint8_t frequency = input.byte();
                host.SwitchFrequency(frequency, input.byte());
                break;
            }
            case 9: {
                const uint8_t frequency = input.byte();
                host.RequestSession(frequency, input.byte());
                break;
            }
            default:
                host.EnablePing(input.byte() & 1);
                break;
        }
    }

    // The owner takes what the engine reported, as an application does between requests.
    void collect() {
        while (host.WaitForResponse(0) != ANTFS_HOST_RESPONSE_NONE) {
        }
        uint32_t done = 0;
        uint32_t total = 0;
        host.GetDownloadStatus(&done, &total);
        host.GetUploadStatus(&done, &total);
        uint32_t size = 0;
        if (host.GetTransferData(&size, nullptr) && size <= (1u << 20)) {
            Bytes data(size);
            host.GetTransferData(&size, data.data());
        }
        ANTFS_DEVICE_PARAMETERS found{};
        uint8_t name[255];
        uint8_t nameSize = sizeof name;
        host.GetFoundDeviceParameters(&found, name, &nameSize);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once (the engine's receive areas and the framer's ring are large): each input opens
    // the engine anew and closes it at its end, as an application does between sessions.
    static AntfsBench bench;
    static ANTFSHostChannel host;
    static Owner owner{host};
    platform::fuzzing::FuzzInput input(data, size);
    bench.begin();
    const uint32_t hostSerial = number32(input);
    host.SetSerialNumber(hostSerial);
    if (host.Init(&bench.framer, kChannel)) {
        bench.settle(host);
        owner.collect();
        for (size_t records = 0; !input.empty() && records < kMostRecords; ++records) {
            const uint8_t kind = input.byte() % 7;
            switch (kind) {
                case 0:
                    owner.ask(input);
                    bench.settle(host);
                    break;
                case 1: {
                    Bytes message{kChannel, 0x43};
                    const auto rest = input.take(7);
                    message.insert(message.end(), rest.begin(), rest.end());
                    message.resize(9, 0);
                    bench.receive(host, MESG_BROADCAST_DATA_ID, message);
                    break;
                }
                case 2: {
                    const uint8_t state = input.byte() & 0x0F;
                    const Bytes answer = input.record();
                    Bytes burst = linkedBeacon(state, hostSerial);
                    burst.insert(burst.end(), answer.begin(), answer.end());
                    bench.receiveBurst(host, kChannel, std::move(burst));
                    break;
                }
                default:
                    bench.sharedRecord(static_cast<uint8_t>(kind - 3), input, host, kChannel);
                    break;
            }
            owner.collect();
        }
    }
    // The owner gives up what runs, then closes, as an application ends.
    host.Cancel();
    bench.pass(host, 3000);
    owner.collect();
    bench.close(host);
    // What the input allocated is freed before it ends: libFuzzer runs an input again to look
    // for a leak when it freed less than it allocated.
    owner.kept.clear();
    return 0;
}
