// Device information and battery values, byte for byte.

#include <gtest/gtest.h>

#include "VLConnector/sensors/VLBTLEBatteryService.h"
#include "VLConnector/sensors/VLBTLEDeviceInfoService.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<platform::ble::Characteristic> characteristic(const char* uuid, Bytes value) {
    auto c = std::make_shared<platform::ble::Characteristic>(
        *platform::ble::Uuid::fromString(uuid), platform::ble::kPropertyRead,
        std::weak_ptr<platform::ble::Service>{});
    c->setValue(std::move(value));
    return c;
}

TEST(DeviceInfoService, StringsAndSystemId) {
    VLBTLEDeviceInfoService info;
    EXPECT_EQ(info.ullSystemId(), UINT64_MAX);
    EXPECT_EQ(info.firmwareRevision(), std::nullopt);
    struct {
        const char* uuid;
        Bytes value;
    } updates[] = {
        {"2A29", {'A', 'c', 'm', 'e'}},
        {"2A24", {'M', '1'}},
        {"2A25", {0xC3, 0xA9}},                 // "é", valid UTF-8
        {"2A27", {0xC3, 0x28}},                 // malformed: no string
        {"2A28", {0xED, 0xA0, 0x80}},           // a surrogate: no string
        {"2A26", {0x00, '2', '.', '1', 0x00}},  // NULs trimmed from both ends
        {"2A23", {0x11, 0, 0, 0, 0, 0, 0, 0x88}},
    };
    for (const auto& u : updates)
        info.peripheralDidUpdateValueForCharacteristic(nullptr, characteristic(u.uuid, u.value),
                                                       nullptr);
    EXPECT_EQ(info.manufacturerName(), "Acme");
    EXPECT_EQ(info.modelNumber(), "M1");
    EXPECT_EQ(info.serialNumber(), "\xC3\xA9");
    EXPECT_EQ(info.hardwareRevision(), std::nullopt);
    EXPECT_EQ(info.softwareRevision(), std::nullopt);
    EXPECT_EQ(info.firmwareRevision(), "2.1");
    EXPECT_EQ(info.ullSystemId(), 0x8800000000000011ULL);

    // A short System ID changes nothing; an error changes nothing.
    info.peripheralDidUpdateValueForCharacteristic(nullptr, characteristic("2A23", {1, 2, 3}),
                                                   nullptr);
    EXPECT_EQ(info.ullSystemId(), 0x8800000000000011ULL);
    platform::ble::Error error{2, "read not permitted"};
    info.peripheralDidUpdateValueForCharacteristic(nullptr, characteristic("2A29", {'X'}), &error);
    EXPECT_EQ(info.manufacturerName(), "Acme");

    VLBTLECommonData common;
    info.configureCommonData(common);
    EXPECT_EQ(common.manufacturerName(), "Acme");
    EXPECT_EQ(common.firmwareRevision(), "2.1");
    EXPECT_EQ(common.systemId(), 0x8800000000000011ULL);
}

template <class T>
std::shared_ptr<T> decoded(const char* uuid, Bytes value) {
    auto decoder = VLCharacteristicDecoder::make<T>();
    decoder->setCharacteristic(characteristic(uuid, std::move(value)));
    decoder->decodeCharacteristicDataUsingLock();
    return decoder;
}

TEST(BatteryDecoders, LevelStateOfOneByteKeepsThePowerState) {
    platform::ManualRuntime runtime;
    auto state = decoded<VLBatteryLevelStateCh>("2A1B", {40, 0b01'10'11'00});
    EXPECT_EQ(state->ucBatteryLevel(), 40);
    EXPECT_EQ(state->ucBatteryPowerState(), 0b01'10'11'00);
    state->characteristic()->setValue(Bytes{30});
    EXPECT_TRUE(state->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(state->ucBatteryLevel(), 30);
    EXPECT_EQ(state->ucBatteryPowerState(), 0b01'10'11'00);

    // No value: NO, nothing changes.
    auto empty = decoded<VLBatteryLevelCh>("2A19", {});
    EXPECT_FALSE(empty->hasData());
    EXPECT_EQ(empty->ucBatteryLevel(), 255);
    auto level = decoded<VLBatteryLevelCh>("2A19", {77, 1});
    EXPECT_TRUE(level->hasData());
    EXPECT_EQ(level->ucBatteryLevel(), 77);
    EXPECT_EQ(decoded<VLBatteryPowerStateCh>("2A1A", {0xE4})->ucBatteryPowerState(), 0xE4);
}

TEST(BatteryService, WithoutDecodersReportsUnknownLevelAndZeroState) {
    VLBTLEBatteryService battery;
    VLBTLECommonData common;
    battery.configureCommonData(common);
    EXPECT_EQ(common.batteryLevel(), 255);
    EXPECT_EQ(common.batteryPowerState(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

}  // namespace
