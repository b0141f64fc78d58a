#pragma once
// The GATT objects of one discovered peripheral: services, characteristics and descriptors. The
// radio backend creates and updates them; the rest of the system reads them and passes them back
// to the peripheral's operations. Objects are compared by identity, as events carry them.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ble/Types.h"

namespace platform::ble {

class Peripheral;
class Service;
class Characteristic;

class Descriptor {
  public:
    Descriptor(Uuid uuid, std::weak_ptr<Characteristic> characteristic)
        : uuid_(std::move(uuid)), characteristic_(std::move(characteristic)) {}

    const Uuid& uuid() const { return uuid_; }
    std::shared_ptr<Characteristic> characteristic() const { return characteristic_.lock(); }

  private:
    Uuid uuid_;
    std::weak_ptr<Characteristic> characteristic_;
};

class Characteristic {
  public:
    Characteristic(Uuid uuid, uint32_t properties, std::weak_ptr<Service> service)
        : uuid_(std::move(uuid)), properties_(properties), service_(std::move(service)) {}

    const Uuid& uuid() const { return uuid_; }
    uint32_t properties() const { return properties_; }
    std::shared_ptr<Service> service() const { return service_.lock(); }

    // The last value read or notified; none before the first.
    std::optional<Bytes> value() const;
    bool isNotifying() const;
    std::vector<std::shared_ptr<Descriptor>> descriptors() const;

    // Backend side.
    void setValue(std::optional<Bytes> value);
    void setNotifying(bool notifying);
    void setDescriptors(std::vector<std::shared_ptr<Descriptor>> descriptors);

  private:
    Uuid uuid_;
    uint32_t properties_;
    std::weak_ptr<Service> service_;
    mutable std::mutex mutex_;
    std::optional<Bytes> value_;
    bool notifying_ = false;
    std::vector<std::shared_ptr<Descriptor>> descriptors_;
};

class Service {
  public:
    Service(Uuid uuid, bool isPrimary, std::weak_ptr<Peripheral> peripheral)
        : uuid_(std::move(uuid)), isPrimary_(isPrimary), peripheral_(std::move(peripheral)) {}

    const Uuid& uuid() const { return uuid_; }
    bool isPrimary() const { return isPrimary_; }
    std::shared_ptr<Peripheral> peripheral() const { return peripheral_.lock(); }
    // The characteristics discovered so far; empty before discovery.
    std::vector<std::shared_ptr<Characteristic>> characteristics() const;

    // Backend side.
    void setCharacteristics(std::vector<std::shared_ptr<Characteristic>> characteristics);

  private:
    Uuid uuid_;
    bool isPrimary_;
    std::weak_ptr<Peripheral> peripheral_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Characteristic>> characteristics_;
};

}  // namespace platform::ble
