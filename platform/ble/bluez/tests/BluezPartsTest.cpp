// The pieces of the BlueZ backend that need no bus: identifiers, error mapping, the mirror.

#include <gtest/gtest.h>

#include "platform/ble/bluez/BluezBackend.h"
#include "platform/ble/bluez/BluezErrors.h"
#include "platform/ble/bluez/DeviceIdentifier.h"
#include "platform/ble/bluez/ObjectMirror.h"

using namespace platform::ble;
using namespace platform::ble::bluez;

TEST(BluezIdentifier, NameBasedUuidOfTheAddresses) {
    // RFC 4122 version 5: the DNS namespace and "www.example.com".
    const std::array<uint8_t, 16> dns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    EXPECT_EQ(nameBasedUuid(dns, "www.example.com"), "2ED6657D-E927-568B-95E1-2665A8AEA6A2");

    auto id = deviceIdentifier("00:1A:7D:DA:71:01", "C4:7C:8D:6A:11:01");
    EXPECT_EQ(id, "7D14D798-1D84-5E60-888A-5EAF4A8F275B");
    EXPECT_EQ(deviceIdentifier("00:1a:7d:da:71:01", "c4:7c:8d:6a:11:01"), id);
    // The same device through another adapter is another peripheral.
    EXPECT_EQ(deviceIdentifier("00:1A:7D:DA:71:02", "C4:7C:8D:6A:11:01"),
              "B5B3F452-900E-5554-BC46-7A58C44B84C9");
    EXPECT_TRUE(canonicalIdentifier(id));
}

TEST(BluezErrors, NamesBecomeTheCodesOfTheCentralRole) {
    struct Case {
        Operation operation;
        const char* name;
        const char* message;
        int code;
    };
    const Case cases[] = {
        {Operation::Read, "org.bluez.Error.NotPermitted", "Read not permitted",
         kErrorReadNotPermitted},
        {Operation::Write, "org.bluez.Error.NotPermitted", "Write not permitted",
         kErrorWriteNotPermitted},
        {Operation::Write, "org.bluez.Error.NotAuthorized", "", kErrorInsufficientAuthentication},
        {Operation::Notify, "org.bluez.Error.NotSupported", "", kErrorRequestNotSupported},
        {Operation::Write, "org.bluez.Error.InvalidValueLength", "",
         kErrorInvalidAttributeValueLength},
        {Operation::Write, "org.bluez.Error.InProgress", "", kErrorOperationInProgress},
        {Operation::Read, "org.bluez.Error.Failed", "Not connected", kErrorNotConnected},
        {Operation::Read, "org.bluez.Error.NotConnected", "", kErrorNotConnected},
        {Operation::Read, "org.freedesktop.DBus.Error.UnknownObject", "", kErrorNotConnected},
        {Operation::Read, "org.bluez.Error.Failed", "Operation failed", kErrorOperationFailed},
        {Operation::Connect, "org.bluez.Error.Failed", "le-connection-abort-by-local",
         kErrorConnectionFailed},
        {Operation::Connect, "org.freedesktop.DBus.Error.NoReply", "", kErrorConnectionTimeout},
        {Operation::Read, "org.freedesktop.DBus.Error.ServiceUnknown", "", kErrorRadioUnavailable},
        {Operation::Connect, "org.bluez.Error.NotReady", "", kErrorRadioUnavailable},
    };
    for (const auto& c : cases) {
        auto error = errorFromBluez(c.operation, c.name, c.message);
        EXPECT_EQ(error.code, c.code) << c.name << " " << c.message;
        EXPECT_NE(error.message.find(c.name), std::string::npos) << error.message;
    }
    // BlueZ's own text is kept, made safe for a line.
    auto error = errorFromBluez(Operation::Read, "org.bluez.Error.Failed", "bad\nline\x01");
    EXPECT_NE(error.message.find("bad?line?"), std::string::npos) << error.message;

    EXPECT_EQ(classifyConnectError("org.bluez.Error.Failed"), ConnectFailure::Retry);
    EXPECT_EQ(classifyConnectError("org.freedesktop.DBus.Error.NoReply"), ConnectFailure::Retry);
    EXPECT_EQ(classifyConnectError("org.bluez.Error.InProgress"), ConnectFailure::Retry);
    EXPECT_EQ(classifyConnectError("org.freedesktop.DBus.Error.UnknownObject"),
              ConnectFailure::WaitForDevice);
    EXPECT_EQ(classifyConnectError("org.bluez.Error.NotPermitted"), ConnectFailure::Fail);
    EXPECT_EQ(classifyConnectError("org.bluez.Error.AuthenticationFailed"), ConnectFailure::Fail);
}

TEST(BluezMirror, KeepsWhatBluezSaysAndIgnoresValuesOfOtherTypes) {
    ObjectMirror mirror;
    const std::string device = "/org/bluez/hci0/dev_C4_7C_8D_6A_11_01";
    mirror.addInterfaces(
        device, {{kDeviceInterface,
                  {{"Name", sdbus::Variant(std::string("PULSR 1A2B"))},
                   {"RSSI", sdbus::Variant(int16_t(-52))},
                   {"UUIDs", sdbus::Variant(
                                 std::vector<std::string>{"0000180D-0000-1000-8000-00805F9B34FB"})},
                   {"ManufacturerData", sdbus::Variant(std::map<uint16_t, sdbus::Variant>{
                                            {0x0D5D, sdbus::Variant(Bytes{1, 2})},
                                            {0x0001, sdbus::Variant(std::string("not bytes"))}})},
                   {"Connected", sdbus::Variant(int32_t(1))}}}});
    const auto* record = mirror.device(device);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->address, "C4:7C:8D:6A:11:01");  // from the path when not given
    EXPECT_EQ(record->adapter, "/org/bluez/hci0");
    EXPECT_EQ(record->name, "PULSR 1A2B");
    EXPECT_EQ(record->rssi, -52);
    EXPECT_EQ(record->uuids, std::vector<std::string>{"0000180d-0000-1000-8000-00805f9b34fb"});
    EXPECT_EQ(record->manufacturerData, (std::map<uint16_t, Bytes>{{0x0D5D, {1, 2}}}));
    EXPECT_FALSE(record->connected);  // an int32 is not the documented boolean

    // Discovery stopped: the RSSI goes, the last value stays.
    auto names = mirror.changeProperties(device, kDeviceInterface, {}, {"RSSI"});
    EXPECT_EQ(names, std::set<std::string>{"RSSI"});
    EXPECT_FALSE(mirror.device(device)->rssi);
    EXPECT_EQ(mirror.device(device)->lastRssi, -52);

    const std::string service = device + "/service000a";
    const std::string characteristic = service + "/char000c";
    mirror.addInterfaces(service, {{kGattServiceInterface,
                                    {{"UUID", sdbus::Variant(std::string("0000180d-0000-1000-"
                                                                         "8000-00805f9b34fb"))}}}});
    mirror.addInterfaces(characteristic,
                         {{kGattCharacteristicInterface,
                           {{"UUID", sdbus::Variant(std::string("00002a37-0000-1000-8000-"
                                                                "00805f9b34fb"))},
                            {"Flags", sdbus::Variant(std::vector<std::string>{"notify"})}}}});
    EXPECT_EQ(mirror.servicesOf(device), std::vector<std::string>{service});
    EXPECT_EQ(mirror.characteristicsOf(service), std::vector<std::string>{characteristic});
    mirror.changeProperties(characteristic, kGattCharacteristicInterface,
                            {{"Value", sdbus::Variant(Bytes{0x00, 0x48})}}, {});
    EXPECT_EQ(mirror.characteristic(characteristic)->value, (Bytes{0x00, 0x48}));

    // Objects of interfaces not tracked are left alone; removal takes only what was there.
    EXPECT_TRUE(mirror.addInterfaces("/other", {{"org.example.Thing", {}}}).empty());
    EXPECT_EQ(mirror.removeInterfaces(service, {kGattServiceInterface, kBatteryInterface}),
              std::vector<std::string>{kGattServiceInterface});
    EXPECT_TRUE(mirror
                    .changeProperties("/nothing", kDeviceInterface,
                                      {{"Connected", sdbus::Variant(true)}}, {})
                    .empty());
}

TEST(BluezUuidText, IsTheFullLowerCaseForm) {
    EXPECT_EQ(bluezUuidText(Uuid::from16(0x180D)), "0000180d-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(bluezUuidText(*Uuid::fromString("C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356")),
              "c3b5e005-61f2-4d8e-a4c7-2e9b07d1f356");
}
