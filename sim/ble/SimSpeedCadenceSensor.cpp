#include "sim/ble/SimSpeedCadenceSensor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sim/ble/ValueBytes.h"

namespace sim::ble {

namespace {

using namespace std::chrono_literals;
using platform::ble::kPropertyIndicate;
using platform::ble::kPropertyNotify;
using platform::ble::kPropertyRead;
using platform::ble::kPropertyWrite;

constexpr uint8_t kScSetCumulativeValue = 0x01;
constexpr uint8_t kScResponse = 0x10;
constexpr uint8_t kScSuccess = 0x01;
constexpr uint8_t kScNotSupported = 0x02;

constexpr uint8_t kHistory = 0x01;
constexpr uint8_t kHistoryRecords = 0x02;
constexpr uint8_t kSetTime = 0x04;
constexpr uint8_t kVendorResponse = 0x06;
constexpr uint8_t kSetGearRatio = 0x07;
constexpr uint8_t kGetGearRatio = 0x08;
constexpr uint8_t kVendorSuccess = 0x01;
constexpr uint8_t kVendorNotSupported = 0x02;
constexpr uint8_t kInvalidOperand = 0x03;
constexpr uint8_t kNoRecords = 0x06;
constexpr uint8_t kRangeOperator = 0x04;
// Records a notification holds: index u8 and revolutions u32 each, after opcode, byte and count.
constexpr size_t kRecordsPerNotification = 3;

// A number of the system's own 128-bit base.
Uuid vendorUuid(uint16_t number) {
    char text[40];
    std::snprintf(text, sizeof text, "C3B5%04X-61F2-4D8E-A4C7-2E9B07D1F356", number);
    return *Uuid::fromString(text);
}

const Uuid kVendorControlPoint = vendorUuid(0xEB8B);

uint16_t le16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

std::vector<Reply> SimSpeedCadenceSensor::answerControlPoint(const Bytes& written) {
    if (written.empty())
        return {};
    const Uuid controlPoint = Uuid::from16(0x2A55);
    if (written[0] != kScSetCumulativeValue || written.size() < 5)
        return {{controlPoint, {kScResponse, written[0], kScNotSupported}, 20ms}};
    std::lock_guard<std::mutex> lock(mutex_);
    wheelRevolutions_ = static_cast<uint32_t>(written[1] | written[2] << 8 | written[3] << 16 |
                                              static_cast<uint32_t>(written[4]) << 24);
    return {{controlPoint, {kScResponse, written[0], kScSuccess}, 20ms}};
}

std::vector<Reply> SimSpeedCadenceSensor::answerVendorControlPoint(const Bytes& written) {
    if (written.empty())
        return {};
    const uint8_t op = written[0];
    auto answer = [&](Bytes fields, Duration after = 30ms) {
        Bytes value{kVendorResponse, 0x00, op};
        value.insert(value.end(), fields.begin(), fields.end());
        return Reply{kVendorControlPoint, std::move(value), after};
    };
    std::lock_guard<std::mutex> lock(mutex_);
    switch (op) {
        case kSetTime: {
            if (written.size() < 6)
                return {answer({kInvalidOperand, 0, 0, 0})};
            Bytes offset;
            put32(offset, 0);
            return {answer(offset)};
        }
        case kHistory: {
            // 01 04 from 00 to 00: the records from..to, a week's revolutions apart.
            if (written.size() < 6 || written[1] != kRangeOperator)
                return {answer({kInvalidOperand})};
            const uint8_t from = written[2];
            const uint8_t to = std::min<uint8_t>(written[4], kWeeks - 1);
            if (to < from)
                return {answer({kNoRecords})};
            std::vector<Reply> replies;
            Duration after = 20ms;
            for (unsigned first = from; first <= to; first += kRecordsPerNotification) {
                const unsigned last = std::min<unsigned>(to, first + kRecordsPerNotification - 1);
                Bytes records{kHistoryRecords, 0x00, static_cast<uint8_t>(last - first + 1)};
                for (unsigned week = first; week <= last; ++week) {
                    records.push_back(static_cast<uint8_t>(week));
                    const uint32_t behind = (week + 1) * 500u;
                    put32(records, wheelRevolutions_ > behind ? wheelRevolutions_ - behind : 0);
                }
                replies.push_back({kVendorControlPoint, std::move(records), after});
                after += 10ms;
            }
            replies.push_back(answer({kVendorSuccess}, after));
            return replies;
        }
        case kSetGearRatio:
            if (written.size() < 6 || le16(written, 4) == 0)
                return {answer({kInvalidOperand})};
            gearNumerator_ = le16(written, 2);
            gearDenominator_ = le16(written, 4);
            return {answer({kVendorSuccess})};
        case kGetGearRatio: {
            Bytes fields{kVendorSuccess};
            put16(fields, gearNumerator_);
            put16(fields, gearDenominator_);
            return {answer(fields)};
        }
        default:
            return {answer({kVendorNotSupported})};
    }
}

Bytes SimSpeedCadenceSensor::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t i = ++ticks_;
    wheelRevolutions_ += 3;
    const auto time = static_cast<uint16_t>(i * 1024);
    const auto crank = static_cast<uint16_t>(i * 3 / 2);
    Bytes value{0x03};
    put32(value, wheelRevolutions_);
    put16(value, time);
    put16(value, crank);
    put16(value, time);
    return value;
}

uint32_t SimSpeedCadenceSensor::wheelRevolutions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wheelRevolutions_;
}

uint16_t SimSpeedCadenceSensor::gearNumerator() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gearNumerator_;
}

uint16_t SimSpeedCadenceSensor::gearDenominator() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gearDenominator_;
}

PeripheralSpec speedCadenceSensor(const std::string& identifier, const std::string& name,
                                  std::shared_ptr<SimSpeedCadenceSensor> sensor) {
    PeripheralSpec p;
    p.identifier = identifier;
    p.name = name;
    p.advertisement.localName = name;
    p.advertisement.serviceUuids = {Uuid::from16(0x1816)};
    NotifyScript revolutions{1s, {}, [sensor] { return sensor->nextMeasurement(); }};
    const Uuid controlPoint = Uuid::from16(0x2A55);
    p.services = {{Uuid::from16(0x1816),
                   {{Uuid::from16(0x2A5B), kPropertyNotify, {}, revolutions},
                    {Uuid::from16(0x2A5C), kPropertyRead, {0x03, 0x00}, std::nullopt},
                    {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt},
                    {kVendorControlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
    AnswerRule standard;
    standard.written = controlPoint;
    standard.respond = [sensor](const Bytes& w) { return sensor->answerControlPoint(w); };
    AnswerRule vendor;
    vendor.written = kVendorControlPoint;
    vendor.respond = [sensor](const Bytes& w) { return sensor->answerVendorControlPoint(w); };
    p.answers = {standard, vendor};
    return p;
}

}  // namespace sim::ble
