#pragma once
// What the Bluetooth LE row files share: the names their simulated devices are written in, a
// peripheral's identity, a simulated device answering the writes to its control point, and the
// row that asks one request of a unit's connection and records its YES or NO.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "explorer/Session.h"
#include "explorer/Stage.h"
#include "sim/ble/World.h"

namespace explorer {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::kPropertyIndicate;
using platform::ble::kPropertyNotify;
using platform::ble::kPropertyRead;
using platform::ble::kPropertyWrite;
using sim::ble::PeripheralSpec;
using sim::ble::Reply;
using Uuid = platform::ble::Uuid;

// A peripheral named `name` that advertises `service` (its GATT table is the caller's).
inline PeripheralSpec namedPeripheral(const std::string& identifier, const std::string& name,
                                      const Uuid& service) {
    PeripheralSpec p;
    p.identifier = identifier;
    p.name = name;
    p.advertisement.localName = name;
    p.advertisement.serviceUuids = {service};
    return p;
}

// The writes to `characteristic` are answered by `device` (its answer(written) gives the
// replies).
template <class Device>
void answeredBy(PeripheralSpec& p, const Uuid& characteristic, std::shared_ptr<Device> device) {
    sim::ble::AnswerRule rule;
    rule.written = characteristic;
    rule.respond = [device](const Bytes& written) { return device->answer(written); };
    p.answers.push_back(std::move(rule));
}

// What a row asked: whether the library took it, and the kind of answer its YES waits for
// (none: the application hears no answer; a YES still takes its turn on the device).
struct Asked {
    bool yes = false;
    const char* answerKind = nullptr;
};

// A row that asks one request of a unit's connection (of `Connection`, a unit drawn first from
// the step's arg): `request` asks it with arguments from the same draw, and the stage records
// it under `surface`. A unit holding no such connection is asked nothing.
template <class StageT, class Connection>
Row askRow(const std::string& surface, std::vector<std::string> covers,
           std::function<Asked(Connection&, Draw&)> request) {
    return {surface,
            [surface, request](Session& s, uint64_t arg) {
                auto& stage = s.stage<StageT>();
                Draw draw(arg);
                auto& unit = stage.unit(draw.next());
                auto c = std::dynamic_pointer_cast<Connection>(unit.connection);
                if (!c)
                    return;
                const Asked asked = request(*c, draw);
                if (asked.answerKind)
                    stage.ask(unit, surface, asked.answerKind, asked.yes);
                else
                    stage.askUntold(unit, surface, asked.yes);
            },
            std::move(covers)};
}

}  // namespace explorer
