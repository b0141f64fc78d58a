// Every GATT characteristic decoder of the console, through the service-processor registry that
// the device objects create processors from (with every profile registered as the program does).
//
// At start, each registered service is shown a peripheral that offers every characteristic of
// the catalogue's ranges; the characteristics its processor then reads or subscribes to are the
// ones it decodes. The table of (service, characteristic) built that way is what the input
// chooses from.
//
// Input: the service's 16-bit number (little-endian); then records of [characteristic number (16
// bits), flags, length, value]. A number that is not in the table picks an entry by its
// remainder. Flag 1 delivers a write confirmation after the value, flag 2 makes it an error.
// The processor's data snapshots are taken at the end, as the sample tick does.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "FuzzLibrary.h"
#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"
#include "platform/ble/Peripheral.h"
#include "platform/fuzzing/FuzzInput.h"

using namespace std::chrono_literals;
using platform::ble::Characteristic;
using platform::ble::Service;
using platform::ble::Uuid;

namespace {

// A connected peripheral that answers nothing and notes what it was asked to read or notify.
class FuzzPeripheral : public platform::ble::Peripheral {
  public:
    FuzzPeripheral() : Peripheral("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1CFF") {
        setName("PULSR");
        setState(platform::ble::PeripheralState::Connected);
    }
    void offer(std::vector<std::shared_ptr<Service>> services) { setServices(std::move(services)); }

    void discoverServices(const std::optional<std::vector<Uuid>>&) override {}
    void discoverCharacteristics(const std::optional<std::vector<Uuid>>&,
                                 const std::shared_ptr<Service>&) override {}
    void discoverDescriptors(const std::shared_ptr<Characteristic>&) override {}
    void readValue(const std::shared_ptr<Characteristic>& c) override { asked.insert(c->uuid()); }
    void writeValue(const platform::ble::Bytes&, const std::shared_ptr<Characteristic>&,
                    platform::ble::WriteType) override {}
    void setNotifyValue(bool, const std::shared_ptr<Characteristic>& c) override {
        asked.insert(c->uuid());
    }
    void readRSSI() override {}

    std::set<Uuid> asked;
};

struct Bound {
    uint16_t serviceNumber;
    std::vector<Uuid> characteristics;
};

constexpr uint32_t kAllProperties = 0xFF;
constexpr size_t kMostBound = 32;

std::vector<uint16_t> catalogueCharacteristics() {
    std::vector<uint16_t> numbers = {0x1531, 0x1532};
    for (uint32_t n = 0x1900; n <= 0x19FF; ++n)
        numbers.push_back(static_cast<uint16_t>(n));
    for (uint32_t n = 0x2A00; n <= 0x2BFF; ++n)
        numbers.push_back(static_cast<uint16_t>(n));
    for (uint32_t n = 0xE000; n <= 0xEFFF; ++n)
        numbers.push_back(static_cast<uint16_t>(n));
    return numbers;
}

struct Session {
    std::shared_ptr<VLBTLEDevice> device = std::make_shared<VLBTLEDevice>();
    std::shared_ptr<FuzzPeripheral> peripheral = std::make_shared<FuzzPeripheral>();
    std::shared_ptr<Service> service;
    std::vector<std::shared_ptr<Characteristic>> characteristics;
    std::shared_ptr<VLBTLEServiceProcessor> processor;

    Session(uint16_t serviceNumber, const std::vector<Uuid>& offered) {
        service = std::make_shared<Service>(VLUUIDServices::uuidFromServiceEnum(serviceNumber),
                                            true, peripheral);
        for (const Uuid& uuid : offered)
            characteristics.push_back(
                std::make_shared<Characteristic>(uuid, kAllProperties, service));
        service->setCharacteristics(characteristics);
        peripheral->offer({service});
        processor = device->addServiceProcessorForServiceUUID(
            VLUUIDServices::stringFromServiceEnum(serviceNumber));
        if (processor)
            processor->startUpdatingForService(service, peripheral);
    }
    // The characteristic with that short number, or one picked by the number's remainder.
    std::shared_ptr<Characteristic>& characteristic(uint16_t number) {
        for (auto& c : characteristics)
            if (VLUUIDServices::shortUUID(c->uuid()) == number)
                return c;
        return characteristics[number % characteristics.size()];
    }
    // The end of the connection, as the sensor connection ends it: a service that carries ANT
    // is told its transport went away, then every processor is let go.
    ~Session() {
        if (auto transport = std::dynamic_pointer_cast<VLSerialTransferTransport>(processor))
            transport->transportDisconnected(false);
        if (processor)
            processor->prepareForDelete();
        device->prepareForDelete();
    }
};

struct Decoders : FuzzLibrary {
    std::vector<Bound> table;

    const Bound& pick(uint16_t serviceNumber) const {
        for (const Bound& b : table)
            if (b.serviceNumber == serviceNumber)
                return b;
        return table[serviceNumber % table.size()];
    }

    Decoders() {
        std::vector<Uuid> everything;
        for (uint16_t n : catalogueCharacteristics())
            everything.push_back(VLUUIDServices::uuidFromCharacteristicEnum(n));
        for (uint16_t number : VLBTLEServiceProcessorRegistry::registeredNumbers()) {
            Bound bound{number, {}};
            {
                Session probe(number, everything);
                runtime.advance(1s);
                bound.characteristics.assign(probe.peripheral->asked.begin(),
                                             probe.peripheral->asked.end());
            }
            runtime.advance(1s);
            // A service that reads whatever it is offered (device information) gets the
            // characteristics such a service has, not the whole catalogue.
            if (bound.characteristics.size() > kMostBound) {
                std::erase_if(bound.characteristics, [](const Uuid& uuid) {
                    uint16_t n = VLUUIDServices::shortUUID(uuid);
                    return !((n >= 0x2A23 && n <= 0x2A2A) || n == 0x2A50);
                });
            }
            if (!bound.characteristics.empty())
                table.push_back(std::move(bound));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoders decoders;
    if (decoders.table.empty())
        return 0;
    platform::fuzzing::FuzzInput input(data, size);
    const Bound& bound = decoders.pick(input.uint16());
    {
        Session session(bound.serviceNumber, bound.characteristics);
        if (!session.processor)
            return 0;
        while (!input.empty()) {
            auto& characteristic = session.characteristic(input.uint16());
            uint8_t flags = input.byte();
            characteristic->setValue(input.record());
            session.processor->peripheralDidUpdateValueForCharacteristic(session.peripheral,
                                                                         characteristic, nullptr);
            if (flags & 1) {
                platform::ble::Error failed{1, "write failed"};
                session.processor->peripheralDidWriteValueForCharacteristic(
                    session.peripheral, characteristic, (flags & 2) ? &failed : nullptr);
            }
            decoders.runtime.advance(100ms);
        }
        decoders.runtime.advance(6s);
        session.processor->getDataUsingLock();
        session.processor->getRawDataUsingLock();
        VLBTLECommonData common;
        session.processor->configureCommonData(common);
    }
    decoders.runtime.advance(1s);
    // Cancelled timers would wait for their due time in a later input: the input frees what
    // it allocated, so libFuzzer's leak check has no cause to run.
    platform::scheduler::dropCancelled();
    return 0;
}
