// Reading and writing the strap's motion-analysis calibration, one device part per command, and
// ending a calibration's command under way.

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"

namespace {
constexpr uint8_t kOpSetActivityMode = 0x0C;
constexpr uint8_t kOpGetCalibration = 0x15;
constexpr uint8_t kOpSetCalibration = 0x16;
constexpr uint8_t kOpResetCalibration = 0x17;
constexpr int64_t kUserCancelled = 6;
}  // namespace

void VLVorlaPULSRXControlPointCh::getMotionAnalysisCalibrationForActivityType(
    int64_t activityType) {
    if (!hasBoundCharacteristic()) {
        handleFailure_GetActivityCalibrationWithError(makeUnableToSendError());
        return;
    }
    auto profile = VLVorlaMotionAnalysisCalibrationProfile::makeCalibrationInstanceForActivityType(
        activityType);
    if (!profile) {
        handleFailure_GetActivityCalibrationWithError(makeInvalidParamError());
        return;
    }
    getCalibrationProfile_ = profile;
    getCalibrationInProgress_ = true;
    getCalibrationNextPart_ = 0;
    getCalibrationPartCount_ = profile->getDeviceCalibrationPartsCount();
    processGetCalibratonActions();
}

void VLVorlaPULSRXControlPointCh::processGetCalibratonActions() {
    if (!getCalibrationInProgress_)
        return;
    if (getCalibrationNextPart_ < getCalibrationPartCount_) {
        if (!hasBoundCharacteristic()) {
            handleFailure_GetActivityCalibrationWithError(makeUnableToSendError());
            return;
        }
        const uint8_t packet[] = {kOpGetCalibration,
                                  static_cast<uint8_t>(getCalibrationProfile_->activityType()),
                                  getCalibrationNextPart_};
        sendCommand(packet);
        return;
    }
    getCalibrationInProgress_ = false;
    VLCalibrationProfilePtr profile = std::move(getCalibrationProfile_);
    getCalibrationProfile_.reset();
    if (auto d = delegate())
        d->pulsrxControlPointDidGetActivityCalibration(profile, std::nullopt);
}

void VLVorlaPULSRXControlPointCh::handleGetCalibrationResponse() {
    if (!getCalibrationInProgress_)
        return;
    if (currentResponseError_) {
        // A strap that refuses a part the profile can do without ends the read early.
        if (getCalibrationNextPart_ > 0 && getCalibrationProfile_->isValidAfterParsing()) {
            getCalibrationNextPart_ = getCalibrationPartCount_;
            processGetCalibratonActions();
        } else {
            handleFailure_GetActivityCalibrationWithError(*currentResponseError_);
        }
        return;
    }
    uint8_t type = commandResponseParseUint8();
    uint8_t part = commandResponseParseUint8();
    Bytes data = commandResponseTakeRemainingData();
    if (type != static_cast<uint8_t>(getCalibrationProfile_->activityType()) ||
        part != getCalibrationNextPart_) {
        handleFailure_GetActivityCalibrationWithError(makeMalformedResponseError());
        return;
    }
    getCalibrationProfile_->parseDeviceCalibrationData(data, part);
    ++getCalibrationNextPart_;
    processGetCalibratonActions();
}

void VLVorlaPULSRXControlPointCh::handleFailure_GetActivityCalibrationWithError(
    const VLError& error) {
    getCalibrationInProgress_ = false;
    if (auto d = delegate())
        d->pulsrxControlPointDidGetActivityCalibration(getCalibrationProfile_, error);
}

void VLVorlaPULSRXControlPointCh::setMotionAnalysisCalibration(
    const VLCalibrationProfilePtr& profile) {
    if (!profile || !hasBoundCharacteristic()) {
        handleFailure_SetActivityCalibrationWithError(makeUnableToSendError());
        return;
    }
    setCalibrationInProgress_ = true;
    setCalibrationProfile_ = profile;
    setCalibrationNextPart_ = 0;
    setCalibrationPartCount_ = profile->getDeviceCalibrationPartsCount();
    processSetCalibratonActions();
}

void VLVorlaPULSRXControlPointCh::processSetCalibratonActions() {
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
            handleFailure_SetActivityCalibrationWithError(makeUnableToSendError());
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
    if (auto d = delegate())
        d->pulsrxControlPointDidSetActivityCalibration(setCalibrationProfile_, std::nullopt);
}

void VLVorlaPULSRXControlPointCh::handleSetCalibrationResponse() {
    if (!setCalibrationInProgress_)
        return;
    if (currentResponseError_) {
        handleFailure_SetActivityCalibrationWithError(*currentResponseError_);
        return;
    }
    commandResponseParseUint8();
    commandResponseParseUint8();
    ++setCalibrationNextPart_;
    processSetCalibratonActions();
}

void VLVorlaPULSRXControlPointCh::handleFailure_SetActivityCalibrationWithError(
    const VLError& error) {
    setCalibrationInProgress_ = false;
    if (auto d = delegate())
        d->pulsrxControlPointDidSetActivityCalibration(setCalibrationProfile_, error);
}

bool VLVorlaPULSRXControlPointCh::cancelMotionAnalysisCalibrationCommand() {
    const uint8_t kept = getOpCodeFromCommandPacket();
    const bool reading = getCalibrationInProgress_;
    const bool setting = setCalibrationInProgress_;
    // A reset or an activity type whose command another one replaced is answered no more: it
    // is not under way.
    const auto resetting =
        kept == kOpResetCalibration ? pendingResetActivityCalibrationActivityType_ : std::nullopt;
    const auto activity = kept == kOpSetActivityMode ? pendingSetActivityType_ : std::nullopt;
    if (!reading && !setting && !resetting && !activity)
        return false;
    // The command still waiting for its answer is written no more.
    if (kept == kOpSetActivityMode || kept == kOpGetCalibration || kept == kOpSetCalibration ||
        kept == kOpResetCalibration)
        stopCommandTransmit();
    const VLError cancelled =
        VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(kUserCancelled);
    if (reading)
        handleFailure_GetActivityCalibrationWithError(cancelled);
    if (setting)
        handleFailure_SetActivityCalibrationWithError(cancelled);
    if (resetting) {
        pendingResetActivityCalibrationActivityType_.reset();
        if (auto d = delegate())
            d->pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(
                static_cast<uint64_t>(*resetting), cancelled);
    }
    if (activity) {
        pendingSetActivityType_.reset();
        if (auto d = delegate())
            d->pulsrxControlPointDidSetActivityType(static_cast<uint64_t>(*activity), cancelled);
    }
    return true;
}
