// ANT discovery: the scan channel's device records and the discovery's device records, on the
// simulated chip.

#include <gtest/gtest.h>

#include "VLConnector/ant/discovery/VLANTDiscovery.h"
#include "VLConnector/ant/radio/tests/AntTestSupport.h"

namespace {

VLAntMessageBuffer flagged(uint8_t deviceType, uint16_t number, uint8_t transmission) {
    VLAntMessageBuffer b{};
    b[1] = 0xA3;
    b[11] = 0x80;
    b[12] = static_cast<uint8_t>(number);
    b[13] = static_cast<uint8_t>(number >> 8);
    b[14] = deviceType;
    b[15] = transmission;
    return b;
}

struct Reports : VLAntScanChannelDelegate {
    std::vector<VLAntDeviceInfo> seen;
    void antScanChannelDidDiscoverDevice(VLAntScanChannel&, const VLAntDeviceInfo& d) override {
        seen.push_back(d);
    }
};

TEST(AntScanChannel, RepeatsAreReportedAndKeptOnce) {
    platform::ManualRuntime runtime;
    auto reports = std::make_shared<Reports>();
    VLAntScanChannel scan(nullptr);
    scan.setScanChannelDelegate(reports);
    const auto strap = flagged(120, 0x0102, 1);
    const auto unknown = flagged(99, 7, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(scan.processEvent(0xA3, &strap));
        EXPECT_TRUE(scan.processEvent(0xA3, &unknown));
    }
    ASSERT_EQ(reports->seen.size(), 4u);
    EXPECT_EQ(reports->seen[0].sensorType(), VL_SENSORTYPE_HEARTRATE);
    EXPECT_EQ(reports->seen[0].deviceIdString(), "258");
    EXPECT_EQ(reports->seen[1].sensorType(), VL_SENSORTYPE_NONE);
    // An unknown device never equals a record, but its repeats do not pile up.
    EXPECT_EQ(scan.discoveredDevices().size(), 2u);
    const auto broadcast = dataBuffer({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(scan.processEvent(0x9A, &broadcast));
}

TEST(AntDiscovery, RecordOfADeviceSeen) {
    platform::ManualRuntime runtime;
    auto info = VLDeviceInformationForANTDevice(120, 1, 0x0102);
    EXPECT_EQ(info->UUID(), "FFFFFFFF-0078-0001-0102-FFFFFFFFFFFF");
    EXPECT_EQ(info->deviceIdentifier(), "258");
    EXPECT_EQ(info->networkType(), VL_NETWORKTYPE_ANTPLUS);
    ASSERT_TRUE(info->supportedSensorTypes());
    EXPECT_EQ(*info->supportedSensorTypes(), std::vector<VLSensorType>{VL_SENSORTYPE_HEARTRATE});
    EXPECT_TRUE(VLDeviceInformationForANTDevice(99, 1, 5)->dummyDevice());
}

TEST(AntDiscovery, ScanOfTheWorldAndCancel) {
    RadioStack stack(8);
    ASSERT_TRUE(stack.openAndWaitReady());
    auto controller = stack.controller;
    auto discovery = std::make_shared<VLANTDiscovery>([controller] { return controller; });
    discovery->discoverSensorTypes({}, VL_NETWORKTYPE_ANTPLUS);
    ASSERT_TRUE(stack.pumpUntil([&] { return discovery->discoveredDevices().size() == 4; }));
    auto strap = discovery->discoveredDevice("FFFFFFFF-0078-0001-04D2-FFFFFFFFFFFF");
    ASSERT_TRUE(strap);
    EXPECT_EQ(strap->deviceIdentifier(), "1234");
    EXPECT_GT(strap->signalStrength(), 0.0);
    stack.pumpFor(3000);
    EXPECT_EQ(discovery->discoveredDevices().size(), 4u);  // heard regularly: kept
    discovery->cancelDiscovery();
    EXPECT_FALSE(controller->isDiscovering());
    EXPECT_EQ(stack.connector.cancels, 1);
}

TEST(AntDiscovery, NothingWhileAntIsNotReady) {
    platform::ManualRuntime runtime;
    auto discovery = std::make_shared<VLANTDiscovery>([] { return nullptr; });
    discovery->discoverSensorTypes({}, VL_NETWORKTYPE_ANTPLUS);
    runtime.advanceSeconds(2);
    EXPECT_TRUE(discovery->discoveredDevices().empty());
    EXPECT_FALSE(discovery->antController());
    discovery->cancelDiscovery();
}

}  // namespace
