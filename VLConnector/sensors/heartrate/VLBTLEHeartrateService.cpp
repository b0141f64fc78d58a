#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/DispatchQueue.h"

namespace {
constexpr uint16_t kMeasurement = 0x2A37;
constexpr uint16_t kBodySensorLocation = 0x2A38;
constexpr uint64_t kTapEventValue = 2;
}  // namespace

VLBTLEHeartrateService::VLBTLEHeartrateService() {
    setSensorType(VL_SENSORTYPE_HEARTRATE);
}

VLBTLEHeartrateService::~VLBTLEHeartrateService() {
    if (vorlaPULSRXControlPointCh_)
        vorlaPULSRXControlPointCh_->setDelegate({});
    if (vorlaMotionAnalysisCh_)
        vorlaMotionAnalysisCh_->setSpeedProvider(nullptr);
}

std::shared_ptr<VLHeartrateMeasurementCh> VLBTLEHeartrateService::hrMeasurementCh() const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return hrMeasurementCh_;
}

std::shared_ptr<VLBodySensorLocationCh> VLBTLEHeartrateService::bodySensorLocationCh() const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return bodySensorLocationCh_;
}

std::shared_ptr<VLVorlaPULSRXControlPointCh> VLBTLEHeartrateService::vorlaPULSRXControlPointCh()
    const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return vorlaPULSRXControlPointCh_;
}

std::shared_ptr<VLVorlaMotionAnalysisCh> VLBTLEHeartrateService::vorlaMotionAnalysisCh() const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return vorlaMotionAnalysisCh_;
}

std::shared_ptr<PULSRXSensorDelegate> VLBTLEHeartrateService::pulsrxSensorDelegate() const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return pulsrxSensorDelegate_.lock();
}

void VLBTLEHeartrateService::setPulsrxSensorDelegate(std::weak_ptr<PULSRXSensorDelegate> delegate) {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    pulsrxSensorDelegate_ = std::move(delegate);
}

bool VLBTLEHeartrateService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service || VLUUIDServices::shortUUID(service->uuid()) != kServiceNumber) {
        return started;
    }
    for (const auto& characteristic : service->characteristics()) {
        switch (VLUUIDServices::shortUUID(characteristic->uuid())) {
            case kMeasurement: {
                std::shared_ptr<VLHeartrateMeasurementCh> measurement = hrMeasurementCh();
                if (measurement) {
                    // The decoder lives on across re-discovery; its beat count restarts.
                    measurement->reinitializeWithCharacteristic(characteristic, peripheral,
                                                                VLCharacteristicUpdateTypeNotify);
                } else {
                    measurement =
                        VLCharacteristicDecoder::initWithCharacteristic<VLHeartrateMeasurementCh>(
                            characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
                    addDataCharacteristic(measurement);
                    std::lock_guard<std::mutex> lock(decodersMutex_);
                    hrMeasurementCh_ = measurement;
                }
                break;
            }
            case kBodySensorLocation: {
                auto location =
                    VLCharacteristicDecoder::initWithCharacteristic<VLBodySensorLocationCh>(
                        characteristic, peripheral, VLCharacteristicUpdateTypeRead);
                std::lock_guard<std::mutex> lock(decodersMutex_);
                bodySensorLocationCh_ = location;
                break;
            }
            case VLVorlaMotionAnalysisCh::kCharacteristicNumber:
            case VLVorlaMotionAnalysisCh::kLegacyCharacteristicNumber: {
                if (VLUUIDServices::baseUUIDType(characteristic->uuid()) != VLBaseUUIDTypeVorla)
                    break;
                // Not a data characteristic: the record has its own lock.
                auto motion = VLVorlaMotionAnalysisCh::initWithCharacteristic(
                    characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
                motion->setSpeedProvider(this);
                std::shared_ptr<VLVorlaMotionAnalysisCh> previous;
                {
                    std::lock_guard<std::mutex> lock(decodersMutex_);
                    previous = std::move(vorlaMotionAnalysisCh_);
                    vorlaMotionAnalysisCh_ = motion;
                }
                if (previous)
                    previous->setSpeedProvider(nullptr);
                break;
            }
            case VLVorlaPULSRXControlPointCh::kCharacteristicNumber: {
                if (VLUUIDServices::baseUUIDType(characteristic->uuid()) != VLBaseUUIDTypeVorla)
                    break;
                std::shared_ptr<VLVorlaPULSRXControlPointCh> previous;
                {
                    std::lock_guard<std::mutex> lock(decodersMutex_);
                    previous = std::move(vorlaPULSRXControlPointCh_);
                }
                if (previous)
                    previous->setDelegate({});
                auto controlPoint =
                    VLCharacteristicDecoder::initWithCharacteristic<VLVorlaPULSRXControlPointCh>(
                        characteristic, peripheral, VLCharacteristicUpdateTypeIndicate);
                controlPoint->setDelegate(
                    std::dynamic_pointer_cast<VLBTLEHeartrateService>(shared_from_this()));
                rememberControlPoint(controlPoint);
                {
                    std::lock_guard<std::mutex> lock(decodersMutex_);
                    vorlaPULSRXControlPointCh_ = controlPoint;
                }
                // The commands the strap had not answered go on over the new link, in order;
                // the strap's clock is set after every binding, behind them. That setting is
                // the library's own: its answer is news, but when it ends without one (the
                // application has ended the connection, say), nobody is told.
                if (previous)
                    controlPoint->takeOverCommandTransmit(*previous);
                {
                    VLControlPointDecoder::AskedByLibrary ownSetting;
                    controlPoint->setDeviceTimeAfterPendingRequest();
                }
                pulsrxCpSetDeviceTimePerformed_ = false;
                break;
            }
            default:
                break;
        }
    }
    return started;
}

void VLBTLEHeartrateService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error)
        return;
    auto measurement = hrMeasurementCh();
    auto location = bodySensorLocationCh();
    auto motion = vorlaMotionAnalysisCh();
    auto controlPoint = vorlaPULSRXControlPointCh();
    if (measurement && measurement->characteristic() == characteristic) {
        setHasData(measurement->decodeCharacteristicDataUsingLock());
    } else if (location && location->characteristic() == characteristic) {
        location->decodeCharacteristicDataUsingLock();
    } else if (motion && motion->characteristic() == characteristic) {
        motion->setTapEventOccurred(false);
        motion->decodeCharacteristicDataUsingLock();
        if (motion->tapEventOccurred())
            toStrap(
                [](PULSRXSensorDelegate& d) { d.pulsrxSensorDidReceiveTapEvent(kTapEventValue); });
    } else if (controlPoint && controlPoint->characteristic() == characteristic) {
        std::optional<std::string> firmware;
        if (auto delegate = serviceDelegate())
            firmware = delegate->btleServiceWantsFirmwareRevision(*this);
        if (firmware && firmware->rfind(kIgnoredControlPointFirmware, 0) == 0) {
            VL_DEBUG_LOG("%s: firmware %s, control-point indication dropped",
                         controlPoint->description().c_str(), firmware->c_str());
            return;
        }
        // The control point answers by writing again, so it decodes without its lock.
        controlPoint->takeCurrentValue();
        controlPoint->decodeCharacteristicData();
    }
}

std::shared_ptr<VLSensorData> VLBTLEHeartrateService::getData() {
    setHasData(false);
    auto measurement = hrMeasurementCh();
    if (!measurement || !measurement->hasData() || !isDecoderReadable(measurement.get())) {
        return nullptr;
    }
    // The snapshot is as old as the rate it carries, so that it goes stale when the strap
    // stops sending (a lost link, a strap gone quiet) like every other snapshot.
    auto data = std::make_shared<VLBTLEHeartrateData>(measurement->rateTime());
    data->setTimestamp(measurement->lastDataTime());
    data->setAccumBeatCount(static_cast<uint32_t>(measurement->accumBeatCount()));
    data->setComputedHeartrate(static_cast<uint8_t>(measurement->usHeartrate() & 0xFF));
    auto common = std::make_shared<VLBTLECommonData>();
    if (auto delegate = serviceDelegate()) {
        delegate->btleServiceRequestsCommonDataConfiguration(*this, *common);
    }
    data->setBtleCommonData(common);
    data->setSensorContactStatus(measurement->eContactStatus());
    return data;
}

std::shared_ptr<VLSensorData> VLBTLEHeartrateService::getRawData() {
    auto data = std::make_shared<VLHeartrateRawData>();
    auto common = std::make_shared<VLBTLECommonData>();
    if (auto delegate = serviceDelegate()) {
        delegate->btleServiceRequestsCommonDataConfiguration(*this, *common);
    }
    data->setBtleCommonData(common);
    return data;
}

void VLBTLEHeartrateService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto measurement = hrMeasurementCh())
        measurement->resetUsingLock();
    if (auto location = bodySensorLocationCh())
        location->resetUsingLock();
    if (auto controlPoint = vorlaPULSRXControlPointCh())
        controlPoint->resetUsingLock();
    if (auto motion = vorlaMotionAnalysisCh())
        motion->resetUsingLock();
}

void VLBTLEHeartrateService::resetSensorData() {
    if (auto measurement = hrMeasurementCh())
        measurement->resetUsingLock();
    if (auto motion = vorlaMotionAnalysisCh())
        motion->resetUsingLock();
}

void VLBTLEHeartrateService::prepareForDelete() {
    if (auto motion = vorlaMotionAnalysisCh())
        motion->setSpeedProvider(nullptr);
    if (auto controlPoint = vorlaPULSRXControlPointCh())
        controlPoint->endTransfersWithConnection();
    // What the control point kept was ended just before, and is told on the main thread through
    // the strap delegate (later, when this is not the main thread): it is let go of there, after.
    auto self = std::static_pointer_cast<VLBTLEHeartrateService>(shared_from_this());
    platform::DispatchQueue::main()->async([self] {
        std::shared_ptr<VLVorlaPULSRXControlPointCh> controlPoint;
        {
            std::lock_guard<std::mutex> lock(self->decodersMutex_);
            controlPoint = self->vorlaPULSRXControlPointCh_;
            self->pulsrxSensorDelegate_.reset();
        }
        if (controlPoint)
            controlPoint->setDelegate({});
    });
    VLBTLEServiceProcessor::prepareForDelete();
}

void VLBTLEHeartrateService::clearRRIntervalCache() {
    if (auto measurement = hrMeasurementCh())
        measurement->clearRRIntervalsUsingLock();
}

double VLBTLEHeartrateService::motionAnalysisLastDataTime() const {
    auto motion = vorlaMotionAnalysisCh();
    return motion ? motion->lastDataTime() : -1;
}

std::shared_ptr<VLVorlaMotionAnalysisData> VLBTLEHeartrateService::getMotionAnalysisData() const {
    auto motion = vorlaMotionAnalysisCh();
    return motion ? motion->getMotionAnalysisData() : nullptr;
}

// ---- strap commands ----

bool VLBTLEHeartrateService::abortCurrentDownloadOperation() {
    return toControlPoint([](auto& cp) { return cp.abortCurrentDownloadOperation(); });
}
bool VLBTLEHeartrateService::requestActivitySessionList() {
    return toControlPoint([](auto& cp) { return cp.requestActivitySessionList(); });
}
bool VLBTLEHeartrateService::downloadSessionMatchingSummary(const VLSessionSummaryPtr& summary) {
    return toControlPoint([&](auto& cp) { return cp.downloadSessionMatchingSummary(summary); });
}
bool VLBTLEHeartrateService::eraseAllActivitySessions() {
    return toControlPoint([](auto& cp) { return cp.eraseAllActivitySessions(); });
}
bool VLBTLEHeartrateService::getNewestSessionTimestamp() {
    return toControlPoint([](auto& cp) { return cp.getNewestSessionTimestamp(); });
}
bool VLBTLEHeartrateService::getCurrentSessionInformation() {
    return toControlPoint([](auto& cp) { return cp.getCurrentSessionInformation(); });
}
bool VLBTLEHeartrateService::forceCloseCurrentSession() {
    return toControlPoint([](auto& cp) { return cp.forceCloseCurrentSession(); });
}
bool VLBTLEHeartrateService::dumpAllSessionStorage() {
    return toControlPoint([](auto& cp) { return cp.dumpAllSessionStorage(); });
}
bool VLBTLEHeartrateService::requestDeviceActivityModeSetting() {
    return toControlPoint([](auto& cp) { return cp.requestDeviceActivityModeSetting(); });
}
bool VLBTLEHeartrateService::changeDeviceActivityModeSetting(int64_t activityType) {
    return toControlPoint(
        [&](auto& cp) { return cp.changeDeviceActivityModeSetting(activityType); });
}
bool VLBTLEHeartrateService::resetActivityCalibrationToDefaultsForActivityType(
    int64_t activityType) {
    return toControlPoint([&](auto& cp) {
        return cp.resetActivityCalibrationToDefaultsForActivityType(activityType);
    });
}
bool VLBTLEHeartrateService::performVibrationWithPattern(
    const std::vector<VLVibrationPatternEntry>& pattern) {
    return toControlPoint([&](auto& cp) { return cp.performVibrationWithPattern(pattern); });
}
bool VLBTLEHeartrateService::sendKeepActiveWithHRActiveSimulated(double value) {
    return toControlPoint([&](auto& cp) { return cp.sendKeepActiveWithHRActiveSimulated(value); });
}
bool VLBTLEHeartrateService::getMotionAnalysisCalibrationForActivityType(int64_t activityType) {
    return toControlPoint([&](auto& cp) {
        cp.getMotionAnalysisCalibrationForActivityType(activityType);
        return true;
    });
}
bool VLBTLEHeartrateService::setMotionAnalysisCalibration(const VLCalibrationProfilePtr& profile) {
    return toControlPoint([&](auto& cp) {
        cp.setMotionAnalysisCalibration(profile);
        return true;
    });
}
bool VLBTLEHeartrateService::cancelMotionAnalysisCalibrationCommand() {
    return toControlPoint([](auto& cp) { return cp.cancelMotionAnalysisCalibrationCommand(); });
}

// ---- answers and events, passed on as they come ----

void VLBTLEHeartrateService::pulsrxControlPointDidGetDeviceTime(const VLOptionalDate& date,
                                                                const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidGetDeviceTime(date, error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidSetDeviceTimeWithError(
    const VLOptionalError& error) {
    if (!error)
        pulsrxCpSetDeviceTimePerformed_ = true;
    toStrap([&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidSetDeviceTimeWithError(error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidGetActivityType(uint64_t activityType,
                                                                  const VLOptionalError& error) {
    toStrap(
        [&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidGetActivityType(activityType, error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidSetActivityType(uint64_t activityType,
                                                                  const VLOptionalError& error) {
    toStrap(
        [&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidSetActivityType(activityType, error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidGetActivityCalibration(
    const VLCalibrationProfilePtr& profile, const VLOptionalError& error) {
    toStrap(
        [&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidGetActivityCalibration(profile, error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidSetActivityCalibration(
    const VLCalibrationProfilePtr& profile, const VLOptionalError& error) {
    toStrap(
        [&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidSetActivityCalibration(profile, error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(
    uint64_t activityType, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidResetActivityCalibrationToDefaultsForActivityType(activityType, error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidGetCurrentSessionInformation(
    const VLSessionSummaryPtr& summary, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidGetCurrentSessionInformation(summary, error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidForceCloseCurrentSession(
    const VLSessionSummaryPtr& summary, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidForceCloseCurrentSession(summary, error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidEraseAllSessionsWithError(
    const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidEraseAllSessionsWithError(error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidGetNewestSessionTimestamp(
    const VLOptionalDate& date, const VLOptionalError& error) {
    toStrap(
        [&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidGetNewestSessionTimestamp(date, error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidBeginActivitySessionListDownloadWithError(
    const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidBeginActivitySessionListDownloadWithError(error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidBeginActivitySessionDownloadWithError(
    const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidBeginActivitySessionDownloadWithError(error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidPerformVibrationWithError(
    const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidPerformVibrationWithError(error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidBeginAllSessionStorageDownloadWithError(
    const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidBeginAllSessionStorageDownloadWithError(error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidSendKeepActiveWithError(
    const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) { d.pulsrxSensorDidSendKeepActiveWithError(error); });
}
void VLBTLEHeartrateService::pulsrxControlPointDidProgressActivitySessionListDownloadToCount(
    uint16_t count, uint16_t total) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidProgressActivitySessionListDownloadToCount(count, total);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidCompleteActivitySessionListDownload(
    const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidCompleteActivitySessionListDownload(sessions, error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidProgressActivitySessionDownloadToPercent(
    double fraction) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidProgressActivitySessionDownloadToPercent(fraction);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidCompleteActivitySessionDownload(
    const VLSessionPtr& session, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidCompleteActivitySessionDownload(session, error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidProgressAllSessionStorageDownloadToPercent(
    double fraction) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidProgressAllSessionStorageDownloadToPercent(fraction);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidCompleteAllSessionStorageDownload(
    const VLOptionalBytes& storage, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidCompleteAllSessionStorageDownload(storage, error);
    });
}
void VLBTLEHeartrateService::
    pulsrxControlPointDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLSessionSummaryPtr& summary, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidReceiveNewSessionInProgressEventWithSessionSummary(summary, error);
    });
}
void VLBTLEHeartrateService::pulsrxControlPointDidReceiveSessionClosedEventWithEventInfo(
    const VLSessionClosedInfoPtr& info, const VLOptionalError& error) {
    toStrap([&](PULSRXSensorDelegate& d) {
        d.pulsrxSensorDidReceiveSessionClosedEventWithEventInfo(info, error);
    });
}

std::optional<double>
VLBTLEHeartrateService::vorlaMotionAnalysisDecoderSpeedForMotionAnalysisProcessing(
    VLVorlaMotionAnalysisCh&, int64_t) {
    auto d = pulsrxSensorDelegate();
    return d ? d->pulsrxSensorSpeedForMotionAnalysisProcessing(true) : std::nullopt;
}
