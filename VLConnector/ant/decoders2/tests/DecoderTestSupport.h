#pragma once
// Pages as the channel hands them on: [0, 0x9A, channel, page bytes...].

#include <vector>

#include "VLConnector/ant/VLAntMessageBuffer.h"

using Page = std::vector<uint8_t>;

inline VLAntMessageBuffer pageBuffer(const Page& page) {
    VLAntMessageBuffer b{};
    b[1] = 0x9A;
    for (size_t i = 0; i < page.size() && i < 8; ++i)
        b[3 + i] = page[i];
    return b;
}
