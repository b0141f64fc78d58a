#include "VLConnector/sensors/VLBTLEBatteryService.h"

#include "VLConnector/btle/VLUUIDServices.h"

namespace {

template <class T>
void bind(std::shared_ptr<T>& decoder, const std::shared_ptr<platform::ble::Characteristic>& c,
          const std::shared_ptr<platform::ble::Peripheral>& peripheral) {
    if (decoder) {
        decoder->reinitializeWithCharacteristic(c, peripheral, VLCharacteristicUpdateTypeNotify);
    } else {
        decoder = VLCharacteristicDecoder::initWithCharacteristic<T>(
            c, peripheral, VLCharacteristicUpdateTypeNotify);
    }
}

}  // namespace

VLBTLEBatteryService::VLBTLEBatteryService() {
    setSensorType(VL_SENSORTYPE_NONE);
}

VLBTLEBatteryService::~VLBTLEBatteryService() {
    stopUpdateTimer();
}

bool VLBTLEBatteryService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    if (!VLBTLEServiceProcessor::startUpdatingForService(service, peripheral))
        return false;
    if (service) {
        for (const auto& c : service->characteristics()) {
            std::lock_guard<std::mutex> lock(mutex_);
            switch (VLUUIDServices::shortUUID(c->uuid())) {
                case 0x2A1B:
                    bind(battLevelStateCh_, c, peripheral);
                    break;
                case 0x2A1A:
                    bind(battPowerStateCh_, c, peripheral);
                    break;
                case 0x2A19:
                    bind(battLevelCh_, c, peripheral);
                    break;
                default:
                    break;
            }
        }
    }
    startUpdateTimer();
    return true;
}

void VLBTLEBatteryService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    std::shared_ptr<VLCharacteristicDecoder> decoder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (battLevelCh_ && battLevelCh_->characteristic() == characteristic)
            decoder = battLevelCh_;
        else if (battLevelStateCh_ && battLevelStateCh_->characteristic() == characteristic)
            decoder = battLevelStateCh_;
        else if (battPowerStateCh_ && battPowerStateCh_->characteristic() == characteristic)
            decoder = battPowerStateCh_;
    }
    if (decoder)
        setHasData(decoder->decodeCharacteristicDataUsingLock());
}

void VLBTLEBatteryService::configureCommonData(VLBTLECommonData& commonData) {
    auto level = battLevelCh();
    auto levelState = battLevelStateCh();
    auto powerState = battPowerStateCh();
    uint8_t batteryLevel = levelState ? levelState->ucBatteryLevel()
                           : level    ? level->ucBatteryLevel()
                                      : 255;
    uint8_t state = powerState   ? powerState->ucBatteryPowerState()
                    : levelState ? levelState->ucBatteryPowerState()
                                 : 0;
    commonData.setBatteryLevel(batteryLevel);
    commonData.setBatteryPowerState(
        {state & 0x03, (state >> 2) & 0x03, (state >> 4) & 0x03, (state >> 6) & 0x03});
}

void VLBTLEBatteryService::prepareForDelete() {
    stopUpdateTimer();
    VLBTLEServiceProcessor::prepareForDelete();
}

void VLBTLEBatteryService::startUpdateTimer() {
    stopUpdateTimer();
    std::weak_ptr<VLBTLEServiceProcessor> weak = shared_from_this();
    auto timer = platform::Timer::scheduled(platform::seconds(kUpdateInterval), true, [weak] {
        if (auto self = std::static_pointer_cast<VLBTLEBatteryService>(weak.lock()))
            self->readCharacteristics();
    });
    std::lock_guard<std::mutex> lock(mutex_);
    updateTimer_ = timer;
}

void VLBTLEBatteryService::readCharacteristics() {
    if (auto d = battLevelCh())
        d->readCharacteristic();
    if (auto d = battLevelStateCh())
        d->readCharacteristic();
    if (auto d = battPowerStateCh())
        d->readCharacteristic();
}

void VLBTLEBatteryService::stopUpdateTimer() {
    std::shared_ptr<platform::Timer> timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(updateTimer_);
    }
    if (timer)
        timer->invalidate();
}

std::shared_ptr<VLBatteryLevelCh> VLBTLEBatteryService::battLevelCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return battLevelCh_;
}

std::shared_ptr<VLBatteryLevelStateCh> VLBTLEBatteryService::battLevelStateCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return battLevelStateCh_;
}

std::shared_ptr<VLBatteryPowerStateCh> VLBTLEBatteryService::battPowerStateCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return battPowerStateCh_;
}
