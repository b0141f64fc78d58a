#pragma once
// A simulated power meter with trainer control point, connected and discovered on the manual
// clock, and small byte helpers for the tables of the power profile tests.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/testing/ScratchFolder.h"
#include "sim/ble/World.h"

namespace powertest {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;

inline constexpr const char* kPeripheralId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C09";
inline constexpr const char* kTrainerCP = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";
inline constexpr const char* kMeasurement = "2A63";
inline constexpr const char* kFeature = "2A65";
inline constexpr const char* kLocation = "2A5D";
inline constexpr const char* kPowerCP = "2A66";

// "42 FA 00" to bytes and back.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

inline std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
        out += buf;
    }
    return out;
}

// The support log of the spindown results goes below HOME: a test that writes it makes one.
using platform::testing::ScratchHome;

struct NoEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

// Passes the peripheral's events to whatever the test wires in.
struct Forwarder : platform::ble::PeripheralDelegate {
    std::function<void(const std::shared_ptr<platform::ble::Characteristic>&)> onValue;
    std::function<void(const std::shared_ptr<platform::ble::Characteristic>&)> onDescriptors;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>&,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (!error && onValue)
            onValue(c);
    }
    void peripheralDidDiscoverDescriptors(const std::shared_ptr<platform::ble::Peripheral>&,
                                          const std::shared_ptr<platform::ble::Characteristic>& c,
                                          const platform::ble::Error* error) override {
        if (!error && onDescriptors)
            onDescriptors(c);
    }
};

struct PowerOptions {
    std::string name = "VELDR 5E6F";
    uint8_t location = 0x0D;  // rear hub
    uint16_t service = 0x1818;
    std::vector<sim::ble::AnswerRule> answers;
};

inline sim::ble::PeripheralSpec powerSpec(const PowerOptions& o) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = kPeripheralId;
    p.name = o.name;
    p.services = {
        {Uuid::from16(o.service),
         {{*Uuid::fromString(kMeasurement), kPropertyNotify, {}, std::nullopt},
          {*Uuid::fromString(kFeature), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
          {*Uuid::fromString(kLocation), kPropertyRead, {o.location}, std::nullopt},
          {*Uuid::fromString(kPowerCP), kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
          {*Uuid::fromString(kTrainerCP), kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
    };
    p.answers = o.answers;
    return p;
}

struct PowerFixture {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    platform::MonoTime start;

    explicit PowerFixture(const PowerOptions& options = {}) {
        world->addPeripheral(powerSpec(options));
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kPeripheralId}).at(0);
        peripheral->setDelegate(forwarder);
        connect();
        start = runtime.now();
    }

    // Connects and discovers every service and characteristic.
    void connect() {
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        for (const auto& s : peripheral->services())
            peripheral->discoverCharacteristics(std::nullopt, s);
        runtime.advance(20ms);
    }

    std::shared_ptr<platform::ble::Service> service() const { return peripheral->services().at(0); }

    std::shared_ptr<platform::ble::Characteristic> characteristic(const char* uuid) const {
        auto wanted = *Uuid::fromString(uuid);
        for (const auto& s : peripheral->services())
            for (const auto& c : s->characteristics())
                if (c->uuid() == wanted)
                    return c;
        return nullptr;
    }

    // Everything written to a characteristic, oldest first.
    std::vector<std::string> writes(const char* uuid) const {
        std::vector<std::string> out;
        auto wanted = *Uuid::fromString(uuid);
        for (const auto& w : world->writes())
            if (w.characteristic == wanted)
                out.push_back(hex(w.value));
        return out;
    }
    // Seconds since the fixture was ready of every write to a characteristic.
    std::vector<double> writeTimes(const char* uuid) const {
        std::vector<double> out;
        auto wanted = *Uuid::fromString(uuid);
        for (const auto& w : world->writes())
            if (w.characteristic == wanted)
                out.push_back(std::chrono::duration<double>(w.time - start).count());
        return out;
    }
};

}  // namespace powertest
