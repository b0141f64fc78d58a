#include "VLConnector/btle/VLHardwareControllerBTLE.h"

#include <atomic>

#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/Clock.h"

using platform::ble::CentralState;

std::shared_ptr<VLHardwareControllerBTLE> VLHardwareControllerBTLE::initWithDelegate(
    std::weak_ptr<VLHardwareControllerBTLEDelegate> delegate, bool onMainThread) {
    auto controller = std::shared_ptr<VLHardwareControllerBTLE>(new VLHardwareControllerBTLE());
    controller->delegate_ = std::move(delegate);
    controller->isOnMainQueue_ = onMainThread;
    if (onMainThread) {
        controller->centralManager_ =
            platform::ble::CentralManager::create(controller, platform::DispatchQueue::main());
    } else {
        auto queue = platform::DispatchQueue::create(kQueueLabel);
        controller->centralManager_ = platform::ble::CentralManager::create(controller, queue);
        VL_setQueueForHelpers(controller->centralManager_, queue);
    }
    return controller;
}

void VLHardwareControllerBTLE::setBtleController(
    std::weak_ptr<VLBTLECentralEventHandler> controller) {
    std::lock_guard<std::mutex> lock(mutex_);
    btleController_ = std::move(controller);
}

std::shared_ptr<VLBTLECentralEventHandler> VLHardwareControllerBTLE::btleController() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btleController_.lock();
}

bool VLHardwareControllerBTLE::isConnected() const {
    auto central = centralManager();
    return central && central->state() == CentralState::PoweredOn;
}

void VLHardwareControllerBTLE::prepareForDelete() {
    auto keepAlive = shared_from_this();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<VLBTLECentralEventHandler> controller;
    std::shared_ptr<VLHardwareControllerBTLEDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        central = std::move(centralManager_);
        controller = btleController_.lock();
        btleController_.reset();
        delegate = delegate_.lock();
        delegate_.reset();
    }
    if (central) {
        central->setDelegate({});
        VL_setQueueForHelpers(central, nullptr);
    }
    if (controller)
        controller->perpareForDelete();
    if (delegate)
        delegate->hardwareControllerDidDisonnect(*this);
}

bool VLHardwareControllerBTLE::deviceHasBT40_OSX_Blocking() {
    // 0 until a definite answer (2 unsupported, 5 powered on) was reached once.
    static std::atomic<int> cachedState{0};
    int cached = cachedState.load();
    if (cached == static_cast<int>(CentralState::Unsupported))
        return false;
    if (cached == static_cast<int>(CentralState::PoweredOn))
        return true;
    auto queue = platform::DispatchQueue::create("com.kestivo.vlconnector.btle.temp");
    auto central = platform::ble::CentralManager::create({}, queue);
    VL_setQueueForHelpers(central, queue);
    for (int i = 0; i < 200 && central->state() == CentralState::Unknown; ++i) {
        platform::Clock::sleepFor(platform::seconds(0.01));
    }
    auto state = central->state();
    VL_setQueueForHelpers(central, nullptr);
    if (state != CentralState::Unknown)
        cachedState = static_cast<int>(state);
    return cachedState.load() == static_cast<int>(CentralState::PoweredOn);
}

std::shared_ptr<platform::ble::CentralManager> VLHardwareControllerBTLE::centralManager() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return centralManager_;
}

void VLHardwareControllerBTLE::setCentralManager(
    std::shared_ptr<platform::ble::CentralManager> central) {
    std::lock_guard<std::mutex> lock(mutex_);
    centralManager_ = std::move(central);
}

std::shared_ptr<VLHardwareControllerBTLEDelegate> VLHardwareControllerBTLE::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLHardwareControllerBTLE::setDelegate(std::weak_ptr<VLHardwareControllerBTLEDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(d);
}

void VLHardwareControllerBTLE::centralManagerDidUpdateState(
    const std::shared_ptr<platform::ble::CentralManager>& central) {
    // The connector may drop this controller while it is being told.
    auto keepAlive = shared_from_this();
    auto d = delegate();
    switch (central->state()) {
        case CentralState::Resetting:
            VL_DEBUG_LOG("*** CBCentralManagerStateResetting ***");
            if (d)
                d->hardwareControllerDidReset(*this, isOnMainQueue_);
            break;
        case CentralState::Unsupported:
        case CentralState::Unauthorized:
            if (d)
                d->hardwareControllerHardwareNotSupported(*this);
            break;
        case CentralState::PoweredOff:
            if (d)
                d->hardwareControllerDidDisonnect(*this);
            break;
        case CentralState::PoweredOn:
            if (d)
                d->hardwareControllerDidConnect(*this);
            break;
        default:
            break;
    }
}

void VLHardwareControllerBTLE::centralManagerDidDiscoverPeripheral(
    const std::shared_ptr<platform::ble::CentralManager>&,
    const std::shared_ptr<platform::ble::Peripheral>& peripheral,
    const platform::ble::AdvertisementData& advertisementData, int rssi) {
    if (auto c = btleController()) {
        c->processDiscoveredPeripheral(peripheral, advertisementData, rssi);
    }
}

void VLHardwareControllerBTLE::centralManagerDidConnectPeripheral(
    const std::shared_ptr<platform::ble::CentralManager>&,
    const std::shared_ptr<platform::ble::Peripheral>& peripheral) {
    if (auto c = btleController())
        c->processConnectedPeripheral(peripheral);
}

void VLHardwareControllerBTLE::centralManagerDidFailToConnectPeripheral(
    const std::shared_ptr<platform::ble::CentralManager>&,
    const std::shared_ptr<platform::ble::Peripheral>& peripheral, const platform::ble::Error*) {
    if (auto c = btleController())
        c->processFailedPeripheralConnection(peripheral);
}

void VLHardwareControllerBTLE::centralManagerDidDisconnectPeripheral(
    const std::shared_ptr<platform::ble::CentralManager>&,
    const std::shared_ptr<platform::ble::Peripheral>& peripheral, const platform::ble::Error*) {
    if (auto c = btleController())
        c->processDisconnectedPeripheral(peripheral);
}

void VLHardwareControllerBTLE::centralManagerDidRetrievePeripherals(
    const std::shared_ptr<platform::ble::CentralManager>&,
    const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals) {
    if (auto c = btleController())
        c->processRetrievedPeripherals(peripherals);
}

void VLHardwareControllerBTLE::centralManagerDidRetrieveConnectedPeripherals(
    const std::shared_ptr<platform::ble::CentralManager>&,
    const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals) {
    if (auto c = btleController())
        c->processConnectedPeripherals(peripherals);
}
