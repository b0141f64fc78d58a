#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<uint16_t, VLBTLEServiceProcessorRegistry::Maker> makers;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void VLBTLEServiceProcessorRegistry::registerProcessor(uint16_t serviceNumber, Maker maker) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.makers[serviceNumber] = std::move(maker);
}

void VLBTLEServiceProcessorRegistry::unregisterProcessor(uint16_t serviceNumber) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.makers.erase(serviceNumber);
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEServiceProcessorRegistry::makeProcessor(
    uint16_t serviceNumber) {
    Maker maker;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.makers.find(serviceNumber);
        if (it == r.makers.end())
            return nullptr;
        maker = it->second;
    }
    return maker ? maker() : nullptr;
}

bool VLBTLEServiceProcessorRegistry::hasProcessor(uint16_t serviceNumber) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.makers.count(serviceNumber) > 0;
}

std::vector<uint16_t> VLBTLEServiceProcessorRegistry::registeredNumbers() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<uint16_t> numbers;
    for (const auto& [number, maker] : r.makers)
        numbers.push_back(number);
    return numbers;
}
