#pragma once
// The processor of the standard Battery service (0x180F): binds its three characteristics for
// notification, re-reads them every 300 s, and fills the battery values of the common data.

#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/VLBatteryCharacteristics.h"
#include "platform/runtime/Timer.h"

class VLBTLEBatteryService : public VLBTLEServiceProcessor {
  public:
    static constexpr double kUpdateInterval = 300.0;

    VLBTLEBatteryService();
    ~VLBTLEBatteryService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void configureCommonData(VLBTLECommonData& commonData) override;
    void prepareForDelete() override;

    void startUpdateTimer();
    void readCharacteristics();
    void stopUpdateTimer();

    std::shared_ptr<VLBatteryLevelCh> battLevelCh() const;
    std::shared_ptr<VLBatteryLevelStateCh> battLevelStateCh() const;
    std::shared_ptr<VLBatteryPowerStateCh> battPowerStateCh() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<VLBatteryLevelCh> battLevelCh_;
    std::shared_ptr<VLBatteryLevelStateCh> battLevelStateCh_;
    std::shared_ptr<VLBatteryPowerStateCh> battPowerStateCh_;
    std::shared_ptr<platform::Timer> updateTimer_;
};
