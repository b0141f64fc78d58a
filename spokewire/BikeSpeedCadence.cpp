#include "spokewire/BikeSpeedCadence.h"

#include "spokewire/Output.h"

namespace spokewire {

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool isBroadcast(uint8_t event) {
    return event == 0x9A || event == 0x9D || event == 0xA3;
}

// Metres per hour from r wheel revolutions in t/1024 s.
uint32_t speedFrom(uint32_t revolutions, uint16_t circumference, uint16_t time) {
    return revolutions * (circumference / 10u) * 36864u / time;
}

}  // namespace

void BackgroundPages::decode(uint8_t page, const uint8_t* payload) {
    switch (page) {
        case 1:
            operatingTime =
                static_cast<uint32_t>(payload[1] | (payload[2] << 8) | (payload[3] << 16));
            break;
        case 2:
            manufacturerId = payload[1];
            serialNumber = le16(payload + 2);
            break;
        case 3:
            hardwareVersion = payload[1];
            softwareVersion = payload[2];
            modelNumber = payload[3];
            break;
        default:
            break;
    }
}

void BackgroundPages::write(uint8_t page, uint16_t device, const std::string& name,
                            int channel) const {
    const std::string deviceText = std::to_string(device);
    switch (page) {
        case 1:
            Output::WriteBatteryDetails(device, name,
                                        std::to_string(operatingTime * 2 / 3600) + "h", channel);
            break;
        case 2:
        case 3:
            Output::WriteManufacturerDetails(device, name, std::to_string(manufacturerId),
                                             std::to_string(modelNumber),
                                             std::to_string(hardwareVersion), deviceText, channel);
            Output::WriteSoftwareDetails(device, name, std::to_string(serialNumber),
                                         std::to_string(softwareVersion), deviceText, channel);
            break;
        default:
            break;
    }
}

// --- revolution counts and their lines

uint32_t RevolutionCounter::take(uint16_t eventTime, uint16_t revolutionCount) {
    time = eventTime;
    count = revolutionCount;
    if (count == previousCount) {
        if (++noEventCount >= 16)
            stopped = 1;
        return 0;
    }
    noEventCount = 0;
    stopped = 0;
    return static_cast<uint16_t>(count - previousCount);
}

void CadenceLines::write(const RevolutionCounter& crank, uint32_t revolutions, uint16_t device,
                         const char* name, int channel) {
    if (revolutions != 0) {
        const uint16_t time = crank.elapsed();
        if (time != 0)
            cadence = static_cast<uint8_t>(revolutions * 61440u / time);
        Output::WriteCadence(device, name, cadence, crank.count, false, channel);
    }
    if (crank.stopped == 1)
        Output::WriteCadence(device, name, 0, crank.count, true, channel);
}

void SpeedLines::write(const RevolutionCounter& wheel, uint32_t revolutions, uint16_t circumference,
                       uint16_t device, const char* name, int channel) {
    if (revolutions != 0) {
        const uint16_t time = wheel.elapsed();
        revolutionTotal += revolutions;
        if (circumference != 0 && time != 0)
            speed = speedFrom(revolutions, circumference, time);
        distance = revolutionTotal * (circumference / 10u);
        Output::WriteSpeed(device, name, static_cast<int>(speed),
                           static_cast<int>(distance - distanceAtLine), wheel.count, false,
                           channel);
        distanceAtLine = distance;
    }
    if (wheel.stopped == 1)
        Output::WriteSpeed(device, name, 0, 0, wheel.count, true, channel);
}

// --- cadence

void BikeCadenceDisplay::InitializeSim() {
    pageState.reset();
    paged = false;
    crank = RevolutionCounter();
    lines = CadenceLines();
    background = BackgroundPages();
    setChannel(0);
    setDeviceNum(0);
}

void BikeCadenceDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcast(event))
        HandleReceive(payload);
}

void BikeCadenceDisplay::HandleReceive(const uint8_t* payload) {
    PageToggle::Result toggle = pageState.check(payload[0]);
    if (toggle == PageToggle::First)
        crank.startAt(le16(payload + 4), le16(payload + 6));
    paged = toggle == PageToggle::Paged;
    const uint8_t page = payload[0] & 0x7F;
    const uint32_t revolutions = crank.take(le16(payload + 4), le16(payload + 6));
    if (paged)
        background.decode(page, payload);
    lines.write(crank, revolutions, deviceNum(), "cadence", channel());
    UpdateDisplay(page);
    crank.settle();
}

void BikeCadenceDisplay::UpdateDisplay(uint8_t page) {
    if (paged)
        background.write(page, deviceNum(), "cd", channel());
}

// --- speed

void BikeSpeedDisplay::InitializeSim() {
    pageState.reset();
    paged = false;
    wheel = RevolutionCounter();
    lines = SpeedLines();
    background = BackgroundPages();
    setChannel(0);
    setDeviceNum(0);
    setWheelCirc(0);
}

void BikeSpeedDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcast(event))
        HandleReceive(payload);
}

void BikeSpeedDisplay::HandleReceive(const uint8_t* payload) {
    PageToggle::Result toggle = pageState.check(payload[0]);
    if (toggle == PageToggle::First)
        wheel.startAt(le16(payload + 4), le16(payload + 6));
    paged = toggle == PageToggle::Paged;
    const uint8_t page = payload[0] & 0x7F;
    const uint32_t revolutions = wheel.take(le16(payload + 4), le16(payload + 6));
    if (paged)
        background.decode(page, payload);
    lines.write(wheel, revolutions, wheelCirc(), deviceNum(), "speed", channel());
    UpdateDisplay(page);
    wheel.settle();
}

void BikeSpeedDisplay::UpdateDisplay(uint8_t page) {
    if (paged)
        background.write(page, deviceNum(), "sp", channel());
}

// --- speed and cadence

void BikeSpdCadDisplay::InitializeSim() {
    initialised = 0;
    crank = wheel = RevolutionCounter();
    cadenceLines = CadenceLines();
    speedLines = SpeedLines();
    setChannel(0);
    setDeviceNum(0);
    setWheelCirc(0);
}

void BikeSpdCadDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcast(event))
        HandleReceive(payload);
}

void BikeSpdCadDisplay::HandleReceive(const uint8_t* payload) {
    if (!initialised) {
        crank.startAt(le16(payload), le16(payload + 2));
        wheel.startAt(le16(payload + 4), le16(payload + 6));
        initialised = 1;
    }
    const uint32_t crankRevolutions = crank.take(le16(payload), le16(payload + 2));
    const uint32_t wheelRevolutions = wheel.take(le16(payload + 4), le16(payload + 6));
    cadenceLines.write(crank, crankRevolutions, deviceNum(), "cadence2", channel());
    speedLines.write(wheel, wheelRevolutions, wheelCirc(), deviceNum(), "speed2", channel());
    crank.settle();
    wheel.settle();
}

}  // namespace spokewire
