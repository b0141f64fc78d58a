// Sensors with a firmware service: the firmware control point's requests, as an application's
// firmware and debug tools ask them of a connected strap, and the transfers of firmware images
// into the strap's bootloader.

#include <algorithm>
#include <any>
#include <atomic>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <strings.h>
#include <unistd.h>

#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"
#include "VLConnector/firmware/VLDebugParser.h"
#include "explorer/rows/BleRowKit.h"
#include "explorer/rows/BleRows.h"
#include "explorer/rows/BleStage.h"
#include "explorer/rows/DebugFacility.h"
#include "explorer/rows/HandshakeDevice.h"
#include "explorer/rows/TruthCheck.h"
#include "sim/ble/SimBootloader.h"

namespace explorer {

namespace {

sim::ble::NotifyScript heartBeats() {
    sim::ble::NotifyScript beats;
    beats.period = 1s;
    beats.values = {{0x00, 0x48}, {0x00, 0x4A}, {0x00, 0x4C}};
    return beats;
}

// The device's info as its device-info reply carries it: product 0x1234, vendor 7, hardware 2,
// model 1, capabilities 3.
const Bytes kDeviceInfoFields{0x34, 0x12, 0x07, 0x02, 0x01, 0x00, 0x03, 0x00};

// The firmware control point of a device: answers 01, request, status 1 (success), and what
// each reply carries.
// A device that refuses (`refusal`: its result byte) answers every request but a reboot with
// that result and nothing more.
std::vector<Reply> firmwareAnswer(const Bytes& written, std::optional<uint8_t> refusal) {
    const Uuid cp = characteristicUuid(0xE002);
    if (written.empty())
        return {};
    const uint8_t op = written[0];
    if (refusal && op != 0x08)
        return {{cp, Bytes{0x01, op, *refusal}, 40ms}};
    Bytes reply{0x01, op, 0x01};
    switch (op) {
        case 0x0B:  // bootloader version
            reply.insert(reply.end(), {0x05, 0x02, 0x02, 0x03});
            break;
        case 0x10:  // JTAG: the value before and after
            reply.insert(reply.end(), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
            break;
        case 0x20:  // device info, then its bootloader version and platform
            reply.insert(reply.end(), kDeviceInfoFields.begin(), kDeviceInfoFields.end());
            reply.insert(reply.end(), {0x05, 0x02, 0x02, 0x03});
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

using Image = sim::ble::SimBootloader::Image;

class FirmwareStage : public BleStage {
  public:
    FirmwareStage() : BleStage("firmware", VL_SENSORTYPE_HEARTRATE) {}

    PeripheralSpec describe(const std::string& identifier, size_t index) override {
        const auto name = unitName(index);
        auto bootloader = std::make_shared<sim::ble::SimBootloader>(
            sim::ble::SimBootloader::Personality::draw(session().personalityOf(name)));
        session().notePersonality(name, "a bootloader that " + bootloader->personality().describe());
        bootloader->setRefusal(static_cast<uint8_t>(refusal_->load()));
        Session* s = &session();
        auto facility = std::make_shared<DebugFacility>([s] { return s->now(); });
        {
            std::lock_guard<std::mutex> lock(transferMutex_);
            bootloaders_[index] = bootloader;
            facilities_[index] = facility;
        }
        // The connection control point: its way drawn with the unit's personality (a plain
        // unit accepts the application).
        static const HandshakeDevice::Way ways[] = {
            HandshakeDevice::Way::Accepts, HandshakeDevice::Way::Refuses,
            HandshakeDevice::Way::HeldByAnother, HandshakeDevice::Way::NeverAnswers,
            HandshakeDevice::Way::StopsAfterUuid};
        const uint64_t drawn = session().personalityOf(name);
        const auto way = ways[drawn % std::size(ways)];
        auto handshake = std::make_shared<HandshakeDevice>(way, static_cast<uint8_t>(3 + drawn % 200));
        session().notePersonality(name, std::string("a connection control point that ") +
                                            HandshakeDevice::describe(way));
        {
            std::lock_guard<std::mutex> lock(handshakeMutex_);
            handshakes_[index].device = handshake;
            handshakes_[index].way = way;
        }
        auto p = namedPeripheral(identifier, "PULSR 9F", Uuid::from16(0x180D));
        p.services = {
            {Uuid::from16(0x180D), {{Uuid::from16(0x2A37), kPropertyNotify, {}, heartBeats()}}},
            {serviceUuid(0xEE01),
             {{characteristicUuid(0xE002), kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
              {characteristicUuid(0xE004), kPropertyNotify, {}, std::nullopt},
              {characteristicUuid(0xE009), kPropertyWrite | kPropertyNotify, {}, std::nullopt}}}};
        sim::ble::AnswerRule handshakeRule;
        handshakeRule.written = characteristicUuid(0xE009);
        handshakeRule.respond = [handshake](const Bytes& written) {
            return handshake->answer(written, characteristicUuid(0xE009));
        };
        p.answers.push_back(std::move(handshakeRule));
        sim::ble::AnswerRule rule;
        rule.written = characteristicUuid(0xE002);
        rule.respond = [refusal = refusal_, bootloader, facility](const Bytes& written) {
            // A transfer's packets and the reboot are the bootloader's.
            if (auto indications = bootloader->answer(written)) {
                std::vector<Reply> replies;
                for (auto& indication : *indications)
                    replies.push_back({characteristicUuid(0xE002), std::move(indication), 40ms});
                return replies;
            }
            std::optional<uint8_t> refusing;
            if (*refusal)
                refusing = static_cast<uint8_t>(*refusal);
            if (auto reply = facility->answer(written, refusing.value_or(0)))
                return std::vector<Reply>{{characteristicUuid(0xE002), std::move(*reply), 40ms}};
            return firmwareAnswer(written, refusing);
        };
        p.answers.push_back(std::move(rule));
        return p;
    }

    // The device refuses every request (2 not supported, 3 invalid parameter, 4 failed), or,
    // with 0, carries them out again.
    // Its connection control point then refuses the application (2), is held by another
    // application (3), or stops answering after the application's UUID (4); with 0 it goes
    // back to its own way.
    void setRefusal(uint8_t result) {
        *refusal_ = result;
        {
            std::lock_guard<std::mutex> lock(transferMutex_);
            for (auto& [index, bootloader] : bootloaders_)
                bootloader->setRefusal(result);
        }
        std::lock_guard<std::mutex> lock(handshakeMutex_);
        for (auto& [index, h] : handshakes_)
            h.device->setWay(result == 2   ? HandshakeDevice::Way::Refuses
                             : result == 3 ? HandshakeDevice::Way::HeldByAnother
                             : result == 4 ? HandshakeDevice::Way::StopsAfterUuid
                                           : h.way);
    }

    // The firmware control point's answers (01, request, result): carried out with result 1.
    std::optional<DeviceAnswer> deviceAnswer(const Uuid& characteristic,
                                             const Bytes& value) const override {
        // The connection control point's verdict: 06, id, result.
        if (characteristic == characteristicUuid(0xE009))
            return value.size() >= 3 && value[0] == 0x06
                       ? std::optional<DeviceAnswer>(DeviceAnswer{"handshake", value[2] == 0x01})
                       : std::nullopt;
        if (characteristic != characteristicUuid(0xE002) || value.size() < 3 || value[0] != 0x01)
            return std::nullopt;
        if (value[1] == 0x20) {
            std::lock_guard<std::mutex> lock(deviceInfoMutex_);
            lastDeviceInfoReply_ = value;
        }
        // The bootloader's answer to the end of a transfer: the image taken, or refused.
        if (value[1] == 0x07)
            return DeviceAnswer{"transfer", value[2] == 0x01};
        const auto kind = kindOfOpcode(value[1]);
        if (!kind)
            return std::nullopt;
        return DeviceAnswer{kind, value[2] == 0x01};
    }
    bool answersRecorded(const std::string& kind) const override {
        return kind == "transfer" || kind == "handshake" || someOpcodeNames(kind, kindOfOpcode);
    }
    // Every request the row answers through a delegate is written only when the application
    // asks it (the library writes the device-info request, a transfer's packets and a reboot of
    // its own, none of these).
    std::optional<std::string> writtenKind(const Uuid& characteristic,
                                           const Bytes& value) const override {
        if (characteristic != characteristicUuid(0xE002) || value.empty())
            return std::nullopt;
        if (const char* kind = kindOfOpcode(value[0]))
            return std::string(kind);
        return std::nullopt;
    }
    static const char* kindOfOpcode(uint8_t op) {
        switch (op) {
            case 0x0A: return "debugOn";
            case 0x0B: return "bootloader";
            case 0x0C: return "debugOff";
            case 0x10: return "jtagOn";
            case 0x11: return "jtagOff";
            case 0x21: return "version";
            case 0x30: return "selfTest";
            case 0x40: return "debugMode";
            case 0x41: return "debugCommand";
            case 0x80: return "dfu";
            default: return nullptr;
        }
    }

    // The firmware and debug replies name no connection: they are the service's of the unit.
    struct Listener : VLVBFirmwareDelegate, VLDebugDelegate, VLConnectionControlPointChDelegate {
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
        void firmwareUpdateTransferStarted(int32_t size) override {
            stage.transferStarted(connection, size);
        }
        void firmwareUpdatePacketSent(int32_t bytes) override { stage.packetSent(connection, bytes); }
        void firmwareUpdateTransferFinished(bool ok) override { stage.transferEnded(connection, ok); }
        void firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
            const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) override {
            end("version", info.has_value());
        }
        void connectionDidReceiveEnableDebugResponse(const ConnectionPtr&, uint8_t s) override {
            stage.debugReplyTold(connection, 0x0A, s);
            end("debugOn", s == 1, "status " + std::to_string(s));
        }
        void connectionDidReceiveDisableDebugResponse(const ConnectionPtr&, uint8_t s) override {
            stage.debugReplyTold(connection, 0x0C, s);
            end("debugOff", s == 1, "status " + std::to_string(s));
        }
        void connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&, uint8_t s) override {
            stage.debugReplyTold(connection, 0x40, s);
            end("debugMode", s == 1, "status " + std::to_string(s));
        }
        void connectionDidReceiveDebugCommandResponse(const ConnectionPtr&, uint8_t s, uint8_t,
                                                      const std::vector<uint8_t>&) override {
            stage.debugReplyTold(connection, 0x41, s);
            end("debugCommand", s == 1, "status " + std::to_string(s));
        }
        void connectionControlPointDidRespondWithResult(
            int32_t result, const std::optional<VLConnectionControlPointUserInfo>& info) override {
            stage.handshakeTold(connection, result, info);
        }
    };

    std::shared_ptr<void> attach(Unit& unit) override {
        return std::make_shared<Listener>(*this, unit.connection.get());
    }

    void checkValues(Unit& unit) override {
        judgeTransferPackets(unit);
        checkDeviceInfo(unit);
        judgeEnds(unit);
    }

    // ---- the handshake ----

    // A handshake asked (YES) waits for the device's verdict: one told ends every handshake
    // waiting on the connection (the control point runs one handshake; one asked while another
    // is under way starts it anew). What was heard before it is no verdict of it.
    void handshakeAsked(Unit& unit, Ledger::Token token, bool yes, bool validUuid) {
        if (yes && !validUuid)
            session().ledger().wrongAnswer(token, "a handshake taken (YES) with an application "
                                                  "UUID that is none");
        if (!yes || !unit.connection)
            return;
        std::lock_guard<std::mutex> lock(handshakeMutex_);
        auto& h = handshakes_[unit.index];
        h.verdictsHeard.clear();
        h.waiting[unit.connection.get()].push_back(token);
    }

    // Every verdict of the unit's connection control point that reached the library.
    void verdictDelivered(const std::string& identifier, const Bytes& value) {
        if (value.size() < 3 || value[0] != 0x06)
            return;
        for (const auto& u : units())
            if (strcasecmp(u->identifier.c_str(), identifier.c_str()) == 0) {
                std::lock_guard<std::mutex> lock(handshakeMutex_);
                handshakes_[u->index].verdictsHeard.push_back(value);
            }
    }

    // A verdict told: the device's own (1 accepted, 2 refused, 3 held by the application it
    // names), the first that reached the library since the handshake was asked; or, with
    // "error", its end without one (its connection ended, a write refused at the link), which
    // is no end for a handshake whose verdict reached the library.
    void handshakeTold(const VLSensorConnection* connection, int32_t result,
                       const std::optional<VLConnectionControlPointUserInfo>& info) {
        std::string error;
        std::string holder;
        if (info) {
            if (auto it = info->find("error"); it != info->end())
                if (const auto* text = std::any_cast<std::string>(&it->second))
                    error = *text;
            if (auto it = info->find("appName"); it != info->end())
                if (const auto* text = std::any_cast<std::string>(&it->second))
                    holder = *text;
        }
        const Outcome told = !error.empty() ? Outcome::Failure
                             : result == 1  ? Outcome::Success
                                            : Outcome::Refused;
        std::string detail = "result " + std::to_string(result);
        if (!error.empty())
            detail += ", " + error;
        if (!holder.empty())
            detail += ", held by " + holder;
        std::vector<Ledger::Token> waiting;
        std::optional<Bytes> heard;
        if (auto* unit = unitOf(connection)) {
            std::lock_guard<std::mutex> lock(handshakeMutex_);
            auto& h = handshakes_[unit->index];
            waiting = std::exchange(h.waiting[connection], {});
            if (!h.verdictsHeard.empty()) {
                heard = h.verdictsHeard.front();
                h.verdictsHeard.clear();
            }
        }
        auto& ledger = session().ledger();
        if (!waiting.empty()) {
            if (heard) {
                const int verdict = (*heard)[2];
                for (auto token : waiting)
                    ledger.expect(token, verdict == 1 ? Outcome::Success : Outcome::Refused);
                if (verdict != 1 && told != Outcome::Failure && result != verdict)
                    ledger.wrongAnswer(waiting.front(),
                                       "told " + detail + ", the device's verdict was result " +
                                           std::to_string(verdict));
                // The application holding the device, as the verdict names it.
                std::string named;
                if (heard->size() > 3)
                    named.assign(heard->begin() + 4,
                                 heard->begin() + 4 + std::min<size_t>((*heard)[3], heard->size() - 4));
                if (named.empty())
                    named = "Unknown";
                if (verdict == 3 && result == 3 && told == Outcome::Refused && holder != named)
                    ledger.wrongAnswer(waiting.front(),
                                       "told " + detail + ", the device named " + named);
            } else if (told != Outcome::Failure) {
                ledger.wrongAnswer(waiting.front(),
                                   "told " + detail +
                                       ", and no verdict of the device reached the library since "
                                       "it was asked");
            }
        }
        answer(connection, "handshake", told, detail, /*all=*/true);
    }

    // ---- the device's own end: reboot, shutdown, software reset; an init asked alone ----

    // Asked (YES): the device carries it out (its own count of them grows), unless its link
    // goes first, which takes the request with it. An init transfer request asked alone is
    // carried out when the bootloader hears it (it answers nothing the application is told).
    enum class EndKind { Reboot, Shutdown, SoftwareReset, InitTransfer };
    // `before`: the device's count of its kind, and of the writes it refused at the link,
    // before it was asked (a write may reach the device within the asking).
    struct BeforeEnd {
        int carriedOut = 0;
        uint64_t refused = 0;
    };
    BeforeEnd beforeEnd(const Unit& unit, EndKind kind) {
        std::lock_guard<std::mutex> lock(handshakeMutex_);
        return {carriedOutLocked(unit.index, kind),
                session().bleWorld().refusedWrites(unit.identifier)};
    }
    void endAsked(Unit& unit, Ledger::Token token, bool yes, EndKind kind, BeforeEnd before) {
        if (!yes || !unit.connection)
            return;
        std::lock_guard<std::mutex> lock(handshakeMutex_);
        auto& h = handshakes_[unit.index];
        h.ends.push_back({token, kind, before.carriedOut, before.refused});
    }

    // The device's own ends are judged whatever became of the connection that asked them (one
    // that ended takes those its link did not carry with it).
    void check(Session& s) override {
        BleStage::check(s);
        for (const auto& u : units())
            if (!u->connection || u->ended || u->connection->isEnding())
                judgeEnds(*u);
    }

    int carriedOutLocked(size_t index, EndKind kind) {
        switch (kind) {
            case EndKind::Reboot:
            case EndKind::InitTransfer: {
                std::lock_guard<std::mutex> lock(transferMutex_);
                auto it = bootloaders_.find(index);
                if (it == bootloaders_.end())
                    return 0;
                return kind == EndKind::Reboot ? it->second->reboots() : it->second->initsHeard();
            }
            case EndKind::Shutdown: return handshakes_[index].device->shutdowns();
            case EndKind::SoftwareReset: return handshakes_[index].device->resets();
        }
        return 0;
    }

    void judgeEnds(Unit& unit) {
        const bool linkUp = session().bleWorld().hasLink(unit.identifier);
        struct Ended {
            Ledger::Token token;
            Outcome outcome;
            const char* what;
        };
        std::vector<Ended> ended;
        {
            std::lock_guard<std::mutex> lock(handshakeMutex_);
            auto& ends = handshakes_[unit.index].ends;
            for (auto it = ends.begin(); it != ends.end();) {
                const int now = carriedOutLocked(unit.index, it->kind);
                if (now > it->countAtAsk) {
                    // Each carried out once: the next one asked of its kind needs another.
                    for (auto& other : ends)
                        if (other.kind == it->kind)
                            ++other.countAtAsk;
                    ended.push_back({it->token, Outcome::Value, "carried out by the device"});
                    it = ends.erase(it);
                } else if (!linkUp) {
                    ended.push_back(
                        {it->token, Outcome::Cancelled, "its link went before the device acted"});
                    it = ends.erase(it);
                } else if (session().bleWorld().refusedWrites(unit.identifier) > it->refusedAtAsk) {
                    // Nothing tells the application of it: its write failed at the link.
                    ended.push_back({it->token, Outcome::Failure, "its write refused at the link"});
                    it = ends.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& e : ended)
            session().ledger().answered(e.token, e.outcome, e.what);
    }

    // A transfer's packets (its init, which names the image's address, block start, data,
    // block end, end of transfer) go to the device only while a transfer the application asked
    // is under way: none after its end was told. (A bootloader-version query's init, written
    // with no image, names address 0.)
    void judgeTransferPackets(Unit& unit) {
        std::lock_guard<std::mutex> lock(transferMutex_);
        const auto& spans = spans_[unit.index];
        auto& packets = packetsWritten_[unit.index];
        for (const auto& [time, opcode] : packets) {
            const bool underWay = std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
                return span.first <= time && (!span.second || time <= *span.second);
            });
            if (!underWay) {
                char what[96];
                std::snprintf(what, sizeof what,
                              "transfer packet %02X written with no transfer under way (%zu "
                              "asked, none then)",
                              opcode, spans.size());
                session().ledger().breach(rule::kWriteAfterEnd, "firmware.transfer", what);
            }
        }
        packets.clear();
    }

    // Every write the devices receive: a transfer packet is kept for its unit's judgement.
    void build(Session& session) override {
        BleStage::build(session);
        session.bleWorld().watchDeliveries(
            [this](const std::string& identifier, const Uuid& characteristic, const Bytes& value) {
                if (characteristic == characteristicUuid(0xE009))
                    verdictDelivered(identifier, value);
                if (characteristic == characteristicUuid(0xE002))
                    debugReplyDelivered(identifier, value);
            });
        session.bleWorld().watchWrites([this](const sim::ble::WriteRecord& w) {
            if (w.characteristic == characteristicUuid(0xE002) && !w.value.empty() &&
                w.value[0] == 0x41)
                debugCommandWritten(w);
            if (w.characteristic == characteristicUuid(0xE002) && !w.value.empty() &&
                w.value[0] == 0x03 && !isTransferPacket(w.value))
                imagelessInitWritten(w);
            if (w.characteristic != characteristicUuid(0xE002) || !isTransferPacket(w.value))
                return;
            for (const auto& u : units())
                if (strcasecmp(u->identifier.c_str(), w.identifier.c_str()) == 0) {
                    std::lock_guard<std::mutex> lock(transferMutex_);
                    packetsWritten_[u->index].push_back({w.time, w.value[0]});
                }
        });
    }

    // An init that names no image (asked alone, or a query's): address 0, not encrypted, then
    // the device's own info as it answered it, or nothing when the library has none.
    void imagelessInitWritten(const sim::ble::WriteRecord& w) {
        const Bytes head{0x03, 0, 0, 0, 0, 0};
        const Bytes fields(w.value.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(w.value.size(), head.size())),
                           w.value.end());
        bool known = w.value.size() >= head.size() &&
                     std::equal(head.begin(), head.end(), w.value.begin()) &&
                     (fields.empty() || fields == kDeviceInfoFields);
        if (!known && fields.size() == kDeviceInfoFields.size()) {
            std::lock_guard<std::mutex> lock(deviceInfoMutex_);
            known = lastDeviceInfoReply_ && lastDeviceInfoReply_->size() >= 11 &&
                    std::equal(fields.begin(), fields.end(), lastDeviceInfoReply_->begin() + 3);
        }
        if (known)
            return;
        std::string hex;
        char byte[4];
        for (uint8_t b : w.value) {
            std::snprintf(byte, sizeof byte, "%02X ", b);
            hex += byte;
        }
        for (const auto& u : units())
            if (strcasecmp(u->identifier.c_str(), w.identifier.c_str()) == 0)
                reportUntrue(session(), "firmware.init", u->name,
                             "an init naming no image written as " + hex +
                                 "(the device's info is 34 12 07 02 01 00 03 00)");
    }

    static bool isTransferPacket(const Bytes& packet) {
        if (packet.empty())
            return false;
        if (packet[0] == 0x03)
            return packet.size() >= 5 && (packet[1] | packet[2] | packet[3] | packet[4]) != 0;
        return packet[0] >= 0x04 && packet[0] <= 0x07;
    }

    void checkDeviceInfo(Unit& unit) {
        auto service = unit.connection ? std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(
                                             unit.connection->vorlaFirmwareService())
                                       : nullptr;
        if (!service || !service->isDeviceInfoAvailable())
            return;
        std::optional<Bytes> reply;
        {
            std::lock_guard<std::mutex> lock(deviceInfoMutex_);
            reply = lastDeviceInfoReply_;
        }
        const auto info = service->pstDeviceInfo();
        if (!reply || reply->size() < 15 || (*reply)[2] != 0x01 || !info) {
            reportUntrue(session(), "firmware.deviceInfo", unit.name,
                         "the device info is told available, and the last device-info reply "
                         "that reached the library " +
                             std::string(!reply ? "is none" : "carried no record"));
            return;
        }
        const Bytes& v = *reply;
        auto u16 = [&](size_t i) { return double(v[i] | v[i + 1] << 8); };
        const std::pair<const char*, std::pair<double, double>> fields[] = {
            {"product", {info->productId, u16(3)}},
            {"vendor", {info->vendorId, v[5]}},
            {"hardware version", {info->hardwareVersion, v[6]}},
            {"model", {info->modelNumber, u16(7)}},
            {"capabilities", {info->deviceCapabilities, u16(9)}},
            {"bootloader version", {info->bootloaderVersion, u16(11) + 65536.0 * u16(13)}},
            {"platform", {info->platform, v.size() >= 16 ? v[15] : 2}},
        };
        for (const auto& [what, values] : fields)
            if (!checkTrue(session(), "firmware.deviceInfo", unit.name, what, values.first,
                           values.second, 0))
                return;
    }

    // ---- image transfers ----

    // A transfer asked of the unit (`token`): the image its bootloader is to hold once it is
    // told succeeded (none: it cannot succeed), and whether the library may take it at all (an
    // image file it cannot read, or a package without the image for the other bank, is a NO).
    struct Expected {
        std::optional<Image> image;
        bool mayBeTaken = true;
    };
    void transferAsked(Unit& unit, Ledger::Token token, bool yes, Expected expected) {
        if (yes && !expected.mayBeTaken)
            session().ledger().wrongAnswer(
                token, "a transfer taken (YES) of an image file the library cannot read or a "
                       "package without the image for the other bank");
        if (!yes || !unit.connection)
            return;
        std::lock_guard<std::mutex> lock(transferMutex_);
        auto& spans = spans_[unit.index];
        spans.push_back({session().now(), std::nullopt});
        transfers_[token] = Transfer{unit.connection.get(), unit.index, std::move(expected.image),
                                     false, spans.size() - 1};
        order_[unit.connection.get()].push_back(token);
    }
    // The transfers of the unit under way (asked, not yet told ended, not given up), taken just
    // before the application gives one up.
    std::vector<Ledger::Token> transfersUnderWay(const Unit& unit) {
        std::lock_guard<std::mutex> lock(transferMutex_);
        std::vector<Ledger::Token> underWay;
        for (auto token : order_[unit.connection.get()])
            if (!transfers_[token].cancelled)
                underWay.push_back(token);
        return underWay;
    }
    // The application gives the transfer under way up: a YES needs one under way while it was
    // asked (`before`: those under way just before), which may then be told failed only. One
    // under way as it was asked may have been told its end meanwhile (on another thread): the
    // YES is then for that one.
    void cancelAsked(Unit& unit, bool yes, const std::vector<Ledger::Token>& before) {
        if (!yes)
            return;
        std::lock_guard<std::mutex> lock(transferMutex_);
        for (auto token : order_[unit.connection.get()])
            if (!transfers_[token].cancelled) {
                transfers_[token].cancelled = true;
                return;
            }
        if (!before.empty())
            return;
        session().ledger().breach(rule::kWrongAnswer, "firmware.transfer:cancel",
                                  "the transfer given up (YES) where none was under way");
    }
    void transferStarted(const VLSensorConnection* connection, int32_t size) {
        told(connection, "a transfer's start");
        std::optional<Image> image;
        {
            std::lock_guard<std::mutex> lock(transferMutex_);
            auto& order = order_[connection];
            if (order.empty())
                return;
            image = transfers_[order.front()].image;
        }
        if (image && size != imageSize(*image))
            session().ledger().breach(rule::kUntrueValue, "firmware.transfer",
                                      "a transfer told started with " + std::to_string(size) +
                                          " bytes, its image has " +
                                          std::to_string(imageSize(*image)));
    }
    void packetSent(const VLSensorConnection* connection, int32_t bytes) {
        told(connection, "a transfer's progress");
        int most = 0;
        {
            std::lock_guard<std::mutex> lock(transferMutex_);
            for (auto token : order_[connection])
                if (transfers_[token].image)
                    most = std::max(most, imageSize(*transfers_[token].image));
        }
        if (bytes < 0 || (most && bytes > most))
            session().ledger().breach(rule::kUntrueValue, "firmware.transfer",
                                      "a transfer told " + std::to_string(bytes) +
                                          " bytes sent, its image has " + std::to_string(most));
    }
    // The end told: a success only for a transfer not given up, whose image the bootloader
    // took whole (it accepted the end, and holds exactly that image).
    void transferEnded(const VLSensorConnection* connection, bool ok) {
        const auto token = answer(connection, "transfer", ok ? Outcome::Success : Outcome::Failure);
        if (!token)
            return;
        Transfer transfer;
        std::shared_ptr<sim::ble::SimBootloader> bootloader;
        {
            std::lock_guard<std::mutex> lock(transferMutex_);
            auto it = transfers_.find(*token);
            if (it == transfers_.end())
                return;
            transfer = it->second;
            transfers_.erase(it);
            std::erase(order_[connection], *token);
            bootloader = bootloaders_[transfer.unit];
            spans_[transfer.unit][transfer.span].second = session().now();
        }
        if (!ok || !bootloader)
            return;
        if (transfer.cancelled) {
            session().ledger().wrongAnswer(*token, "told succeeded after it was given up (YES)");
            return;
        }
        if (!transfer.image) {
            session().ledger().wrongAnswer(
                *token, "told succeeded; the bootloader asked for the package's plain image, "
                        "which it lacks");
            return;
        }
        const auto held = bootloader->held();
        if (held != transfer.image) {
            std::string why;
            const auto transfers = bootloader->transfers();
            if (!transfers.empty() && transfers.back().broken)
                why = " (its last transfer broke: " + *transfers.back().broken + ")";
            session().ledger().wrongAnswer(
                *token, "told succeeded; the bootloader holds " +
                            (held ? describeImage(*held) : std::string("no image taken")) +
                            ", the image sent was " + describeImage(*transfer.image) + why);
        }
    }

    std::shared_ptr<sim::ble::SimBootloader> bootloader(const Unit& unit) {
        std::lock_guard<std::mutex> lock(transferMutex_);
        auto it = bootloaders_.find(unit.index);
        return it == bootloaders_.end() ? nullptr : it->second;
    }

    static int imageSize(const Image& image) {
        int size = 0;
        for (const auto& [address, code] : image)
            size += static_cast<int>(code.size());
        return size;
    }
    static std::string describeImage(const Image& image) {
        std::string text;
        char part[48];
        for (const auto& [address, code] : image) {
            unsigned sum = 0;
            for (auto b : code)
                sum = (sum * 31 + b) & 0xFFFF;
            std::snprintf(part, sizeof part, "%s%zu bytes at 0x%X (sum %04X)", text.empty() ? "" : ", ",
                          code.size(), address, sum);
            text += part;
        }
        return text.empty() ? "an empty image" : text;
    }

    // ---- the debug parser an application drives over the firmware service ----

    // The parser of the unit's firmware service now, made on first use and anew for another
    // service (an owner makes one per connection): the service's debug delegate, passing what
    // it hears on to the unit's listener. Main thread only, as the parser is.
    std::shared_ptr<VLDebugParser> parser(Unit& unit,
                                          const std::shared_ptr<VLBTLEFirmwareUpdateService>& service) {
        auto listener = std::static_pointer_cast<Listener>(unit.listener);
        std::shared_ptr<VLDebugParser> made;
        {
            std::lock_guard<std::mutex> lock(debugMutex_);
            auto& hold = parsers_[unit.index];
            if (!hold.parser || hold.service.lock() != service) {
                hold = ParserHold{};
                hold.parser = std::make_shared<VLDebugParser>();
                hold.watch = std::make_shared<ParserWatch>(*this, unit.index);
                hold.parser->setFirmwareService(service);
                hold.parser->setSensorConnection(unit.connection);
                hold.parser->setParserDelegate(hold.watch);
                hold.service = service;
                hold.connection = unit.connection.get();
                hold.enabled = hold.parser->bDebugEnabled();
                hold.mode = hold.parser->eCurrentMode();
            }
            made = hold.parser;
        }
        made->setDebugDelegate(std::shared_ptr<VLDebugDelegate>(listener, listener.get()));
        service->setDebugDelegate(made);
        return made;
    }

    // What the parser tells its owner of its own, noted for the reply being told.
    struct ParserWatch : VLDebugParserDelegate {
        ParserWatch(FirmwareStage& stage, size_t index) : stage(stage), index(index) {}
        FirmwareStage& stage;
        size_t index;
        void debugParserDidChangedEnabledState(VLDebugParser& parser, bool) override {
            // Disabled with a switch under way: its mode is set next.
            if (parser.ePendingMode() != VLDebugModeNone && parser.bEnableOnModeChange())
                stage.switchStepSent(index, "debugMode");
        }
        void debugParserDidChangeDebugMode(VLDebugParser& parser, int32_t mode) override {
            stage.noteParserTold(index, mode, std::nullopt);
            // The mode of the switch under way set: debugging is enabled next (an earlier
            // request's mode leaves the switch waiting for its own).
            if (parser.ePendingMode() == VLDebugModeNone && parser.bEnableOnModeChange())
                stage.switchStepSent(index, "debugOn");
        }
        void debugParserDidReceiveResponseToDebugCOmmand(VLDebugParser&, uint8_t, bool ok,
                                                         const std::vector<uint8_t>&) override {
            stage.noteParserTold(index, std::nullopt, ok);
        }
    };

    // A step of a mode switch the parser sent of its own (its owner asked the switch).
    void switchStepSent(size_t index, const char* kind) {
        for (const auto& u : units()) {
            if (u->index != index || !u->connection)
                continue;
            {
                std::lock_guard<std::mutex> lock(debugMutex_);
                if (parsers_[index].connection != u->connection.get())
                    return;
            }
            ask(*u, "firmware.debug", kind, true);
        }
    }

    void noteParserTold(size_t index, std::optional<int32_t> mode, std::optional<bool> commandOk) {
        std::lock_guard<std::mutex> lock(debugMutex_);
        auto& hold = parsers_[index];
        if (mode)
            hold.toldMode = mode;
        if (commandOk)
            hold.toldCommandOk = commandOk;
    }

    // A debug reply reached the library: what the device held when it gave it.
    void debugReplyDelivered(const std::string& identifier, const Bytes& value) {
        if (value.size() < 3 || value[0] != 0x01)
            return;
        const uint8_t op = value[1];
        if (op != 0x0A && op != 0x0C && op != 0x40 && op != 0x41)
            return;
        for (const auto& u : units()) {
            if (strcasecmp(u->identifier.c_str(), identifier.c_str()) != 0)
                continue;
            std::shared_ptr<DebugFacility> facility;
            {
                std::lock_guard<std::mutex> lock(transferMutex_);
                facility = facilities_[u->index];
            }
            if (!facility)
                continue;
            DebugReply reply;
            reply.op = op;
            reply.status = value[2];
            reply.asRuled = session().bleWorld().conduct(u->identifier).answers ==
                            sim::ble::Conduct::Answers::AsRuled;
            reply.state = facility->current();
            if (op == 0x41)
                reply.command = facility->lastCommand();
            std::lock_guard<std::mutex> lock(debugMutex_);
            lastReply_[u->index] = reply;
        }
    }

    // A debug reply told through the unit's parser (0xFF: none came): what the parser holds
    // then, and what it told, held to the device's reply and what the device held with it.
    void debugReplyTold(const VLSensorConnection* connection, uint8_t op, uint8_t status) {
        auto* unit = unitOf(connection);
        if (!unit)
            return;
        std::shared_ptr<VLDebugParser> parser;
        std::optional<DebugReply> reply;
        std::optional<int32_t> toldMode;
        std::optional<bool> toldCommandOk;
        bool enabledBefore = false;
        int32_t modeBefore = 0;
        {
            std::lock_guard<std::mutex> lock(debugMutex_);
            auto& hold = parsers_[unit->index];
            if (!hold.parser || hold.connection != connection)
                return;
            parser = hold.parser;
            reply = std::exchange(lastReply_[unit->index], std::nullopt);
            toldMode = std::exchange(hold.toldMode, std::nullopt);
            toldCommandOk = std::exchange(hold.toldCommandOk, std::nullopt);
            enabledBefore = std::exchange(hold.enabled, parser->bDebugEnabled());
            modeBefore = std::exchange(hold.mode, parser->eCurrentMode());
        }
        // The device's own reply, as it gave it, is what this telling is of.
        const bool devices = status != 0xFF && reply && reply->op == op && reply->status == status &&
                             reply->asRuled;
        char heard[48];
        std::snprintf(heard, sizeof heard, "its reply 01 %02X %02X", op, status);
        auto untrue = [&](const std::string& what) {
            reportUntrue(session(), "firmware.debug", unit->name, what);
        };
        switch (op) {
            case 0x0A:
            case 0x0C: {
                const bool done = status == 1 || status == 4;
                if (done && devices && parser->bDebugEnabled() != reply->state.enabled)
                    untrue(std::string("debugging held ") + (parser->bDebugEnabled() ? "on" : "off") +
                           " after " + heard + ", which left the device's " +
                           (reply->state.enabled ? "on" : "off"));
                if (!done && parser->bDebugEnabled() != enabledBefore)
                    untrue(std::string("debugging held ") + (parser->bDebugEnabled() ? "on" : "off") +
                           " after " + heard + ", a refusal; it was " + (enabledBefore ? "on" : "off"));
                break;
            }
            case 0x40:
                if (toldMode && status != 1)
                    untrue("mode " + std::to_string(*toldMode) + " told after " + heard +
                           ", a refusal");
                else if (toldMode && devices && *toldMode != reply->state.mode)
                    untrue("mode " + std::to_string(*toldMode) + " told after " + heard +
                           ", the device's mode is " + std::to_string(reply->state.mode));
                if (!toldMode && parser->eCurrentMode() != modeBefore)
                    untrue("mode " + std::to_string(parser->eCurrentMode()) + " held after " + heard +
                           " with no change told; it was " + std::to_string(modeBefore));
                break;
            case 0x41: {
                if (toldCommandOk && *toldCommandOk != (status == 1))
                    untrue(std::string("a command told ") + (*toldCommandOk ? "succeeded" : "failed") +
                           " after " + heard);
                const auto& records = parser->commandResponseValues();
                if (!devices || !reply->command || records.empty())
                    break;
                const auto& record = records.back();
                const auto& done = *reply->command;
                if (record.eCommand != done.command || record.ucStatus != status) {
                    untrue("command " + std::to_string(record.eCommand) + " with status " +
                           std::to_string(record.ucStatus) + " kept after " + heard +
                           " to command " + std::to_string(done.command));
                    break;
                }
                if (status != 1 || (done.command != 1 && done.command != 3))
                    break;
                const auto& read = done.read;
                if (read.size() == 1 && record.ucByteValue != read[0])
                    untrue("a byte read kept as " + std::to_string(record.ucByteValue) +
                           ", the device's is " + std::to_string(read[0]));
                if (read.size() == 2 && record.usWordValue != (read[0] | read[1] << 8))
                    untrue("a word read kept as " + std::to_string(record.usWordValue) +
                           ", the device's is " + std::to_string(read[0] | read[1] << 8));
                if (done.command == 3 && record.data != read)
                    untrue("memory read kept as " + std::to_string(record.data.size()) +
                           " bytes unlike the device's " + std::to_string(read.size()));
                break;
            }
            default:
                break;
        }
    }

    // The bytes of every debug command asked, as the application's request encodes them: a
    // command written is one of them.
    void debugCommandAsked(const Unit& unit, Bytes written) {
        std::lock_guard<std::mutex> lock(debugMutex_);
        commandsAsked_[unit.index].push_back(std::move(written));
    }
    void debugCommandWritten(const sim::ble::WriteRecord& w) {
        for (const auto& u : units()) {
            if (strcasecmp(u->identifier.c_str(), w.identifier.c_str()) != 0)
                continue;
            bool asked = false;
            {
                std::lock_guard<std::mutex> lock(debugMutex_);
                const auto& commands = commandsAsked_[u->index];
                asked = std::find(commands.begin(), commands.end(), w.value) != commands.end();
            }
            if (!asked) {
                std::string hex;
                char byte[4];
                for (uint8_t b : w.value) {
                    std::snprintf(byte, sizeof byte, "%02X ", b);
                    hex += byte;
                }
                reportUntrue(session(), "firmware.debug", u->name,
                             "a debug command written as " + hex + "which no request asked");
            }
        }
    }

  private:
    struct DebugReply {
        uint8_t op = 0;
        uint8_t status = 0;
        bool asRuled = false;
        DebugFacility::State state;
        std::optional<DebugFacility::Command> command;
    };
    struct ParserHold {
        std::shared_ptr<VLDebugParser> parser;
        std::shared_ptr<ParserWatch> watch;
        std::weak_ptr<VLBTLEFirmwareUpdateService> service;
        const VLSensorConnection* connection = nullptr;
        // What it held after the last reply told, and what it told of the reply being told.
        bool enabled = false;
        int32_t mode = 0;
        std::optional<int32_t> toldMode;
        std::optional<bool> toldCommandOk;
    };
    std::mutex debugMutex_;  // after transferMutex_
    std::map<size_t, ParserHold> parsers_;                       // by unit index
    std::map<size_t, std::optional<DebugReply>> lastReply_;      // by unit index
    std::map<size_t, std::vector<Bytes>> commandsAsked_;            // by unit index
    std::map<size_t, std::shared_ptr<DebugFacility>> facilities_;  // by unit index, under transferMutex_

    struct Transfer {
        const VLSensorConnection* connection = nullptr;
        size_t unit = 0;
        std::optional<Image> image;
        bool cancelled = false;
        size_t span = 0;  // in spans_ of its unit
    };
    // By unit index: from each transfer's YES to its end told (none: not yet).
    std::map<size_t, std::vector<std::pair<platform::MonoTime, std::optional<platform::MonoTime>>>>
        spans_;
    // By unit index: the transfer packets written since the last judgement (when, opcode).
    std::map<size_t, std::vector<std::pair<platform::MonoTime, uint8_t>>> packetsWritten_;
    std::mutex transferMutex_;
    std::map<size_t, std::shared_ptr<sim::ble::SimBootloader>> bootloaders_;  // by unit index
    std::map<Ledger::Token, Transfer> transfers_;                             // told no end yet
    std::map<const VLSensorConnection*, std::vector<Ledger::Token>> order_;  // as asked
    std::shared_ptr<std::atomic<int>> refusal_ = std::make_shared<std::atomic<int>>(0);
    // By unit index: its connection control point, the verdicts that reached the library since
    // the last handshake asked, the handshakes waiting by connection, and the ends asked that
    // the device has not carried out yet (with its count of their kind when asked).
    struct EndAsked {
        Ledger::Token token;
        EndKind kind;
        int countAtAsk;
        uint64_t refusedAtAsk;  // the writes the device refused at the link then
    };
    struct Handshakes {
        std::shared_ptr<HandshakeDevice> device;
        HandshakeDevice::Way way = HandshakeDevice::Way::Accepts;  // its own
        std::deque<Bytes> verdictsHeard;
        std::map<const VLSensorConnection*, std::vector<Ledger::Token>> waiting;
        std::vector<EndAsked> ends;
    };
    std::mutex handshakeMutex_;  // before transferMutex_
    std::map<size_t, Handshakes> handshakes_;
    // The last device-info reply (01 20 ...) that reached the library.
    mutable std::mutex deviceInfoMutex_;
    mutable std::optional<Bytes> lastDeviceInfoReply_;

  public:
    // The unit's firmware service; with none (yet) on its link, the row's ask is refused.
    std::shared_ptr<VLBTLEFirmwareUpdateService> serviceOrRefused(Session& s, Unit& unit,
                                                                  const char* row) {
        auto found = service(unit);
        if (!found)
            s.ledger().asked(row, unit.name, false, {});
        return found;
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
            // The application's debug tool keeps a parser on the service, made on the main
            // thread, which hears every debug reply (none is asked from another thread).
            if (!session().onSecondThreadNow()) {
                parser(unit, service);
            } else {
                std::shared_ptr<VLDebugDelegate> debug(listener, listener.get());
                {
                    std::lock_guard<std::mutex> lock(debugMutex_);
                    auto it = parsers_.find(unit.index);
                    if (it != parsers_.end() && it->second.service.lock() == service)
                        debug = it->second.parser;
                }
                service->setDebugDelegate(debug);
            }
            service->setConnectionDelegate(
                std::shared_ptr<VLConnectionControlPointChDelegate>(listener, listener.get()));
        }
        return service;
    }
};

// ---- firmware image files, as an application downloads them ----

// An image of one or two blocks of code, of lengths around a packet's 18 bytes and a block's
// 1024 (the file starts a new block after every 1024 bytes of code at an address).
Image drawImage(Draw& draw) {
    static const std::vector<int> lengths = {1, 17, 18, 19, 36, 40, 97, 300, 1024, 1025};
    static const std::vector<uint32_t> addresses = {0x4400, 0xA200, 0x1000};
    Image image;
    const int blocks = draw.chance(0.25) ? 2 : 1;
    uint32_t address = draw.pick(addresses);
    for (int b = 0; b < blocks; ++b) {
        int length = draw.pick(lengths);
        if (b == 1)
            address += 0x2000;
        for (uint32_t at = address; length > 0; at += 1024) {
            const int part = std::min(length, 1024);
            Bytes code(static_cast<size_t>(part));
            for (auto& byte : code)
                byte = static_cast<uint8_t>(draw.next());
            image[at] = std::move(code);
            length -= part;
        }
    }
    return image;
}

// The lines of an image file: its version and checksum lines, each block's address and its code.
std::string imageText(const Image& image, Draw& draw) {
    std::string text = "; v: 7.3.1." + std::to_string(draw.below(100)) + "\n; a: 34 12 40 00\n; i: 05 00\n";
    char field[16];
    uint32_t next = 0;
    for (const auto& [address, code] : image) {
        // A block that goes on from the one before needs no address line.
        if (address != next || next == 0) {
            std::snprintf(field, sizeof field, "@%X\n", address);
            text += field;
        }
        for (size_t i = 0; i < code.size(); ++i) {
            std::snprintf(field, sizeof field, i % 16 ? " %02X" : "%02X", code[i]);
            text += field;
            if (i % 16 == 15 || i + 1 == code.size())
                text += "\n";
        }
        next = address + static_cast<uint32_t>(code.size());
    }
    return text + "q\n";
}

// Text of a file that holds no image the library can read.
std::string unreadableImageText(Draw& draw) {
    static const std::vector<std::string> texts = {
        "", "; v: 7.3.1.4\n@4400\nq\n", "@44G0\nA1 B2\n", "@4400\nA1 B2C 00\n"};
    return draw.pick(texts);
}

// A new file of the session's own home with `text`.
std::string writeFile(const std::string& text) {
    static std::atomic<uint64_t> count{0};
    const char* home = std::getenv("HOME");
    const auto folder = std::filesystem::path(home ? home : "/tmp") / "explorer-firmware";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto path = folder / ("image-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

}  // namespace

void addFirmwareRows(Tables& tables) {
    tables.stages.push_back([] { return std::make_unique<FirmwareStage>(); });
    tables.rows.push_back(
        {"firmware.request",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.serviceOrRefused(s, unit, "firmware.request");
             if (!service)
                 return;
             bool yes = false;
             const char* kind = "";
             // The debug requests go through the application's parser, which hears their
             // replies: on the main thread only.
             const size_t which = draw.below(12);
             if (which <= 4 && s.onSecondThreadNow())
                 return;
             auto debug = which <= 4 ? stage.parser(unit, service) : nullptr;
             switch (which) {
                 case 0: yes = debug->sendEnableDebugRequest(), kind = "debugOn"; break;
                 case 1: yes = debug->sendEnableDebugRequestWithParameter0(static_cast<uint32_t>(draw.next())), kind = "debugOn"; break;
                 case 2: yes = debug->sendDisableDebugRequest(), kind = "debugOff"; break;
                 case 3: yes = debug->sendSetDebugMode(draw.between(-1, 300)), kind = "debugMode"; break;
                 case 4: {
                     const int command = draw.between(0, 255);
                     const Bytes params(draw.below(24), 0x5A);
                     Bytes written{0x41, static_cast<uint8_t>(command)};
                     written.insert(written.end(), params.begin(), params.end());
                     stage.debugCommandAsked(unit, std::move(written));
                     yes = debug->sendDebugCommand(command, params), kind = "debugCommand";
                     break;
                 }
                 case 5: yes = service->sendGetBootloaderVersion(), kind = "bootloader"; break;
                 case 6: yes = service->sendEnableJtagRequest(), kind = "jtagOn"; break;
                 case 7: yes = service->sendDisableJtagRequest(), kind = "jtagOff"; break;
                 case 8: yes = service->sendReadFirmwareVersionRequest(), kind = "version"; break;
                 case 9: yes = service->sendSelfTestCommandWithPayloadData(draw.chance(0.3) ? std::nullopt : std::optional<Bytes>(Bytes(draw.below(30), 0x11))), kind = "selfTest"; break;
                 case 10: yes = service->sendStartNordicDFURequest(), kind = "dfu"; break;
                 default: yes = service->sendDeviceInfoRequest(), kind = "deviceInfo"; break;
             }
             if (std::string(kind) == "deviceInfo") {
                 // Its end is told to no one: what the application has of it is the record
                 // it reads (checked every second).
                 const auto token = s.ledger().asked("firmware.request:deviceInfo", unit.name, yes, {});
                 if (yes)
                     s.ledger().answered(token, Outcome::Value, "read as the device-info record");
                 return;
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
          "VLBTLEFirmwareUpdateService::sendStartNordicDFURequest",
          "VLBTLEFirmwareUpdateService::sendDeviceInfoRequest"}});
    // The debug parser an application's debug tool drives: modes switched (in every order, to
    // modes the device has not), its pass-through requests, and debug commands that read and
    // write the device's memory, allowed or not. Each is asked as the request it sends first;
    // the steps of a switch that the parser sends of its own are asked as it sends them.
    tables.rows.push_back(
        {"firmware.debug",
         [](Session& s, uint64_t arg) {
             if (s.onSecondThreadNow())
                 return;  // the parser is the main thread's
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.serviceOrRefused(s, unit, "firmware.debug");
             if (!service)
                 return;
             auto parser = stage.parser(unit, service);
             const bool enabled = parser->bDebugEnabled();
             const int32_t current = parser->eCurrentMode();
             const bool commandsAllowed = enabled && current == VLDebugModeCommand;
             static const std::vector<uint16_t> addresses = {0x0000, 0x0012, 0x01FF, 0x1234, 0xFFFF};
             const uint16_t address = draw.pick(addresses);
             auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
             auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
             // A debug command: its bytes as asked, then its answer.
             auto command = [&](const char* what, Bytes written, const std::function<bool()>& send,
                                bool refusedAnyway = false) {
                 stage.debugCommandAsked(unit, written);
                 const bool yes = send();
                 const auto token =
                     stage.ask(unit, std::string("firmware.debug:") + what, "debugCommand", yes);
                 if (yes && (!commandsAllowed || refusedAnyway))
                     s.ledger().wrongAnswer(token, std::string("taken (YES) with debugging ") +
                                                       (enabled ? "on" : "off") + " in mode " +
                                                       std::to_string(current) +
                                                       (refusedAnyway ? ", with nothing to send" : ""));
             };
             static const std::vector<int32_t> writeOps = {0, 1, 2, 3, 0x100, 0x1FF, -1};
             switch (draw.below(16)) {
                 case 0:
                 case 1:
                 case 2:
                 case 3:
                 case 4: {
                     static const std::vector<int32_t> modes = {1, 2, 4, 4, 4, 0, 3, 7, -1};
                     const int32_t mode = draw.pick(modes);
                     bool yes = false;
                     const char* surface = "firmware.debug:startMode";
                     switch (draw.below(4)) {
                         case 0: yes = parser->startMode(mode); break;
                         case 1: yes = parser->startDebugStreamMode(), surface = "firmware.debug:stream"; break;
                         case 2: yes = parser->startDebugCodesMode(), surface = "firmware.debug:codes"; break;
                         default: yes = parser->startDebugCommandMode(), surface = "firmware.debug:command"; break;
                     }
                     const int32_t asked = std::string(surface) == "firmware.debug:stream" ? 1
                                           : std::string(surface) == "firmware.debug:codes" ? 2
                                           : std::string(surface) == "firmware.debug:command" ? 4
                                                                                              : mode;
                     if (asked == current && enabled) {
                         // Running in that mode already: nothing to send.
                         const auto token = s.ledger().asked(surface, unit.name, yes, {});
                         if (yes)
                             s.ledger().answered(token, Outcome::Value, "running in that mode");
                         else
                             s.ledger().wrongAnswer(token, "refused (NO) while running in that mode");
                         return;
                     }
                     // Its first step: enable in the same mode; else disable first when on.
                     stage.ask(unit, surface, asked == current ? "debugOn" : enabled ? "debugOff" : "debugMode", yes);
                     return;
                 }
                 case 5: stage.ask(unit, "firmware.debug:enable", "debugOn", parser->sendEnableDebugRequest()); return;
                 case 6:
                     stage.ask(unit, "firmware.debug:enable", "debugOn",
                               parser->sendEnableDebugRequestWithParameter0(static_cast<uint32_t>(draw.next())));
                     return;
                 case 7: stage.ask(unit, "firmware.debug:disable", "debugOff", parser->sendDisableDebugRequest()); return;
                 case 8: {
                     static const std::vector<int32_t> modes = {1, 2, 4, 0, 9};
                     stage.ask(unit, "firmware.debug:setMode", "debugMode", parser->sendSetDebugMode(draw.pick(modes)));
                     return;
                 }
                 case 9: {
                     const int32_t number = draw.between(0, 6);
                     const Bytes params(draw.below(6), static_cast<uint8_t>(draw.next()));
                     Bytes written{0x41, static_cast<uint8_t>(number)};
                     written.insert(written.end(), params.begin(), params.end());
                     stage.debugCommandAsked(unit, written);
                     stage.ask(unit, "firmware.debug:command", "debugCommand", parser->sendDebugCommand(number, params));
                     return;
                 }
                 case 10: {
                     const uint8_t size = static_cast<uint8_t>(draw.between(0, 3));
                     command("readRegister", {0x41, 1, size, lo(address), hi(address)},
                             [&] { return parser->executeDebugCommandReadRegister(address, size); });
                     return;
                 }
                 case 11: {
                     const uint8_t size = static_cast<uint8_t>(draw.pick(std::vector<int>{0, 1, 2, 3, 8, 16, 17}));
                     command("readMemory", {0x41, 3, size, lo(address), hi(address)},
                             [&] { return parser->executeDebugCommandReadMemory(address, size); });
                     return;
                 }
                 case 12: {
                     const auto value = static_cast<uint8_t>(draw.next());
                     const int32_t op = draw.pick(writeOps);
                     command("writeByte", {0x41, 2, 1, lo(address), hi(address), static_cast<uint8_t>(op), value},
                             [&] { return parser->executeDebugCommandWriteByteRegister(address, value, op); });
                     return;
                 }
                 case 13: {
                     const auto value = static_cast<uint16_t>(draw.next());
                     const int32_t op = draw.pick(writeOps);
                     command("writeWord",
                             {0x41, 2, 2, lo(address), hi(address), static_cast<uint8_t>(op), lo(value), hi(value)},
                             [&] { return parser->executeDebugCommandWriteWordRegister(address, value, op); });
                     return;
                 }
                 default: {
                     Bytes data(draw.pick(std::vector<size_t>{0, 1, 2, 5, 12}));
                     for (auto& b : data)
                         b = static_cast<uint8_t>(draw.next());
                     Bytes written{0x41, 4, static_cast<uint8_t>(data.size()), lo(address), hi(address)};
                     written.insert(written.end(), data.begin(), data.end());
                     command("writeMemory", std::move(written),
                             [&] { return parser->executeDebugCommandWriteMemory(address, data); },
                             data.empty());
                     return;
                 }
             }
         },
         {"VLDebugParser::startMode", "VLDebugParser::startDebugStreamMode",
          "VLDebugParser::startDebugCodesMode", "VLDebugParser::startDebugCommandMode",
          "VLDebugParser::sendEnableDebugRequest", "VLDebugParser::sendEnableDebugRequestWithParameter0",
          "VLDebugParser::sendDisableDebugRequest", "VLDebugParser::sendSetDebugMode",
          "VLDebugParser::sendDebugCommand", "VLDebugParser::executeDebugCommandReadRegister",
          "VLDebugParser::executeDebugCommandReadMemory",
          "VLDebugParser::executeDebugCommandWriteByteRegister",
          "VLDebugParser::executeDebugCommandWriteWordRegister",
          "VLDebugParser::executeDebugCommandWriteMemory"}});
    // The application handshake: names sent whole, cut, or cut within a character, and
    // application UUIDs that are none.
    tables.rows.push_back(
        {"firmware.handshake",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.serviceOrRefused(s, unit, "firmware.handshake");
             if (!service)
                 return;
             static const std::vector<std::string> names = {
                 "Mac", "Ada's Laptop", std::string(18, 'a'), std::string(19, 'b'),
                 "Bj\xC3\xB6" "rn's R\xC3\xA4" "dchen Trainer", ""};
             static const std::vector<std::string> uuids = {
                 "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C99", "0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c99",
                 "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C9", "0C3C1A52X7E21-4B0E-9D4A-2F6B8E0A1C99",
                 "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1CG9", ""};
             const size_t which = draw.chance(0.8) ? draw.below(2) : draw.below(uuids.size());
             const bool valid = which < 2;
             const bool yes = service->sendConnectionConfirmForRole(
                 draw.between(-1, 300), draw.pick(names), uuids[which], draw.pick(names));
             // The handshake waits for its device as a connection does (its attempt begins
             // again every 5 s while the device does not answer): its end is due at the
             // connection's end at the latest.
             const auto token = stage.ask(unit, "firmware.handshake", "handshake", yes,
                                          std::chrono::hours(24));
             stage.handshakeAsked(unit, token, yes, valid);
         },
         {"VLBTLEFirmwareUpdateService::sendConnectionConfirmForRole"}});
    // The device's own end: a reboot (firmware control point), a shutdown or a software reset
    // (connection control point). Nothing is told of them: the device carries them out.
    tables.rows.push_back(
        {"firmware.end",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.serviceOrRefused(s, unit, "firmware.end");
             if (!service)
                 return;
             bool yes = false;
             using EndKind = FirmwareStage::EndKind;
             static const std::pair<EndKind, const char*> kinds[] = {
                 {EndKind::Reboot, "firmware.end:reboot"},
                 {EndKind::Shutdown, "firmware.end:shutdown"},
                 {EndKind::SoftwareReset, "firmware.end:softwareReset"}};
             const auto [kind, surface] = kinds[draw.below(3)];
             const auto before = stage.beforeEnd(unit, kind);
             switch (kind) {
                 case EndKind::Reboot: yes = service->sendRebootRequest(); break;
                 case EndKind::Shutdown: yes = service->sendShutdown(); break;
                 case EndKind::SoftwareReset: yes = service->sendSoftwareReset(); break;
                 case EndKind::InitTransfer: break;  // its own row
             }
             const auto token = s.ledger().asked(surface, unit.name, yes, std::chrono::seconds(10));
             stage.endAsked(unit, token, yes, kind, before);
         },
         {"VLBTLEFirmwareUpdateService::sendRebootRequest",
          "VLBTLEFirmwareUpdateService::sendShutdown",
          "VLBTLEFirmwareUpdateService::sendSoftwareReset"}});
    // The init transfer request an application asks of the control point its service hands
    // out, alone (as a tool probing the bootloader does): YES is written once and heard.
    tables.rows.push_back(
        {"firmware.init",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.serviceOrRefused(s, unit, "firmware.init");
             if (!service)
                 return;
             auto cp = service->firmwareCh();
             using EndKind = FirmwareStage::EndKind;
             const auto before = stage.beforeEnd(unit, EndKind::InitTransfer);
             const bool yes = cp && cp->sendInitTransferRequest();
             const auto token = s.ledger().asked("firmware.init", unit.name, yes, std::chrono::seconds(10));
             stage.endAsked(unit, token, yes, EndKind::InitTransfer, before);
         },
         {"VLVorlaFirmwareControlPointCh::sendInitTransferRequest"}});
    // The device refuses its firmware requests in its own answer form, or takes them again.
    tables.events.push_back({"firmware.refuses",
                             [](Session& s, uint64_t arg) {
                                 static const std::vector<uint8_t> results = {0, 2, 3, 4};
                                 s.stage<FirmwareStage>().setRefusal(Draw(arg).pick(results));
                             },
                             {area::kBle}});
    // Firmware images into the bootloader: a text image or a package (the image for the bank
    // the device does not run), files that hold no image, and the transfer under way given up.
    tables.rows.push_back(
        {"firmware.transfer",
         [](Session& s, uint64_t arg) {
             auto& stage = s.stage<FirmwareStage>();
             Draw draw(arg);
             auto& unit = stage.unit(draw.next());
             auto service = stage.serviceOrRefused(s, unit, "firmware.transfer");
             if (!service)
                 return;
             const auto bootloader = stage.bootloader(unit);
             const bool plainAsked = bootloader && bootloader->personality().imageFlag == 0;
             // A transfer stalled packet by packet (each written six times, 5 s apart) or
             // answered late (each packet's acknowledgement 8 s late) takes long.
             constexpr auto kTransferTimeout = std::chrono::seconds(900);
             switch (draw.below(6)) {
                 case 0:
                 case 1:
                 case 2: {
                     FirmwareStage::Expected expected;
                     std::string path;
                     if (draw.chance(0.15)) {
                         path = draw.chance(0.3) ? writeFile("") + ".missing" : writeFile(unreadableImageText(draw));
                         expected.mayBeTaken = false;
                     } else {
                         expected.image = drawImage(draw);
                         path = writeFile(imageText(*expected.image, draw));
                     }
                     const bool yes = service->updateFirmware(path, draw.chance(0.5));
                     const auto token = stage.ask(unit, "firmware.transfer", "transfer", yes, kTransferTimeout);
                     stage.transferAsked(unit, token, yes, std::move(expected));
                     return;
                 }
                 case 3: {
                     // Up to four sections: images A and B, plain and encrypted.
                     static const char* names[] = {"firmwareA", "firmwareB", "firmwareA_Encyrpted",
                                                   "firmwareB_Encyrpted"};
                     std::optional<Image> images[4];
                     std::string text;
                     for (int i = 0; i < 4; ++i) {
                         if (!draw.chance(i < 2 ? 0.8 : 0.4))
                             continue;
                         images[i] = drawImage(draw);
                         text += "; file: " + std::string(names[i]) + "\n" + imageText(*images[i], draw);
                     }
                     const bool runsA = draw.chance(0.5);
                     const auto& plain = images[runsA ? 1 : 0];
                     const auto& encrypted = images[runsA ? 3 : 2];
                     FirmwareStage::Expected expected;
                     expected.mayBeTaken = plain || encrypted;
                     // The bootloader that asks for the plain image gets that one, or none.
                     expected.image = plainAsked ? plain : (encrypted ? encrypted : plain);
                     const bool yes = service->updateFirmwareWithPackagePath(writeFile(text), runsA);
                     const auto token = stage.ask(unit, "firmware.transfer", "transfer", yes, kTransferTimeout);
                     stage.transferAsked(unit, token, yes, std::move(expected));
                     return;
                 }
                 default: {
                     const auto underWay = stage.transfersUnderWay(unit);
                     const bool yes = service->cancelFirmwareUpdate();
                     const auto token = s.ledger().asked("firmware.transfer:cancel", unit.name, yes, {});
                     if (yes)
                         s.ledger().answered(token, Outcome::Value, "the transfer's end tells it");
                     stage.cancelAsked(unit, yes, underWay);
                     return;
                 }
             }
         },
         {"VLBTLEFirmwareUpdateService::updateFirmware",
          "VLBTLEFirmwareUpdateService::updateFirmwareWithPackagePath",
          "VLBTLEFirmwareUpdateService::cancelFirmwareUpdate"}});
}

}  // namespace explorer
