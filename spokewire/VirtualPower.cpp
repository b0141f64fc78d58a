#include "spokewire/VirtualPower.h"

#include <algorithm>
#include <cmath>

#include "spokewire/AntLibrary.h"

namespace spokewire {

namespace {

void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Wheel turns at `speed` km/h: one revolution takes `step` 1/2048 s. The wheel stands (no turn,
// no wheel event) at a speed that is 0, negative or not finite, on a wheel of unknown size, and
// when one revolution takes longer than the page's 16-bit period can say (32 s).
struct WheelTurn {
    bool turning = false;
    uint16_t step = 0;
};
WheelTurn wheelTurn(float speed, uint16_t wheelCircumference) {
    if (!std::isfinite(speed) || speed <= 0 || wheelCircumference == 0)
        return {};
    const double step = std::trunc(wheelCircumference * 7.3728 / speed);
    if (!(step < 65536.0))
        return {};
    // A revolution takes some time, however fast the wheel.
    return {true, static_cast<uint16_t>(std::max(step, 1.0))};
}

// Wheel turns modulo 256, in single precision: [0, 256) for any count of turns not below 0.
float turnsModulo256(double turns) {
    const auto modulo = static_cast<float>(std::fmod(turns, 256.0));
    return modulo < 256.0f ? modulo : 0.0f;  // just below 256 may round up to it
}

}  // namespace

void VirtualPower::EncodeMainData(uint8_t packetNumber, uint8_t* out, uint16_t newPower,
                                  float newSpeed, uint8_t newCadence, uint16_t wheelCircumference) {
    cadence = newCadence;
    power = newPower;
    speed = newSpeed;
    page17Due = true;
    const uint32_t m = ++messageCount;

    // One 250-ms interval at this speed, in wheel turns; only these enter the running totals.
    // The page carries the whole turns' low 8 bits: the count is kept modulo 256, so that it
    // keeps its fraction and stays finite however long and fast the wheel turns.
    const WheelTurn turn = wheelTurn(speed, wheelCircumference);
    if (turn.turning)
        wheelRevolutions =
            turnsModulo256(wheelRevolutions + speed * 69.444444444444 / wheelCircumference);

    if (m % 60 == 0) {
        page17Due = false;
        if (nextCommonPage == 0x51) {
            nextCommonPage = 0x50;
            page80Due = true;
        } else {
            nextCommonPage = 0x51;
            page81Due = true;
        }
    }
    if (m % 6 == 0) {
        page17Due = false;
        page16Due = true;
    }

    if (page16Due) {
        accumulatedPower = static_cast<uint16_t>(accumulatedPower + power);
        out[0] = 0x10;
        out[1] = powerEventCount;
        out[2] = pedalPower;
        out[3] = cadence;
        put16(out + 4, accumulatedPower);
        put16(out + 6, power);
        page16Due = false;
        ++powerEventCount;
        lastPage = 0x10;
    }
    if (page80Due) {
        out[0] = 0x50;
        out[1] = reserved;
        out[2] = reserved;
        out[3] = hardwareRevision;
        put16(out + 4, manufacturerId);
        put16(out + 6, modelNumber);
        page80Due = false;
        lastPage = 0x50;
    }
    if (page81Due) {
        out[0] = 0x51;
        out[1] = reserved;
        out[2] = reserved;
        out[3] = softwareRevision;
        put16(out + 4, static_cast<uint16_t>(serialNumber & 0xFFFF));
        put16(out + 6, static_cast<uint16_t>(serialNumber >> 16));
        page81Due = false;
        lastPage = 0x51;
    }
    if (page17Due) {
        // A standing wheel repeats its last event: count, period and torque stay as they are.
        periodStep = turn.step;
        torqueStep = 0;
        if (turn.turning) {
            wheelPeriod = static_cast<uint16_t>(wheelPeriod + periodStep);
            torqueStep = static_cast<uint16_t>(std::min(
                std::trunc(static_cast<float>(periodStep) * power / 402.1238708496094f), 65535.0f));
            accumulatedTorque = static_cast<uint16_t>(accumulatedTorque + torqueStep);
        }
        out[0] = 0x11;
        out[1] = wheelTorqueEventCount;
        out[2] = static_cast<uint8_t>(wheelRevolutions);
        out[3] = cadence;
        put16(out + 4, wheelPeriod);
        put16(out + 6, accumulatedTorque);
        if (turn.turning)
            ++wheelTorqueEventCount;
        lastPage = 0x11;
    }
    if (messageCount == 0xFFFFFFFFu)
        messageCount = 0;
    (void)packetNumber;
}

VirtualPowerDisplay::VirtualPowerDisplay(uint8_t channel, uint16_t wheelCircumference) {
    InitializeSim();
    setChannel(channel);
    setWheelCirc(wheelCircumference);
}

void VirtualPowerDisplay::setDeviceNum(uint16_t number) {
    ISimBase::setDeviceNum(number);
    virtualPower.SetDeviceId(number);
}

void VirtualPowerDisplay::SendData(uint16_t power, float speed, uint8_t cadence, uint8_t channel,
                                   uint16_t wheelCircumference) {
    ++ucPacketNumber;
    uint8_t buffer[8] = {};
    virtualPower.EncodeMainData(ucPacketNumber, buffer, power, speed, cadence, wheelCircumference);
    auto& ant = AntLibrary::shared();
    if (ant.ANT_SendBroadcastData)
        ant.ANT_SendBroadcastData(channel, buffer);
}

}  // namespace spokewire
