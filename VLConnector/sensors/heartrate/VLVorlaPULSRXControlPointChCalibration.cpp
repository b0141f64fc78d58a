// Reading and writing the strap's motion-analysis calibration, one device part per command, and
// ending a calibration's command under way. Commands come from the application's thread, answers
// and the take-over at binding from the Bluetooth queue: the calibration state is read and
// changed under calibrationMutex_, and the delegate hears the outcome once the lock is let go
// (its answer may be a new command).

#include <mutex>
#include <utility>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"

void VLVorlaPULSRXControlPointCh::deliver(Reports reports) {
    if (reports.empty())
        return;
    if (auto d = delegate())
        for (auto& report : reports)
            report(*d);
}

// ---- reading ----

void VLVorlaPULSRXControlPointCh::getMotionAnalysisCalibrationForActivityType(
    int64_t activityType) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        // The read under way ends here, answered as cancelled.
        if (getCalibrationInProgress_) {
            noteEndedOnTheWay(getCalibrationRequestLocked());
            supersede(kOpGetCalibration);
            failGetCalibration(makeUserCancelledError(), reports);
        }
        if (!hasBoundCharacteristic()) {
            failGetCalibration(makeUnableToSendError(), reports);
        } else if (auto profile = VLVorlaMotionAnalysisCalibrationProfile::
                       makeCalibrationInstanceForActivityType(activityType)) {
            supersede(kOpGetCalibration);
            getCalibrationProfile_ = profile;
            getCalibrationInProgress_ = true;
            getCalibrationNextPart_ = 0;
            getCalibrationPartCount_ = profile->getDeviceCalibrationPartsCount();
            processGetCalibratonActions(reports);
        } else {
            failGetCalibration(makeInvalidParamError(), reports);
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::processGetCalibratonActions(Reports& reports) {
    if (!getCalibrationInProgress_)
        return;
    if (getCalibrationNextPart_ < getCalibrationPartCount_) {
        if (!hasBoundCharacteristic()) {
            failGetCalibration(makeUnableToSendError(), reports);
            return;
        }
        sendCommand(getCalibrationRequestLocked());
        return;
    }
    getCalibrationInProgress_ = false;
    VLCalibrationProfilePtr profile = std::move(getCalibrationProfile_);
    getCalibrationProfile_.reset();
    reports.push_back([profile](auto& d) {
        d.pulsrxControlPointDidGetActivityCalibration(profile, std::nullopt);
    });
}

VLControlPointDecoder::Bytes VLVorlaPULSRXControlPointCh::getCalibrationRequestLocked() const {
    return {kOpGetCalibration, static_cast<uint8_t>(getCalibrationProfile_->activityType()),
            getCalibrationNextPart_};
}

void VLVorlaPULSRXControlPointCh::handleGetCalibrationResponse() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        if (!getCalibrationInProgress_)
            return;
        if (currentResponseError_) {
            // A strap that refuses a part the profile can do without ends the read early.
            if (getCalibrationNextPart_ > 0 && getCalibrationProfile_->isValidAfterParsing()) {
                getCalibrationNextPart_ = getCalibrationPartCount_;
                processGetCalibratonActions(reports);
            } else {
                failGetCalibration(*currentResponseError_, reports);
            }
        } else {
            uint8_t type = commandResponseParseUint8();
            uint8_t part = commandResponseParseUint8();
            Bytes data = commandResponseTakeRemainingData();
            if (type != static_cast<uint8_t>(getCalibrationProfile_->activityType()) ||
                part != getCalibrationNextPart_) {
                failGetCalibration(makeMalformedResponseError(), reports);
            } else {
                getCalibrationProfile_->parseDeviceCalibrationData(data, part);
                ++getCalibrationNextPart_;
                // The next part goes next: a request asked meanwhile (a reset, a write) would
                // change the parts still to be read, and the profile would be half old, half new.
                AskedInStead nextPart;
                processGetCalibratonActions(reports);
            }
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::failGetCalibration(const VLError& error, Reports& reports) {
    getCalibrationInProgress_ = false;
    reports.push_back([profile = getCalibrationProfile_, error](auto& d) {
        d.pulsrxControlPointDidGetActivityCalibration(profile, error);
    });
}

// ---- writing ----

void VLVorlaPULSRXControlPointCh::setMotionAnalysisCalibration(
    const VLCalibrationProfilePtr& profile) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        // The write under way ends here, answered as cancelled: nothing more of it is written.
        if (setCalibrationInProgress_) {
            supersede(kOpSetCalibration);
            failSetCalibration(makeUserCancelledError(), reports);
        }
        if (!profile || !hasBoundCharacteristic()) {
            failSetCalibration(makeUnableToSendError(), reports);
        } else {
            supersede(kOpSetCalibration);
            setCalibrationInProgress_ = true;
            setCalibrationProfile_ = profile;
            setCalibrationNextPart_ = 0;
            setCalibrationPartCount_ = profile->getDeviceCalibrationPartsCount();
            processSetCalibratonActions(reports);
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::processSetCalibratonActions(Reports& reports) {
    if (!setCalibrationInProgress_)
        return;
    while (setCalibrationNextPart_ < setCalibrationPartCount_) {
        auto data =
            setCalibrationProfile_->getDeviceCalibrationDataForPart(setCalibrationNextPart_);
        if (!data) {
            ++setCalibrationNextPart_;  // a part the profile does not write
            continue;
        }
        if (!hasBoundCharacteristic()) {
            failSetCalibration(makeUnableToSendError(), reports);
            return;
        }
        Bytes packet{kOpSetCalibration,
                     static_cast<uint8_t>(setCalibrationProfile_->activityType()),
                     setCalibrationNextPart_};
        packet.insert(packet.end(), data->begin(), data->end());
        sendCommand(packet);
        return;
    }
    setCalibrationInProgress_ = false;
    reports.push_back([profile = setCalibrationProfile_](auto& d) {
        d.pulsrxControlPointDidSetActivityCalibration(profile, std::nullopt);
    });
}

void VLVorlaPULSRXControlPointCh::handleSetCalibrationResponse() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        if (!setCalibrationInProgress_)
            return;
        if (currentResponseError_) {
            failSetCalibration(*currentResponseError_, reports);
        } else {
            commandResponseParseUint8();
            commandResponseParseUint8();
            ++setCalibrationNextPart_;
            // The next part goes next: a request asked meanwhile (a reset, say) would otherwise
            // land between the parts, and the strap keep a calibration half reset, half written.
            AskedInStead nextPart;
            processSetCalibratonActions(reports);
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::failSetCalibration(const VLError& error, Reports& reports) {
    setCalibrationInProgress_ = false;
    reports.push_back([profile = setCalibrationProfile_, error](auto& d) {
        d.pulsrxControlPointDidSetActivityCalibration(profile, error);
    });
}

// ---- activity type and reset ----

bool VLVorlaPULSRXControlPointCh::changeDeviceActivityModeSetting(int64_t activityType) {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    const uint8_t packet[] = {kOpSetActivityMode, static_cast<uint8_t>(activityType)};
    bool kept = sendCommand(packet);
    // Asked in the stead of one just answered, it takes that one's turn (see AskedInStead).
    if (kept && isAskingInStead())
        pendingSetActivityTypes_.push_front(activityType);
    else if (kept)
        pendingSetActivityTypes_.push_back(activityType);
    return kept;
}

bool VLVorlaPULSRXControlPointCh::resetActivityCalibrationToDefaultsForActivityType(
    int64_t activityType) {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    const uint8_t packet[] = {kOpResetCalibration, static_cast<uint8_t>(activityType)};
    bool kept = sendCommand(packet);
    // Asked in the stead of one just answered, it takes that one's turn (see AskedInStead).
    if (kept && isAskingInStead())
        pendingResetActivityCalibrationActivityTypes_.push_front(activityType);
    else if (kept)
        pendingResetActivityCalibrationActivityTypes_.push_back(activityType);
    return kept;
}

namespace {

std::optional<int64_t> front(const std::deque<int64_t>& pending) {
    return pending.empty() ? std::nullopt : std::optional<int64_t>(pending.front());
}

std::optional<int64_t> takeFront(std::deque<int64_t>& pending) {
    auto first = front(pending);
    if (first)
        pending.pop_front();
    return first;
}

}  // namespace

std::optional<int64_t> VLVorlaPULSRXControlPointCh::pendingSetActivityType() const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return front(pendingSetActivityTypes_);
}

std::optional<int64_t> VLVorlaPULSRXControlPointCh::takePendingSetActivityType() {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return takeFront(pendingSetActivityTypes_);
}

std::optional<int64_t> VLVorlaPULSRXControlPointCh::takePendingReset() {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return takeFront(pendingResetActivityCalibrationActivityTypes_);
}

void VLVorlaPULSRXControlPointCh::endUnansweredCalibrationCommand(uint8_t opCode,
                                                                  const VLError& error,
                                                                  Reports& reports) {
    switch (opCode) {
        case kOpSetActivityMode: {
            auto type = static_cast<uint64_t>(takeFront(pendingSetActivityTypes_).value_or(0));
            reports.push_back(
                [type, error](auto& d) { d.pulsrxControlPointDidSetActivityType(type, error); });
            break;
        }
        case kOpResetCalibration: {
            auto type = static_cast<uint64_t>(
                takeFront(pendingResetActivityCalibrationActivityTypes_).value_or(0));
            reports.push_back([type, error](auto& d) {
                d.pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(type,
                                                                                         error);
            });
            break;
        }
        case kOpGetCalibration:
            if (getCalibrationInProgress_)
                failGetCalibration(error, reports);
            break;
        case kOpSetCalibration:
            if (setCalibrationInProgress_)
                failSetCalibration(error, reports);
            break;
        default:
            break;
    }
}

// ---- ending ----

bool VLVorlaPULSRXControlPointCh::cancelMotionAnalysisCalibrationCommand() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        const bool reading = getCalibrationInProgress_;
        const bool setting = setCalibrationInProgress_;
        if (!reading && !setting && pendingResetActivityCalibrationActivityTypes_.empty() &&
            pendingSetActivityTypes_.empty())
            return false;
        // Its commands still waiting for their answers (or their turn) are written no more.
        cancelRequests([](const Bytes& packet) {
            return !packet.empty() &&
                   (packet[0] == kOpSetActivityMode || packet[0] == kOpGetCalibration ||
                    packet[0] == kOpSetCalibration || packet[0] == kOpResetCalibration);
        });
        const VLError cancelled = makeUserCancelledError();
        if (reading) {
            noteEndedOnTheWay(getCalibrationRequestLocked());
            failGetCalibration(cancelled, reports);
        }
        if (setting)
            failSetCalibration(cancelled, reports);
        while (!pendingResetActivityCalibrationActivityTypes_.empty())
            endUnansweredCalibrationCommand(kOpResetCalibration, cancelled, reports);
        while (!pendingSetActivityTypes_.empty())
            endUnansweredCalibrationCommand(kOpSetActivityMode, cancelled, reports);
    }
    deliver(std::move(reports));
    return true;
}

// ---- a new link ----

void VLVorlaPULSRXControlPointCh::takeOverRequestState(VLControlPointDecoder& previous) {
    auto* old = dynamic_cast<VLVorlaPULSRXControlPointCh*>(&previous);
    if (!old || old == this)
        return;
    Reports reports;
    {
        std::scoped_lock lock(old->sessionsMutex_, sessionsMutex_);
        takeOverSessionState(*old, reports);
    }
    deliver(std::move(reports));
    std::scoped_lock lock(old->calibrationMutex_, calibrationMutex_);
    getCalibrationInProgress_ = std::exchange(old->getCalibrationInProgress_, false);
    getCalibrationProfile_ = std::move(old->getCalibrationProfile_);
    getCalibrationNextPart_ = old->getCalibrationNextPart_;
    getCalibrationPartCount_ = old->getCalibrationPartCount_;
    setCalibrationInProgress_ = std::exchange(old->setCalibrationInProgress_, false);
    setCalibrationProfile_ = std::move(old->setCalibrationProfile_);
    setCalibrationNextPart_ = old->setCalibrationNextPart_;
    setCalibrationPartCount_ = old->setCalibrationPartCount_;
    pendingSetActivityTypes_ = std::exchange(old->pendingSetActivityTypes_, {});
    pendingResetActivityCalibrationActivityTypes_ =
        std::exchange(old->pendingResetActivityCalibrationActivityTypes_, {});
}

bool VLVorlaPULSRXControlPointCh::getActivityCalibrationInProgress() const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return getCalibrationInProgress_;
}

bool VLVorlaPULSRXControlPointCh::setActivityCalibrationInProgress() const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return setCalibrationInProgress_;
}

std::optional<int64_t> VLVorlaPULSRXControlPointCh::pendingResetActivityCalibrationActivityType()
    const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return front(pendingResetActivityCalibrationActivityTypes_);
}
