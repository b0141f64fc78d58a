// Openers of the trainer channel kinds, the trainer command operations (chosen by the kind of
// channel), and the two periodic jobs that serve trainers.

#include <boost/thread/lock_types.hpp>

#include <cmath>
#include <limits>
#include <optional>

#include "spokewire/Console.h"
#include "spokewire/FitnessEquipmentControl.h"
#include "spokewire/Output.h"
#include "spokewire/ProprietaryTrainers.h"
#include "spokewire/TimerJobs.h"
#include "spokewire/TrainerField.h"
#include "spokewire/Veldr.h"

namespace spokewire {

namespace {

bool isResistanceUnit(const std::string& name) {
    return name == "pbp" || name == "ic400ru";
}
bool isPowerSensor(const std::string& name) {
    return name == "ic300" || name == "ic400pt";
}

// The mode byte of a calibration request.
constexpr TrainerField kCalibrationModeField{"the calibration mode", "", 1, 0, 255};

// The command word with its channel and numbers, as the error line repeats it.
std::string commandText(const char* word, uint8_t channel, std::initializer_list<double> numbers) {
    std::string text = word;
    text += ' ';
    text += std::to_string(channel);
    for (double n : numbers) {
        text += ' ';
        text += numberText(n);
    }
    return text;
}

// The smart trainer's commands take single-precision values: the rule is applied to the value
// the trainer's encoder will see (a number beyond a float's range is beyond every field).
std::optional<float> fitAsFloat(const TrainerField& field, double value, const std::string& command,
                                uint8_t channel) {
    const bool representable = std::fabs(value) <= std::numeric_limits<float>::max();
    auto fitted =
        fitOrRefuse(field, representable ? static_cast<float>(value) : value, command, channel);
    if (!fitted)
        return std::nullopt;
    return static_cast<float>(*fitted);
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
             std::make_shared<VeldrDisplay>(channel, wheelCirc, true));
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

// The smart trainer of the channel, whose new command the retry job repeats with all its retries
// (each trainer's its own, and each kind of command its own: a weight leaves the mode command
// it was given to its own retries, and the other way round); the stored load is forgotten so
// the next load is sent whatever it is, 0 W too. (A value its field cannot carry is refused
// before: it changes nothing.)
template <typename Call>
static void withSmartTrainer(Console& console, uint8_t channel, TrainerCommandKind kind,
                             Call call) {
    if (!console.isATrainer(channel))
        return;
    auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(console.device(channel));
    if (!trainer)
        return;
    bool gone;
    {
        boost::unique_lock<boost::shared_mutex> lock(console.myLock);
        // A trainer let go of meanwhile (its channel closed on another thread) will never
        // answer: the command fails here, once; nothing of it is kept for the retry job.
        gone = console.device(channel) != trainer;
        if (!gone) {
            auto& state = console.trainerCommands[channel];
            state.load.reset();
            state.of(kind) = {true, 0, JobClock::now()};
        }
    }
    if (gone)
        console.smartTrainerCommandFailed(channel, kind, 0);
    else
        call(*trainer);
}

void Console::setLoad(uint8_t channel, double watts) {
    auto object = device(channel);
    if (!object)
        return;
    const std::string name = getDeviceTypeName(channel);
    const std::string command = commandText("-setLoad", channel, {watts});
    if (isResistanceUnit(name)) {
        auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(object);
        auto fitted = fitOrRefuse(ResistanceUnitDisplay::kLoadField, watts, command, channel);
        if (unit && fitted)
            unit->SetLoad(static_cast<uint16_t>(*fitted));
    } else if (isATrainer(channel)) {
        auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(object);
        auto fitted = fitOrRefuse(VeldrDisplay::kErgPowerField, watts, command, channel);
        if (!trainer || !fitted)
            return;
        const auto target = static_cast<uint16_t>(*fitted);
        {
            // The same load on the same trainer is not sent twice; another trainer's is, and so
            // is any load after another mode command. One let go of meanwhile fails at once.
            boost::unique_lock<boost::shared_mutex> lock(myLock);
            if (device(channel) != object) {
                lock.unlock();
                smartTrainerCommandFailed(channel, TrainerCommandKind::Mode, 0);
                return;
            }
            auto& state = trainerCommands[channel];
            if (state.load == target)
                return;
            state.load = target;
            state.of(TrainerCommandKind::Mode) = {true, 0, JobClock::now()};
        }
        trainer->SetLoad(target);
    } else if (name == "fec") {
        auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(object);
        auto fitted =
            fitOrRefuse(FitnessEquipmentControlDisplay::kTargetPowerField, watts, command, channel);
        if (fec && fitted &&
            !fec->SetLoad(static_cast<uint16_t>(static_cast<uint16_t>(*fitted) * 4)))
            fecCommandFailed(channel, FitnessEquipmentControl::TARGET_POWER);
    }
}

void Console::setGradient(uint8_t channel, double grade) {
    auto object = device(channel);
    if (!object)
        return;
    const std::string command = commandText("-setGradient", channel, {grade});
    if (isResistanceUnit(getDeviceTypeName(channel))) {
        auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(object);
        auto fitted = fitOrRefuse(ResistanceUnitDisplay::kGradientField, grade, command, channel);
        if (unit && fitted)
            unit->SetGradient(static_cast<uint16_t>(*fitted));
        return;
    }
    if (!isATrainer(channel))
        return;
    auto fitted = fitOrRefuse(VeldrDisplay::kGradientField, grade, command, channel);
    if (!fitted)
        return;
    withSmartTrainer(*this, channel, TrainerCommandKind::Mode, [&](VeldrDisplay& t) {
        t.SetGradient(static_cast<uint16_t>(static_cast<int16_t>(*fitted)));
    });
}

void Console::setStandardMode(uint8_t channel, double level) {
    if (!isATrainer(channel))
        return;
    auto fitted = fitOrRefuse(VeldrDisplay::kLevelField, level,
                              commandText("-setStandardMode", channel, {level}), channel);
    if (!fitted)
        return;
    withSmartTrainer(*this, channel, TrainerCommandKind::Mode,
                     [&](VeldrDisplay& t) { t.SetStandardMode(static_cast<int>(*fitted)); });
}

void Console::setResistanceMode(uint8_t channel, double fraction) {
    const std::string command = commandText("-setResistanceMode", channel, {fraction});
    if (getDeviceTypeName(channel) == "fec") {
        auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(device(channel));
        auto fitted = fec ? fitOrRefuse(FitnessEquipmentControlDisplay::kBasicResistanceField,
                                        fraction, command, channel)
                          : std::nullopt;
        if (fitted && !fec->SetResistance(static_cast<uint16_t>(std::trunc(*fitted * 200.0))))
            fecCommandFailed(channel, FitnessEquipmentControl::BASIC_RESISTANCE);
        return;
    }
    if (!isATrainer(channel))
        return;
    auto fitted = fitAsFloat(VeldrDisplay::kResistanceField, fraction, command, channel);
    if (!fitted)
        return;
    withSmartTrainer(*this, channel, TrainerCommandKind::Mode,
                     [&](VeldrDisplay& t) { t.SetResistanceMode(*fitted); });
}

void Console::setSimMode(uint8_t channel, double weight, double rolling, double wind) {
    if (!isATrainer(channel))
        return;
    const std::string command = commandText("-setSimMode", channel, {weight, rolling, wind});
    auto w = fitAsFloat(VeldrDisplay::kSimWeightField, weight, command, channel);
    auto r =
        w ? fitAsFloat(VeldrDisplay::kSimRollingField, rolling, command, channel) : std::nullopt;
    auto d = r ? fitAsFloat(VeldrDisplay::kSimWindField, wind, command, channel) : std::nullopt;
    if (!d)
        return;
    withSmartTrainer(*this, channel, TrainerCommandKind::Mode,
                     [&](VeldrDisplay& t) { t.SetSimMode(*w, *r, *d); });
}

// A smart-trainer command of one decimal value: `set` gets the value its field lets through.
template <typename Set>
static void smartTrainerValue(Console& console, const char* word, uint8_t channel, double value,
                              const TrainerField& field, Set set,
                              TrainerCommandKind kind = TrainerCommandKind::Mode) {
    if (!console.isATrainer(channel))
        return;
    auto fitted = fitAsFloat(field, value, commandText(word, channel, {value}), channel);
    if (!fitted)
        return;
    withSmartTrainer(console, channel, kind, [&](VeldrDisplay& t) { set(t, *fitted); });
}

void Console::setWeight(uint8_t channel, double kg) {
    smartTrainerValue(
        *this, "-setWeight", channel, kg, VeldrDisplay::kWeightField,
        [](VeldrDisplay& t, float v) { t.SetWeight(v); }, TrainerCommandKind::Weight);
}

void Console::setWindResistance(uint8_t channel, double value) {
    smartTrainerValue(*this, "-setWindResistance", channel, value,
                      VeldrDisplay::kWindResistanceField,
                      [](VeldrDisplay& t, float v) { t.SetWindResistance(v); });
}

void Console::setRollingResistance(uint8_t channel, double value) {
    smartTrainerValue(*this, "-setRollingResistance", channel, value,
                      VeldrDisplay::kRollingResistanceField,
                      [](VeldrDisplay& t, float v) { t.SetRollingResistance(v); });
}

void Console::setWindSpeed(uint8_t channel, double value) {
    smartTrainerValue(*this, "-setWindSpeed", channel, value, VeldrDisplay::kWindSpeedField,
                      [](VeldrDisplay& t, float v) { t.SetWindSpeed(v); });
}

void Console::setGrade(uint8_t channel, double value) {
    smartTrainerValue(*this, "-setGrade", channel, value, VeldrDisplay::kGradeField,
                      [](VeldrDisplay& t, float v) { t.SetGrade(v); });
}

void Console::initSpindown(uint8_t channel) {
    if (getDeviceTypeName(channel) == "fec") {
        auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(device(channel));
        if (fec && !fec->InitSpindown())
            fecCommandFailed(channel, FitnessEquipmentControl::CALIBRATION);
        return;
    }
    withSmartTrainer(*this, channel, TrainerCommandKind::Mode,
                     [&](VeldrDisplay& t) { t.InitSpindown(); });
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

void Console::sendAutoZeroMsg(uint8_t channel, double mode) {
    if (!isPowerSensor(getDeviceTypeName(channel)))
        return;
    auto sensor = std::dynamic_pointer_cast<ic300Display>(device(channel));
    auto fitted = sensor ? fitOrRefuse(ic300Display::kAutoZeroModeField, mode,
                                       commandText("-autozero", channel, {mode}), channel)
                         : std::nullopt;
    if (fitted) {
        sensor->SetAutoZeroMode(static_cast<uint8_t>(*fitted));
        sensor->SendAutoZeroMsg();
    }
}

void Console::sendPBPCalibrationMsg(uint8_t channel, double mode) {
    auto object = device(channel);
    auto fitted = object ? fitOrRefuse(kCalibrationModeField, mode,
                                       commandText("-pbprollcal", channel, {mode}), channel)
                         : std::nullopt;
    if (fitted)
        object->SendCalibrationMsg(static_cast<uint8_t>(*fitted));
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

void Console::setPBPManCalValue(uint8_t channel, double value) {
    auto pbp = powerBeam(*this, channel);
    auto fitted = pbp ? fitOrRefuse(PowerBeamProDisplay::kManualCalibrationField, value,
                                    commandText("-pbpmancalval", channel, {value}), channel)
                      : std::nullopt;
    if (fitted)
        pbp->SetManualCalibrationValue(static_cast<uint16_t>(*fitted));
}

void Console::setPBPCalExit(uint8_t channel) {
    if (auto pbp = powerBeam(*this, channel))
        pbp->SetCalExit();
}

void Console::setIC400GearRatio(uint8_t channel, double ratio) {
    if (!isResistanceUnit(getDeviceTypeName(channel)))
        return;
    auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(device(channel));
    auto fitted = unit ? fitOrRefuse(ResistanceUnitDisplay::kGearRatioField, ratio,
                                     commandText("-setGearRatio", channel, {ratio}), channel)
                       : std::nullopt;
    if (fitted)
        unit->SetGearRatio(static_cast<uint16_t>(*fitted));
}

void Console::pairIc400(uint8_t powerTapChannel, uint8_t resistanceUnitChannel) {
    auto powerTap = device(powerTapChannel);
    auto unit = device(resistanceUnitChannel);
    if (!powerTap || !unit)
        return;  // a half whose set-up failed: told closed, nothing to pair
    std::lock_guard<std::mutex> lock(ic400Mutex);
    ic400Pairings.push_back({powerTapChannel, resistanceUnitChannel, powerTap, unit});
}

void Console::handleIC400PowerTapSearch() {
    std::vector<Ic400Pairing> pairings;
    {
        std::lock_guard<std::mutex> lock(ic400Mutex);
        pairings = ic400Pairings;
    }
    for (const Ic400Pairing& pairing : pairings) {
        auto powerTap = pairing.powerTap.lock();
        auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(pairing.resistanceUnit.lock());
        // Both halves still on their channels, and both identified.
        if (pairing.sent || !powerTap || !unit || device(pairing.powerTapChannel) != powerTap ||
            device(pairing.resistanceUnitChannel) != unit || powerTap->deviceNum() == 0 ||
            unit->deviceNum() == 0)
            continue;
        unit->SetSensorId(powerTap->deviceNum());
        unit->SetDefaultGearRatio(108);  // a ratio the host gave the unit stays
        Output::Log(LOG_INFO, "IC400 Powertap Sensor Id Sent to IC400 Resistance Unit");
        std::lock_guard<std::mutex> lock(ic400Mutex);
        for (Ic400Pairing& kept : ic400Pairings)
            if (kept.resistanceUnit.lock() == unit)
                kept.sent = true;
    }
}

void Console::smartTrainerCommandFailed(uint8_t channel, TrainerCommandKind kind,
                                        uint16_t retries) {
    Output::Log(
        LOG_ERROR, 2,
        std::string(kind == TrainerCommandKind::Weight ? "Veldr set weight: failed. Retries: "
                                                       : "Veldr set mode: failed. Retries: ") +
            std::to_string(retries),
        0, channel);
}

void Console::retryVeldrSetLoad() {
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        for (int k = 0; k < kTrainerCommandKinds; ++k) {
            const auto kind = static_cast<TrainerCommandKind>(k);
            {
                boost::shared_lock<boost::shared_mutex> lock(myLock);
                if (!trainerCommands[channel].of(kind).served)
                    continue;
            }
            auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(device(channel));
            if (!trainer)
                break;
            const bool acknowledged = trainer->CommandAcknowledged(kind);
            {
                boost::unique_lock<boost::shared_mutex> lock(myLock);
                auto& state = trainerCommands[channel];
                auto& served = state.of(kind);
                if (!served.served)
                    continue;  // the channel was let go of meanwhile
                if (acknowledged) {
                    served.retries = 0;
                    continue;
                }
                // Given just before this tick: the trainer has had no time to answer yet.
                if (served.retries == 0 &&
                    JobClock::now() - served.given <
                        boost::posix_time::milliseconds(kRetryIntervalMs))
                    continue;
                if (served.retries >= kModeCommandRetries) {
                    // Its last resend had its second too: the command failed, and the host is
                    // told so once. The retry job serves this kind no more until the trainer's
                    // next command of it, which is sent whatever it is (the same load too: it
                    // never reached the trainer).
                    smartTrainerCommandFailed(channel, kind, served.retries);
                    served = {};
                    if (kind == TrainerCommandKind::Mode)
                        state.load.reset();
                    continue;
                }
                ++served.retries;
            }
            trainer->RetryCommand(kind);
        }
    }
}

void Console::fecCommandFailed(uint8_t channel, uint8_t command, uint16_t retries) {
    Output::Log(LOG_ERROR, 2, FitnessEquipmentControl::FailedText(command, retries), 0, channel);
}

void Console::endTrainerCommands(uint8_t channel, const TrainerCommandState& pending,
                                 const std::shared_ptr<ISimBase>& object) {
    // An FE-C trainer's commands wait in its codec until sent: those still waiting will never be
    // sent now, and a command given to it from here on is told failed at once.
    if (auto fec = std::dynamic_pointer_cast<FitnessEquipmentControlDisplay>(object)) {
        for (const auto& undelivered : fec->codec().EndCommands())
            fecCommandFailed(channel, undelivered.command, undelivered.retries);
        return;
    }
    auto trainer = std::dynamic_pointer_cast<VeldrDisplay>(object);
    if (!trainer)
        return;
    for (int k = 0; k < kTrainerCommandKinds; ++k) {
        const auto kind = static_cast<TrainerCommandKind>(k);
        const auto& served = pending.kinds[static_cast<size_t>(k)];
        // The retry job took it from here: what it served and the trainer had not confirmed
        // will never be answered now.
        if (served.served && !trainer->CommandAcknowledged(kind))
            smartTrainerCommandFailed(channel, kind, served.retries);
    }
}

}  // namespace spokewire
