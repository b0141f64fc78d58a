// Sensors with a firmware service: the firmware control point's requests, as an application's
// firmware and debug tools ask them of a connected strap.

#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"

namespace explorer {

namespace {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::kPropertyIndicate;
using platform::ble::kPropertyNotify;
using platform::ble::kPropertyRead;
using platform::ble::kPropertyWrite;
using sim::ble::PeripheralSpec;
using sim::ble::Reply;
using Uuid = platform::ble::Uuid;

sim::ble::NotifyScript heartBeats() {
    sim::ble::NotifyScript beats;
    beats.period = 1s;
    beats.values = {{0x00, 0x48}, {0x00, 0x4A}, {0x00, 0x4C}};
    return beats;
}

// The firmware control point of a device: answers 01, request, status 1 (success), and what
// each reply carries.
std::vector<Reply> firmwareAnswer(const Bytes& written) {
    const Uuid cp = characteristicUuid(0xE002);
    if (written.empty())
        return {};
    const uint8_t op = written[0];
    Bytes reply{0x01, op, 0x01};
    switch (op) {
        case 0x0B:  // bootloader version
            reply.insert(reply.end(), {0x05, 0x02, 0x02, 0x03});
            break;
        case 0x10:  // JTAG: the value before and after
            reply.insert(reply.end(), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
            break;
        case 0x20:  // device info
            reply.insert(reply.end(), {0x34, 0x12, 0x07, 0x02, 0x01, 0x00, 0x03, 0x00, 0x05, 0x02,
                                       0x02, 0x03});
            break;
        case 0x21:  // firmware version: flags (version string), the string
            reply.insert(reply.end(), {0x01, 0x05, '2', '.', '1', '.', '0'});
            break;
        case 0x30:
            reply.insert(reply.end(), {0xAA, 0x55});
            break;
        case 0x41:
            reply.push_back(written.size() > 1 ? written[1] : 0);
            break;
        case 0x08:  // a reboot is not answered: the device goes
            return {};
        default:
            break;
    }
    return {{cp, reply, 40ms}};
}

class FirmwareStage : public BleStage {
  public:
    FirmwareStage() : BleStage("firmware", VL_SENSORTYPE_HEARTRATE) {}

    PeripheralSpec describe(const std::string& identifier, size_t) override {
        PeripheralSpec p;
        p.identifier = identifier;
        p.name = "PULSR 9F";
        p.advertisement.localName = p.name;
        p.advertisement.serviceUuids = {Uuid::from16(0x180D)};
        p.services = {
            {Uuid::from16(0x180D), {{Uuid::from16(0x2A37), kPropertyNotify, {}, heartBeats()}}},
            {serviceUuid(0xEE01),
             {{characteristicUuid(0xE002), kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
              {characteristicUuid(0xE004), kPropertyNotify, {}, std::nullopt}}}};
        sim::ble::AnswerRule rule;
        rule.written = characteristicUuid(0xE002);
        rule.respond = firmwareAnswer;
        p.answers.push_back(std::move(rule));
        return p;
    }

    // The firmware and debug replies name no connection: they are the service's of the unit.
    struct Listener : VLVBFirmwareDelegate, VLDebugDelegate {
        Listener(FirmwareStage& stage, const VLSensorConnection* connection)
            : stage(stage), connection(connection) {}
        FirmwareStage& stage;
        const VLSensorConnection* connection;
        void end(const char* kind, bool ok, const std::string& detail = {}) {
            stage.answer(connection, kind, ok ? Outcome::Success : Outcome::Failure, detail);
        }
        void firmwareBootloaderVersionResponse(const std::optional<std::vector<uint8_t>>&, bool ok) override {
            end("bootloader", ok);
        }
        void firmwareUpdateDidReceiveDisableJtagResponse(bool ok) override { end("jtagOff", ok); }
        void firmwareUpdateDidReceiveEnableJtagResponse(bool ok, uint32_t, uint32_t) override {
            end("jtagOn", ok);
        }
        void firmwareSelfTestCommandResponseWasReceivedWithSuccess(
            bool ok, const std::optional<std::vector<uint8_t>>&) override {
            end("selfTest", ok);
        }
        void firmwareUpdateDidReceiveStartNordicDFUResponse(bool ok) override { end("dfu", ok); }
        void firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
            const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) override {
            end("version", info.has_value());
        }
        void connectionDidReceiveEnableDebugResponse(const ConnectionPtr&, uint8_t s) override {
            end("debugOn", s == 1, "status " + std::to_string(s));
        }
        void connectionDidReceiveDisableDebugResponse(const ConnectionPtr&, uint8_t s) override {
            end("debugOff", s == 1, "status " + std::to_string(s));
        }
        void connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&, uint8_t s) override {
            end("debugMode", s == 1, "status " + std::to_string(s));
        }
        void connectionDidReceiveDebugCommandResponse(const ConnectionPtr&, uint8_t s, uint8_t,
                                                      const std::vector<uint8_t>&) override {
            end("debugCommand", s == 1, "status " + std::to_string(s));
        }
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        return std::make_shared<Listener>(*this, unit.connection.get());
    }

    // The application sets its delegates on the firmware service of the link it has now.
    std::shared_ptr<VLBTLEFirmwareUpdateService> service(Unit& unit) {
        if (!unit.connection)
            return nullptr;
        auto service =
            std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(unit.connection->vorlaFirmwareService());
        if (service) {
            auto listener = std::static_pointer_cast<Listener>(unit.listener);
            service->setFirmwareDelegate(std::shared_ptr<VLVBFirmwareDelegate>(listener, listener.get()));
            service->setDebugDelegate(std::shared_ptr<VLDebugDelegate>(listener, listener.get()));
        }
        return service;
    }
};

}  // namespace

void addSensorRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<FirmwareStage>(); });
    tables.rows.push_back(
        {"firmware.request",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.service(unit);
             if (!service) {
                 // No service (yet) on this link: every request is refused.
                 s.ledger().asked("firmware.request", unit.name, false, {});
                 return;
             }
             bool yes = false;
             const char* kind = "";
             switch (draw.below(11)) {
                 case 0: yes = service->sendEnableDebugRequest(), kind = "debugOn"; break;
                 case 1: yes = service->sendEnableDebugRequestWithParameter0(static_cast<uint32_t>(draw.next())), kind = "debugOn"; break;
                 case 2: yes = service->sendDisableDebugRequest(), kind = "debugOff"; break;
                 case 3: yes = service->sendSetDebugMode(draw.between(-1, 300)), kind = "debugMode"; break;
                 case 4: yes = service->sendDebugCommand(draw.between(0, 255), Bytes(draw.below(24), 0x5A)), kind = "debugCommand"; break;
                 case 5: yes = service->sendGetBootloaderVersion(), kind = "bootloader"; break;
                 case 6: yes = service->sendEnableJtagRequest(), kind = "jtagOn"; break;
                 case 7: yes = service->sendDisableJtagRequest(), kind = "jtagOff"; break;
                 case 8: yes = service->sendReadFirmwareVersionRequest(), kind = "version"; break;
                 case 9: yes = service->sendSelfTestCommandWithPayloadData(draw.chance(0.3) ? std::nullopt : std::optional<Bytes>(Bytes(draw.below(30), 0x11))), kind = "selfTest"; break;
                 default: yes = service->sendStartNordicDFURequest(), kind = "dfu"; break;
             }
             stage.ask(unit, "firmware.request", kind, yes);
         },
         {"VLBTLEFirmwareUpdateService::sendEnableDebugRequest",
          "VLBTLEFirmwareUpdateService::sendEnableDebugRequestWithParameter0",
          "VLBTLEFirmwareUpdateService::sendDisableDebugRequest",
          "VLBTLEFirmwareUpdateService::sendSetDebugMode",
          "VLBTLEFirmwareUpdateService::sendDebugCommand",
          "VLBTLEFirmwareUpdateService::sendGetBootloaderVersion",
          "VLBTLEFirmwareUpdateService::sendEnableJtagRequest",
          "VLBTLEFirmwareUpdateService::sendDisableJtagRequest",
          "VLBTLEFirmwareUpdateService::sendReadFirmwareVersionRequest",
          "VLBTLEFirmwareUpdateService::sendSelfTestCommandWithPayloadData",
          "VLBTLEFirmwareUpdateService::sendStartNordicDFURequest"}});
}

}  // namespace explorer
