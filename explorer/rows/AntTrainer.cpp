// The ANT side's trainer requests: commands to the power trainer and calibrations of the power
// meter, each held to one end told to its asker, and a success only for what the trainer did.

#include <algorithm>
#include <array>
#include <chrono>

#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"

namespace explorer {

namespace {

// The trainers over ANT beside the world's power meters.
constexpr auto kTrainers = AntStage::kPowerTrainers;
// The status an optical test told not done stands for: its end carries none (a refusal, a
// command replaced and one never answered all read as not done).
constexpr uint8_t kOpticalTestNotDone = 1;

// What the application hears of its trainer commands over ANT.
class TrainerApplication : public VLBikeTrainerDelegate {
  public:
    explicit TrainerApplication(AntStage& stage) : stage_(stage) {}
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode mode,
                                        const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override {
        if (mode == VL_TRAINER_MODE_ERG)
            stage_.toldTrainerAnswer(deviceOf(c), 0x42, int(params.at(VLTrainerModeParamsTargetWattsKey)),
                                     info.status);
        else if (mode == VL_TRAINER_MODE_STANDARD)
            stage_.toldTrainerAnswer(deviceOf(c), 0x41, int(params.at(VLTrainerModeParamsLevelKey)),
                                     info.status);
        else if (mode == VL_TRAINER_MODE_RESISTANCE)
            stage_.toldTrainerSettingEnd(deviceOf(c), 0x40, info.status);
        else if (mode == VL_TRAINER_MODE_SIMULATION)
            stage_.toldTrainerSettingEnd(deviceOf(c), 0x43, info.status);
        else if (mode == VL_TRAINER_MODE_FTP)
            stage_.toldTrainerSettingEnd(deviceOf(c), 0x4B, info.status);
    }
    // The other commands' ends (askTrainerSetting).
    void cpmConnectionDidSetTrainerRollingResistance(const VLBikePowerConnectionPtr& c, float,
                                                     const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x44, info.status);
    }
    void cpmConnectionDidSetTrainerWindResistance(const VLBikePowerConnectionPtr& c, float,
                                                  const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x45, info.status);
    }
    void cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr& c, float,
                                             const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x47, info.status);
    }
    void cpmConnectionDidSetTrainerWheelCircumference(const VLBikePowerConnectionPtr& c, uint16_t,
                                                      const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x48, info.status);
    }
    void cpmConnectionDidReceiveTrainerReadModeResponse(const VLBikePowerConnectionPtr& c,
                                                        VLTrainerMode, const VLTrainerModeParams&,
                                                        const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x4A, info.status);
    }
    void cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
        const VLBikePowerConnectionPtr& c, const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x49, info.status);
    }
    void cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& c, int32_t status, int32_t, bool) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x54, static_cast<uint8_t>(status));
    }
    void cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
        const VLBikePowerConnectionPtr& c, int32_t status, int32_t, bool) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x55, static_cast<uint8_t>(status));
    }
    // The optical test's end says only whether the trainer carried it out (status 0) or not.
    void cpmConnectionDidReceiveTrainerTestOpticalResult(const VLBikePowerConnectionPtr& c,
                                                         bool success) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x50, success ? 0 : kOpticalTestNotDone);
    }
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr& c, float,
                                                       const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x5B, info.status);
    }
    void cpmConnectionDidGetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr& c, float,
                                                       const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerSettingEnd(deviceOf(c), 0x5D, info.status);
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& c, float grade,
                                         const VLTrainerResponseInfo& info) override {
        stage_.toldTrainerAnswer(deviceOf(c), 0x46, int(std::lround(grade * 100)), info.status);
    }
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr& c, float,
                                                      float, uint16_t) override {
        stage_.toldSpindownResult(deviceOf(c), c);
    }

  private:
    // One application object hears every power connection: each answer names its connection.
    uint16_t deviceOf(const VLBikePowerConnectionPtr& c) { return c ? stage_.powerDeviceOf(*c) : 0; }
    AntStage& stage_;
};

// The value an answer of opcode `opcode` with `values` is told with (a grade in hundredths).
int toldValueOf(uint8_t opcode, const std::array<uint8_t, 4>& values) {
    const int asked = opcode == 0x41 ? values[0] : values[0] | values[1] << 8;
    return opcode == 0x46 ? static_cast<int>(std::lround((asked - 32768) / 32768.0 * 100))
                          : asked;
}

// The value the trainer's answer to `c` is told with: the one it took.
int toldValueOf(const simant::SimPowerTrainer::Command& c) {
    return toldValueOf(c.opcode, c.took);
}

// How long a trainer request may take once asked: its answer window, or a calibration's sends
// and answer window, with room for the radio.
constexpr auto kCommandTimeout = std::chrono::seconds(15);
constexpr auto kAntCalibrationTimeout = std::chrono::seconds(45);

}  // namespace

uint16_t AntStage::powerDeviceOf(const VLSensorConnection& c) {
    const uint16_t now = c.deviceNumber();
    std::lock_guard<std::mutex> lock(powerDevicesMutex_);
    if (now)
        return powerDevices_[&c] = now;
    auto it = powerDevices_.find(&c);
    return it == powerDevices_.end() ? 0 : it->second;
}

std::shared_ptr<VLSensorConnection> AntStage::powerConnectionFor(uint64_t arg) {
    if (!trainerApp_) {
        trainerApp_ = std::make_shared<TrainerApplication>(*this);
        calibrationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            VLBikePowerCalibrationNotification, nullptr, [this](const platform::Notification& n) {
                auto outcome = n.userInfo.find(VLBikePowerCalibrationOutcomeKey);
                auto device = n.userInfo.find(VLBikePowerCalibrationDeviceNumberKey);
                if (outcome == n.userInfo.end() || device == n.userInfo.end())
                    return;  // a page of the meter's own, ending no request
                toldCalibrationEnd(std::any_cast<uint16_t>(device->second),
                                   std::any_cast<int32_t>(outcome->second));
            });
    }
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_BIKE_POWER);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    // Half the time the application names the trainer it pairs with (a search for any meter
    // finds the world's meter first, mostly): its living connection, or a new one to it.
    AskedConnection* asked = nullptr;
    if ((arg >> 44) % 2 == 0) {
        const uint16_t named = kTrainers[deviceIndex(arg, 45)];
        for (auto& known : connections_)
            if (deviceOf(known) == named && !known.ended())
                asked = &known;
        if (!asked) {
            auto device = std::make_shared<VLDeviceParams>();
            device->setDeviceNumber(named);
            device->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
            params->setDevice(1, device);
            VLError error;
            if (auto c = connector_->requestSensorConnection(params, 0, &error)) {
                asked = find(c);
                if (!asked) {
                    AskedConnection added;
                    added.connection = c;
                    connections_.push_back(added);
                    markStarted(c);
                    asked = &connections_.back();
                }
            }
        }
    } else {
        asked = connectionOfType(VL_SENSORTYPE_BIKE_POWER, params, arg);
    }
    if (!asked)
        return nullptr;
    auto connection = asked->connection;
    if (auto power = std::dynamic_pointer_cast<VLBikePowerConnection>(connection))
        power->setBtDelegate(trainerApp_);
    // The application asks once its connection is up (a few seconds of search at most).
    for (int waited = 0;
         waited < 8000 && !asked->ended() &&
         connection->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED;
         waited += 250)
        pass(250);
    return connection;
}

void AntStage::askTrainerCommand(uint64_t arg) {
    auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(powerConnectionFor(arg));
    if (!connection)
        return;
    askTrainerCommandOf(*connection, arg);
    // Now and then the application sends the same command again at once (a rider pressing the
    // same button twice): both wait on the trainer together.
    if ((arg >> 50) % 3 == 0)
        askTrainerCommandOf(*connection, arg);
}

void AntStage::askTrainerCommandOf(VLBikePowerConnection& c, uint64_t arg) {
    VLBikePowerConnection* connection = &c;
    const uint16_t device = powerDeviceOf(*connection);
    const Trainer* trainer = trainerOf(device);
    const bool toTrainer = trainer != nullptr;
    AskedTrainerCommand asked{};
    if (trainer) {
        asked.heardBefore = trainer->sim->commandsHeard().size();
        asked.answeredBefore = trainer->sim->commandsAnswered().size();
    }
    {
        std::lock_guard<std::mutex> lock(trainerMutex_);
        asked.lossesBefore = answerLossesLocked(device);
    }
    uint8_t opcode;
    int value;
    bool yes;
    switch ((arg >> 8) % 3) {
        case 0:
            opcode = 0x42;
            value = 100 + static_cast<int>(arg % 300);
            yes = connection->trainerSetErgMode(static_cast<uint16_t>(value));
            break;
        case 1:
            opcode = 0x41;
            value = static_cast<int>(arg % 10);
            yes = connection->trainerSetStandardMode(value);
            break;
        default:
            opcode = 0x46;
            value = static_cast<int>(arg % 20) - 10;  // in hundredths
            yes = connection->trainerSetGrade(static_cast<float>(value) / 100.0f);
            break;
    }
    // Its number: the decoder's next, less one. Should a command of the library's come between,
    // the number names no record of this command and nothing is judged by it.
    if (yes)
        if (auto decoder = std::dynamic_pointer_cast<VLBikePowerSensor>(connection->getDevice()))
            asked.sequence = static_cast<uint8_t>(decoder->ucCommandSequenceTx() - 1);
    std::lock_guard<std::mutex> lock(trainerMutex_);
    const auto token = session_->ledger().asked("ant.trainer.command", "ant:" +
                                                    std::to_string(device),
                                                yes, kCommandTimeout);
    if (!yes)
        return;
    asked.token = token;
    asked.opcode = opcode;
    asked.value = value;
    asked.toTrainer = toTrainer;
    asked.ended = false;
    asked.deviceNumber = device;
    asked.takenValue = opcode == 0x42 && trainer && trainer->ergLimit && value > trainer->ergLimit
                           ? trainer->ergLimit
                           : value;
    trainerCommands_.push_back(asked);
}

void AntStage::trainerAnswerMayBeLost(uint16_t deviceNumber) {
    if (deviceNumber == kEveryTrainer)
        geoCacheMayBeReset();
    else if (deviceNumber == kGeoCacheNumber)
        geoCacheMayMissAPage();
    if (deviceNumber == kEveryTrainer || deviceNumber == kGlucoseMonitorNumber)
        glucoseMayMiss();
    std::lock_guard<std::mutex> lock(trainerMutex_);
    for (auto& [number, trainer] : trainers_)
        if (deviceNumber == kEveryTrainer || number == deviceNumber)
            ++trainer.answerLosses;
}

uint64_t AntStage::answerLossesLocked(uint16_t deviceNumber) const {
    const Trainer* trainer = trainerOf(deviceNumber);
    return trainer ? trainer->answerLosses : 0;
}

namespace {

// Whether the trainer's record `t` is of this host's command `c` (its number, kind and value).
bool recordOf(const simant::SimPowerTrainer::Command& t, int sequence, uint8_t opcode, int value) {
    return !t.fromAnotherHeadUnit && t.sequence == sequence && t.opcode == opcode &&
           toldValueOf(t.opcode, t.values) == value;
}

}  // namespace

AntStage::Trainer* AntStage::trainerOf(uint16_t deviceNumber) {
    auto it = trainers_.find(deviceNumber);
    return it == trainers_.end() ? nullptr : &it->second;
}

const AntStage::Trainer* AntStage::trainerOf(uint16_t deviceNumber) const {
    auto it = trainers_.find(deviceNumber);
    return it == trainers_.end() ? nullptr : &it->second;
}

std::optional<simant::SimPowerTrainer::Command> AntStage::trainerHeard(
    const AskedTrainerCommand& c) const {
    const Trainer* trainer = trainerOf(c.deviceNumber);
    if (!c.toTrainer || !trainer || c.sequence < 0)
        return std::nullopt;
    const auto heard = trainer->sim->commandsHeard();
    for (size_t i = c.heardBefore; i < heard.size(); ++i)
        if (recordOf(heard[i], c.sequence, c.opcode, c.value))
            return heard[i];
    return std::nullopt;
}

std::optional<simant::SimPowerTrainer::Command> AntStage::trainerAnswered(
    const AskedTrainerCommand& c) const {
    const Trainer* trainer = trainerOf(c.deviceNumber);
    if (!c.toTrainer || !trainer || c.sequence < 0)
        return std::nullopt;
    const auto answered = trainer->sim->commandsAnswered();
    for (size_t i = c.answeredBefore; i < answered.size(); ++i)
        if (recordOf(answered[i], c.sequence, c.opcode, c.value))
            return answered[i];
    return std::nullopt;
}

bool AntStage::heldAnotherUnitsValue(const AskedTrainerCommand& c, int value) const {
    // The command's own answer lost on the air, and another head unit's command of its number
    // and kind (asked in the same moment) answered with `value`: that answer is all the host
    // heard of its number, and nothing on the air tells it from the value the trainer took for
    // this command, unless another head unit showed itself before it was told (the held value is
    // told a moment after it came; a command of the other unit heard within the last moment
    // before this telling may not have reached the host yet).
    const Trainer* trainer = trainerOf(c.deviceNumber);
    const auto own = trainerAnswered(c);
    if (!trainer || !own || !own->lostOnAir)
        return false;
    const auto heard = trainer->sim->commandsHeard();
    const uint32_t now = libraryNowMs();
    bool alongside = false;
    for (size_t i = c.heardBefore; i < heard.size(); ++i) {
        const auto& h = heard[i];
        if (!h.fromAnotherHeadUnit)
            continue;
        if (h.sequence == c.sequence && h.opcode == c.opcode && toldValueOf(h.opcode, h.took) == value)
            alongside = true;
        else if (static_cast<int32_t>(now - h.heardAtMs) > 300)
            return false;  // another unit shown before the value was told
    }
    return alongside;
}

bool AntStage::twinAnswerLost(const Trainer& trainer, const simant::SimPowerTrainer::Command& own) {
    // Numbered otherwise, the answers to two commands of one kind and value are the same page:
    // with one of them lost on the air, the one heard is as much the other's.
    const auto answered = trainer.sim->commandsAnswered();
    return std::any_of(answered.begin(), answered.end(), [&](const auto& a) {
        return a.lostOnAir && !a.fromAnotherHeadUnit && a.opcode == own.opcode &&
               a.values == own.values && a.sequence != own.sequence;
    });
}

void AntStage::judgeTrainerCommandEnd(const AskedTrainerCommand& c, uint8_t status) {
    const Trainer* trainer = trainerOf(c.deviceNumber);
    if (!c.toTrainer || !trainer || c.sequence < 0)
        return;
    if (status == VLTrainerResponseStatusNotDelivered) {
        // Not delivered: the burst never reached the trainer.
        if (trainerHeard(c))
            session_->ledger().wrongAnswer(c.token, "told not delivered, the trainer heard it");
        return;
    }
    const auto answer = trainerAnswered(c);
    if (status == VLTrainerResponseStatusNoAnswer) {
        // Unanswered: the trainer never answered it in a way that names it. An answer carrying
        // its number and its values names it beyond doubt, and reaches the host unless something
        // lost it on its way (a silence, a drop, the stick, a reset, a change of habit).
        // An answer held late goes out only once due: one still held when the command ended
        // came after it, and does not make "unanswered" untrue.
        const bool outBeforeEnd =
            answer && static_cast<int32_t>(libraryNowMs() - (answer->heardAtMs +
                                                             answer->answerLateMs)) >= 0;
        if (answer && outBeforeEnd && !answer->lostOnAir && answer->took == answer->values &&
            trainer->answerLosses == c.lossesBefore) {
            if (answer->answeredWith == c.sequence)
                session_->ledger().wrongAnswer(
                    c.token, "told unanswered, the trainer answered it with its number and value");
            else if (!trainerHeardAnotherHeadUnit(*trainer) && !twinAnswerLost(*trainer, *answer))
                // Numbered otherwise ("none", or a count of its own): with no other head unit
                // ever on this trainer, an answer of its kind and value is this host's.
                session_->ledger().wrongAnswer(
                    c.token, "told unanswered, the trainer answered it with its value (number " +
                                 std::to_string(answer->answeredWith) +
                                 "), and no other head unit ever drove it");
        }
        return;
    }
    // A refusal: the trainer's own answer to it, with that status (the simulated trainer
    // carries out every command and answers 0).
    if (!answer)
        session_->ledger().wrongAnswer(c.token, "told refused (status " + std::to_string(status) +
                                                    "), never answered by the trainer");
    else
        session_->ledger().wrongAnswer(c.token, "told refused (status " + std::to_string(status) +
                                                    "), the trainer carried it out");
}

void AntStage::toldTrainerAnswer(uint16_t deviceNumber, uint8_t opcode, int value,
                                 uint8_t status) {
    std::lock_guard<std::mutex> lock(trainerMutex_);
    // The same command may be asked of the meter and of the trainer: an answer is its own
    // connection's.
    auto same = [&](const AskedTrainerCommand& c) {
        return c.opcode == opcode && (c.value == value || c.takenValue == value) &&
               (deviceNumber == 0 || c.deviceNumber == deviceNumber);
    };
    auto it = std::find_if(trainerCommands_.begin(), trainerCommands_.end(),
                           [&](const AskedTrainerCommand& c) { return !c.ended && same(c); });
    // Of like commands waiting together, the end told is not known to be the oldest's: a
    // success is taken as one's that the trainer answered, "not delivered" as one's it never
    // heard (an older one it heard may still wait for its answer), another failure as one's
    // whose answer the host may not have had (none, or one lost since it was asked).
    if (it != trainerCommands_.end()) {
        auto fits = std::find_if(it, trainerCommands_.end(), [&](const AskedTrainerCommand& c) {
            if (c.ended || !same(c))
                return false;
            if (status == VLTrainerResponseStatusNotDelivered)
                return !trainerHeard(c);
            const auto answer = trainerAnswered(c);
            const bool answerHad = answer && !answer->lostOnAir;
            if (status == 0)
                return answerHad;
            return !answerHad || answerLossesLocked(c.deviceNumber) != c.lossesBefore;
        });
        if (fits != trainerCommands_.end())
            it = fits;
    }
    bool heldOthers = false;
    if (it == trainerCommands_.end()) {
        it = std::find_if(trainerCommands_.begin(), trainerCommands_.end(),
                          [&](const AskedTrainerCommand& c) {
                              return !c.ended && c.opcode == opcode &&
                                     (deviceNumber == 0 || c.deviceNumber == deviceNumber) &&
                                     heldAnotherUnitsValue(c, value);
                          });
        heldOthers = it != trainerCommands_.end();
    }
    if (it == trainerCommands_.end()) {
        // Told again: the last of its kind that ended hears a second answer.
        auto ended = std::find_if(trainerCommands_.rbegin(), trainerCommands_.rend(), same);
        if (ended != trainerCommands_.rend())
            session_->ledger().answered(ended->token, status == 0 ? Outcome::Success
                                                                  : Outcome::Failure);
        else
            breach(rule::kUnknownAnswer, "ant.trainer.command",
                   "an answer nobody asked: opcode " + std::to_string(opcode) + " value " +
                       std::to_string(value));
        return;
    }
    it->ended = true;
    it->toldNotDelivered = status == VLTrainerResponseStatusNotDelivered;
    session_->ledger().answered(it->token, status == 0 ? Outcome::Success : Outcome::Failure,
                                "status " + std::to_string(status));
    if (status != 0) {
        judgeTrainerCommandEnd(*it, status);
        return;
    }
    // A success is the trainer's own answer to such a command of this host's, with the value it
    // took (another head unit's answer of that kind is not this command's).
    bool answered = heldOthers;
    if (const Trainer* trainer = it->toTrainer ? trainerOf(it->deviceNumber) : nullptr)
        for (const auto& c : trainer->sim->commandsAnswered()) {
            if (c.fromAnotherHeadUnit)
                continue;
            answered |= c.opcode == opcode && toldValueOf(c) == value &&
                        toldValueOf(c.opcode, c.values) == it->value;
        }
    if (!answered)
        session_->ledger().wrongAnswer(it->token, "told carried out, never answered by the trainer");
}

void AntStage::askPowerCalibration(uint64_t arg) {
    auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(powerConnectionFor(arg));
    if (!connection)
        return;
    const uint8_t request = arg % 2 ? 0xAA : 0xAB;
    // Recorded before the call: its end may be told from the library's own thread before the
    // call returns. A newer request replaces the one still open: that one ends as replaced,
    // told first.
    const uint16_t device = connection->deviceNumber();
    size_t index;
    {
        std::lock_guard<std::mutex> lock(trainerMutex_);
        index = calibrations_.size();
        AskedCalibration asking{0, device, false};
        asking.asking = true;
        calibrations_.push_back(asking);
    }
    const bool yes = connection->setBikePowerCalibration({request, 0, 0, 0, 0, 0, 0});
    std::lock_guard<std::mutex> lock(trainerMutex_);
    const auto token = session_->ledger().asked("ant.power.calibrate",
                                                "ant:" + std::to_string(device), yes,
                                                kAntCalibrationTimeout);
    AskedCalibration& asked = calibrations_[index];
    asked.token = token;
    asked.asking = false;
    const auto early = asked.toldWhileAsking;
    asked.toldWhileAsking.reset();
    if (!yes) {
        // Nothing was started: an end taken for it was another's.
        asked.ended = true;
        asked.token = 0;
        if (early)
            toldCalibrationEndLocked(device, *early);
        return;
    }
    if (early)
        judgeCalibrationEndLocked(asked, *early);
}

void AntStage::toldCalibrationEnd(uint16_t deviceNumber, int32_t outcome) {
    std::lock_guard<std::mutex> lock(trainerMutex_);
    toldCalibrationEndLocked(deviceNumber, outcome);
}

void AntStage::toldCalibrationEndLocked(uint16_t deviceNumber, int32_t outcome) {
    auto it = std::find_if(calibrations_.begin(), calibrations_.end(), [&](const AskedCalibration& c) {
        return !c.ended && c.deviceNumber == deviceNumber;
    });
    if (it == calibrations_.end()) {
        auto last = std::find_if(calibrations_.rbegin(), calibrations_.rend(), [&](const AskedCalibration& c) {
            return c.deviceNumber == deviceNumber && c.token != 0;
        });
        if (last != calibrations_.rend())
            session_->ledger().answered(
                last->token, outcome == VLBikePowerCalibrationAnswered ? Outcome::Success
                                                                        : Outcome::Failure);
        else
            breach(rule::kUnknownAnswer, "ant.power.calibrate",
                   "a calibration's end nobody asked, meter " + std::to_string(deviceNumber));
        return;
    }
    it->ended = true;
    if (it->asking)
        it->toldWhileAsking = outcome;
    else
        judgeCalibrationEndLocked(*it, outcome);
}

void AntStage::judgeCalibrationEndLocked(const AskedCalibration& asked, int32_t outcome) {
    const Outcome told =
        outcome == VLBikePowerCalibrationAnswered ? Outcome::Success : Outcome::Failure;
    session_->ledger().answered(asked.token, told, "outcome " + std::to_string(outcome));
    const Trainer* trainer = trainerOf(asked.deviceNumber);
    if (told == Outcome::Success && trainer && trainer->sim->calibrationsAnswered() == 0)
        session_->ledger().wrongAnswer(asked.token, "told answered, the meter never answered");
}

void AntStage::trainerHabit(uint64_t arg) {
    // Any trainer; the first mostly, as the scripts that drove the first one alone found it.
    const size_t index = (arg >> 40) % 4 != 3 ? 0 : thirdsInReach_ && (arg >> 62) % 2 ? 2 : 1;
    takeUpHabit(trainers_.at(kTrainers[index]), arg);
}

std::string AntStage::takeUpHabit(Trainer& trainer, uint64_t arg) {
    using Habit = simant::SimPowerTrainer::Habit;
    static const Habit kHabits[] = {Habit::Answers,          Habit::NeverAnswers,
                                    Habit::AnswersTwice,     Habit::RepeatsAnOlderAnswer,
                                    Habit::EchoesNoNumber,   Habit::NumbersOfItsOwn,
                                    Habit::RepeatsItsLastAnswer};
    const Habit habit = kHabits[arg % std::size(kHabits)];
    // A trainer counting the commands it received from its power-on, and a host numbering its
    // commands from its connection, mostly start together: in step, more often than not.
    const bool inStep = habit == Habit::NumbersOfItsOwn ? (arg >> 28) % 3 != 0 : (arg >> 28) % 3 == 0;
    const int numbering = habit == Habit::EchoesNoNumber    ? 1
                          : habit == Habit::NumbersOfItsOwn ? (inStep ? 3 : 2)
                                                            : 0;
    auto& sim = *trainer.sim;
    // A trainer that numbers its answers otherwise is one started again (with another
    // firmware, say): a real one does not change its numbering while it runs.
    if (numbering != trainer.numbering) {
        trainerRestarts(sim.deviceNumber());
        trainer.numbering = numbering;
    }
    trainerAnswerMayBeLost(sim.deviceNumber());
    sim.setHabit(habit);
    sim.setAnotherHeadUnit((arg >> 16) % 3 == 0);
    sim.setAnotherHeadUnitAlongside((arg >> 20) % 3 == 0);
    sim.setNumbersInStepWithHost(inStep);
    sim.setSpindownResults((arg >> 32) % 2 == 0);
    // Late by a few pages, or by more than a command's time-out.
    const bool pastTimeOut = (arg >> 48) % 2 != 0;
    sim.setAnswersLate((arg >> 36) % 3 == 0, pastTimeOut ? simant::SimPowerTrainer::kPastTimeOutPages
                                                         : simant::SimPowerTrainer::kLatePages);
    sim.setLosesAnswers((arg >> 44) % 3 == 0);
    {
        std::lock_guard<std::mutex> lock(trainerMutex_);
        trainer.ergLimit = (arg >> 24) % 3 == 0 ? 250 : 0;
        sim.setErgLimit(trainer.ergLimit);
    }
    sim.setCalibrationHabit(
        (arg >> 8) % 2 ? simant::SimPowerTrainer::CalibrationHabit::ConfirmsButNeverAnswers
                       : simant::SimPowerTrainer::CalibrationHabit::Answers);
    static const char* const kHabitNames[] = {"answers",        "never answers",
                                              "answers twice",  "repeats an older answer",
                                              "numbers nothing", "numbers its own",
                                              "repeats its last answer"};
    std::string text = kHabitNames[arg % std::size(kHabitNames)];
    if (habit == Habit::NumbersOfItsOwn && inStep)
        text += " (in step with the host)";
    if ((arg >> 16) % 3 == 0)
        text += ", another head unit";
    if ((arg >> 20) % 3 == 0)
        text += ", another head unit alongside";
    if ((arg >> 24) % 3 == 0)
        text += ", holds at most 250 W";
    if ((arg >> 36) % 3 == 0)
        text += pastTimeOut ? ", answers after a command's time-out" : ", answers late";
    if ((arg >> 44) % 3 == 0)
        text += ", every other answer lost on the air";
    if ((arg >> 32) % 2 != 0)
        text += ", sends no spindown result";
    if ((arg >> 8) % 2)
        text += ", never answers a calibration";
    return text;
}

void AntStage::trainerPowerCycled(uint64_t arg) {
    // Mostly a trainer the application is connected to.
    uint16_t number = kTrainers[deviceIndex(arg, 0)];
    if ((arg >> 8) % 4 != 0)
        for (const auto& asked : connections_)
            if (trainerOf(asked.connection->deviceNumber()) && asked.disconnectedNews == 0)
                number = asked.connection->deviceNumber();
    trainerRestarts(number);
}

void AntStage::trainerRestarts(uint16_t deviceNumber) {
    Trainer* trainer = trainerOf(deviceNumber);
    if (!trainer)
        return;
    trainerAnswerMayBeLost(deviceNumber);
    trainer->sim->restart();
}

bool AntStage::trainerHeardAnotherHeadUnit(const Trainer& trainer) const {
    const auto heard = trainer.sim->commandsHeard();
    return std::any_of(heard.begin(), heard.end(), [](const simant::SimPowerTrainer::Command& c) {
        return c.fromAnotherHeadUnit;
    });
}

void AntStage::toldSpindownResult(uint16_t deviceNumber,
                                  const std::shared_ptr<VLSensorConnection>& c) {
    {
        std::lock_guard<std::mutex> lock(trainerMutex_);
        if (Trainer* trainer = trainerOf(deviceNumber))
            ++trainer->spindownResultsTold;
    }
    // No result is awaited past the connection's end: one told after it is nobody's.
    toldAfterEnd(c, "ant.trainer.spindownResult", "a spindown result");
}

void AntStage::checkSpindownResults() {
    const double t = now();
    // A spindown's result is said in the pages right after it: told within a few seconds.
    constexpr double kResultWithin = 5;
    for (auto& [number, trainer] : trainers_) {
        const int done = trainer.sim->spindownsDone();
        while (static_cast<int>(trainer.spindownsDoneAt.size()) < done)
            trainer.spindownsDoneAt.push_back(t);
    }
    std::lock_guard<std::mutex> lock(trainerMutex_);
    for (auto& asked : spindownsAsked_) {
        const Trainer* trainer = trainerOf(asked.deviceNumber);
        if (!trainer || asked.judged)
            continue;
        const int done = static_cast<int>(trainer->spindownsDoneAt.size());
        if (done <= asked.doneBefore ||
            t < trainer->spindownsDoneAt[static_cast<size_t>(asked.doneBefore)] + kResultWithin)
            continue;
        asked.judged = true;
        if (trainer->spindownResultsTold == asked.toldBefore &&
            trainer->answerLosses == asked.lossesBefore)
            session_->ledger().wrongAnswer(
                asked.token, "the trainer ran a spindown to its result after this start, and "
                             "no result was told");
    }
}
void AntStage::airFails(uint64_t arg) {
    if (!plugged_)
        return;
    geoCacheMayMissAPage();
    glucoseMayMiss();
    airFailing_ = arg % 2 != 0;
    plugged_->chip().setTransferOutcome(airFailing_ ? simant::TransferOutcome::Failed
                                                    : simant::TransferOutcome::Completed);
}

void AntStage::stickQuiet(uint64_t arg) {
    if (!plugged_)
        return;
    geoCacheMayMissAPage();
    glucoseMayMiss();
    // Quiet: the far end hears each transfer and the stick never says so, so the library waits
    // out each attempt (a burst under way for seconds, those behind it waiting their turn); as
    // far as the host can tell, each failed. Else it tells again how they went.
    airFailing_ = arg % 2 != 0;
    plugged_->chip().setTransferOutcome(airFailing_ ? simant::TransferOutcome::Untold
                                                    : simant::TransferOutcome::Completed);
}

void AntStage::checkCommandsToldNotDelivered() {
    std::lock_guard<std::mutex> lock(trainerMutex_);
    for (auto& told : trainerCommands_) {
        if (!told.toldNotDelivered || told.heardAfterItsEnd || !trainerHeard(told))
            continue;
        // Like commands (same trainer, kind and value) may take each other's ends: one of them
        // told not delivered is wrong only when fewer of them went unheard than were told so.
        int toldSo = 0, unheard = 0;
        for (const auto& c : trainerCommands_) {
            if (c.deviceNumber != told.deviceNumber || c.opcode != told.opcode ||
                c.value != told.value || !c.toTrainer || c.sequence < 0)
                continue;
            toldSo += c.toldNotDelivered ? 1 : 0;
            unheard += trainerHeard(c) ? 0 : 1;
        }
        if (toldSo <= unheard)
            continue;
        told.heardAfterItsEnd = true;
        session_->ledger().wrongAnswer(told.token,
                                       "told not delivered, and the trainer heard it after");
    }
}

}  // namespace explorer
