#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint16_t kCyclingPowerService = 0x1818;
constexpr uint16_t kVorlaPowerService = 0x1900;
constexpr uint16_t kSensorLocation = 0x2A5D;
constexpr uint16_t kPowerFeature = 0x2A65;
constexpr uint16_t kPowerMeasurement = 0x2A63;
constexpr uint16_t kVorlaPowerMeasurement = 0x2B00;
constexpr uint16_t kPowerControlPoint = 0x2A66;
constexpr uint16_t kTrainerControlPoint = 0xE005;
constexpr uint16_t kUserDescription = 0x2901;

// Flywheel-trainer configuration values.
constexpr float kBraskMomentOfInertia = 4.0f;
constexpr float kBraskDriveCircumference = 2.032f;
constexpr uint8_t kBraskDriveRatio = 12;
constexpr uint16_t kBraskSpindownFirstEnabled = 602;
constexpr uint16_t kBraskSpindownFirstDisabled = 100;
constexpr uint16_t kBraskStartPeriod = 655;
constexpr uint16_t kBraskEndPeriod = 950;
constexpr uint16_t kBraskDebouncePro = 2440;
constexpr uint16_t kBraskDebounceStandard = 8430;
constexpr float kBraskDragPro = -0.201f;
constexpr float kBraskInterceptPro = 104.97f;
constexpr float kBraskDragStandard = -1.398f;
constexpr float kBraskInterceptStandard = 236.2f;

uint16_t numberOf(const VLUUID& uuid) {
    return VLUUIDServices::shortUUID(uuid);
}

VLTrainerResponseInfo infoFrom(const VLVorlaCPMControlPointFields& f) {
    VLTrainerResponseInfo info;
    info.status = f.ucResponseStatus;
    info.responseOrigin =
        f.bResponseToAntEvent ? VLTrainerResponseOriginBTLEForANT : VLTrainerResponseOriginBTLE;
    return info;
}

VLTrainerResponseInfo brakeInfoFrom(const VLVorlaCPMControlPointFields& f) {
    VLTrainerResponseInfo info = infoFrom(f);
    info.trainerStatus =
        f.reportedBrakeStrengthFactorIsValid ? 0 : VLBikeTrainerStatusBrakeStrengthFactorInvalid;
    return info;
}

int16_t doubled(int16_t v) {
    int32_t d = 2 * static_cast<int32_t>(v);
    return static_cast<int16_t>(std::clamp<int32_t>(d, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

template <class T>
bool sendTo(const std::shared_ptr<T>& cp, auto&& request) {
    return cp ? request(*cp) : false;
}

}  // namespace

VLBTLEBikePowerService::VLBTLEBikePowerService() {
    setSensorType(VL_SENSORTYPE_BIKE_POWER);
}

VLBTLEBikePowerService::~VLBTLEBikePowerService() {
    std::lock_guard<std::mutex> lock(braskMutex_);
    braskTimeout_.cancel();
}

std::weak_ptr<VLBTLEBikePowerService> VLBTLEBikePowerService::weakSelf() {
    return std::static_pointer_cast<VLBTLEBikePowerService>(shared_from_this());
}

void VLBTLEBikePowerService::onMain(std::function<void(VLBTLEBikePowerService&)> work) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(static_cast<VLBTLEBikePowerService&>(*self));
    });
}

// ---- decoders ----

bool VLBTLEBikePowerService::isVorlaCPMDevice() const {
    auto p = btlePeripheral();
    auto name = p ? p->name() : std::nullopt;
    return name &&
           (*name == "Vorla VELDR" || *name == "stages_power_meter" || *name == "InRide by Vorla");
}

bool VLBTLEBikePowerService::bVorlaSpecDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bVorlaSpecDevice_;
}

std::shared_ptr<VLCPMFeatureCh> VLBTLEBikePowerService::powerFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powerFeatureCh_;
}

std::shared_ptr<VLCPMPowerMeasurementCh> VLBTLEBikePowerService::powerMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powerMeasurementCh_;
}

std::shared_ptr<VLVorlaCPMControlPointCh> VLBTLEBikePowerService::vorlaCPMControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vorlaCPMControlPointCh_;
}

std::shared_ptr<VLCPMControlPointCh> VLBTLEBikePowerService::cpmControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cpmControlPointCh_;
}

std::shared_ptr<VLSensorLocationCh> VLBTLEBikePowerService::sensorLocationCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensorLocationCh_;
}

std::shared_ptr<VLBikePowerDelegate> VLBTLEBikePowerService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
}

void VLBTLEBikePowerService::setDelegate(std::shared_ptr<VLBikePowerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLBikeTrainerDelegate> VLBTLEBikePowerService::btDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btDelegate_;
}

void VLBTLEBikePowerService::setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    btDelegate_ = std::move(delegate);
}

bool VLBTLEBikePowerService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service)
        return started;
    uint16_t number = numberOf(service->uuid());
    if (number != kCyclingPowerService && number != kVorlaPowerService)
        return started;
    for (const auto& c : service->characteristics())
        createDecoder(c, peripheral);
    return started;
}

void VLBTLEBikePowerService::createDecoder(const CharacteristicPtr& c,
                                           const PeripheralPtr& peripheral) {
    using D = VLCharacteristicDecoder;
    switch (numberOf(c->uuid())) {
        case kSensorLocation: {
            auto d = D::initWithCharacteristic<VLSensorLocationCh>(c, peripheral,
                                                                   VLCharacteristicUpdateTypeRead);
            std::lock_guard<std::mutex> lock(mutex_);
            sensorLocationCh_ = d;
            break;
        }
        case kPowerFeature: {
            auto d = D::initWithCharacteristic<VLCPMFeatureCh>(c, peripheral,
                                                               VLCharacteristicUpdateTypeRead);
            std::lock_guard<std::mutex> lock(mutex_);
            powerFeatureCh_ = d;
            break;
        }
        case kPowerMeasurement:
        case kVorlaPowerMeasurement: {
            if (auto existing = powerMeasurementCh()) {
                existing->reinitializeWithCharacteristic(c, peripheral,
                                                         VLCharacteristicUpdateTypeNotify);
                break;
            }
            if (checkdescriptorsForSpecProfile(c))
                break;
            std::shared_ptr<VLCPMPowerMeasurementCh> d;
            if (!bVorlaSpecDevice() && isVorlaCPMDevice()) {
                d = D::initWithCharacteristic<VLVorlaCPMLegacyPowerCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
            } else {
                d = D::initWithCharacteristic<VLCPMPowerMeasurementCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                powerMeasurementCh_ = d;
            }
            addDataCharacteristic(d);
            break;
        }
        case kPowerControlPoint: {
            if (auto existing = cpmControlPointCh()) {
                existing->reinitializeWithCharacteristic(c, peripheral,
                                                         VLCharacteristicUpdateTypeIndicate);
                break;
            }
            std::shared_ptr<VLCPMControlPointCh> d;
            if (!bVorlaSpecDevice() && isVorlaCPMDevice()) {
                d = D::initWithCharacteristic<VLVorlaCPMLegacyControlPointCh>(
                    c, peripheral, VLCharacteristicUpdateTypeIndicate);
            } else {
                d = D::initWithCharacteristic<VLCPMControlPointCh>(
                    c, peripheral, VLCharacteristicUpdateTypeIndicate);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            cpmControlPointCh_ = d;
            break;
        }
        case kTrainerControlPoint: {
            auto d = D::initWithCharacteristic<VLVorlaCPMControlPointCh>(
                c, peripheral, VLCharacteristicUpdateTypeIndicate);
            std::lock_guard<std::mutex> lock(mutex_);
            vorlaCPMControlPointCh_ = d;
            break;
        }
        default:
            break;
    }
}

bool VLBTLEBikePowerService::checkdescriptorsForSpecProfile(const CharacteristicPtr& c) {
    if (!c || numberOf(c->uuid()) != kPowerMeasurement || c->descriptors().empty())
        return false;
    const bool vorla = isVorlaCPMDevice();
    bool result = false;
    for (const auto& descriptor : c->descriptors()) {
        if (numberOf(descriptor->uuid()) != kUserDescription || !vorla)
            continue;
        auto peripheral = btlePeripheral();
        std::shared_ptr<VLCPMPowerMeasurementCh> newMeasurement;
        std::shared_ptr<VLCPMControlPointCh> newControlPoint;
        std::shared_ptr<VLCPMPowerMeasurementCh> oldMeasurement;
        std::shared_ptr<VLCPMControlPointCh> oldControlPoint;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bVorlaSpecDevice_ = true;
            oldMeasurement = powerMeasurementCh_;
            oldControlPoint = cpmControlPointCh_;
        }
        if (!oldMeasurement ||
            oldMeasurement->className() != std::string("VLCPMPowerMeasurementCh")) {
            auto bound = oldMeasurement ? oldMeasurement->characteristic() : c;
            newMeasurement =
                VLCharacteristicDecoder::initWithCharacteristic<VLCPMPowerMeasurementCh>(
                    bound, peripheral, VLCharacteristicUpdateTypeNotify);
        }
        if (!oldControlPoint ||
            oldControlPoint->className() != std::string("VLCPMControlPointCh")) {
            if (oldControlPoint && oldControlPoint->characteristic()) {
                newControlPoint =
                    VLCharacteristicDecoder::initWithCharacteristic<VLCPMControlPointCh>(
                        oldControlPoint->characteristic(), peripheral,
                        VLCharacteristicUpdateTypeIndicate);
            } else {
                // Bound when the control point's characteristic is met.
                newControlPoint = VLCharacteristicDecoder::make<VLCPMControlPointCh>();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (newMeasurement)
                powerMeasurementCh_ = newMeasurement;
            if (newControlPoint)
                cpmControlPointCh_ = newControlPoint;
        }
        // The snapshot takes the decoder's lock only when it is registered.
        if (newMeasurement)
            addDataCharacteristic(newMeasurement);
        result = true;
    }
    return result;
}

void VLBTLEBikePowerService::peripheralDidDiscoverDescriptorsForCharacteristic(
    const PeripheralPtr&, const CharacteristicPtr& characteristic, const Error*) {
    checkdescriptorsForSpecProfile(characteristic);
}

void VLBTLEBikePowerService::reset() {
    if (auto m = powerMeasurementCh())
        m->resetUsingLock();
    if (auto cp = vorlaCPMControlPointCh())
        cp->resetUsingLock();
}

// ---- notifications ----

void VLBTLEBikePowerService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& c, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, c, error);
    if (error || !c)
        return;
    auto is = [&](const std::shared_ptr<VLCharacteristicDecoder>& d) {
        return d && d->characteristic() == c;
    };
    std::shared_ptr<VLCharacteristicDecoder> location, feature, measurement;
    std::shared_ptr<VLCPMControlPointCh> powerControlPoint;
    std::shared_ptr<VLVorlaCPMControlPointCh> trainerControlPoint;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        location = sensorLocationCh_;
        feature = powerFeatureCh_;
        measurement = powerMeasurementCh_;
        powerControlPoint = cpmControlPointCh_;
        trainerControlPoint = vorlaCPMControlPointCh_;
    }
    for (const auto& d : {location, feature, measurement}) {
        if (is(d)) {
            setHasData(d->decodeCharacteristicDataUsingLock());
            return;
        }
    }
    if (is(powerControlPoint)) {
        // A value that could not be decoded is not reported: the fields would still describe
        // the previous answer.
        if (powerControlPoint->decodeCharacteristicDataUsingLock())
            dispatchPowerControlPointAnswer(powerControlPoint);
        return;
    }
    if (is(trainerControlPoint)) {
        if (!trainerControlPoint->decodeCharacteristicDataUsingLock())
            return;
        if (!trainerControlPoint->lockBeforeTimeout(1.0))
            return;
        Fields f = trainerControlPoint->fields();
        trainerControlPoint->unlock();
        dispatchTrainerAnswer(f);
    }
}

void VLBTLEBikePowerService::dispatchPowerControlPointAnswer(
    const std::shared_ptr<VLCPMControlPointCh>& cp) {
    if (!cp->lockBeforeTimeout(1.0))
        return;
    int32_t response = cp->eResponse();
    VLCPMCalibrationResponseObject calibration = cp->calibrationResponse();
    uint8_t status = cp->ucResponseStatus();
    float crankLength = cp->reportedCrankLength();
    cp->unlock();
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

void VLBTLEBikePowerService::dispatchTrainerAnswer(const Fields& f) {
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
    } else if (r & VLVorlaCPMResponseSetFeatureState) {
        // Always a later turn of the main queue, even when already there.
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
            d.cpmConnectionDidSetTrainerBrakeStrengthFactor(nullptr, f.reportedBrakeStrengthFactor,
                                                            brakeInfoFrom(f));
        });
    } else if (r & VLVorlaCPMResponseGetBrakeStrengthFactor) {
        toTrainer([=](VLBikeTrainerDelegate& d) {
            d.cpmConnectionDidGetTrainerBrakeStrengthFactor(nullptr, f.reportedBrakeStrengthFactor,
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
                    s.trainerReadModeWithParams(static_cast<uint8_t>(next));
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
                    s.trainerReadModeWithParams(8);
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

// ---- snapshot ----

std::shared_ptr<VLSensorData> VLBTLEBikePowerService::getData() {
    setHasData(false);
    auto m = powerMeasurementCh();
    if (!m || !isDecoderReadable(m.get()))
        return nullptr;
    auto data = std::make_shared<VLBTLEBikePowerData>(m->lastDataTime(), m->lastWheelDataTime(),
                                                      m->lastCadenceDataTime());
    data->setSensorType(VL_BIKE_POWER_TYPE_BTLE);
    const VLCPMCalculatedData calc = m->stCalculatedData();
    data->setInstantPower(m->ssInstPower());
    data->setInstantCadence(calc.instantCadence);
    data->setInstantWheelRPM(calc.instantWheelRPM);
    data->setAccumulatedTorque(m->ulAccumTorque() * 0.03125);

    data->setCrankRevolutionSupported(m->hasCadenceData());
    data->setCadenceSupported(m->hasCadenceData());
    if (m->hasCadenceData()) {
        data->setCrankRevolutions(calc.accumCrankRevolutions);
        data->setCrankTimestamp(m->timestampCadence().dataTime());
        data->setCrankTime(m->timestampCadence().timeSinceFirst());
        data->setCrankTimestampOverflow(m->timestampCadence().rolloverOverflow());
    }
    data->setWheelRevolutionSupported(m->hasSpeedData());
    if (m->hasSpeedData()) {
        data->setWheelRevolutions(calc.accumWheelRevolutions);
        data->setWheelTimestamp(m->timestampSpeed().dataTime());
        data->setWheelTime(m->timestampSpeed().timeSinceFirst());
        data->setWheelTimestampOverflow(m->timestampSpeed().rolloverOverflow());
    }

    if (m->hasSpeedData()) {
        data->setAccumulatedPower(calc.accumPower);
        data->setAccumulatedEventCount(static_cast<uint32_t>(data->wheelRevolutions()));
        data->setAccumulatedTimestamp(data->wheelTimestamp());
        data->setAccumulatedTimestampOverflow(data->wheelTimestampOverflow());
        data->setAccumulatedTime(data->wheelTime());
    } else if (m->hasCadenceData()) {
        data->setAccumulatedPower(calc.accumPower);
        data->setAccumulatedEventCount(static_cast<uint32_t>(data->crankRevolutions()));
        data->setAccumulatedTimestamp(data->crankTimestamp());
        data->setAccumulatedTimestampOverflow(data->crankTimestampOverflow());
        data->setAccumulatedTime(data->crankTime());
    } else if (!m->hasAccumTorque()) {
        data->setAccumulatedPower(m->ulAccumPower());
        data->setAccumulatedEventCount(m->ulAccumPowerEventCount());
        data->setAccumulatedTimestamp(m->lastDataTime());
        data->setAccumulatedTime(m->lastDataTime());
    }

    auto location = sensorLocationCh();
    data->setSensorLocation(location ? location->eSensorLocation() : 0);
    if (location && location->isLeftOrRightLocation()) {
        // One side of two: the whole is twice the side.
        data->setInstantPower(doubled(data->instantPower()));
        data->setAccumulatedPower(data->accumulatedPower() * 2);
        data->setAccumulatedTorque(data->accumulatedTorque() * 2);
    }
    if (auto sd = serviceDelegate())
        sd->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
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
bool VLBTLEBikePowerService::trainerSetFeatureEnabledState(int32_t feature, bool enable) {
    return VL_TRAINER_COMMAND(trainerSetFeatureEnabledState(static_cast<uint8_t>(feature), enable));
}
bool VLBTLEBikePowerService::trainerReadFeatureEnabledState(int32_t feature) {
    return VL_TRAINER_COMMAND(trainerReadFeatureEnabledState(static_cast<uint8_t>(feature)));
}
bool VLBTLEBikePowerService::trainerSetBrakeStrengthFactor(float factor) {
    return VL_TRAINER_COMMAND(trainerSetBrakeStrengthFactor(factor));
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

// ---- flywheel-trainer sequence ----

int32_t VLBTLEBikePowerService::braskSetConfiguartionState() const {
    std::lock_guard<std::mutex> lock(braskMutex_);
    return braskSetConfiguartionState_;
}
int32_t VLBTLEBikePowerService::braskInitalConfiguartionState() const {
    std::lock_guard<std::mutex> lock(braskMutex_);
    return braskInitalConfiguartionState_;
}
unsigned VLBTLEBikePowerService::braskSetConfigurationRetryCount() const {
    std::lock_guard<std::mutex> lock(braskMutex_);
    return braskSetConfigurationRetryCount_;
}
bool VLBTLEBikePowerService::braskSetFlywheel() const {
    std::lock_guard<std::mutex> lock(braskMutex_);
    return braskSetFlywheel_;
}
bool VLBTLEBikePowerService::braskProFlywheel() const {
    std::lock_guard<std::mutex> lock(braskMutex_);
    return braskProFlywheel_;
}
bool VLBTLEBikePowerService::braskSpindownEnabled() const {
    std::lock_guard<std::mutex> lock(braskMutex_);
    return braskSpindownEnabled_;
}

bool VLBTLEBikePowerService::braskSetProFlyWheelEnabled(bool proFlywheel, bool spindownEnabled) {
    {
        std::lock_guard<std::mutex> lock(braskMutex_);
        if (braskSetConfiguartionState_ != 0 && braskSetConfiguartionState_ != 6)
            return false;
        braskSetConfiguartionState_ = 1;
        braskInitalConfiguartionState_ = 1;
        braskSetConfigurationRetryCount_ = 0;
        if (proFlywheel != braskProFlywheel_)
            braskSetFlywheel_ = false;
        braskProFlywheel_ = proFlywheel;
        braskSpindownEnabled_ = spindownEnabled;
    }
    startBraskTimeout();
    braskConfigNextState();
    return true;
}

void VLBTLEBikePowerService::braskConfigNextState() {
    stopBraskTimeout();
    int32_t state;
    bool flywheelSet, pro, spindown, lastSuccess;
    {
        std::lock_guard<std::mutex> lock(braskMutex_);
        if (braskSetConfiguartionState_ == 0 || braskSetConfiguartionState_ > 5)
            return;
        state = ++braskSetConfiguartionState_;
        flywheelSet = braskSetFlywheel_;
        pro = braskProFlywheel_;
        spindown = braskSpindownEnabled_;
        lastSuccess = braskLastResponseSuccess_;
        if (state == 6) {
            braskSetFlywheel_ = true;
            braskInitalConfiguartionState_ = 0;
            braskSetConfiguartionState_ = 0;
        }
    }
    if (state == 6) {
        delegateBraskSetProFlywheel(pro, spindown, lastSuccess);
        return;
    }
    if (flywheelSet && state != 4) {
        // Accepted before for this flywheel: skip the step on a later turn of the main queue.
        std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock())
                static_cast<VLBTLEBikePowerService&>(*self).braskConfigNextState();
        });
        return;
    }
    switch (state) {
        case 2:
            braskSetMomentOfInertia(kBraskMomentOfInertia);
            break;
        case 3:
            braskSetDriveCircumference(kBraskDriveCircumference, kBraskDriveRatio);
            break;
        case 4:
            braskSetSpindownParams(
                spindown ? kBraskSpindownFirstEnabled : kBraskSpindownFirstDisabled,
                kBraskStartPeriod, kBraskEndPeriod,
                pro ? kBraskDebouncePro : kBraskDebounceStandard);
            break;
        case 5:
            braskSetDragParams(pro ? kBraskDragPro : kBraskDragStandard,
                               pro ? kBraskInterceptPro : kBraskInterceptStandard);
            break;
        default:
            return;
    }
    startBraskTimeout();
}

void VLBTLEBikePowerService::processBraskResponse(const Fields& f) {
    uint64_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(braskMutex_);
        // No sequence runs: a late or repeated answer changes nothing.
        if (braskSetConfiguartionState_ == 0)
            return;
        switch (braskSetConfiguartionState_) {
            case 2:
                expected = VLVorlaCPMResponseBraskMomentOfInertia;
                break;
            case 3:
                expected = VLVorlaCPMResponseBraskDriveCircumference;
                break;
            case 4:
                expected = VLVorlaCPMResponseBraskSpindownParams;
                break;
            case 5:
                expected = VLVorlaCPMResponseBraskDragParams;
                break;
            default:
                break;
        }
        braskLastResponseSuccess_ = f.bResponseSuccess;
    }
    if ((f.eResponse & expected) && f.bResponseSuccess)
        braskConfigNextState();
    else
        braskConfigFailed();
}

void VLBTLEBikePowerService::braskConfigFailed() {
    bool report = false;
    bool pro, spindown;
    {
        std::lock_guard<std::mutex> lock(braskMutex_);
        ++braskSetConfigurationRetryCount_;
        pro = braskProFlywheel_;
        spindown = braskSpindownEnabled_;
        if (braskSetConfigurationRetryCount_ < kBraskAttempts) {
            braskSetConfiguartionState_ = braskInitalConfiguartionState_;
        } else {
            braskSetConfiguartionState_ = 0;
            braskInitalConfiguartionState_ = 0;
            report = true;
        }
    }
    if (report) {
        stopBraskTimeout();
        // The sequence has given up: its last step is not written again.
        if (auto cp = vorlaCPMControlPointCh()) {
            auto kept = cp->commandPacket();
            if (kept && !kept->empty() && (*kept)[0] >= 0x80 && (*kept)[0] <= 0x83)
                cp->stopCommandTransmit();
        }
        delegateBraskSetProFlywheel(pro, spindown, false);
    } else {
        braskConfigNextState();
    }
}

void VLBTLEBikePowerService::startBraskTimeout() {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    std::lock_guard<std::mutex> lock(braskMutex_);
    braskTimeout_.cancel();
    uint64_t generation = ++braskTimeoutGeneration_;
    braskTimeout_ = platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(
            std::chrono::duration<double>(kBraskStepTimeout)),
        [weak, generation] {
            if (auto self = weak.lock())
                static_cast<VLBTLEBikePowerService&>(*self).braskConfigDidTimeout(generation);
        });
}

void VLBTLEBikePowerService::stopBraskTimeout() {
    std::lock_guard<std::mutex> lock(braskMutex_);
    braskTimeout_.cancel();
    ++braskTimeoutGeneration_;
}

void VLBTLEBikePowerService::braskConfigDidTimeout(uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(braskMutex_);
        // A time-out overtaken by an answer or a newer step is void.
        if (generation != braskTimeoutGeneration_)
            return;
        if (braskSetConfiguartionState_ < 1 || braskSetConfiguartionState_ > 5)
            return;
    }
    braskConfigFailed();
}

void VLBTLEBikePowerService::delegateBraskSetProFlywheel(bool pro, bool spindown, bool response) {
    onMain([=](VLBTLEBikePowerService& s) {
        if (auto d = s.btDelegate())
            d->cpmConnectionDidReceiveBraskSetProFlywheelEnabled(nullptr, pro, spindown, response);
    });
}
