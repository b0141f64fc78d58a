#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/tests/SimFixture.h"

using namespace btletest;

namespace {

class ValueDecoder : public VLCharacteristicDecoder {
  public:
    explicit ValueDecoder(int v) : value(v) {}
    int value;
};

struct TestData : VLSensorData {
    std::vector<int> values;
};

// Copies every readable decoder's value into the snapshot.
class TestProcessor : public VLBTLEServiceProcessor {
  public:
    std::shared_ptr<VLSensorData> getData() override {
        auto data = std::make_shared<TestData>();
        for (const auto& d : dataCharacteristics()) {
            if (!isDecoderReadable(d.get()))
                continue;
            data->values.push_back(static_cast<ValueDecoder&>(*d).value);
        }
        return data;
    }
};

std::vector<int> snapshotValues(VLBTLEServiceProcessor& p) {
    auto data = std::dynamic_pointer_cast<TestData>(p.getDataUsingLock());
    return data ? data->values : std::vector<int>{};
}

}  // namespace

TEST(ServiceProcessor, BaseDefaults) {
    SimFixture sim;
    VLBTLEServiceProcessor base;
    EXPECT_FALSE(base.getData());
    EXPECT_FALSE(base.getDataUsingLock());  // no decoders: no lock taken
    EXPECT_FALSE(base.getRawDataUsingLock());

    auto service = sim.peripheral->services().at(0);
    EXPECT_TRUE(base.startUpdatingForService(service, sim.peripheral));
    EXPECT_EQ(base.btlePeripheral(), sim.peripheral);
    EXPECT_FALSE(base.startUpdatingForService(service, nullptr));
    EXPECT_FALSE(base.btlePeripheral());
    base.startUpdatingForService(service, sim.peripheral);
    base.clearObsoletePeripheral();
    EXPECT_FALSE(base.btlePeripheral());

    auto delegate = std::make_shared<VLBTLEServiceDelegate>();
    base.setServiceDelegate(delegate);
    base.prepareForDelete();
    EXPECT_FALSE(base.serviceDelegate());
}

TEST(ServiceProcessor, ConnectionProcessIsDoneAtTheFirstValueUpdate) {
    SimFixture sim;
    VLBTLEServiceProcessor p;
    auto c = sim.characteristic("2A19");
    p.peripheralDidUpdateNotificationStateForCharacteristic(sim.peripheral, c, nullptr);
    EXPECT_FALSE(p.isConnectionProcessDone());
    p.peripheralDidUpdateValueForCharacteristic(sim.peripheral, c, nullptr);
    EXPECT_TRUE(p.isConnectionProcessDone());
    p.peripheralDidUpdateNotificationStateForCharacteristic(sim.peripheral, c, nullptr);
    EXPECT_TRUE(p.isConnectionProcessDone());  // once done, it stays done
}

TEST(ServiceProcessor, SnapshotLeavesOutADecoderWhoseLockIsBusy) {
    platform::ManualRuntime runtime;
    TestProcessor p;
    auto first = VLCharacteristicDecoder::make<ValueDecoder>(1);
    auto second = VLCharacteristicDecoder::make<ValueDecoder>(2);
    p.addDataCharacteristic(first);
    p.addDataCharacteristic(second);
    EXPECT_EQ(snapshotValues(p), (std::vector<int>{1, 2}));

    // Another thread decodes into the second decoder while the snapshot is built.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread decoding([&] {
        second->lockBeforeTimeout(1.0);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        second->unlock();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    EXPECT_EQ(snapshotValues(p), (std::vector<int>{1}));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    decoding.join();

    // Only the locks that were taken were released: both can be taken again.
    EXPECT_TRUE(first->lockBeforeTimeout(1.0));
    first->unlock();
    EXPECT_EQ(snapshotValues(p), (std::vector<int>{1, 2}));
}
