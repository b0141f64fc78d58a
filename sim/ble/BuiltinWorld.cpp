#include "sim/ble/BuiltinWorld.h"

#include <chrono>
#include <cmath>

#include "sim/ble/SimTrainer.h"
#include "sim/ble/ValueBytes.h"

namespace sim::ble {

namespace {

using namespace std::chrono_literals;
using platform::ble::kPropertyIndicate;
using platform::ble::kPropertyNotify;
using platform::ble::kPropertyRead;
using platform::ble::kPropertyWrite;

Uuid u16(uint16_t v) {
    return Uuid::from16(v);
}

Bytes textBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

VirtualService deviceInformation(const std::string& model, const std::string& serial) {
    return VirtualService{u16(0x180A),
                          {
                              {u16(0x2A29), kPropertyRead, textBytes("Kestivo"), std::nullopt},
                              {u16(0x2A24), kPropertyRead, textBytes(model), std::nullopt},
                              {u16(0x2A25), kPropertyRead, textBytes(serial), std::nullopt},
                              {u16(0x2A26), kPropertyRead, textBytes("1.4.2"), std::nullopt},
                          }};
}

VirtualService battery(uint8_t level) {
    return VirtualService{
        u16(0x180F), {{u16(0x2A19), kPropertyRead | kPropertyNotify, Bytes{level}, std::nullopt}}};
}

// Revolutions and the 1/1024 s time of the last one, for a steady rate, after n seconds.
struct RevolutionClock {
    double perSecond;
    uint32_t revolutions(uint64_t n) const { return static_cast<uint32_t>(n * perSecond); }
    uint16_t lastEventTime(uint64_t n) const {
        return static_cast<uint16_t>(
            static_cast<uint64_t>(std::llround(revolutions(n) / perSecond * 1024.0)) & 0xFFFF);
    }
};

PeripheralSpec heartRateStrap() {
    PeripheralSpec p;
    p.identifier = kBuiltinHeartRateId;
    p.name = "PULSR 1A2B";
    p.rssi = -52;
    auto n = std::make_shared<uint64_t>(0);
    NotifyScript script;
    script.period = 1s;
    script.generator = [n] {
        // A rider settling around 135 bpm.
        uint64_t i = (*n)++;
        auto bpm = static_cast<uint8_t>(135 + std::lround(8 * std::sin(i / 20.0)));
        return Bytes{0x00, bpm};
    };
    p.services = {
        VirtualService{u16(0x180D),
                       {{u16(0x2A37), kPropertyNotify, Bytes{0x00, 0x87}, script},
                        {u16(0x2A38), kPropertyRead, Bytes{0x01}, std::nullopt}}},
        battery(92),
        deviceInformation("PULSR HR", "HR-001A2B"),
    };
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {u16(0x180D)};
    p.advertisement.manufacturerData = Bytes{0x5D, 0x0E, 0x01};
    return p;
}

PeripheralSpec speedCadenceSensor() {
    PeripheralSpec p;
    p.identifier = kBuiltinSpeedCadenceId;
    p.name = "SPDCAD 3C4D";
    p.rssi = -61;
    auto n = std::make_shared<uint64_t>(0);
    NotifyScript script;
    script.period = 1s;
    script.generator = [n] {
        // About 30 km/h on a 2.096 m wheel and 90 rpm.
        uint64_t i = (*n)++;
        RevolutionClock wheel{3.975};
        RevolutionClock crank{1.5};
        Bytes b{0x03};
        put32(b, wheel.revolutions(i));
        put16(b, wheel.lastEventTime(i));
        put16(b, crank.revolutions(i) & 0xFFFF);
        put16(b, crank.lastEventTime(i));
        return b;
    };
    p.services = {
        VirtualService{u16(0x1816),
                       {{u16(0x2A5B), kPropertyNotify, Bytes{}, script},
                        {u16(0x2A5C), kPropertyRead, Bytes{0x03, 0x00}, std::nullopt},
                        {u16(0x2A5D), kPropertyRead, Bytes{0x06}, std::nullopt}}},
        battery(78),
        deviceInformation("SPDCAD", "SC-003C4D"),
    };
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {u16(0x1816)};
    return p;
}

PeripheralSpec powerTrainer() {
    PeripheralSpec p;
    p.identifier = kBuiltinPowerTrainerId;
    p.name = "VELDR 5E6F";
    p.rssi = -58;
    auto trainer = std::make_shared<SimTrainer>();
    auto n = std::make_shared<uint64_t>(0);
    NotifyScript script;
    script.period = 1s;
    script.generator = [n, trainer] {
        uint64_t i = (*n)++;
        RevolutionClock crank{1.5};
        Bytes b;
        put16(b, 0x0020);  // crank revolution data present
        put16(b, static_cast<uint16_t>(trainer->power(i)));
        put16(b, crank.revolutions(i) & 0xFFFF);
        put16(b, crank.lastEventTime(i));
        return b;
    };
    Uuid controlPoint = *Uuid::fromString(kTrainerControlPointUuid);
    p.services = {
        VirtualService{u16(0x1818),
                       {{u16(0x2A63), kPropertyNotify, Bytes{}, script},
                        {u16(0x2A65), kPropertyRead, Bytes{0x08, 0x00, 0x00, 0x00}, std::nullopt},
                        {u16(0x2A5D), kPropertyRead, Bytes{0x0D}, std::nullopt},
                        {controlPoint, kPropertyWrite | kPropertyIndicate, Bytes{}, std::nullopt}}},
        battery(100),
        deviceInformation("VELDR Trainer", "PT-005E6F"),
    };
    AnswerRule rule;
    rule.written = controlPoint;
    rule.notify = controlPoint;
    rule.respond = [trainer, controlPoint](const Bytes& written) {
        return trainer->answer(controlPoint, written);
    };
    p.answers.push_back(std::move(rule));
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {u16(0x1818)};
    return p;
}

}  // namespace

std::shared_ptr<World> makeBuiltinWorld() {
    auto world = World::create(CentralState::PoweredOn);
    world->addPeripheral(heartRateStrap());
    world->addPeripheral(speedCadenceSensor());
    world->addPeripheral(powerTrainer());
    return world;
}

}  // namespace sim::ble
