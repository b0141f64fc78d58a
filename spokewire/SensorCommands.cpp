// Openers of the sensor and trainer channel kinds, and the operations of their command words.

#include <boost/thread/lock_types.hpp>

#include "spokewire/BikePowerDisplay.h"
#include "spokewire/BikeSpeedCadence.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/VirtualPower.h"

namespace spokewire {

namespace {
void notAvailable(const char* kind, uint8_t channel) {
    Output::Log(LOG_ERROR, 1, std::string(kind) + " not available", 0, channel);
}
}  // namespace

void Console::setUpPower(uint8_t channel, uint16_t deviceNumber, uint8_t pair,
                         uint8_t proximityBin) {
    openWith(channel, _powerChannel, deviceNumber, pair, true, proximityBin,
             std::make_shared<BikePowerDisplay>(channel, wheelCirc));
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

void Console::setUpPBP(uint8_t channel, uint16_t, uint8_t, uint8_t) {
    notAvailable("pbp", channel);
}
void Console::setUpIC300(uint8_t channel, uint16_t, uint8_t, uint8_t) {
    notAvailable("ic300", channel);
}
void Console::setUpIC400pt(uint8_t channel, uint16_t, uint8_t, uint8_t) {
    notAvailable("ic400pt", channel);
}
void Console::setUpIC400ru(uint8_t channel, uint16_t, uint8_t, uint8_t) {
    notAvailable("ic400ru", channel);
}
void Console::setUpVeldr(uint8_t channel, uint16_t, uint8_t) {
    notAvailable("vdant", channel);
}
void Console::setUpEMotion(uint8_t channel, uint16_t, uint8_t) {
    notAvailable("emant", channel);
}
void Console::setUpFEC(uint8_t channel, uint16_t, uint8_t, uint8_t) {
    notAvailable("fec", channel);
}
void Console::setUpVirtualPower(uint8_t channel, uint16_t deviceNumber) {
    openWith(channel, _vpowerChannel, deviceNumber, 0, false, 0,
             std::make_shared<VirtualPowerDisplay>(channel, wheelCirc));
}

bool Console::isATrainer(uint8_t channel) {
    const std::string name = getDeviceTypeName(channel);
    return (name == "vdant" || name == "emant") && device(channel);
}

void Console::setLoad(uint8_t, uint16_t) {}
void Console::setGradient(uint8_t, uint16_t) {}
void Console::setStandardMode(uint8_t, int) {}
void Console::setResistanceMode(uint8_t, float) {}
void Console::setSimMode(uint8_t, float, float, float) {}
void Console::setWeight(uint8_t, float) {}
void Console::setWindResistance(uint8_t, float) {}
void Console::setRollingResistance(uint8_t, float) {}
void Console::setWindSpeed(uint8_t, float) {}
void Console::setGrade(uint8_t, float) {}
void Console::initSpindown(uint8_t) {}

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

void Console::setOffset() {
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        auto object = device(channel);
        if (object && object->getDeviceType() == 11)
            object->setOffset(CTFoffset);
    }
}

void Console::sendCalibrationRequest(uint8_t channel) {
    auto object = device(channel);
    if (object && getDeviceTypeName(channel) == "pw")
        object->SendCalibrationMsg(0xAA);
}

void Console::sendAutoZeroMsg(uint8_t, uint8_t) {}

void Console::sendPBPCalibrationMsg(uint8_t channel, uint8_t mode) {
    if (auto object = device(channel))
        object->SendCalibrationMsg(mode);
}
void Console::sendPBPManCalibrationMsg(uint8_t) {}
void Console::increasePBPManCalValue(uint8_t) {}
void Console::decreasePBPManCalValue(uint8_t) {}
void Console::setPBPManCalValue(uint8_t, uint16_t) {}
void Console::setPBPCalExit(uint8_t) {}
void Console::setIC400GearRatio(uint8_t, uint16_t) {}

}  // namespace spokewire
