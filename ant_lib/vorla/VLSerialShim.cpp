#include "ant_lib/vorla/VLSerialShim.h"

void VLSerialShim::LoadMessage(const uint8_t* data, uint32_t count) {
    if (data == nullptr || count == 0)
        return;
    queue_.PushArray(data, count);
}

uint8_t VLSerialShim::Read(uint8_t* destination, uint32_t maxCount, uint32_t& count,
                           uint32_t timeoutMs) {
    count = destination == nullptr ? 0 : queue_.PopArray(destination, maxCount, timeoutMs);
    return count > 0 ? 0 : 4;
}
