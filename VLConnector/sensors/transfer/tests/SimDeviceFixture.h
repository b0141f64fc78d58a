#pragma once
// A connected simulated peripheral with one service of the system's own base, its
// characteristics discovered, and its events routed to one service processor, as the device
// object would. Time runs on the manual clock.

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace simdevice {

using namespace std::chrono_literals;
using platform::ble::Bytes;

inline platform::ble::Uuid characteristicUuid(uint16_t number) {
    return VLUUIDServices::uuidFromCharacteristicEnum(number);
}

struct Router : platform::ble::PeripheralDelegate {
    std::weak_ptr<VLBTLEServiceProcessor> service;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        if (auto s = service.lock())
            s->peripheralDidUpdateValueForCharacteristic(p, c, e);
    }
    void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        if (auto s = service.lock())
            s->peripheralDidWriteValueForCharacteristic(p, c, e);
    }
    void peripheralDidUpdateNotificationState(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        if (auto s = service.lock())
            s->peripheralDidUpdateNotificationStateForCharacteristic(p, c, e);
    }
};

struct NoCentralEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

struct SimDevice {
    static constexpr const char* kIdentifier = "5D1A0C3E-2B4F-4E6A-9C1D-7E8F9A0B1C2D";

    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoCentralEvents> events = std::make_shared<NoCentralEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<platform::ble::Service> service;
    std::shared_ptr<Router> router = std::make_shared<Router>();

    // Characteristics: number and properties; answers: the device's rules.
    SimDevice(uint16_t serviceNumber, std::vector<std::pair<uint16_t, uint32_t>> characteristics,
              std::vector<sim::ble::AnswerRule> answers) {
        sim::ble::PeripheralSpec spec;
        spec.identifier = kIdentifier;
        spec.name = "GLANX 0A1B";
        sim::ble::VirtualService s{VLUUIDServices::uuidFromServiceEnum(serviceNumber), {}};
        for (auto [number, properties] : characteristics)
            s.characteristics.push_back({characteristicUuid(number), properties, {}, std::nullopt});
        spec.services = {s};
        spec.answers = std::move(answers);
        world->addPeripheral(spec);
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kIdentifier}).at(0);
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        service = peripheral->services().at(0);
        peripheral->discoverCharacteristics(std::nullopt, service);
        runtime.advance(20ms);
        peripheral->setDelegate(router);
    }

    std::shared_ptr<platform::ble::Characteristic> characteristic(uint16_t number) const {
        for (const auto& c : service->characteristics())
            if (VLUUIDServices::shortUUID(c->uuid()) == number)
                return c;
        return nullptr;
    }

    void route(const std::shared_ptr<VLBTLEServiceProcessor>& processor) {
        router->service = processor;
    }

    // The values written to a characteristic since the last call for it.
    std::vector<Bytes> takeWrites(uint16_t number) {
        std::vector<Bytes> all;
        for (const auto& w : world->writes())
            if (VLUUIDServices::shortUUID(w.characteristic) == number)
                all.push_back(w.value);
        size_t& seen = seenWrites[number];
        std::vector<Bytes> out(
            all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return out;
    }
    std::map<uint16_t, size_t> seenWrites;

    // Notifies a value from the device, as if it sent one.
    void notify(uint16_t number, Bytes value) {
        auto c = characteristic(number);
        c->setValue(value);
        if (auto s = router->service.lock())
            s->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
    }
};

}  // namespace simdevice
