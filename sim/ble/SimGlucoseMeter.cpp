#include "sim/ble/SimGlucoseMeter.h"
#include "sim/ble/ValueBytes.h"

#include <chrono>

namespace sim::ble {

namespace {

constexpr uint8_t kRacpReportRecords = 0x01;
constexpr uint8_t kRacpDeleteRecords = 0x02;
constexpr uint8_t kRacpAbort = 0x03;
constexpr uint8_t kRacpReportNumber = 0x04;
constexpr uint8_t kRacpNumberResponse = 0x05;
constexpr uint8_t kRacpResponseCode = 0x06;
constexpr uint8_t kRacpSuccess = 0x01;
constexpr uint8_t kRacpOpCodeNotSupported = 0x02;
constexpr uint8_t kRacpNoRecords = 0x06;
// The radio's own answer time, before the meter's.
constexpr auto kMeterAnswerDelay = std::chrono::milliseconds(20);

Bytes racpResponse(uint8_t request, uint8_t value) {
    return {kRacpResponseCode, 0x00, request, value};
}

}  // namespace

SimGlucoseMeter::SimGlucoseMeter(uint16_t storedRecords)
    : stored_(storedRecords), interval_(std::chrono::milliseconds(50)) {}

void SimGlucoseMeter::setRecordInterval(Duration interval) {
    std::lock_guard<std::mutex> lock(mutex_);
    interval_ = interval;
}

void SimGlucoseMeter::ignore(uint8_t opcode) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_.insert(opcode);
}

void SimGlucoseMeter::setBusy(bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy;
}

uint16_t SimGlucoseMeter::storedRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

std::optional<platform::ble::Error> SimGlucoseMeter::refusal(const Bytes&) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_)
        return std::nullopt;
    // The standard's "procedure already in progress", as a central hears an application error.
    return platform::ble::Error{platform::ble::kErrorOperationFailed,
                                "Procedure already in progress."};
}

Bytes SimGlucoseMeter::record(uint16_t sequence) {
    // Flags: concentration in kg/L with type and location; sequence; base time 2026-03-01
    // 07:30:00; SFLOAT (90 + sequence) x 10^-5; capillary whole blood, finger.
    Bytes value{0x02};
    put16(value, sequence);
    put16(value, 2026);
    value.insert(value.end(), {3, 1, 7, 30, 0});
    put16(value, static_cast<uint16_t>(0xB000 | ((90 + sequence) & 0x0FFF)));
    value.push_back(0x11);
    return value;
}

std::vector<Reply> SimGlucoseMeter::answer(const Bytes& written) {
    if (written.empty())
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t op = written[0];
    if (ignored_.count(op))
        return {};
    const Uuid controlPoint = Uuid::from16(0x2A52);
    switch (op) {
        case kRacpReportRecords: {
            if (stored_ == 0)
                return {{controlPoint, racpResponse(op, kRacpNoRecords), kMeterAnswerDelay}};
            std::vector<Reply> replies;
            Duration after = kMeterAnswerDelay;
            for (uint16_t sequence = 1; sequence <= stored_; ++sequence) {
                after += interval_;
                replies.push_back({Uuid::from16(0x2A18), record(sequence), after});
            }
            replies.push_back(
                {controlPoint, racpResponse(op, kRacpSuccess), after + kMeterAnswerDelay});
            return replies;
        }
        case kRacpReportNumber: {
            Bytes count{kRacpNumberResponse, 0x00};
            put16(count, stored_);
            return {{controlPoint, count, kMeterAnswerDelay}};
        }
        case kRacpDeleteRecords:
            stored_ = 0;
            return {{controlPoint, racpResponse(op, kRacpSuccess), kMeterAnswerDelay}};
        case kRacpAbort:
            return {{controlPoint, racpResponse(op, kRacpSuccess), kMeterAnswerDelay}};
        default:
            return {{controlPoint, racpResponse(op, kRacpOpCodeNotSupported), kMeterAnswerDelay}};
    }
}

PeripheralSpec glucoseMeter(const std::string& identifier, std::shared_ptr<SimGlucoseMeter> meter) {
    using platform::ble::kPropertyIndicate;
    using platform::ble::kPropertyNotify;
    using platform::ble::kPropertyRead;
    using platform::ble::kPropertyWrite;
    PeripheralSpec p;
    p.identifier = identifier;
    p.name = "Lumeo GL 40";
    p.rssi = -58;
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {Uuid::from16(0x1808)};
    p.services = {{Uuid::from16(0x1808),
                   {{Uuid::from16(0x2A18), kPropertyNotify, {}, std::nullopt},
                    {Uuid::from16(0x2A51), kPropertyRead, {0x03, 0x00}, std::nullopt},
                    {Uuid::from16(0x2A52), kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
    AnswerRule commands;
    commands.written = Uuid::from16(0x2A52);
    commands.respond = [meter](const Bytes& w) { return meter->answer(w); };
    commands.refuse = [meter](const Bytes& w) { return meter->refusal(w); };
    p.answers = {commands};
    return p;
}

}  // namespace sim::ble
