#include "sim/ant/SimAntDevices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace simant {

SimLiveDevice::SimLiveDevice(uint16_t deviceNumber, uint8_t deviceType, uint16_t period,
                             MsClock clock)
    : deviceNumber_(deviceNumber),
      deviceType_(deviceType),
      period_(period),
      clock_(std::move(clock)),
      originMs_(clock_()) {}

SimSensor SimLiveDevice::sensor(const std::array<uint8_t, 8>& key) {
    SimSensor s;
    s.deviceNumber = deviceNumber_;
    s.deviceType = deviceType_;
    s.transmissionType = 1;
    s.rfFrequency = 57;
    s.period = period_;
    s.networkKey = key;
    s.pageAt = [this](uint64_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t now = nowMs();
        Bytes page = pageNow(n, now);
        // An empty page is a broadcast lost on the air: nothing of it was heard.
        if (!page.empty())
            lastSentMs_ = now;
        return page;
    };
    s.broadcastIn = [this](uint32_t slotMs) { return broadcastIn(slotMs); };
    s.hearsBroadcasts = hearsBroadcasts();
    s.transfersInItsSlot = transfersInItsSlot();
    if (movesFrequency())
        s.tunedTo = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return frequencyNow(nowMs());
        };
    s.answerTo = [this](const Bytes& hostData) {
        std::lock_guard<std::mutex> lock(mutex_);
        return answerNow(hostData, nowMs());
    };
    // An answer goes out in place of a broadcast: the device was heard then too.
    s.answerSent = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        lastSentMs_ = nowMs();
    };
    return s;
}

void SimLiveDevice::startAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    startAgainAsked_ = true;
}

Bytes SimLiveDevice::broadcastIn(uint32_t slotMs) {
    // Channels that hear the device lag each other by less than this many periods.
    constexpr size_t kPeriodsKept = 64;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t periodMs = std::max<uint32_t>(1, period_ * 1000u / 32768u);
    const uint32_t period = static_cast<uint32_t>(slotMs - originMs_) / periodMs;
    if (auto it = recent_.find(period); it != recent_.end())
        return it->second;
    // A period gone by that no channel heard in its time: its moment has passed (its page
    // would be made out of the device's order), so nothing of it is heard now.
    if (!recent_.empty() && period < recent_.rbegin()->first)
        return {};
    // It goes out when the first channel hears it (the radio's clock runs in steps).
    const uint32_t at = nowMs();
    Bytes page = pageNow(broadcasts_++, at);
    // An empty page is a broadcast lost on the air: nothing of it was heard.
    if (!page.empty())
        lastSentMs_ = at;
    recent_.emplace(period, page);
    if (recent_.size() > kPeriodsKept)
        recent_.erase(recent_.begin());
    return page;
}

std::optional<uint32_t> SimLiveDevice::lastSentMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSentMs_;
}

SimFitnessMachine::Personality SimFitnessMachine::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xFE17);
    p.withDistance = rng() % 3 != 0;
    p.withHeartRate = rng() % 2;
    p.restarts = rng() % 2;
    static constexpr int kBackground[] = {0, 0, 5, 65};
    p.backgroundEvery = kBackground[rng() % 4];
    static constexpr int kLost[] = {0, 0, 3, 7};
    p.lostEvery = kLost[rng() % 4];
    p.meanSpeed = 2.0 + static_cast<double>(rng() % 40) / 10.0;
    p.speedSwing = static_cast<double>(rng() % 15) / 10.0;
    static constexpr int kSilenceEvery[] = {0, 0, 20, 45};
    p.silenceEvery = kSilenceEvery[rng() % 4];
    p.silenceFor = p.silenceEvery ? 3 + static_cast<int>(rng() % 8) : 0;
    return p;
}

std::string SimFitnessMachine::Personality::describe() const {
    std::string text = withDistance ? "distance" : "no distance";
    text += withHeartRate ? ", heart rate" : ", heart rate invalid";
    if (restarts)
        text += ", starts a new workout after a silence";
    if (backgroundEvery)
        text += ", a common page every " + std::to_string(backgroundEvery) + " pages";
    if (lostEvery)
        text += ", every " + std::to_string(lostEvery) + "th broadcast lost";
    if (silenceEvery)
        text += ", silent " + std::to_string(silenceFor) + " s after every " +
                std::to_string(silenceEvery) + " s";
    char speed[64];
    std::snprintf(speed, sizeof speed, ", %.1f m/s +- %.1f", meanSpeed, speedSwing);
    return text + speed;
}

SimFitnessMachine::SimFitnessMachine(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, 17, kPeriod, std::move(clock)),
      personality_(personality),
      startMs_(nowMs()),
      workoutStartMs_(startMs_) {}

void SimFitnessMachine::startNewWorkout() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t now = nowMs();
    before_ = countedLocked(now);
    workoutStartMs_ = now;
}

SimFitnessMachine::Counted SimFitnessMachine::counted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedLocked(nowMs());
}

std::vector<SimFitnessMachine::Sent> SimFitnessMachine::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimFitnessMachine::workoutMs(uint32_t now) const {
    return static_cast<uint32_t>(now - workoutStartMs_);
}

// The rider's speed: the mean, swinging either side over a period of about two and a half
// minutes (from the machine's start); its distance is the speed's integral over the workout.
double SimFitnessMachine::workoutMillimetres(uint32_t now) const {
    constexpr double kSwingSeconds = 25.0;
    const double start = static_cast<uint32_t>(workoutStartMs_ - startMs_) / 1000.0;
    const double end = start + static_cast<double>(workoutMs(now)) / 1000.0;
    const auto integral = [&](double t) {
        return personality_.meanSpeed * t -
               personality_.speedSwing * kSwingSeconds * std::cos(t / kSwingSeconds);
    };
    return 1000.0 * (integral(end) - integral(start));
}

uint16_t SimFitnessMachine::speedAt(uint32_t now) const {
    const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
    return static_cast<uint16_t>(
        std::lround(1000.0 * (personality_.meanSpeed + personality_.speedSwing * std::sin(t / 25.0))));
}

SimFitnessMachine::Counted SimFitnessMachine::countedLocked(uint32_t now) const {
    return {before_.quarterSeconds + workoutMs(now) / 250,
            before_.metres + static_cast<uint64_t>(workoutMillimetres(now) / 1000.0)};
}

Bytes SimFitnessMachine::pageNow(uint64_t, uint32_t now) {
    const auto& p = personality_;
    if (p.silenceEvery > 0 &&
        static_cast<uint32_t>(now - startMs_) % static_cast<uint32_t>((p.silenceEvery + p.silenceFor) * 1000) >=
            static_cast<uint32_t>(p.silenceEvery * 1000))
        return {};  // silent: nothing sent, and the silence shows at the next page
    if (startsAgainNow(previousMs_ && static_cast<uint32_t>(now - *previousMs_) > 2000 &&
                       personality_.restarts)) {
        // Back from a silence (switched off, out of reach) as a machine that started again.
        before_ = countedLocked(now);
        workoutStartMs_ = now;
    }
    previousMs_ = now;
    const uint64_t broadcast = broadcasts_++;
    if (personality_.lostEvery && broadcast % static_cast<uint64_t>(personality_.lostEvery) ==
                                      static_cast<uint64_t>(personality_.lostEvery) - 1)
        return {};
    if (personality_.backgroundEvery &&
        broadcast % static_cast<uint64_t>(personality_.backgroundEvery) ==
            static_cast<uint64_t>(personality_.backgroundEvery) - 1) {
        // The manufacturer's page and the product page, in turn.
        if (broadcast / static_cast<uint64_t>(personality_.backgroundEvery) % 2)
            return {81, 0xFF, 0xFF, 7, 0x21, 0x43, 0x65, 0x07};
        return {80, 0xFF, 0xFF, 3, 0xFE, 0x00, 0x2A, 0x00};
    }
    const uint64_t quarterSeconds = workoutMs(now) / 250;
    const uint64_t metres = static_cast<uint64_t>(workoutMillimetres(now) / 1000.0);
    const uint16_t speed = speedAt(now);
    const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
    const int heartRate = static_cast<int>(std::lround(125 + 20 * std::sin(t / 30.0)));
    Sent sent;
    sent.atMs = now;
    sent.speed = speed;
    if (personality_.withHeartRate)
        sent.heartRate = heartRate;
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    // General fitness equipment, in use; distance counted or not; a heart rate from hand contact
    // sensors or none.
    const uint8_t state = static_cast<uint8_t>(0x30 | (personality_.withDistance ? 0x04 : 0x00) |
                                               (personality_.withHeartRate ? 0x03 : 0x00));
    return {0x10,
            0x19,
            lowByte(quarterSeconds),
            personality_.withDistance ? lowByte(metres) : uint8_t{0},
            lowByte(speed),
            highByte(speed),
            personality_.withHeartRate ? static_cast<uint8_t>(heartRate) : uint8_t{0xFF},
            state};
}

SimCalorimeter::Personality SimCalorimeter::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0xCA10);
    static constexpr int kBouts[] = {0, 7, 20, 45};
    p.boutSeconds = kBouts[rng() % 4];
    static constexpr int kPageTwo[] = {0, 2, 4, 16};
    p.pageTwoEvery = kPageTwo[rng() % 4];
    p.restarts = rng() % 2;
    static constexpr int kBackground[] = {0, 0, 5, 65};
    p.backgroundEvery = kBackground[rng() % 4];
    static constexpr int kLost[] = {0, 0, 3, 7};
    p.lostEvery = kLost[rng() % 4];
    return p;
}

std::string SimCalorimeter::Personality::describe() const {
    std::string text = boutSeconds ? "bouts of " + std::to_string(boutSeconds) + " s"
                                   : std::string("a steady burn");
    text += pageTwoEvery ? ", page 2 every " + std::to_string(pageTwoEvery) + " pages"
                         : std::string(", no page 2");
    if (restarts)
        text += ", starts its counts again after a silence";
    if (backgroundEvery)
        text += ", a common page every " + std::to_string(backgroundEvery) + " pages";
    if (lostEvery)
        text += ", every " + std::to_string(lostEvery) + "th broadcast lost";
    return text;
}

SimCalorimeter::SimCalorimeter(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, 21, kPeriod, std::move(clock)),
      personality_(personality),
      startMs_(nowMs()),
      countsFromMs_(startMs_) {}

uint16_t SimCalorimeter::burnRateAt(double seconds) const {
    if (!personality_.boutSeconds)
        return kBurnRate;
    // Rest, an easy effort, a hard one, an easy one, in turn.
    static constexpr uint16_t kRates[] = {90, 480, 960, 480};
    return kRates[static_cast<uint64_t>(seconds / personality_.boutSeconds) % 4];
}

std::vector<SimCalorimeter::Sent> SimCalorimeter::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

Bytes SimCalorimeter::pageNow(uint64_t, uint32_t now) {
    const double at = static_cast<uint32_t>(now - startMs_) / 1000.0;
    if (previousMs_) {
        const double from = static_cast<uint32_t>(*previousMs_ - startMs_) / 1000.0;
        if (startsAgainNow(static_cast<uint32_t>(now - *previousMs_) > 2000 &&
                           personality_.restarts)) {
            // Back from a silence (taken off, out of reach) as a calorimeter that started again.
            countsFromMs_ = now;
            calories_ = 0;
        } else {
            // Burnt at the rate of the moment, second by second.
            for (double t = from; t < at; t += 1.0)
                calories_ += burnRateAt(t) / 3600.0 * std::min(1.0, at - t);
        }
    }
    previousMs_ = now;
    const uint64_t broadcast = broadcasts_++;
    const auto every = [broadcast](int n) {
        return n && broadcast % static_cast<uint64_t>(n) == static_cast<uint64_t>(n) - 1;
    };
    if (every(personality_.lostEvery))
        return {};
    if (every(personality_.backgroundEvery))
        return {80, 0xFF, 0xFF, 3, 0xFE, 0x00, 0x2A, 0x00};
    Sent sent;
    sent.atMs = now;
    const auto seconds = static_cast<uint32_t>(now - countsFromMs_) / 1000;
    const auto total = static_cast<uint16_t>(static_cast<uint64_t>(calories_) & 0xFFFF);
    Bytes page;
    if (every(personality_.pageTwoEvery)) {
        sent.page = 2;
        // Its confidence grows with the time worn: low, medium, high.
        sent.confidence = static_cast<uint8_t>(std::min<uint32_t>(seconds / 30, 2));
        sent.averageBurnRate =
            seconds ? static_cast<uint16_t>(calories_ * 3600.0 / seconds) : uint16_t{0};
        sent.smartCalories = static_cast<uint16_t>(calories_ * 1.05);
        page = {0x02,
                sent.confidence,
                lowByte(sent.averageBurnRate),
                highByte(sent.averageBurnRate),
                lowByte(sent.smartCalories),
                highByte(sent.smartCalories),
                0xFF,
                0xFF};
    } else {
        sent.page = 1;
        sent.burnRate = burnRateAt(at);
        sent.totalCalories = total;
        sent.elapsed = static_cast<uint16_t>(seconds & 0xFFFF);
        page = {0x01,
                0xFF,
                lowByte(sent.burnRate),
                highByte(sent.burnRate),
                lowByte(sent.totalCalories),
                highByte(sent.totalCalories),
                lowByte(sent.elapsed),
                highByte(sent.elapsed)};
    }
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    return page;
}

SimWeightScale::Personality SimWeightScale::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x5CA1E);
    // A scale that weighs and measures nothing else, one that measures some, or all.
    switch (rng() % 4) {
        case 0:
            p.unmeasured = ((1u << kFields) - 1) & ~(1u << Weight);
            break;
        case 1:
            p.unmeasured = static_cast<unsigned>(rng()) & ((1u << kFields) - 1);
            break;
        default:
            break;
    }
    // Some values it is still working out (the 16-bit fields but the weight's).
    if (rng() % 3 == 0)
        p.computing = static_cast<unsigned>(rng()) & ~p.unmeasured & ((1u << BoneMass) - 1) &
                      ~(1u << Weight);
    // Most scales take a user profile from the display.
    p.exchangesProfiles = rng() % 4 != 0;
    return p;
}

std::string SimWeightScale::Personality::describe() const {
    static constexpr const char* kNames[] = {"weight",     "hydration",   "body fat", "active rate",
                                             "basal rate", "muscle mass", "bone mass"};
    std::string invalid, computingText;
    for (int f = 0; f < kFields; ++f) {
        if (unmeasured >> f & 1u)
            invalid += (invalid.empty() ? "" : ", ") + std::string(kNames[f]);
        if (computing >> f & 1u)
            computingText += (computingText.empty() ? "" : ", ") + std::string(kNames[f]);
    }
    std::string text = invalid.empty() ? "every value" : "invalid: " + invalid;
    if (!computingText.empty())
        text += "; computing: " + computingText;
    if (exchangesProfiles)
        text += "; takes user profiles";
    return text;
}

SimWeightScale::SimWeightScale(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, 119, kPeriod, std::move(clock)), personality_(personality) {}

void SimWeightScale::nextUserStepsOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = static_cast<uint16_t>(user_ % 3 + 1);
    sinceStepOn_ = 0;
}

uint16_t SimWeightScale::userOnTheScale() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_;
}

std::vector<Bytes> SimWeightScale::profilesHeard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profilesHeard_;
}

std::vector<Bytes> SimWeightScale::answerNow(const Bytes& hostData, uint32_t) {
    // A display's user profile (page 58): a scale that takes them keeps it and weighs that
    // user from its next page, when it knows the user.
    if (!personality_.exchangesProfiles || hostData.size() < 8 || hostData[0] != 58)
        return {};
    profilesHeard_.push_back(hostData);
    const auto id = static_cast<uint16_t>(hostData[1] | hostData[2] << 8);
    if (valuesOf(id) && id != user_) {
        user_ = id;
        sinceStepOn_ = 0;
    }
    return {};
}

std::optional<SimWeightScale::Values> SimWeightScale::valuesOf(uint16_t userId) {
    // Every value differs between users, so that one shown under another's id is seen.
    if (userId < 1 || userId > 3)
        return std::nullopt;
    const auto u = static_cast<uint16_t>(userId - 1);
    Values v;
    v.weight = static_cast<uint16_t>(6000 + 1100 * u);
    v.hydration = static_cast<uint16_t>(5500 + 300 * u);
    v.bodyFat = static_cast<uint16_t>(1800 + 250 * u);
    v.activeRate = static_cast<uint16_t>(8000 + 400 * u);
    v.basalRate = static_cast<uint16_t>(6400 + 200 * u);
    v.muscleMass = static_cast<uint16_t>(4500 + 500 * u);
    v.boneMass = static_cast<uint8_t>(28 + 3 * u);
    return v;
}

Bytes SimWeightScale::pageNow(uint64_t, uint32_t) {
    const Values v = *valuesOf(user_);
    const uint8_t id0 = lowByte(user_), id1 = highByte(user_);
    // A value as sent: the measured one, "computing" or "invalid".
    const auto field = [&](Field f, uint16_t value) -> uint16_t {
        if (personality_.unmeasured >> f & 1u)
            return 0xFFFF;
        if (personality_.computing >> f & 1u)
            return 0xFFFE;
        return value;
    };
    const uint16_t weight = field(Weight, v.weight), hydration = field(Hydration, v.hydration),
                   bodyFat = field(BodyFat, v.bodyFat), active = field(ActiveRate, v.activeRate),
                   basal = field(BasalRate, v.basalRate), muscle = field(MuscleMass, v.muscleMass);
    const uint8_t bone = (personality_.unmeasured >> BoneMass & 1u) ? uint8_t{0xFF} : v.boneMass;
    switch (sinceStepOn_++ % 4) {
        case 0:  // user selected; whether it takes a profile from the display
            return {1,    id0,  id1, static_cast<uint8_t>(personality_.exchangesProfiles ? 0x03 : 0x01),
                    0xFF, 0xFF, lowByte(weight), highByte(weight)};
        case 1:
            return {2,         id0,       id1, 0xFF, lowByte(hydration), highByte(hydration),
                    lowByte(bodyFat), highByte(bodyFat)};
        case 2:
            return {3, id0, id1, 0xFF, lowByte(active), highByte(active), lowByte(basal),
                    highByte(basal)};
        default:
            return {4, id0, id1, 0xFF, 0xFF, lowByte(muscle), highByte(muscle), bone};
    }
}

SimPowerTrainer::SimPowerTrainer(uint16_t deviceNumber, MsClock clock)
    : SimLiveDevice(deviceNumber, 11, kPeriod, std::move(clock)) {}

void SimPowerTrainer::setHabit(Habit habit) {
    std::lock_guard<std::mutex> lock(mutex_);
    habit_ = habit;
}

void SimPowerTrainer::setCalibrationHabit(CalibrationHabit habit) {
    std::lock_guard<std::mutex> lock(mutex_);
    calibrationHabit_ = habit;
}

void SimPowerTrainer::setAnotherHeadUnit(bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    anotherHeadUnit_ = present;
}

void SimPowerTrainer::setAnotherHeadUnitAlongside(bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    alongside_ = present;
}

void SimPowerTrainer::setNumbersInStepWithHost(bool inStep) {
    std::lock_guard<std::mutex> lock(mutex_);
    inStep_ = inStep;
    countStartsAtNext_ = inStep;
}

void SimPowerTrainer::setErgLimit(uint16_t watts) {
    std::lock_guard<std::mutex> lock(mutex_);
    ergLimit_ = watts;
}

void SimPowerTrainer::setAnswersLate(bool late, int pages) {
    std::lock_guard<std::mutex> lock(mutex_);
    answersLate_ = late;
    latePages_ = pages;
}

void SimPowerTrainer::setLosesAnswers(bool loses) {
    std::lock_guard<std::mutex> lock(mutex_);
    losesAnswers_ = loses;
}

void SimPowerTrainer::setSpindownResults(bool sends) {
    std::lock_guard<std::mutex> lock(mutex_);
    spindownResults_ = sends;
}

int SimPowerTrainer::spindownsDone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spindownsDone_;
}

void SimPowerTrainer::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    spindownPagesLeft_ = resultRepeatsLeft_ = 0;
    late_.clear();
    silentPages_ = kRestartSilentPages;
    events_ = 0;
    accumulated_ = 0;
    ownNumber_ = 0;
    countStartsAtNext_ = false;
    lastAnswer_.reset();
    ++epoch_;
    eventsSinceStart_ = accumulatedSinceStart_ = 0;
    previousPowerPageMs_.reset();
}

std::vector<PowerPageSent> SimPowerTrainer::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimPowerTrainer::countedPower() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
}

double SimPowerTrainer::countedCrank() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crank_;
}

std::vector<SimPowerTrainer::Command> SimPowerTrainer::commandsHeard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

std::vector<SimPowerTrainer::Command> SimPowerTrainer::commandsAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

int SimPowerTrainer::calibrationsHeard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibrationsHeard_;
}

int SimPowerTrainer::calibrationsAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibrationsAnswered_;
}

uint16_t SimPowerTrainer::power() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return power_;
}

uint8_t SimPowerTrainer::eventCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

int SimPowerTrainer::manufacturerPagesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return manufacturerPagesSent_;
}

Bytes SimPowerTrainer::pageNow(uint64_t n, uint32_t nowMs) {
    if (silentPages_ > 0) {
        powerPageNext_ = --silentPages_ == 0;
        return {};
    }
    const bool powerPageNow = powerPageNext_;
    powerPageNext_ = false;
    for (auto& held : late_)
        --held.first;
    if (!powerPageNow && !late_.empty() && late_.front().first <= 0) {
        Bytes page = std::move(late_.front().second);
        late_.pop_front();
        return page;
    }
    // Its manufacturer page (this system's maker, hardware 2, model 1) in place of a power page:
    // the second page a receiver hears, then twice in a row every 65 pages.
    if (!powerPageNow && (n == 1 || n % kCommonPageEvery >= kCommonPageEvery - 2)) {
        ++manufacturerPagesSent_;
        return {80, 0xFF, 0xFF, 2, lowByte(kManufacturer), highByte(kManufacturer), 1, 0};
    }
    ++powerPages_;
    if (spindownPagesLeft_ > 0 && --spindownPagesLeft_ == 0) {
        ++spindownsDone_;
        resultRepeatsLeft_ = kSpindownResultRepeats;
    }
    if (!powerPageNow && resultRepeatsLeft_ > 0) {
        --resultRepeatsLeft_;
        return {kSpindownResult.begin(), kSpindownResult.end()};
    }
    if (!powerPageNow && anotherHeadUnit_ && powerPages_ % kOtherHeadUnitEvery == 0) {
        // The other head unit's command, carried out; its answer goes out in this page's place.
        Command c;
        c.fromAnotherHeadUnit = true;
        c.sequence = otherSequence_++;
        c.heardAtMs = nowMs;
        if (powerPages_ / kOtherHeadUnitEvery % 2) {
            const uint16_t watts = static_cast<uint16_t>(100 + powerPages_ % 300);
            c.opcode = 0x42;
            c.values = {lowByte(watts), highByte(watts), 0, 0};
        } else {
            const uint16_t grade = static_cast<uint16_t>(32768 + 328 * (powerPages_ % 7));
            c.opcode = 0x46;
            c.values = {lowByte(grade), highByte(grade), 0, 0};
        }
        heard_.push_back(c);
        return answerTo(c);
    }
    if (habit_ == Habit::RepeatsItsLastAnswer && lastAnswer_ && powerPages_ % kRepeatEvery == 0)
        return *lastAnswer_;
    ++events_;
    accumulated_ = static_cast<uint16_t>(accumulated_ + power_);
    // Its truth: the rider keeps its cadence between power pages (a restart's silence aside).
    ++eventsSinceStart_;
    accumulatedSinceStart_ += power_;
    counted_ += power_;
    if (previousPowerPageMs_)
        crank_ += kCadence * (static_cast<uint32_t>(nowMs - *previousPowerPageMs_) / 60000.0);
    previousPowerPageMs_ = nowMs;
    PowerPageSent sent;
    sent.atMs = nowMs;
    sent.epoch = epoch_;
    sent.events = eventsSinceStart_;
    sent.eventCount = events_;
    sent.accumulated = accumulatedSinceStart_;
    sent.power = power_;
    sent.cadence = kCadence;
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    return {0x10,
            events_,
            0xFF,
            static_cast<uint8_t>(kCadence),
            lowByte(accumulated_),
            highByte(accumulated_),
            lowByte(power_),
            highByte(power_)};
}

Bytes SimPowerTrainer::answerTo(Command& c) {
    c.took = c.values;
    if (c.opcode == 0x42) {
        power_ = static_cast<uint16_t>(c.values[0] | c.values[1] << 8);
        if (ergLimit_ && power_ > ergLimit_) {
            power_ = ergLimit_;
            c.took = {lowByte(power_), highByte(power_), 0, 0};
        }
    }
    if (c.opcode >= 0x40 && c.opcode <= 0x43)
        mode_ = static_cast<uint8_t>(c.opcode - 0x3F);
    if ((c.opcode == 0x49 || c.opcode == 0x5C) && spindownResults_ && !c.fromAnotherHeadUnit) {
        // A new spindown: the last one's result is said no more.
        spindownPagesLeft_ = kSpindownPages;
        resultRepeatsLeft_ = 0;
    }
    switch (habit_) {
        case Habit::EchoesNoNumber:
            c.answeredWith = kNoNumber;
            break;
        case Habit::NumbersOfItsOwn:
            c.answeredWith = ownNumber_++;
            break;
        default:
            c.answeredWith = c.sequence;
            break;
    }
    answered_.push_back(c);
    Bytes page{0xF0, c.opcode, 0x00, c.answeredWith, c.took[0], c.took[1], c.took[2], c.took[3]};
    if (c.opcode == 0x4A)
        page = {0xF0, 0x4A, 0x00, c.answeredWith, mode_, 0, 0, 0};
    return page;
}

std::vector<Bytes> SimPowerTrainer::answerNow(const Bytes& data, uint32_t nowMs) {
    if (silentPages_ > 0)
        return {};  // off
    if (data.size() >= 24 && data[0] == 0x48) {
        Command c{data[1], data[2], {data[16], data[17], data[18], data[19]}};
        c.heardAtMs = nowMs;
        if (countStartsAtNext_) {
            ownNumber_ = c.sequence;
            countStartsAtNext_ = false;
        }
        if (habit_ == Habit::NeverAnswers) {
            heard_.push_back(c);
            if (c.opcode == 0x42) {
                power_ = static_cast<uint16_t>(c.values[0] | c.values[1] << 8);
                if (ergLimit_ && power_ > ergLimit_)
                    power_ = ergLimit_;
            }
            if (c.opcode >= 0x40 && c.opcode <= 0x43)
                mode_ = static_cast<uint8_t>(c.opcode - 0x3F);
            return {};
        }
        std::vector<Bytes> pages;
        if (alongside_ && (c.opcode == 0x41 || c.opcode == 0x42 || c.opcode == 0x46)) {
            // The other head unit's command of the same kind, another value, just before.
            Command other{c.opcode, inStep_ ? c.sequence : otherSequence_++, c.values, true};
            other.heardAtMs = nowMs;
            other.values[0] = static_cast<uint8_t>(other.values[0] + 7);
            heard_.push_back(other);
            pages.push_back(answerTo(other));
        }
        const Bytes page = answerTo(c);
        heard_.push_back(c);
        if (losesAnswers_ && ownAnswers_++ % 2 == 1) {
            answered_.back().lostOnAir = true;
        } else {
            pages.push_back(page);
            if (habit_ == Habit::AnswersTwice)
                pages.push_back(page);
        }
        if (habit_ == Habit::RepeatsAnOlderAnswer && lastAnswer_)
            pages.push_back(*lastAnswer_);
        lastAnswer_ = page;
        if (answersLate_) {
            // Answers go out one a page once due: about that many periods from now.
            const uint32_t lateMs = static_cast<uint32_t>(latePages_) * kPeriod * 1000u / 32768u;
            for (auto& a : answered_)
                if (a.heardAtMs == nowMs)
                    a.answerLateMs = lateMs;
            for (Bytes& p : pages)
                late_.emplace_back(latePages_, std::move(p));
            return {};
        }
        return pages;
    }
    if (data.size() >= 8 && data[0] == 0x01) {
        ++calibrationsHeard_;
        if (calibrationHabit_ == CalibrationHabit::ConfirmsButNeverAnswers)
            return {};
        if (data[1] != 0xAA && data[1] != 0xAB)
            return {};
        ++calibrationsAnswered_;
        return {{0x01, 0xAC, 0x00, 0xFF, 0xFF, 0xFF, lowByte(kZeroOffset), highByte(kZeroOffset)}};
    }
    return {};
}

SimPowerMeter::Personality SimPowerMeter::Personality::draw(uint64_t seed) {
    Personality p;
    p.seed = seed;
    if (seed == 0)
        return p;
    std::mt19937_64 rng(seed ^ 0x90E3);
    p.withCadence = rng() % 2;
    p.restarts = rng() % 2;
    p.meanWatts = 90 + static_cast<int>(rng() % 200);
    p.coasts = p.withCadence && rng() % 2;
    static constexpr int kSilenceEvery[] = {0, 0, 0, 50};
    p.silenceEvery = kSilenceEvery[rng() % 4];
    p.silenceFor = p.silenceEvery ? 70 : 0;
    static constexpr Personality::PedalMetrics kPedalMetrics[] = {
        Personality::PedalMetrics::None, Personality::PedalMetrics::EachPedal,
        Personality::PedalMetrics::CombinedSmoothness};
    p.pedalMetrics = kPedalMetrics[rng() % 3];
    p.effectivenessKnown = rng() % 3 != 0;
    static constexpr Personality::PedalPower kPedalPower[] = {
        Personality::PedalPower::None, Personality::PedalPower::RightShare,
        Personality::PedalPower::UnnamedShare};
    p.pedalPower = kPedalPower[rng() % 3];
    // Drawn apart, so that what was drawn above stays the same for every seed.
    std::mt19937_64 more(seed ^ 0x70C4);
    static constexpr MainPage kMainPage[] = {MainPage::PowerOnly, MainPage::PowerOnly,
                                             MainPage::WheelTorque, MainPage::CrankTorque};
    p.mainPage = kMainPage[more() % 4];
    p.interleavesPowerOnly = p.torque() && more() % 2;
    p.stopsCounting = more() % 2;
    p.coasts = p.coasts || p.stopsCounting;
    p.cyclesNearTheTurn = more() % 3 == 0;
    p.cycleAfter = 6 + static_cast<int>(more() % 10);
    // A third of the power-only meters count crank torque frequency instead: a crank that stands
    // while its rider coasts, its zero offset told meanwhile.
    std::mt19937_64 ctf(seed ^ 0x2020);
    if (p.mainPage == MainPage::PowerOnly && ctf() % 3 == 0) {
        p.mainPage = MainPage::CrankTorqueFrequency;
        p.slope = static_cast<uint16_t>(100 + ctf() % 401);
        p.zeroOffset = static_cast<uint16_t>(400 + ctf() % 300);
        p.coasts = true;
        p.interleavesPowerOnly = false;
    }
    std::mt19937_64 background(seed ^ 0x5051);
    p.backgroundPages = background() % 3 != 0;
    return p;
}

std::string SimPowerMeter::Personality::describe() const {
    return std::string(mainPage == MainPage::WheelTorque   ? "wheel torque pages"
                       : mainPage == MainPage::CrankTorque ? "crank torque pages"
                       : mainPage == MainPage::CrankTorqueFrequency
                           ? "crank torque frequency pages (slope " + std::to_string(slope) +
                                 "/10 Nm/Hz, zero offset " + std::to_string(zeroOffset) + " Hz)"
                           : "power-only pages") +
           (torque() && interleavesPowerOnly ? " with power-only pages between" : "") +
           ", about " + std::to_string(meanWatts) + " W, " +
           std::string(withCadence ? "cadence" : "cadence invalid") +
           (coasts ? ", coasts now and then (cadence invalid meanwhile)" : "") +
           (stopsCounting ? ", its event count stops while coasting (its page repeated)" : "") +
           (restarts ? ", restarts its counts after a silence" : "") +
           (cyclesNearTheTurn ? ", power cycled " + std::to_string(cycleAfter) +
                                    " s after its first page, just short of its counts' turn"
                              : "") +
           (silenceEvery ? ", out of reach " + std::to_string(silenceFor) + " s after every " +
                               std::to_string(silenceEvery) + " s"
                         : "") +
           (pedalMetrics == PedalMetrics::EachPedal ? ", each pedal's smoothness"
            : pedalMetrics == PedalMetrics::CombinedSmoothness ? ", both pedals' smoothness together"
                                                                : "") +
           (pedalMetrics != PedalMetrics::None && !effectivenessKnown
                ? " (torque effectiveness not available)"
                : "") +
           (backgroundPages ? ", its maker's, product and battery pages in place of its main page"
                            : "") +
           (pedalPower == PedalPower::RightShare     ? ", the right pedal's share of the power"
            : pedalPower == PedalPower::UnnamedShare ? ", a pedal's share of the power (side not named)"
                                                     : "");
}

SimPowerMeter::SimPowerMeter(uint16_t deviceNumber, MsClock clock, Personality personality)
    : SimLiveDevice(deviceNumber, 11, kPeriod, std::move(clock)),
      personality_(personality),
      startMs_(nowMs()) {
    startTorque(0);
}

std::vector<SimPowerMeter::Sent> SimPowerMeter::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

uint64_t SimPowerMeter::countedPower() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counted_;
}

double SimPowerMeter::countedCrank() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return personality_.mainPage == Personality::MainPage::CrankTorque ||
                   personality_.mainPage == Personality::MainPage::CrankTorqueFrequency
               ? static_cast<double>(countedCrankEvents_)
               : crank_;
}

double SimPowerMeter::countedTorque() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedTorque_;
}

uint64_t SimPowerMeter::countedWheel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countedWheel_;
}

std::vector<SimPowerMeter::PedalSent> SimPowerMeter::pedalSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {pedalSent_.begin(), pedalSent_.end()};
}

std::vector<uint32_t> SimPowerMeter::offsetsTold() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offsetsTold_;
}

// The rider: about its mean power, rising and falling over half a minute, at about 85 rpm and
// 30 km/h; one who coasts stops pedalling for the last 6 s of every 25 s (and stands still
// meanwhile on a wheel torque meter whose count stops).
bool SimPowerMeter::coastingAt(double t) const {
    return personality_.coasts && std::fmod(t, 25.0) >= 19.0;
}

int SimPowerMeter::powerAt(double t) const {
    return coastingAt(t)
               ? 0
               : static_cast<int>(std::lround(personality_.meanWatts + 60 * std::sin(t / 15.0)));
}

int SimPowerMeter::cadenceAt(double t) const {
    return static_cast<int>(std::lround(85 + 10 * std::sin(t / 20.0)));
}

double SimPowerMeter::speedAt(double t) const {
    return 8.3 + 1.2 * std::sin(t / 23.0);
}

double SimPowerMeter::turnsAt(double t) const {
    return personality_.mainPage == Personality::MainPage::WheelTorque ? speedAt(t) / kWheelMetres
                                                                        : cadenceAt(t) / 60.0;
}

bool SimPowerMeter::standsAt(double t) const {
    // The crank stands while the rider coasts; the wheel only when the rider stops.
    return coastingAt(t) && (personality_.mainPage == Personality::MainPage::CrankTorque ||
                             personality_.mainPage == Personality::MainPage::CrankTorqueFrequency ||
                             personality_.stopsCounting);
}

void SimPowerMeter::startTorque(double t) {
    // After it starts its first event comes a moment and a revolution later, its event time
    // (and the torque of that slow first revolution) counted from the start.
    torque_ = {};
    torque_.epochStart = t;
    torque_.lastEvent = t;
    torque_.previousEvent = t;
    torque_.nextEvent = t + 0.5 + 1.0 / turnsAt(t + 0.5);
}

void SimPowerMeter::advanceTorque(TorqueCounts& c, double t, bool count) {
    constexpr double kTwoPi = 6.283185307179586;
    while (c.nextEvent <= t) {
        const double at = c.nextEvent;
        if (standsAt(at)) {
            // No revolution until the stop ends; the next then takes a whole turn's time.
            const double resume = std::floor(at / 25.0) * 25.0 + 25.0;
            c.lastEvent = std::max(c.lastEvent, resume);  // where the revolution's torque starts
            c.nextEvent = resume + 1.0 / turnsAt(resume);
            c.lastPower = 0;
            continue;
        }
        // The revolution's torque: what gives its power over the time it took.
        const int power = powerAt(at);
        const double torqueNm = power * (at - c.lastEvent) / kTwoPi;
        const auto torque = static_cast<uint64_t>(std::llround(torqueNm * 32));
        // Its torque ticks run at the zero offset all the while, and faster with the torque
        // while the crank turns.
        c.ticks += personality_.zeroOffset * (at - c.previousEvent) +
                   torqueNm * personality_.slope / 10.0 * (at - c.lastEvent);
        c.torqueSeconds += torqueNm * (at - c.lastEvent);
        c.time2000 = static_cast<uint64_t>(std::llround((at - c.epochStart) * 2000));
        c.previousEvent = at;
        ++c.events;
        ++c.revolutions;
        c.period = static_cast<uint64_t>(std::llround((at - c.epochStart) * 2048));
        c.torque += torque;
        c.lastPower = power;
        c.lastCadence = cadenceAt(at);
        c.lastEvent = at;
        c.nextEvent = at + 1.0 / turnsAt(at);
        if (count) {
            countedTorque_ += torque / 32.0;
            counted_ += static_cast<uint64_t>(power);
            if (personality_.mainPage == Personality::MainPage::WheelTorque)
                ++countedWheel_;
            else
                ++countedCrankEvents_;
        }
    }
}

void SimPowerMeter::noteRepeatOfLast(bool powerOnly, uint32_t now) {
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
        if ((it->page == 0x10) == powerOnly) {
            Sent again = *it;
            again.atMs = now;
            again.repeated = true;
            sent_.push_back(again);
            break;
        }
    if (sent_.size() > 1000)
        sent_.pop_front();
}

void SimPowerMeter::planCycle(uint32_t now) {
    cycleAtMs_ = now + static_cast<uint32_t>(personality_.cycleAfter) * 1000u;
    const double periodMs = kPeriod * 1000.0 / 32768.0;
    // Its counts at the cycle, were they to start from 0 now: the rider is the same whatever
    // they start from.
    const double from = static_cast<uint32_t>(now - startMs_) / 1000.0;
    const double to = static_cast<uint32_t>(*cycleAtMs_ - startMs_) / 1000.0;
    TorqueCounts c = torque_;
    advanceTorque(c, to, false);
    uint64_t events = 0, accumulated = 0;
    const bool everyPage = !personality_.torque();
    for (double at = from; at < to; at += periodMs / 1000.0 * (everyPage ? 1 : 5)) {
        ++events;
        accumulated += static_cast<uint64_t>(powerAt(at));
    }
    // Just short of the turn: the event counts at 253 (a power-only meter's, counted by time,
    // may lie a page either side) and 255, the event time 30/2048 s, the torque 1000/32 Nm and
    // the accumulated power 4000 W short of theirs.
    auto shortOf = [](uint64_t turn, uint64_t counted, uint64_t by) {
        return (turn * 4 - counted % turn - by) % turn;
    };
    offsets_.events = shortOf(256, events_ + events, 3);
    offsets_.accumulated = shortOf(65536, accumulated_ + accumulated, 4000);
    offsets_.tEvents = shortOf(256, c.events, 1);
    offsets_.revolutions = shortOf(256, c.revolutions, 1);
    offsets_.period = shortOf(65536, c.period, 30);
    offsets_.torque = shortOf(65536, c.torque, 1000);
    offsets_.time2000 = shortOf(65536, c.time2000, 60);
    offsets_.ticks = shortOf(65536, static_cast<uint64_t>(c.ticks), 1000);
}

Bytes SimPowerMeter::pageNow(uint64_t n, uint32_t now) {
    // Back from a silence (more than two seconds since any page of its own): the next power page
    // tells whether it started again, whatever page comes first.
    if (lastPageMs_ && static_cast<uint32_t>(now - *lastPageMs_) > 2000)
        backFromSilence_ = true;
    Bytes page = makePage(n, now);
    if (!page.empty())
        lastPageMs_ = now;
    return page;
}

Bytes SimPowerMeter::makePage(uint64_t n, uint32_t now) {
    const auto& p = personality_;
    if (p.silenceEvery > 0 &&
        static_cast<uint32_t>(now - startMs_) % static_cast<uint32_t>((p.silenceEvery + p.silenceFor) * 1000) >=
            static_cast<uint32_t>(p.silenceEvery * 1000))
        return {};  // out of reach: nothing heard; it counts on, and the silence shows at the next page
    bool cycledNow = false;
    if (p.cyclesNearTheTurn && !cycled_) {
        if (!cycleAtMs_)
            planCycle(now);
        if (!offUntilMs_ && static_cast<int32_t>(now - *cycleAtMs_) >= 0) {
            // Its power fails: it counts nothing after the moment planned, sends what it
            // counted up to then once more, and is off for a moment.
            offUntilMs_ = now + kCycleSilenceMs;
            const double at = static_cast<uint32_t>(*cycleAtMs_ - startMs_) / 1000.0;
            return p.mainPage == Personality::MainPage::CrankTorqueFrequency ? ctfPage(now, at)
                   : p.torque()                                              ? torquePage(now, at)
                                    : powerOnlyPage(now, at, false);
        }
        if (offUntilMs_ && static_cast<int32_t>(now - *offUntilMs_) < 0)
            return {};  // switched off: nothing heard meanwhile
        cycledNow = offUntilMs_.has_value();
    }
    if (p.backgroundPages && n % kBackgroundEvery == kBackgroundEvery / 2)
        return backgroundPage(now);
    if (p.pedalMetrics != Personality::PedalMetrics::None && n % 5 == 4) {
        // The pedals' page in place of a power page: the power events of this period go out
        // with the next one. Values in half-percents, as the page holds them.
        using Metrics = Personality::PedalMetrics;
        const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
        auto half = [](double percent) {
            return static_cast<uint8_t>(std::lround(percent * 2));
        };
        const uint8_t leftTorque = half(78 + 8 * std::sin(t / 17.0));
        const uint8_t rightTorque = half(72 + 8 * std::sin(t / 19.0));
        const uint8_t leftSmooth = half(24 + 4 * std::sin(t / 13.0));
        const uint8_t rightSmooth = half(21 + 4 * std::sin(t / 11.0));
        const bool combined = p.pedalMetrics == Metrics::CombinedSmoothness;
        PedalSent sent;
        sent.atMs = now;
        if (p.effectivenessKnown) {
            sent.leftTorque = leftTorque / 2.0;
            sent.rightTorque = rightTorque / 2.0;
        }
        sent.leftSmoothness = leftSmooth / 2.0;
        if (!combined)
            sent.rightSmoothness = rightSmooth / 2.0;
        pedalSent_.push_back(sent);
        if (pedalSent_.size() > 200)
            pedalSent_.pop_front();
        return {0x13,
                ++pedalEvents_,
                p.effectivenessKnown ? leftTorque : uint8_t{0xFF},
                p.effectivenessKnown ? rightTorque : uint8_t{0xFF},
                leftSmooth,
                combined ? uint8_t{0xFE} : rightSmooth,
                0xFF,
                0xFF};
    }
    const bool startsAgain = startsAgainNow(backFromSilence_ && personality_.restarts) || cycledNow;
    backFromSilence_ = false;
    const double t = static_cast<uint32_t>(now - startMs_) / 1000.0;
    if (startsAgain) {
        // Back from a silence as a meter that started again: every count from 0 (a power cycle
        // started them when it came on again).
        if (cycledNow) {
            cycled_ = true;
            offsets_ = {};
        }
        events_ = accumulated_ = 0;
        ++epoch_;
        lastPowerOnly_.reset();
        lastTorque_.reset();
        // The torque counts start again now, and have counted nothing since its power failed.
        if (!cycledNow)
            advanceTorque(torque_, t, true);
        startTorque(t);
    }
    if (p.mainPage == Personality::MainPage::CrankTorqueFrequency)
        return ctfPage(now, t);
    if (p.torque() && !(p.interleavesPowerOnly && n % 5 == 2))
        return torquePage(now, t);
    return powerOnlyPage(now, t, startsAgain);
}

Bytes SimPowerMeter::powerOnlyPage(uint32_t now, double t, bool startsAgain) {
    const bool coasting = coastingAt(t);
    const bool main = !personality_.torque();
    if (coasting && personality_.stopsCounting && lastPowerOnly_) {
        // Its count stopped: its last page again, unchanged, and no time counted meanwhile.
        noteRepeatOfLast(true, now);
        previousMs_ = now;
        return *lastPowerOnly_;
    }
    const uint32_t sincePrevious = previousMs_ ? static_cast<uint32_t>(now - *previousMs_) : 0;
    previousMs_ = now;
    const int power = powerAt(t);
    const int cadence = cadenceAt(t);
    const bool cadenceSent = personality_.withCadence && !coasting;
    // A power-only meter counts an event every period, heard or not: out of reach for a while,
    // it comes back with the events (and their power) of the periods no one heard, up to whole
    // turns of its 8-bit event count. A torque meter's power-only page between its torque pages
    // is an update of its own.
    const double periodMs = kPeriod * 1000.0 / 32768.0;
    const auto events =
        startsAgain || !main
            ? uint64_t{1}
            : std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(sincePrevious / periodMs)));
    events_ += events;
    accumulated_ += events * static_cast<uint64_t>(power);
    if (main) {
        counted_ += events * static_cast<uint64_t>(power);
        if (cadenceSent)
            crank_ += cadence * (sincePrevious / 60000.0);
    }
    Sent sent;
    sent.atMs = now;
    sent.epoch = epoch_;
    sent.events = events_;
    sent.eventCount = lowByte(events_ + offsets_.events);
    sent.accumulated = accumulated_;
    sent.power = power;
    if (cadenceSent)
        sent.cadence = cadence;
    // The rider's right leg gives about half the power, a little more or less over a minute.
    const auto share = static_cast<uint8_t>(std::lround(50 + 4 * std::sin(t / 37.0)));
    using PedalPower = Personality::PedalPower;
    sent.pedalPower = personality_.pedalPower == PedalPower::RightShare     ? uint8_t(0x80 | share)
                      : personality_.pedalPower == PedalPower::UnnamedShare ? share
                                                                            : uint8_t{0xFF};
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    const uint64_t accumulated = accumulated_ + offsets_.accumulated;
    lastPowerOnly_ = Bytes{0x10,
                           sent.eventCount,
                           sent.pedalPower,
                           cadenceSent ? static_cast<uint8_t>(cadence) : uint8_t{0xFF},
                           lowByte(accumulated),
                           highByte(accumulated),
                           lowByte(static_cast<uint64_t>(power)),
                           highByte(static_cast<uint64_t>(power))};
    return *lastPowerOnly_;
}

Bytes SimPowerMeter::torquePage(uint32_t now, double t) {
    auto& c = torque_;
    const uint64_t before = c.events;
    advanceTorque(c, t, true);
    const bool wheel = personality_.mainPage == Personality::MainPage::WheelTorque;
    const uint32_t sincePrevious =
        previousTorqueMs_ ? static_cast<uint32_t>(now - *previousTorqueMs_) : 0;
    previousTorqueMs_ = now;
    if (c.events == before && standsAt(t) && personality_.stopsCounting && lastTorque_) {
        // Its count stopped: its last page again, unchanged.
        noteRepeatOfLast(false, now);
        return *lastTorque_;
    }
    // The cadence the rider turns now (none while coasting), or "invalid".
    const int cadence = coastingAt(t) ? 0 : cadenceAt(t);
    const bool cadenceSent = personality_.withCadence;
    // The crank revolutions a wheel torque meter's cadence tells, over the time since its last
    // page.
    if (wheel && cadenceSent && cadence > 0)
        crank_ += cadence * (sincePrevious / 60000.0);
    Sent sent;
    sent.atMs = now;
    sent.page = wheel ? 0x11 : 0x12;
    sent.epoch = epoch_;
    sent.events = c.events;
    sent.revolutions = c.revolutions;
    sent.period = c.period;
    sent.torque = c.torque;
    sent.eventCount = lowByte(c.events + offsets_.tEvents);
    sent.power = c.lastPower;
    if (cadenceSent && cadence > 0)
        sent.cadence = cadence;
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    const uint64_t period = c.period + offsets_.period;
    const uint64_t torque = c.torque + offsets_.torque;
    lastTorque_ = Bytes{sent.page,
                        sent.eventCount,
                        lowByte(c.revolutions + offsets_.revolutions),
                        cadenceSent ? static_cast<uint8_t>(cadence) : uint8_t{0xFF},
                        lowByte(period),
                        highByte(period),
                        lowByte(torque),
                        highByte(torque)};
    return *lastTorque_;
}

Bytes SimPowerMeter::zeroOffsetPage(uint32_t now) {
    offsetsTold_.push_back(now);
    if (offsetsTold_.size() > 200)
        offsetsTold_.erase(offsetsTold_.begin());
    const uint16_t offset = personality_.zeroOffset;
    return {0x01, 0x10, 0x01, 0xFF, 0xFF, 0xFF, highByte(offset), lowByte(offset)};
}

std::vector<Bytes> SimPowerMeter::answerNow(const Bytes& data, uint32_t nowMs) {
    // A manual zero: a crank torque frequency meter answers with the offset it measures.
    if (personality_.mainPage == Personality::MainPage::CrankTorqueFrequency &&
        data.size() >= 2 && data[0] == 0x01 && data[1] == 0xAA)
        return {zeroOffsetPage(nowMs)};
    return {};
}

Bytes SimPowerMeter::ctfPage(uint32_t now, double t) {
    auto& c = torque_;
    const uint64_t before = c.events;
    advanceTorque(c, t, true);
    if (c.events == before && standsAt(t) && lastTorque_) {
        // The crank stands: its zero offset now and then, else its last page again, unchanged.
        if (++standingPages_ % 4 == 0)
            return zeroOffsetPage(now);
        noteRepeatOfLast(false, now);
        return *lastTorque_;
    }
    Sent sent;
    sent.atMs = now;
    sent.page = 0x20;
    sent.epoch = epoch_;
    sent.events = c.events;
    sent.revolutions = c.revolutions;
    sent.time2000 = c.time2000;
    sent.torqueSeconds = c.torqueSeconds;
    sent.eventCount = lowByte(c.events + offsets_.tEvents);
    sent.power = c.lastPower;
    sent_.push_back(sent);
    if (sent_.size() > 1000)
        sent_.pop_front();
    const uint16_t slope = personality_.slope;
    const uint64_t time = c.time2000 + offsets_.time2000;
    const uint64_t ticks = static_cast<uint64_t>(c.ticks) + offsets_.ticks;
    lastTorque_ = Bytes{0x20,         sent.eventCount, highByte(slope), lowByte(slope),
                        highByte(time), lowByte(time), highByte(ticks), lowByte(ticks)};
    return *lastTorque_;
}

Bytes SimPowerMeter::backgroundPage(uint32_t now) {
    // The events of this period go out with the next main page, as with a pedal page.
    const uint32_t serial = 0x00C0FFEEu ^ deviceNumber();
    const auto operating = static_cast<uint32_t>(now - startMs_) / 2000u;  // in 2 s
    switch (backgroundSent_++ % 3) {
        case 0:
            return {0x50, 0xFF, 0xFF, 3, lowByte(kManufacturer), highByte(kManufacturer), 7, 0};
        case 1:
            return {0x51, 0xFF, 0xFF, 12, lowByte(serial), highByte(serial),
                    static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24)};
        default:
            // Its one battery, 3.05 V and good, its operating time in 2 s units.
            return {0x52, 0xFF, 0xFF, lowByte(operating), highByte(operating),
                    static_cast<uint8_t>(operating >> 16), 0x0D, 0xA3};
    }
}

}  // namespace simant
