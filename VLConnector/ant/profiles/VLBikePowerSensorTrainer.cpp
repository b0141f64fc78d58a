// The smart-trainer commands of the bike power decoder and the decoding of their answers.

#include <algorithm>
#include <chrono>

#include "VLConnector/ant/profiles/VLBikePowerRequests.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "VLConnector/sensors/power/VLTrainerFields.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Timer.h"

namespace {

constexpr uint8_t kTrainerPage = 0x48;
constexpr uint8_t kBurstAttempts = 5;

std::vector<uint8_t> u16(uint32_t value) {
    return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)};
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

std::array<uint8_t, 24> VLBikePowerSensor::buildCommand(uint8_t opcode, uint8_t sequence,
                                                        const std::vector<uint8_t>& values) const {
    std::array<uint8_t, 24> command{};
    command[0] = kTrainerPage;
    command[1] = opcode;
    command[2] = sequence;
    command[3] = 0x03;
    command[4] = command[5] = command[6] = command[7] = 0xFF;
    command[8] = VL_ANT_MANUFACTURER_ID & 0xFF;
    command[9] = VL_ANT_MANUFACTURER_ID >> 8;
    command[10] = command[11] = 0xAA;
    const uint32_t serial = VLAPIUtilities::deviceSerialNumber();
    for (int i = 0; i < 4; ++i)
        command[12 + i] = static_cast<uint8_t>(serial >> (8 * i));
    for (size_t i = 0; i < values.size() && i < 8; ++i)
        command[16 + i] = values[i];
    return command;
}

bool VLBikePowerSensor::sendTrainerCommand(uint8_t opcode, const std::vector<uint8_t>& values) {
    auto lib = antLib();
    if (!lib)
        return false;
    Requests::Command command;
    command.opcode = opcode;
    command.asker.byLibrary = VLControlPointDecoder::isAskingForLibrary();
    for (size_t i = 0; i < command.values.size() && i < values.size(); ++i)
        command.values[i] = values[i];
    std::array<uint8_t, 24> bytes;
    uint64_t ticket = 0;
    {
        Locked lock(*this);
        // Only a meter whose own manufacturer page has named this system's maker is its trainer,
        // whatever its transmission type (its high nibble is part of the device number): before
        // that page, or when it names another maker, it is sent no trainer command.
        if (!mayBeOwnTrainer())
            return false;
        command.sequence = nextCommandSequence();
        bytes = buildCommand(opcode, command.sequence, values);
        // Kept before the burst goes out, so that no answer can come before its asker is known.
        ticket = requests_->commandSent(command);
    }
    std::weak_ptr<Requests> weak = requests_;
    const uint8_t sequence = command.sequence;
    const bool queued = lib->SendBurstTransfer(
        channelNumber(), bytes.data(), 3, kBurstAttempts,
        [weak, opcode, sequence](VLANTLib::TransferFate fate) {
            if (auto requests = weak.lock())
                requests->commandTransferEnded(opcode, sequence, fate);
        },
        [weak, ticket] {
            auto requests = weak.lock();
            return requests && requests->commandStarting(ticket);
        });
    if (queued)
        return true;
    requests_->commandWithdrawn(opcode, sequence);
    return false;
}

bool VLBikePowerSensor::mayBeOwnTrainer() const {
    // 0 until the manufacturer page is heard; a module maker's id names no trainer either.
    return makerHeard_ == VL_ANT_MANUFACTURER_ID;
}

bool VLBikePowerSensor::cancelSpindownCommand() {
    return requests_->cancelSpindown(VLControlPointDecoder::isAskingForLibrary());
}

bool VLBikePowerSensor::trainerSetResistanceMode(float x) {
    auto v = vlpower::resistanceField(x);
    return v && sendTrainerCommand(0x40, u16(*v));
}
bool VLBikePowerSensor::trainerSetStandardMode(int32_t level) {
    if (level < 0 || level > 0xFF)
        return false;
    return sendTrainerCommand(0x41, {static_cast<uint8_t>(level)});
}
bool VLBikePowerSensor::trainerSetErgMode(uint16_t watts) {
    return sendTrainerCommand(0x42, u16(watts));
}
bool VLBikePowerSensor::trainerSetSimMode(float weight, float rolling, float wind) {
    auto w = vlpower::weightField(weight);
    auto r = vlpower::rollingResistanceField(rolling);
    auto d = vlpower::windResistanceField(wind);
    if (!w || !r || !d)
        return false;
    return sendTrainerCommand(0x43, join({u16(*w), u16(*r), u16(*d)}));
}
bool VLBikePowerSensor::trainerSetRollingResistance(float x) {
    auto v = vlpower::rollingResistanceField(x);
    return v && sendTrainerCommand(0x44, u16(*v));
}
bool VLBikePowerSensor::trainerSetWindResistance(float x) {
    auto v = vlpower::windResistanceField(x);
    return v && sendTrainerCommand(0x45, u16(*v));
}
bool VLBikePowerSensor::trainerSetGrade(float x) {
    auto v = vlpower::gradeField(x);
    return v && sendTrainerCommand(0x46, u16(*v));
}
bool VLBikePowerSensor::trainerSetWindSpeed(float x) {
    auto v = vlpower::windSpeedField(x);
    return v && sendTrainerCommand(0x47, u16(*v));
}
bool VLBikePowerSensor::trainerSetWheelCircumference(float x) {
    auto v = vlpower::wheelCircumferenceField(x);
    return v && sendTrainerCommand(0x48, u16(*v));
}
bool VLBikePowerSensor::trainerInitSpindown() {
    return sendTrainerCommand(0x49, {});
}
bool VLBikePowerSensor::trainerReadMode() {
    return sendTrainerCommand(0x4A, {});
}
bool VLBikePowerSensor::trainerSetFtpMode(uint16_t ftp, uint16_t percent) {
    return sendTrainerCommand(0x4B, join({u16(ftp), u16(percent)}));
}
bool VLBikePowerSensor::trainerTestOptical() {
    return sendTrainerCommand(0x50, {});
}
// A feature number is one byte on the air: one beyond it is no feature, never sent as another.
bool VLBikePowerSensor::trainerSetFeatureEnabledState(int32_t feature, bool enable) {
    if (feature < 0 || feature > 0xFF)
        return false;
    return sendTrainerCommand(0x54, {static_cast<uint8_t>(feature), uint8_t(enable ? 1 : 0)});
}
bool VLBikePowerSensor::trainerReadFeatureEnabledState(int32_t feature) {
    if (feature < 0 || feature > 0xFF)
        return false;
    return sendTrainerCommand(0x55, {static_cast<uint8_t>(feature)});
}
bool VLBikePowerSensor::trainerSetBrakeStrengthFactor(float x) {
    auto v = vlpower::brakeStrengthFactorField(x);
    return v && sendTrainerCommand(0x5B, u16(*v));
}
bool VLBikePowerSensor::trainerInitBrakeOnSpindown(float x) {
    auto v = vlpower::resistanceField(x);
    return v && sendTrainerCommand(0x5C, u16(*v));
}
bool VLBikePowerSensor::trainerGetBrakeStrengthFactor() {
    // No such command on ANT; the sequence number still moves on (on this system's trainer).
    if (!antLib())
        return false;
    Locked lock(*this);
    if (!mayBeOwnTrainer())
        return false;
    nextCommandSequence();
    (void)VLAPIUtilities::deviceSerialNumber();
    return false;
}

void VLBikePowerSensor::setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate) {
    requests_->setDelegate(std::move(delegate));
}

std::shared_ptr<VLBikeTrainerDelegate> VLBikePowerSensor::btDelegate() const {
    return requests_->delegate();
}

// ---- answers ----

namespace {

// The fields of an answer page (payload bytes) by its opcode; false for an opcode that has no
// answer to tell.
bool decodeAnswerFields(const uint8_t* p, VLBikePowerSensor::TrainerAnswer& a) {
    a.opcode = p[1];
    a.ucStatus = p[2] & 0x7F;
    const uint16_t v1 = le16(p + 4);
    const uint8_t b6 = p[6];
    switch (p[1]) {
        case 0x40:
            a.eTrainerMode = VL_TRAINER_MODE_RESISTANCE;
            a.setpoint = {1.0f - static_cast<float>(v1) / 16383.0f};
            break;
        case 0x41:
            a.eTrainerMode = VL_TRAINER_MODE_STANDARD;
            a.setpoint = {double(p[4])};
            break;
        case 0x42:
            a.eTrainerMode = VL_TRAINER_MODE_ERG;
            a.setpoint = {double(v1)};
            break;
        case 0x43:
            a.eTrainerMode = VL_TRAINER_MODE_SIMULATION;
            a.setpoint = {0};
            break;
        case 0x4B:
            a.eTrainerMode = VL_TRAINER_MODE_FTP;
            // The percentage comes back in the byte order the command wrote it: little-endian.
            a.setpoint = {double(v1), double(le16(p + 6))};
            break;
        case 0x44:
            a.setpoint = {static_cast<float>(v1) / 10000.0f};
            break;
        case 0x45:
            a.setpoint = {static_cast<float>(v1) / 1000.0f};
            break;
        case 0x46:
            a.setpoint = {(static_cast<float>(v1) - 32768.0f) / 32768.0f};
            break;
        case 0x47:
            a.setpoint = {(static_cast<float>(v1) - 32768.0f) / 1000.0f};
            break;
        case 0x48:
            a.setpoint = {double(v1)};
            break;
        case 0x49:
        case 0x5C:
        case 0x50:
            break;
        case 0x4A:
            a.eReportedTrainerMode = p[4];
            break;
        case 0x54:
        case 0x55:
            a.feature = p[4];
            a.featureEnabled = p[5] != 0;
            break;
        case 0x5A:
            a.spindownTime = static_cast<float>(le16(p + 2)) / 1000.0f;
            a.spindownTemp = static_cast<float>(le16(p + 4) / 100.0 - 300.0);
            a.spindownOffset = le16(p + 6);
            break;
        case 0x5B:
        case 0x5D:
            a.setpoint = {static_cast<float>(v1) / 1000.0f};
            a.brakeStrengthIsValid = b6 != 1;
            break;
        default:
            return false;
    }
    return true;
}

}  // namespace

void VLBikePowerSensor::decodeTrainerAnswer(const uint8_t* p) {
    // An answer repeated is known by its opcode and number together (the requests remember the
    // answers told): a number alone may be another kind's, or another host's command's.
    const uint8_t sequence = p[3];
    setCommandSequenceRx(sequence);
    TrainerAnswer a;
    if (!decodeAnswerFields(p, a))
        return;
    Requests::Asker asker;
    switch (requests_->takeAnswer(p, asker)) {
        case Requests::Match::Told:
            return;
        case Requests::Match::Asked:
            a.askedByLibrary = asker.byLibrary;
            break;
        case Requests::Match::Unasked:
            break;
    }
    later([requests = requests_, a] { requests->deliver(a, true); });
}

namespace {

void callTrainerDelegate(VLBikeTrainerDelegate& d, const VLBikePowerSensor::TrainerAnswer& a) {
    auto* delegate = &d;
    VLTrainerResponseInfo info{a.ucStatus, VLTrainerResponseOriginANT, 0};
    info.askedByLibrary = a.askedByLibrary;
    // The library's own answers go only through the calls that carry the mark (the connection
    // passes those to the library that asked); the calls without it would reach the application.
    const bool unmarkedCalls = !a.askedByLibrary;
    const VLBikePowerConnectionPtr none;
    const double first = a.setpoint.empty() ? 0 : a.setpoint[0];
    switch (a.opcode) {
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x4B: {
            VLTrainerModeParams params;
            switch (a.eTrainerMode) {
                case VL_TRAINER_MODE_STANDARD:
                    params[VLTrainerModeParamsLevelKey] = first;
                    break;
                case VL_TRAINER_MODE_ERG:
                    params[VLTrainerModeParamsTargetWattsKey] = first;
                    break;
                case VL_TRAINER_MODE_RESISTANCE:
                    params[VLTrainerModeParamsResistanceKey] = first;
                    break;
                case VL_TRAINER_MODE_FTP:
                    params[VLTrainerModeParamsFTPPowerKey] = first;
                    params[VLTrainerModeParamsFTPPercentageKey] =
                        a.setpoint.size() > 1 ? a.setpoint[1] : 0;
                    break;
                default:
                    break;
            }
            delegate->cpmConnectionDidSetTrainerMode(none, a.eTrainerMode, params, info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidSetTrainerMode(none, a.eTrainerMode, a.ucStatus);
            break;
        }
        case 0x46:
            delegate->cpmConnectionDidSetTrainerGrade(none, float(first), info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidSetTrainerGrade(none, a.ucStatus);
            break;
        case 0x45:
            delegate->cpmConnectionDidSetTrainerWindResistance(none, float(first), info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidSetTrainerWindResistance(none, a.ucStatus);
            break;
        case 0x44:
            delegate->cpmConnectionDidSetTrainerRollingResistance(none, float(first), info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidSetTrainerRollingResistance(none, a.ucStatus);
            break;
        case 0x47:
            delegate->cpmConnectionDidSetTrainerWindSpeed(none, float(first), info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidSetTrainerWindSpeed(none, a.ucStatus);
            break;
        case 0x48:
            delegate->cpmConnectionDidSetTrainerWheelCircumference(
                none, static_cast<uint16_t>(first), info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidSetTrainerWheelCircumference(none, a.ucStatus);
            break;
        case 0x4A:
            delegate->cpmConnectionDidReceiveTrainerReadModeResponse(none, a.eReportedTrainerMode,
                                                                     {}, info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidReceiveTrainerReadModeResponseWithParams(
                    none, a.ucStatus, a.eReportedTrainerMode, {});
            break;
        case 0x49:
        case 0x5C:
            delegate->cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(none, info);
            if (unmarkedCalls)
                delegate->cpmConnectionDidReceiveTrainerInitSpindownResponse(none, a.ucStatus);
            break;
        case 0x5A:
            delegate->cpmConnectionDidReceiveTrainerSpindownResult(
                none, a.spindownTime, a.spindownTemp, a.spindownOffset);
            break;
        case 0x50:
            // A status of 0 is the trainer's yes; any other (unanswered included) is no.
            if (unmarkedCalls)
                delegate->cpmConnectionDidReceiveTrainerTestOpticalResult(none, a.ucStatus == 0);
            break;
        case 0x54:
            if (unmarkedCalls)
                delegate->cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
                    none, a.ucStatus, a.feature, a.featureEnabled);
            break;
        case 0x55:
            if (unmarkedCalls)
                delegate->cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
                    none, a.ucStatus, a.feature, a.featureEnabled);
            break;
        case 0x5B:
        case 0x5D: {
            info.trainerStatus =
                a.brakeStrengthIsValid ? 0 : VLBikeTrainerStatusBrakeStrengthFactorInvalid;
            if (a.opcode == 0x5B)
                delegate->cpmConnectionDidSetTrainerBrakeStrengthFactor(none, float(first), info);
            else
                delegate->cpmConnectionDidGetTrainerBrakeStrengthFactor(none, float(first), info);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// ---- the commands waiting for their answers ----

void VLBikePowerSensor::Requests::setDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLBikeTrainerDelegate> VLBikePowerSensor::Requests::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
}

void VLBikePowerSensor::Requests::deliver(const TrainerAnswer& a, bool direct) {
    deliverTo(this->delegate(), a, direct);
}

void VLBikePowerSensor::Requests::deliverTo(std::shared_ptr<VLBikeTrainerDelegate> delegate,
                                            const TrainerAnswer& a, bool direct) {
    if (!delegate)
        return;
    auto main = platform::DispatchQueue::main();
    if (direct && main->isCurrent()) {
        callTrainerDelegate(*delegate, a);
        return;
    }
    // The delegate is kept by the call, so the decoder may go away before the main thread runs.
    main->async([delegate, a] { callTrainerDelegate(*delegate, a); });
}

namespace {

// The trainer's report of a spindown it measured, sent of its own accord.
constexpr uint8_t kSpindownResultOpcode = 0x5A;

// The opcodes the trainer answers this sensor's own commands with; the others (a spindown's
// result, a brake strength factor it reports) it sends of its own accord.
bool answersACommand(uint8_t opcode) {
    return (opcode >= 0x40 && opcode <= 0x4B) || opcode == 0x50 || opcode == 0x54 ||
           opcode == 0x55 || opcode == 0x5B || opcode == 0x5C;
}

// Whether a command of `opcode` starts a spindown (plain or with the brake on).
bool startsSpindown(uint8_t opcode) {
    return opcode == 0x49 || opcode == 0x5C;
}

// Whether answer page `p` carries the `values` its command asked. The trainer echoes a command's
// values in its answer (as the public trainer profile's command status page echoes the target
// it was given), so an answer of other values answers another command: one of another head
// unit, or an older one of this sensor said again. The commands whose answer echoes nothing of
// them (or whose echo is not known) are named by any.
bool answerNamesValues(const uint8_t* p, const std::array<uint8_t, 4>& values) {
    switch (p[1]) {
        case 0x40:
        case 0x42:
        case 0x44:
        case 0x45:
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x54:
        case 0x5B:
            return p[4] == values[0] && p[5] == values[1];
        case 0x41:
        case 0x55:
            return p[4] == values[0];
        case 0x4B:
            return std::equal(values.begin(), values.end(), p + 4);
        default:
            return true;
    }
}

// Whether the trainer may answer a command of `opcode` with another value than it asked: the
// setpoints (a mode's target, a grade, a resistance, a wind, a wheel, a brake strength factor).
bool mayTakeAnotherValue(uint8_t opcode) {
    switch (opcode) {
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x44:
        case 0x45:
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x4B:
        case 0x5B:
            return true;
        default:
            return false;
    }
}

}  // namespace

uint64_t VLBikePowerSensor::Requests::commandSent(const Command& command) {
    std::vector<Told> told;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Sent sent{command, false, nullptr, std::nullopt};
        sent.ticket = ticket = ++tickets_;
        armTimeOutLocked(sent, kAnswerWindow);
        const uint8_t opcode = command.opcode, sequence = command.sequence;
        // An answer heard before (from before this command) that this command's own answer
        // would repeat byte for byte is forgotten: its own answer is new. That is one of this
        // opcode, number (or "none": a trainer that numbers no answer says this command's the
        // same way) and values. One of other values stays known: said again, it is no answer of
        // this command, not even one with the value the trainer took. A spindown start's result
        // is new too, even when it reports what an earlier spindown did.
        const bool spindownStart = opcode == 0x49 || opcode == 0x5C;
        toldAnswers_.erase(
            std::remove_if(toldAnswers_.begin(), toldAnswers_.end(),
                           [&](const AnswerKey& told) {
                               if (spindownStart && told[0] == kSpindownResultOpcode)
                                   return true;
                               uint8_t page[8] = {0xF0};
                               std::copy(told.begin(), told.end(), page + 1);
                               return told[0] == opcode &&
                                      (told[2] == sequence || told[2] == kNoNumber) &&
                                      answerNamesValues(page, command.values);
                           }),
            toldAnswers_.end());
        sent_.push_back(std::move(sent));
        if (sent_.size() > kMaxSentCommands) {
            // The application's own oldest goes first: the library's waits on its answer.
            auto it = std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) {
                return !s.command.asker.byLibrary && !s.command.asker.cancelled;
            });
            endCommandCutShortLocked(it == sent_.end() ? sent_.begin() : it,
                                     VLTrainerResponseStatusNoAnswer, told);
        }
    }
    for (auto& t : told)
        t();
    return ticket;
}

bool VLBikePowerSensor::Requests::commandStarting(uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(sent_.begin(), sent_.end(),
                           [&](const Sent& s) { return s.ticket == ticket; });
    if (it == sent_.end())
        return false;  // its end was told: it stays unsent, as told
    it->started = true;
    return true;
}

void VLBikePowerSensor::Requests::armTimeOutLocked(Sent& sent, double seconds) {
    if (sent.timer)
        sent.timer->invalidate();
    std::weak_ptr<Requests> weak = weak_from_this();
    const uint8_t opcode = sent.command.opcode, sequence = sent.command.sequence;
    sent.timer = platform::Timer::scheduled(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
        false, [weak, opcode, sequence] {
            if (auto self = weak.lock())
                self->commandTimedOut(opcode, sequence);
        });
}

void VLBikePowerSensor::Requests::commandTransferEnded(uint8_t opcode, uint8_t sequence,
                                                       VLANTLib::TransferFate fate) {
    using Fate = VLANTLib::TransferFate;
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
            return s.command.opcode == opcode && s.command.sequence == sequence;
        });
        // A spindown the trainer may have started gives a new result, whatever the old one was.
        if (fate != Fate::NotDelivered && startsSpindown(opcode))
            forgetSpindownResultsLocked();
        if (it == sent_.end())
            return;  // answered already (or ended)
        if (fate == Fate::NotDelivered) {
            endCommandLocked(it, VLTrainerResponseStatusNotDelivered, told);
        } else {
            // One the trainer may not have is not counted among those it received: a count too
            // high would read another unit's answer as the trainer counting afresh.
            it->delivered = true;
            if (fate == Fate::Delivered && deliveredSinceEcho_ < 0xFF)
                ++deliveredSinceEcho_;
        }
    }
    for (auto& t : told)
        t();
}

void VLBikePowerSensor::Requests::commandWithdrawn(uint8_t opcode, uint8_t sequence) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
        return s.command.opcode == opcode && s.command.sequence == sequence;
    });
    if (it == sent_.end())
        return;
    if (it->timer)
        it->timer->invalidate();
    sent_.erase(it);
}

void VLBikePowerSensor::Requests::commandTimedOut(uint8_t opcode, uint8_t sequence) {
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
            return s.command.opcode == opcode && s.command.sequence == sequence;
        });
        if (it != sent_.end())
            endCommandLocked(it, VLTrainerResponseStatusNoAnswer, told);
    }
    for (auto& t : told)
        t();
}

void VLBikePowerSensor::Requests::endCommandLocked(std::deque<Sent>::iterator it, uint8_t status,
                                                   std::vector<Told>& told) {
    // One whose burst has not gone to the stick never will (commandStarting): not delivered.
    if (status == VLTrainerResponseStatusNoAnswer && !it->started)
        status = VLTrainerResponseStatusNotDelivered;
    const Command c = it->command;
    const std::optional<AnswerKey> anotherValue = it->anotherValue;
    if (it->delivered && !anotherValue) {
        endedUnanswered_.push_back(c);
        if (endedUnanswered_.size() > kEndedUnansweredKept)
            endedUnanswered_.pop_front();
    }
    if (it->timer)
        it->timer->invalidate();
    sent_.erase(it);
    if (c.asker.cancelled)
        return;  // given up by its asker: its end was told then, or is nobody's
    // No answer of its own value came: the other value held is the one the trainer took, unless
    // another head unit has since been heard (a second value on the number among others): it
    // may be that unit's as well, and is no answer of this command.
    if (anotherValue && !othersHeard_)
        tellAnswerLocked(c, *anotherValue, told);
    else
        tellEndLocked(c, status, told);
}

void VLBikePowerSensor::Requests::endCommandCutShortLocked(std::deque<Sent>::iterator it,
                                                           uint8_t status,
                                                           std::vector<Told>& told) {
    // An answer of another value held for it had no time to show whether the command's own
    // answer was coming behind it: it is no answer of this command.
    it->anotherValue.reset();
    endCommandLocked(it, status, told);
}

void VLBikePowerSensor::Requests::tellAnswerLocked(const Command& c, const AnswerKey& answer,
                                                   std::vector<Told>& told) {
    // A refusal names no value the trainer took (its value bytes may be anything): the command
    // ends refused, told with the value it asked.
    if (const uint8_t refused = answer[1] & 0x7F; refused != 0) {
        tellEndLocked(c, refused, told);
        return;
    }
    uint8_t page[8] = {0xF0};
    std::copy(answer.begin(), answer.end(), page + 1);
    TrainerAnswer a;
    if (!decodeAnswerFields(page, a))
        return;
    a.askedByLibrary = c.asker.byLibrary;
    told.push_back([delegate = delegate_, a] { deliverTo(delegate, a, false); });
}

void VLBikePowerSensor::Requests::tellEndLocked(const Command& c, uint8_t status,
                                                std::vector<Told>& told) {
    // The answer it never got, made from what it asked, with the status of its end.
    const uint8_t page[8] = {0xF0,        c.opcode,    status,      c.sequence,
                             c.values[0], c.values[1], c.values[2], c.values[3]};
    TrainerAnswer a;
    if (!decodeAnswerFields(page, a))
        return;
    a.ucStatus = status;
    a.askedByLibrary = c.asker.byLibrary;
    a.eReportedTrainerMode = 0;  // no mode was read
    // Told to the delegate it was asked under, even once its connection has let go of it.
    told.push_back([delegate = delegate_, a] { deliverTo(delegate, a, false); });
}

void VLBikePowerSensor::Requests::forgetSpindownResultsLocked() {
    // The trainer runs a new spindown: its result is new, though it may be byte for byte the
    // last one's (the same coast-down on the same day).
    toldAnswers_.erase(std::remove_if(toldAnswers_.begin(), toldAnswers_.end(),
                                      [](const AnswerKey& told) { return told[0] == 0x5A; }),
                       toldAnswers_.end());
}

void VLBikePowerSensor::Requests::rememberToldLocked(const AnswerKey& answer) {
    toldAnswers_.push_back(answer);
    if (toldAnswers_.size() > kToldAnswersKept)
        toldAnswers_.pop_front();
}

VLBikePowerSensor::Requests::Match VLBikePowerSensor::Requests::takeAnswer(const uint8_t* p,
                                                                         Asker& asker) {
    std::lock_guard<std::mutex> lock(mutex_);
    return takeAnswerLocked(p, asker);
}

void VLBikePowerSensor::Requests::keepUntilDataLocked(const uint8_t* p) {
    AnswerPage page;
    std::copy(p, p + page.size(), page.begin());
    answersSinceData_.push_back(page);
    if (answersSinceData_.size() > kAnswersSinceDataKept)
        answersSinceData_.pop_front();
}

void VLBikePowerSensor::Requests::dataPageHeard() {
    std::lock_guard<std::mutex> lock(mutex_);
    answersSinceData_.clear();
    othersHeardAtData_ = othersHeard_;
}

VLBikePowerSensor::Requests::Match VLBikePowerSensor::Requests::takeAnswerLocked(const uint8_t* p,
                                                                               Asker& asker) {
    const uint8_t opcode = p[1], sequence = p[3];
    AnswerKey key;
    std::copy(p + 1, p + 8, key.begin());
    if (std::find(toldAnswers_.begin(), toldAnswers_.end(), key) != toldAnswers_.end()) {
        // An older answer said again, or a restarted trainer's answer that happens to be one.
        if (answersACommand(opcode))
            keepUntilDataLocked(p);
        return Match::Told;
    }
    rememberToldLocked(key);
    const bool countsOn = lastNumber_ && sequence == static_cast<uint8_t>(*lastNumber_ + 1);
    if (answersACommand(opcode) && sequence != kNoNumber)
        lastNumber_ = sequence;
    // The trainer names the command it answers by its sequence number and echoes its values: an
    // answer of another sequence or other values is a waiting command's only where nothing else
    // can be meant (answeredOtherwiseLocked). It may be an older answer said again, one whose
    // command ended, one from before a reset of this sensor, or another head unit's.
    auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
        return s.command.opcode == opcode && s.command.sequence == sequence &&
               answerNamesValues(p, s.command.values);
    });
    if (it != sent_.end() && sequence != kNoNumber) {
        if (numbering_ == Numbering::Unknown)
            numbering_ = Numbering::Echoes;
        deliveredSinceEcho_ = 0;
    }
    bool anotherValue = false;
    if (it == sent_.end())
        it = answeredOtherwiseLocked(p, countsOn, anotherValue);
    if (it != sent_.end() && anotherValue) {
        // Another value on the command's number is the target the trainer took, unless the
        // command's own answer comes behind it (another head unit's command of the same number
        // was answered first): it is held a moment, and told at the command's end.
        if (it->anotherValue)
            othersHeard_ = true;  // two values on one number: one is another unit's
        else {
            it->anotherValue = key;
            armTimeOutLocked(*it, kAnotherValueHold);
        }
        return Match::Told;
    }
    if (it != sent_.end()) {
        // An answer held of another value on its number was another head unit's.
        if (it->anotherValue)
            othersHeard_ = true;
        asker = it->command.asker;
        if (startsSpindown(opcode))
            forgetSpindownResultsLocked();
        if (it->timer)
            it->timer->invalidate();
        sent_.erase(it);
        // The same command asked again of a trainer that numbers nothing is answered with the
        // same page: said again while that one waits, it is that one's answer, not this one's
        // repeated.
        if (sequence == kNoNumber &&
            std::any_of(sent_.begin(), sent_.end(), [&](const Sent& s) {
                return s.command.opcode == opcode && answerNamesValues(p, s.command.values);
            }))
            toldAnswers_.pop_back();
        return asker.cancelled ? Match::Told : Match::Asked;
    }
    // An answer to a command that waits no more is the late answer of one whose end was told,
    // an older answer said again, an answer to an earlier connection's command, or another head
    // unit's: told to nobody (the application hears the answers to its own commands only).
    // What the trainer sends of its own accord is passed on as it comes.
    if (answersACommand(opcode)) {
        // One of the kind and number of a command waiting may be that command's (another value
        // before the trainer has shown how it numbers): it tells of no other unit.
        const bool mayBeOurs = std::any_of(sent_.begin(), sent_.end(), [&](const Sent& s) {
            return s.command.opcode == opcode && s.command.sequence == sequence;
        });
        if (!mayBeOurs && !lateAnswerLocked(p)) {
            othersHeard_ = true;
            keepUntilDataLocked(p);
        }
        return Match::Told;
    }
    return Match::Unasked;
}

bool VLBikePowerSensor::Requests::lateAnswerLocked(const uint8_t* p) {
    const uint8_t opcode = p[1], sequence = p[3];
    // Its own number, or (on a trainer not shown to echo numbers) its kind and values.
    auto it = std::find_if(endedUnanswered_.begin(), endedUnanswered_.end(), [&](const Command& c) {
        return c.opcode == opcode && answerNamesValues(p, c.values) &&
               (c.sequence == sequence || numbering_ != Numbering::Echoes);
    });
    if (it == endedUnanswered_.end())
        return false;
    endedUnanswered_.erase(it);
    return true;
}

std::deque<VLBikePowerSensor::Requests::Sent>::iterator
VLBikePowerSensor::Requests::answeredOtherwiseLocked(const uint8_t* p, bool countsOn,
                                                     bool& anotherValue) {
    const uint8_t opcode = p[1], sequence = p[3];
    // Only a command the trainer has received can be answered, and one given up is nobody's.
    const auto open = [&](const Sent& s) {
        return s.command.opcode == opcode && s.delivered && !s.command.asker.cancelled;
    };
    const auto named = [&](const Sent& s) {
        return open(s) && answerNamesValues(p, s.command.values);
    };
    if (sequence == kNoNumber) {
        // A trainer that keeps no count of the commands it received answers "none" in place of
        // the number: its answer is a command's only where nothing else can be meant, a command
        // of its opcode and values waiting. Where several such wait, each the same command
        // asked again, it answers them in the order it received them: the answer is the
        // oldest's (one given up included, whose answer is then nobody's).
        const auto received = [&](const Sent& s) {
            return s.command.opcode == opcode && s.delivered &&
                   answerNamesValues(p, s.command.values);
        };
        const auto oldest = std::find_if(sent_.begin(), sent_.end(), received);
        if (oldest != sent_.end() &&
            std::all_of(oldest, sent_.end(), [&](const Sent& s) {
                return !received(s) || s.command.values == oldest->command.values;
            }))
            return oldest;
    }
    // Nothing tells another head unit's answer from this sensor's but the number and the
    // values: with another unit heard on this air, an answer that does not carry both is no
    // command's here.
    if (othersHeard_)
        return sent_.end();
    // A trainer counting the commands it received may have counted in step with this sensor's
    // numbers (both from 0) until a number went unheard by it (a burst failing on the air): its
    // answer one past its last answer's number is its count going on, not another unit's. Or it
    // was power cycled before any page of its data could show it (its answers and maker pages
    // filling every page slot since the connection came up): it counts from 0 again, so its
    // answer is numbered below the count of this sensor's commands that reached it since its
    // last answer in this sensor's numbers. A number an ended command's late answer carries is
    // that answer's.
    const bool countsAfresh =
        numbering_ == Numbering::Echoes && sequence != kNoNumber &&
        sequence < deliveredSinceEcho_ &&
        std::none_of(endedUnanswered_.begin(), endedUnanswered_.end(), [&](const Command& c) {
            return c.opcode == opcode && c.sequence == sequence && answerNamesValues(p, c.values);
        });
    if (sequence != kNoNumber && (numbering_ != Numbering::Echoes || countsOn || countsAfresh)) {
        // A trainer that numbers its answers on its own (a count of the commands it received,
        // as the public trainer profile's command status page does) names its command by kind
        // and values alone: the oldest such command, its answers coming in the order of the
        // commands.
        auto it = std::find_if(sent_.begin(), sent_.end(), named);
        if (it != sent_.end()) {
            if (countsAfresh && !countsOn)
                trainerCountsAfreshLocked(p);
            if (it->command.sequence != sequence)
                numbering_ = Numbering::OwnNumbers;
            return it;
        }
    }
    // A setpoint the trainer cannot hold is set to the nearest value it can (a target above its
    // power, a grade beyond its incline), and a refusal may echo nothing: an answer of the
    // command's kind and own number with another value is that command's, unless its own answer
    // comes right behind it (the caller holds it a moment for that: the number may be another
    // unit's, or one of the trainer's own that happens to be the command's). Without the number
    // (a trainer that says "none" or is known to number on its own), another value is as much
    // another head unit's answer as the value the trainer took: it ends nothing.
    const bool withoutNumber = numbering_ == Numbering::OwnNumbers ||
                               (sequence == kNoNumber && numbering_ != Numbering::Echoes);
    if (withoutNumber || !mayTakeAnotherValue(opcode))
        return sent_.end();
    const auto numbered = [&](const Sent& s) { return open(s) && s.command.sequence == sequence; };
    if (std::count_if(sent_.begin(), sent_.end(), numbered) != 1)
        return sent_.end();
    anotherValue = true;
    return std::find_if(sent_.begin(), sent_.end(), numbered);
}

void VLBikePowerSensor::Requests::trainerCountsAfreshLocked(const uint8_t* p) {
    // The answers of its life before the restart are not said again by the trainer now: one of
    // the same bytes is new. This answer stays known.
    toldAnswers_.clear();
    AnswerKey key;
    std::copy(p + 1, p + 8, key.begin());
    rememberToldLocked(key);
    deliveredSinceEcho_ = 0;
}

void VLBikePowerSensor::Requests::deviceStartedAgain() {
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        numbering_ = Numbering::Unknown;
        lastNumber_.reset();
        toldAnswers_.clear();
        // The answers heard since its last page of data before the restart may be the restarted
        // trainer's own, its first pages back (the restart shows only on its next page of data):
        // they are read again as a just-connected trainer's, and what they seemed to tell of
        // another head unit is forgotten. Another unit heard before stays heard.
        othersHeard_ = othersHeardAtData_;
        const std::deque<AnswerPage> heard = std::move(answersSinceData_);
        answersSinceData_.clear();
        for (const AnswerPage& page : heard) {
            Asker asker;
            if (takeAnswerLocked(page.data(), asker) != Match::Asked)
                continue;
            TrainerAnswer a;
            if (!decodeAnswerFields(page.data(), a))
                continue;
            a.askedByLibrary = asker.byLibrary;
            told.push_back([delegate = delegate_, a] { deliverTo(delegate, a, false); });
        }
        for (auto it = sent_.begin(); it != sent_.end();) {
            if (!it->delivered) {
                ++it;
                continue;
            }
            const auto index = it - sent_.begin();
            endCommandCutShortLocked(it, VLTrainerResponseStatusNoAnswer, told);
            it = sent_.begin() + index;
        }
        endedUnanswered_.clear();
    }
    for (auto& t : told)
        t();
    // What it owed of its own accord (a spindown's result) is lost too: the receiver hears it
    // after the answers heard before the restart, as they reach it on the main thread.
    if (auto listener = std::dynamic_pointer_cast<VLTrainerLifeListener>(delegate()))
        platform::DispatchQueue::main()->async([listener] { listener->trainerStartedAgain(); });
}

bool VLBikePowerSensor::Requests::cancelSpindown(bool library) {
    // The standard mode (0x41) is a spindown's only as the library's warm-up: an application's
    // is a mode of its own.
    const auto spindownCommand = [library](uint8_t op) {
        return op == 0x49 || op == 0x5C || op == 0x5B || (library && op == 0x41);
    };
    std::vector<Told> told;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Sent& s : sent_) {
            Asker& a = s.command.asker;
            if (a.byLibrary != library || a.cancelled || !spindownCommand(s.command.opcode))
                continue;
            // The application's command ends now, told as unanswered; the library's own is given
            // up by a procedure that listens no more (a new one would take its end for its own).
            // Either stays on the list until its time-out, so that its late answer is nobody's.
            if (!library)
                tellEndLocked(s.command, VLTrainerResponseStatusNoAnswer, told);
            a.cancelled = true;
            cancelled = true;
        }
    }
    for (auto& t : told)
        t();
    return cancelled;
}

