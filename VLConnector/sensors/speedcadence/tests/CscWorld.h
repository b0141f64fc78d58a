#pragma once
// A simulated speed and cadence sensor, connected and fully discovered on the manual clock, for
// the control point, service and connection tests.

#include <chrono>
#include <memory>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace csc_test {

using namespace std::chrono_literals;
using platform::ble::Bytes;

inline constexpr const char* kSensorId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C77";
inline constexpr uint16_t kVendor = 0xEB8B;

inline platform::ble::Uuid uuidOf(uint16_t number) {
    return VLUUIDServices::uuidFromCharacteristicEnum(number);
}

inline sim::ble::VirtualCharacteristic characteristicSpec(uint16_t number) {
    using namespace platform::ble;
    switch (number) {
        case 0x2A5B:
        case 0x2A1C:
            return {uuidOf(number), kPropertyNotify, {}, std::nullopt};
        case 0x2A5C:
            return {uuidOf(number), kPropertyRead, {0x03, 0x00}, std::nullopt};
        case 0x2A5D:
            return {uuidOf(number), kPropertyRead, {0x04}, std::nullopt};
        default:  // the two control points
            return {uuidOf(number), kPropertyWrite | kPropertyIndicate, {}, std::nullopt};
    }
}

// A Cycling Speed and Cadence service with the given characteristics, in that order.
inline sim::ble::PeripheralSpec sensorSpec(const std::vector<uint16_t>& characteristics) {
    sim::ble::PeripheralSpec spec;
    spec.identifier = kSensorId;
    spec.name = "SPDCAD 7777";
    sim::ble::VirtualService service{VLUUIDServices::uuidFromServiceEnum(0x1816), {}};
    for (uint16_t number : characteristics)
        service.characteristics.push_back(characteristicSpec(number));
    spec.services = {service};
    return spec;
}

// Routes the peripheral's events to a service processor, as the device object does.
struct ServiceRouter : platform::ble::PeripheralDelegate {
    std::shared_ptr<VLBTLEServiceProcessor> service;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (service)
            service->peripheralDidUpdateValueForCharacteristic(p, c, error);
    }
};

struct NoCentralEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

struct CscWorld {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoCentralEvents> events = std::make_shared<NoCentralEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<platform::ble::Service> service;
    std::shared_ptr<ServiceRouter> router = std::make_shared<ServiceRouter>();

    explicit CscWorld(const sim::ble::PeripheralSpec& spec) {
        world->addPeripheral(spec);
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kSensorId}).at(0);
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
            if (c->uuid() == uuidOf(number))
                return c;
        return nullptr;
    }

    // Everything written to a characteristic so far, oldest first.
    std::vector<Bytes> writesTo(uint16_t number) {
        runtime.advance(50ms);
        std::vector<Bytes> out;
        for (const auto& w : world->writes())
            if (w.characteristic == uuidOf(number))
                out.push_back(w.value);
        return out;
    }
};

// Metric units and a 2.096 m wheel for the test's lifetime.
struct Settings {
    std::shared_ptr<VLConnectorSettings> settings = VLConnectorSettings::inMemory();
    Settings() {
        settings->setBikeWheelCircumference(2.096f);
        settings->setUseMetricUnits(true);
        VLConnectorSettings::setShared(settings);
    }
    ~Settings() { VLConnectorSettings::setShared(VLConnectorSettings::inMemory()); }
};

// A sensor whose control points answer as a real one would.
inline sim::ble::PeripheralSpec answeringSensor(std::vector<uint16_t> characteristics) {
    auto spec = sensorSpec(characteristics);
    auto rule = [&](const Bytes& prefix, uint16_t on, std::vector<Bytes> replies) {
        sim::ble::AnswerRule r;
        r.written = uuidOf(on);
        r.prefix = prefix;
        r.respond = [replies, on](const Bytes&) {
            std::vector<sim::ble::Reply> out;
            for (size_t i = 0; i < replies.size(); ++i)
                out.push_back({uuidOf(on), replies[i], std::chrono::milliseconds(10 * (i + 1))});
            return out;
        };
        spec.answers.push_back(r);
    };
    rule({0x04, 0x00}, kVendor, {{0x06, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00}});
    rule({0x01, 0x04}, kVendor,
         {{0x02, 0x00, 0x02, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x01, 0xD0, 0x07, 0x00, 0x00},
          {0x06, 0x00, 0x01, 0x01}});
    rule({0x07, 0x00}, kVendor, {{0x06, 0x00, 0x07, 0x01}});
    rule({0x08, 0x00}, kVendor, {{0x06, 0x00, 0x08, 0x01, 0x03, 0x00, 0x02, 0x00}});
    rule({0x01}, 0x2A55, {{0x10, 0x01, 0x01}});
    return spec;
}

}  // namespace csc_test
