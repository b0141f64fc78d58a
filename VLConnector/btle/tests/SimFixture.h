#pragma once
// A simulated peripheral connected and discovered on the manual clock, for the decoder and
// control-point tests.

#include <chrono>
#include <memory>

#include "platform/ble/CentralManager.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace btletest {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;

inline constexpr const char* kPeripheralId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
inline constexpr const char* kControlPoint = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";

struct NoEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

struct SimFixture {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;

    // A peripheral with a read/notify characteristic 2A19 (battery level), a read-only 2A38, and
    // the trainer control point (write, indicate) in service 1818.
    static sim::ble::PeripheralSpec defaultSpec() {
        using namespace platform::ble;
        sim::ble::PeripheralSpec p;
        p.identifier = kPeripheralId;
        p.name = "TEST";
        p.services = {
            {*Uuid::fromString("180F"),
             {{*Uuid::fromString("2A19"), kPropertyRead | kPropertyNotify, {0x5A}, std::nullopt},
              {*Uuid::fromString("2A38"), kPropertyRead, {0x01}, std::nullopt}}},
            {*Uuid::fromString("1818"),
             {{*Uuid::fromString(kControlPoint),
               kPropertyWrite | kPropertyIndicate,
               {},
               std::nullopt}}},
        };
        return p;
    }

    explicit SimFixture(sim::ble::PeripheralSpec spec = defaultSpec()) {
        world->addPeripheral(std::move(spec));
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kPeripheralId}).at(0);
        connect();
    }

    void connect() {
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        for (const auto& s : peripheral->services()) {
            peripheral->discoverCharacteristics(std::nullopt, s);
        }
        runtime.advance(20ms);
    }

    std::shared_ptr<platform::ble::Characteristic> characteristic(const char* uuid) const {
        auto wanted = *Uuid::fromString(uuid);
        for (const auto& s : peripheral->services()) {
            for (const auto& c : s->characteristics()) {
                if (c->uuid() == wanted)
                    return c;
            }
        }
        return nullptr;
    }
};

}  // namespace btletest
