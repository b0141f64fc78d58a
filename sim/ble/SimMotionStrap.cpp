#include "sim/ble/SimMotionStrap.h"
#include "sim/ble/ValueBytes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <utility>

namespace sim::ble {

namespace {

using namespace std::chrono_literals;
using platform::ble::kPropertyIndicate;
using platform::ble::kPropertyNotify;
using platform::ble::kPropertyRead;
using platform::ble::kPropertyWrite;

constexpr uint8_t kResponse = 0xFE;
constexpr uint8_t kSuccess = 0x01;
constexpr uint8_t kNotSupported = 0x02;
constexpr uint8_t kInvalidParameter = 0x03;
constexpr uint8_t kElliptical = 7;
constexpr uint8_t kRepetitionCounting = 5;
constexpr uint8_t kAccelerometerStream = 1;
// 12-bit values with a range of 8 g: 256 steps per g.
constexpr int kBitsPerValue = 12;
constexpr uint8_t kRangeG = 8;
constexpr double kStepsPerG = 2048.0 / kRangeG;
// Flags: rate and range present, X, Y and Z, 12-bit values.
constexpr uint8_t kAccelerometerFlags = 0x01 | 0x04 | 0x38 | 0x40;
constexpr double kRepetitionAmplitudeG = 1.2;
constexpr double kGravityG = -1.0;

// A number of the system's own 128-bit base.
Uuid systemUuid(uint16_t number) {
    char text[40];
    std::snprintf(text, sizeof text, "C3B5%04X-61F2-4D8E-A4C7-2E9B07D1F356", number);
    return *Uuid::fromString(text);
}

// Appends values of `bits` bits each, most significant bit first, as one bit stream.
class BitWriter {
  public:
    void put(int32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((static_cast<uint32_t>(value) >> i) & 1U)
                bytes_.back() |= static_cast<uint8_t>(0x80U >> (used_ % 8));
            ++used_;
        }
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    size_t used_ = 0;
};

// CRC-16/CCITT-FALSE, as the strap seals a session file's summary.
uint16_t crc16(const Bytes& data) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

constexpr uint8_t kEvent = 0xFD;
constexpr uint8_t kSessionHeartRates[] = {132, 136, 141, 139, 135};
constexpr uint8_t kBlockSeed = 101;
// An indication carries 20 bytes: the event frame, its code and the part's number, then data.
constexpr size_t kPartData = 17;

// A stored session's packed summary (version 0): start, duration, flags (no motion analysis),
// running, average heart rate, no motion count.
Bytes sessionSummary(uint32_t start) {
    Bytes summary;
    put32(summary, start);
    put24(summary, sizeof kSessionHeartRates);
    put16(summary, 0x0001);
    summary.push_back(6);
    summary.push_back(137);
    put24(summary, 0);
    return summary;
}

// The time between two data parts.
constexpr Duration kPartInterval = std::chrono::milliseconds(100);

// `data` as numbered data parts of event `code`, closed by an empty part, one every
// kPartInterval after `after`; each is sent only while `stillDue` holds.
std::vector<Reply> dataParts(const Uuid& characteristic, uint8_t code, const Bytes& data,
                             Duration after, const std::function<bool()>& stillDue) {
    std::vector<Reply> parts;
    uint8_t number = 0;
    for (size_t at = 0;; at += kPartData) {
        Bytes part{kEvent, code, number++};
        if (at < data.size())
            part.insert(part.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() +
                            static_cast<std::ptrdiff_t>(std::min(data.size(), at + kPartData)));
        parts.push_back(Reply{characteristic, part, after + kPartInterval * number, stillDue});
        if (at >= data.size())
            break;
    }
    return parts;
}

int32_t steps(double g) {
    return static_cast<int32_t>(std::lround(g * kStepsPerG));
}

}  // namespace

Bytes SimMotionStrap::storedSessionFile() {
    return sessionFile(kStoredSessionStart);
}

Bytes SimMotionStrap::sessionFile(uint32_t start) {
    Bytes file{0x00};  // summary version
    Bytes summary = sessionSummary(start);
    file.insert(file.end(), summary.begin(), summary.end());
    put16(file, crc16(file));
    file.push_back(0x00);  // recording scheme: heart rate and cadence
    file.push_back(1);     // one entry a second
    uint8_t checksum = kBlockSeed;
    for (uint8_t heartRate : kSessionHeartRates) {
        Bytes entry{0x00, heartRate, 0};  // no marker, no cadence
        for (uint8_t b : entry)
            checksum = static_cast<uint8_t>(checksum + b);
        file.insert(file.end(), entry.begin(), entry.end());
    }
    file.push_back(checksum);
    put16(file, 0);  // nothing trimmed
    file.push_back(kBlockSeed);
    return file;
}

SimMotionStrap::Personality SimMotionStrap::Personality::draw(uint64_t seed) {
    Personality p;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x57A9ull);
    static const uint8_t kResults[] = {2, 3, 4, 5, 0, 9};
    for (uint8_t* group : {&p.activityType, &p.calibration, &p.sessions, &p.transfers, &p.signals}) {
        const bool refuses = rng() % 3 == 0;
        const uint8_t result = kResults[rng() % std::size(kResults)];
        // Result 0 is a code of its own, not "carried out": kept apart by a flag bit below.
        *group = refuses ? static_cast<uint8_t>(result | 0x80) : 0;
    }
    p.shortAnswers = rng() % 3 == 0;
    p.knowsOnlyItsActivities = rng() % 2 == 0;
    static const int kDelaysMs[] = {0, 0, 300, 1500};
    p.answerDelay = std::chrono::milliseconds(kDelaysMs[rng() % std::size(kDelaysMs)]);
    return p;
}

std::string SimMotionStrap::Personality::describe() const {
    std::string text;
    const std::pair<const char*, uint8_t> groups[] = {{"activity type", activityType},
                                                      {"calibration", calibration},
                                                      {"sessions", sessions},
                                                      {"transfers", transfers},
                                                      {"vibration and keep-alive", signals}};
    for (const auto& [name, refusal] : groups) {
        if (!refusal)
            continue;
        text += std::string(text.empty() ? "refuses " : ", ") + name + " (result " +
                std::to_string(refusal & 0x7F) + ")";
    }
    if (text.empty())
        text = "carries out its commands";
    if (shortAnswers)
        text += ", answers success without a body";
    if (knowsOnlyItsActivities)
        text += ", refuses activities above 7";
    if (answerDelay > Duration{})
        text += ", answers after " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(answerDelay).count()) +
                " ms";
    return text;
}

uint8_t SimMotionStrap::refusalOf(uint8_t opcode) const {
    switch (opcode) {
        case 0x0B: case 0x0C: return personality_.activityType;
        case 0x15: case 0x16: case 0x17: return personality_.calibration;
        case 0x1F: case 0x20: case 0x21: case 0x22: return personality_.sessions;
        case 0x29: case 0x2A: case 0x47: return personality_.transfers;
        case 0x3D: case 0x51: return personality_.signals;
        default: return 0;
    }
}

std::vector<Reply> SimMotionStrap::answerControlPoint(const Bytes& written) {
    if (written.empty())
        return {};
    const Uuid controlPoint = systemUuid(0xE011);
    const uint8_t opcode = written[0];
    Bytes answer{kResponse, opcode, kSuccess};
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Reply> replies;
    const bool namesActivity = opcode == 0x0C || (opcode >= 0x15 && opcode <= 0x17);
    if (const uint8_t refusal = refusalOf(opcode)) {
        answer[2] = refusal & 0x7F;
        replies = {Reply{controlPoint, answer, answerDelay_}};
    } else if (namesActivity && personality_.knowsOnlyItsActivities && written.size() >= 2 &&
               written[1] > kElliptical) {
        answer[2] = kInvalidParameter;
        replies = {Reply{controlPoint, answer, answerDelay_}};
    } else {
        replies = answerCommandLocked(written, answer);
    }
    // Its success answer to a command that names an activity or a session start, cut to its
    // request and result.
    const bool bodyMayGo = opcode == 0x0B || opcode == 0x0C || opcode == 0x17 || opcode == 0x22;
    if (personality_.shortAnswers && bodyMayGo && replies.size() == 1 &&
        replies[0].value.size() > 3 && replies[0].value[2] == kSuccess)
        replies[0].value.resize(3);
    if (opcode == 0x17 && written.size() >= 2 && replies.size() == 1 &&
        (replies[0].value.size() <= 3 || replies[0].value[2] != kSuccess))
        resetsUnconfirmed_.push_back(written[1]);
    return replies;
}

std::vector<Reply> SimMotionStrap::answerCommandLocked(const Bytes& written, Bytes answer) {
    const Uuid controlPoint = systemUuid(0xE011);
    const uint8_t opcode = written[0];
    switch (opcode) {
        case 0x02:  // device time
            break;
        case 0x0B:  // activity type
            answer.push_back(activityType_);
            break;
        case 0x0C:  // set activity type
            if (written.size() < 2)
                return {};
            activityType_ = written[1];
            answer.push_back(activityType_);
            break;
        case 0x16:  // one part of a calibration profile
            if (written.size() < 3)
                return {};
            calibrationParts_.emplace_back(written.begin() + 1, written.end());
            answer.push_back(written[1]);
            answer.push_back(written[2]);
            break;
        case 0x17:  // reset a calibration to the strap's defaults
            if (written.size() < 2)
                return {};
            resets_.push_back(written[1]);
            answer.push_back(written[1]);
            break;
        case 0x15: {  // one part of a calibration profile, as last written (else zeros)
            if (written.size() < 3)
                return {};
            Bytes part(13, 0x00);
            for (const auto& kept : calibrationParts_)
                if (kept.size() >= 2 && kept[0] == written[1] && kept[1] == written[2])
                    part.assign(kept.begin() + 2, kept.end());
            answer.push_back(written[1]);
            answer.push_back(written[2]);
            answer.insert(answer.end(), part.begin(), part.end());
            break;
        }
        case 0x1F:  // the session in progress: none
        case 0x20:  // close it: none to close
        case 0x3D:  // vibration
        case 0x51:  // keep active
            break;
        case 0xFC:  // abort: the data parts still to come are not sent
            ++*aborts_;
            break;
        case 0x21:  // erase every session
            sessions_.clear();
            break;
        case 0x22:  // the newest session's start, or none
            put32(answer, sessions_.empty() ? 0xFFFFFFFF : sessions_.back());
            break;
        case 0x29: {  // the session list: format 0, one summary per session
            answer.push_back(0x00);
            put16(answer, static_cast<uint16_t>(sessions_.size()));
            Bytes summaries;
            for (uint32_t start : sessions_) {
                Bytes summary = sessionSummary(start);
                summaries.insert(summaries.end(), summary.begin(), summary.end());
            }
            auto parts = dataParts(controlPoint, 0x64, summaries, answerDelay_, untilAborted());
            parts.insert(parts.begin(), Reply{controlPoint, answer, answerDelay_});
            return parts;
        }
        case 0x2A: {  // one session's file: of a session it holds
            if (written.size() < 5)
                return {};
            uint32_t start = written[1] | written[2] << 8 | written[3] << 16 |
                             static_cast<uint32_t>(written[4]) << 24;
            if (std::find(sessions_.begin(), sessions_.end(), start) == sessions_.end()) {
                answer[2] = 0x03;  // invalid parameter
                break;
            }
            Bytes file = sessionFile(start);
            answer.insert(answer.end(), written.begin() + 1, written.begin() + 5);
            answer.push_back(0x01);  // the session file
            put32(answer, static_cast<uint32_t>(file.size()));
            auto parts = dataParts(controlPoint, 0x65, file, answerDelay_, untilAborted());
            parts.insert(parts.begin(), Reply{controlPoint, answer, answerDelay_});
            return parts;
        }
        case 0x47: {  // the whole storage: every session's file, one after another
            Bytes storage;
            for (uint32_t start : sessions_) {
                Bytes file = sessionFile(start);
                storage.insert(storage.end(), file.begin(), file.end());
            }
            put32(answer, static_cast<uint32_t>(storage.size()));
            if (storage.empty())
                break;
            auto parts = dataParts(controlPoint, 0x66, storage, answerDelay_, untilAborted());
            parts.insert(parts.begin(), Reply{controlPoint, answer, answerDelay_});
            return parts;
        }
        default:
            answer[2] = kNotSupported;
            break;
    }
    return {Reply{controlPoint, answer, answerDelay_}};
}

std::vector<Reply> SimMotionStrap::answerRawControlPoint(const Bytes& written) {
    if (written.empty())
        return {};
    const uint8_t opcode = written[0];
    Bytes answer{kResponse, opcode, kSuccess};
    std::lock_guard<std::mutex> lock(mutex_);
    if (opcode == 0x01 || opcode == 0x02) {
        for (size_t i = 1; i < written.size(); ++i) {
            answer.push_back(written[i]);
            if (written[i] == kAccelerometerStream)
                streaming_ = opcode == 0x01;
        }
    } else {
        answer[2] = kNotSupported;
    }
    return {Reply{systemUuid(0xE012), answer, {}}};
}

Bytes SimMotionStrap::nextMotionValue() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second has passed, in motion or held still.
    (exercising_ ? movingTime1024_ : heldTime1024_) += 1024;
    Bytes value{0x00, activityType_};  // no motion count, activity type as one byte
    if (activityType_ == kRepetitionCounting) {
        value.push_back(0x03);  // moving and correct-position-held time
        put16(value, movingTime1024_);
        put16(value, heldTime1024_);
    } else if (activityType_ >= 1 && activityType_ <= 7 && activityType_ != 4) {
        value.push_back(0x00);  // the activity's block, with nothing in it
    }
    return value;
}

Bytes SimMotionStrap::nextAccelerometerValue() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!streaming_)
        return {};
    BitWriter data;
    for (int i = 0; i < kSamplesPerNotification; ++i) {
        double y = 0;
        if (exercising_) {
            // No one repeats a movement exactly: the depth varies a little from one repetition
            // to the next.
            uint64_t repetition = exerciseSamples_ / kSamplesPerRepetition;
            double amplitude = kRepetitionAmplitudeG - 0.05 * static_cast<double>(repetition % 4);
            double phase = static_cast<double>(exerciseSamples_++) / kSamplesPerRepetition;
            y = amplitude * std::sin(2 * M_PI * phase);
        }
        data.put(steps(0), kBitsPerValue);
        data.put(steps(y), kBitsPerValue);
        data.put(steps(kGravityG), kBitsPerValue);
    }
    Bytes value{kAccelerometerFlags, kSampleRate, kRangeG};
    value.insert(value.end(), data.bytes().begin(), data.bytes().end());
    return value;
}

void SimMotionStrap::setAnswerDelay(Duration delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerDelay_ = delay;
}

void SimMotionStrap::setExercising(bool exercising) {
    std::lock_guard<std::mutex> lock(mutex_);
    exercising_ = exercising;
}

bool SimMotionStrap::isExercising() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exercising_;
}

int64_t SimMotionStrap::activityType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return activityType_;
}

bool SimMotionStrap::isStreaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

int SimMotionStrap::repetitionsStreamed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>((exerciseSamples_ + kSamplesPerRepetition / 2) / kSamplesPerRepetition);
}

std::vector<Bytes> SimMotionStrap::calibrationPartsWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibrationParts_;
}

std::vector<uint8_t> SimMotionStrap::calibrationResets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

std::vector<uint8_t> SimMotionStrap::calibrationResetsUnconfirmed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resetsUnconfirmed_;
}

std::function<bool()> SimMotionStrap::untilAborted() const {
    return [aborts = aborts_, at = aborts_->load()] { return aborts->load() == at; };
}

void SimMotionStrap::addStoredSession(uint32_t start) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.push_back(start);
}

std::vector<uint32_t> SimMotionStrap::storedSessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
}

PeripheralSpec motionStrap(const std::string& identifier, std::shared_ptr<SimMotionStrap> strap) {
    PeripheralSpec p;
    p.identifier = identifier;
    p.name = "PULSR X 7E31";
    p.rssi = -55;
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {Uuid::from16(0x180D)};

    NotifyScript heartRate{1s, {{0x00, 0x8C}, {0x00, 0x8E}}, {}};
    NotifyScript motion{1s, {}, [strap] { return strap->nextMotionValue(); }};
    NotifyScript accelerometer{
        std::chrono::milliseconds(1000 * SimMotionStrap::kSamplesPerNotification /
                                  SimMotionStrap::kSampleRate),
        {},
        [strap] { return strap->nextAccelerometerValue(); }};
    const Uuid controlPoint = systemUuid(0xE011);
    const Uuid rawControlPoint = systemUuid(0xE012);
    p.services = {
        {Uuid::from16(0x180D),
         {{Uuid::from16(0x2A37), kPropertyNotify, {}, heartRate},
          {systemUuid(0xE010), kPropertyNotify, {}, motion},
          {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
        {systemUuid(0xEE04),
         {{rawControlPoint, kPropertyWrite | kPropertyNotify, {}, std::nullopt},
          {systemUuid(0xE013), kPropertyNotify, {}, accelerometer}}},
        {Uuid::from16(0x180A),
         {{Uuid::from16(0x2A29), kPropertyRead, {'N', 'o', 'r', 'v', 'e', 'l'}, std::nullopt},
          {Uuid::from16(0x2A26), kPropertyRead, {'2', '.', '1', '.', '0'}, std::nullopt}}},
    };

    AnswerRule strapCommands;
    strapCommands.written = controlPoint;
    strapCommands.respond = [strap](const Bytes& w) { return strap->answerControlPoint(w); };
    AnswerRule rawCommands;
    rawCommands.written = rawControlPoint;
    rawCommands.respond = [strap](const Bytes& w) { return strap->answerRawControlPoint(w); };
    p.answers = {strapCommands, rawCommands};
    return p;
}

}  // namespace sim::ble
