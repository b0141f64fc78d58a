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

// --- cadence

void BikeCadenceDisplay::InitializeSim() {
    pageState.reset();
    paged = false;
    revolutionCount = previousRevolutionCount = 0;
    eventTime = previousEventTime = 0;
    stopped = 0;
    cadence = 0;
    noEventCount = 0;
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
    if (toggle == PageToggle::First) {
        previousEventTime = le16(payload + 4);
        previousRevolutionCount = le16(payload + 6);
    }
    paged = toggle == PageToggle::Paged;
    const uint8_t page = payload[0] & 0x7F;
    revolutionCount = le16(payload + 6);
    eventTime = le16(payload + 4);
    if (paged)
        background.decode(page, payload);

    if (revolutionCount == previousRevolutionCount) {
        if (++noEventCount >= 16)
            stopped = 1;
    } else {
        noEventCount = 0;
        stopped = 0;
        uint32_t revolutions = static_cast<uint16_t>(revolutionCount - previousRevolutionCount);
        uint16_t time = static_cast<uint16_t>(eventTime - previousEventTime);
        if (time != 0)
            cadence = static_cast<uint8_t>(revolutions * 61440u / time);
        Output::WriteCadence(deviceNum(), "cadence", cadence, revolutionCount, false, channel());
    }
    if (stopped == 1)
        Output::WriteCadence(deviceNum(), "cadence", 0, revolutionCount, true, channel());
    UpdateDisplay(page);
    previousRevolutionCount = revolutionCount;
    previousEventTime = eventTime;
}

void BikeCadenceDisplay::UpdateDisplay(uint8_t page) {
    if (paged)
        background.write(page, deviceNum(), "cd", channel());
}

// --- speed

void BikeSpeedDisplay::InitializeSim() {
    pageState.reset();
    paged = false;
    revolutionCount = previousRevolutionCount = 0;
    eventTime = previousEventTime = 0;
    stopped = 0;
    revolutionTotal = speed = distance = distanceAtLine = 0;
    noEventCount = 0;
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
    if (toggle == PageToggle::First) {
        previousEventTime = le16(payload + 4);
        previousRevolutionCount = le16(payload + 6);
    }
    paged = toggle == PageToggle::Paged;
    const uint8_t page = payload[0] & 0x7F;
    revolutionCount = le16(payload + 6);
    eventTime = le16(payload + 4);
    if (paged)
        background.decode(page, payload);

    if (revolutionCount == previousRevolutionCount) {
        if (++noEventCount >= 16)
            stopped = 1;
    } else {
        noEventCount = 0;
        stopped = 0;
        uint32_t revolutions = static_cast<uint16_t>(revolutionCount - previousRevolutionCount);
        uint16_t time = static_cast<uint16_t>(eventTime - previousEventTime);
        const uint16_t circumference = wheelCirc();
        revolutionTotal += revolutions;
        if (circumference != 0 && time != 0)
            speed = speedFrom(revolutions, circumference, time);
        distance = revolutionTotal * (circumference / 10u);
        Output::WriteSpeed(deviceNum(), "speed", static_cast<int>(speed),
                           static_cast<int>(distance - distanceAtLine), revolutionCount, false,
                           channel());
        distanceAtLine = distance;
    }
    if (stopped == 1)
        Output::WriteSpeed(deviceNum(), "speed", 0, 0, revolutionCount, true, channel());
    UpdateDisplay(page);
    previousRevolutionCount = revolutionCount;
    previousEventTime = eventTime;
}

void BikeSpeedDisplay::UpdateDisplay(uint8_t page) {
    if (paged)
        background.write(page, deviceNum(), "sp", channel());
}

// --- speed and cadence

void BikeSpdCadDisplay::InitializeSim() {
    initialised = 0;
    cadenceStopped = speedStopped = 0;
    cadenceCount = previousCadenceCount = cadenceTime = previousCadenceTime = 0;
    cadence = 0;
    wheelCount = previousWheelCount = wheelTime = previousWheelTime = 0;
    wheelRevolutionTotal = speed = distance = distanceAtLine = 0;
    noCadenceEventCount = noSpeedEventCount = 0;
    setChannel(0);
    setDeviceNum(0);
    setWheelCirc(0);
}

void BikeSpdCadDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcast(event))
        HandleReceive(payload);
}

void BikeSpdCadDisplay::HandleReceive(const uint8_t* payload) {
    cadenceTime = le16(payload);
    cadenceCount = le16(payload + 2);
    wheelTime = le16(payload + 4);
    wheelCount = le16(payload + 6);
    if (!initialised) {
        previousCadenceTime = cadenceTime;
        previousCadenceCount = cadenceCount;
        previousWheelTime = wheelTime;
        previousWheelCount = wheelCount;
        initialised = 1;
    }
    const uint16_t device = deviceNum();
    const int channel = this->channel();

    if (cadenceCount == previousCadenceCount) {
        if (++noCadenceEventCount >= 16)
            cadenceStopped = 1;
    } else {
        noCadenceEventCount = 0;
        cadenceStopped = 0;
        uint32_t revolutions = static_cast<uint16_t>(cadenceCount - previousCadenceCount);
        uint16_t time = static_cast<uint16_t>(cadenceTime - previousCadenceTime);
        if (time != 0)
            cadence = static_cast<uint8_t>(revolutions * 61440u / time);
        Output::WriteCadence(device, "cadence2", cadence, cadenceCount, false, channel);
    }
    if (cadenceStopped == 1)
        Output::WriteCadence(device, "cadence2", 0, cadenceCount, true, channel);

    if (wheelCount == previousWheelCount) {
        if (++noSpeedEventCount >= 16)
            speedStopped = 1;
    } else {
        noSpeedEventCount = 0;
        speedStopped = 0;
        uint32_t revolutions = static_cast<uint16_t>(wheelCount - previousWheelCount);
        uint16_t time = static_cast<uint16_t>(wheelTime - previousWheelTime);
        const uint16_t circumference = wheelCirc();
        wheelRevolutionTotal += revolutions;
        if (circumference != 0 && time != 0)
            speed = speedFrom(revolutions, circumference, time);
        distance = wheelRevolutionTotal * (circumference / 10u);
        Output::WriteSpeed(device, "speed2", static_cast<int>(speed),
                           static_cast<int>(distance - distanceAtLine), wheelCount, false, channel);
        distanceAtLine = distance;
    }
    if (speedStopped == 1)
        Output::WriteSpeed(device, "speed2", 0, 0, wheelCount, true, channel);

    previousCadenceTime = cadenceTime;
    previousCadenceCount = cadenceCount;
    previousWheelTime = wheelTime;
    previousWheelCount = wheelCount;
}

}  // namespace spokewire
