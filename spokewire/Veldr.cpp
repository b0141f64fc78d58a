#include "spokewire/Veldr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "spokewire/AntLibrary.h"
#include "spokewire/Output.h"

namespace spokewire {

namespace {

// Truncated toward zero, then its low 16 bits; defined for any value.
uint16_t low16(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<uint16_t>(static_cast<int64_t>(value) & 0xFFFF);
}

// Truncated toward zero and held within 0 ... 65535.
uint16_t clamped16(float value) {
    if (std::isnan(value) || value <= 0)
        return 0;
    if (value >= 65535.0f)
        return 0xFFFF;
    return static_cast<uint16_t>(value);
}

}  // namespace

void Veldr::buildBurst(uint8_t* out, uint8_t opcode, uint8_t sequence, uint16_t p0, uint16_t p1,
                       uint16_t p2) {
    std::memset(out, 0, kBurstSize);
    out[0] = 0x48;
    out[1] = opcode;
    out[2] = sequence;
    out[3] = 0x03;
    const uint16_t params[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) {
        out[16 + 2 * i] = static_cast<uint8_t>(params[i] & 0xFF);
        out[17 + 2 * i] = static_cast<uint8_t>(params[i] >> 8);
    }
}

int Veldr::fillCommonPackets(uint8_t* out, uint8_t opcode, uint8_t x) {
    std::lock_guard<std::mutex> lock(stateMutex);
    std::memset(out, 0, 16);
    out[0] = 0x48;
    out[1] = opcode;
    out[2] = commandSequence++;
    out[3] = x;
    return 16;
}

bool Veldr::send(uint8_t opcode, const uint16_t (&params)[3]) {
    if (!takesCommands())
        return false;  // nothing sent, no sequence number used
    uint8_t burst[kBurstSize];
    uint8_t channel;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        buildBurst(burst, opcode, commandSequence++, params[0], params[1], params[2]);
        channel = channelNumber;
    }
    auto& ant = AntLibrary::shared();
    return ant.ANT_SendBurstTransferRetry && ant.ANT_SendBurstTransferRetry(channel, burst, 3, 5);
}

bool Veldr::give(TrainerCommandKind kind, uint8_t opcode, uint16_t p0, uint16_t p1, uint16_t p2) {
    TrainerCommand sent;
    sent.opcode = opcode;
    sent.params[0] = p0;
    sent.params[1] = p1;
    sent.params[2] = p2;
    sent.acknowledged = false;
    // Refused before it becomes the newest of its kind: the retries never send it.
    if (!takesCommands())
        return false;
    std::lock_guard<std::mutex> oneBurst(burstMutex);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        command(kind) = sent;
    }
    return send(opcode, sent.params);
}

// The answers to these commands carry the value the command set (bytes 4-5; the level in byte 4
// alone); the simulation and spin-down answers carry none that the command chose.
bool Veldr::TrainerCommand::answeredBy(const uint8_t* page) const {
    if (page[1] != opcode)
        return false;
    const auto value = static_cast<uint16_t>(page[4] | (page[5] << 8));
    switch (opcode) {
        case 0x41:
            return page[4] == (params[0] & 0xFF);
        case 0x43:
        case 0x49:
            return true;
        default:
            return value == params[0];
    }
}

uint16_t Veldr::resistanceParameter(float fraction) {
    float limited = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
    return clamped16((1.0f - limited) * 16383.0f);
}

uint16_t Veldr::gradeParameter(float value) {
    float limited = std::clamp(std::isnan(value) ? 0.0f : value, -1.0f, 1.0f);
    return clamped16((limited + 1.0f) * 65536.0f * 0.5f);
}

uint16_t Veldr::windSpeedParameter(float speed) {
    if (std::isnan(speed) || speed < -32.768f)
        return 0;
    return clamped16((std::min(speed, 32.768f) + 32.768f) * 1000.0f);
}

bool Veldr::trainerSetResistanceMode(float fraction) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        resistance = fraction;
    }
    return give(TrainerCommandKind::Mode, 0x40, resistanceParameter(fraction));
}

bool Veldr::trainerSetStandardMode(VLBikeTrainerLevel_t level) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        levelOrPower = static_cast<uint16_t>(level);
    }
    return give(TrainerCommandKind::Mode, 0x41, static_cast<uint8_t>(level & 0xFF));
}

bool Veldr::trainerSetErgMode(uint16_t watts) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        levelOrPower = watts;
    }
    return give(TrainerCommandKind::Mode, 0x42, watts);
}

bool Veldr::trainerSetSimMode(float newWeight, float rolling, float wind) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        weight = newWeight;
        rollingResistance = rolling;
        windResistance = wind;
    }
    return give(TrainerCommandKind::Mode, 0x43, low16(newWeight * 100.0), low16(rolling * 1000.0),
                low16(wind * 1000.0));
}

bool Veldr::trainerSetRollingResistance(float rolling) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        rollingResistance = rolling;
    }
    return give(TrainerCommandKind::Mode, 0x44, low16(rolling * 10000.0));
}

bool Veldr::trainerSetWindResistance(float wind) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        windResistance = wind;
    }
    return give(TrainerCommandKind::Mode, 0x45, low16(wind * 1000.0));
}

bool Veldr::trainerSetGrade(float value) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        grade = value;
    }
    return give(TrainerCommandKind::Mode, 0x46, gradeParameter(value));
}

bool Veldr::trainerSetWindSpeed(float speed) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        windSpeed = speed;
    }
    return give(TrainerCommandKind::Mode, 0x47, windSpeedParameter(speed));
}

bool Veldr::trainerSetWheelCircumference(float circumference) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        wheelCircumference = circumference;
    }
    return give(TrainerCommandKind::Mode, 0x48, low16(circumference * 10.0));
}

bool Veldr::trainerInitSpindown() {
    return give(TrainerCommandKind::Mode, 0x49, 0);
}

// A question, not a command to confirm: the command the trainer is to confirm stays the newest
// one it was given.
bool Veldr::trainerReadMode() {
    std::lock_guard<std::mutex> oneBurst(burstMutex);
    return send(0x4A, {0, 0, 0});
}

// The rider's weight is kept beside the mode command: it is sent again until the trainer
// confirms it, as the mode command is, and neither replaces the other.
bool Veldr::trainerSetWeight(float newWeight) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        weight = newWeight;
    }
    return give(TrainerCommandKind::Weight, 0x60, low16(newWeight * 100.0));
}

bool Veldr::trainerCommandAcknowledged(TrainerCommandKind kind) {
    std::lock_guard<std::mutex> lock(stateMutex);
    return command(kind).acknowledged;
}

bool Veldr::trainerRetryCommand(TrainerCommandKind kind) {
    // Under the burst lock, so that what is sent again is the newest command of the kind, never
    // an older one going out after a newer.
    std::lock_guard<std::mutex> oneBurst(burstMutex);
    TrainerCommand pending;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        pending = command(kind);
    }
    if (pending.acknowledged)
        return true;
    // The same command with the next sequence number; its send result is not reported.
    send(pending.opcode, pending.params);
    return false;
}

int Veldr::processMessage(const uint8_t* page) {
    const uint8_t channel = channelNumber;
    if (page[0] == 0x24 || page[0] == 0xF1) {
        Output::WriteEMotionData(channel, static_cast<uint16_t>(page[1] | (page[2] << 8)), page[3],
                                 page[4], static_cast<uint16_t>(page[5] | (page[6] << 8)), page[7]);
        return 0;
    }
    if (page[0] != 0xF0)
        return 0;
    std::unique_lock<std::mutex> lock(stateMutex);
    if (page[1] == 0x65 && page[3] != buttonState) {
        buttonState = page[3];
        lock.unlock();
        Output::WriteButtonStartPause(channel);
        lock.lock();
    }
    if (responseHandled && std::equal(page, page + 8, lastResponsePage.begin()))
        return 0;
    std::copy(page, page + 8, lastResponsePage.begin());
    responseHandled = true;
    lastResponseSequence = page[3];
    const uint8_t opcode = page[1];
    // The trainer answers a command with the command's own opcode and, where the answer carries
    // it, the command's value: only that answer confirms the newest command of its kind, and the
    // retry job stops sending it. (An answer to an older command confirms nothing newer.)
    for (TrainerCommand& pending : commands)
        if (!pending.acknowledged && pending.answeredBy(page))
            pending.acknowledged = true;
    uint32_t value = static_cast<uint32_t>(page[4] | (page[5] << 8));
    switch (opcode) {
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: {
            // The resistance comes back as the command sends it (16383 none, 0 full); a word
            // beyond 16383 is read as none, not as a negative percentage.
            if (opcode == 0x40)
                value = static_cast<uint32_t>(
                    (16383.0f - static_cast<float>(std::min(value, 16383u))) / 16383.0f * 100.0f);
            static const int modes[4] = {4, 1, 2, 3};
            lock.unlock();
            Output::WriteTrainerMode(modes[opcode - 0x40], channel, value, page[7] == 1);
            break;
        }
        case 0x49:
            lock.unlock();
            Output::WriteInitSpindownSet(channel);
            break;
        case 0x5A: {
            lock.unlock();
            float seconds = static_cast<float>(page[2] + page[3] * 256) / 1000.0f;
            float temperature = static_cast<float>(page[4] | (page[5] << 8)) / 100.0f - 300.0f;
            Output::WriteTrainerSpindown(seconds, temperature,
                                         static_cast<unsigned>(page[6] | (page[7] << 8)), channel);
            break;
        }
        default:
            break;
    }
    return 0;
}

void Veldr::printMsg(const uint8_t* payload, std::ostream& stream) {
    char hex[4];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02X:", payload[i]);
        stream << hex;
    }
    stream << "\n";
}

unsigned Veldr::hexToInt(const std::string& text) {
    unsigned value = 0;
    std::sscanf(text.c_str(), "%x", &value);
    return value;
}

// --- the trainer's channel object

VeldrDisplay::VeldrDisplay(uint8_t channel, uint16_t wheelCircumference, bool ownMakerOnly)
    : BikePowerDisplay(channel, wheelCircumference, std::make_unique<Veldr>()) {
    veldr().SetChannel(channel);
    if (ownMakerOnly)
        veldr().requireOwnMaker();
}

void VeldrDisplay::HandleReceive(uint8_t event, const uint8_t* payload) {
    const uint8_t page = payload[0];
    veldr().SetChannel(channel());
    decodePage(payload);
    if (page == 80)
        veldr().heardManufacturer(commonData.manufacturerId);
    if (page == 0x24 || page >= 0xF0)
        veldr().processMessage(payload);
    checkSensorType();
    if (page == 1 && powerData.calibrationId == 0x10 && powerData.ctfId == 1)
        Output::WriteOffset(deviceNum(), "pw", powerData.ctfOffset, channel());
    if (page == 16)
        handlePowerOnlyPage();
    else if (page == 17)
        handleTorquePage(page);

    std::string softwareVersion = std::to_string(commonData.softwareRevision);
    if (commonData.supplementalSoftwareRevision != 0xFF)
        softwareVersion = std::to_string(commonData.softwareRevision & 0xF0) + "." +
                          std::to_string(commonData.softwareRevision & 0x0F) + "." +
                          std::to_string(commonData.supplementalSoftwareRevision);
    writeCommonPageLine(page, softwareVersion);

    if (isBroadcastEvent(event))
        UpdateDisplay(page);
}

void VeldrDisplay::UpdateDisplay(uint8_t page) {
    if (page < 16 || page > 32 || sensorType == 0 || powerData.sensorType == 4)
        return;
    writePowerLine(page);
}

bool VeldrDisplay::reported(bool sent, uint8_t opcode) {
    if (!sent)
        Output::WriteSetModeFailed(opcode, channel());
    return sent;
}

bool VeldrDisplay::RetrySetMode() {
    return veldr().trainerRetrySetMode();
}

bool VeldrDisplay::CommandAcknowledged(TrainerCommandKind kind) {
    return veldr().trainerCommandAcknowledged(kind);
}

void VeldrDisplay::RetryCommand(TrainerCommandKind kind) {
    veldr().trainerRetryCommand(kind);
}

bool VeldrDisplay::SetLoad(uint16_t watts) {
    return reported(veldr().trainerSetErgMode(watts), 0x42);
}

bool VeldrDisplay::SetGradient(uint16_t gradient) {
    // The gradient word carries signed tenths of a percent.
    float fraction = static_cast<float>(static_cast<int16_t>(gradient)) / 1000.0f;
    return reported(veldr().trainerSetGrade(fraction), 0x46);
}

bool VeldrDisplay::SetStandardMode(VLBikeTrainerLevel_t level) {
    return reported(veldr().trainerSetStandardMode(level), 0x41);
}

bool VeldrDisplay::SetResistanceMode(float fraction) {
    return reported(veldr().trainerSetResistanceMode(fraction), 0x40);
}

bool VeldrDisplay::SetWeight(float kg) {
    return reported(veldr().trainerSetWeight(kg), 0x60);
}

bool VeldrDisplay::InitSpindown() {
    return reported(veldr().trainerInitSpindown(), 0x49);
}

void VeldrDisplay::SetWheelCirc(float millimetres) {
    setWheelCirc(static_cast<uint16_t>(low16(millimetres)));
    veldr().trainerSetWheelCircumference(millimetres);
}

bool VeldrDisplay::SetSimMode(float weight, float rolling, float wind) {
    return reported(veldr().trainerSetSimMode(weight, rolling, wind), 0x43);
}

bool VeldrDisplay::SetRollingResistance(float rolling) {
    return reported(veldr().trainerSetRollingResistance(rolling), 0x44);
}

bool VeldrDisplay::SetWindResistance(float wind) {
    return reported(veldr().trainerSetWindResistance(wind), 0x45);
}

bool VeldrDisplay::SetGrade(float value) {
    return reported(veldr().trainerSetGrade(value), 0x46);
}

bool VeldrDisplay::SetWindSpeed(float speed) {
    return reported(veldr().trainerSetWindSpeed(speed), 0x47);
}

}  // namespace spokewire
