#include "VLConnector/sensors/proximity/VLBTLEProximityService.h"

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLHealthData.h"
#include "platform/ble/Attributes.h"

namespace {

constexpr uint8_t kTxReadEveryTicks = 6;

// NO unless written: an alert level cannot be kept for later (an alert made to ring once the
// link is back would ring long after it was asked for), so one the link cannot take now is
// refused, and the application can tell the tag was not reached.
bool writeLevel(const std::shared_ptr<VLAlertLevelCh>& decoder, int32_t level) {
    if (!decoder)
        return false;
    const uint8_t byte = static_cast<uint8_t>(level & 0xFF);
    return decoder->writeToCharacteristic(std::span<const uint8_t>(&byte, 1));
}

}  // namespace

VLBTLEProximityService::VLBTLEProximityService() {
    setSensorType(VL_SENSORTYPE_PROXIMITY);
}

VLBTLEProximityService::~VLBTLEProximityService() {
    rssiTimer_->stopTimerInternal();
    rssiTimer_->setPeripheral(nullptr);
}

std::shared_ptr<VLAlertLevelCh> VLBTLEProximityService::alertLevelCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alertLevelCh_;
}

std::shared_ptr<VLAlertLevelCh> VLBTLEProximityService::immediateAlertCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return immediateAlertCh_;
}

std::shared_ptr<VLTxPowerLevelCh> VLBTLEProximityService::txPowerLevelCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return txPowerLevelCh_;
}

std::shared_ptr<VLProximityDelegate> VLBTLEProximityService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLBTLEProximityService::setDelegate(std::weak_ptr<VLProximityDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

bool VLBTLEProximityService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    if (!VLBTLEServiceProcessor::startUpdatingForService(service, peripheral))
        return false;
    if (!service)
        return true;
    const auto characteristics = service->characteristics();
    switch (VLUUIDServices::shortUUID(service->uuid())) {
        case kImmediateAlertService:
            if (auto c = VLBTLEDevice::retrieveCharacteristic(VLAlertLevelCh::kCharacteristicNumber,
                                                              characteristics)) {
                bindDecoder(immediateAlertCh_, mutex_, c, peripheral,
                            VLCharacteristicUpdateTypeNone);
            }
            break;
        case kTxPowerService:
            if (auto c = VLBTLEDevice::retrieveCharacteristic(
                    VLTxPowerLevelCh::kCharacteristicNumber, characteristics)) {
                bindDecoder(txPowerLevelCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
            }
            break;
        case kLinkLossService:
            if (auto c = VLBTLEDevice::retrieveCharacteristic(VLAlertLevelCh::kCharacteristicNumber,
                                                              characteristics)) {
                bindDecoder(alertLevelCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
            }
            rssiTimer_->setPeripheral(peripheral);
            break;
        default:
            break;
    }
    return true;
}

void VLBTLEProximityService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (auto a = alertLevelCh(); owns(a, characteristic))
        setHasData(a->decodeCharacteristicDataUsingLock());
    else if (auto t = txPowerLevelCh(); owns(t, characteristic))
        setHasData(t->decodeCharacteristicDataUsingLock());
}

void VLBTLEProximityService::peripheralDidWriteValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidWriteValueForCharacteristic(peripheral, characteristic,
                                                                     error);
    // Read the link-loss level back, so that the snapshot shows what the tag holds.
    if (auto a = alertLevelCh(); owns(a, characteristic))
        a->readCharacteristic();
}

void VLBTLEProximityService::peripheralDidUpdateRSSI(const PeripheralPtr& peripheral,
                                                     const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateRSSI(peripheral, error);
    if (monitoring().threshold != 0 && VL_isConnected(btlePeripheral()))
        checkProximity();
}

void VLBTLEProximityService::prepareForDelete() {
    rssiTimer_->stopRSSITimer();
    VLBTLEServiceProcessor::prepareForDelete();
}

void VLBTLEProximityService::rssiTimerTick() {
    const uint8_t before = ucTxReadTicks_.fetch_add(1);
    if (before + 1 < kTxReadEveryTicks)
        return;
    ucTxReadTicks_ = 0;
    if (auto t = txPowerLevelCh())
        t->readCharacteristic();
}

std::shared_ptr<VLSensorData> VLBTLEProximityService::getData() {
    setHasData(false);
    auto alert = alertLevelCh();
    if (!alert)
        return nullptr;
    auto data = std::make_shared<VLProximityData>();
    {
        if (!alert->lockBeforeTimeout(1.0))
            return nullptr;
        const bool has = alert->hasData();
        data->setAlertLevel(alert->eAlertLevel());
        alert->unlock();
        if (!has)
            return nullptr;
    }
    if (auto t = txPowerLevelCh()) {
        if (t->lockBeforeTimeout(1.0)) {
            data->setTxPowerLevel(t->scTxPowerLevel());
            t->unlock();
        }
    }
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

bool VLBTLEProximityService::sendImmediateAlert(int32_t level) {
    return writeLevel(immediateAlertCh(), level);
}

bool VLBTLEProximityService::setAlertLevel(int32_t level) {
    return writeLevel(alertLevelCh(), level);
}

int32_t VLBTLEProximityService::maxDecibelLossForThreshold(int32_t threshold) {
    if (threshold < 1 || threshold > 10)
        return 0;
    return 30 + 5 * threshold;
}

bool VLBTLEProximityService::setProximityAlertThreshold(int32_t threshold, int32_t alertLevel) {
    // A threshold beyond 10 has no limit and would alert at once.
    if (!btlePeripheral() || threshold < 0 || threshold > 10)
        return false;
    uint64_t order;
    {
        std::lock_guard<std::mutex> lock(monitoringMutex_);
        monitoring_.alertLevel = alertLevel;
        monitoring_.maxDecibelLoss = maxDecibelLossForThreshold(threshold);
        monitoring_.threshold = threshold;
        ++monitoring_.setting;
        order = rssiTimer_->nextCallOrder();
    }
    if (threshold != 0) {
        auto self = std::dynamic_pointer_cast<VLRSSITimerDelegate>(shared_from_this());
        rssiTimer_->startRSSITimer(self, order);
    } else {
        rssiTimer_->stopRSSITimer(order);
    }
    return true;
}

bool VLBTLEProximityService::setProximityMode(int32_t mode) {
    std::lock_guard<std::mutex> lock(monitoringMutex_);
    monitoring_.mode = mode;
    return true;
}

void VLBTLEProximityService::stopMonitoringProximity() {
    uint64_t order;
    {
        std::lock_guard<std::mutex> lock(monitoringMutex_);
        monitoring_.threshold = 0;
        ++monitoring_.setting;
        order = rssiTimer_->nextCallOrder();
    }
    rssiTimer_->stopRSSITimer(order);
}

VLBTLEProximityService::Monitoring VLBTLEProximityService::monitoring() const {
    std::lock_guard<std::mutex> lock(monitoringMutex_);
    return monitoring_;
}

int32_t VLBTLEProximityService::proximityThreshold() const {
    return monitoring().threshold;
}

int32_t VLBTLEProximityService::proximityMaxDecibelLoss() const {
    return monitoring().maxDecibelLoss;
}

std::optional<int32_t> VLBTLEProximityService::pathLoss() const {
    auto peripheral = btlePeripheral();
    auto rssi = peripheral ? peripheral->rssi() : std::nullopt;
    if (!rssi)
        return std::nullopt;
    int32_t tx = 0;
    if (auto t = txPowerLevelCh()) {
        if (t->lockBeforeTimeout(1.0)) {
            tx = t->scTxPowerLevel();
            t->unlock();
        }
    }
    return tx - *rssi;
}

bool VLBTLEProximityService::isInRange() const {
    if (!VL_isConnected(btlePeripheral()))
        return false;
    const Monitoring watched = monitoring();
    if (watched.threshold == 0)
        return true;
    auto loss = pathLoss();
    return !loss || *loss < watched.maxDecibelLoss;
}

void VLBTLEProximityService::checkProximity() {
    const Monitoring watched = monitoring();
    if (watched.threshold == 0)
        return;
    auto loss = pathLoss();
    if (!loss)
        return;
    bool alert = false;
    if (watched.mode == ModeAlertWhenNearer)
        alert = *loss < watched.maxDecibelLoss;
    else if (watched.mode == ModeAlertWhenFarther)
        alert = *loss > watched.maxDecibelLoss;
    if (!alert)
        return;
    // One alert per threshold setting: the one this reading was weighed against, unless it was
    // ended or replaced meanwhile (by another reading's alert, or by the application).
    uint64_t order;
    {
        std::lock_guard<std::mutex> lock(monitoringMutex_);
        if (monitoring_.setting != watched.setting)
            return;
        monitoring_.threshold = 0;
        ++monitoring_.setting;
        order = rssiTimer_->nextCallOrder();
    }
    rssiTimer_->stopRSSITimer(order);
    delegateProximityAlert(static_cast<uint8_t>(watched.alertLevel),
                           static_cast<uint8_t>(watched.mode), *loss);
}

void VLBTLEProximityService::delegateProximityAlert(uint8_t alertLevel, uint8_t mode,
                                                    int32_t signalLoss) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, alertLevel, mode, signalLoss] {
        auto self = std::static_pointer_cast<VLBTLEProximityService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            d->proximityConnectionProximityAlert(nullptr, alertLevel, mode, signalLoss);
    });
}
