#include "spokewire/ProprietaryTrainers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "spokewire/AntLibrary.h"
#include "spokewire/CalibrationRequest.h"
#include "spokewire/Output.h"
#include "spokewire/PageBytes.h"

namespace spokewire {

// --- scrambling

void TrainerScrambler::encrypt(uint8_t* m, uint16_t deviceNumber, const uint8_t masks[3]) {
    const uint8_t lo = static_cast<uint8_t>(deviceNumber & 0xFF);
    const uint8_t hi = static_cast<uint8_t>(deviceNumber >> 8);
    uint8_t plain[8];
    std::memcpy(plain, m, 8);
    for (int i = 1; i < 8; ++i) {
        uint8_t v = static_cast<uint8_t>(plain[i] ^ plain[0] ^ lo);
        uint8_t mask = i <= 3 ? masks[i - 1] : hi;
        m[i] = (plain[i - 1] & 0x02) ? static_cast<uint8_t>(v ^ mask)
                                     : static_cast<uint8_t>(hi ^ swapNibbles(v));
    }
}

void TrainerScrambler::decrypt(uint8_t* m, uint16_t deviceNumber, const uint8_t masks[3]) {
    const uint8_t lo = static_cast<uint8_t>(deviceNumber & 0xFF);
    const uint8_t hi = static_cast<uint8_t>(deviceNumber >> 8);
    for (int i = 1; i < 8; ++i) {
        uint8_t mask = i <= 3 ? masks[i - 1] : hi;
        uint8_t v = (m[i - 1] & 0x02) ? static_cast<uint8_t>(m[i] ^ mask)
                                      : swapNibbles(static_cast<uint8_t>(m[i] ^ hi));
        m[i] = static_cast<uint8_t>(v ^ lo ^ m[0]);
    }
}

// --- ic300 codec

void ic300::encryptMessage(uint8_t* payload) const {
    TrainerScrambler::encrypt(payload, deviceNumber, kMasks);
}

void ic300::decryptMessage(uint8_t* payload) const {
    TrainerScrambler::decrypt(payload, deviceNumber, kMasks);
}

void ic300::Decode(const uint8_t* payload) {
    uint8_t m[8];
    std::memcpy(m, payload, 8);
    messageType = m[0] & 3;
    sequence = m[0] >> 2;
    if (messageType == 0 || messageType == 1) {
        decryptMessage(m);
        batteryBit = (m[1] >> 4) & 1;
        batteryText = batteryBit ? "Ok" : "Low";
        cadence = m[2];
        period = static_cast<uint16_t>((m[4] & 0x0F) * 256 + m[5]);
        // A period of 0 carries no speed: it is taken as a standing wheel.
        stopped = (period == 4095 || period == 0) ? 1 : 0;
        speed = period ? static_cast<uint16_t>(409375u / period) : 0;
        speedKmh = static_cast<float>(speed) * 0.036f;
        speedMph = speedKmh * 0.62137f;
        speedMh = stopped ? 0 : static_cast<uint32_t>(speedKmh * 1000.0f);
        power = static_cast<uint16_t>((m[6] & 0x0F) * 256 + m[7]);
        secondValue = static_cast<uint16_t>((m[4] & 0xF0) * 16 + m[3]);
    } else if (messageType == 3) {
        responseId = m[1];
        if (responseId == 5) {
            autoZeroEnable = (m[2] >> 6) & 1;
            autoZeroStatus = (m[2] >> 4) & 1;
            calibrationValue1 = be16(m + 6);
            calibrationValue2 = be16(m + 4);
            Output::WriteCalibrationResponse(true, "33000", autoZeroEnable, autoZeroStatus,
                                             std::to_string(calibrationValue1),
                                             std::to_string(calibrationValue2), channelNumber);
        }
    }
}

void ic300::EncodeManualCalibrationRequest(uint8_t* out) {
    std::memset(out, 0xFF, 8);
    out[0] = 0x01;
    out[1] = 0xAA;
}

void ic300::EncodeAutoZeroMsg(uint8_t* out) const {
    std::memset(out, 0xFF, 8);
    out[0] = 0x01;
    out[1] = 0xAB;
    out[2] = autoZeroMode ? 1 : 0;
}

unsigned ic300::hexToInt(const std::string& text) {
    unsigned value = 0;
    std::sscanf(text.c_str(), "%x", &value);
    return value;
}

void ic300::printMsg(const uint8_t* payload, std::ostream& stream) {
    char hex[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02X:", payload[i]);
        stream << hex;
    }
    stream << "\n";
}

// --- PowerBeam Pro codec

void PowerBeamPro::encryptMessage(uint8_t* payload) const {
    TrainerScrambler::encrypt(payload, deviceNumber, kMasks);
}

void PowerBeamPro::decryptMessage(uint8_t* payload) const {
    TrainerScrambler::decrypt(payload, deviceNumber, kMasks);
}

void PowerBeamPro::Decode(const uint8_t* payload) {
    std::lock_guard<std::mutex> lock(mutex);
    uint8_t m[8];
    std::memcpy(m, payload, 8);
    messageType = m[0] & 3;
    sequence = m[0] >> 2;
    if (messageType == 0 || messageType == 1) {
        decryptMessage(m);
        if (m[1] == 0xFE || m[1] == 0xFF) {
            cadence = 255;
            cadenceValid = 0;
            cadenceMarker = m[1] == 0xFE ? 1 : 0;
        } else {
            cadence = m[1];
            cadenceValid = 1;
            cadenceMarker = 0;
        }
        status = m[2] & 0x1F;
        dataByte3 = m[3];
        speed = static_cast<uint16_t>((m[4] & 0x0F) * 256 + m[5]);
        power = static_cast<uint16_t>((m[6] & 0x0F) * 256 + m[7]);
        speedKmh = static_cast<float>(speed) * 0.036f;
        speedMh = static_cast<uint32_t>(speedKmh * 1000.0f);
        return;
    }
    if (messageType == 3) {
        responseId = m[1];
        if (responseId == 2) {
            responseValue1 = be16(m + 4);
            responseValue2 = be16(m + 2);
            responseValue3 = static_cast<uint16_t>((m[6] & 0x0F) * 256 + m[7]);
        }
        return;
    }
    // Status message.
    calibrationWord = static_cast<uint16_t>(m[2] * 256 + (m[1] & 0x0F));
    calibrationFlags = m[1] & 0xF0;
    calibrationResult = be16(m + 3);
    statusClass = m[5] >> 4;
    statusStep = m[5] & 0x0F;
    statusExtra = static_cast<uint16_t>((m[6] & 0x1F) * 256 + m[7]);
    const std::time_t t = now();
    switch (statusClass) {
        case 12:  // warm-up
            if (statusStep == 0 || statusStep == 2) {
                Output::WritePBPCalibWarmupStatus(channelNumber, statusStep, warmupLength);
                warmupEnd = t + static_cast<std::time_t>(warmupLength);
            } else if (statusStep == 1) {
                warmupCheck = t;
                remainingWarmup = warmupEnd > t ? static_cast<uint16_t>(warmupEnd - t) : 0;
                if (remainingWarmup == 0)
                    commandMode = 0xD0;
                Output::WritePBPCalibWarmupStatus(channelNumber, 1, remainingWarmup);
            }
            break;
        case 13:  // coast-down
            if (statusStep <= 3) {
                Output::WritePBPCalibCoast(channelNumber, statusStep);
            } else if (statusStep == 11) {
                Output::WritePBPCalibResult(channelNumber, true, calibrationResult);
                commandMode = 0;
                storedCalibrationResult = calibrationResult;
            } else if (statusStep == 12) {
                Output::WritePBPCalibResult(channelNumber, true, calibrationResult);
                commandMode = 0;
            } else {
                Output::Log(LOG_WARN, "Bad PowerBeam Calibration Status");
            }
            break;
        case 14:  // manual calibration
            manualCalibrationReading = be16(m + 3);
            Output::WritePBPCalibManual(channelNumber, power, manualCalibrationReading);
            break;
        default:
            break;
    }
}

void PowerBeamPro::EncodeMainData(uint8_t packetNumber, uint8_t* out) {
    std::lock_guard<std::mutex> lock(mutex);
    std::memset(out, 0, 8);
    out[0] = packetNumber;
    out[5] = static_cast<uint8_t>(sensorId >> 8);
    out[6] = static_cast<uint8_t>(sensorId & 0xFF);
    switch (commandMode) {
        case 0x10:
            out[1] = 0x10;
            out[2] = static_cast<uint8_t>((load / 16) & 0xFF);
            out[3] = static_cast<uint8_t>((load * 16 + ((loadCopy / 256) & 0x0F)) & 0xFF);
            out[4] = static_cast<uint8_t>(loadCopy & 0xFF);
            break;
        case 0x20:
            if (gradient > 100)
                gradient = 100;
            out[1] = 0x20;
            out[2] = static_cast<uint8_t>(gearRatio & 0xFF);
            out[3] = weightByte;
            out[4] = static_cast<uint8_t>(gradient & 0xFF);
            break;
        case 0xC0:
        case 0xD0:
        case 0x00:
            out[1] = commandMode;
            break;
        case 0xE0:
            out[1] = 0xE0;
            out[3] = static_cast<uint8_t>(manualCalibrationValue >> 8);
            out[4] = static_cast<uint8_t>(manualCalibrationValue & 0xFF);
            break;
        default:
            std::memset(out, 0, 8);
            break;
    }
    encryptMessage(out);
}

void PowerBeamPro::SetLoad(uint16_t watts) {
    std::lock_guard<std::mutex> lock(mutex);
    load = loadCopy = watts;
    commandMode = 0x10;
}

void PowerBeamPro::SetGradient(uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    gradient = value;
    commandMode = 0x20;
}

void PowerBeamPro::SetGearRatio(uint16_t ratio) {
    std::lock_guard<std::mutex> lock(mutex);
    gearRatio = ratio;
    gearRatioGiven = true;
}

void PowerBeamPro::SetDefaultGearRatio(uint16_t ratio) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!gearRatioGiven)
        gearRatio = ratio;
}

void PowerBeamPro::SetSensorId(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    sensorId = id;
}

void PowerBeamPro::SetDeviceId(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    deviceNumber = id;
}

void PowerBeamPro::SetRollDownCalibrationMode(uint8_t mode) {
    std::lock_guard<std::mutex> lock(mutex);
    commandMode = 0xC0;
    rollDownMode = mode;
    warmupLength = mode ? 120 : 3;
    warmupEnd = now() + static_cast<std::time_t>(warmupLength);
}

void PowerBeamPro::SetManualCalibrationMode() {
    std::lock_guard<std::mutex> lock(mutex);
    commandMode = 0xE0;
    if (storedCalibrationResult != 0)
        manualCalibrationValue = storedCalibrationResult;
}

void PowerBeamPro::SetManualCalibrationValue(uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    manualCalibrationValue = value;
}

// A step beyond the value's 16 bits is held at their end, not wrapped to the other.
void PowerBeamPro::IncreaseManualCalibrationValue() {
    std::lock_guard<std::mutex> lock(mutex);
    manualCalibrationValue =
        static_cast<uint16_t>(std::min(int{manualCalibrationReading} + 200, 0xFFFF));
}

void PowerBeamPro::DecreaseManualCalibrationValue() {
    std::lock_guard<std::mutex> lock(mutex);
    manualCalibrationValue =
        static_cast<uint16_t>(std::max(int{manualCalibrationReading} - 200, 0));
}

void PowerBeamPro::SetCalExit() {
    std::lock_guard<std::mutex> lock(mutex);
    commandMode = 0;
}

// --- power sensors

ic300Display::ic300Display(uint8_t channel, const char* name)
    : sensor(std::make_unique<ic300>()), batteryName(name) {
    InitializeSim();
    setChannel(channel);
    sensor->SetChannel(channel);
}

void ic300Display::setDeviceNum(uint16_t number) {
    ISimBase::setDeviceNum(number);
    std::lock_guard<std::mutex> lock(codecMutex);
    sensor->SetDeviceId(number);
}

void ic300Display::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isDataPageEvent(event))
        HandleReceive(event, payload);
}

void ic300Display::HandleReceive(uint8_t event, const uint8_t* payload) {
    {
        std::lock_guard<std::mutex> lock(codecMutex);
        sensor->SetChannel(channel());
        sensor->Decode(payload);
    }
    if (isBroadcastEvent(event))
        UpdateDisplay(0);
}

void ic300Display::UpdateDisplay(uint8_t) {
    uint16_t power;
    uint32_t speedMh;
    uint8_t cadence, stopped;
    std::string battery;
    {
        std::lock_guard<std::mutex> lock(codecMutex);
        power = sensor->power;
        cadence = sensor->cadence;
        speedMh = sensor->speedMh;
        stopped = sensor->stopped;
        battery = sensor->batteryText;
    }
    Output::WritePower(deviceNum(), power, cadence, static_cast<int>(speedMh), 0, 9, 0, 0, false,
                       stopped != 0, 0, 0, channel());
    Output::WriteBatteryDetails(deviceNum(), batteryName, battery, channel());
}

// The sensor's requests go as the power meter's do: the stick says whether the sensor got them,
// and one it did not is told (the sensor answers a request it got with its calibration page).
void ic300Display::SendCalibrationMsg() {
    uint8_t message[8];
    ic300::EncodeManualCalibrationRequest(message);
    sendCalibrationRequest(channel(), message);
}

void ic300Display::SendAutoZeroMsg() {
    uint8_t message[8];
    {
        std::lock_guard<std::mutex> lock(codecMutex);
        sensor->EncodeAutoZeroMsg(message);
    }
    sendCalibrationRequest(channel(), message);
}

void ic300Display::SetAutoZeroMode(uint8_t mode) {
    std::lock_guard<std::mutex> lock(codecMutex);
    sensor->SetAutoZeroMode(mode);
}

// --- resistance units

ResistanceUnitDisplay::ResistanceUnitDisplay(uint8_t channel, bool powerLines)
    : unit(std::make_unique<PowerBeamPro>()), writesPowerLines(powerLines) {
    InitializeSim();
    setChannel(channel);
    unit->SetChannel(channel);
}

void ResistanceUnitDisplay::setDeviceNum(uint16_t number) {
    ISimBase::setDeviceNum(number);
    unit->SetDeviceId(number);
}

void ResistanceUnitDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isDataPageEvent(event))
        HandleReceive(event, payload);
}

void ResistanceUnitDisplay::HandleReceive(uint8_t event, const uint8_t* payload) {
    unit->SetChannel(channel());
    unit->Decode(payload);
    if (isBroadcastEvent(event)) {
        if (writesPowerLines)
            UpdateDisplay(0);
        ++ulReceiveCount;
    }
    if (ulReceiveCount % 3 == 0)
        SendData();
}

void ResistanceUnitDisplay::UpdateDisplay(uint8_t) {
    // A cadence the trainer marks invalid (0xFE, 0xFF) is shown as absent: -1, which the line's
    // cadence field writes as its unsigned form.
    const uint32_t cadence = unit->cadenceValid ? unit->cadence : 0xFFFFFFFFu;
    Output::WritePower(deviceNum(), unit->power, cadence, static_cast<int>(unit->speedMh),
                       unit->status, 9, 0, 0, false, false, 0, 0, channel());
}

void ResistanceUnitDisplay::SendData() {
    ++ucPacketNumber;
    uint8_t buffer[8] = {};
    unit->EncodeMainData(ucPacketNumber, buffer);
    auto& ant = AntLibrary::shared();
    if (ant.ANT_SendBroadcastData)
        ant.ANT_SendBroadcastData(channel(), buffer);
}

bool ResistanceUnitDisplay::SetLoad(uint16_t watts) {
    unit->SetLoad(watts);
    return true;
}

void ResistanceUnitDisplay::SetGearRatio(uint16_t ratio) {
    unit->SetGearRatio(ratio);
}
void ResistanceUnitDisplay::SetDefaultGearRatio(uint16_t ratio) {
    unit->SetDefaultGearRatio(ratio);
}
void ResistanceUnitDisplay::SetGradient(uint16_t gradient) {
    unit->SetGradient(gradient);
}
void ResistanceUnitDisplay::SetSensorId(uint16_t id) {
    unit->SetSensorId(id);
}

void PowerBeamProDisplay::SendCalibrationMsg(uint8_t mode) {
    unit->SetRollDownCalibrationMode(mode);
}
void PowerBeamProDisplay::SendManCalibrationMsg() {
    unit->SetManualCalibrationMode();
}
void PowerBeamProDisplay::SetManualCalibrationValue(uint16_t value) {
    unit->SetManualCalibrationValue(value);
}
void PowerBeamProDisplay::IncreaseManualCalibrationValue() {
    unit->IncreaseManualCalibrationValue();
}
void PowerBeamProDisplay::DecreaseManualCalibrationValue() {
    unit->DecreaseManualCalibrationValue();
}
void PowerBeamProDisplay::SetCalExit() {
    unit->SetCalExit();
}

}  // namespace spokewire
