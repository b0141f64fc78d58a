// The ANT+ common pages, the type maps and UUID, the response queue and the master broadcast.

#include <gtest/gtest.h>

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

TEST(ResponseQueue, ObjectsLeaveOnlyWhenSentAndAllMatchesResend) {
    platform::ManualRuntime runtime;
    VLResponseQueue queue;
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    queue.addResponseMessage(payload, 0, 0x01, 0x4F);
    queue.addResponseMessage(payload, 0, 0x01, 0x4F);
    runtime.advanceSeconds(3);
    const auto failed = eventBuffer(0x06);
    EXPECT_FALSE(queue.processEvent(0x06, &failed));
    EXPECT_EQ(queue.count(), 2u);
    const auto noResult = eventBuffer(VL_ANT_EVENT_NO_ACK_RESULT);
    EXPECT_FALSE(queue.processEvent(VL_ANT_EVENT_NO_ACK_RESULT, &noResult));
    EXPECT_EQ(queue.count(), 2u);
    const auto sent = eventBuffer(0x05);
    EXPECT_TRUE(queue.processEvent(0x05, &sent));
    EXPECT_TRUE(queue.isEmpty());
}

// A message the far side never confirms is sent again a bounded number of times, then given
// up, whether the failures come at once or after waits.
TEST(ResponseQueue, AMessageNeverConfirmedIsGivenUpAfterItsResends) {
    platform::ManualRuntime runtime;
    VLResponseQueue queue;
    const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    queue.addResponseMessage(payload, 0, 0x01, 0x4F);
    const auto failed = eventBuffer(0x06);
    const auto noResult = eventBuffer(VL_ANT_EVENT_NO_ACK_RESULT);
    for (int i = 0; i < VLResponseObject::kMaxResends; ++i) {
        EXPECT_FALSE(queue.processEvent(0x06, i % 2 ? &noResult : &failed)) << i;
        ASSERT_EQ(queue.count(), 1u) << "given up after " << i + 1 << " failures";
    }
    EXPECT_FALSE(queue.processEvent(0x06, &failed));
    EXPECT_TRUE(queue.isEmpty());
    // A message added afterwards has resends of its own.
    queue.addResponseMessage(payload, 0, 0x01, 0x4F);
    EXPECT_FALSE(queue.processEvent(0x06, &failed));
    EXPECT_EQ(queue.count(), 1u);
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
