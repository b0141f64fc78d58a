#pragma once
// The device object of one Bluetooth LE sensor connection: one service processor per GATT
// service, created from the processor registry; routes the peripheral's events to them, decides
// when the connection process is complete, and serves the connection's data snapshots.
//
// Peripheral events arrive on the Bluetooth queue; getData() is called from the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "VLConnector/btle/VLBTLEServiceDelegate.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEProcessorRoles.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "platform/ble/Peripheral.h"

class VLBTLEDevice;
class VLBTLEServiceProcessor;

// Device to connection request.
class VLBTLEDeviceDelegate {
  public:
    virtual ~VLBTLEDeviceDelegate() = default;
    virtual void btleDeviceDidFailServiceDiscovery(VLBTLEDevice* device,
                                                   const platform::ble::Error* error) {}
    virtual void btleDeviceDidUpdateValueForCharacteristic(
        VLBTLEDevice& device, const std::shared_ptr<platform::ble::Characteristic>& c) {}
    virtual void btleDeviceDidCompleteConnection(VLBTLEDevice& device) {}
    virtual void btleDeviceDidDiscoverBaseService(uint16_t serviceNumber) {}
    virtual void btleDeviceDidRejectConnection(VLBTLEDevice& device, const VLError* error,
                                               const VLUserInfo& userInfo) {}
};

class VLBTLEDevice : public VLGenericDevice,
                     public VLBTLEDeviceLink,
                     public VLDeviceLiveState,
                     public VLBTLEServiceDelegate,
                     public std::enable_shared_from_this<VLBTLEDevice> {
  public:
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
    using CharacteristicPtr = std::shared_ptr<platform::ble::Characteristic>;
    using ServicePtr = std::shared_ptr<platform::ble::Service>;
    using Error = platform::ble::Error;
    // Product variant from a device name (the product table); none known gives 0.
    using SubTypeResolver = std::function<VLSensorSubType(const std::optional<std::string>&)>;

    VLBTLEDevice();
    ~VLBTLEDevice() override;

    // Posted on the main queue, with the device as sender, once the request for its
    // device-info record has ended: answered (with a record or without), or failed so that no
    // answer will come. What depends on its product id and hardware version can look again.
    static const char* notificationCenterNameForDeviceInfoRequestEnded() {
        return "VLBTLEDeviceDeviceInfoRequestDidEnd";
    }

    // A new device for the sensor types served on Bluetooth LE; none for any other type.
    static std::shared_ptr<VLBTLEDevice> sensorForSensorType(
        VLSensorType sensorType, const PeripheralPtr& peripheral,
        std::weak_ptr<VLBTLEDeviceDelegate> deviceDelegate);
    static std::shared_ptr<VLBTLEDevice> initWithSensorType(VLSensorType type,
                                                            VLSensorSubType subType);
    void prepareWithSensorType(VLSensorType type, VLSensorSubType subType);
    void prepareSensorForSensorType(VLSensorType type, const PeripheralPtr& peripheral,
                                    std::weak_ptr<VLBTLEDeviceDelegate> deviceDelegate);
    static void setSubTypeResolver(SubTypeResolver resolver);
    static VLSensorSubType sensorSubTypeFromDeviceName(const std::optional<std::string>& name);
    // The primary service of a sensor type (0 for none).
    static uint16_t primaryServiceNumber(VLSensorType type, VLSensorSubType subType);

    // Whether the discovered services satisfy the sensor type; starts what can be started.
    bool configurePeripheral(const PeripheralPtr& peripheral);
    std::shared_ptr<VLBTLEServiceProcessor> addServiceProcessorForServiceUUID(
        const std::string& uuidString);
    bool startUpdatingForService(const ServicePtr& service);
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForService(const ServicePtr& service);
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceUUID(
        const std::string& uuidString);
    static CharacteristicPtr retrieveCharacteristic(
        uint16_t number, const std::vector<CharacteristicPtr>& characteristics);

    // Peripheral events, from the peripheral connection.
    void peripheralDidDiscoverServices(const PeripheralPtr& peripheral, const Error* error);
    void peripheralDidDiscoverCharacteristicsForService(const PeripheralPtr& peripheral,
                                                        const ServicePtr& service,
                                                        const Error* error);
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error);
    void peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                  const CharacteristicPtr& characteristic,
                                                  const Error* error);
    void peripheralDidUpdateNotificationStateForCharacteristic(
        const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
        const Error* error);
    void peripheralDidDiscoverDescriptorsForCharacteristic(const PeripheralPtr& peripheral,
                                                           const CharacteristicPtr& characteristic,
                                                           const Error* error);
    void peripheralDidUpdateValueForDescriptor(const PeripheralPtr& peripheral,
                                               const std::shared_ptr<platform::ble::Descriptor>& d,
                                               const Error* error);
    void peripheralDidWriteValueForDescriptor(const PeripheralPtr& peripheral,
                                              const std::shared_ptr<platform::ble::Descriptor>& d,
                                              const Error* error);
    void peripheralDidUpdateRSSI(const PeripheralPtr& peripheral, const Error* error);
    void peripheralConnectionInterrupted();

    // Lifecycle.
    void reset();
    // Every processor's measured values and totals start again (resetSensorData).
    void resetSensorData();
    void clearObsoletePeripheral();
    void clearCharacteristicProcessors();
    void prepareForDelete();

    // Queries.
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;
    bool hasDataNow() const override;
    double lastMessageTimeNow() const override { return lastMessage_; }
    int32_t sensorSubTypeNow() const override { return subType_; }
    // The connected peripheral's last RSSI in dBm (a new reading is asked for); kNoSignal
    // without a link or before the first reading.
    float signalEfficiency();
    static constexpr float kNoSignal = VLDeviceInformationSource::kNoSignal;
    PeripheralPtr btlePeripheral() const;
    std::shared_ptr<VLBTLEDeviceDelegate> deviceDelegate() const;
    void setDeviceDelegate(std::weak_ptr<VLBTLEDeviceDelegate> delegate);
    std::optional<std::string> deviceName() const;
    uint16_t appearance() const;
    std::optional<VLFirmwareDeviceInfo> pstDeviceInfo() const;
    bool isDeviceInfoReady() const;
    bool isDeviceInfoAvailable() const;
    // The request for the device-info record went out and has neither been answered nor failed.
    bool isDeviceInfoRequestPending() const;
    bool isFirmwareCharacteristicAvailable() const;
    bool isFirmwareRevisionAvailable() const;
    std::optional<std::string> getMinimumFirmwareVersion() const;
    bool deviceConnectionProcessComplete() const;
    void setDeviceConnectionProcessComplete(bool v);
    bool firmwareUpdateCheckComplete() const;
    void setFirmwareUpdateCheckComplete(bool v);
    std::shared_ptr<VLBTLEServiceProcessor> primaryDataService() const;
    std::shared_ptr<VLBTLEServiceProcessor> deviceInfoService() const;
    std::shared_ptr<VLBTLEServiceProcessor> batteryService() const;

    // VLBTLEDeviceLink (for the sensor connection).
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t serviceNumber) override;
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override;
    void fillCommonData(VLBTLECommonData& data) override;

    // VLBTLEServiceDelegate (for the processors).
    void btleServiceDidReceiveConnectionRefusedEvent(
        VLBTLEServiceProcessor& service, const VLError& error,
        const std::map<std::string, std::string>& userInfo) override;
    void btleServiceDidReceiveFirmwareRevision(VLBTLEServiceProcessor& service,
                                               const std::string& revision) override;
    void btleServiceDidReceiveDeviceInfoResponse(VLBTLEServiceProcessor& service,
                                                 bool success) override;
    void btleServiceDeviceInfoRequestDidFail(VLBTLEServiceProcessor& service) override;
    void btleServiceRequestsCommonDataConfiguration(VLBTLEServiceProcessor& service,
                                                    VLBTLECommonData& commonData) override;
    std::optional<std::string> btleServiceWantsDeviceName(VLBTLEServiceProcessor& service) override;
    std::optional<std::string> btleServiceWantsDeviceUUIDString(
        VLBTLEServiceProcessor& service) override;
    std::optional<std::string> btleServiceWantsFirmwareRevision(
        VLBTLEServiceProcessor& service) override;
    uint32_t btleServiceWantsHardwareVersion(VLBTLEServiceProcessor& service) override;
    uint32_t btleServiceWantsProductId(VLBTLEServiceProcessor& service) override;
    std::optional<std::string> btleServiceWantsSerialNumber(
        VLBTLEServiceProcessor& service) override;

  private:
    bool isOwnPeripheral(const PeripheralPtr& peripheral, const char* what) const;
    std::shared_ptr<VLBTLEServiceProcessor> processorForCharacteristic(
        const CharacteristicPtr& characteristic) const;
    std::vector<std::shared_ptr<VLBTLEServiceProcessor>> allProcessors() const;
    std::shared_ptr<VLBTLEFirmwareServiceLink> firmwareLink() const;
    std::shared_ptr<VLBTLEDeviceInfoProvider> deviceInfoProvider() const;
    void checkDeviceConnectionProcessState();
    void checkFirmwareUpdateStatus();
    // Tells the main queue that the device-info request has ended (answered or failed).
    void postDeviceInfoRequestEnded();
    void fillCommonDataFromPeripheral(VLBTLECommonData& data);

    mutable std::mutex mutex_;  // every field below; nothing is called out while it is held
    PeripheralPtr btlePeripheral_;
    std::weak_ptr<VLBTLEDeviceDelegate> deviceDelegate_;
    std::map<std::string, std::shared_ptr<VLBTLEServiceProcessor>> serviceProcessors_;
    std::shared_ptr<VLBTLEServiceProcessor> deviceInfoService_;
    std::shared_ptr<VLBTLEServiceProcessor> batteryService_;
    std::shared_ptr<VLBTLEServiceProcessor> firmwareUpdateService_;
    std::shared_ptr<VLBTLEServiceProcessor> primaryDataService_;
    std::optional<std::string> deviceName_;
    uint16_t usAppearance_ = 0xFFFF;
    bool receivedFirstCharacteristicUpdate_ = false;
    bool deviceConnectionProcessComplete_ = false;
    // Services wanted but not started yet; its own lock serialises configuration against the
    // characteristic-discovery reports.
    std::mutex configureMutex_;
    std::set<VLUUID> uuidsForServicesToBeConfigured_;
    bool firmwareUpdateCheckComplete_ = false;
    // Mirrors of the generic device's fields for readers on other threads.
    std::atomic<double> lastMessage_{0};
    std::atomic<int32_t> subType_{0};
};
