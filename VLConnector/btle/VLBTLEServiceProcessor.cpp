#include "VLConnector/btle/VLBTLEServiceProcessor.h"

#include <algorithm>

#include "VLConnector/btle/VLUUIDServices.h"
#include "platform/runtime/DispatchQueue.h"

bool VLBTLEServiceProcessor::isCharacteristic(const CharacteristicPtr& characteristic,
                                              uint16_t number) {
    return characteristic &&
           characteristic->uuid() == VLUUIDServices::uuidFromCharacteristicEnum(number);
}

void VLBTLEServiceProcessor::connectionProcessCheck(const CharacteristicPtr& characteristic,
                                                    bool valueUpdate, bool notificationUpdate,
                                                    const Error* error) {
    if (isConnectionProcessDone_)
        return;
    isConnectionProcessDone_ = isConnectionProcessDoneNowBecauseCharacteristic(
        characteristic, valueUpdate, notificationUpdate, error);
}

void VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr&, const CharacteristicPtr& characteristic, const Error* error) {
    connectionProcessCheck(characteristic, true, false, error);
}

void VLBTLEServiceProcessor::peripheralDidUpdateNotificationStateForCharacteristic(
    const PeripheralPtr&, const CharacteristicPtr& characteristic, const Error* error) {
    connectionProcessCheck(characteristic, false, true, error);
}

bool VLBTLEServiceProcessor::isConnectionProcessDoneNowBecauseCharacteristic(
    const CharacteristicPtr&, bool didValueUpdate, bool, const Error*) {
    return didValueUpdate;
}

void VLBTLEServiceProcessor::prepareForDelete() {
    std::lock_guard<std::mutex> lock(mutex_);
    serviceDelegate_.reset();
}

bool VLBTLEServiceProcessor::startUpdatingForService(const std::shared_ptr<platform::ble::Service>&,
                                                     const PeripheralPtr& peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    btlePeripheral_ = peripheral;
    return peripheral != nullptr;
}

bool VLBTLEServiceProcessor::startBindingCharacteristics(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral,
    uint16_t serviceNumber,
    const std::function<void(const CharacteristicPtr&, uint16_t number)>& bind) {
    const bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service || VLUUIDServices::shortUUID(service->uuid()) != serviceNumber)
        return started;
    for (const auto& c : service->characteristics())
        bind(c, VLUUIDServices::shortUUID(c->uuid()));
    return started;
}

void VLBTLEServiceProcessor::rememberControlPoint(
    const std::shared_ptr<VLControlPointDecoder>& controlPoint) {
    std::lock_guard<std::mutex> lock(controlPointsMutex_);
    std::erase_if(controlPoints_, [](const auto& weak) { return weak.expired(); });
    controlPoints_.push_back(controlPoint);
}

void VLBTLEServiceProcessor::peripheralDidWriteValueForCharacteristic(
    const PeripheralPtr& /*peripheral*/, const CharacteristicPtr& characteristic,
    const Error* error) {
    if (!characteristic)
        return;
    std::shared_ptr<VLControlPointDecoder> owner;
    {
        std::lock_guard<std::mutex> lock(controlPointsMutex_);
        // The newest first: a control point made anew on the same characteristic replaced the
        // older one.
        for (auto it = controlPoints_.rbegin(); it != controlPoints_.rend() && !owner; ++it) {
            auto controlPoint = it->lock();
            if (controlPoint && controlPoint->characteristic() == characteristic)
                owner = std::move(controlPoint);
        }
    }
    if (owner)
        owner->didWriteValue(error);
}

void VLBTLEServiceProcessor::refuseControlPointRequests() {
    for (const auto& controlPoint : liveControlPoints())
        controlPoint->refuseRequestsFromNowOn();
}

void VLBTLEServiceProcessor::endControlPointRequests() {
    const auto controlPoints = liveControlPoints();
    // Every one refuses first: the ends of one may be told at once (on the main thread), and an
    // owner that asks again then must not have its request kept by another still to end.
    for (const auto& controlPoint : controlPoints)
        controlPoint->refuseRequestsFromNowOn();
    for (const auto& controlPoint : controlPoints)
        controlPoint->endRequestsWithConnection();
    // Each is told on the main thread, later when this is not it, through the handler of this
    // service, which its owner may let go of right after: it lives until they have been told.
    if (!controlPoints.empty())
        platform::DispatchQueue::main()->async([self = shared_from_this()] {});
}

void VLBTLEServiceProcessor::clearObsoletePeripheral() {
    std::lock_guard<std::mutex> lock(mutex_);
    btlePeripheral_.reset();
}

void VLBTLEServiceProcessor::linkDropped() {
    for (const auto& controlPoint : liveControlPoints())
        controlPoint->linkDropped();
}

std::vector<std::shared_ptr<VLControlPointDecoder>> VLBTLEServiceProcessor::liveControlPoints() {
    std::vector<std::shared_ptr<VLControlPointDecoder>> controlPoints;
    std::lock_guard<std::mutex> lock(controlPointsMutex_);
    for (const auto& weak : controlPoints_) {
        if (auto controlPoint = weak.lock())
            controlPoints.push_back(std::move(controlPoint));
    }
    return controlPoints;
}

std::shared_ptr<VLBTLEServiceDelegate> VLBTLEServiceProcessor::serviceDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serviceDelegate_;
}

void VLBTLEServiceProcessor::setServiceDelegate(std::shared_ptr<VLBTLEServiceDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    serviceDelegate_ = std::move(delegate);
}

VLBTLEServiceProcessor::PeripheralPtr VLBTLEServiceProcessor::btlePeripheral() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btlePeripheral_;
}

void VLBTLEServiceProcessor::addDataCharacteristic(std::shared_ptr<VLCharacteristicDecoder> d) {
    if (!d)
        return;
    std::lock_guard<std::mutex> lock(dataCharacteristicsMutex_);
    dataCharacteristics_.push_back(std::move(d));
}

std::vector<std::shared_ptr<VLCharacteristicDecoder>> VLBTLEServiceProcessor::dataCharacteristics()
    const {
    std::lock_guard<std::mutex> lock(dataCharacteristicsMutex_);
    return dataCharacteristics_;
}

void VLBTLEServiceProcessor::lockDataCharacterisitcs() {
    // Registration never waits for a snapshot: the array is copied first.
    auto decoders = dataCharacteristics();
    lockedForSnapshot_.clear();
    for (const auto& d : decoders) {
        if (d->lockBeforeTimeout(1.0))
            lockedForSnapshot_.push_back(d);
    }
}

void VLBTLEServiceProcessor::unlockDataCharacteristics() {
    for (const auto& d : lockedForSnapshot_)
        d->unlock();
    lockedForSnapshot_.clear();
}

bool VLBTLEServiceProcessor::isDecoderReadable(const VLCharacteristicDecoder* decoder) const {
    if (!snapshotInProgress_)
        return true;
    return std::any_of(lockedForSnapshot_.begin(), lockedForSnapshot_.end(),
                       [&](const auto& d) { return d.get() == decoder; });
}

std::shared_ptr<VLSensorData> VLBTLEServiceProcessor::snapshotUsingLock(bool raw) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    lockDataCharacterisitcs();
    snapshotInProgress_ = true;
    std::shared_ptr<VLSensorData> data;
    try {
        data = raw ? getRawData() : getData();
    } catch (...) {
        snapshotInProgress_ = false;
        unlockDataCharacteristics();
        throw;
    }
    snapshotInProgress_ = false;
    unlockDataCharacteristics();
    return data;
}

std::shared_ptr<VLSensorData> VLBTLEServiceProcessor::getDataUsingLock() {
    return snapshotUsingLock(false);
}

std::shared_ptr<VLSensorData> VLBTLEServiceProcessor::getRawDataUsingLock() {
    return snapshotUsingLock(true);
}
