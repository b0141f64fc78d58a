// The ANT-FS client's intake: a remote host's commands (link, authentication, download, upload,
// erase, disconnection, ping) on the client's beacon channel, met by the client engine with its
// real worker, and answered by its owner as an application does. The engine runs on the
// step-by-step clock (AntfsFuzzBench.h), so each input plays out the same way.
//
// Input: the client's settings (a byte: authentication type in the low two bits, pairing,
// upload and data-available flags above them); then records [kind, ...]:
//   0 a host's command, acknowledged: 8 bytes;
//   1 a host's command as a burst: a record of bytes, cut into packets;
//   2 the owner answers: a byte choosing pairing, download, upload or erase, then its code, and
//     for a download a record of the file's bytes and a byte of the largest block in 8 bytes;
//   3 any message of the channel: id, then a record of its bytes;
//   4 a channel event of the chip: its code (the beacon's transmit events among them);
//   5 time passes: a byte of 50 ms;
//   6 the chip fails the transfers from now on, or no longer.

#include <cstdint>
#include <list>
#include <vector>

#include "AntfsFuzzBench.h"
#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kChannel = 0;
constexpr size_t kMostRecords = 200;

// What the owner hands the engine stays alive until the engine closes.
struct Owner {
    ANTFSClientChannel& client;
    std::list<Bytes> kept;

    void answer(platform::fuzzing::FuzzInput& input) {
        const uint8_t choice = input.byte() % 4;
        const uint8_t code = input.byte() % 8;
        ANTFS_REQUEST_PARAMS request;
        client.GetRequestParameters(&request);
        switch (choice) {
            case 0:
                client.SendPairingResponse(code & 1);
                break;
            case 1: {
                const Bytes& file = kept.emplace_back(input.record());
                const ANTFS_DOWNLOAD_PARAMS parameters{request.usFileIndex, 8u * input.byte()};
                client.SendDownloadResponse(code, &parameters, static_cast<uint32_t>(file.size()),
                                            file.data());
                break;
            }
            case 2: {
                const ANTFS_UPLOAD_PARAMS parameters{request.usFileIndex, 8u * input.uint16(),
                                                     8u * input.byte()};
                client.SendUploadResponse(code, &parameters, 0, nullptr);
                break;
            }
            default:
                client.SendEraseResponse(code);
                break;
        }
    }

    // The owner takes what the engine reported, as an application does between answers.
    void collect() {
        while (client.WaitForResponse(0) != ANTFS_CLIENT_RESPONSE_NONE) {
        }
        uint8_t name[255];
        uint8_t size = sizeof name;
        client.GetHostName(name, &size);
        uint32_t done = 0;
        uint32_t total = 0;
        client.GetDownloadStatus(&done, &total);
        ANTFS_DISCONNECT_PARAMS disconnect;
        client.GetDisconnectParameters(&disconnect);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once (the framer's ring is large); each input opens the engine anew and closes it at
    // its end, as an application does between sessions.
    static AntfsBench bench;
    static ANTFSClientChannel client;
    static Owner owner{client};
    static const uint8_t kName[] = "Ridgeline 7";
    static const uint8_t kPassKey[] = {0x31, 0x41, 0x59, 0x26};
    platform::fuzzing::FuzzInput input(data, size);
    bench.begin();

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
    if (client.Init(&bench.framer, kChannel)) {
        bench.settle(client);
        client.ConfigureClientParameters(parameters);
        client.SetFriendlyName(kName, sizeof kName - 1);
        client.SetPassKey(kPassKey, sizeof kPassKey);
        client.OpenBeacon();
        bench.settle(client);
        owner.collect();
        for (size_t records = 0; !input.empty() && records < kMostRecords; ++records) {
            const uint8_t kind = input.byte() % 7;
            switch (kind) {
                case 0: {
                    Bytes message{kChannel};
                    const auto command = input.take(8);
                    message.insert(message.end(), command.begin(), command.end());
                    message.resize(9, 0);
                    bench.receive(client, MESG_ACKNOWLEDGED_DATA_ID, message);
                    break;
                }
                case 1:
                    bench.receiveBurst(client, kChannel, input.record());
                    break;
                case 2:
                    owner.answer(input);
                    bench.settle(client);
                    break;
                default:
                    bench.sharedRecord(static_cast<uint8_t>(kind - 3), input, client, kChannel);
                    break;
            }
            owner.collect();
        }
    }
    // The owner closes, as an application ends.
    client.CloseBeacon();
    bench.pass(client, 3000);
    owner.collect();
    bench.close(client);
    // What the input allocated is freed before it ends: libFuzzer runs an input again to look
    // for a leak when it freed less than it allocated.
    owner.kept.clear();
    return 0;
}
