// Openers of the trainer channel kinds, the trainer command operations (chosen by the kind of
// channel), and the two periodic jobs that serve trainers.

#include <boost/thread/lock_types.hpp>

#include <cmath>

#include "spokewire/Console.h"
#include "spokewire/FitnessEquipmentControl.h"
#include "spokewire/Output.h"
#include "spokewire/ProprietaryTrainers.h"
#include "spokewire/Veldr.h"

namespace spokewire {

namespace {

bool isResistanceUnit(const std::string& name) {
    return name == "pbp" || name == "ic400ru";
}
bool isPowerSensor(const std::string& name) {
    return name == "ic300" || name == "ic400pt";
}

// An integer of the float, truncated, in 16 bits; defined for any value.
uint16_t low16(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18)
        return 0;
    return static_cast<uint16_t>(static_cast<int64_t>(value) & 0xFFFF);
}

}  // namespace

void Console::setUpPBP(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin) {
    openWith(channel, _pbpChannel, deviceNumber, pair, true, proximityBin,
             std::make_shared<PowerBeamProDisplay>(channel));
}

void Console::setUpIC300(uint8_t channel, uint16_t deviceNumber, uint8_t pair,
                         uint8_t proximityBin) {
    openWith(channel, _ic300Channel, deviceNumber, pair, true, proximityBin,
             std::make_shared<ic300Display>(channel));
}

void Console::setUpIC400pt(uint8_t channel, uint16_t deviceNumber, uint8_t pair,
                           uint8_t proximityBin) {
    openWith(channel, _ic400ptChannel, deviceNumber, pair, true, proximityBin,
             std::make_shared<ic400ptDisplay>(channel));
}

void Console::setUpIC400ru(uint8_t channel, uint16_t deviceNumber, uint8_t pair,
                           uint8_t proximityBin) {
    openWith(channel, _ic400ruChannel, deviceNumber, pair, true, proximityBin,
             std::make_shared<ic400ruDisplay>(channel));
}

void Console::setUpVeldr(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin) {
    openWith(channel, _veldrChannel, deviceNumber, 0, false, proximityBin,
             std::make_shared<VeldrDisplay>(channel, wheelCirc));
}

void Console::setUpEMotion(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin) {
    openWith(channel, _emotionChannel, deviceNumber, 0, false, proximityBin,
             std::make_shared<VeldrDisplay>(channel, wheelCirc));
}

void Console::setUpFEC(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin) {
    openWith(channel, _fecChannel, deviceNumber, pair, true, proximityBin,
             std::make_shared<FitnessEquipmentControlDisplay>(channel, deviceNumber, pair,
                                                              proximityBin, wheelCirc));
}

bool Console::isATrainer(uint8_t channel) {
    const std::string name = getDeviceTypeName(channel);
    return (name == "vdant" || name == "emant") && device(channel);
}

// The smart trainer of the channel, which becomes the one whose mode command the retry job
// repeats; the stored load is forgotten so the next load is sent whatever it is.
template <typename Call>
static void withSmartTrainer(Console& console, uint8_t channel, Call call) {
    if (!console.isATrainer(channel))
        return;
    auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(console.device(channel));
    if (!trainer)
        return;
    {
        boost::unique_lock<boost::shared_mutex> lock(console.myLock);
        console.resistanceChannel = channel;
        console.load = 0;
    }
    call(*trainer);
}

void Console::setLoad(uint8_t channel, uint16_t watts) {
    auto object = device(channel);
    if (!object)
        return;
    const std::string name = getDeviceTypeName(channel);
    if (isResistanceUnit(name)) {
        if (auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(object))
            unit->SetLoad(watts);
    } else if (isATrainer(channel)) {
        auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(object);
        if (!trainer)
            return;
        {
            // The same load on the same trainer is not sent twice; another trainer's is.
            boost::shared_lock<boost::shared_mutex> lock(myLock);
            if (load == watts && resistanceChannel == channel)
                return;
        }
        {
            boost::unique_lock<boost::shared_mutex> lock(myLock);
            resistanceChannel = channel;
            load = watts;
        }
        trainer->SetLoad(watts);
    } else if (name == "fec") {
        if (auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(object))
            fec->SetLoad(static_cast<uint16_t>(watts * 4));
    }
}

void Console::setGradient(uint8_t channel, uint16_t grade) {
    auto object = device(channel);
    if (!object)
        return;
    if (isResistanceUnit(getDeviceTypeName(channel))) {
        if (auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(object))
            unit->SetGradient(grade);
        return;
    }
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetGradient(grade); });
}

void Console::setStandardMode(uint8_t channel, int level) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetStandardMode(level); });
}

void Console::setResistanceMode(uint8_t channel, float fraction) {
    if (getDeviceTypeName(channel) == "fec") {
        if (auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(device(channel)))
            fec->SetResistance(low16(fraction * 200.0f));
        return;
    }
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetResistanceMode(fraction); });
}

void Console::setSimMode(uint8_t channel, float weight, float rolling, float wind) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetSimMode(weight, rolling, wind); });
}

void Console::setWeight(uint8_t channel, float kg) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetWeight(kg); });
}

void Console::setWindResistance(uint8_t channel, float value) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetWindResistance(value); });
}

void Console::setRollingResistance(uint8_t channel, float value) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetRollingResistance(value); });
}

void Console::setWindSpeed(uint8_t channel, float value) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetWindSpeed(value); });
}

void Console::setGrade(uint8_t channel, float value) {
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.SetGrade(value); });
}

void Console::initSpindown(uint8_t channel) {
    if (getDeviceTypeName(channel) == "fec") {
        if (auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(device(channel)))
            fec->InitSpindown();
        return;
    }
    withSmartTrainer(*this, channel, [&](VeldrDisplay& t) { t.InitSpindown(); });
}

void Console::sendCalibrationRequest(uint8_t channel) {
    auto object = device(channel);
    if (!object)
        return;
    const std::string name = getDeviceTypeName(channel);
    if (name == "pw") {
        object->SendCalibrationMsg(0xAA);
    } else if (isPowerSensor(name)) {
        if (auto sensor = std::dynamic_pointer_cast<ic300Display>(object))
            sensor->SendCalibrationMsg();
    }
}

void Console::sendAutoZeroMsg(uint8_t channel, uint8_t mode) {
    if (!isPowerSensor(getDeviceTypeName(channel)))
        return;
    if (auto sensor = std::dynamic_pointer_cast<ic300Display>(device(channel))) {
        sensor->SetAutoZeroMode(mode);
        sensor->SendAutoZeroMsg();
    }
}

void Console::sendPBPCalibrationMsg(uint8_t channel, uint8_t mode) {
    if (auto object = device(channel))
        object->SendCalibrationMsg(mode);
}

namespace {
std::shared_ptr<PowerBeamProDisplay> powerBeam(Console& console, uint8_t channel) {
    if (console.getDeviceTypeName(channel) != "pbp")
        return nullptr;
    return std::dynamic_pointer_cast<PowerBeamProDisplay>(console.device(channel));
}
}  // namespace

void Console::sendPBPManCalibrationMsg(uint8_t channel) {
    if (auto pbp = powerBeam(*this, channel))
        pbp->SendManCalibrationMsg();
}

void Console::increasePBPManCalValue(uint8_t channel) {
    if (auto pbp = powerBeam(*this, channel))
        pbp->IncreaseManualCalibrationValue();
}

void Console::decreasePBPManCalValue(uint8_t channel) {
    if (auto pbp = powerBeam(*this, channel))
        pbp->DecreaseManualCalibrationValue();
}

void Console::setPBPManCalValue(uint8_t channel, uint16_t value) {
    if (auto pbp = powerBeam(*this, channel))
        pbp->SetManualCalibrationValue(value);
}

void Console::setPBPCalExit(uint8_t channel) {
    if (auto pbp = powerBeam(*this, channel))
        pbp->SetCalExit();
}

void Console::setIC400GearRatio(uint8_t channel, uint16_t ratio) {
    if (!isResistanceUnit(getDeviceTypeName(channel)))
        return;
    if (auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(device(channel)))
        unit->SetGearRatio(ratio);
}

void Console::handleIC400PowerTapSearch() {
    if (!ic400ptFound || !ic400ruFound || ic400Search)
        return;
    const uint16_t channel = ic400ruChannel;
    if (channel >= kChannels)
        return;
    auto unit =
        std::dynamic_pointer_cast<ResistanceUnitDisplay>(device(static_cast<uint8_t>(channel)));
    if (!unit)
        return;
    unit->SetSensorId(ic400ptDeviceNum);
    unit->SetGearRatio(108);
    Output::Log(LOG_INFO, "IC400 Powertap Sensor Id Sent to IC400 Resistance Unit");
    ic400Search = true;
}

void Console::retryVeldrSetLoad() {
    int16_t channel;
    {
        boost::shared_lock<boost::shared_mutex> lock(myLock);
        channel = resistanceChannel;
    }
    if (channel < 0 || channel >= kChannels)
        return;
    auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(device(static_cast<uint8_t>(channel)));
    if (!trainer)
        return;
    bool acknowledged = trainer->RetrySetMode();
    uint16_t retries;
    {
        boost::shared_lock<boost::shared_mutex> lock(myLock);
        retries = loadRetries;
    }
    boost::unique_lock<boost::shared_mutex> lock(myLock);
    if (acknowledged || retries >= 11) {
        loadRetries = 0;
        return;
    }
    loadRetries = static_cast<uint16_t>(retries + 1);
    Output::Log(LOG_ERROR, 2, "Veldr set mode: failed. Retries: " + std::to_string(loadRetries), 0,
                channel);
}

}  // namespace spokewire
