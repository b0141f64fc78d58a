// Openers of the sensor channel kinds, and the command operations that reach every channel.

#include "spokewire/BikePowerDisplay.h"
#include "spokewire/BikeSpeedCadence.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/VirtualPower.h"

namespace spokewire {

void Console::setUpPower(uint8_t channel, uint16_t deviceNumber, uint8_t pair,
                         uint8_t proximityBin) {
    auto object = std::make_shared<BikePowerDisplay>(channel, wheelCirc);
    takeOffset(*object);
    openWith(channel, _powerChannel, deviceNumber, pair, true, proximityBin, object);
}

void Console::takeOffset(ISimBase& powerMeter) {
    if (ctfOffsetGiven)
        powerMeter.setOffset(CTFoffset);
}

void Console::setUpCadence(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin) {
    openWith(channel, _cadenceChannel, deviceNumber, 0, false, proximityBin,
             std::make_shared<BikeCadenceDisplay>());
}

void Console::setUpSpeed(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin) {
    auto object = std::make_shared<BikeSpeedDisplay>();
    object->setWheelCirc(wheelCirc);
    openWith(channel, _speedChannel, deviceNumber, 0, false, proximityBin, object);
}

void Console::setUpSpdCad(uint8_t channel, uint16_t deviceNumber, uint8_t pair,
                          uint8_t proximityBin) {
    auto object = std::make_shared<BikeSpdCadDisplay>();
    object->setWheelCirc(wheelCirc);
    openWith(channel, _speedCadenceChannel, deviceNumber, pair, true, proximityBin, object);
}

void Console::setUpVirtualPower(uint8_t channel, uint16_t deviceNumber) {
    openWith(channel, _vpowerChannel, deviceNumber, 0, false, 0,
             std::make_shared<VirtualPowerDisplay>(channel, wheelCirc));
}

void Console::setWheelCirc() {
    const uint16_t millimetres = wheelCirc;
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        if (auto object = device(channel)) {
            object->setWheelCirc(millimetres);
            Output::Log(LOG_DEBUG, "setWheelCirc: " + std::to_string(millimetres) +
                                       " channel:" + std::to_string(channel));
        }
    }
    auto devices = discovered();
    for (size_t index = 0; index < devices.size(); ++index) {
        devices[index]->setWheelCirc(millimetres);
        Output::Log(LOG_DEBUG, "DiscoveredDevice, setWheelCirc: " + std::to_string(millimetres) +
                                   " channel:" + std::to_string(index));
    }
}

// Every power meter takes the host's offset, those the scan found too (as the wheel
// circumference reaches them); one opened or found later takes it when it is made.
void Console::setOffset() {
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        auto object = device(channel);
        if (object && object->getDeviceType() == 11)
            object->setOffset(CTFoffset);
    }
    for (auto& object : discovered())
        if (object->getDeviceType() == 11)
            object->setOffset(CTFoffset);
}

}  // namespace spokewire
