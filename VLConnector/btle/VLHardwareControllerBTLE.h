#pragma once
// Owns the library's central manager, reports the Bluetooth state to the hardware connector and
// forwards every discovery, retrieval and connection event to the Bluetooth LE controller. In
// bonding mode the central manager runs on the main queue; otherwise on the private serial queue
// "com.kestivo.vlconnector.btle", which is also its helper queue, so every central, peripheral
// and retrieval event of the library arrives there, one at a time.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ble/CentralManager.h"

class VLHardwareControllerBTLE;

// The hardware connector's side.
class VLHardwareControllerBTLEDelegate {
  public:
    virtual ~VLHardwareControllerBTLEDelegate() = default;
    // Powered on.
    virtual void hardwareControllerDidConnect(VLHardwareControllerBTLE& controller) {}
    // Powered off, or the controller was torn down.
    virtual void hardwareControllerDidDisonnect(VLHardwareControllerBTLE& controller) {}
    // Resetting; onMainQueue tells where the events run.
    virtual void hardwareControllerDidReset(VLHardwareControllerBTLE& controller,
                                            bool onMainQueue) {}
    // Unsupported or unauthorized.
    virtual void hardwareControllerHardwareNotSupported(VLHardwareControllerBTLE& controller) {}
};

// The Bluetooth LE controller's side: the central-manager events it routes to its peripherals.
class VLBTLECentralEventHandler {
  public:
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
    virtual ~VLBTLECentralEventHandler() = default;
    virtual void processRetrievedPeripherals(const std::vector<PeripheralPtr>& peripherals) {}
    virtual void processConnectedPeripherals(const std::vector<PeripheralPtr>& peripherals) {}
    virtual void processDiscoveredPeripheral(const PeripheralPtr& peripheral,
                                             const platform::ble::AdvertisementData& advertisement,
                                             int rssi) {}
    virtual void processConnectedPeripheral(const PeripheralPtr& peripheral) {}
    virtual void processFailedPeripheralConnection(const PeripheralPtr& peripheral) {}
    virtual void processDisconnectedPeripheral(const PeripheralPtr& peripheral) {}
    // Tear-down before release (this name).
    virtual void perpareForDelete() {}
};

class VLHardwareControllerBTLE : public platform::ble::CentralManagerDelegate,
                                 public std::enable_shared_from_this<VLHardwareControllerBTLE> {
  public:
    static constexpr const char* kQueueLabel = "com.kestivo.vlconnector.btle";

    // Creates the controller and its central manager (on the process's Bluetooth backend).
    static std::shared_ptr<VLHardwareControllerBTLE> initWithDelegate(
        std::weak_ptr<VLHardwareControllerBTLEDelegate> delegate, bool onMainThread);
    ~VLHardwareControllerBTLE() override = default;

    void setBtleController(std::weak_ptr<VLBTLECentralEventHandler> controller);
    std::shared_ptr<VLBTLECentralEventHandler> btleController() const;
    // The central manager is powered on.
    bool isConnected() const;
    // Drops the central manager, tears the controller down and drops it, tells the delegate
    // hardwareControllerDidDisonnect and drops it.
    void prepareForDelete();

    // Bluetooth LE is always present on this platform.
    static bool deviceHasBT40() { return true; }
    // Asks a temporary central manager, waiting (in 10 ms steps, at most 200) while its state
    // is unknown; a definite answer (unsupported or powered on) is kept for the process.
    static bool deviceHasBT40_OSX_Blocking();

    std::shared_ptr<platform::ble::CentralManager> centralManager() const;
    void setCentralManager(std::shared_ptr<platform::ble::CentralManager> central);
    std::shared_ptr<VLHardwareControllerBTLEDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLHardwareControllerBTLEDelegate> delegate);
    bool isOnMainQueue() const { return isOnMainQueue_; }

    // Central-manager events.
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>& central) override;
    void centralManagerDidDiscoverPeripheral(
        const std::shared_ptr<platform::ble::CentralManager>& central,
        const std::shared_ptr<platform::ble::Peripheral>& peripheral,
        const platform::ble::AdvertisementData& advertisementData, int rssi) override;
    void centralManagerDidConnectPeripheral(
        const std::shared_ptr<platform::ble::CentralManager>& central,
        const std::shared_ptr<platform::ble::Peripheral>& peripheral) override;
    void centralManagerDidFailToConnectPeripheral(
        const std::shared_ptr<platform::ble::CentralManager>& central,
        const std::shared_ptr<platform::ble::Peripheral>& peripheral,
        const platform::ble::Error* error) override;
    void centralManagerDidDisconnectPeripheral(
        const std::shared_ptr<platform::ble::CentralManager>& central,
        const std::shared_ptr<platform::ble::Peripheral>& peripheral,
        const platform::ble::Error* error) override;
    void centralManagerDidRetrievePeripherals(
        const std::shared_ptr<platform::ble::CentralManager>& central,
        const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals) override;
    void centralManagerDidRetrieveConnectedPeripherals(
        const std::shared_ptr<platform::ble::CentralManager>& central,
        const std::vector<std::shared_ptr<platform::ble::Peripheral>>& peripherals) override;

  private:
    VLHardwareControllerBTLE() = default;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::ble::CentralManager> centralManager_;
    std::weak_ptr<VLBTLECentralEventHandler> btleController_;
    std::weak_ptr<VLHardwareControllerBTLEDelegate> delegate_;
    bool isOnMainQueue_ = false;
};
