// The device object's processor table, minimum firmware table, bridge transport choice and the
// controller's proximity tables.

#include <gtest/gtest.h>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/tests/SimFixture.h"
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

namespace {

// A heart-rate strap with the Generic Access service, connected on the manual clock.
sim::ble::PeripheralSpec strapWithGenericAccess() {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = btletest::kPeripheralId;
    p.name = "STRAP";
    p.rssi = -52;
    p.services = {{*Uuid::fromString("1800"),
                   {{*Uuid::fromString("2A00"), kPropertyRead, {}, std::nullopt},
                    {*Uuid::fromString("2A01"), kPropertyRead, {}, std::nullopt}}}};
    return p;
}

}  // namespace

// Generic Access values as the device gives them: the appearance is a 16-bit field, the name
// UTF-8 text; what is neither is not taken as one.
TEST_F(DeviceObject, GenericAccessValuesAreTakenOnlyWhenWellFormed) {
    btletest::SimFixture sim(strapWithGenericAccess());
    auto device = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    device->configurePeripheral(sim.peripheral);
    auto deliver = [&](const char* uuid, btletest::Bytes value) {
        auto c = sim.characteristic(uuid);
        c->setValue(std::move(value));
        device->peripheralDidUpdateValueForCharacteristic(sim.peripheral, c, nullptr);
    };
    EXPECT_EQ(device->appearance(), 0xFFFF);  // not read yet
    deliver("2A01", {0x41, 0x03});
    EXPECT_EQ(device->appearance(), 0x0341);
    deliver("2A01", {0x40});  // half a field: what was read stays
    EXPECT_EQ(device->appearance(), 0x0341);
    deliver("2A01", {});  // nothing known
    EXPECT_EQ(device->appearance(), 0);

    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        btletest::Bytes bytes;
        std::string name;
    } names[] = {
        {{'S', 'T', 'R', 'A', 'P'}, "STRAP"},
        {{'G', 0xC3, 0xBC, 'r', 't', 'e', 'l'}, "G\xC3\xBCrtel"},
        {{'A', 0xFF, 'B'}, "A" + bad + "B"},    // a byte that starts no character
        {{'A', 0xC3}, "A" + bad},               // a character cut short
        {{0xED, 0xA0, 0x80}, bad + bad + bad},  // a surrogate
    };
    for (const auto& c : names) {
        deliver("2A00", c.bytes);
        EXPECT_EQ(device->deviceName(), c.name);
    }
    device->prepareForDelete();
}

// A signal is only what a link has: without one the device answers the "no signal" value
// (-1), not the last RSSI it saw.
TEST_F(DeviceObject, NoSignalWithoutALink) {
    btletest::SimFixture sim(strapWithGenericAccess());
    auto device = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    EXPECT_EQ(device->signalEfficiency(), -1.0f);  // no peripheral
    device->configurePeripheral(sim.peripheral);
    sim.runtime.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(device->signalEfficiency(), -52.0f);
    sim.world->dropLink(btletest::kPeripheralId);
    sim.runtime.advance(std::chrono::milliseconds(100));
    ASSERT_FALSE(VL_isConnected(sim.peripheral));
    EXPECT_EQ(device->signalEfficiency(), -1.0f);
    sim.connect();
    EXPECT_EQ(device->signalEfficiency(), -52.0f);
    device->prepareForDelete();
}
