#pragma once
// A simulated peripheral, connected and fully discovered on the manual clock, whose events go to
// one service processor as the device object would route them; and the scenario fixture that
// drives the hardware connector against a world.

#include <chrono>
#include <memory>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/ble/Backend.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace sim_device {

using namespace std::chrono_literals;
using platform::ble::Bytes;

inline constexpr const char* kDeviceId = "5A1C2E3F-7B6D-4E8A-9C0B-1D2E3F4A5B6C";

inline platform::ble::Uuid characteristicUuid(uint16_t number) {
    return VLUUIDServices::uuidFromCharacteristicEnum(number);
}

inline sim::ble::VirtualCharacteristic characteristic(uint16_t number, uint32_t properties,
                                                      Bytes value = {}) {
    return {characteristicUuid(number), properties, std::move(value), std::nullopt};
}

inline sim::ble::VirtualService service(uint16_t number,
                                        std::vector<sim::ble::VirtualCharacteristic> cs) {
    return {VLUUIDServices::uuidFromServiceEnum(number), std::move(cs)};
}

// Answers `reply` on `on` when bytes starting with `prefix` are written to `written`.
inline sim::ble::AnswerRule answer(uint16_t written, Bytes prefix, uint16_t on, Bytes reply) {
    sim::ble::AnswerRule r;
    r.written = characteristicUuid(written);
    r.prefix = std::move(prefix);
    r.notify = characteristicUuid(on);
    r.value = std::move(reply);
    r.after = std::chrono::milliseconds(10);
    return r;
}

inline sim::ble::PeripheralSpec deviceSpec(std::vector<sim::ble::VirtualService> services,
                                           const char* name = "TEST DEVICE") {
    sim::ble::PeripheralSpec spec;
    spec.identifier = kDeviceId;
    spec.name = name;
    spec.advertisement.localName = spec.name;
    for (const auto& s : services)
        spec.advertisement.serviceUuids.push_back(s.uuid);
    spec.services = std::move(services);
    return spec;
}

// Routes the peripheral's events to a service processor.
struct ServiceRouter : platform::ble::PeripheralDelegate {
    std::shared_ptr<VLBTLEServiceProcessor> processor;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (processor)
            processor->peripheralDidUpdateValueForCharacteristic(p, c, error);
    }
    void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (processor)
            processor->peripheralDidWriteValueForCharacteristic(p, c, error);
    }
    void peripheralDidUpdateRSSI(const std::shared_ptr<platform::ble::Peripheral>& p,
                                 const platform::ble::Error* error) override {
        if (processor)
            processor->peripheralDidUpdateRSSI(p, error);
    }
};

struct NoCentralEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

struct SimDevice {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoCentralEvents> events = std::make_shared<NoCentralEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<ServiceRouter> router = std::make_shared<ServiceRouter>();

    explicit SimDevice(const sim::ble::PeripheralSpec& spec) {
        world->addPeripheral(spec);
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kDeviceId}).at(0);
        connectAndDiscover();
        peripheral->setDelegate(router);
    }

    void connectAndDiscover() {
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        for (const auto& s : peripheral->services()) {
            peripheral->discoverCharacteristics(std::nullopt, s);
            runtime.advance(20ms);
        }
    }

    // The link drops and is made again; the processor starts over on the new link.
    void newLink(const std::shared_ptr<VLBTLEServiceProcessor>& processor) {
        central->cancelPeripheralConnection(peripheral);
        runtime.advance(50ms);
        connectAndDiscover();
        start(processor);
    }

    std::shared_ptr<platform::ble::Service> serviceOf(uint16_t number) const {
        for (const auto& s : peripheral->services())
            if (s->uuid() == VLUUIDServices::uuidFromServiceEnum(number))
                return s;
        return nullptr;
    }

    // The first characteristic with that number (in `serviceNumber` when given).
    std::shared_ptr<platform::ble::Characteristic> characteristicOf(
        uint16_t number, uint16_t serviceNumber = 0) const {
        for (const auto& s : peripheral->services()) {
            if (serviceNumber && s->uuid() != VLUUIDServices::uuidFromServiceEnum(serviceNumber))
                continue;
            for (const auto& c : s->characteristics())
                if (c->uuid() == characteristicUuid(number))
                    return c;
        }
        return nullptr;
    }

    // Starts the processor on every service of the peripheral and lets the reads answer.
    void start(const std::shared_ptr<VLBTLEServiceProcessor>& processor) {
        router->processor = processor;
        for (const auto& s : peripheral->services())
            processor->startUpdatingForService(s, peripheral);
        runtime.advance(50ms);
    }

    // The peripheral notifies a value now.
    void notify(uint16_t number, Bytes value, uint16_t serviceNumber = 0) {
        auto c = characteristicOf(number, serviceNumber);
        c->setValue(std::move(value));
        router->processor->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
    }

    // Everything written to a characteristic so far, oldest first.
    std::vector<Bytes> writesTo(uint16_t number) {
        runtime.advance(50ms);
        std::vector<Bytes> out;
        for (const auto& w : world->writes())
            if (w.characteristic == characteristicUuid(number))
                out.push_back(w.value);
        return out;
    }
};

// The hardware connector on a world, with in-memory settings.
struct Scenario {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world;
    std::shared_ptr<VLHardwareConnector> connector;

    explicit Scenario(std::shared_ptr<sim::ble::World> w) : world(std::move(w)) {
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.settings->setUseMetricUnits(true);
        VLConnectorSettings::setShared(parts.settings);
        connector = VLHardwareConnector::create(parts);
        EXPECT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
    }
    ~Scenario() {
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
        VLConnectorSettings::setShared(VLConnectorSettings::inMemory());
    }

    template <class Connection>
    std::shared_ptr<Connection> connect(VLSensorType type) {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(type);
        VLError error;
        auto connection = std::dynamic_pointer_cast<Connection>(
            connector->requestSensorConnection(params, 0, &error));
        EXPECT_TRUE(connection) << error.text;
        return connection;
    }
};

}  // namespace sim_device
