// The bike power service's commands, carried to the trainer control point or to the Cycling Power
// Control Point, and the answers of both control points turned into callbacks to the bike power
// connection's delegates on the main thread.

#include <functional>
#include <limits>

#include "VLConnector/core/VLFileLogger.h"
#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

VLTrainerResponseInfo infoFrom(const VLVorlaCPMControlPointFields& f) {
    VLTrainerResponseInfo info;
    info.status = f.ucResponseStatus;
    info.responseOrigin =
        f.bResponseToAntEvent ? VLTrainerResponseOriginBTLEForANT : VLTrainerResponseOriginBTLE;
    info.answersSpindownStart = f.bAnswersSpindownStart;
    return info;
}

// Only an answer that names a factor tells whether the trainer holds a valid one.
VLTrainerResponseInfo brakeInfoFrom(const VLVorlaCPMControlPointFields& f) {
    VLTrainerResponseInfo info = infoFrom(f);
    info.trainerStatus =
        !f.bResponseCarriesBrakeStrengthFactor || f.reportedBrakeStrengthFactorIsValid
            ? 0
            : VLBikeTrainerStatusBrakeStrengthFactorInvalid;
    return info;
}

// The factor a brake strength answer names; NaN for one that names none (its bytes missing),
// which confirms no factor: the last factor heard is not this trainer's answer.
float brakeFactorFrom(const VLVorlaCPMControlPointFields& f) {
    return f.bResponseCarriesBrakeStrengthFactor ? f.reportedBrakeStrengthFactor
                                                 : std::numeric_limits<float>::quiet_NaN();
}

template <class T>
bool sendTo(const std::shared_ptr<T>& cp, auto&& request) {
    return cp ? request(*cp) : false;
}

}  // namespace

// ---- answers ----

void VLBTLEBikePowerService::reportUnansweredRequests(VLControlPointDecoder& controlPoint) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    controlPoint.setUnansweredRequestHandler([weak](VLControlPointDecoder& cp,
                                                    const VLControlPointDecoder::Bytes& packet,
                                                    VLControlPointRequestEnd end) {
        auto self = std::static_pointer_cast<VLBTLEBikePowerService>(weak.lock());
        if (!self || packet.empty())
            return;
        // One never written (its link away for its whole time, say) never reached the device:
        // not delivered, as over ANT; one written and never answered: no answer.
        const uint8_t status = end == VLControlPointRequestEnd::Replaced
                                   ? VLTrainerResponseStatusReplaced
                               : end == VLControlPointRequestEnd::Refused
                                   ? VLTrainerResponseStatusRefused
                               : end == VLControlPointRequestEnd::NotSent
                                   ? VLTrainerResponseStatusNotDelivered
                                   : VLTrainerResponseStatusNoAnswer;
        if (auto* trainer = dynamic_cast<VLVorlaCPMControlPointCh*>(&cp)) {
            self->dispatchTrainerAnswer(trainer->unansweredRequestFields(packet, status), true);
        } else if (auto* power = dynamic_cast<VLCPMControlPointCh*>(&cp)) {
            VLCPMCalibrationResponseObject calibration;
            calibration.ucResponseStatus = status;
            self->reportPowerControlPointAnswer(power->responseForRequest(packet[0]), calibration,
                                                status, 0.0f);
        }
    });
}

void VLBTLEBikePowerService::dispatchPowerControlPointAnswer(
    const std::shared_ptr<VLCPMControlPointCh>& cp) {
    if (!cp->lockBeforeTimeout(1.0))
        return;
    // A late or repeated answer to a request that has ended was told when it ended.
    if (cp->answersNothingWaiting()) {
        cp->unlock();
        return;
    }
    int32_t response = cp->eResponse();
    VLCPMCalibrationResponseObject calibration = cp->calibrationResponse();
    uint8_t status = cp->ucResponseStatus();
    float crankLength = cp->reportedCrankLength();
    cp->unlock();
    reportPowerControlPointAnswer(response, calibration, status, crankLength);
}

void VLBTLEBikePowerService::reportPowerControlPointAnswer(
    int32_t response, const VLCPMCalibrationResponseObject& calibration, uint8_t status,
    float crankLength) {
    onMain([=](VLBTLEBikePowerService& s) {
        auto d = s.delegate();
        if (!d)
            return;
        if (response & VLCPMControlPointResponseCalibration)
            d->cpmConnectionDidReceiveCalibrationResponse(nullptr, calibration);
        else if (response & VLCPMControlPointResponseSetCrankLength)
            d->cpmConnectionDidReceiveSetCrankLengthResponse(nullptr, status);
        else if (response & VLCPMControlPointResponseReadCrankLength)
            d->cpmConnectionDidReceiveReadCrankLengthResponse(nullptr, status, crankLength);
    });
}

void VLBTLEBikePowerService::dispatchLibraryAnswer(const Fields& f) {
    // Only the answer that names the asker goes on: its connection passes it to the library
    // that asked, never to the application's delegate.
    const uint64_t r = f.eResponse;
    onMain([f, r](VLBTLEBikePowerService& s) {
        auto d = s.btDelegate();
        if (!d)
            return;
        VLTrainerResponseInfo info = infoFrom(f);
        info.askedByLibrary = true;
        if (r & VLVorlaCPMResponseAnyMode) {
            d->cpmConnectionDidSetTrainerMode(nullptr, f.eTrainerMode, {}, info);
        } else if (r & VLVorlaCPMResponseInitSpindown) {
            d->cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(nullptr, info);
        } else if (r & VLVorlaCPMResponseSetBrakeStrengthFactor) {
            VLTrainerResponseInfo brake = brakeInfoFrom(f);
            brake.askedByLibrary = true;
            d->cpmConnectionDidSetTrainerBrakeStrengthFactor(nullptr, brakeFactorFrom(f), brake);
        }
    });
}

void VLBTLEBikePowerService::dispatchTrainerAnswer(const Fields& f, bool unanswered) {
    if (f.bAnswersLibraryRequest) {
        dispatchLibraryAnswer(f);
        return;
    }
    const uint64_t r = f.eResponse;
    auto toTrainer = [this](std::function<void(VLBikeTrainerDelegate&)> call) {
        onMain([call = std::move(call)](VLBTLEBikePowerService& s) {
            if (auto d = s.btDelegate())
                call(*d);
        });
    };
    auto toMeter = [this](std::function<void(VLBikePowerDelegate&)> call) {
        onMain([call = std::move(call)](VLBTLEBikePowerService& s) {
            if (auto d = s.delegate())
                call(*d);
        });
    };
    const uint8_t status = f.ucResponseStatus;
    const VLTrainerResponseInfo info = infoFrom(f);

    if (r & VLVorlaCPMResponseAnyMode) {
        delegateSetTrainerMode(f);
    } else if (r & VLVorlaCPMResponseGrade) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidSetTrainerGrade(nullptr, f.reportedGrade, info);
            d.cpmConnectionDidSetTrainerGrade(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseRollingResistance) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidSetTrainerRollingResistance(nullptr, f.reportedRollingResistance,
                                                          info);
            d.cpmConnectionDidSetTrainerRollingResistance(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseWindResistance) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidSetTrainerWindResistance(nullptr, f.reportedWindResistance, info);
            d.cpmConnectionDidSetTrainerWindResistance(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseWindSpeed) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidSetTrainerWindSpeed(nullptr, f.reportedWindSpeed, info);
            d.cpmConnectionDidSetTrainerWindSpeed(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseWheelCircumference) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidSetTrainerWheelCircumference(nullptr, f.reportedWheelCircumference,
                                                           info);
            d.cpmConnectionDidSetTrainerWheelCircumference(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseReadMode) {
        delegateTrainerReadModeResponse(f);
    } else if (r & VLVorlaCPMResponseRequestAntConnection) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseInitSpindown) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(nullptr, info);
            d.cpmConnectionDidReceiveTrainerInitSpindownResponse(nullptr, status);
        });
    } else if (f.bTrainerSpindownResult) {
        delegateTrainerSpindownResult(f);
    } else if (r & VLVorlaCPMResponseFactoryCalibrate) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveFactoryCalibrateResponse(nullptr, status, f.usStrainTicks);
        });
    } else if (r & VLVorlaCPMResponseSetSlope) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveSetSlopeResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseSetTemperatureSlope) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveSetTemperatureSlopeResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseReadCalibration) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveReadCalibrationResponse(nullptr, status, f.strainGaugeSlope,
                                                             f.temperatureSlope, f.ucDpot);
        });
    } else if (r & VLVorlaCPMResponseReadDeviceInfo) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveReadDeviceInfoResponse(nullptr, status, f.ulSerialNumber,
                                                            f.usAntId);
        });
    } else if (r & VLVorlaCPMResponseAssignDeviceInfo) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveAntIdResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseSetDeviceCapabilities) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseReadDeviceCapabilities) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(nullptr, status,
                                                                    f.usDeviceCapabilities);
        });
    } else if (r & VLVorlaCPMResponseSetPairedAntDevice) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(nullptr, status,
                                                                  f.ePairedAntChannelType);
        });
    } else if (r & VLVorlaCPMResponseReadPairedAntDevice) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(
                nullptr, status, f.ePairedAntChannelType, f.usPairedAntDeviceId);
        });
    } else if (r & VLVorlaCPMResponseReadAccelerometer) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveReadAccelerometerResponse(
                nullptr, status, f.stAcceleration[0] / 1000.0f, f.stAcceleration[1] / 1000.0f,
                f.stAcceleration[2] / 1000.0f);
        });
    } else if (f.bPairedAntState) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceivePairedAntDeviceState(
                nullptr, f.ePairedAntChannelState, f.ePairedAntChannelType, f.usPairedAntDeviceId);
        });
    } else if (f.bBraskSpindownResult) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveBraskSpindownResult(nullptr, f.ulBraskSpindownPeriod);
        });
    } else if (r & VLVorlaCPMResponseAnyBrask) {
        processBraskResponse(f);
    } else if (r & VLVorlaCPMResponseReadTemperature) {
        toMeter([=](VLBikePowerDelegate& d) {
            d.cpmConnectionDidReceiveReadTemperatureResponse(nullptr, status, f.scTemperature);
        });
    } else if (r & VLVorlaCPMResponseTestOptical) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerTestOpticalResult(nullptr, f.bResponseSuccess);
        });
    } else if (r & VLVorlaCPMResponseSetPasscode) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseResetPasscode) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(nullptr, status);
        });
    } else if (r & VLVorlaCPMResponseEnableControl) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerEnableControlResponse(nullptr, status);
        });
    } else if ((r & VLVorlaCPMResponseSetFeatureState) && unanswered) {
        // Told now: the connection whose end ends it lets its delegates go right after.
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
                nullptr, status, f.eReportedFeature, f.bReportedFeatureState);
        });
    } else if (r & VLVorlaCPMResponseSetFeatureState) {
        // The trainer's answer: always a later turn of the main queue, even when already there.
        std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, f, status] {
            auto self = std::static_pointer_cast<VLBTLEBikePowerService>(weak.lock());
            if (auto d = self ? self->btDelegate() : nullptr)
                d->cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
                    nullptr, status, f.eReportedFeature, f.bReportedFeatureState);
        });
    } else if (r & VLVorlaCPMResponseReadFeatureState) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
                nullptr, status, f.eReportedFeature, f.bReportedFeatureState);
        });
    } else if (r & VLVorlaCPMResponseSetBrakeStrengthFactor) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidSetTrainerBrakeStrengthFactor(nullptr, brakeFactorFrom(f),
                                                            brakeInfoFrom(f));
        });
    } else if (r & VLVorlaCPMResponseGetBrakeStrengthFactor) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidGetTrainerBrakeStrengthFactor(nullptr, brakeFactorFrom(f),
                                                            brakeInfoFrom(f));
        });
    }
    // The answer to the enable-ANT-radio request is reported to nobody.
}

void VLBTLEBikePowerService::delegateSetTrainerMode(const Fields& f) {
    onMain([f](VLBTLEBikePowerService& s) {
        auto d = s.btDelegate();
        if (!d)
            return;
        VLTrainerModeParams params;
        switch (f.eTrainerMode) {
            case VL_TRAINER_MODE_RESISTANCE:
                params[VLTrainerModeParamsResistanceKey] = f.reportedResistance;
                break;
            case VL_TRAINER_MODE_ERG:
                params[VLTrainerModeParamsTargetWattsKey] =
                    static_cast<int16_t>(f.reportedTargetWatts);
                break;
            case VL_TRAINER_MODE_STANDARD:
                params[VLTrainerModeParamsLevelKey] = static_cast<uint8_t>(f.reportedLevel);
                break;
            default:
                break;
        }
        d->cpmConnectionDidSetTrainerMode(nullptr, f.eTrainerMode, params, infoFrom(f));
        d->cpmConnectionDidSetTrainerMode(nullptr, f.eTrainerMode, f.ucResponseStatus);
    });
}

void VLBTLEBikePowerService::delegateTrainerReadModeResponse(const Fields& f) {
    onMain([f](VLBTLEBikePowerService& s) {
        if (f.eReportedTrainerModeParam == 0) {
            s.reportReadMode(f, {});
            return;
        }
        const int32_t selector = f.eReportedTrainerModeParam;
        VLTrainerModeParams params;
        switch (f.eReportedTrainerMode) {
            case VL_TRAINER_MODE_STANDARD:
                params[VLTrainerModeParamsLevelKey] = static_cast<uint8_t>(f.reportedLevel);
                break;
            case VL_TRAINER_MODE_ERG:
                params[VLTrainerModeParamsTargetWattsKey] =
                    static_cast<int16_t>(f.reportedTargetWatts);
                params[VLTrainerModeParamsSpeedSimEnabledKey] = f.reportedSpeedSimEnabled != 0;
                break;
            case VL_TRAINER_MODE_SIMULATION: {
                // One value per answer: ask for the next before reporting them all.
                int32_t next = selector == 1 || selector == 2 ? 3
                               : selector == 3                ? 4
                               : selector == 4                ? 6
                               : selector == 6                ? 5
                                                              : 0;
                if (next) {
                    s.readNextSelector(f, static_cast<uint8_t>(next));
                    return;
                }
                params[VLTrainerModeParamsWeightKey] = f.reportedWeight;
                params[VLTrainerModeParamsWindResistanceKey] = f.reportedWindResistance;
                params[VLTrainerModeParamsRollingResistanceKey] = f.reportedRollingResistance;
                params[VLTrainerModeParamsWindSpeedKey] = f.reportedWindSpeed;
                params[VLTrainerModeParamsGradeKey] = f.reportedGrade;
                break;
            }
            case VL_TRAINER_MODE_RESISTANCE:
                params[VLTrainerModeParamsResistanceKey] = f.reportedResistance;
                break;
            case VL_TRAINER_MODE_FTP:
                if (selector == 1 || selector == 7) {
                    s.readNextSelector(f, 8);
                    return;
                }
                params[VLTrainerModeParamsFTPPowerKey] = f.reportedFtpPower;
                params[VLTrainerModeParamsFTPPercentageKey] = f.reportedFtpPercentage;
                break;
            default:
                break;
        }
        s.reportReadMode(f, params);
    });
}

void VLBTLEBikePowerService::readNextSelector(const Fields& f, uint8_t selector) {
    // A step of a read another connection on the trainer asked for is theirs to go on with:
    // taking it up too would double the reads at every step, for every connection.
    if (f.bAnswersOwnRequest)
        trainerReadModeWithParams(selector);
}

void VLBTLEBikePowerService::reportReadMode(const Fields& f, const VLTrainerModeParams& params) {
    auto d = btDelegate();
    if (!d)
        return;
    d->cpmConnectionDidReceiveTrainerReadModeResponse(nullptr, f.eReportedTrainerMode, params,
                                                      infoFrom(f));
    d->cpmConnectionDidReceiveTrainerReadModeResponseWithParams(nullptr, f.ucResponseStatus,
                                                                f.eReportedTrainerMode, params);
}

void VLBTLEBikePowerService::delegateTrainerSpindownResult(const Fields& f) {
    onMain([f](VLBTLEBikePowerService& s) {
        std::shared_ptr<VLFileLogger> logger;
        {
            std::lock_guard<std::mutex> lock(s.mutex_);
            if (!s.fileLogger_)
                s.fileLogger_ = std::make_shared<VLFileLogger>();
            logger = s.fileLogger_;
        }
        auto sd = s.serviceDelegate();
        std::string name, serial, firmware;
        if (sd) {
            name = sd->btleServiceWantsDeviceName(s).value_or("");
            serial = sd->btleServiceWantsSerialNumber(s).value_or("");
            firmware = sd->btleServiceWantsFirmwareRevision(s).value_or("");
        }
        logger->submitSpindownForm(name, serial, f.trainerSpindownTime, f.trainerSpindownTemp,
                                   f.trainerSpindownOffset, firmware);
        if (auto d = s.btDelegate())
            d->cpmConnectionDidReceiveTrainerSpindownResult(
                nullptr, f.trainerSpindownTime, f.trainerSpindownTemp, f.trainerSpindownOffset);
    });
}

// ---- commands ----

#define VL_TRAINER_COMMAND(call) \
    sendTo(vorlaCPMControlPointCh(), [&](VLVorlaCPMControlPointCh& cp) { return cp.call; })
#define VL_POWER_COMMAND(call) \
    sendTo(cpmControlPointCh(), [&](VLCPMControlPointCh& cp) { return cp.call; })

bool VLBTLEBikePowerService::sendAssignDeviceInfo(uint16_t deviceNumber, uint32_t serialNumber) {
    return VL_TRAINER_COMMAND(sendAssignDeviceInfo(deviceNumber, serialNumber));
}
bool VLBTLEBikePowerService::sendEnableAntRadio(bool enable) {
    return VL_TRAINER_COMMAND(sendEnableAntRadio(enable));
}
bool VLBTLEBikePowerService::sendFactoryCalibrateRequest(uint8_t value) {
    return VL_TRAINER_COMMAND(sendFactoryCalibrateRequest(value));
}
bool VLBTLEBikePowerService::sendReadAccelerometerRequest() {
    return VL_TRAINER_COMMAND(sendReadAccelerometerRequest());
}
bool VLBTLEBikePowerService::sendReadTemperatureRequest() {
    return VL_TRAINER_COMMAND(sendReadTemperatureRequest());
}
bool VLBTLEBikePowerService::sendSetSlopeRequest(uint16_t slope) {
    return VL_TRAINER_COMMAND(sendSetSlopeRequest(slope));
}
bool VLBTLEBikePowerService::sendSetTemperatureSlopeRequest(float slope) {
    return VL_TRAINER_COMMAND(sendSetTemperatureSlopeRequest(slope));
}
bool VLBTLEBikePowerService::sendReadCalibrationRequest() {
    return VL_TRAINER_COMMAND(sendReadCalibrationRequest());
}
bool VLBTLEBikePowerService::sendReadDeviceInfoRequest() {
    return VL_TRAINER_COMMAND(sendReadDeviceInfoRequest());
}
bool VLBTLEBikePowerService::sendReadDeviceCapabilitiesRequest() {
    return VL_TRAINER_COMMAND(sendReadDeviceCapabilitiesRequest());
}
bool VLBTLEBikePowerService::sendSetDeviceCapabilitiesRequest(uint16_t capabilities) {
    return VL_TRAINER_COMMAND(sendSetDeviceCapabilitiesRequest(capabilities));
}
bool VLBTLEBikePowerService::sendReadPairedAntDeviceId(int32_t channelType) {
    return VL_TRAINER_COMMAND(sendReadPairedAntDeviceId(static_cast<uint8_t>(channelType)));
}
bool VLBTLEBikePowerService::sendSetPairedAntDeviceId(int32_t channelType, uint16_t deviceId) {
    return VL_TRAINER_COMMAND(
        sendSetPairedAntDeviceId(static_cast<uint8_t>(channelType), deviceId));
}
bool VLBTLEBikePowerService::sendRequestPairedAntDeviceState(int32_t channelType,
                                                             uint16_t deviceId) {
    return VL_TRAINER_COMMAND(
        sendRequestPairedAntDeviceState(static_cast<uint8_t>(channelType), deviceId));
}
bool VLBTLEBikePowerService::trainerSetErgMode(uint16_t watts) {
    return VL_TRAINER_COMMAND(trainerSetErgMode(watts));
}
bool VLBTLEBikePowerService::trainerSetFtpMode(uint16_t ftp, uint16_t percent) {
    return VL_TRAINER_COMMAND(trainerSetFtpMode(ftp, percent));
}
bool VLBTLEBikePowerService::trainerSetResistanceMode(float resistance) {
    return VL_TRAINER_COMMAND(trainerSetResistanceMode(resistance));
}
bool VLBTLEBikePowerService::trainerSetStandardMode(int32_t level) {
    return VL_TRAINER_COMMAND(trainerSetStandardMode(level));
}
bool VLBTLEBikePowerService::trainerSetSimMode(float weight, float rollingResistance,
                                               float windResistance) {
    return VL_TRAINER_COMMAND(trainerSetSimMode(weight, rollingResistance, windResistance));
}
bool VLBTLEBikePowerService::trainerSetRollingResistance(double rollingResistance) {
    return VL_TRAINER_COMMAND(trainerSetRollingResistance(rollingResistance));
}
bool VLBTLEBikePowerService::trainerSetWindResistance(float windResistance) {
    return VL_TRAINER_COMMAND(trainerSetWindResistance(windResistance));
}
bool VLBTLEBikePowerService::trainerSetGrade(float grade) {
    return VL_TRAINER_COMMAND(trainerSetGrade(grade));
}
bool VLBTLEBikePowerService::trainerSetWindSpeed(float windSpeed) {
    return VL_TRAINER_COMMAND(trainerSetWindSpeed(windSpeed));
}
bool VLBTLEBikePowerService::trainerSetWheelCircumference(float circumference) {
    return VL_TRAINER_COMMAND(trainerSetWheelCircumference(circumference));
}
bool VLBTLEBikePowerService::trainerReadMode() {
    return VL_TRAINER_COMMAND(trainerReadMode());
}
bool VLBTLEBikePowerService::trainerReadModeWithParams(uint8_t selector) {
    return VL_TRAINER_COMMAND(trainerReadModeWithParams(selector));
}
bool VLBTLEBikePowerService::trainerInitSpindown() {
    return VL_TRAINER_COMMAND(trainerInitSpindown());
}
bool VLBTLEBikePowerService::trainerInitBrakeOnSpindown(float brakeLevel) {
    return VL_TRAINER_COMMAND(trainerInitBrakeOnSpindown(brakeLevel));
}
bool VLBTLEBikePowerService::trainerRequestAntConnection(VLSensorType sensorType, uint16_t deviceId,
                                                         bool useForPower) {
    return VL_TRAINER_COMMAND(trainerRequestAntConnection(sensorType, deviceId, useForPower));
}
bool VLBTLEBikePowerService::trainerTestOptical() {
    return VL_TRAINER_COMMAND(trainerTestOptical());
}
bool VLBTLEBikePowerService::trainerSetPasscode(uint32_t newPasscode, uint32_t currentPasscode) {
    return VL_TRAINER_COMMAND(trainerSetPasscode(newPasscode, currentPasscode));
}
bool VLBTLEBikePowerService::trainerResetPasscode() {
    return VL_TRAINER_COMMAND(trainerResetPasscode());
}
bool VLBTLEBikePowerService::trainerEnableControl(bool enable, uint32_t passcode) {
    return VL_TRAINER_COMMAND(trainerEnableControl(enable, passcode));
}
// A feature number is one byte on the air: one beyond it is no feature, never sent as another.
bool VLBTLEBikePowerService::trainerSetFeatureEnabledState(int32_t feature, bool enable) {
    if (feature < 0 || feature > 0xFF)
        return false;
    return VL_TRAINER_COMMAND(trainerSetFeatureEnabledState(static_cast<uint8_t>(feature), enable));
}
bool VLBTLEBikePowerService::trainerReadFeatureEnabledState(int32_t feature) {
    if (feature < 0 || feature > 0xFF)
        return false;
    return VL_TRAINER_COMMAND(trainerReadFeatureEnabledState(static_cast<uint8_t>(feature)));
}
bool VLBTLEBikePowerService::trainerSetBrakeStrengthFactor(float factor) {
    return VL_TRAINER_COMMAND(trainerSetBrakeStrengthFactor(factor));
}
bool VLBTLEBikePowerService::cancelSpindownCommand() {
    return VL_TRAINER_COMMAND(cancelSpindownCommand());
}
bool VLBTLEBikePowerService::trainerGetBrakeStrengthFactor() {
    return VL_TRAINER_COMMAND(trainerGetBrakeStrengthFactor());
}
bool VLBTLEBikePowerService::braskSetDriveCircumference(float circumference, uint8_t driveRatio) {
    return VL_TRAINER_COMMAND(braskSetDriveCircumference(circumference, driveRatio));
}
bool VLBTLEBikePowerService::braskSetSpindownParams(uint16_t first, uint16_t startPeriod,
                                                    uint16_t endPeriod,
                                                    uint16_t debounceThreshold) {
    return VL_TRAINER_COMMAND(
        braskSetSpindownParams(first, startPeriod, endPeriod, debounceThreshold));
}
bool VLBTLEBikePowerService::braskSetDragParams(float drag, float offsetYIntercept) {
    return VL_TRAINER_COMMAND(braskSetDragParams(drag, offsetYIntercept));
}
bool VLBTLEBikePowerService::braskSetMomentOfInertia(float moment) {
    return VL_TRAINER_COMMAND(braskSetMomentOfInertia(moment));
}
bool VLBTLEBikePowerService::sendManualZeroRequest() {
    return VL_POWER_COMMAND(sendManualZeroRequest());
}
bool VLBTLEBikePowerService::sendSetCrankLengthRequest(float millimetres) {
    return VL_POWER_COMMAND(sendSetCrankLengthRequest(millimetres));
}
bool VLBTLEBikePowerService::sendReadCrankLengthRequest() {
    return VL_POWER_COMMAND(sendReadCrankLengthRequest());
}

#undef VL_TRAINER_COMMAND
#undef VL_POWER_COMMAND
