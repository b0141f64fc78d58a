#pragma once
// Which service processor class serves which GATT service. The profile areas register their
// processors by service number (the 16-bit catalogue number); the device object creates them
// from here when it meets the service.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VLBTLEServiceProcessor;

class VLBTLEServiceProcessorRegistry {
  public:
    using Maker = std::function<std::shared_ptr<VLBTLEServiceProcessor>()>;

    // Replaces an earlier maker of the same number.
    static void registerProcessor(uint16_t serviceNumber, Maker maker);
    static void unregisterProcessor(uint16_t serviceNumber);
    // A new processor, or none when no class serves the number.
    static std::shared_ptr<VLBTLEServiceProcessor> makeProcessor(uint16_t serviceNumber);
    static bool hasProcessor(uint16_t serviceNumber);
    // Every number that has a maker, in ascending order.
    static std::vector<uint16_t> registeredNumbers();
};
