#include "spokewire/BikeSpeedCadence.h"

#include <algorithm>
#include <limits>

#include "spokewire/Output.h"
#include "spokewire/PageBytes.h"

namespace spokewire {

namespace {

// Metres per hour from r wheel revolutions of a wheel of the given circumference (mm) in t/1024 s.
uint32_t speedFrom(uint32_t revolutions, uint16_t circumference, uint32_t time) {
    const uint64_t speed = uint64_t{revolutions} * circumference * 36864u / (uint64_t{time} * 10u);
    return static_cast<uint32_t>(std::min<uint64_t>(speed, std::numeric_limits<int32_t>::max()));
}

// Revolutions per minute of the crank's last turns, held at 255 (the most an 8-bit cadence
// holds; not wrapped to a small one); the value before when no time passed, none when the time
// they took is not known.
std::optional<uint8_t> cadenceOf(const RevolutionEvents& crank, std::optional<uint8_t> before) {
    const auto span = crank.span();
    if (!span)
        return std::nullopt;
    if (*span == 0)
        return before;
    return static_cast<uint8_t>(
        std::min<uint64_t>(uint64_t{crank.revolutions()} * 61440u / *span, 255));
}

// The cadence line of new crank turns, and a zero line for every message once it stopped. A
// cadence not known is the field's -1.
void writeCadenceLines(uint16_t device, const char* keyword, const RevolutionEvents& crank,
                       bool turned, std::optional<uint8_t>& cadence, int channel) {
    if (turned) {
        cadence = cadenceOf(crank, cadence);
        Output::WriteCadence(device, keyword, cadence ? *cadence : Output::kAbsent, crank.count(),
                             false, channel);
    }
    if (crank.stopped())
        Output::WriteCadence(device, keyword, 0, crank.count(), true, channel);
}

// The speed line of new wheel turns, and a zero line for every message once it stopped. A speed
// not known is -1.
void writeSpeedLines(uint16_t device, const char* keyword, const RevolutionEvents& wheel,
                     bool turned, WheelDistance& travel, uint16_t circumference, int channel) {
    if (turned) {
        const int travelled = travel.advance(wheel, circumference);
        Output::WriteSpeed(device, keyword, travel.speed ? static_cast<int>(*travel.speed) : -1,
                           travelled, wheel.count(), false, channel);
    }
    if (wheel.stopped())
        Output::WriteSpeed(device, keyword, 0, 0, wheel.count(), true, channel);
}

}  // namespace

bool RevolutionEvents::next(uint16_t count, uint16_t time, const Arrival& at) {
    count_ = count;
    // A count that fell after a silence, or that moved by more than a wheel turns meanwhile
    // (a sensor started again while heard steadily), was started again.
    const uint16_t counted = static_cast<uint16_t>(count - previousCount_);
    const bool startedAgain =
        (count < previousCount_ &&
         silentBetween(interval_.lastArrival(), at, interval_.period())) ||
        !couldCount(counted, kMostRevolutionsPerSecond, interval_.lastArrival(), at,
                    interval_.period());
    const bool turned = count != previousCount_ && !startedAgain;
    if (startedAgain) {
        // Its time is a revolution's once it has counted one since it started.
        interval_.startAgain(time, at, count != 0);
    }
    if (!turned) {
        if (!startedAgain)
            interval_.same(at);
        if (++quietMessages_ >= 16)
            stopped_ = true;
    } else {
        quietMessages_ = 0;
        stopped_ = false;
        revolutions_ = static_cast<uint16_t>(count - previousCount_);
        span_ = interval_.next(time, at);
    }
    previousCount_ = count;
    return turned;
}

int WheelDistance::advance(const RevolutionEvents& wheel, uint16_t circumference) {
    revolutionTotal += wheel.revolutions();
    const auto span = wheel.span();
    if (circumference == 0)
        speed = 0;  // reads 0 until the host gives a wheel circumference
    else if (!span)
        speed.reset();
    else if (*span != 0)
        speed = speedFrom(wheel.revolutions(), circumference, *span);
    // The whole centimetres of the distance so far, from the whole millimetres of the wheel: the
    // lines' distances add up to the distance travelled, not to a wheel cut to centimetres.
    distance = static_cast<uint32_t>(uint64_t{revolutionTotal} * circumference / 10u);
    const int travelled = static_cast<int>(distance - distanceAtLine);
    distanceAtLine = distance;
    return travelled;
}

// --- cadence or speed

void RevolutionSensorDisplay::InitializeSim() {
    pageState.reset();
    paged = false;
    seedNext = false;
    events = RevolutionEvents(period_);
    background = BackgroundPages();
    resetSensor();
    setChannel(0);
    setDeviceNum(0);
}

void RevolutionSensorDisplay::restartDecoding() {
    events = RevolutionEvents(period_);
    seedNext = true;
    forgetMeasures();
}

void RevolutionSensorDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcastEvent(event))
        HandleReceive(payload);
}

void RevolutionSensorDisplay::HandleReceive(const uint8_t* payload) {
    const uint16_t time = le16(payload + 4), count = le16(payload + 6);
    PageToggle::Result toggle = pageState.check(payload[0]);
    if (toggle == PageToggle::First || seedNext)
        events.start(count, time, arrived);
    seedNext = false;
    paged = toggle == PageToggle::Paged;
    const uint8_t page = payload[0] & 0x7F;
    if (paged)
        background.decode(page, payload);
    writeLines(events.next(count, time, arrived));
    UpdateDisplay(page);
}

void RevolutionSensorDisplay::UpdateDisplay(uint8_t page) {
    if (paged)
        background.write(page, deviceNum(), backgroundName_, channel());
}

void BikeCadenceDisplay::writeLines(bool turned) {
    writeCadenceLines(deviceNum(), "cadence", events, turned, cadence, channel());
}

void BikeSpeedDisplay::resetSensor() {
    forgetMeasures();
    setWheelCirc(0);
}

void BikeSpeedDisplay::writeLines(bool turned) {
    writeSpeedLines(deviceNum(), "speed", events, turned, travel, wheelCirc(), channel());
}

// --- speed and cadence

void BikeSpdCadDisplay::InitializeSim() {
    initialised = false;
    crank = wheel = RevolutionEvents(kPeriod);
    cadence = 0;
    travel = WheelDistance();
    setChannel(0);
    setDeviceNum(0);
    setWheelCirc(0);
}

void BikeSpdCadDisplay::restartDecoding() {
    initialised = false;
    crank = wheel = RevolutionEvents(kPeriod);
    cadence = 0;
    travel = WheelDistance();
}

void BikeSpdCadDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcastEvent(event))
        HandleReceive(payload);
}

void BikeSpdCadDisplay::HandleReceive(const uint8_t* payload) {
    const uint16_t crankTime = le16(payload), crankCount = le16(payload + 2);
    const uint16_t wheelTime = le16(payload + 4), wheelCount = le16(payload + 6);
    if (!initialised) {
        crank.start(crankCount, crankTime, arrived);
        wheel.start(wheelCount, wheelTime, arrived);
        initialised = true;
    }
    const uint16_t device = deviceNum();
    const int channel = this->channel();
    const bool crankTurned = crank.next(crankCount, crankTime, arrived);
    writeCadenceLines(device, "cadence2", crank, crankTurned, cadence, channel);
    const bool wheelTurned = wheel.next(wheelCount, wheelTime, arrived);
    writeSpeedLines(device, "speed2", wheel, wheelTurned, travel, wheelCirc(), channel);
}

}  // namespace spokewire
