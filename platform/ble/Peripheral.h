#pragma once
// A remote peripheral as one central manager knows it. The identifier is stable for the life of
// the central manager: the same peripheral always yields the same object and identifier.
// Operations return at once; their answers arrive later through the delegate, on the central
// manager's queue.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Attributes.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/Clock.h"

namespace platform::ble {

class Peripheral : public std::enable_shared_from_this<Peripheral> {
  public:
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    // Upper-case 8-4-4-4-12 text.
    const std::string& identifier() const { return identifier_; }
    std::optional<std::string> name() const;
    PeripheralState state() const;
    bool isConnected() const { return state() == PeripheralState::Connected; }
    // When its last connection was lost (its state left Connected); none while connected, or
    // before it was ever connected.
    std::optional<MonoTime> connectionLostAt() const;
    // The last RSSI read (dBm); none before the first read.
    std::optional<int> rssi() const;
    // The services of the last discovery; empty before the first.
    std::vector<std::shared_ptr<Service>> services() const;

    std::shared_ptr<PeripheralDelegate> delegate() const;
    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate);

    // No list: all services (characteristics). Answer: peripheralDidDiscoverServices.
    virtual void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) = 0;
    virtual void discoverCharacteristics(const std::optional<std::vector<Uuid>>& uuids,
                                         const std::shared_ptr<Service>& service) = 0;
    virtual void discoverDescriptors(const std::shared_ptr<Characteristic>& characteristic) = 0;
    virtual void readValue(const std::shared_ptr<Characteristic>& characteristic) = 0;
    // With response: answered by peripheralDidWriteValueForCharacteristic; without: no answer.
    virtual void writeValue(const Bytes& value,
                            const std::shared_ptr<Characteristic>& characteristic,
                            WriteType type) = 0;
    virtual void setNotifyValue(bool enabled,
                                const std::shared_ptr<Characteristic>& characteristic) = 0;
    virtual void readRSSI() = 0;

  protected:
    explicit Peripheral(std::string identifier) : identifier_(std::move(identifier)) {}

    // Backend side.
    void setName(std::optional<std::string> name);
    void setState(PeripheralState state);
    void setRssi(std::optional<int> rssi);
    void setServices(std::vector<std::shared_ptr<Service>> services);

  private:
    const std::string identifier_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    PeripheralState state_ = PeripheralState::Disconnected;
    std::optional<MonoTime> connectionLostAt_;
    std::optional<int> rssi_;
    std::vector<std::shared_ptr<Service>> services_;
    std::weak_ptr<PeripheralDelegate> delegate_;
};

}  // namespace platform::ble
