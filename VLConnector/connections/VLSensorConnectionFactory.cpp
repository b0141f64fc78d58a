// The connection factories: which class serves which sensor type on which network.

#include <map>
#include <mutex>

#include "VLConnector/connections/VLSensorConnection.h"

namespace {

constexpr uint32_t kANTChildTypes =
    0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x200 | 0x400 | 0x800 | 0x1000 | 0x20000;
constexpr uint32_t kBTLEChildTypes =
    0x1 | 0x8 | 0x10 | 0x20 | 0x40 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x800000 | 0x8000000;

// Exactly one known bit; masks are compared as full 32-bit values.
bool isOneTypeOf(VLSensorType type, uint32_t set) {
    auto bits = static_cast<uint32_t>(type);
    return bits != 0 && (bits & (bits - 1)) == 0 && (bits & set) != 0;
}

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, VLSensorConnection::Maker> makers;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<VLSensorConnection> make(VLSensorType type) {
    VLSensorConnection::Maker maker;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.makers.find(static_cast<uint32_t>(type));
        if (it != r.makers.end())
            maker = it->second;
    }
    if (maker)
        return maker();
    return std::make_shared<VLSensorConnection>(type);
}

}  // namespace

void VLSensorConnection::registerConnectionClass(VLSensorType sensorType, Maker maker) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.makers[static_cast<uint32_t>(sensorType)] = std::move(maker);
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::createConnectionWithParams(
    const VLConnectionCreationRecord& record) {
    std::shared_ptr<VLSensorConnection> child;
    uint8_t channel = record.channel;
    switch (record.networkType) {
        case VL_NETWORKTYPE_ANTPLUS:
        case VL_NETWORKTYPE_SUUNTO:
            if (isOneTypeOf(record.sensorType, kANTChildTypes))
                child = make(record.sensorType);
            break;
        case VL_NETWORKTYPE_BTLE:
            if (isOneTypeOf(record.sensorType, kBTLEChildTypes))
                child = make(record.sensorType);
            channel = 0;
            break;
        default:
            break;
    }
    if (!child)
        return nullptr;
    child->initWithDelegate(record.transport, channel);
    child->setNetworkType(record.networkType);
    return child;
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::createSuperConnectionForType(
    VLSensorType type) {
    if (!isOneTypeOf(type, kANTChildTypes | kBTLEChildTypes))
        return nullptr;
    return make(type);
}

std::shared_ptr<VLSensorConnection> VLSensorConnection::sensorConnectionForSensorType(
    VLSensorType type, const std::vector<std::shared_ptr<VLSensorConnection>>& children) {
    auto parent = createSuperConnectionForType(type);
    if (!parent)
        return nullptr;
    for (const auto& child : children)
        if (child)
            parent->addSubConnection(child);
    for (const auto& child : children) {
        if (!child)
            continue;
        child->setDelegate(parent);
        child->setParentDelegate(parent);
        parent->setConnectionStatus(child->connectionStatus());
    }
    return parent;
}

namespace {
std::mutex baseServiceHandlerMutex;
VLSensorConnection::BaseServiceHandler baseServiceHandler;
}  // namespace

void VLSensorConnection::setBaseServiceSupportHandler(BaseServiceHandler handler) {
    std::lock_guard<std::mutex> lock(baseServiceHandlerMutex);
    baseServiceHandler = std::move(handler);
}

void VLSensorConnection::configureBaseServiceSupport(uint16_t serviceNumber) {
    BaseServiceHandler handler;
    {
        std::lock_guard<std::mutex> lock(baseServiceHandlerMutex);
        handler = baseServiceHandler;
    }
    if (handler)
        handler(shared_from_this(), serviceNumber);
}
