#include "VLConnector/sensors/speedcadence/VLBTLEBikeSpeedCadenceService.h"

#include <cmath>

#include "VLConnector/btle/VLScopedDecoderLock.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLBikeSpeedCadenceData.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/Clock.h"

VLBTLEBikeSpeedCadenceService::VLBTLEBikeSpeedCadenceService() {
    setSensorType(VL_SENSORTYPE_BIKE_SPEED_CADENCE);
    reset();
}

VLBTLEBikeSpeedCadenceService::~VLBTLEBikeSpeedCadenceService() = default;

std::shared_ptr<VLBikeSpeedCadenceDelegate> VLBTLEBikeSpeedCadenceService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLBTLEBikeSpeedCadenceService::setDelegate(std::weak_ptr<VLBikeSpeedCadenceDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(d);
}

std::shared_ptr<VLCSCMeasurementCh> VLBTLEBikeSpeedCadenceService::cscMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cscMeasurementCh_;
}

std::shared_ptr<VLTemperatureMeasurementCh>
VLBTLEBikeSpeedCadenceService::temperatureMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return temperatureMeasurementCh_;
}

std::shared_ptr<VLCSCFeatureCh> VLBTLEBikeSpeedCadenceService::cscFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cscFeatureCh_;
}

std::shared_ptr<VLSensorLocationCh> VLBTLEBikeSpeedCadenceService::sensorLocationCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensorLocationCh_;
}

std::shared_ptr<VLCSCControlPointCh> VLBTLEBikeSpeedCadenceService::cscControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cscControlPointCh_;
}

std::shared_ptr<VLVorlaCSCControlPointCh> VLBTLEBikeSpeedCadenceService::vlcscControlPointCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vlcscControlPointCh_;
}

bool VLBTLEBikeSpeedCadenceService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service ||
        service->uuid() != VLUUIDServices::uuidFromServiceEnum(kServiceNumber))
        return started;
    using Decoder = VLCharacteristicDecoder;
    bool vendorBound = false;
    for (const auto& c : service->characteristics()) {
        if (isCharacteristic(c, VLCSCMeasurementCh::kCharacteristicNumber)) {
            if (auto measurement = cscMeasurementCh()) {
                // Revolutions and times keep accumulating across a reconnection.
                measurement->reinitializeWithCharacteristic(c, peripheral,
                                                            VLCharacteristicUpdateTypeNotify);
            } else {
                measurement = Decoder::initWithCharacteristic<VLCSCMeasurementCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
                addDataCharacteristic(measurement);
                std::lock_guard<std::mutex> lock(mutex_);
                cscMeasurementCh_ = measurement;
            }
        } else if (isCharacteristic(c, VLTemperatureMeasurementCh::kCharacteristicNumber)) {
            bindDecoder(temperatureMeasurementCh_, mutex_, c, peripheral,
                        VLCharacteristicUpdateTypeNotify);
        } else if (isCharacteristic(c, VLCSCControlPointCh::kCharacteristicNumber)) {
            reportUnansweredRequests(*bindDecoder(cscControlPointCh_, mutex_, c, peripheral,
                                                  VLCharacteristicUpdateTypeIndicate));
        } else if (isCharacteristic(c, VLCSCFeatureCh::kCharacteristicNumber)) {
            bindDecoder(cscFeatureCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
        } else if (isCharacteristic(c, 0x2A5D)) {
            bindDecoder(sensorLocationCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
        } else if (isCharacteristic(c, VLVorlaCSCControlPointCh::kCharacteristicNumber)) {
            reportUnansweredRequests(*bindDecoder(vlcscControlPointCh_, mutex_, c, peripheral,
                                                  VLCharacteristicUpdateTypeIndicate));
            vendorBound = true;
        }
    }
    // Set the sensor's clock once every characteristic is bound, whatever order the
    // peripheral listed them in; its answer starts the first history fetch.
    if (vendorBound)
        if (auto vendor = vlcscControlPointCh())
            vendor->setDeviceTimeAfterPendingRequest();
    return started;
}

void VLBTLEBikeSpeedCadenceService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (owns(cscMeasurementCh(), characteristic)) {
        measurementUpdated();
    } else if (auto t = temperatureMeasurementCh(); owns(t, characteristic)) {
        setHasData(t->decodeCharacteristicDataUsingLock());
    } else if (auto f = cscFeatureCh(); owns(f, characteristic)) {
        setHasData(f->decodeCharacteristicDataUsingLock());
    } else if (auto l = sensorLocationCh(); owns(l, characteristic)) {
        setHasData(l->decodeCharacteristicDataUsingLock());
    } else if (owns(cscControlPointCh(), characteristic)) {
        controlPointUpdated();
    } else if (owns(vlcscControlPointCh(), characteristic)) {
        vendorControlPointUpdated();
    }
}

void VLBTLEBikeSpeedCadenceService::measurementUpdated() {
    auto measurement = cscMeasurementCh();
    const double now = platform::Clock::referenceDateNow();
    setLastMessageTime(now);
    const bool setInFlight = countSetInFlight();
    if (setInFlight)
        forgetWheelPairing();
    const bool decoded = measurement->decodeCharacteristicDataUsingLock(now);
    setHasData(decoded);
    if (setInFlight || countSetInFlight())
        forgetWheelPairing();
    auto vendor = vlcscControlPointCh();
    if (!decoded || !vendor)
        return;
    uint32_t revolutions = 0;
    {
        VLScopedDecoderLock lock(measurement);
        // Only a packet with wheel data carries the odometer.
        if (!lock || !measurement->hasSpeedData())
            return;
        revolutions = measurement->ulTotalWheelRevs();
    }
    std::shared_ptr<VLOdometerHistory> complete;
    {
        VLScopedDecoderLock lock(vendor);
        // News of our own accord waits while a history is asked: that one's answer tells it,
        // and news told meanwhile would be taken for it.
        if (lock && vendor->updateCurrentOdometerRevs(revolutions) &&
            !vendor->historyRequestKept())
            complete = handedOutHistory(*vendor->odometerHistory());
    }
    if (complete)
        reportOdometerHistory(std::move(complete));
}

void VLBTLEBikeSpeedCadenceService::controlPointUpdated() {
    auto controlPoint = cscControlPointCh();
    controlPoint->decodeCharacteristicDataUsingLock();
    bool answered = false;
    bool success = false;
    {
        VLScopedDecoderLock lock(controlPoint);
        if (!lock)
            return;
        // Only the answer that ends our request in flight is its answer: a second answer to a
        // request written twice, or one to a request of another connection, changes nothing.
        answered = controlPoint->didReceiveResetResponse() && controlPoint->answersKeptRequest();
        success = controlPoint->bResetSuccess();
    }
    if (!answered)
        return;
    if (auto vendor = vlcscControlPointCh()) {
        VLScopedDecoderLock lock(vendor);
        if (lock)
            vendor->resetHistory();
    }
    // The next packet starts a fresh accumulation from the new odometer.
    if (auto measurement = cscMeasurementCh())
        measurement->resetUsingLock();
    report([success](VLBikeSpeedCadenceDelegate& d) {
        d.cscConnectionDidResetOdometer(nullptr, success);
    });
}

void VLBTLEBikeSpeedCadenceService::reportUnansweredRequests(VLControlPointDecoder& controlPoint) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    controlPoint.setUnansweredRequestHandler([weak](VLControlPointDecoder& cp,
                                                    const VLControlPointDecoder::Bytes& packet,
                                                    VLControlPointRequestEnd) {
        auto self = std::static_pointer_cast<VLBTLEBikeSpeedCadenceService>(weak.lock());
        if (!self || packet.empty())
            return;
        const bool vendor = dynamic_cast<VLVorlaCSCControlPointCh*>(&cp) != nullptr;
        if (!vendor && packet[0] == VLCSCControlPointCh::kOpSetCumulativeValue) {
            self->forgetWheelPairing();
            self->report([](VLBikeSpeedCadenceDelegate& d) {
                d.cscConnectionDidResetOdometer(nullptr, false);
            });
        } else if (vendor && packet[0] == VLVorlaCSCControlPointCh::kOpSetGearRatio) {
            self->report([](VLBikeSpeedCadenceDelegate& d) {
                d.cscConnectionDidReceiveSetGearRatioResponse(nullptr, false);
            });
        } else if (vendor && packet[0] == VLVorlaCSCControlPointCh::kOpGetGearRatio) {
            self->report([](VLBikeSpeedCadenceDelegate& d) {
                d.cscConnectionDidReceiveGearRatio(nullptr, false, 0, 0);
            });
        } else if (vendor && packet[0] == VLVorlaCSCControlPointCh::kOpHistory) {
            // As a history the sensor refused: told with what came of it (incomplete, or
            // nothing at all), so that the request asking it ends.
            auto& history = static_cast<VLVorlaCSCControlPointCh&>(cp);
            std::shared_ptr<VLOdometerHistory> gathered;
            if (history.lockBeforeTimeout(1.0)) {
                if (history.endedHistoryGatheredRecords())
                    gathered = handedOutHistory(*history.odometerHistory());
                history.unlock();
            }
            self->reportOdometerHistory(gathered ? std::move(gathered)
                                                 : handedOutHistory(VLOdometerHistory()));
        }
    });
}

void VLBTLEBikeSpeedCadenceService::vendorControlPointUpdated() {
    auto vendor = vlcscControlPointCh();
    if (!vendor->decodeCharacteristicDataUsingLock())
        return;
    int32_t response = 0;
    bool success = false;
    uint16_t numerator = 0;
    uint16_t denominator = 0;
    std::shared_ptr<VLOdometerHistory> history;
    {
        VLScopedDecoderLock lock(vendor);
        if (!lock)
            return;
        // Only the answer that ends our request in flight is told (see controlPointUpdated()).
        if (!vendor->answersKeptRequest())
            return;
        response = vendor->eResponse();
        if (response == VLVorlaCSCControlPointCh::ResponseHistory) {
            // The answer to the library's own fetch is news, told only while no other history
            // is asked: that one's own answer (or end) is what its asker hears.
            if (vendor->answersLibraryRequest() && vendor->historyRequestKept())
                return;
            history = handedOutHistory(*vendor->odometerHistory());
        } else if (response == VLVorlaCSCControlPointCh::ResponseSetGearRatio) {
            success = vendor->bSetGearRatioSuccess();
        } else if (response == VLVorlaCSCControlPointCh::ResponseGetGearRatio) {
            success = vendor->bGetGearRatioSuccess();
            numerator = vendor->usGearRatioNumerator();
            denominator = vendor->usGearRatioDenomonator();
        }
    }
    switch (response) {
        case VLVorlaCSCControlPointCh::ResponseHistory:
            reportOdometerHistory(std::move(history));
            break;
        case VLVorlaCSCControlPointCh::ResponseSetGearRatio:
            report([success](VLBikeSpeedCadenceDelegate& d) {
                d.cscConnectionDidReceiveSetGearRatioResponse(nullptr, success);
            });
            break;
        case VLVorlaCSCControlPointCh::ResponseGetGearRatio:
            report([success, numerator, denominator](VLBikeSpeedCadenceDelegate& d) {
                d.cscConnectionDidReceiveGearRatio(nullptr, success, numerator, denominator);
            });
            break;
        default:
            break;
    }
}

void VLBTLEBikeSpeedCadenceService::report(std::function<void(VLBikeSpeedCadenceDelegate&)> call) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, call = std::move(call)] {
        auto self = std::static_pointer_cast<VLBTLEBikeSpeedCadenceService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            call(*d);
    });
}

void VLBTLEBikeSpeedCadenceService::reportOdometerHistory(
    std::shared_ptr<VLOdometerHistory> history) {
    report([history](VLBikeSpeedCadenceDelegate& d) {
        d.cscConnectionDidReceiveOdometerHistory(nullptr, history);
    });
}

std::shared_ptr<VLSensorData> VLBTLEBikeSpeedCadenceService::getData() {
    setHasData(false);
    auto measurement = cscMeasurementCh();
    if (!measurement || !isDecoderReadable(measurement.get()) || !measurement->hasData())
        return nullptr;

    std::optional<VLCSCFeatureCh::Features> features;
    if (auto f = cscFeatureCh()) {
        VLScopedDecoderLock lock(f);
        if (lock && f->hasData())
            features = f->stFeatures();
    }
    auto data = std::make_shared<VLBTLEBikeSpeedCadenceData>(
        measurement->lastDataTime(), measurement->lastWheelDataTime(),
        measurement->lastCadenceDataTime(), features.has_value());
    const auto calculated = measurement->stCalculatedData();
    data->setAccumCrankRevolutions(calculated.accumCrankRevolutions);
    data->setAccumCadenceTime(calculated.accumCadenceTime / 1024.0f);
    data->setInstantCrankRPM(calculated.instantCrankRPM);
    data->setCadenceTimestamp(measurement->timestampCadence().dataTime());
    data->setCadenceTimestampOverflow(measurement->timestampCadence().rolloverOverflow());
    data->setUlOdometerWheelRevolutions(measurement->ulTotalWheelRevs());
    data->setAccumWheelRevolutions(calculated.accumWheelRevolutions);
    data->setAccumSpeedTime(calculated.accumSpeedTime / 1024.0f);
    data->setInstantWheelRPM(calculated.instantWheelRPM);
    data->setSpeedTimestamp(measurement->timestampSpeed().dataTime());
    data->setSpeedTimestampOverflow(measurement->timestampSpeed().rolloverOverflow());
    if (features) {
        auto* record = data->pstFeatures();
        record->bSpeedMeasurementSupported = features->bSpeedMeasurementSupported;
        record->bCadenceMeasurementSupported = features->bCadenceMeasurementSupported;
        record->bMultipleSensorLocationsSupported = features->bMultipleSensorLocationsSupported;
    }

    if (auto location = sensorLocationCh()) {
        VLScopedDecoderLock lock(location);
        if (lock && location->hasData())
            data->setESensorLocation(location->eSensorLocation());
    }
    if (auto temperature = temperatureMeasurementCh()) {
        VLScopedDecoderLock lock(temperature);
        if (lock && temperature->hasData()) {
            auto vorla = std::make_shared<VLVorlaCSCData>();
            vorla->setTemperature(temperature->temperature());
            vorla->setTemperatureTime(temperature->dataTime());
            data->setVorlaData(vorla);
        }
    }
    if (auto vendor = vlcscControlPointCh()) {
        VLScopedDecoderLock lock(vendor);
        if (lock && vendor->isHistoryAvailable()) {
            auto vorla = data->vorlaData();
            if (!vorla) {
                vorla = std::make_shared<VLVorlaCSCData>();
                data->setVorlaData(vorla);
            }
            vorla->setOdometerHistory(handedOutHistory(*vendor->odometerHistory()));
        }
    }
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

std::shared_ptr<VLOdometerHistory> VLBTLEBikeSpeedCadenceService::handedOutHistory(
    const VLOdometerHistory& history) {
    // A copy: the control point refills its own while the application reads this one. The
    // sensor counts revolutions; they are distances on the wheel the user has now, which may
    // have been set since the control point's history was made.
    auto copy = std::make_shared<VLOdometerHistory>(history);
    copy->setBikeWheelCircumference(VLSensorData::settings()->bikeWheelCircumference());
    return copy;
}

void VLBTLEBikeSpeedCadenceService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto measurement = cscMeasurementCh())
        measurement->resetUsingLock();
    if (auto temperature = temperatureMeasurementCh())
        temperature->resetUsingLock();
}

bool VLBTLEBikeSpeedCadenceService::requestOdometerReset(float distance) {
    auto controlPoint = cscControlPointCh();
    if (!controlPoint)
        return false;
    uint32_t revolutions = 0;
    if (distance != 0) {
        if (!std::isfinite(distance) || distance < 0)
            return false;
        auto settings = VLConnectorSettings::shared();
        const double kilometres =
            settings->useMetricUnits() ? distance : VLAPIUtilities::milesToKilometers(distance);
        const double circumference = settings->bikeWheelCircumference();
        if (!(circumference > 0))
            return false;
        const double count = kilometres * 1000.0 / circumference;
        if (count >= 4294967296.0)
            return false;
        revolutions = static_cast<uint32_t>(count);
    }
    if (!controlPoint->requestOdometerReset(revolutions))
        return false;
    forgetWheelPairing();
    return true;
}

bool VLBTLEBikeSpeedCadenceService::countSetInFlight() const {
    auto controlPoint = cscControlPointCh();
    if (!controlPoint)
        return false;
    const auto packet = controlPoint->commandPacket();
    return packet && !packet->empty() && (*packet)[0] == VLCSCControlPointCh::kOpSetCumulativeValue;
}

void VLBTLEBikeSpeedCadenceService::forgetWheelPairing() {
    auto measurement = cscMeasurementCh();
    if (!measurement)
        return;
    VLScopedDecoderLock lock(measurement);
    if (lock)
        measurement->forgetWheelPairing();
}

bool VLBTLEBikeSpeedCadenceService::requestHistoryFrom(uint8_t from, uint8_t to) {
    auto vendor = vlcscControlPointCh();
    return vendor && vendor->requestHistoryFrom(from, to);
}

bool VLBTLEBikeSpeedCadenceService::sendRecordCommand(
    uint8_t opCode, uint8_t op, const std::optional<VLCharacteristicDecoder::Bytes>& operands) {
    auto vendor = vlcscControlPointCh();
    return vendor && vendor->sendRecordCommand(opCode, op, operands);
}

bool VLBTLEBikeSpeedCadenceService::setDeviceTime() {
    auto vendor = vlcscControlPointCh();
    return vendor && vendor->setDeviceTime();
}

bool VLBTLEBikeSpeedCadenceService::setDeviceGearRatioWithNumerator(uint16_t numerator,
                                                                    uint16_t denomonator) {
    auto vendor = vlcscControlPointCh();
    return vendor && vendor->setDeviceGearRatioWithNumerator(numerator, denomonator);
}

bool VLBTLEBikeSpeedCadenceService::getDeviceGearRatio() {
    auto vendor = vlcscControlPointCh();
    return vendor && vendor->getDeviceGearRatio();
}
