#pragma once
// ANT message buffers for the ANT side's tests, as the channels hand them on to the decoders.

#include <cstdint>
#include <vector>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"

using Page = std::vector<uint8_t>;

// A received data page: [0, code, channel, page...].
inline VLAntMessageBuffer dataBuffer(const Page& page, uint8_t channel = 0, uint8_t code = 0x9A) {
    VLAntMessageBuffer b{};
    b[1] = code;
    b[2] = channel;
    for (size_t i = 0; i < page.size() && i < 8; ++i)
        b[3 + i] = page[i];
    return b;
}

// Hands `page` to `sensor` as a received data page.
template <class Sensor>
void feedPage(Sensor& sensor, const Page& page) {
    auto b = dataBuffer(page);
    sensor.processMessage(&b);
}

// A channel event: [0, code, channel, 0x01, code].
inline VLAntMessageBuffer eventBuffer(uint8_t code, uint8_t channel = 0) {
    VLAntMessageBuffer b{};
    b[1] = code;
    b[2] = channel;
    b[3] = 0x01;
    b[4] = code;
    return b;
}

// A response to a command: [0, 0x40, channel, message, code].
inline VLAntMessageBuffer responseBuffer(uint8_t channel, uint8_t message, uint8_t code) {
    VLAntMessageBuffer b{};
    b[1] = 0x40;
    b[2] = channel;
    b[3] = message;
    b[4] = code;
    return b;
}
