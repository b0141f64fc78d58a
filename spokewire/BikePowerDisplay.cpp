#include "spokewire/BikePowerDisplay.h"

#include <string>

#include "spokewire/AntLibrary.h"
#include "spokewire/CalibrationRequest.h"
#include "spokewire/Output.h"

namespace spokewire {

BikePowerDisplay::BikePowerDisplay(uint8_t channel, uint16_t wheelCircumference)
    : BikePowerDisplay(channel, wheelCircumference, std::make_unique<BikePower>()) {}

BikePowerDisplay::BikePowerDisplay(uint8_t channel, uint16_t wheelCircumference,
                                   std::unique_ptr<BikePower> decoder)
    : powerDecoder(std::move(decoder)), powerData(*powerDecoder) {
    InitializeSim();
    setChannel(channel);
    setWheelCirc(wheelCircumference);
}

BikePowerDisplay::~BikePowerDisplay() = default;

void BikePowerDisplay::InitializeSim() {
    powerOnlyStarted = wheelTorqueStarted = crankTorqueStarted = ctfStarted = false;
    sensorType = 0;
    powerValue = speed = angularVelocity = torque = cadence = 0;
    powerEventTotal = powerEventTotalAtLine = 0;
    torqueEventTotal = torqueEventTotalAtLine = 0;
    tickTotal = 0;
    distance = distanceAtLine = 0;
    ctfEventTotal = 0;
    ctfTimed = true;
    arrivals.forget();
    powerPageAt.reset();
    ctfOffset = 0;
    ctfOffsetKnown = false;
    autoZeroRequest = false;
    ctfSerialToSend = 123;
    ctfSlopeToSend = 100;
    calibrationDecodeFailed = false;
    flagA = true;
    flagB = false;
    setWheelCirc(0);
    std::lock_guard<std::mutex> lock(calibrationMutex);
    pendingCalibration = 0;
    calibrationRetries = 0;
}

void BikePowerDisplay::restartDecoding() {
    // Each kind of page starts its counting again with its next page (the meter's kind, the
    // host's offset and the calibration under way stay).
    powerOnlyStarted = wheelTorqueStarted = crankTorqueStarted = ctfStarted = false;
    powerValue = speed = angularVelocity = torque = cadence = 0;
    powerEventTotal = powerEventTotalAtLine = 0;
    torqueEventTotal = torqueEventTotalAtLine = 0;
    tickTotal = 0;
    distance = distanceAtLine = 0;
    ctfEventTotal = 0;
    ctfTimed = true;
    noEventCount = 0;
    arrivals.forget();
    powerPageAt.reset();
}

void BikePowerDisplay::setOffset(uint16_t offset) {
    ctfOffset = offset;
    ctfOffsetKnown = true;
}

void BikePowerDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isDataPageEvent(event)) {
        arrivals.next(arrived);
        HandleReceive(event, payload);
        return;
    }
    switch (event) {
        case 0x9C:
        case 0x9F:
        case 0xA5:
        case 5: {  // the request got through
            std::lock_guard<std::mutex> lock(calibrationMutex);
            pendingCalibration = 0;
            calibrationRetries = 0;
            break;
        }
        case 6:
        case 0xAA: {
            bool exhausted;
            retryCalibration(exhausted);
            break;
        }
        default:
            break;
    }
}

void BikePowerDisplay::retryCalibration(bool& exhausted) {
    uint8_t pending;
    bool send;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex);
        pending = pendingCalibration;
        exhausted = false;
        if (!pending)
            return;
        uint8_t before = calibrationRetries++;
        send = before <= 39;
        exhausted = !send;
    }
    if (send)
        SendCalibrationMsg(pending);
}

bool BikePowerDisplay::HandleRetransmit() {
    bool exhausted;
    retryCalibration(exhausted);
    return !exhausted;
}

void BikePowerDisplay::SendCalibrationMsg(uint8_t type) {
    uint8_t message[8] = {0x01, type, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    switch (type) {
        case 0xAA:
            break;
        case 0xAB:
            message[2] = autoZeroRequest ? 1 : 0;
            break;
        case 2:
        case 3: {
            uint16_t value = type == 2 ? ctfSlopeToSend : ctfSerialToSend;
            message[1] = 0x10;
            message[2] = type;
            message[6] = static_cast<uint8_t>(value >> 8);
            message[7] = static_cast<uint8_t>(value & 0xFF);
            break;
        }
        default:
            return;
    }
    {
        std::lock_guard<std::mutex> lock(calibrationMutex);
        if (!pendingCalibration) {
            calibrationRetries = 0;
            pendingCalibration = type;
        }
    }
    sendCalibrationRequest(channel(), message);
}

void BikePowerDisplay::decodePage(const uint8_t* payload) {
    const uint8_t page = payload[0];
    if (page >= 80 && page <= 82) {
        commonData.Decode(payload);
    } else if (page <= 32) {
        powerData.Decode(payload);
        calibrationDecodeFailed = false;
    }
}

void BikePowerDisplay::checkSensorType() {
    if (sensorType != 0)
        return;
    flagA = flagB = false;
    powerOnlyStarted = wheelTorqueStarted = crankTorqueStarted = ctfStarted = false;
    // A crank-torque-frequency meter gets one zero request with its first page.
    if (powerData.sensorType == 4)
        SendCalibrationMsg(0xAA);
}

void BikePowerDisplay::handlePowerOnlyPage() {
    if (!powerOnlyStarted) {
        prevPowerEventCount = powerData.powerEventCount;
        prevAccumulatedPower = powerData.accumulatedPower;
        powerEventTotal = 0;
        powerOnlyStarted = true;
        if (sensorType == 0)
            sensorType = powerData.sensorType;
    }
    const Arrival lastPage = powerPageAt;
    powerPageAt = arrived;
    if ((powerData.powerEventCount < prevPowerEventCount && arrivals.afterSilence()) ||
        !couldCount(static_cast<uint8_t>(powerData.powerEventCount - prevPowerEventCount),
                    kMostEventsPerSecond, lastPage, arrived, kPeriod)) {
        // The meter started counting again after a silence, or heard steadily with its count
        // moved by more than it counts meanwhile: nothing of the fall is counted.
        prevPowerEventCount = powerData.powerEventCount;
        prevAccumulatedPower = powerData.accumulatedPower;
        return;
    }
    uint8_t events = static_cast<uint8_t>(powerData.powerEventCount - prevPowerEventCount);
    uint16_t energy = static_cast<uint16_t>(powerData.accumulatedPower - prevAccumulatedPower);
    powerEventTotal += events;
    prevPowerEventCount = powerData.powerEventCount;
    prevAccumulatedPower = powerData.accumulatedPower;
    if (events && powerData.sensorType == 1)
        powerValue = static_cast<uint32_t>(energy) * 256 / events;
}

void BikePowerDisplay::HandleReceive(uint8_t event, const uint8_t* payload) {
    const uint8_t page = payload[0];
    decodePage(payload);
    checkSensorType();
    if (page == 1 && powerData.calibrationId == 0x10 && powerData.ctfId == 1)
        Output::WriteOffset(deviceNum(), "pw", powerData.ctfOffset, channel());
    if (page == 16)
        handlePowerOnlyPage();
    else if (page == 17 || page == 18)
        handleTorquePage(page);
    else if (page == 32)
        handleCTFPage();
    if (isBroadcastEvent(event))
        UpdateDisplay(page);
}

void BikePowerDisplay::primeTorque(uint8_t count, uint8_t ticks, uint16_t period,
                                   uint16_t accumulated) {
    prevTorqueEventCount = count;
    prevTicks = ticks;
    prevPeriod = period;
    prevTorque = accumulated;
}

void BikePowerDisplay::handleTorquePage(uint8_t page) {
    uint8_t count, ticks;
    uint16_t period;
    if (page == 17) {
        count = powerData.wheelTorqueEventCount;
        ticks = powerData.wheelTicks;
        period = powerData.wheelPeriod;
        sensorType = powerData.sensorType;
    } else {
        if (powerData.sensorType != 3)
            return;
        count = powerData.crankTorqueEventCount;
        ticks = powerData.crankTicks;
        period = powerData.crankPeriod;
        sensorType = 3;
    }
    const uint16_t accumulated = powerData.accumulatedTorque;
    const uint32_t type = sensorType;

    if ((!crankTorqueStarted && type == 3) || (type == 2 && !wheelTorqueStarted)) {
        if (type == 2 && !crankTorqueStarted)
            wheelTorqueStarted = true;
        if (type == 3 && !wheelTorqueStarted)
            crankTorqueStarted = true;
        torqueEventTotal = tickTotal = 0;
        distance = distanceAtLine = 0;
        noEventCount = 0;
        primeTorque(count, ticks, period, accumulated);
        torqueInterval.start(period, arrived);
    } else if ((count < prevTorqueEventCount && arrivals.afterSilence()) ||
               !couldCount(static_cast<uint8_t>(count - prevTorqueEventCount),
                           kMostEventsPerSecond, torqueInterval.lastArrival(), arrived, kPeriod)) {
        // The meter started counting again after a silence (or heard steadily, its count moved
        // by more than it counts meanwhile): nothing of the fall is counted, and its next event
        // is timed from its last one, if it has counted one since.
        primeTorque(count, ticks, period, accumulated);
        torqueInterval.startAgain(period, arrived, count != 0);
        return;
    }

    const uint8_t events = static_cast<uint8_t>(count - prevTorqueEventCount);
    std::optional<uint32_t> interval;
    if (events == 0) {
        torqueInterval.same(arrived);
    } else {
        interval = torqueInterval.next(period, arrived);
        if (!interval) {
            // Over an interval the event times cannot tell (a gap longer than their span), the
            // counts of 8 bits cannot be trusted either: nothing is counted or shown for it, and
            // the next event is timed from this one.
            primeTorque(count, ticks, period, accumulated);
            return;
        }
    }
    const uint8_t tickDiff = static_cast<uint8_t>(ticks - prevTicks);
    const uint16_t torqueDiff = static_cast<uint16_t>(accumulated - prevTorque);
    torqueEventTotal += events;
    tickTotal += tickDiff;
    primeTorque(count, ticks, period, accumulated);

    auto stopped = [&] {
        if (type == 2) {
            flagB = true;
            speed = 0;
        } else if (type == 3) {
            flagA = true;
            cadence = 0;
        }
        angularVelocity = 0;
    };
    if (events == 0) {
        if (++noEventCount >= 12)
            stopped();
    } else {
        noEventCount = 0;
        if (*interval == 0) {
            stopped();
        } else {
            if (type == 2) {
                flagB = false;
                speed = static_cast<uint32_t>(uint64_t{wheelCirc()} * events * 7373 / *interval);
            } else if (type == 3) {
                flagA = false;
                cadence = static_cast<uint32_t>(uint64_t{events} * 122880 / *interval);
            }
            angularVelocity = static_cast<uint32_t>(uint64_t{events} * 3293184 / *interval);
        }
        torque = torqueDiff / events;
        powerValue = static_cast<uint32_t>((uint64_t{angularVelocity} * torque) >> 5);
    }
    if (type == 2) {
        distance += uint64_t{wheelCirc()} * tickDiff;
        flagA = torqueDiff == 0;
    }
}

void BikePowerDisplay::primeCTF() {
    prevCTFEventCount = powerData.ctfEventCount;
    prevTime2000 = powerData.ctfTimeStamp;
    prevCTFTicks = powerData.ctfTorqueTicksStamp;
}

void BikePowerDisplay::handleCTFPage() {
    if (!ctfStarted) {
        ctfStarted = true;
        ctfEventTotal = 0;
        noEventCount = 0;
        primeCTF();
        ctfInterval.start(powerData.ctfTimeStamp, arrived);
    } else if ((powerData.ctfEventCount < prevCTFEventCount && arrivals.afterSilence()) ||
               !couldCount(static_cast<uint8_t>(powerData.ctfEventCount - prevCTFEventCount),
                           kMostEventsPerSecond, ctfInterval.lastArrival(), arrived, kPeriod)) {
        // The meter started counting again after a silence (or heard steadily, its count moved
        // by more than it counts meanwhile): nothing of the fall is counted, and what it
        // measured before is no longer its cadence and power.
        primeCTF();
        ctfInterval.startAgain(powerData.ctfTimeStamp, arrived, powerData.ctfEventCount != 0);
        ctfTimed = false;
        return;
    }
    sensorType = powerData.sensorType;
    const uint8_t events = static_cast<uint8_t>(powerData.ctfEventCount - prevCTFEventCount);
    if (events == 0) {
        ctfInterval.same(arrived);
        primeCTF();
        if (++noEventCount >= 12) {
            flagA = true;
            cadence = 0;
            powerValue = 0;
            ctfTimed = true;
        }
        return;
    }
    const auto timeDiff = ctfInterval.next(powerData.ctfTimeStamp, arrived);
    if (!timeDiff) {
        // As for the torque pages: nothing is counted over an interval not timed, and the
        // cadence and power are not known until the next one is.
        primeCTF();
        ctfTimed = false;
        return;
    }
    const uint16_t tickDiff = static_cast<uint16_t>(powerData.ctfTorqueTicksStamp - prevCTFTicks);
    ctfEventTotal += events;
    primeCTF();

    noEventCount = 0;
    flagA = false;
    if (*timeDiff == 0)
        return;
    cadence = static_cast<uint32_t>(uint64_t{events} * 120000 / *timeDiff);
    ctfTimed = true;
    const uint32_t slope = powerData.ctfSlope;
    if (slope < 100 || slope > 500)
        return;
    // The meter's own formula, in wrapping 32-bit arithmetic.
    torque = (uint32_t{tickDiff} * 640000u / *timeDiff - 320u * ctfOffset) / slope;
    powerValue = cadence * torque * 804u / 960u;
    if (torque != 0)
        angularVelocity = powerValue * 32u / torque;
}

void BikePowerDisplay::UpdateDisplay(uint8_t page) {
    const int channel = this->channel();
    if (page == 1 && (powerData.calibrationId == 0xAC || powerData.calibrationId == 0xAF)) {
        Output::WriteCalibrationResponse(
            powerData.calibrationId == 0xAC, std::to_string(powerData.calibrationData),
            powerData.autoZeroEnable, powerData.autoZeroStatus, "--", "--", channel);
    } else if (page == 1 && powerData.calibrationId == 0x12) {
        Output::WriteCalibrationResponse(
            true,
            powerData.calibrationData == 0 ? "33000" : std::to_string(powerData.calibrationData),
            powerData.autoZeroEnable, powerData.autoZeroStatus,
            std::to_string(powerData.autoZeroValue2), std::to_string(powerData.autoZeroValue1),
            channel);
    } else if (page >= 80 && page <= 82) {
        writeCommonPageLine(page, std::to_string(commonData.softwareRevision));
    }
    if (sensorType != 0)
        writePowerLine(page);
}

void BikePowerDisplay::writeCommonPageLine(uint8_t page, const std::string& softwareVersion) {
    const uint16_t device = deviceNum();
    const int channel = this->channel();
    const std::string deviceText = std::to_string(device);
    if (page == 80) {
        Output::WriteManufacturerDetails(device, "pw", std::to_string(commonData.manufacturerId),
                                         std::to_string(commonData.modelNumber),
                                         std::to_string(commonData.hardwareRevision), deviceText,
                                         channel);
    } else if (page == 81) {
        Output::WriteSoftwareDetails(device, "pw", std::to_string(commonData.serialNumber),
                                     softwareVersion, deviceText, channel);
    } else if (page == 82) {
        uint64_t hours = uint64_t{commonData.cumulativeOperatingTime} *
                         commonData.operatingTimeResolution / 3600;
        Output::WriteBatteryDetails(device, "pw", std::to_string(hours) + "hrs", channel);
    }
}

void BikePowerDisplay::writePowerLine(uint8_t page) {
    const uint16_t device = deviceNum();
    const int channel = this->channel();
    switch (powerData.sensorType) {
        case 1: {
            if (powerEventTotal == powerEventTotalAtLine)
                return;
            int balance = 255, side = 0;
            uint8_t pedal = powerData.pedalPower;
            if (pedal != 0xFF) {
                if ((pedal & 0x7F) <= 100) {
                    balance = pedal & 0x7F;
                    side = (pedal & 0x80) ? 1 : 2;
                } else {
                    Output::Log(LOG_WARN, "Invalid Pedal power");
                }
            }
            uint32_t cadenceField = powerData.instantaneousCadence == 0xFF
                                        ? 0xFFFFFFFFu
                                        : powerData.instantaneousCadence;
            Output::WritePower(device, powerData.instantaneousPower, cadenceField, -1, -1, -1,
                               powerEventTotal, 1, flagA, flagB, balance, side, channel);
            powerEventTotalAtLine = powerEventTotal;
            break;
        }
        case 2:
        case 3: {
            const bool wheel = powerData.sensorType == 2;
            const bool newEvents = torqueEventTotal != torqueEventTotalAtLine;
            if (!newEvents && !flagA)
                return;
            uint32_t linePower = newEvents ? powerValue / 256 : 0;
            // A wheel torque page's cadence as the meter sent it, none where it says "invalid".
            const uint32_t pageCadence = powerData.instantaneousCadence == 0xFF
                                             ? Output::kAbsent
                                             : powerData.instantaneousCadence;
            uint32_t lineCadence = newEvents ? (wheel ? pageCadence : cadence) : 0;
            if (wheel) {
                Output::WritePower(device, linePower, lineCadence, static_cast<int>(speed),
                                   static_cast<int>(distance / 10u - distanceAtLine),
                                   static_cast<int>(torque / 32), torqueEventTotal, 2, flagA, flagB,
                                   255, 0, channel);
                distanceAtLine = distance / 10u;
            } else {
                Output::WritePower(device, linePower, lineCadence, -1, -1, static_cast<int>(torque),
                                   torqueEventTotal, 3, flagA, flagB, 255, 0, channel);
            }
            torqueEventTotalAtLine = torqueEventTotal;
            break;
        }
        case 4:
            if (page == 1 && powerData.ctfId == 1) {
                Output::WritePower(device, 0, 0, -1, -1, 0, 0, 4, flagA, flagB, 0, 0, channel);
            } else if (ctfEventTotal != 0 && ctfOffsetKnown && ctfTimed) {
                Output::WritePower(device, powerValue / 256, cadence, -1, -1,
                                   static_cast<int>(torque / 32), ctfEventTotal, 4, flagA, flagB, 0,
                                   0, channel);
            } else if (ctfEventTotal != 0 && ctfOffsetKnown) {
                // Since an interval that could not be timed: neither is known.
                Output::WritePower(device, Output::kAbsent, Output::kAbsent, -1, -1, -1,
                                   ctfEventTotal, 4, flagA, flagB, 0, 0, channel);
            }
            break;
        default:
            break;
    }
}

}  // namespace spokewire
