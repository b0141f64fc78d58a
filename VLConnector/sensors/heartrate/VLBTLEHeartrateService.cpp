#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "platform/ble/Attributes.h"

namespace {
constexpr uint16_t kMeasurement = 0x2A37;
constexpr uint16_t kBodySensorLocation = 0x2A38;
}  // namespace

VLBTLEHeartrateService::VLBTLEHeartrateService() {
    setSensorType(VL_SENSORTYPE_HEARTRATE);
}

VLBTLEHeartrateService::~VLBTLEHeartrateService() = default;

std::shared_ptr<VLHeartrateMeasurementCh> VLBTLEHeartrateService::hrMeasurementCh() const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return hrMeasurementCh_;
}

std::shared_ptr<VLBodySensorLocationCh> VLBTLEHeartrateService::bodySensorLocationCh() const {
    std::lock_guard<std::mutex> lock(decodersMutex_);
    return bodySensorLocationCh_;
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
    if (measurement && measurement->characteristic() == characteristic) {
        setHasData(measurement->decodeCharacteristicDataUsingLock());
    } else if (location && location->characteristic() == characteristic) {
        location->decodeCharacteristicDataUsingLock();
    }
}

std::shared_ptr<VLSensorData> VLBTLEHeartrateService::getData() {
    setHasData(false);
    auto measurement = hrMeasurementCh();
    if (!measurement || !measurement->hasData() || !isDecoderReadable(measurement.get())) {
        return nullptr;
    }
    auto data = std::make_shared<VLBTLEHeartrateData>();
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
}

void VLBTLEHeartrateService::clearRRIntervalCache() {
    if (auto measurement = hrMeasurementCh())
        measurement->clearRRIntervalsUsingLock();
}
