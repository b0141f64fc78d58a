#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "sim/ble/World.h"

// The radio on real threads: the central's queue has a worker thread and the test calls from
// its own. Waits are bounded; nothing sleeps.

using namespace std::chrono_literals;
using namespace sim::ble;
using namespace platform::ble;

namespace {

struct Waiter : CentralManagerDelegate, PeripheralDelegate {
    std::mutex m;
    std::condition_variable cv;
    bool poweredOn = false;
    std::shared_ptr<Peripheral> found;
    bool connected = false;
    int services = 0;
    int characteristics = 0;
    int values = 0;
    int answers = 0;

    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 5s, pred);
    }
    void changed() { cv.notify_all(); }

    void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>& c) override {
        std::lock_guard<std::mutex> lock(m);
        poweredOn = c->state() == CentralState::PoweredOn;
        changed();
    }
    void centralManagerDidDiscoverPeripheral(const std::shared_ptr<CentralManager>&,
                                             const std::shared_ptr<Peripheral>& p,
                                             const AdvertisementData&, int) override {
        std::lock_guard<std::mutex> lock(m);
        found = p;
        changed();
    }
    void centralManagerDidConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                            const std::shared_ptr<Peripheral>&) override {
        std::lock_guard<std::mutex> lock(m);
        connected = true;
        changed();
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>&, const Error*) override {
        std::lock_guard<std::mutex> lock(m);
        ++services;
        changed();
    }
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<Peripheral>&,
                                              const std::shared_ptr<Service>&,
                                              const Error*) override {
        std::lock_guard<std::mutex> lock(m);
        ++characteristics;
        changed();
    }
    void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<Peripheral>&,
                                                   const std::shared_ptr<Characteristic>& c,
                                                   const Error*) override {
        std::lock_guard<std::mutex> lock(m);
        if (c->uuid() == *Uuid::fromString("2A37"))
            ++values;
        if (c->uuid() == *Uuid::fromString("2A55"))
            ++answers;
        changed();
    }
};

}  // namespace

TEST(SimRadioRealTime, NotificationsAndAnswersFlowOnAWorkerQueue) {
    auto world = World::create();
    world->setLatency(1ms);
    world->setConnectLatency(2ms);
    world->setAdvertisingInterval(5ms);
    PeripheralSpec p;
    p.identifier = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
    p.name = "FAST";
    p.advertisement.serviceUuids = {*Uuid::fromString("180D")};
    p.services = {
        {*Uuid::fromString("180D"),
         {{*Uuid::fromString("2A37"), kPropertyNotify, {}, NotifyScript{5ms, {{0, 60}}, {}}},
          {*Uuid::fromString("2A55"), kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}}};
    AnswerRule rule;
    rule.written = *Uuid::fromString("2A55");
    rule.notify = *Uuid::fromString("2A55");
    rule.value = {0x10, 0x01, 0x01};
    p.answers.push_back(rule);
    world->addPeripheral(p);

    auto waiter = std::make_shared<Waiter>();
    auto queue = platform::DispatchQueue::create("test.real.btle");
    auto central = world->createCentral(waiter, queue);
    ASSERT_TRUE(waiter->waitFor([&] { return waiter->poweredOn; }));
    central->scanForPeripherals(std::nullopt);
    ASSERT_TRUE(waiter->waitFor([&] { return waiter->found != nullptr; }));
    central->stopScan();
    auto peripheral = waiter->found;
    peripheral->setDelegate(waiter);
    central->connectPeripheral(peripheral);
    ASSERT_TRUE(waiter->waitFor([&] { return waiter->connected; }));
    peripheral->discoverServices(std::nullopt);
    ASSERT_TRUE(waiter->waitFor([&] { return waiter->services == 1; }));
    auto service = peripheral->services().at(0);
    peripheral->discoverCharacteristics(std::nullopt, service);
    ASSERT_TRUE(waiter->waitFor([&] { return waiter->characteristics == 1; }));
    auto measurement = service->characteristics().at(0);
    auto controlPoint = service->characteristics().at(1);
    peripheral->setNotifyValue(true, measurement);
    peripheral->setNotifyValue(true, controlPoint);
    // Writes from this thread while notifications arrive on the worker.
    for (int i = 0; i < 20; ++i) {
        peripheral->writeValue({0x01}, controlPoint, WriteType::WithResponse);
    }
    ASSERT_TRUE(waiter->waitFor([&] { return waiter->values >= 5 && waiter->answers >= 20; }));
    central->cancelPeripheralConnection(peripheral);
    EXPECT_EQ(world->writes().size(), 20u);
    central.reset();
    EXPECT_FALSE(world->hasLink(p.identifier));
}
