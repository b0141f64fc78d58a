// The BlueZ backend against a mock BlueZ on a private bus. Central managers run on a queue of
// their own (real threads); every wait is bounded and waits for an event, never for time.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ble/bluez/BluezBackend.h"
#include "platform/ble/bluez/BluezRadio.h"
#include "platform/ble/bluez/testing/MockBluez.h"

using namespace std::chrono_literals;
using namespace platform::ble;
using namespace platform::ble::bluez;
using namespace platform::ble::bluez::testing;

namespace {

const char* kStrapAddress = "C4:7C:8D:6A:11:01";
const char* kStrapIdentifier = "7D14D798-1D84-5E60-888A-5EAF4A8F275B";
const char* kTrainerAddress = "E8:3A:12:5C:40:03";
const char* kControlPoint = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";
const char* kCommandPoint = "C3B5E00A-61F2-4D8E-A4C7-2E9B07D1F356";
const char* kStrapStatus = "C3B5E0F1-61F2-4D8E-A4C7-2E9B07D1F356";

Uuid uuid(const char* text) {
    return *Uuid::fromString(text);
}

struct Update {
    std::string characteristic;
    std::optional<Bytes> value;
    std::optional<Error> error;
};

// Everything the central manager and its peripherals report, with bounded waits.
struct Recorder : CentralManagerDelegate, PeripheralDelegate {
    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<platform::DispatchQueue> queue;
    bool offQueue = false;

    std::vector<CentralState> states;
    std::vector<std::pair<std::shared_ptr<Peripheral>, AdvertisementData>> discovered;
    std::vector<int> rssis;
    int connects = 0;
    std::vector<std::optional<Error>> disconnects;
    std::vector<Error> failures;
    int serviceAnswers = 0;
    int characteristicAnswers = 0;
    int descriptorAnswers = 0;
    std::vector<Update> updates;
    std::vector<std::pair<std::string, std::optional<Error>>> writes;
    std::vector<std::pair<std::string, std::optional<Error>>> notifyStates;
    std::vector<std::optional<Error>> rssiReads;

    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 10s, pred);
    }
    void record(const std::function<void()>& change) {
        std::lock_guard<std::mutex> lock(m);
        if (queue && !queue->isCurrent())
            offQueue = true;
        change();
        cv.notify_all();
    }
    static std::optional<Error> copy(const Error* e) {
        return e ? std::optional<Error>(*e) : std::nullopt;
    }
    // Inside waitFor() predicates (the lock is held there); counted() elsewhere.
    size_t count(const std::string& characteristic, bool withError = false) const {
        return std::count_if(updates.begin(), updates.end(), [&](const Update& u) {
            return u.characteristic == characteristic && u.error.has_value() == withError;
        });
    }
    size_t counted(const std::string& characteristic, bool withError = false) {
        std::lock_guard<std::mutex> lock(m);
        return count(characteristic, withError);
    }
    // A copy of one record, taken under the lock.
    template <class T>
    T get(T Recorder::*member) {
        std::lock_guard<std::mutex> lock(m);
        return this->*member;
    }

    void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>& c) override {
        record([&] { states.push_back(c->state()); });
    }
    void centralManagerDidDiscoverPeripheral(const std::shared_ptr<CentralManager>&,
                                             const std::shared_ptr<Peripheral>& p,
                                             const AdvertisementData& ad, int rssi) override {
        record([&] {
            discovered.emplace_back(p, ad);
            rssis.push_back(rssi);
        });
    }
    void centralManagerDidConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                            const std::shared_ptr<Peripheral>&) override {
        record([&] { ++connects; });
    }
    void centralManagerDidFailToConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                                  const std::shared_ptr<Peripheral>&,
                                                  const Error* e) override {
        record([&] { failures.push_back(e ? *e : Error{}); });
    }
    void centralManagerDidDisconnectPeripheral(const std::shared_ptr<CentralManager>&,
                                               const std::shared_ptr<Peripheral>&,
                                               const Error* e) override {
        record([&] { disconnects.push_back(copy(e)); });
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>&, const Error*) override {
        record([&] { ++serviceAnswers; });
    }
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<Peripheral>&,
                                              const std::shared_ptr<Service>&,
                                              const Error*) override {
        record([&] { ++characteristicAnswers; });
    }
    void peripheralDidDiscoverDescriptors(const std::shared_ptr<Peripheral>&,
                                          const std::shared_ptr<Characteristic>&,
                                          const Error*) override {
        record([&] { ++descriptorAnswers; });
    }
    void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<Peripheral>&,
                                                   const std::shared_ptr<Characteristic>& c,
                                                   const Error* e) override {
        record([&] { updates.push_back({c->uuid().toString(), c->value(), copy(e)}); });
    }
    void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<Peripheral>&,
                                                  const std::shared_ptr<Characteristic>& c,
                                                  const Error* e) override {
        record([&] { writes.emplace_back(c->uuid().toString(), copy(e)); });
    }
    void peripheralDidUpdateNotificationState(const std::shared_ptr<Peripheral>&,
                                              const std::shared_ptr<Characteristic>& c,
                                              const Error* e) override {
        record([&] { notifyStates.emplace_back(c->uuid().toString(), copy(e)); });
    }
    void peripheralDidUpdateRSSI(const std::shared_ptr<Peripheral>&, const Error* e) override {
        record([&] { rssiReads.push_back(copy(e)); });
    }
};

class BluezScenario : public ::testing::Test {
  protected:
    void start(const std::string& world) {
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->ok()) << bus->error();
        mock = std::make_unique<MockBluez>(*bus, mockWorld(world));
        ASSERT_TRUE(mock->ok());
        address = std::make_unique<SystemBusAddress>(bus->address());
        std::string error;
        backend = BluezBackend::open(&error);
        ASSERT_TRUE(backend) << error;
        recorder = std::make_shared<Recorder>();
        recorder->queue = platform::DispatchQueue::create("test.bluez");
        central = backend->createCentral(recorder, recorder->queue);
    }

    void TearDown() override {
        central.reset();
        backend.reset();
        mock.reset();
        bus.reset();
        address.reset();
        if (recorder) {
            EXPECT_FALSE(recorder->get(&Recorder::offQueue)) << "an event came on another queue";
        }
    }

    bool waitForState(CentralState state) {
        return recorder->waitFor(
            [&] { return !recorder->states.empty() && recorder->states.back() == state; });
    }

    std::shared_ptr<Peripheral> scanFor(const std::string& name,
                                        std::optional<std::vector<Uuid>> services) {
        central->scanForPeripherals(services);
        std::shared_ptr<Peripheral> found;
        recorder->waitFor([&] {
            for (const auto& [p, ad] : recorder->discovered) {
                if (ad.localName == name)
                    found = p;
            }
            return found != nullptr;
        });
        return found;
    }

    // Connects and discovers everything; the characteristics by UUID text.
    std::map<std::string, std::shared_ptr<Characteristic>> connectAndDiscover(
        const std::shared_ptr<Peripheral>& p) {
        std::map<std::string, std::shared_ptr<Characteristic>> out;
        int connects, services, characteristics;
        {
            std::lock_guard<std::mutex> lock(recorder->m);
            connects = recorder->connects;
            services = recorder->serviceAnswers;
            characteristics = recorder->characteristicAnswers;
        }
        p->setDelegate(recorder);
        central->connectPeripheral(p);
        if (!recorder->waitFor([&] { return recorder->connects > connects; }))
            return out;
        EXPECT_EQ(p->state(), PeripheralState::Connected);
        p->discoverServices(std::nullopt);
        if (!recorder->waitFor([&] { return recorder->serviceAnswers > services; }))
            return out;
        for (const auto& s : p->services())
            p->discoverCharacteristics(std::nullopt, s);
        size_t wanted = p->services().size();
        if (!recorder->waitFor(
                [&] { return recorder->characteristicAnswers >= characteristics + int(wanted); }))
            return out;
        for (const auto& s : p->services()) {
            for (const auto& c : s->characteristics())
                out[c->uuid().toString()] = c;
        }
        return out;
    }

    bool subscribe(const std::shared_ptr<Peripheral>& p, const std::shared_ptr<Characteristic>& c) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(recorder->m);
            before = recorder->notifyStates.size();
        }
        p->setNotifyValue(true, c);
        return recorder->waitFor([&] { return recorder->notifyStates.size() > before; }) &&
               !recorder->get(&Recorder::notifyStates).back().second;
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<MockBluez> mock;
    std::unique_ptr<SystemBusAddress> address;
    std::shared_ptr<BluezBackend> backend;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<CentralManager> central;
};

}  // namespace

TEST_F(BluezScenario, ScanAndConnectAHeartRateStrapAndGetItsNotifications) {
    start("strap.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));

    auto strap = scanFor("PULSR 1A2B", std::vector<Uuid>{uuid("180D")});
    ASSERT_TRUE(strap);
    EXPECT_TRUE(mock->waitForLine("filter 0000180d-0000-1000-8000-00805f9b34fb le true"));
    EXPECT_TRUE(mock->waitForLine("discovery on"));
    EXPECT_EQ(strap->identifier(), kStrapIdentifier);
    EXPECT_EQ(strap->name(), "PULSR 1A2B");
    {
        std::lock_guard<std::mutex> lock(recorder->m);
        const auto& ad = recorder->discovered.front().second;
        EXPECT_EQ(ad.serviceUuids, std::vector<Uuid>{uuid("180D")});
        EXPECT_EQ(ad.manufacturerData, (Bytes{0x5D, 0x0D, 0x01, 0x02}));
        EXPECT_EQ(ad.serviceData, (std::map<Uuid, Bytes>{{uuid("180D"), {0x07}}}));
        EXPECT_GE(recorder->rssis.front(), -53);
        EXPECT_LE(recorder->rssis.front(), -52);
    }

    auto characteristics = connectAndDiscover(strap);
    ASSERT_EQ(characteristics.size(), 4u);
    // BlueZ keeps the battery service to itself: its percentage stands in for it.
    std::vector<std::string> serviceNames;
    for (const auto& s : strap->services())
        serviceNames.push_back(s->uuid().toString());
    EXPECT_EQ(serviceNames,
              (std::vector<std::string>{"180D", "C3B5E0F0-61F2-4D8E-A4C7-2E9B07D1F356", "180F"}));
    auto measurement = characteristics["2A37"];
    auto location = characteristics["2A38"];
    auto battery = characteristics["2A19"];
    ASSERT_TRUE(measurement && location && battery);
    EXPECT_EQ(measurement->properties(), kPropertyNotify);
    EXPECT_EQ(location->properties(), kPropertyRead);
    EXPECT_EQ(battery->properties(), kPropertyRead | kPropertyNotify);

    strap->discoverDescriptors(measurement);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->descriptorAnswers == 1; }));
    ASSERT_EQ(measurement->descriptors().size(), 1u);
    EXPECT_EQ(measurement->descriptors()[0]->uuid(), Uuid::from16(0x2902));

    ASSERT_TRUE(subscribe(strap, measurement));
    EXPECT_TRUE(measurement->isNotifying());
    EXPECT_TRUE(mock->waitForLine(std::string("notify on ") + kStrapAddress));
    ASSERT_TRUE(recorder->waitFor([&] {
        return std::count_if(recorder->updates.begin(), recorder->updates.end(),
                             [](const Update& u) { return u.characteristic == "2A37"; }) >= 3;
    }));
    {
        std::lock_guard<std::mutex> lock(recorder->m);
        for (const auto& u : recorder->updates) {
            EXPECT_FALSE(u.error);
            EXPECT_TRUE(u.value == Bytes({0x00, 0x48}) || u.value == Bytes({0x00, 0x4A}));
        }
    }
    // One report per scan, however often the strap advertised meanwhile.
    {
        std::lock_guard<std::mutex> lock(recorder->m);
        EXPECT_EQ(recorder->discovered.size(), 1u);
    }
    central->stopScan();
    EXPECT_TRUE(mock->waitForLine("discovery off"));

    // Reads: the answer, once; BlueZ's echo of a read of a characteristic that notifies is no
    // notification.
    strap->readValue(location);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count("2A38") == 1; }));
    EXPECT_EQ(location->value(), Bytes{0x01});
    auto status = characteristics[kStrapStatus];
    ASSERT_TRUE(subscribe(strap, status));
    strap->readValue(status);
    strap->readValue(status);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count(kStrapStatus) == 2; }));
    strap->readValue(location);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count("2A38") == 2; }));
    EXPECT_EQ(recorder->counted(kStrapStatus), 2u);
    EXPECT_EQ(status->value(), Bytes{0x05});
    strap->readValue(battery);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count("2A19") == 1; }));
    EXPECT_EQ(battery->value(), Bytes{87});
    ASSERT_TRUE(subscribe(strap, battery));
    ASSERT_TRUE(mock->command(std::string("battery ") + kStrapAddress + " 55"));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count("2A19") == 2; }));
    EXPECT_EQ(battery->value(), Bytes{55});

    // A write the characteristic does not take is refused with BlueZ's reason.
    strap->writeValue({0x02}, location, WriteType::WithResponse);
    ASSERT_TRUE(recorder->waitFor([&] { return !recorder->writes.empty(); }));
    auto writes = recorder->get(&Recorder::writes);
    ASSERT_TRUE(writes[0].second);
    EXPECT_EQ(writes[0].second->code, kErrorWriteNotPermitted);

    strap->readRSSI();
    ASSERT_TRUE(recorder->waitFor([&] { return !recorder->rssiReads.empty(); }));
    EXPECT_FALSE(recorder->get(&Recorder::rssiReads)[0]);
    EXPECT_TRUE(strap->rssi() == -52 || strap->rssi() == -53);

    // Retrievals answer from what BlueZ knows, with the same object.
    auto retrieved = central->retrievePeripherals(
        {"7d14d798-1d84-5e60-888a-5eaf4a8f275b", "00000000-0000-0000-0000-000000000000"});
    ASSERT_EQ(retrieved.size(), 1u);
    EXPECT_EQ(retrieved[0], strap);
    auto connected = central->retrieveConnectedPeripherals({uuid("180D")});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0], strap);
    EXPECT_TRUE(central->retrieveConnectedPeripherals({uuid("1818")}).empty());

    central->cancelPeripheralConnection(strap);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->disconnects.size() == 1; }));
    EXPECT_FALSE(recorder->get(&Recorder::disconnects)[0]);  // asked for: no error
    EXPECT_TRUE(mock->waitForLine(std::string("disconnected ") + kStrapAddress));
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);
    EXPECT_EQ(recorder->counted("2A37", true), 0u);
}

TEST_F(BluezScenario, TrainerControlPointAnswersAWriteWithAnIndication) {
    start("trainer.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto trainer = scanFor("VELDR 5E6F", std::nullopt);
    ASSERT_TRUE(trainer);
    EXPECT_TRUE(mock->waitForLine("filter - le true"));

    // The first attempt fails in BlueZ; the connection has no time-out and is made on the next.
    auto characteristics = connectAndDiscover(trainer);
    ASSERT_TRUE(characteristics.count(kControlPoint));
    EXPECT_EQ(mock->linesStartingWith(std::string("connect ") + kTrainerAddress).size(), 2u);
    EXPECT_TRUE(recorder->get(&Recorder::failures).empty());
    auto controlPoint = characteristics[kControlPoint];
    auto commandPoint = characteristics[kCommandPoint];
    EXPECT_EQ(controlPoint->properties(), kPropertyWrite | kPropertyIndicate);

    ASSERT_TRUE(subscribe(trainer, controlPoint));
    trainer->writeValue({0x42, 0x01}, controlPoint, WriteType::WithResponse);
    EXPECT_TRUE(mock->waitForLine(std::string("write ") + kTrainerAddress +
                                  " c3b5e005-61f2-4d8e-a4c7-2e9b07d1f356 request 4201"));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count(kControlPoint) == 1; }));
    {
        std::lock_guard<std::mutex> lock(recorder->m);
        ASSERT_EQ(recorder->writes.size(), 1u);
        EXPECT_FALSE(recorder->writes[0].second);
    }
    EXPECT_EQ(controlPoint->value(), (Bytes{0x01, 0x42, 0x01}));

    // Without response: written, never answered.
    trainer->writeValue({0x01, 0x02}, commandPoint, WriteType::WithoutResponse);
    EXPECT_TRUE(mock->waitForLine(std::string("write ") + kTrainerAddress +
                                  " c3b5e00a-61f2-4d8e-a4c7-2e9b07d1f356 command 0102"));
    // A characteristic that neither notifies nor indicates refuses a subscription.
    trainer->setNotifyValue(true, commandPoint);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->notifyStates.size() == 2; }));
    auto notifyStates = recorder->get(&Recorder::notifyStates);
    ASSERT_TRUE(notifyStates[1].second);
    EXPECT_EQ(notifyStates[1].second->code, kErrorRequestNotSupported);
    EXPECT_EQ(recorder->get(&Recorder::writes).size(), 1u);

    // A device BlueZ refuses for good is a failed connection.
    auto locked = scanFor("Locked trainer", std::nullopt);
    ASSERT_TRUE(locked);
    central->connectPeripheral(locked);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->failures.size() == 1; }));
    auto failure = recorder->get(&Recorder::failures)[0];
    EXPECT_EQ(failure.code, kErrorConnectionFailed);
    EXPECT_NE(failure.message.find("org.bluez.Error.NotPermitted"), std::string::npos);
    EXPECT_EQ(locked->state(), PeripheralState::Disconnected);
}

TEST_F(BluezScenario, ALinkThatDropsIsADisconnectionWithAnErrorAndConnectsAgain) {
    struct Case {
        const char* world;
        const char* name;
        const char* address;
        const char* notifying;
    };
    // The strap's GATT objects stay exported over the drop (BlueZ's cache); the trainer's go.
    const Case cases[] = {{"strap.json", "PULSR 1A2B", kStrapAddress, "2A37"},
                          {"trainer.json", "VELDR 5E6F", kTrainerAddress, "2A63"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.world);
        TearDown();
        start(c.world);
        ASSERT_TRUE(waitForState(CentralState::PoweredOn));
        auto p = scanFor(c.name, std::nullopt);
        ASSERT_TRUE(p);
        auto before = connectAndDiscover(p);
        ASSERT_TRUE(before.count(c.notifying));
        ASSERT_TRUE(subscribe(p, before[c.notifying]));
        ASSERT_TRUE(recorder->waitFor([&] { return recorder->count(c.notifying) >= 1; }));

        ASSERT_TRUE(mock->command(std::string("drop ") + c.address));
        ASSERT_TRUE(recorder->waitFor([&] { return recorder->disconnects.size() == 1; }));
        auto disconnect = recorder->get(&Recorder::disconnects)[0];
        ASSERT_TRUE(disconnect);
        EXPECT_EQ(disconnect->code, kErrorConnectionTimeout);
        EXPECT_EQ(p->state(), PeripheralState::Disconnected);
        EXPECT_FALSE(before[c.notifying]->isNotifying());

        // What the transport does next: connect again, discover again, subscribe again.
        auto after = connectAndDiscover(p);
        ASSERT_TRUE(after.count(c.notifying));
        EXPECT_NE(after[c.notifying], before[c.notifying]);  // the objects of the new link
        size_t seen = recorder->counted(c.notifying);
        ASSERT_TRUE(subscribe(p, after[c.notifying]));
        ASSERT_TRUE(recorder->waitFor([&] { return recorder->count(c.notifying) > seen + 1; }));
    }
}

TEST_F(BluezScenario, AdapterPoweredOffAndOn) {
    start("strap.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto strap = scanFor("PULSR 1A2B", std::nullopt);
    ASSERT_TRUE(strap);
    ASSERT_FALSE(connectAndDiscover(strap).empty());

    ASSERT_TRUE(mock->command("power off"));
    ASSERT_TRUE(waitForState(CentralState::PoweredOff));
    // The links end with the radio. BlueZ tells of the lost links before the power state; those
    // are link losses, with an error.
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(central->isScanning());
    for (const auto& error : recorder->get(&Recorder::disconnects))
        EXPECT_TRUE(error && error->code == kErrorConnectionTimeout);
    central->connectPeripheral(strap);  // refused while off

    ASSERT_TRUE(mock->command("power on"));
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);
    size_t reported = recorder->get(&Recorder::discovered).size();
    central->scanForPeripherals(std::nullopt);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->discovered.size() > reported; }));
    ASSERT_FALSE(connectAndDiscover(strap).empty());
    EXPECT_EQ(recorder->get(&Recorder::states),
              (std::vector<CentralState>{CentralState::PoweredOn, CentralState::PoweredOff,
                                         CentralState::PoweredOn}));
}

// Holds a queue until released (at the latest when it goes): what the queue would deliver
// meanwhile waits.
class QueueHold {
  public:
    explicit QueueHold(const std::shared_ptr<platform::DispatchQueue>& queue) {
        auto released = released_.get_future().share();
        queue->async([released] { released.wait_for(10s); });
    }
    ~QueueHold() { release(); }
    void release() {
        if (!done_)
            released_.set_value();
        done_ = true;
    }

  private:
    std::promise<void> released_;
    bool done_ = false;
};

// The central manager's queue reports a power change after the backend made it. A scan or a
// connect asked in between meets the radio as it is: nothing while it is off (nothing that comes
// back with it), done at once when it is on. A second central manager, on a queue of its own,
// tells when the backend made the change.
TEST_F(BluezScenario, WhatIsAskedBeforeTheQueueHearsOfAPowerChangeMeetsTheRadioAsItIs) {
    start("strap.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto strap = scanFor("PULSR 1A2B", std::nullopt);
    ASSERT_TRUE(strap);
    central->stopScan();
    auto witness = std::make_shared<Recorder>();
    witness->queue = platform::DispatchQueue::create("test.bluez.witness");
    auto other = backend->createCentral(witness, witness->queue);
    auto witnessed = [&](CentralState state) {
        return witness->waitFor(
            [&] { return !witness->states.empty() && witness->states.back() == state; });
    };
    ASSERT_TRUE(witnessed(CentralState::PoweredOn));

    {
        QueueHold hold(recorder->queue);
        ASSERT_TRUE(mock->command("power off"));
        ASSERT_TRUE(witnessed(CentralState::PoweredOff));
        central->scanForPeripherals(std::nullopt);
        central->connectPeripheral(strap);
        EXPECT_FALSE(central->isScanning());
    }
    ASSERT_TRUE(waitForState(CentralState::PoweredOff));
    ASSERT_TRUE(mock->command("power on"));
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    ASSERT_TRUE(witnessed(CentralState::PoweredOn));
    EXPECT_FALSE(central->isScanning());
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);
    // The discovery is the other central manager's alone: no scan for every device came back.
    other->scanForPeripherals(std::vector<Uuid>{uuid("180D")});
    EXPECT_TRUE(mock->waitForLine("filter 0000180d-0000-1000-8000-00805f9b34fb le true"));
    other->stopScan();

    ASSERT_TRUE(mock->command("power off"));
    ASSERT_TRUE(waitForState(CentralState::PoweredOff));
    // The witness hears of it on a queue of its own: until it has, its last word is still the
    // "on" of before, which would pass for the coming power-on.
    ASSERT_TRUE(witnessed(CentralState::PoweredOff));
    {
        QueueHold hold(recorder->queue);
        ASSERT_TRUE(mock->command("power on"));
        ASSERT_TRUE(witnessed(CentralState::PoweredOn));
        central->connectPeripheral(strap);
    }
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->connects == 1; }));
    EXPECT_EQ(strap->state(), PeripheralState::Connected);
    EXPECT_EQ(recorder->get(&Recorder::states),
              (std::vector<CentralState>{CentralState::PoweredOn, CentralState::PoweredOff,
                                         CentralState::PoweredOn, CentralState::PoweredOff,
                                         CentralState::PoweredOn}));
}

TEST_F(BluezScenario, WithoutAnAdapterTheRadioIsUnsupportedUntilOneComes) {
    start("no-adapter.json");
    ASSERT_TRUE(waitForState(CentralState::Unsupported));
    central->scanForPeripherals(std::nullopt);  // nothing to scan with
    EXPECT_FALSE(central->isScanning());
    ASSERT_TRUE(mock->command("adapter add"));
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    // An adapter that goes away leaves the radio off (it may come back).
    ASSERT_TRUE(mock->command("adapter remove"));
    ASSERT_TRUE(waitForState(CentralState::PoweredOff));
}

// Two powered adapters hear the same strap. The one in use goes (a USB adapter pulled, reset by
// the kernel, or powered off) while the other stays: the links over it end as on a power-off,
// which the central manager hears at once followed by the power-on of the adapter that is left.
// The scan under way goes on through that one, the strap heard there is the same peripheral with
// the same identifier, and a connection asked right after the power-on is made through it. The
// first adapter coming back changes nothing; the second going then hands back to the first. A
// central manager that only watches the state hears none of it: the radio stayed on.
struct AdapterLoss {
    const char* name;
    const char* loseTheFirst;
    const char* bringTheFirstBack;
};

class BluezAdapterLoss : public BluezScenario, public ::testing::WithParamInterface<AdapterLoss> {};

TEST_P(BluezAdapterLoss, TheAdapterInUseGoingWhileAnotherStaysIsAPowerCycleOntoTheOther) {
    start("two-adapters.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto watcher = std::make_shared<Recorder>();
    watcher->queue = platform::DispatchQueue::create("test.bluez.watcher");
    auto watching = backend->createCentral(watcher, watcher->queue);
    auto strap = scanFor("PULSR 1A2B", std::nullopt);
    ASSERT_TRUE(strap);
    EXPECT_EQ(strap->identifier(), kStrapIdentifier);
    ASSERT_TRUE(mock->waitForLine("discovery on hci0"));
    auto characteristics = connectAndDiscover(strap);
    ASSERT_TRUE(characteristics.count("2A37"));
    ASSERT_TRUE(subscribe(strap, characteristics["2A37"]));
    ASSERT_TRUE(mock->waitForLine(std::string("connected ") + kStrapAddress + " hci0"));
    size_t heard = recorder->get(&Recorder::discovered).size();
    int connects = recorder->get(&Recorder::connects);

    ASSERT_TRUE(mock->command(GetParam().loseTheFirst));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->states.size() == 3; }));
    EXPECT_EQ(recorder->get(&Recorder::states),
              (std::vector<CentralState>{CentralState::PoweredOn, CentralState::PoweredOff,
                                         CentralState::PoweredOn}));
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(characteristics["2A37"]->isNotifying());
    EXPECT_TRUE(central->isScanning());
    strap->setDelegate(recorder);
    central->connectPeripheral(strap);

    EXPECT_TRUE(mock->waitForLine("discovery on hci1"));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->connects > connects; }));
    EXPECT_TRUE(mock->waitForLine(std::string("connected ") + kStrapAddress + " hci1"));
    EXPECT_EQ(strap->state(), PeripheralState::Connected);
    EXPECT_EQ(central->retrievePeripherals({kStrapIdentifier}),
              (std::vector<std::shared_ptr<Peripheral>>{strap}));
    // The scan reports the devices it hears through the new adapter anew; the strap, linked
    // now, no longer advertises, but the speed sensor does.
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->discovered.size() > heard; }));
    central->stopScan();
    characteristics = connectAndDiscover(strap);
    ASSERT_TRUE(characteristics.count("2A37"));
    size_t beats = recorder->counted("2A37");
    ASSERT_TRUE(subscribe(strap, characteristics["2A37"]));
    EXPECT_TRUE(recorder->waitFor([&] { return recorder->count("2A37") > beats; }));

    // A scan under way hears the strap through the first adapter once it is back in use.
    central->scanForPeripherals(std::nullopt);
    connects = recorder->get(&Recorder::connects);
    ASSERT_TRUE(mock->command(GetParam().bringTheFirstBack));
    ASSERT_TRUE(mock->command("adapter remove hci1"));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->states.size() == 5; }));
    EXPECT_EQ(recorder->get(&Recorder::states),
              (std::vector<CentralState>{CentralState::PoweredOn, CentralState::PoweredOff,
                                         CentralState::PoweredOn, CentralState::PoweredOff,
                                         CentralState::PoweredOn}));
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);
    EXPECT_TRUE(central->isScanning());
    central->connectPeripheral(strap);
    EXPECT_TRUE(mock->waitForLine("discovery on hci0"));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->connects > connects; }));
    EXPECT_TRUE(mock->waitForLine(std::string("connected ") + kStrapAddress + " hci0"));
    EXPECT_EQ(strap->identifier(), kStrapIdentifier);
    watcher->queue->sync([] {});
    EXPECT_EQ(watcher->get(&Recorder::states),
              (std::vector<CentralState>{CentralState::PoweredOn}));
    EXPECT_EQ(watching->state(), CentralState::PoweredOn);
}

INSTANTIATE_TEST_SUITE_P(Ways, BluezAdapterLoss,
                         ::testing::Values(AdapterLoss{"Pulled", "adapter remove hci0",
                                                       "adapter add hci0"},
                                           AdapterLoss{"PoweredOff", "power off", "power on"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BluezRadio, WithoutBluezTheRadioIsUnsupported) {
    installBluezRadio();
    {
        SystemBusAddress nowhere("unix:path=/nonexistent/system_bus_socket");
        std::string error;
        EXPECT_FALSE(BluezBackend::open(&error));
        EXPECT_NE(error.find("no system bus"), std::string::npos) << error;
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    SystemBusAddress address(bus.address());
    std::string error;
    EXPECT_FALSE(BluezBackend::open(&error));
    EXPECT_NE(error.find("org.bluez does not answer"), std::string::npos) << error;

    ::testing::internal::CaptureStderr();
    auto backend = selectBackend(nullptr);
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(backend, nullBackend());
    EXPECT_NE(log.find("No Bluetooth LE radio: org.bluez does not answer"), std::string::npos)
        << log;
    setSystemRadioLoader(nullptr);
}

// A test stopped by a sanitizer or a crash runs no destructor: the daemon it started ends all the
// same, instead of holding its socket and the test's output open (CTest would wait on that output
// until the test's time-out, and the daemon would run on after CI).
TEST(BluezPrivateBus, EndsWithTheThreadThatStartedIt) {
    std::unique_ptr<PrivateBus> bus;
    std::thread([&] { bus = std::make_unique<PrivateBus>(); }).join();
    ASSERT_TRUE(bus->ok()) << bus->error();
    // The daemon is this process's child: it stays a zombie, its id ours, until the bus reaps it.
    int handle = static_cast<int>(syscall(SYS_pidfd_open, bus->pid(), 0));
    if (handle < 0 && errno == ENOSYS)
        GTEST_SKIP() << "no pidfd_open";
    ASSERT_GE(handle, 0) << std::strerror(errno);
    pollfd ended{handle, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 20000), 1) << "the daemon outlived the thread that started it";
    close(handle);
}

TEST_F(BluezScenario, BluezLeavingIsAResetAndALostBusIsNoRadio) {
    start("strap.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto strap = scanFor("PULSR 1A2B", std::nullopt);
    ASSERT_TRUE(strap);
    ASSERT_FALSE(connectAndDiscover(strap).empty());

    mock->stop();
    ASSERT_TRUE(waitForState(CentralState::Resetting));
    EXPECT_EQ(strap->state(), PeripheralState::Disconnected);

    mock = std::make_unique<MockBluez>(*bus, mockWorld("strap.json"));
    ASSERT_TRUE(mock->ok());
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));

    bus->stop();
    ASSERT_TRUE(waitForState(CentralState::Unsupported));
    // Nothing works, nothing breaks.
    central->scanForPeripherals(std::nullopt);
    central->connectPeripheral(strap);
    EXPECT_TRUE(central->retrievePeripherals({kStrapIdentifier}).size() <= 1);
}

TEST_F(BluezScenario, ServicesSaidResolvedBeforeTheirObjectsAreStillFound) {
    start("early-resolve.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto sensor = scanFor("SPDCAD 3C4D", std::vector<Uuid>{uuid("1816")});
    ASSERT_TRUE(sensor);
    auto characteristics = connectAndDiscover(sensor);
    EXPECT_EQ(characteristics.size(), 2u);
    ASSERT_TRUE(characteristics.count("2A5B"));
    ASSERT_TRUE(subscribe(sensor, characteristics["2A5B"]));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count("2A5B") >= 1; }));
}

TEST_F(BluezScenario, AlreadyConnectedWhileTheDeviceSaysNotConnectedIsRetried) {
    // BlueZ answers the first two connects with AlreadyConnected while the device's Connected
    // property stays false: no link is up, so the connect is made again until one is.
    start("already-connected.json");
    ASSERT_TRUE(waitForState(CentralState::PoweredOn));
    auto strap = scanFor("PULSR 1A2B", std::vector<Uuid>{uuid("180D")});
    ASSERT_TRUE(strap);
    strap->setDelegate(recorder);
    central->connectPeripheral(strap);
    ASSERT_TRUE(mock->waitForLine(std::string("connected ") + kStrapAddress));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->connects == 1; }));
    EXPECT_EQ(mock->linesStartingWith(std::string("connect ") + kStrapAddress).size(), 3u);
    EXPECT_TRUE(recorder->get(&Recorder::failures).empty());

    // The link that is reported is a live one: its services come and notify.
    strap->discoverServices(std::nullopt);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->serviceAnswers == 1; }));
    ASSERT_EQ(strap->services().size(), 1u);
    strap->discoverCharacteristics(std::nullopt, strap->services()[0]);
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->characteristicAnswers == 1; }));
    auto characteristics = strap->services()[0]->characteristics();
    ASSERT_EQ(characteristics.size(), 1u);
    ASSERT_TRUE(subscribe(strap, characteristics[0]));
    ASSERT_TRUE(recorder->waitFor([&] { return recorder->count("2A37") >= 1; }));
}

// The process exits while the bus's I/O thread may still be reading a signal. What sdbus-c++
// makes on the first value read (which may come only after the connection started) is still
// there until that thread has ended. The child runs this test alone, so that its first value is
// the one read here; it uses the parent's bus (a daemon it started would outlive a crash).
TEST(BluezBusConnectionDeathTest, ExitEndsTheIOThreadBeforeTheBusLibraryItReads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inChild = "SW_TEST_EXIT_ON_PARENTS_BUS";
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<SystemBusAddress> address;
    if (!std::getenv(inChild)) {
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->ok()) << bus->error();
        address = std::make_unique<SystemBusAddress>(bus->address());
        setenv(inChild, "1", 1);
    }
    EXPECT_EXIT(
        {
            std::string error;
            auto connection = BusConnection::openSystemBus(&error);
            if (!connection)
                std::_Exit(2);
            // The thread's last turn reads a value, as a signal that comes then would.
            connection->setExitWork([] { sdbus::Variant late(std::string("at exit")); });
            connection->start({}, {}, {});
            sdbus::Variant first(std::string("after the start"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(inChild);
}
