#include <gtest/gtest.h>

#include <chrono>

#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace {

using namespace std::chrono_literals;
using platform::ble::AdvertisementData;
using platform::ble::Uuid;

constexpr const char* kId = "5B1E3C70-0D2A-4F43-9E61-7A2C1B0D9E01";

struct NoEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

Uuid uuid(const char* text) {
    return *Uuid::fromString(text);
}

class DeviceInformationBTLE : public ::testing::Test {
  protected:
    void SetUp() override { VLDeviceInformation::setNetworkSupport({}); }
    void TearDown() override {
        VLDeviceInformation::setNetworkSupport({});
        VLBTLEDevice::setSubTypeResolver({});
    }

    // A peripheral of the simulated radio named `name`, offering `services` once connected.
    std::shared_ptr<platform::ble::Peripheral> peripheral(std::optional<std::string> name,
                                                          std::vector<Uuid> services = {}) {
        sim::ble::PeripheralSpec spec;
        spec.identifier = kId;
        spec.name = std::move(name);
        for (const auto& s : services)
            spec.services.push_back({s, {}});
        world->addPeripheral(spec);
        central = world->createCentral(events, nullptr);
        return central->retrievePeripherals({kId}).at(0);
    }

    static AdvertisementData advertising(std::optional<std::string> name,
                                         std::vector<Uuid> services) {
        AdvertisementData ad;
        ad.localName = std::move(name);
        ad.serviceUuids = std::move(services);
        return ad;
    }

    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoEvents> events = std::make_shared<NoEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
};

using Types = std::optional<std::vector<VLSensorType>>;

TEST_F(DeviceInformationBTLE, RecordFromAnAdvertisement) {
    struct Case {
        const char* label;
        std::optional<std::string> peripheralName;
        AdvertisementData advertisement;
        std::string name;
        std::string manufacturer;
        std::optional<std::string> productKey;
        Types types;
    };
    const Case cases[] = {
        {"unknown name, heart rate", "peripheral name",
         advertising("Nobody's strap", {uuid("180D")}), "Nobody's strap", "", std::nullopt,
         Types{{0x20}}},
        {"name from the peripheral when the advertisement has none", "PULSR 1A2B",
         advertising(std::nullopt, {uuid("180D")}), "PULSR", "Kestivo", "VLProductKeyKestivoPULSR",
         Types{{0x20}}},
        {"services that give no sensor type", std::nullopt, advertising("Gadget", {uuid("FFF0")}),
         "Gadget - DUMMY", "", std::nullopt, std::nullopt},
        {"no name at all", std::nullopt, advertising(std::nullopt, {uuid("180D")}),
         "(null) - DUMMY", "", std::nullopt, std::nullopt},
        {"4iiii strap is heart rate only", std::nullopt,
         advertising("Viiiiva1A2B", {uuid("180D"), uuid("1816")}), "Viiiiva1A2B",
         "4iiii Innovations", "VLProductKey4iiiiViiiiva", Types{{0x20}}},
        {"Timex watch is a display", std::nullopt, advertising("TIMEX 00AF", {uuid("180D")}),
         "TIMEX 00AF", "Timex", "VLProductKeyTimexM054", Types{{0x800000}}},
        {"heart rate and speed cadence, lowest bit first", std::nullopt,
         advertising("Combo", {uuid("1816"), uuid("180D")}), "Combo", "", std::nullopt,
         Types{{0x8, 0x20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = peripheral(c.peripheralName);
        auto info = VLDeviceInformationBTLE::deviceInfoWithPeripherial(p, &c.advertisement);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name(), c.name);
        EXPECT_EQ(info->manufacturer(), c.manufacturer);
        EXPECT_EQ(info->productKey(), c.productKey);
        EXPECT_EQ(info->supportedSensorTypes(), c.types);
        EXPECT_EQ(info->rawName(),
                  c.advertisement.localName ? c.advertisement.localName : c.peripheralName);
        EXPECT_EQ(info->networkType(), VL_NETWORKTYPE_BTLE);
        EXPECT_EQ(info->deviceIdentifier(), kId);
        EXPECT_EQ(info->UUID(), kId);
        EXPECT_FALSE(info->connected());
        EXPECT_EQ(info->lastUpdate(), platform::Clock::wallNow());
    }
}

TEST_F(DeviceInformationBTLE, RecordOfAConnectedPeripheralUsesItsDiscoveredServices) {
    auto p = peripheral("Speedy", {uuid("1816")});
    central->connectPeripheral(p);
    runtime.advance(100ms);
    p->discoverServices(std::nullopt);
    runtime.advance(20ms);

    auto info = VLDeviceInformationBTLE::deviceInfoWithPeripherial(p, nullptr);
    EXPECT_TRUE(info->connected());
    EXPECT_EQ(info->name(), "Speedy");
    EXPECT_EQ(info->supportedSensorTypes(), (Types{{0x8}}));
    EXPECT_EQ(VLDeviceInformationBTLE::deviceInfoWithPeripherial(nullptr, nullptr), nullptr);
}

TEST_F(DeviceInformationBTLE, SignalStrengthFromRSSI) {
    struct Case {
        std::optional<double> rssi;
        double strength;
    };
    const Case cases[] = {
        {-50, 0.7}, {-80, 0.1}, {-35, 1.0}, {-1, 1.0},  {-36, 0.9},
        {-75, 0.2}, {10, 0.1},  {0, 0.0},   {127, 0.5}, {std::nullopt, 0.5},
    };
    for (const auto& c : cases) {
        VLDeviceInformation info;
        info.setSignalStrength(0.5);
        VLDeviceInformationBTLE::updateBTLESignalStrengthWithRSSI(info, c.rssi);
        EXPECT_DOUBLE_EQ(info.signalStrength(), c.strength) << c.rssi.value_or(-999);
    }
}

TEST_F(DeviceInformationBTLE, FoldsDeviceInformationAndBattery) {
    VLDeviceInformation info;
    VLBTLECommonData data;
    data.setFirmwareRevision("1.2.3.a");
    data.setSerialNumber("SN-1");
    data.setHardwareRevision("HW2");
    data.setManufacturerName("Maker");
    data.setBatteryPowerState({0, 0, 0, 2});
    VLDeviceInformationBTLE::updateWithBTLECommonData(info, &data);
    EXPECT_EQ(info.firmwareVersion(), "1.2.3");
    EXPECT_EQ(info.serialNumber(), "SN-1");
    EXPECT_EQ(info.hardwareVersion(), "HW2");
    EXPECT_EQ(info.manufacturer(), "Maker");
    EXPECT_DOUBLE_EQ(info.batteryLevel(), 1.0);  // no level: the critical-level field decides

    // A firmware the record already begins with stays; serial and maker are kept; a level wins.
    data.setFirmwareRevision("1.2");
    data.setSerialNumber("SN-2");
    data.setHardwareRevision("");
    data.setManufacturerName("Other");
    data.setBatteryLevel(42);
    VLDeviceInformationBTLE::updateWithBTLECommonData(info, &data);
    EXPECT_EQ(info.firmwareVersion(), "1.2.3");
    EXPECT_EQ(info.serialNumber(), "SN-1");
    EXPECT_EQ(info.hardwareVersion(), "HW2");
    EXPECT_EQ(info.manufacturer(), "Maker");
    EXPECT_DOUBLE_EQ(info.batteryLevel(), 0.42);

    data.setFirmwareRevision("2.0.0.b");
    VLDeviceInformationBTLE::updateWithBTLECommonData(info, &data);
    EXPECT_EQ(info.firmwareVersion(), "2.0.0");

    VLDeviceInformation critical;
    data.setBatteryLevel(255);
    data.setBatteryPowerState({0, 0, 0, 3});
    VLDeviceInformationBTLE::updateWithBTLECommonData(critical, &data);
    EXPECT_DOUBLE_EQ(critical.batteryLevel(), 0.1);
    data.setBatteryPowerState({0, 0, 0, 1});
    VLDeviceInformation unknown;
    VLDeviceInformationBTLE::updateWithBTLECommonData(unknown, &data);
    EXPECT_DOUBLE_EQ(unknown.batteryLevel(), -1.0);
    VLDeviceInformationBTLE::updateWithBTLECommonData(unknown, nullptr);
}

TEST_F(DeviceInformationBTLE, SensorTypesFromAMask) {
    EXPECT_EQ(VLDeviceInformationBTLE::supportedSensorTypesArrayFromSensorTypesMask(0),
              std::nullopt);
    EXPECT_EQ(VLDeviceInformationBTLE::supportedSensorTypesArrayFromSensorTypesMask(
                  static_cast<int32_t>(0x80000021u)),
              (Types{{0x1, 0x20, static_cast<int32_t>(0x80000000u)}}));
}

TEST_F(DeviceInformationBTLE, InstallKeepsTheAntHooksAndFeedsTheDeviceObject) {
    VLDeviceInformationNetworkSupport ant;
    ant.antDeviceInformation = [](VLSensorType, uint8_t, uint16_t) {
        return std::make_shared<VLDeviceInformation>();
    };
    VLDeviceInformation::setNetworkSupport(ant);
    VLDeviceInformationBTLE::install();

    auto support = VLDeviceInformation::networkSupport();
    EXPECT_TRUE(support.antDeviceInformation);
    EXPECT_TRUE(support.btleDeviceInformation);
    EXPECT_EQ(VLBTLEDevice::sensorSubTypeFromDeviceName("VELDR SNAP 0001"), 12);

    VLDeviceInformation info;
    info.updateBTLESignalStrengthWithRSSI(-50);
    EXPECT_DOUBLE_EQ(info.signalStrength(), 0.7);
}

// What the record reads of a Bluetooth LE connection.
struct FakeConnection : VLDeviceInformationSource {
    std::shared_ptr<VLGenericDevice> device;
    std::shared_ptr<VLBTLECommonData> common = std::make_shared<VLBTLECommonData>();

    bool isValid() const override { return true; }
    bool hasValidParams() const override { return true; }
    VLSensorType sensorType() const override { return VL_SENSORTYPE_HEARTRATE; }
    VLNetworkType networkType() const override { return VL_NETWORKTYPE_BTLE; }
    uint16_t deviceNumber() const override { return 0; }
    uint8_t transmissionType() const override { return 0; }
    std::string deviceUUIDString() const override { return kId; }
    bool isBTLEConnection() const override { return true; }
    VLSensorConnectionStatus connectionStatus() const override {
        return VL_SENSOR_CONNECTION_STATUS_CONNECTED;
    }
    bool isConnected() const override { return true; }
    float signalEfficiency() const override { return -50; }
    std::shared_ptr<VLGenericDevice> getDevice() const override { return device; }
    std::shared_ptr<VLBTLECommonData> getBTLECommonData() const override { return common; }
    std::shared_ptr<VLCommonData> getANTCommonData() const override { return nullptr; }
};

TEST_F(DeviceInformationBTLE, RecordOfAConnectionComesFromItsDeviceObjectsPeripheral) {
    VLDeviceInformationBTLE::install();
    FakeConnection connection;
    EXPECT_EQ(VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(connection), nullptr);

    auto p = peripheral("PULSR 00A1", {uuid("180D")});
    central->connectPeripheral(p);
    runtime.advance(100ms);
    p->discoverServices(std::nullopt);
    runtime.advance(20ms);
    auto device = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    device->configurePeripheral(p);
    connection.device = device;
    connection.common->setManufacturerName("From the device");
    connection.common->setFirmwareRevision("3.1.4");

    auto info = VLDeviceInformation::discoveryDeviceInfoWithSensorConnection(connection);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->deviceIdentifier(), kId);
    EXPECT_EQ(info->name(), "PULSR");
    EXPECT_EQ(info->manufacturer(), "Kestivo");  // the table's maker stays
    EXPECT_EQ(info->firmwareVersion(), "3.1.4");
    EXPECT_EQ(info->supportedSensorTypes(), (Types{{0x20}}));
    EXPECT_TRUE(info->connected());
    EXPECT_DOUBLE_EQ(info->signalStrength(), 0.7);
    device->prepareForDelete();
}

}  // namespace
