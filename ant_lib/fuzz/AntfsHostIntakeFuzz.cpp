// The ANT-FS host's intake: messages of its channel as the library's message thread hands them
// to ProcessMessage, in any state of the host. The worker thread is not running; what it does
// between transfers (ready the receive area for a new response) is an input record of its own.
//
// Input: the host state (byte), option bits (byte: 1 special-device handling, 2 standard
// download), the host serial number (4 bytes); then records [id, size, data]: id 0xFF is the
// worker readying a transfer (state byte, the transfer's maximum size and offset as 16-bit
// numbers in 8-byte units), any other id is a message of `size % 42` data bytes.

#include <cstdint>
#include <cstring>
#include <memory>

#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/antfs/ANTFSHostIntakeHarness.h"
#include "platform/fuzzing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No port: what the host writes back goes nowhere.
    static DSIFramerANT framer;
    platform::fuzzing::FuzzInput input(data, size);
    auto host = std::make_unique<ANTFSHostChannel>();
    {
        int32_t status = ANTFS_HOST_STATE_IDLE + 1 + input.byte() % 11;
        uint8_t options = input.byte();
        uint32_t serial = input.uint16();
        serial |= static_cast<uint32_t>(input.uint16()) << 16;
        ANTFSHostIntakeHarness::attach(*host, framer, status, serial, options & 1, options & 2);
    }
    while (!input.empty()) {
        uint8_t id = input.byte();
        if (id == 0xFF) {
            int32_t status = ANTFS_HOST_STATE_IDLE + 1 + input.byte() % 11;
            uint32_t maxSize = 8u * input.uint16();
            uint32_t offset = 8u * input.uint16();
            ANTFSHostIntakeHarness::readyTransfer(*host, status, maxSize, offset);
            continue;
        }
        ANT_MESSAGE message{};
        message.ucMessageID = id;
        uint16_t length = input.byte() % (MESG_MAX_SIZE_VALUE + 1);
        auto bytes = input.take(length);
        std::memcpy(message.aucData, bytes.data(), bytes.size());
        host->ProcessMessage(&message, length);
    }
    ANTFSHostIntakeHarness::detach(*host);
    return 0;
}
