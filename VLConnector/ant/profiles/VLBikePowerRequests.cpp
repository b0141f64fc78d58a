// The calibration request of a power decoder, and the end of everything it waits for when its
// connection ends (the trainer commands' own rules are with the commands).

#include "VLConnector/ant/profiles/VLBikePowerRequests.h"

#include <chrono>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"

VLBikePowerSensor::Requests::Requests(const void* owner) : owner_(owner) {}

bool VLBikePowerSensor::Requests::startCalibration(const std::shared_ptr<VLANTLib>& lib,
                                                   uint8_t channel, uint16_t deviceNumber,
                                                   const std::array<uint8_t, 8>& page) {
    if (!lib)
        return false;
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (calibration_)
            endCalibrationLocked(VLBikePowerCalibrationReplaced, told);
        Calibration c;
        c.id = ++calibrations_;
        c.page = page;
        c.lib = lib;
        c.channel = channel;
        c.deviceNumber = deviceNumber;
        calibration_ = std::move(c);
        sendCalibrationLocked();
    }
    for (auto& t : told)
        t();
    return true;
}

void VLBikePowerSensor::Requests::sendCalibrationLocked() {
    Calibration& c = *calibration_;
    const int attempt = ++c.attempts;
    armCalibrationTimerLocked(kCalibrationAttemptWait, attempt);
    auto lib = c.lib.lock();
    std::weak_ptr<Requests> weak = weak_from_this();
    const uint64_t id = c.id;
    // Queued: the caller's thread (or the radio's receive thread) never waits for the air. A send
    // that never tells its end (the radio gone) fails by its timer.
    // An attempt whose request was replaced or ended, or that a later attempt took the place
    // of, before its send started never goes out.
    if (lib)
        lib->SendAcknowledgedDataQueued(
            c.channel, c.page.data(),
            [weak, id, attempt](VLANTLib::TransferFate fate) {
                if (auto self = weak.lock())
                    self->calibrationSendDone(id, attempt, fate);
            },
            [weak, id, attempt] {
                auto self = weak.lock();
                return self && self->calibrationStarting(id, attempt);
            });
}

bool VLBikePowerSensor::Requests::calibrationStarting(uint64_t id, int attempt) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_ && calibration_->id == id && calibration_->attempts == attempt &&
           !calibration_->confirmed;
}

void VLBikePowerSensor::Requests::armCalibrationTimerLocked(double seconds, int attempt) {
    Calibration& c = *calibration_;
    if (c.timer)
        c.timer->invalidate();
    std::weak_ptr<Requests> weak = weak_from_this();
    const uint64_t id = c.id;
    c.timer = platform::Timer::scheduled(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
        false, [weak, id, attempt] {
            if (auto self = weak.lock())
                self->calibrationTimedOut(id, attempt);
        });
}

void VLBikePowerSensor::Requests::calibrationSendDone(uint64_t id, int attempt,
                                                      VLANTLib::TransferFate fate) {
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!calibration_ || calibration_->id != id || calibration_->attempts != attempt ||
            calibration_->confirmed)
            return;  // an earlier request's or attempt's news
        if (fate == VLANTLib::TransferFate::Unknown)
            calibration_->mayHaveBeenHeard = true;
        if (fate == VLANTLib::TransferFate::Delivered) {
            calibration_->confirmed = true;
            armCalibrationTimerLocked(kCalibrationAnswerWindow, attempt);
        } else if (calibration_->attempts < kCalibrationAttempts) {
            sendCalibrationLocked();
        } else {
            endCalibrationLocked(notDeliveredOutcomeLocked(), told);
        }
    }
    for (auto& t : told)
        t();
}

void VLBikePowerSensor::Requests::calibrationTimedOut(uint64_t id, int attempt) {
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!calibration_ || calibration_->id != id || calibration_->attempts != attempt)
            return;
        if (calibration_->confirmed)
            endCalibrationLocked(VLBikePowerCalibrationNoAnswer, told);
        else if (calibration_->attempts < kCalibrationAttempts)
            sendCalibrationLocked();  // the attempt never told its end: it failed
        else
            endCalibrationLocked(notDeliveredOutcomeLocked(), told);
    }
    for (auto& t : told)
        t();
}

int32_t VLBikePowerSensor::Requests::notDeliveredOutcomeLocked() const {
    // No send was confirmed: never delivered, unless one may have reached the meter (its answer
    // then did not come).
    return calibration_->mayHaveBeenHeard ? VLBikePowerCalibrationNoAnswer
                                          : VLBikePowerCalibrationNotDelivered;
}

std::map<std::string, std::any> VLBikePowerSensor::Requests::calibrationInfoLocked(
    int32_t outcome) const {
    return {{VLBikePowerCalibrationDeviceNumberKey, calibration_->deviceNumber},
            {VLBikePowerCalibrationOutcomeKey, outcome},
            {VLBikePowerCalibrationAttemptsKey, calibration_->attempts}};
}

void VLBikePowerSensor::Requests::endCalibrationLocked(int32_t outcome, std::vector<Told>& told) {
    if (calibration_->timer)
        calibration_->timer->invalidate();
    auto info = calibrationInfoLocked(outcome);
    calibration_.reset();
    if (outcome == VLBikePowerCalibrationAnswered)
        return;  // told by the page's own notice
    told.push_back([owner = owner_, info] {
        platform::NotificationCenter::defaultCenter().post(VLBikePowerCalibrationNotification,
                                                           owner, info);
    });
}

std::map<std::string, std::any> VLBikePowerSensor::Requests::calibrationPageCame(
    uint16_t deviceNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!calibration_)
        return {{VLBikePowerCalibrationDeviceNumberKey, deviceNumber}};
    auto info = calibrationInfoLocked(VLBikePowerCalibrationAnswered);
    std::vector<Told> none;
    endCalibrationLocked(VLBikePowerCalibrationAnswered, none);
    return info;
}

bool VLBikePowerSensor::Requests::isWaitingForCalibrationAck() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_ && !calibration_->confirmed;
}

bool VLBikePowerSensor::Requests::calibrationOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_.has_value();
}

void VLBikePowerSensor::Requests::connectionEnded() {
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One whose burst went to the stick may reach the trainer still: no answer; one whose
        // burst never started never goes out now (commandStarting): not delivered.
        while (!sent_.empty())
            endCommandCutShortLocked(sent_.begin(), VLTrainerResponseStatusNoAnswer, told);
        if (calibration_)
            endCalibrationLocked(VLBikePowerCalibrationEnded, told);
    }
    // The end comes while the channel letting go of the decoder holds its lock: it is told from
    // the main thread, after.
    auto main = platform::DispatchQueue::main();
    for (auto& t : told)
        main->async(std::move(t));
}
