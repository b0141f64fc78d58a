#pragma once
// Records every central and peripheral event as one line, with whether it ran on the expected
// queue.

#include <memory>
#include <string>
#include <vector>

#include "platform/ble/CentralManager.h"

namespace simtest {

using namespace platform::ble;

inline std::string hex(const std::optional<Bytes>& b) {
    if (!b)
        return "nil";
    std::string out;
    char buf[4];
    for (auto v : *b) {
        std::snprintf(buf, sizeof buf, "%02X", v);
        out += buf;
    }
    return out;
}

struct Recorder : CentralManagerDelegate,
                  PeripheralDelegate,
                  std::enable_shared_from_this<Recorder> {
    std::vector<std::string> events;
    std::vector<std::shared_ptr<Peripheral>> discovered;
    std::shared_ptr<platform::DispatchQueue> queue;
    bool allOnQueue = true;

    void note(std::string line) {
        if (queue && !queue->isCurrent())
            allOnQueue = false;
        if (platform::DispatchQueue::main()->isCurrent())
            allOnQueue = false;
        events.push_back(std::move(line));
    }
    static std::string err(const Error* e) { return e ? " error " + std::to_string(e->code) : ""; }

    void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>& c) override {
        note("state " + std::to_string(static_cast<int>(c->state())));
    }
    void centralManagerDidDiscoverPeripheral(const std::shared_ptr<CentralManager>&,
                                             const std::shared_ptr<Peripheral>& p,
                                             const AdvertisementData& ad, int rssi) override {
        discovered.push_back(p);
        note("discover " + ad.localName.value_or("?") + " " + std::to_string(rssi));
    }
    void centralManagerDidConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                            const std::shared_ptr<Peripheral>& p) override {
        note("connect " + p->name().value_or("?"));
    }
    void centralManagerDidFailToConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                                  const std::shared_ptr<Peripheral>& p,
                                                  const Error* e) override {
        note("fail " + p->name().value_or("?") + err(e));
    }
    void centralManagerDidDisconnectPeripheral(const std::shared_ptr<CentralManager>&,
                                               const std::shared_ptr<Peripheral>& p,
                                               const Error* e) override {
        note("disconnect " + p->name().value_or("?") + err(e));
    }
    void peripheralDidUpdateRSSI(const std::shared_ptr<Peripheral>& p, const Error* e) override {
        note("rssi " + std::to_string(p->rssi().value_or(0)) + err(e));
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>& p,
                                       const Error* e) override {
        std::string line = "services";
        for (const auto& s : p->services())
            line.append(" ").append(s->uuid().toString());
        note(line + err(e));
    }
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<Peripheral>&,
                                              const std::shared_ptr<Service>& s,
                                              const Error* e) override {
        std::string line = "characteristics " + s->uuid().toString() + ":";
        for (const auto& c : s->characteristics())
            line.append(" ").append(c->uuid().toString());
        note(line + err(e));
    }
    void peripheralDidDiscoverDescriptors(const std::shared_ptr<Peripheral>&,
                                          const std::shared_ptr<Characteristic>& c,
                                          const Error* e) override {
        std::string line = "descriptors " + c->uuid().toString() + ":";
        for (const auto& d : c->descriptors())
            line.append(" ").append(d->uuid().toString());
        note(line + err(e));
    }
    void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<Peripheral>&,
                                                   const std::shared_ptr<Characteristic>& c,
                                                   const Error* e) override {
        note("value " + c->uuid().toString() + " " + hex(c->value()) + err(e));
    }
    void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<Peripheral>&,
                                                  const std::shared_ptr<Characteristic>& c,
                                                  const Error* e) override {
        note("wrote " + c->uuid().toString() + err(e));
    }
    void peripheralDidUpdateNotificationState(const std::shared_ptr<Peripheral>&,
                                              const std::shared_ptr<Characteristic>& c,
                                              const Error* e) override {
        note("notifying " + c->uuid().toString() + " " + (c->isNotifying() ? "on" : "off") +
             err(e));
    }
};

inline std::shared_ptr<Characteristic> findCharacteristic(const std::shared_ptr<Peripheral>& p,
                                                          const char* uuid) {
    auto wanted = *Uuid::fromString(uuid);
    for (const auto& s : p->services()) {
        for (const auto& c : s->characteristics()) {
            if (c->uuid() == wanted)
                return c;
        }
    }
    return nullptr;
}

}  // namespace simtest
