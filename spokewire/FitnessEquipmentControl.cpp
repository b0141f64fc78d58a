#include "spokewire/FitnessEquipmentControl.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "spokewire/AntLibrary.h"
#include "spokewire/Output.h"
#include "spokewire/PageBytes.h"

namespace spokewire {

namespace {
// Low bits of a value truncated toward zero, defined for any float.
int64_t truncated(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<int64_t>(value);
}
}  // namespace

void FitnessEquipmentControl::feStateFrom(const uint8_t* payload) {
    feState = payload[7] & 0x70;
    lapToggle = payload[7] & 0x80;
}

void FitnessEquipmentControl::Decode(const uint8_t* payload) {
    const uint8_t page = payload[0];
    switch (page) {
        case 1:
            zeroOffsetResult = (payload[1] >> 6) & 1;
            spindownResult = (payload[1] >> 7) & 1;
            calibrationTemperature = payload[3];
            zeroOffset = le16(payload + 4);
            spindownTime = le16(payload + 6);
            Output::WriteFecSpindownComplete(spindownResult, zeroOffsetResult, spindownTime,
                                             zeroOffset, calibrationTemperature, channelNumber);
            return;
        case 2:
            zeroOffsetInProgress = payload[1] & 0x40;
            spindownInProgress = payload[1] & 0x80;
            calibrationTemperature = payload[3];
            targetSpeed = le16(payload + 4);
            targetSpindownTime = le16(payload + 6);
            // In metres an hour, as the power line's speed; none while the trainer has none.
            Output::WriteFecSpindownSet(
                channelNumber,
                targetSpeed == kInvalidSpeed
                    ? -1
                    : static_cast<int>(static_cast<uint32_t>(targetSpeed / 1000.0 * 3600.0)),
                calibrationTemperature, targetSpindownTime);
            return;
        case 16:
            equipmentType = payload[1] & 0x1F;
            elapsedTime = payload[2];
            distance = payload[3];
            speed = le16(payload + 4);
            accumulatedPower = speed;
            heartRate = payload[6];
            heartRateSource = payload[7] & 3;
            distanceEnabled = payload[7] & 4;
            virtualSpeed = payload[7] & 8;
            feStateFrom(payload);
            return;
        case 25:
            updateEventCount = payload[1];
            instantaneousCadence = payload[2];
            accumulatedPower = le16(payload + 3);
            instantaneousPower = static_cast<uint16_t>(payload[5] + (payload[6] & 0x0F) * 256);
            trainerStatus1 = payload[6] & 0x10;
            trainerStatus2 = payload[6] & 0x20;
            trainerStatus3 = payload[6] & 0x40;
            targetPowerFlag1 = payload[7] & 1;
            targetPowerFlag2 = payload[7] & 2;
            feStateFrom(payload);
            return;
        case 26:
            torqueEventCount = payload[1];
            wheelTicks = payload[2];
            wheelPeriod = le16(payload + 3);
            accumulatedTorque = le16(payload + 5);
            feStateFrom(payload);
            return;
        case 54:
            maximumResistance = le16(payload + 5);
            basicResistanceSupported = payload[7] & 1;
            targetPowerSupported = payload[7] & 2;
            simulationSupported = payload[7] & 4;
            return;
        case 55:
            userWeight = le16(payload + 1);
            bicycleWeight = static_cast<uint16_t>((payload[4] & 0xF0) + payload[5] * 256);
            wheelDiameter = payload[6];
            gearRatio = payload[7];
            return;
        case 71:
            lastCommandId = payload[1];
            sequenceNumber = payload[2];
            commandStatus = payload[3] < 5 ? payload[3] : 255;
            switch (lastCommandId) {
                case 48:
                    echoedBasicResistance = payload[7];
                    break;
                case 49:
                    echoedTargetPower = le16(payload + 6);
                    break;
                case 50:
                    echoedWindCoefficient = payload[5];
                    echoedWindSpeed = payload[6];
                    echoedDraftingFactor = payload[7];
                    break;
                case 51:
                    echoedGrade = le16(payload + 5);
                    echoedRollingResistance = payload[7];
                    break;
                default:
                    break;
            }
            return;
        case 84:
            if (payload[2] == 1)
                subfieldValue = le16(payload + 4);
            else if (payload[3] == 1)
                subfieldValue = le16(payload + 6);
            return;
        default:
            if (page >= 27 && page <= 47)
                feStateFrom(payload);
            return;
    }
}

void FitnessEquipmentControl::take(uint8_t command) {
    // The newest of its kind replaces the one waiting, and goes behind the other kind's.
    const bool calibration = command == CALIBRATION;
    std::erase_if(waiting,
                  [&](const Waiting& w) { return (w.command == CALIBRATION) == calibration; });
    waiting.push_back({command, ++generation});
}

bool FitnessEquipmentControl::SetLoad(uint16_t quarterWatts) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (ended)
        return false;
    targetPower = quarterWatts;
    take(TARGET_POWER);
    return true;
}

bool FitnessEquipmentControl::SetResistance(uint16_t halfPercent) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (ended)
        return false;
    resistance = halfPercent;
    take(BASIC_RESISTANCE);
    return true;
}

bool FitnessEquipmentControl::InitSpindown() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (ended)
        return false;
    take(CALIBRATION);
    return true;
}

std::vector<FitnessEquipmentControl::Undelivered> FitnessEquipmentControl::EndCommands() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    ended = true;
    std::vector<Undelivered> undelivered;
    for (const Waiting& w : waiting)
        undelivered.push_back({w.command, static_cast<uint16_t>(w.sends > 0 ? w.sends - 1 : 0)});
    waiting.clear();
    return undelivered;
}

std::string FitnessEquipmentControl::FailedText(uint8_t command, uint16_t retries) {
    // A target power and a basic resistance are the trainer's mode; the calibration request its
    // own kind, as a smart trainer's weight is.
    return std::string(command == CALIBRATION ? "FE-C calibration request: failed. Retries: "
                                              : "FE-C set mode: failed. Retries: ") +
           std::to_string(retries);
}

void FitnessEquipmentControl::Reset() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    waiting.clear();
}

void FitnessEquipmentControl::ResetIfUnchanged() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    std::erase_if(waiting, [&](const Waiting& w) { return w.generation == encodedGeneration; });
}

bool FitnessEquipmentControl::NeedsToBeSent() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    return !waiting.empty();
}

uint8_t FitnessEquipmentControl::EncodeMainData(uint8_t, uint8_t* out) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    if (waiting.empty())
        return NONE;
    // Encoded to be sent: every send after the first is a resend.
    ++waiting.front().sends;
    const Waiting next = waiting.front();
    switch (next.command) {
        case CALIBRATION:
            EncodeCalibrationRequest(out, 0, 0);
            break;
        case BASIC_RESISTANCE:
            std::memset(out, 0xFF, 7);
            out[0] = 0x30;
            out[7] = static_cast<uint8_t>(resistance & 0xFF);
            break;
        default:
            EncodeSetTargetPower(out, targetPower);
            break;
    }
    encodedGeneration = next.generation;
    return next.command;
}

void FitnessEquipmentControl::EncodeCalibrationRequest(uint8_t* out, uint8_t, uint8_t) {
    std::memset(out, 0xFF, 8);
    out[0] = 0x01;
    out[1] = 0xC0;  // zero offset and spin-down
}

void FitnessEquipmentControl::EncodeSetTargetPower(uint8_t* out, uint16_t quarterWatts) {
    std::memset(out, 0xFF, 6);
    out[0] = 0x31;
    out[6] = static_cast<uint8_t>(quarterWatts & 0xFF);
    out[7] = static_cast<uint8_t>(quarterWatts >> 8);
}

void FitnessEquipmentControl::EncodeSetBasicResistance(uint8_t* out, float halfPercent) {
    std::memset(out, 0xFF, 7);
    out[0] = 0x30;
    out[7] = static_cast<uint8_t>(truncated(halfPercent) & 0xFF);
}

void FitnessEquipmentControl::EncodeSetWindResistance(uint8_t* out, float coefficient,
                                                      uint8_t speed, float drafting) {
    uint8_t wind = static_cast<uint8_t>(truncated(coefficient * 100.0) & 0xFF);
    if (wind > 186)
        wind = 0xFF;
    uint8_t draft = static_cast<uint8_t>(truncated(drafting * 100.0) & 0xFF);
    if (draft > 100)
        draft = 0xFF;
    std::memset(out, 0xFF, 5);
    out[0] = 0x32;
    out[5] = wind;
    out[6] = static_cast<uint8_t>(speed + 128);
    out[7] = draft;
    windCoefficient = wind;
    windSpeed = out[6];
    draftingFactor = draft;
}

void FitnessEquipmentControl::EncodeSetTrackResistance(uint8_t* out, float newGrade,
                                                       float rolling) {
    double limited = std::fmin(std::fmax(static_cast<double>(newGrade), -2.0), 2.0);
    if (std::isnan(limited))
        limited = 0;
    uint16_t encodedGrade = static_cast<uint16_t>(truncated((limited + 2.0) * 100.0) & 0xFFFF);
    uint8_t encodedRolling = static_cast<uint8_t>(truncated(rolling * 10000.0) & 0xFF);
    if (static_cast<int8_t>(encodedRolling) <= -2)
        encodedRolling = 0xFF;
    std::memset(out, 0xFF, 5);
    out[0] = 0x33;
    out[5] = static_cast<uint8_t>(encodedGrade & 0xFF);
    out[6] = static_cast<uint8_t>(encodedGrade >> 8);
    out[7] = encodedRolling;
    grade = encodedGrade;
    rollingResistance = encodedRolling;
}

FitnessEquipmentControlDisplay::FitnessEquipmentControlDisplay(uint8_t channel,
                                                               uint16_t deviceNumber, uint8_t,
                                                               uint16_t,
                                                               uint16_t wheelCircumference)
    : fec(std::make_unique<FitnessEquipmentControl>()) {
    setDeviceNum(deviceNumber);
    setChannel(channel);
    fec->SetChannel(channel);
    fec->SetWheelCirc(wheelCircumference);
}

void FitnessEquipmentControlDisplay::setDeviceNum(uint16_t number) {
    ISimBase::setDeviceNum(number);
    fec->SetDeviceId(number);
}

void FitnessEquipmentControlDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isDataPageEvent(event))
        HandleReceive(event, payload);
}

void FitnessEquipmentControlDisplay::HandleReceive(uint8_t event, const uint8_t* payload) {
    fec->SetChannel(channel());
    fec->Decode(payload);
    if (isBroadcastEvent(event)) {
        UpdateDisplay(0);
        ++ulReceiveCount;
    }
    SendData();
}

void FitnessEquipmentControlDisplay::UpdateDisplay(uint8_t) {
    // A value the trainer marks invalid (all bits set), or has not sent yet, is shown as absent:
    // -1, which the line's power and cadence fields write as their unsigned form.
    int speed = fec->speed == FitnessEquipmentControl::kInvalidSpeed
                    ? -1
                    : static_cast<int>(static_cast<uint32_t>(fec->speed / 1000.0 * 60 * 60));
    uint32_t cadence = fec->instantaneousCadence == FitnessEquipmentControl::kInvalidCadence
                           ? Output::kAbsent
                           : fec->instantaneousCadence;
    uint32_t power = fec->instantaneousPower == FitnessEquipmentControl::kInvalidPower
                         ? Output::kAbsent
                         : fec->instantaneousPower;
    Output::WritePower(deviceNum(), power, cadence, speed, -1, -1, 0xFFFFFFFFu, 0xFFFF, false,
                       false, 0, 0, channel());
}

bool FitnessEquipmentControlDisplay::SendData() {
    uint8_t buffer[8] = {};
    if (fec->EncodeMainData(static_cast<uint8_t>(ucPacketNumber + 1), buffer) ==
        FitnessEquipmentControl::NONE)
        return false;
    ++ucPacketNumber;
    auto& ant = AntLibrary::shared();
    bool sent = ant.ANT_SendAcknowledgedData_RTO &&
                ant.ANT_SendAcknowledgedData_RTO(channel(), buffer, 2000);
    if (sent)
        fec->ResetIfUnchanged();
    return sent;
}

bool FitnessEquipmentControlDisplay::SetLoad(uint16_t quarterWatts) {
    return fec->SetLoad(quarterWatts);
}

bool FitnessEquipmentControlDisplay::SetResistance(uint16_t halfPercent) {
    return fec->SetResistance(halfPercent);
}

bool FitnessEquipmentControlDisplay::InitSpindown() {
    return fec->InitSpindown();
}

void FitnessEquipmentControlDisplay::printMsg(const uint8_t* payload, std::ostream& stream) {
    char hex[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02X:", payload[i]);
        stream << hex;
    }
    stream << "\n";
}

}  // namespace spokewire
