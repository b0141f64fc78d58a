// The firmware service's binding, routing and device-object answers.

#include <gtest/gtest.h>

#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"

using namespace fwtest;

namespace {

struct DeviceSide : VLBTLEServiceDelegate {
    std::vector<bool> deviceInfoReplies;
    void btleServiceDidReceiveDeviceInfoResponse(VLBTLEServiceProcessor&, bool ok) override {
        deviceInfoReplies.push_back(ok);
    }
};

}  // namespace

TEST(FirmwareService, CommandsAnswerNoBeforeBinding) {
    FirmwareFixture f({}, false);
    auto& s = *f.service;
    EXPECT_EQ(s.sensorType(), VL_SENSORTYPE_NONE);
    EXPECT_FALSE(s.isFirmwareCharacteristicAvailable());
    EXPECT_FALSE(s.isDeviceInfoReady());
    EXPECT_FALSE(s.isDeviceInfoAvailable());
    EXPECT_FALSE(s.pstDeviceInfo());
    EXPECT_FALSE(s.sendRebootRequest());
    EXPECT_FALSE(s.sendEnableDebugRequest());
    EXPECT_FALSE(s.sendDebugCommand(1, {}));
    EXPECT_FALSE(s.sendDeviceInfoRequest());
    EXPECT_FALSE(s.updateFirmware("/tmp/none", true));
    EXPECT_FALSE(s.sendReadFirmwareVersionRequest());
    EXPECT_FALSE(s.sendShutdown());
    EXPECT_FALSE(
        s.sendConnectionConfirmForRole(1, "mac", "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C21", "app"));
    EXPECT_TRUE(f.world->writes().empty());
}

TEST(FirmwareService, BindingAsksForDeviceInfoAndRebindingReplacesEveryDecoder) {
    FirmwareFixture f;
    auto& s = *f.service;
    EXPECT_TRUE(s.isFirmwareCharacteristicAvailable());
    ASSERT_TRUE(s.debugCh());
    ASSERT_TRUE(s.connectionControlPointCh());
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"20 7A 3D"}));
    // Indications of the firmware control point, notifications of the other two.
    EXPECT_TRUE(f.characteristic(0xE002)->isNotifying());
    EXPECT_TRUE(f.characteristic(0xE004)->isNotifying());
    EXPECT_TRUE(f.characteristic(0xE009)->isNotifying());
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"cp available"}));

    auto firmware = s.firmwareCh();
    auto debug = s.debugCh();
    auto connection = s.connectionControlPointCh();
    EXPECT_TRUE(s.startUpdatingForService(f.gattService(), f.peripheral));
    f.runtime.runUntilIdle();
    EXPECT_NE(s.firmwareCh(), firmware);
    EXPECT_NE(s.debugCh(), debug);
    EXPECT_NE(s.connectionControlPointCh(), connection);
    EXPECT_EQ(firmware->firmwareDelegate(), nullptr);
    EXPECT_EQ(connection->delegate(), nullptr);
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"20 7A 3D", "20 7A 3D"}));

    EXPECT_FALSE(s.startUpdatingForService(f.gattService(), nullptr));
}

TEST(FirmwareService, MissingOrDisabledConnectionControlPointIsReported) {
    {
        FirmwareFixture f({.withConnectionControlPoint = false});
        EXPECT_FALSE(f.service->connectionControlPointCh());
        EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"cp not available"}));
        f.service->startUpdatingForService(f.gattService(), f.peripheral);
        EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"cp not available"}));
    }
    VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery([] { return true; });
    {
        FirmwareFixture f;
        EXPECT_FALSE(f.service->connectionControlPointCh());
        EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"cp not available"}));
    }
    VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery({});
}

TEST(FirmwareService, AConnectionControlPointThatCannotBeSubscribedIsNotAvailable) {
    struct Case {
        const char* name;
        DeviceOptions options;
    } cases[] = {
        {"the device refuses the subscription",
         {.connectionControlPointRefusesSubscription = true}},
        {"the characteristic cannot notify", {.connectionControlPointNotifies = false}},
    };
    for (const auto& c : cases) {
        FirmwareFixture f(c.options);
        EXPECT_TRUE(f.service->connectionControlPointCh()) << c.name;
        EXPECT_FALSE(f.characteristic(0xE009)->isNotifying()) << c.name;
        EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"cp not available"})) << c.name;
    }
}

TEST(FirmwareService, DeviceInfoReplyReachesTheDeviceObjectAndTheFirmwareCheck) {
    FirmwareFixture f;
    auto device = std::make_shared<DeviceSide>();
    f.service->setServiceDelegate(device);
    f.takeEvents();

    f.service->checkFirmwareUpdateStatus("1.2.3");
    f.deviceSends(0xE002, hex("01 20 02"));  // a failed reply still makes the info ready
    EXPECT_EQ(device->deviceInfoReplies, std::vector<bool>{false});
    EXPECT_TRUE(f.service->isDeviceInfoReady());
    f.service->checkFirmwareUpdateStatus("1.2.3");

    f.deviceSends(0xE002, hex("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 01"));
    EXPECT_EQ(device->deviceInfoReplies, (std::vector<bool>{false, true}));
    ASSERT_TRUE(f.service->sendReadFirmwareVersionRequest());
    f.deviceSends(0xE002, hex("01 21 02"));  // not a device-info reply
    EXPECT_EQ(device->deviceInfoReplies.size(), 2u);
    f.service->checkFirmwareUpdateStatus("2.0.1");
    auto info = f.service->pstDeviceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->productId, 0x1234);

    auto events = f.takeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "check legacy=YES version=1.2.3 info=- name=GLANX 1234");
    EXPECT_EQ(events[1], "check legacy=YES version=1.2.3 info=- name=GLANX 1234");
    EXPECT_EQ(events[2], "version none");
    EXPECT_EQ(events[3], "check legacy=NO version=2.0.1 info=1234070356780102 name=GLANX 1234");
}

TEST(FirmwareService, ConnectionProcessIsDoneWhenFirmwareIndicationsAreOn) {
    FirmwareFixture f({}, false);
    auto& s = *f.service;
    s.startUpdatingForService(f.gattService(), f.peripheral);
    auto fw = f.characteristic(0xE002), debug = f.characteristic(0xE004);
    platform::ble::Error error{1, "failed"};
    EXPECT_FALSE(s.isConnectionProcessDoneNowBecauseCharacteristic(fw, true, false, nullptr));
    EXPECT_FALSE(s.isConnectionProcessDoneNowBecauseCharacteristic(fw, false, true, &error));
    EXPECT_FALSE(s.isConnectionProcessDoneNowBecauseCharacteristic(debug, false, true, nullptr));
    EXPECT_TRUE(s.isConnectionProcessDoneNowBecauseCharacteristic(fw, false, true, nullptr));
    f.runtime.advance(100ms);
    EXPECT_TRUE(s.isConnectionProcessDone());
}

TEST(FirmwareService, DebugDataGoesToTheDebugDelegateWhole) {
    FirmwareFixture f;
    f.takeEvents();
    Bytes twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = static_cast<uint8_t>(i);
    f.deviceSends(0xE004, twenty);
    f.deviceSends(0xE004, hex("AA"));
    f.deviceSends(0xE004, {});
    EXPECT_EQ(f.takeEvents(),
              (std::vector<std::string>{"debug data [" + hex(twenty) + "]", "debug data [AA]"}));
}

TEST(FirmwareService, PrepareForDeleteLetsGoOfDelegatesAndDecoders) {
    FirmwareFixture f;
    auto firmware = f.service->firmwareCh();
    f.service->prepareForDelete();
    EXPECT_FALSE(f.service->firmwareDelegate());
    EXPECT_FALSE(f.service->debugDelegate());
    EXPECT_FALSE(f.service->connectionDelegate());
    EXPECT_FALSE(f.service->firmwareCh());
    EXPECT_FALSE(f.service->debugCh());
    EXPECT_FALSE(f.service->connectionControlPointCh());
    EXPECT_FALSE(firmware->firmwareDelegate());
    EXPECT_FALSE(f.service->sendRebootRequest());
}

TEST(FirmwareService, RegisteredForTheDeviceObjectsFirmwareService) {
    platform::ManualRuntime runtime;
    bool disabled = true;
    VLRegisterFirmwareServiceProcessor([&] { return disabled; });
    auto device = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    auto processor =
        device->addServiceProcessorForServiceUUID(VLUUIDServices::stringFromServiceEnum(0xEE01));
    auto firmware = std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(processor);
    ASSERT_TRUE(firmware);
    EXPECT_FALSE(device->isFirmwareCharacteristicAvailable());
    EXPECT_FALSE(device->pstDeviceInfo());
    device->prepareForDelete();
    VLBTLEServiceProcessorRegistry::unregisterProcessor(0xEE01);
    VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery({});
}
