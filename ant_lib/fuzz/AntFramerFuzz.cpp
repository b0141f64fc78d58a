// The serial framer: bytes from the stick as the port's receive thread hands them over, one at a
// time, with the library's message thread draining the ring as it goes (every `drain` bytes,
// the input's first byte).

#include <cstdint>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

void drain(DSIFramerANT& framer) {
    ANT_MESSAGE message{};
    while (framer.WaitForMessage(0) != DSI_FRAMER_TIMEDOUT) {
        uint16_t size = framer.GetMessage(&message);
        if (size <= MESG_MAX_SIZE_VALUE)
            framer.GetChannelNumber(&message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The ring is large; one framer serves every input, emptied by Init.
    static DSIFramerANT framer;
    framer.Init();
    platform::fuzzing::FuzzInput input(data, size);
    size_t every = input.byte() | 1u;
    size_t fed = 0;
    for (uint8_t byte : input.rest()) {
        framer.ProcessByte(byte);
        if (++fed % every == 0)
            drain(framer);
    }
    drain(framer);
    return 0;
}
