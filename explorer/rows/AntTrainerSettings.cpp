// The ANT+ trainer's other commands, asked through the application's power connection (the
// connection hands them to its ANT+ power decoder): modes, simulation values, reads, spindowns,
// features and the brake strength factor; and the optical test, asked of that decoder itself.
// Each ends once; a success is told only for what the trainer answered (the simulated trainer
// keeps every command it answered).

#include <cmath>

#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"

namespace explorer {

namespace {

constexpr auto kSettingTimeout = std::chrono::seconds(15);

constexpr uint8_t kTrainerCommandPage = 0x48;

// The commands the library sends of its own accord never (a calibration sends modes, spindowns
// and the brake strength factor): the simulation's settings (rolling and wind resistance,
// grade, wind speed, wheel), the reads of the mode, of a feature and of the brake strength
// factor (which ANT has no command for: never sent), and a feature's setting.
bool sentOnlyWhenAsked(uint8_t opcode) {
    return (opcode >= 0x44 && opcode <= 0x48) || opcode == 0x4A || opcode == 0x54 ||
           opcode == 0x55 || opcode == 0x5D;
}

// The opcode of the answer a command waits for: a spindown with the brake on is answered as a
// spindown's start.
uint8_t answerOpcode(uint8_t opcode) {
    return opcode == 0x5C ? 0x49 : opcode;
}

}  // namespace

void AntStage::askTrainerSetting(uint64_t arg) {
    auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(powerConnectionFor(arg));
    if (!connection)
        return;
    Draw d(arg >> 8);
    uint8_t opcode = 0;
    bool yes = false;
    switch (d.below(15)) {
        case 0:
            opcode = 0x40;
            yes = connection->trainerSetResistanceMode(d.pick(std::vector<float>{0.3f, 0, 1, 2, NAN}));
            break;
        case 1:
            opcode = 0x43;
            yes = connection->trainerSetSimMode(d.pick(std::vector<float>{80, 0, -1}), 0.004f, 0.6f);
            break;
        case 2:
            opcode = 0x4B;
            yes = connection->trainerSetFtpMode(d.pick(std::vector<uint16_t>{250, 0, 65535}), 75);
            break;
        case 3:
            opcode = 0x44;
            yes = connection->trainerSetRollingResistance(d.pick(std::vector<double>{0.004, 0, -0.1}));
            break;
        case 4:
            opcode = 0x45;
            yes = connection->trainerSetWindResistance(d.pick(std::vector<float>{0.6f, 0, -1}));
            break;
        case 5:
            opcode = 0x47;
            yes = connection->trainerSetWindSpeed(d.pick(std::vector<float>{3, 0, 500}));
            break;
        case 6:
            opcode = 0x48;
            yes = connection->trainerSetWheelCircumference(d.pick(std::vector<float>{2096, 0, 70000}));
            break;
        case 7:
            opcode = 0x4A;
            yes = connection->trainerReadMode();
            break;
        case 8:
            opcode = 0x49;
            yes = connection->trainerInitSpindown();
            break;
        case 9:
            opcode = 0x5C;
            yes = connection->trainerInitBrakeOnSpindown(d.pick(std::vector<float>{0.5f, 0, 3}));
            break;
        case 10:
            opcode = 0x54;
            yes = connection->trainerSetFeatureEnabledState(d.between(0, 3), d.chance(0.5));
            break;
        case 11:
            opcode = 0x55;
            yes = connection->trainerReadFeatureEnabledState(d.between(0, 3));
            break;
        case 12:
            opcode = 0x5B;
            yes = connection->trainerSetBrakeStrengthFactor(d.pick(std::vector<float>{1, 0.5f, -2}));
            break;
        case 13:
            opcode = 0x5D;
            yes = connection->trainerGetBrakeStrengthFactor();
            break;
        default:
            // A spindown command given up: the one waiting ends, told as unanswered; no answer
            // of its own, and the results of the spindowns given up are told to nobody.
            connection->cancelSpindownCommand();
            if (const uint16_t device = powerDeviceOf(*connection); trainerOf(device)) {
                std::lock_guard<std::mutex> lock(trainerMutex_);
                for (auto& asked : spindownsAsked_)
                    asked.judged = asked.judged || asked.deviceNumber == device;
            }
            return;
    }
    askedTrainerSetting(*connection, opcode, yes);
}

void AntStage::askTrainerOpticalTest(uint64_t arg) {
    auto connection = powerConnectionFor(arg);
    // The connection sends its own optical test over Bluetooth LE only: over ANT+ the test
    // goes to the trainer through its decoder, which the connection hands out.
    auto decoder =
        connection ? std::dynamic_pointer_cast<VLBikePowerSensor>(connection->getDevice()) : nullptr;
    if (!decoder)
        return;
    askedTrainerSetting(*connection, 0x50, decoder->trainerTestOptical());
}

void AntStage::askedTrainerSetting(const VLSensorConnection& connection, uint8_t opcode,
                                   bool yes) {
    const uint16_t device = powerDeviceOf(connection);
    const Trainer* trainer = trainerOf(device);
    const bool toTrainer = trainer != nullptr;
    std::lock_guard<std::mutex> lock(trainerMutex_);
    char surface[40];
    std::snprintf(surface, sizeof surface, "ant.trainer.setting:%02X", opcode);
    const auto token = session_->ledger().asked(
        surface, "ant:" + std::to_string(device), yes, kSettingTimeout);
    if (yes)
        settingsWaiting_[{device, answerOpcode(opcode)}].push_back(
            {token, toTrainer});
    if (yes && trainer && answerOpcode(opcode) == 0x49)
        spindownsAsked_.push_back({token, device, trainer->sim->spindownsDone(),
                                   trainer->spindownResultsTold, trainer->answerLosses});
    if (toTrainer && sentOnlyWhenAsked(opcode)) {
        if (yes)
            ++settingYes_[{device, opcode}];
        else
            settingNo_[{device, opcode}] = surface;
    }
}

void AntStage::judgeTrainerSettingSent(const simant::SimAntChip::HostData& d) {
    // A command is a burst whose first packet starts with the trainer's page, its opcode and
    // its sequence; the chip logs the first packet once per burst, its retries each time.
    if (!trainerOf(d.deviceNumber) || d.toOtherChip || d.payload.size() < 3 ||
        d.payload[0] != kTrainerCommandPage || !sentOnlyWhenAsked(d.payload[1]))
        return;
    const uint8_t opcode = d.payload[1];
    const SettingKind kind{d.deviceNumber, opcode};
    std::lock_guard<std::mutex> lock(trainerMutex_);
    auto& sent = settingSent_[kind];
    if (!sent.insert(d.payload[2]).second)
        return;
    const int yes = settingYes_[kind];
    const auto no = settingNo_.find(kind);
    if (static_cast<int>(sent.size()) <= yes || no == settingNo_.end())
        return;
    breach(rule::kWrittenForNo, no->second,
           "ant:" + std::to_string(d.deviceNumber) + " was sent command " +
               std::to_string(opcode) + " (sequence " + std::to_string(d.payload[2]) + "), " +
               std::to_string(sent.size()) + " of its kind for " + std::to_string(yes) +
               " YES asked, and one of its kind was refused at once");
}

void AntStage::toldTrainerSettingEnd(uint16_t deviceNumber, uint8_t opcode, uint8_t status) {
    std::lock_guard<std::mutex> lock(trainerMutex_);
    // An end told through one device's connection is the end of a command asked of that device.
    const SettingKind kind{deviceNumber, opcode};
    auto& waiting = settingsWaiting_[kind];
    char subject[40];
    std::snprintf(subject, sizeof subject, "ant.trainer.setting:%02X", opcode);
    auto successesOf = [&](const SettingKind& k) {
        const auto it = settingSuccesses_.find(k);
        return it == settingSuccesses_.end() ? 0 : it->second;
    };
    // The commands of a kind the device answered (only the trainer answers any).
    auto answeredOfKind = [&] {
        int answered = 0;
        if (const Trainer* trainer = trainerOf(deviceNumber))
            for (const auto& c : trainer->sim->commandsAnswered())
                answered += answerOpcode(c.opcode) == opcode;
        return answered;
    };
    if (waiting.empty()) {
        // A command of a kind the library never asks of its own: the answer of one refused.
        const auto no = settingNo_.find(kind);
        if (trainerOf(deviceNumber) && sentOnlyWhenAsked(opcode) &&
            no != settingNo_.end()) {
            breach(rule::kAnswerForNo, no->second,
                   "an end (status " + std::to_string(status) + ") told by device " +
                       std::to_string(deviceNumber) +
                       " with no command of its kind waiting, and one of its kind was refused "
                       "at once");
            return;
        }
        // The library's own commands (a calibration's modes and spindowns) or a second end.
        if (settingSuccesses_.count(kind) || status != 0) {
            breach(rule::kUnknownAnswer, subject,
                   "an end (status " + std::to_string(status) + ") told by device " +
                       std::to_string(deviceNumber) + " with no command of its kind waiting there");
        } else if (const int told = ++unaskedSuccesses_[kind] + successesOf(kind);
                   told > answeredOfKind()) {
            // A success of the library's own is still one the device answered: told through
            // a connection whose device answered none, it is another device's.
            breach(rule::kWrongAnswer, subject,
                   "a success told by device " + std::to_string(deviceNumber) +
                       ", which answered " + std::to_string(answeredOfKind()) +
                       " commands of its kind for " + std::to_string(told) + " told carried out");
        }
        return;
    }
    const auto asked = waiting.front();
    waiting.pop_front();
    const Outcome outcome = status == 0 ? Outcome::Success
                            : status == VLTrainerResponseStatusNoAnswer ? Outcome::TimedOut
                            : status == VLTrainerResponseStatusReplaced ? Outcome::Cancelled
                                                                        : Outcome::Failure;
    session_->ledger().answered(asked.token, outcome, "status " + std::to_string(status));
    if (outcome != Outcome::Success)
        return;
    // A success is the trainer's own answer to a command of that kind.
    const int answered = asked.toTrainer ? answeredOfKind() : 0;
    ++settingSuccesses_[kind];
    if (successesOf(kind) + unaskedSuccesses_[kind] > answered)
        session_->ledger().wrongAnswer(asked.token,
                                       "told carried out, the trainer answered " +
                                           std::to_string(answered) + " of its kind for " +
                                           std::to_string(settingSuccesses_[kind]) +
                                           " told carried out");
}

}  // namespace explorer
