// The device object's processor table, minimum firmware table, bridge transport choice and the
// controller's proximity tables.

#include <gtest/gtest.h>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEController.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"

namespace {

class PlainProcessor : public VLBTLEServiceProcessor {};

class SerialProcessor : public VLBTLEServiceProcessor, public VLSerialTransferTransportDelegate {
  public:
    void transportConnected() override {}
    void transportDisconnected(bool) override {}
    bool isTransportAvailible() const override { return available; }
    bool available = true;
};

class FirmwareProcessor : public VLBTLEServiceProcessor, public VLBTLEFirmwareServiceLink {
  public:
    bool isFirmwareCharacteristicAvailable() const override { return true; }
    bool isDeviceInfoReady() const override { return true; }
    bool isDeviceInfoAvailable() const override { return info.has_value(); }
    std::optional<VLFirmwareDeviceInfo> pstDeviceInfo() const override { return info; }
    void clearCharacteristicProcessors() override {}
    void checkFirmwareUpdateStatus(const std::string&) override {}
    std::optional<VLFirmwareDeviceInfo> info;
};

struct DeviceObject : ::testing::Test {
    void SetUp() override {
        for (uint16_t n : {0x1818, 0x1802, 0x180D})
            VLBTLEServiceProcessorRegistry::registerProcessor(
                n, [] { return std::make_shared<PlainProcessor>(); });
        VLBTLEServiceProcessorRegistry::registerProcessor(
            0xEE03, [] { return std::make_shared<SerialProcessor>(); });
        VLBTLEServiceProcessorRegistry::registerProcessor(
            0xEE01, [] { return std::make_shared<FirmwareProcessor>(); });
    }
    void TearDown() override {
        for (uint16_t n : {0x1818, 0x1802, 0x180D, 0xEE03, 0xEE01})
            VLBTLEServiceProcessorRegistry::unregisterProcessor(n);
    }
    static std::string service(uint16_t n) { return VLUUIDServices::stringFromServiceEnum(n); }
};

TEST_F(DeviceObject, SisterServicesShareOneProcessor) {
    auto power = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_BIKE_POWER, 0);
    auto primary = power->primaryDataService();
    ASSERT_TRUE(primary);
    EXPECT_EQ(power->addServiceProcessorForServiceUUID(service(0x1818)), primary);
    EXPECT_EQ(power->addServiceProcessorForServiceUUID(service(0x1900)), primary);

    auto proximity = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_PROXIMITY, 0);
    auto linkLoss = proximity->primaryDataService();
    ASSERT_TRUE(linkLoss);
    EXPECT_EQ(proximity->addServiceProcessorForServiceUUID(service(0x1803)), linkLoss);
    EXPECT_EQ(proximity->addServiceProcessorForServiceUUID(service(0x1804)), linkLoss);

    // No class for the GAP services or for a service outside the catalogue.
    EXPECT_FALSE(power->addServiceProcessorForServiceUUID(service(0x1800)));
    EXPECT_FALSE(power->addServiceProcessorForServiceUUID("D0611E78-BBB4-4591-A5F8-487910AE4366"));
    power->prepareForDelete();
    proximity->prepareForDelete();
}

TEST_F(DeviceObject, MinimumFirmwareByDeviceInfoRecordOrByName) {
    auto power = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_BIKE_POWER, 0);
    EXPECT_EQ(power->getMinimumFirmwareVersion(), std::nullopt);
    auto firmware = std::static_pointer_cast<FirmwareProcessor>(
        power->addServiceProcessorForServiceUUID(service(0xEE01)));
    ASSERT_TRUE(firmware);
    firmware->info = VLFirmwareDeviceInfo{.productId = 1, .hardwareVersion = 1};
    EXPECT_EQ(power->getMinimumFirmwareVersion(), "1.0.23");
    firmware->info->productId = 3;
    EXPECT_EQ(power->getMinimumFirmwareVersion(), "1.0.0");
    firmware->info->productId = 2;
    EXPECT_EQ(power->getMinimumFirmwareVersion(), std::nullopt);

    auto heart = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    EXPECT_EQ(heart->getMinimumFirmwareVersion(), std::nullopt);
    power->prepareForDelete();
    heart->prepareForDelete();
}

TEST_F(DeviceObject, SerialDataTransferServiceIsTheBridgeTransportWhenAvailable) {
    auto device = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    EXPECT_EQ(device->transportForAntBridge(), nullptr);
    auto serial = std::static_pointer_cast<SerialProcessor>(
        device->addServiceProcessorForServiceUUID(service(0xEE03)));
    ASSERT_TRUE(serial);
    EXPECT_EQ(device->transportForAntBridge().get(),
              static_cast<VLSerialTransferTransportDelegate*>(serial.get()));
    serial->available = false;
    EXPECT_EQ(device->transportForAntBridge(), nullptr);
    device->prepareForDelete();
}

TEST_F(DeviceObject, OnlyBluetoothSensorTypesGetADevice) {
    EXPECT_TRUE(VLBTLEDevice::sensorForSensorType(VL_SENSORTYPE_DISPLAY, nullptr, {}));
    EXPECT_FALSE(VLBTLEDevice::sensorForSensorType(VL_SENSORTYPE_BIKE_SPEED, nullptr, {}));
    EXPECT_FALSE(VLBTLEDevice::sensorForSensorType(VL_SENSORTYPE_HEARTRATE | 0x1, nullptr, {}));
}

TEST(ProximityTables, RangeForRSSIAndLimitForLevel) {
    struct {
        double rssi;
        int32_t range;
    } ranges[] = {{-76, 10}, {-75, 9}, {-36, 2}, {-35, 1}, {-1, 1}, {0, 10}, {127, 10}};
    for (const auto& r : ranges)
        EXPECT_EQ(VLBTLEController::proxmityRangeForRSSI(r.rssi), r.range) << r.rssi;
    EXPECT_EQ(VLBTLEController::proxmityRangeForRSSI(std::nullopt), 10);
    EXPECT_EQ(VLBTLEController::rssiLimitFromProximity(2), -35.0f);
    EXPECT_EQ(VLBTLEController::rssiLimitFromProximity(10), -75.0f);
    EXPECT_EQ(VLBTLEController::rssiLimitFromProximity(0), 0.0f);
    EXPECT_EQ(VLBTLEController::rssiLimitFromProximity(11), 0.0f);
}

}  // namespace
