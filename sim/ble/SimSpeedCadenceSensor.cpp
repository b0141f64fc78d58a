#include "sim/ble/SimSpeedCadenceSensor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/runtime/Clock.h"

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
    if (personality_.refusesCountWith)
        return {{controlPoint, {kScResponse, written[0], personality_.refusesCountWith}, 20ms}};
    std::lock_guard<std::mutex> lock(mutex_);
    // The wheel turned up to the moment the count is set: those turns are the old count's.
    if (start_)
        rideTo(std::chrono::duration<double>(platform::Clock::now() - *start_).count());
    wheelRevolutions_ = static_cast<uint32_t>(written[1] | written[2] << 8 | written[3] << 16 |
                                              static_cast<uint32_t>(written[4]) << 24);
    // The count starts from the value set: no pair of wheel counts spans it (the crank's
    // count goes on).
    wheel_ = wheelRevolutions_ + (wheel_ - std::floor(wheel_));
    ++wheelSet_;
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

SimSpeedCadenceSensor::Personality SimSpeedCadenceSensor::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xC5C);
    p.rider = SimRider::Personality::draw(rng());
    switch (rng() % 4) {
        case 0: p.withWheel = false; break;
        case 1: p.withCrank = false; break;
        default: break;
    }
    if (rng() % 2) {
        static const double kEvery[] = {15, 30, 60};
        static const double kFor[] = {3, 6, 20, 70};
        p.silenceEvery = kEvery[rng() % 3];
        p.silenceFor = kFor[rng() % 4];
        p.restarts = rng() % 2;
    }
    static const uint8_t kRefusals[] = {0, 0, 0x03, 0x04};
    p.refusesCountWith = kRefusals[rng() % 4];
    return p;
}

std::string SimSpeedCadenceSensor::Personality::describe() const {
    std::string text = rider.describe() + (withWheel ? ", wheel" : "") + (withCrank ? ", crank" : "");
    if (silenceEvery > 0) {
        char more[120];
        std::snprintf(more, sizeof more, ", silent %.0f s every %.0f s%s", silenceFor, silenceEvery,
                      restarts ? " and restarts its counts" : "");
        text += more;
    }
    if (refusesCountWith) {
        char more[60];
        std::snprintf(more, sizeof more, ", refuses to set its count (result %u)",
                      unsigned{refusesCountWith});
        text += more;
    }
    return text;
}

SimSpeedCadenceSensor::SimSpeedCadenceSensor(Personality personality)
    : personality_(personality), rider_(personality.rider) {}

void SimSpeedCadenceSensor::rideTo(double now) {
    // Piece by piece, each at one rate: the last whole turn of each piece is the event time.
    auto follow = [](double from, double to, double rpm, double& turns, double& eventAt,
                     uint64_t& counted) {
        if (rpm <= 0 || to <= from)
            return;
        const double perSecond = rpm / 60.0;
        const double before = turns;
        turns += perSecond * (to - from);
        const double whole = std::floor(turns);
        if (whole > std::floor(before)) {
            eventAt = from + (whole - before) / perSecond;
            counted += static_cast<uint64_t>(whole - std::floor(before));
        }
    };
    while (at_ < now) {
        const double to = std::min(now, rider_.nextChange(at_));
        follow(at_, to, rider_.wheelRpmAt(at_), wheel_, wheelEventAt_, countedWheel_);
        follow(at_, to, rider_.cadenceAt(at_), crank_, crankEventAt_, countedCrank_);
        at_ = to;
    }
}

void SimSpeedCadenceSensor::startAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    startAgain_ = true;
}

Bytes SimSpeedCadenceSensor::nextMeasurement() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto nowMono = platform::Clock::now();
    if (!start_)
        start_ = nowMono;
    const double now = std::chrono::duration<double>(nowMono - *start_).count();
    rideTo(now);
    const auto& p = personality_;
    const bool silent =
        p.silenceEvery > 0 && std::fmod(now, p.silenceEvery + p.silenceFor) >= p.silenceEvery;
    if (silent) {
        silent_ = true;
        return {};
    }
    if ((silent_ && p.restarts) || startAgain_) {
        startAgain_ = false;
        // Back from a silence as a sensor that started again: counts and times from 0.
        wheel_ = crank_ = 0;
        wheelEventAt_ = crankEventAt_ = bootAt_ = now;
        ++epoch_;
    }
    silent_ = false;
    wheelRevolutions_ = static_cast<uint32_t>(std::floor(wheel_));
    auto ticks = [&](double eventAt) {
        return static_cast<uint16_t>(static_cast<uint64_t>(std::llround((eventAt - bootAt_) * 1024)) & 0xFFFF);
    };
    Sent sent;
    sent.wheelOnAir = wheelRevolutions_;
    sent.wheelTicksOnAir = ticks(wheelEventAt_);
    sent.crankOnAir = static_cast<uint16_t>(static_cast<uint64_t>(std::floor(crank_)) & 0xFFFF);
    sent.crankTicksOnAir = ticks(crankEventAt_);
    Bytes value{static_cast<uint8_t>((p.withWheel ? 0x01 : 0) | (p.withCrank ? 0x02 : 0))};
    if (p.withWheel) {
        put32(value, sent.wheelOnAir);
        put16(value, sent.wheelTicksOnAir);
    }
    if (p.withCrank) {
        put16(value, sent.crankOnAir);
        put16(value, sent.crankTicksOnAir);
    }
    sent.sentAt = platform::Clock::referenceDateNow();
    sent.withWheel = p.withWheel;
    sent.withCrank = p.withCrank;
    sent.wheelCount = wheelRevolutions_;
    sent.crankCount = static_cast<uint64_t>(std::floor(crank_));
    sent.wheelEventAt = wheelEventAt_;
    sent.crankEventAt = crankEventAt_;
    sent.epoch = epoch_;
    sent.wheelSet = wheelSet_;
    sent_.push_back(sent);
    if (sent_.size() > 400)
        sent_.pop_front();
    return value;
}

std::vector<SimSpeedCadenceSensor::Sent> SimSpeedCadenceSensor::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimSpeedCadenceSensor::countedWheel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedWheel_;
}

uint64_t SimSpeedCadenceSensor::countedCrank() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedCrank_;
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
