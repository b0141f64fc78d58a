#pragma once
// A simulated device with the firmware service (firmware control point, debug characteristic,
// connection control point), connected and discovered on the manual clock, with the firmware
// service bound and fed the peripheral's events; recording delegates; byte helpers.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace fwtest {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;

inline constexpr const char* kPeripheralId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C21";

inline Uuid serviceUuid() {
    return VLUUIDServices::uuidFromServiceEnum(0xEE01);
}
inline Uuid charUuid(uint16_t n) {
    return VLUUIDServices::uuidFromCharacteristicEnum(n);
}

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

struct NoEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

// Passes the peripheral's events to the service under test.
struct Forwarder : platform::ble::PeripheralDelegate {
    std::weak_ptr<VLBTLEServiceProcessor> processor;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (auto s = processor.lock())
            s->peripheralDidUpdateValueForCharacteristic(p, c, error);
    }
    void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (auto s = processor.lock())
            s->peripheralDidWriteValueForCharacteristic(p, c, error);
    }
    void peripheralDidUpdateNotificationState(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        if (auto s = processor.lock())
            s->peripheralDidUpdateNotificationStateForCharacteristic(p, c, error);
    }
};

struct DeviceOptions {
    bool withConnectionControlPoint = true;
    std::vector<sim::ble::AnswerRule> answers;
    // The connection control point's notify property, and whether the device refuses to
    // enable its notifications all the same.
    bool connectionControlPointNotifies = true;
    bool connectionControlPointRefusesSubscription = false;
};

inline sim::ble::PeripheralSpec deviceSpec(const DeviceOptions& o) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = kPeripheralId;
    p.name = "GLANX 1234";
    std::vector<sim::ble::VirtualCharacteristic> cs = {
        {charUuid(0xE002), kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
        {charUuid(0xE004), kPropertyNotify, {}, std::nullopt},
    };
    if (o.withConnectionControlPoint)
        cs.push_back({charUuid(0xE009),
                      kPropertyWrite | (o.connectionControlPointNotifies ? kPropertyNotify : 0u),
                      {},
                      std::nullopt,
                      o.connectionControlPointRefusesSubscription});
    p.services = {{serviceUuid(), cs}};
    p.answers = o.answers;
    return p;
}

// A heart-rate strap that also offers the firmware service (firmware control point and debug
// characteristic), its control point answered by `respond`.
inline sim::ble::PeripheralSpec strapWithFirmwareService(
    const char* identifier, std::function<std::vector<sim::ble::Reply>(const Bytes&)> respond) {
    using namespace platform::ble;
    auto spec = connectortest::strap(identifier, {.battery = false});
    spec.services.push_back(
        {serviceUuid(),
         {{charUuid(0xE002), kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
          {charUuid(0xE004), kPropertyNotify, {}, std::nullopt}}});
    sim::ble::AnswerRule rule;
    rule.written = charUuid(0xE002);
    rule.respond = std::move(respond);
    spec.answers = {rule};
    return spec;
}

// Records what the firmware service reports.
struct Recorder : VLVBFirmwareDelegate, VLDebugDelegate, VLConnectionControlPointChDelegate {
    using Bytes = std::vector<uint8_t>;
    std::vector<std::string> events;
    void note(const std::string& e) { events.push_back(e); }

    void firmwareUpdatePacketSent(int32_t n) override { note("sent " + std::to_string(n)); }
    void firmwareUpdateTransferFinished(bool ok) override {
        note(std::string("finished ") + (ok ? "YES" : "NO"));
    }
    void firmwareUpdateTransferStarted(int32_t size) override {
        note("started " + std::to_string(size));
    }
    void checkAvailableFirmwareVersionWithUpdateInfo(const VLVBFirmwareUpdateInfo& info) override {
        note(std::string("check legacy=") + (info.isLegacy ? "YES" : "NO") +
             " version=" + info.currentVersion.value_or("-") +
             " info=" + info.deviceInfo.value_or("-") + " name=" + info.deviceName.value_or("-"));
    }
    void firmwareBootloaderVersionResponse(const std::optional<Bytes>& v, bool ok) override {
        note(std::string("bootloader ") + (ok ? "YES" : "NO") + " [" + (v ? hex(*v) : "-") + "]");
    }
    void firmwareUpdateDidReceiveDisableJtagResponse(bool ok) override {
        note(std::string("jtag off ") + (ok ? "YES" : "NO"));
    }
    void firmwareUpdateDidReceiveEnableJtagResponse(bool ok, uint32_t b, uint32_t a) override {
        note(std::string("jtag on ") + (ok ? "YES " : "NO ") + std::to_string(b) + " " +
             std::to_string(a));
    }
    void firmwareSelfTestCommandResponseWasReceivedWithSuccess(
        bool ok, const std::optional<Bytes>& d) override {
        note(std::string("selftest ") + (ok ? "YES" : "NO") + " [" + (d ? hex(*d) : "-") + "]");
    }
    void firmwareSelfTestInfoWasReceived(const Bytes& info) override {
        note("selftest info [" + hex(info) + "]");
    }
    void firmwareUpdateDidReceiveStartNordicDFUResponse(bool ok) override {
        note(std::string("dfu ") + (ok ? "YES" : "NO"));
    }
    void firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
        const std::optional<VLVorlaDeviceFirmwareVersionInfo>& i) override {
        if (!i) {
            note("version none");
            return;
        }
        auto num = [](const std::optional<uint32_t>& v) {
            return v ? std::to_string(*v) : std::string("-");
        };
        note("version " + i->versionString.value_or("-") + " vendor " + num(i->vendorId) +
             " bank " + num(i->versionBank) + " life " + num(i->lifeCycleCode));
    }

    void connectionDidReceiveDebugData(const ConnectionPtr&, const Bytes& d) override {
        note("debug data [" + hex(d) + "]");
    }
    void connectionDidReceiveEnableDebugResponse(const ConnectionPtr&, uint8_t s) override {
        note("debug on " + std::to_string(s));
    }
    void connectionDidReceiveDisableDebugResponse(const ConnectionPtr&, uint8_t s) override {
        note("debug off " + std::to_string(s));
    }
    void connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&, uint8_t s) override {
        note("debug mode " + std::to_string(s));
    }
    void connectionDidReceiveDebugCommandResponse(const ConnectionPtr&, uint8_t s, uint8_t c,
                                                  const Bytes& d) override {
        note("debug command " + std::to_string(s) + " " + std::to_string(c) + " [" + hex(d) + "]");
    }

    void connectionControlPointDidRespondWithResult(
        int32_t result, const std::optional<VLConnectionControlPointUserInfo>& info) override {
        std::string text = "handshake " + std::to_string(result);
        if (info) {
            auto it = info->find("appName");
            if (it != info->end())
                text += " " + std::any_cast<std::string>(it->second);
            it = info->find("error");
            if (it != info->end())
                text += " error " + std::any_cast<std::string>(it->second);
        }
        note(text);
    }
    void connectionControlPointNotAvailable() override { note("cp not available"); }
    void connectionControlPointDidBecomeAvailable() override { note("cp available"); }
};

struct FirmwareFixture {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<VLBTLEFirmwareUpdateService> service =
        std::make_shared<VLBTLEFirmwareUpdateService>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    explicit FirmwareFixture(const DeviceOptions& options = {}, bool bind = true) {
        world->addPeripheral(deviceSpec(options));
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kPeripheralId}).at(0);
        forwarder->processor = service;
        peripheral->setDelegate(forwarder);
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        for (const auto& s : peripheral->services())
            peripheral->discoverCharacteristics(std::nullopt, s);
        runtime.advance(20ms);
        service->setFirmwareDelegate(recorder);
        service->setDebugDelegate(recorder);
        service->setConnectionDelegate(recorder);
        if (bind) {
            service->startUpdatingForService(gattService(), peripheral);
            runtime.advance(50ms);
        }
    }
    ~FirmwareFixture() { service->prepareForDelete(); }

    std::shared_ptr<platform::ble::Service> gattService() const {
        return peripheral->services().at(0);
    }
    std::shared_ptr<platform::ble::Characteristic> characteristic(uint16_t n) const {
        for (const auto& c : gattService()->characteristics())
            if (c->uuid() == charUuid(n))
                return c;
        return nullptr;
    }
    // The device sends `bytes` on characteristic n.
    void deviceSends(uint16_t n, const Bytes& bytes) {
        auto c = characteristic(n);
        c->setValue(bytes);
        service->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
        runtime.runUntilIdle();
    }
    std::vector<std::string> writes(uint16_t n) const {
        std::vector<std::string> out;
        for (const auto& w : world->writes())
            if (w.characteristic == charUuid(n))
                out.push_back(hex(w.value));
        return out;
    }
    std::vector<std::string> takeEvents() {
        auto out = recorder->events;
        recorder->events.clear();
        return out;
    }
};

}  // namespace fwtest
