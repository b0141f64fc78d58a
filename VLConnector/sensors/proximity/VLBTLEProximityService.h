#pragma once
// One processor for the Immediate Alert (0x1802), Link Loss (0x1803) and TX Power (0x1804)
// services of a key fob or tag. Reads the link-loss alert level and the transmit power, writes
// alert levels, and while a threshold is set compares the path loss (transmit power minus RSSI)
// with a limit on every RSSI reading, alerting once when it crosses in the chosen direction.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLRSSITimer.h"
#include "VLConnector/sensors/proximity/VLProximityCharacteristics.h"
#include "VLConnector/sensors/proximity/VLProximityDelegate.h"

class VLBTLEProximityService : public VLBTLEServiceProcessor, public VLRSSITimerDelegate {
  public:
    static constexpr uint16_t kImmediateAlertService = 0x1802;
    static constexpr uint16_t kLinkLossService = 0x1803;
    static constexpr uint16_t kTxPowerService = 0x1804;
    // The key under which the connection finds this processor.
    static constexpr uint16_t kServiceNumber = kImmediateAlertService;

    // Alert when the path loss rises above the limit (moving away) or falls below it.
    enum Mode : int32_t { ModeAlertWhenFarther = 0, ModeAlertWhenNearer = 1 };

    VLBTLEProximityService();
    ~VLBTLEProximityService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                  const CharacteristicPtr& characteristic,
                                                  const Error* error) override;
    void peripheralDidUpdateRSSI(const PeripheralPtr& peripheral, const Error* error) override;
    void prepareForDelete() override;
    // A VLProximityData once the link-loss alert level was read; none before.
    std::shared_ptr<VLSensorData> getData() override;

    // Every sixth tick reads the transmit power again.
    void rssiTimerTick() override;

    // Write the level's low byte; NO when that alert level is not bound, or when the link
    // cannot take the write now (it is down): nothing is written later.
    bool sendImmediateAlert(int32_t level);
    bool setAlertLevel(int32_t level);
    // Threshold 1 to 10 starts monitoring (limit 35 to 80 dB), 0 stops it. NO without a
    // peripheral, or for a threshold outside 0 to 10.
    bool setProximityAlertThreshold(int32_t threshold, int32_t alertLevel);
    bool setProximityMode(int32_t mode);
    void stopMonitoringProximity();
    // NO when not connected; YES when not monitoring or no signal reading exists yet; else
    // whether the path loss is below the limit.
    bool isInRange() const;
    // 30 + 5 x threshold for 1 to 10; 0 otherwise.
    static int32_t maxDecibelLossForThreshold(int32_t threshold);

    std::shared_ptr<VLProximityDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLProximityDelegate> delegate);

    int32_t proximityThreshold() const;
    int32_t proximityMaxDecibelLoss() const;
    std::shared_ptr<VLRSSITimer> rssiTimer() const { return rssiTimer_; }
    std::shared_ptr<VLAlertLevelCh> alertLevelCh() const;
    std::shared_ptr<VLAlertLevelCh> immediateAlertCh() const;
    std::shared_ptr<VLTxPowerLevelCh> txPowerLevelCh() const;

  private:
    // What one threshold setting watches for.
    struct Monitoring {
        int32_t threshold = 0;  // 0: not monitoring
        int32_t alertLevel = 0;
        int32_t mode = 0;
        int32_t maxDecibelLoss = 0;
        uint64_t setting = 0;  // counts the settings and ends of monitoring
    };
    Monitoring monitoring() const;
    // Transmit power (0 when none was read) minus the RSSI; none without an RSSI reading.
    std::optional<int32_t> pathLoss() const;
    void checkProximity();
    // On the main thread; posted there without waiting from any other thread.
    void delegateProximityAlert(uint8_t alertLevel, uint8_t mode, int32_t signalLoss);

    mutable std::mutex mutex_;  // the decoders and the delegate
    std::shared_ptr<VLAlertLevelCh> alertLevelCh_;
    std::shared_ptr<VLAlertLevelCh> immediateAlertCh_;
    std::shared_ptr<VLTxPowerLevelCh> txPowerLevelCh_;
    std::weak_ptr<VLProximityDelegate> delegate_;
    const std::shared_ptr<VLRSSITimer> rssiTimer_ = std::make_shared<VLRSSITimer>();
    // The monitoring, and the order of the RSSI timer's starts and stops that follow its
    // changes: the application's thread sets a threshold while the Bluetooth queue's reading
    // ends the one before with its alert, and the last of them must hold.
    mutable std::mutex monitoringMutex_;
    Monitoring monitoring_;
    std::atomic<uint8_t> ucTxReadTicks_{0};
};
