#include "sim/ant/SimGlucoseMonitor.h"

#include <algorithm>
#include <random>

namespace simant {

namespace {

constexpr uint8_t kBeaconPage = 0, kMeasurementPage = 1, kTimesPage = 2, kAlertPage = 3;
constexpr uint8_t kLinkPage = 16, kRequestPage = 70;
// Its clock at its start, in FIT seconds.
constexpr uint32_t kFitTimeAtStart = 1100000000;

}  // namespace

uint32_t crc32Of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string SimGlucoseMonitor::AlertLevels::describe() const {
    return "rising " + std::to_string(rising) + ", falling " + std::to_string(falling) +
           ", low " + std::to_string(low) + ", high " + std::to_string(high);
}

SimGlucoseMonitor::Personality SimGlucoseMonitor::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x61C0);
    for (auto& b : p.key)
        b = static_cast<uint8_t>(rng());
    for (auto& b : p.txId)
        b = static_cast<uint8_t>(rng());
    p.alerts.rising = static_cast<uint8_t>(rng() % 16);
    p.alerts.falling = static_cast<uint8_t>(rng() % 16);
    p.alerts.low = static_cast<uint16_t>(50 + rng() % 40);
    p.alerts.high = static_cast<uint16_t>(150 + rng() % 200);
    p.firstConcentration = static_cast<uint16_t>(60 + rng() % 300);
    p.answersCommonPages = rng() % 3 != 0;
    p.repliesAsAsked = rng() % 2;
    return p;
}

std::string SimGlucoseMonitor::Personality::describe() const {
    std::string s = "alerts held " + alerts.describe() + ", from " +
                    std::to_string(firstConcentration) + " mg/dL";
    if (!answersCommonPages)
        s += ", answers no common page";
    s += repliesAsAsked ? ", sends a page asked as many times as asked" : ", sends a page asked once";
    return s;
}

SimGlucoseMonitor::SimGlucoseMonitor(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, kDeviceType, kPeriod, std::move(clock)),
      personality_(personality),
      startMs_(nowMs()),
      alerts_(personality.alerts),
      challengeDraw_(static_cast<uint32_t>(personality.seed * 2654435761u + 17)) {}

uint32_t SimGlucoseMonitor::linkChecksum(const Key& key, const TxId& txId, uint8_t challenge) {
    std::array<uint8_t, 10> buffer{};
    std::reverse_copy(key.begin(), key.end(), buffer.begin());
    std::reverse_copy(txId.begin(), txId.end(), buffer.begin() + 4);
    buffer[9] = challenge;
    return crc32Of(buffer.data(), buffer.size());
}

SimGlucoseMonitor::Measurement SimGlucoseMonitor::measurementAt(uint32_t nowMs) const {
    const uint32_t k = (nowMs - startMs_) / kMeasureEveryMs;
    Measurement m;
    m.timestamp = kFitTimeAtStart + k * (kMeasureEveryMs / 1000);
    m.concentration = static_cast<uint16_t>((personality_.firstConcentration + 7 * k) & 0x0FFF);
    m.rateOfChange = static_cast<uint8_t>((k + personality_.seed) % 16);
    // Its alerts as the levels it holds judge the value.
    if (m.concentration > alerts_.high)
        m.status |= 0x01;
    if (m.concentration < alerts_.low)
        m.status |= 0x02;
    if (m.concentration < 55)
        m.status |= 0x04;
    return m;
}

Bytes SimGlucoseMonitor::pageOf(uint8_t page, uint32_t nowMs) const {
    switch (page) {
        case kMeasurementPage: {
            const Measurement m = measurementAt(nowMs);
            return {kMeasurementPage,
                    m.status,
                    lowByte(m.timestamp),
                    highByte(m.timestamp),
                    static_cast<uint8_t>(m.timestamp >> 16),
                    static_cast<uint8_t>(m.timestamp >> 24),
                    lowByte(m.concentration),
                    static_cast<uint8_t>((m.concentration >> 8 & 0x0F) | m.rateOfChange << 4)};
        }
        case kTimesPage: {
            const uint32_t elapsed = (nowMs - startMs_) / 1000;
            const uint32_t current = kFitTimeAtStart + elapsed;
            return {kTimesPage,
                    lowByte(elapsed),
                    highByte(elapsed),
                    static_cast<uint8_t>(elapsed >> 16),
                    lowByte(current),
                    highByte(current),
                    static_cast<uint8_t>(current >> 16),
                    static_cast<uint8_t>(current >> 24)};
        }
        case kAlertPage:
            return {kAlertPage,
                    0xFF,
                    0xFF,
                    static_cast<uint8_t>((alerts_.rising & 0x0F) | alerts_.falling << 4),
                    lowByte(alerts_.low),
                    highByte(alerts_.low),
                    lowByte(alerts_.high),
                    highByte(alerts_.high)};
        case 80:
            return {80, 0xFF, 0xFF, 1, 0x2A, 0x00, 0x17, 0x00};
        case 81:
            return {81, 0xFF, 0xFF, 3, 0x44, 0x33, 0x22, 0x11};
        case 82:
            return {82, 0xFF, 0xFF, 0x10, 0, 0, 0, 0x32};
        default:
            return {};
    }
}

void SimGlucoseMonitor::settle(uint32_t nowMs) {
    if (!frequency_ || static_cast<int32_t>(nowMs - lastHeardMs_) <= static_cast<int32_t>(kHostGoneMs))
        return;
    // The host went quiet: back to beaconing on the shared channel.
    frequency_.reset();
    sessions_.back().endedMs = nowMs;
}

uint8_t SimGlucoseMonitor::frequencyNow(uint32_t nowMs) {
    settle(nowMs);
    return frequency_ ? *frequency_ : kBeaconFrequency;
}

Bytes SimGlucoseMonitor::pageNow(uint64_t, uint32_t nowMs) {
    settle(nowMs);
    if (frequency_) {
        const Measurement m = measurementAt(nowMs);
        auto& sent = sessions_.back().measurementsSent;
        if (sent.empty() || !(sent.back() == m))
            sent.push_back(m);
        return pageOf(kMeasurementPage, nowMs);
    }
    if (static_cast<int32_t>(nowMs - asleepUntilMs_) < 0)
        return {};
    // A new challenge in every beacon.
    challengeDraw_ = challengeDraw_ * 1103515245u + 12345u;
    const auto challenge = static_cast<uint8_t>(challengeDraw_ >> 16);
    challenges_.push_back({challenge, nowMs});
    while (challenges_.size() > kChallengesKept &&
           static_cast<int32_t>(nowMs - challenges_.front().atMs) >=
               static_cast<int32_t>(kChallengeFreshMs))
        challenges_.erase(challenges_.begin());
    return {kBeaconPage, 0xFF, challenge, 0, 0x11, 10, 5, kPeriodIndex};
}

std::vector<Bytes> SimGlucoseMonitor::answerNow(const Bytes& data, uint32_t nowMs) {
    settle(nowMs);
    if (data.size() < 8)
        return {};
    Page page;
    std::copy(data.begin(), data.begin() + 8, page.begin());
    if (!frequency_) {
        // Beaconing, it takes a link request only.
        if (page[0] != kLinkPage || page[3] != 1)
            return {};
        LinkRequest r;
        r.atMs = nowMs;
        r.page = page;
        r.challenges = freshChallenges(nowMs);
        const uint32_t crc = uint32_t{page[4]} | uint32_t{page[5]} << 8 |
                             uint32_t{page[6]} << 16 | uint32_t{page[7]} << 24;
        bool known = false;
        for (uint8_t c : r.challenges)
            known = known || crc == linkChecksum(personality_.key, personality_.txId, c);
        if (!known)
            r.refusal = "its checksum is over no key, transmitter id and recent challenge of mine";
        else if (page[1] < 3 || page[1] > 79 || page[1] == kBeaconFrequency)
            r.refusal = "it names radio channel " + std::to_string(page[1]);
        else if (page[2] != kPeriodIndex)
            r.refusal = "it asks period index " + std::to_string(page[2]);
        r.accepted = r.refusal.empty();
        linkRequests_.push_back(r);
        if (!r.accepted)
            return {};
        frequency_ = page[1];
        lastHeardMs_ = nowMs;
        Session s;
        s.linkedMs = nowMs;
        s.frequency = page[1];
        sessions_.push_back(s);
        return {};
    }
    lastHeardMs_ = nowMs;
    Session& session = sessions_.back();
    switch (page[0]) {
        case kLinkPage:
            if (page[3] == 0) {  // the close request
                session.endedMs = nowMs;
                session.closedByHost = true;
                frequency_.reset();
                asleepUntilMs_ = startMs_ + ((nowMs - startMs_) / kMeasureEveryMs + 1) * kMeasureEveryMs;
            }
            return {};
        case kRequestPage: {
            const uint8_t asked = page[6];
            session.pagesAsked.push_back(asked);
            if (asked >= 80 && !personality_.answersCommonPages)
                return {};
            const Bytes answer = pageOf(asked, nowMs);
            if (answer.empty())
                return {};
            if (asked == kAlertPage)
                session.alertsReported.push_back(alerts_);
            const int times = personality_.repliesAsAsked ? std::clamp<int>(page[5] & 0x7F, 1, 4) : 1;
            return std::vector<Bytes>(static_cast<size_t>(times), answer);
        }
        case kAlertPage: {
            AlertLevels levels;
            levels.rising = page[3] & 0x0F;
            levels.falling = page[3] >> 4;
            levels.low = static_cast<uint16_t>(page[4] | page[5] << 8);
            levels.high = static_cast<uint16_t>(page[6] | page[7] << 8);
            alerts_ = levels;
            session.alertsTaken.push_back(levels);
            return {};
        }
        default:
            return {};
    }
}

std::vector<uint8_t> SimGlucoseMonitor::freshChallenges(uint32_t nowMs) const {
    std::vector<uint8_t> fresh;
    for (size_t i = 0; i < challenges_.size(); ++i) {
        const bool amongLast = challenges_.size() - i <= kChallengesKept;
        const bool lately = static_cast<int32_t>(nowMs - challenges_[i].atMs) <
                            static_cast<int32_t>(kChallengeFreshMs);
        if (amongLast || lately)
            fresh.push_back(challenges_[i].value);
    }
    return fresh;
}

SimGlucoseMonitor::AlertLevels SimGlucoseMonitor::alertLevels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
}

SimGlucoseMonitor::Measurement SimGlucoseMonitor::measurement() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return measurementAt(nowMs());
}

bool SimGlucoseMonitor::linked() {
    std::lock_guard<std::mutex> lock(mutex_);
    settle(nowMs());
    return frequency_.has_value();
}

std::vector<SimGlucoseMonitor::LinkRequest> SimGlucoseMonitor::linkRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linkRequests_;
}

std::vector<SimGlucoseMonitor::Session> SimGlucoseMonitor::sessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    settle(nowMs());
    return sessions_;
}

}  // namespace simant
