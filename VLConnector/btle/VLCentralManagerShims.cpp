#include "VLConnector/btle/VLCentralManagerShims.h"

#include <map>
#include <mutex>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/core/VLAPIDebugLog.h"

namespace {

struct HelperQueueEntry {
    std::weak_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::DispatchQueue> queue;
};

// Never destroyed: central managers may still be released on their queues while the process
// exits.
std::mutex& helperMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}

std::map<const platform::ble::CentralManager*, HelperQueueEntry>& helperQueues() {
    static auto& queues = *new std::map<const platform::ble::CentralManager*, HelperQueueEntry>;
    return queues;
}

}  // namespace

bool VL_isConnected(const std::shared_ptr<platform::ble::Peripheral>& peripheral) {
    return peripheral && peripheral->state() == platform::ble::PeripheralState::Connected;
}

std::optional<std::string> VL_identifier(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral) {
    if (!peripheral || peripheral->identifier().empty())
        return std::nullopt;
    return peripheral->identifier();
}

void VL_setQueueForHelpers(const std::shared_ptr<platform::ble::CentralManager>& central,
                           std::shared_ptr<platform::DispatchQueue> queue) {
    if (!central)
        return;
    std::lock_guard<std::mutex> lock(helperMutex());
    auto& queues = helperQueues();
    std::erase_if(queues, [](const auto& entry) { return entry.second.central.expired(); });
    if (!queue) {
        queues.erase(central.get());
        return;
    }
    queues[central.get()] = HelperQueueEntry{central, std::move(queue)};
}

std::shared_ptr<platform::DispatchQueue> VL_queueForHelpers(
    const std::shared_ptr<platform::ble::CentralManager>& central) {
    if (central) {
        std::lock_guard<std::mutex> lock(helperMutex());
        auto it = helperQueues().find(central.get());
        // The address may belong to a newer central manager than the entry.
        if (it != helperQueues().end() && it->second.central.lock() == central &&
            it->second.queue) {
            return it->second.queue;
        }
    }
    return platform::DispatchQueue::main();
}

void VL_retrieveConnectedPeripherals(
    const std::shared_ptr<platform::ble::CentralManager>& central) {
    if (!central)
        return;
    std::weak_ptr<platform::ble::CentralManager> weakCentral = central;
    VL_queueForHelpers(central)->async([weakCentral] {
        auto central = weakCentral.lock();
        if (!central)
            return;
        auto peripherals =
            central->retrieveConnectedPeripherals(VLUUIDServices::allSupportedServiceUUIDs());
        if (auto delegate = central->delegate()) {
            delegate->centralManagerDidRetrieveConnectedPeripherals(central, peripherals);
        }
    });
}

void VL_retrievePeripherals(const std::shared_ptr<platform::ble::CentralManager>& central,
                            const std::vector<std::string>& uuidStrings) {
    if (!central)
        return;
    std::vector<std::string> identifiers;
    for (const auto& s : uuidStrings) {
        auto identifier = platform::ble::canonicalIdentifier(s);
        if (!identifier) {
            VL_DEBUG_LOG("Failed to create NSUUID when retrieving peripherals. %s", s.c_str());
            continue;
        }
        identifiers.push_back(*identifier);
    }
    std::weak_ptr<platform::ble::CentralManager> weakCentral = central;
    VL_queueForHelpers(central)->async([weakCentral, identifiers] {
        auto central = weakCentral.lock();
        if (!central)
            return;
        auto peripherals = central->retrievePeripherals(identifiers);
        if (auto delegate = central->delegate()) {
            delegate->centralManagerDidRetrievePeripherals(central, peripherals);
        }
    });
}
