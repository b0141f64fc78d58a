// The ANT+ common pages, the type maps and UUID, the response queue and the master broadcast.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLAntDeviceMaster.h"
#include "VLConnector/ant/profiles/VLFitnessEquipmentSensor.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

struct CommonCase {
    const char* name;
    Page page;
    float voltage;
    int32_t status;
    uint32_t operatingTime;
};

TEST(CommonPages, BatteryPageTable) {
    const CommonCase cases[] = {
        {"invalid voltage, status 1, 2 s resolution",
         {82, 0xFF, 0x01, 0x10, 0x00, 0x00, 0x00, 0x9F},
         -1.0f,
         1,
         32},
        {"16 s resolution", {82, 0xFF, 0x01, 0x10, 0x00, 0x00, 0x80, 0x23}, 3.5f, 2, 256},
        {"reserved status reads 0", {82, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x63}, 3.0f, 0, 0},
    };
    for (const auto& c : cases) {
        VLFitnessEquipmentSensor device;
        const auto b = dataBuffer(c.page);
        EXPECT_TRUE(device.processMessage(&b)) << c.name;
        VLCommonData common;
        device.configureCommonData(common);
        EXPECT_FLOAT_EQ(common.batteryVoltage(), c.voltage) << c.name;
        EXPECT_EQ(common.batteryStatus(), c.status) << c.name;
        EXPECT_EQ(common.operatingTime(), c.operatingTime) << c.name;
    }
}

TEST(CommonPages, ManufacturerAndProductPages) {
    VLFitnessEquipmentSensor device;
    const auto p80 = dataBuffer({80, 0xFF, 0xFF, 3, 0x20, 0x01, 0x34, 0x12});
    const auto p81 = dataBuffer({81, 0xFF, 0xFF, 7, 0x78, 0x56, 0x34, 0x12});
    EXPECT_TRUE(device.processMessage(&p80));
    EXPECT_TRUE(device.processMessage(&p81));
    VLCommonData common;
    device.configureCommonData(common);
    EXPECT_EQ(common.hardwareVersion(), 3);
    EXPECT_EQ(common.manufacturerId(), 0x0120);
    EXPECT_EQ(common.modelNumber(), 0x1234);
    EXPECT_EQ(common.softwareVersion(), 7);
    EXPECT_EQ(common.serialNumberLower(), 0x5678);
    EXPECT_EQ(common.serialNumberUpper(), 0x1234);

    device.reset();
    device.configureCommonData(common);
    EXPECT_EQ(common.manufacturerId(), 0);
    EXPECT_FLOAT_EQ(common.batteryVoltage(), -1.0f);
    EXPECT_EQ(device.ucCommandSequenceRx(), 255);
}

TEST(TypeMaps, SensorTypesDeviceTypesSubtypesAndUUID) {
    EXPECT_EQ(VLAntDevice::deviceTypeFromSensorType(VL_SENSORTYPE_BIKE_POWER), 11);
    EXPECT_EQ(VLAntDevice::deviceTypeFromSensorType(VL_SENSORTYPE_GLUCOSE), 23);
    EXPECT_EQ(VLAntDevice::deviceTypeFromSensorType(0x3), 0);  // combinations have none
    EXPECT_EQ(VLAntDevice::sensorTypeFromDeviceType(4), VL_SENSORTYPE_HEARTRATE);
    EXPECT_EQ(VLAntDevice::sensorTypeFromDeviceType(120), VL_SENSORTYPE_HEARTRATE);
    EXPECT_EQ(VLAntDevice::sensorTypeFromDeviceType(99), VL_SENSORTYPE_NONE);
    EXPECT_EQ(VLAntDevice::sensorSubtypeFromTransmissionType(0x55, VL_SENSORTYPE_BIKE_POWER),
              VL_SENSOR_SUBTYPE_VELDR);
    EXPECT_EQ(VLAntDevice::sensorSubtypeFromTransmissionType(0x55, VL_SENSORTYPE_HEARTRATE),
              VL_SENSOR_SUBTYPE_NONE);
    EXPECT_EQ(VLAntDevice::transmissionTypeForSensorSubtype(VL_SENSOR_SUBTYPE_STAGES), 0x55);
    EXPECT_EQ(VLAntDevice::transmissionTypeForSensorSubtype(VL_SENSOR_SUBTYPE_VELDR), 0xA5);
    EXPECT_EQ(VLAntDevice::UUIDForANTDeviceWithDeviceType(120, 1, 0x1234),
              "FFFFFFFF-0078-0001-1234-FFFFFFFFFFFF");
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntDeviceMaster>(
                    VLAntDevice::sensorForSensorType(VL_SENSORTYPE_FOOTPOD, 1)) == nullptr);
    EXPECT_NE(VLAntDevice::sensorForSensorType(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_SUUNTO),
              nullptr);
}

// A queue whose radio records what it was handed, and how each message ended.
struct QueueOnARadio {
    VLResponseQueue queue;
    std::vector<VLResponseQueue::Message> written;
    std::vector<std::pair<uint8_t, bool>> ended;  // first byte, acknowledged
    bool takes = true;
    // Called by the radio as it takes a message, before the write returns (a fast radio).
    std::function<void()> whileWriting;

    QueueOnARadio() {
        queue.setWriter([this](uint8_t, const VLResponseQueue::Message& m) {
            written.push_back(m);
            if (whileWriting)
                std::exchange(whileWriting, {})();
            return takes;
        });
    }
    bool send(uint8_t first) {
        return queue.send({first, 2, 3, 4, 5, 6, 7, 8}, [this, first](bool acknowledged) {
            ended.emplace_back(first, acknowledged);
        });
    }
    void event(uint8_t code) {
        const auto b = eventBuffer(code);
        queue.processEvent(code, &b);
    }
    std::vector<uint8_t> firsts() const {
        std::vector<uint8_t> f;
        for (const auto& m : written)
            f.push_back(m[0]);
        return f;
    }
};

// The radio tells an acknowledgement or a failure without saying of which message: one message
// is on its way at a time, a failure sends only it again, and its end is its own.
TEST(ResponseQueue, OneMessageIsOnItsWayAtATimeAndEndsWithItsOwnEvent) {
    platform::ManualRuntime runtime;
    using Ends = std::vector<std::pair<uint8_t, bool>>;
    QueueOnARadio q;
    EXPECT_TRUE(q.send(1));
    EXPECT_TRUE(q.send(2));
    EXPECT_TRUE(q.send(3));
    EXPECT_EQ(q.firsts(), (std::vector<uint8_t>{1}));
    q.event(0x06);
    q.event(VL_ANT_EVENT_NO_ACK_RESULT);
    EXPECT_EQ(q.firsts(), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_TRUE(q.ended.empty());
    q.event(0x05);
    EXPECT_EQ(q.ended, (Ends{{1, true}}));
    EXPECT_EQ(q.firsts(), (std::vector<uint8_t>{1, 1, 1, 2}));
    EXPECT_EQ(q.queue.count(), 2u);
    // A closed channel ends the one on its way, not acknowledged; the next goes.
    q.event(0x07);
    EXPECT_EQ(q.ended, (Ends{{1, true}, {2, false}}));
    q.event(0x05);
    EXPECT_EQ(q.ended, (Ends{{1, true}, {2, false}, {3, true}}));
    EXPECT_TRUE(q.queue.isEmpty());
    // With nothing on its way, an event is nobody's.
    q.event(0x05);
    EXPECT_EQ(q.ended.size(), 3u);
    EXPECT_EQ(q.firsts(), (std::vector<uint8_t>{1, 1, 1, 2, 3}));
}

// A message the far side never confirms is sent again a bounded number of times, then given
// up, whether the failures come at once or after waits; the next then goes, with resends of its
// own.
TEST(ResponseQueue, AMessageNeverConfirmedIsGivenUpAfterItsResends) {
    platform::ManualRuntime runtime;
    QueueOnARadio q;
    q.send(1);
    q.send(2);
    for (int i = 0; i < VLResponseQueue::kMaxResends; ++i) {
        q.event(i % 2 ? VL_ANT_EVENT_NO_ACK_RESULT : 0x06);
        ASSERT_TRUE(q.ended.empty()) << "given up after " << i + 1 << " failures";
    }
    EXPECT_EQ(q.written.size(), 1u + VLResponseQueue::kMaxResends);
    q.event(0x06);
    EXPECT_EQ(q.ended, (std::vector<std::pair<uint8_t, bool>>{{1, false}}));
    EXPECT_EQ(q.written.back()[0], 2);
    for (int i = 0; i < VLResponseQueue::kMaxResends; ++i)
        q.event(0x06);
    EXPECT_EQ(q.ended.size(), 1u);
    EXPECT_EQ(q.queue.count(), 1u);
}

// A message the radio does not take ends there: sent at once, the send says NO (and nothing is
// told); waiting behind another, it is told not acknowledged and the next goes. An end the radio
// tells before the write returned is the message's own, and the next goes from there.
TEST(ResponseQueue, AMessageTheRadioDoesNotTakeEndsThereAndAFastEndIsItsOwn) {
    platform::ManualRuntime runtime;
    using Ends = std::vector<std::pair<uint8_t, bool>>;
    {
        QueueOnARadio q;
        q.takes = false;
        EXPECT_FALSE(q.send(1));
        EXPECT_TRUE(q.ended.empty());
        EXPECT_TRUE(q.queue.isEmpty());
    }
    {
        QueueOnARadio q;
        q.send(1);
        q.send(2);
        q.send(3);
        q.takes = false;
        q.event(0x05);  // 1 through; 2 not taken, then 3 not taken either
        EXPECT_EQ(q.ended, (Ends{{1, true}, {2, false}, {3, false}}));
        EXPECT_TRUE(q.queue.isEmpty());
    }
    {
        QueueOnARadio q;
        q.whileWriting = [&] { q.event(0x05); };
        EXPECT_TRUE(q.send(1));
        EXPECT_EQ(q.ended, (Ends{{1, true}}));
        EXPECT_TRUE(q.queue.isEmpty());
        EXPECT_TRUE(q.send(2));
        EXPECT_EQ(q.firsts(), (std::vector<uint8_t>{1, 2}));
        q.event(0x05);
        EXPECT_EQ(q.ended, (Ends{{1, true}, {2, true}}));
    }
}

class RecordingMaster : public VLAntDeviceMaster {
  public:
    std::vector<uint8_t> pages;
    bool broadcastPage(uint8_t page) override {
        pages.push_back(page);
        return true;
    }
};

TEST(MasterBroadcast, CommonPagesComeTwiceEveryPeriod) {
    platform::ManualRuntime runtime;
    auto master = std::make_shared<RecordingMaster>();
    EXPECT_TRUE(master->startBroadcast());
    runtime.advance(std::chrono::milliseconds(250 * 400));
    std::vector<size_t> at;
    std::vector<uint8_t> common;
    for (size_t i = 0; i < master->pages.size(); ++i) {
        if (master->pages[i] != VLAntDeviceMaster::kNoPage) {
            at.push_back(i);
            common.push_back(master->pages[i]);
        }
    }
    ASSERT_GE(common.size(), 6u);
    EXPECT_EQ(at[0], 121u);  // message 0 is never a slot
    EXPECT_EQ(at[1], 122u);
    EXPECT_EQ(std::vector<uint8_t>(common.begin(), common.begin() + 6),
              (std::vector<uint8_t>{80, 80, 81, 81, 82, 82}));
    EXPECT_TRUE(master->stopBroadcast());
    EXPECT_FALSE(master->stopBroadcast());

    auto only81 = std::make_shared<RecordingMaster>();
    only81->setSendCommonPage(80, false);
    only81->setSendCommonPage(82, false);
    only81->startBroadcast();
    runtime.advance(std::chrono::milliseconds(250 * 500));
    for (uint8_t p : only81->pages)
        EXPECT_TRUE(p == VLAntDeviceMaster::kNoPage || p == 81);
    only81->stopBroadcast();
    const auto& page80 = master->commonPage(80);
    EXPECT_EQ(page80[4], VL_ANT_MANUFACTURER_ID & 0xFF);
    EXPECT_EQ(master->commonPage(82),
              (std::array<uint8_t, 8>{82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF}));
}

}  // namespace
