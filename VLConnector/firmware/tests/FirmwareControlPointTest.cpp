// The firmware control point as byte tables: requests written, indications received, events
// reported, on the manual clock against a simulated device.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "VLConnector/firmware/tests/FirmwareFixture.h"

using namespace fwtest;

TEST(FirmwareControlPoint, RequestsAreWrittenAsOpcodeAndLittleEndianFields) {
    FirmwareFixture f;
    auto cp = f.service->firmwareCh();
    ASSERT_TRUE(cp);
    f.world->clearWrites();
    struct {
        std::function<bool()> send;
        const char* bytes;
    } cases[] = {
        {[&] { return cp->sendRebootRequest(); }, "08"},
        {[&] { return cp->sendEnableDebugRequest(); }, "0A"},
        {[&] { return cp->sendEnableDebugRequestWithParameter0(0x01020304); }, "0A 04 03 02 01"},
        {[&] { return cp->sendDisableDebugRequest(); }, "0C"},
        {[&] { return cp->sendEnableJtagRequest(); }, "10 7A 3D"},
        {[&] { return cp->sendDisableJtagRequest(); }, "11 7A 3D"},
        {[&] { return cp->sendDeviceInfoRequest(); }, "20 7A 3D"},
        {[&] { return cp->sendReadFirmwareVersionRequest(); }, "21"},
        {[&] { return cp->sendSetDebugMode(0x104); }, "40 04"},
        {[&] { return cp->sendDebugCommand(3, hex("02 00 44")); }, "41 03 02 00 44"},
        {[&] { return cp->sendStartNordicDFURequest(); }, "80"},
        {[&] { return cp->sendSelfTestCommandWithPayloadData(std::nullopt); }, "30"},
        {[&] { return cp->sendSelfTestCommandWithPayloadData(Bytes(30, 0xAB)); },
         "30 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB"},
        {[&] { return cp->sendInitTransferRequest(); }, "03 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        f.world->clearWrites();
        EXPECT_TRUE(c.send());
        f.runtime.runUntilIdle();
        ASSERT_EQ(f.writes(0xE002).size(), 1u) << c.bytes;
        EXPECT_EQ(f.writes(0xE002)[0], c.bytes);
        // A request that waits for its reply ends without one 5 s on; the next goes out then.
        f.runtime.advance(6s);
    }
    // The parameterised enable is kept as the command packet but never repeated.
    f.world->clearWrites();
    cp->sendEnableDebugRequestWithParameter0(7);
    f.runtime.advance(20s);
    EXPECT_EQ(f.writes(0xE002).size(), 1u);
}

TEST(FirmwareControlPoint, DeviceInfoReplyFillsTheRecordAndTheInitRequest) {
    FirmwareFixture f;
    auto cp = f.service->firmwareCh();
    // Bound: the device-info request went out at once.
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"20 7A 3D"}));
    EXPECT_FALSE(cp->isDeviceInfoReady());

    // 15 bytes: no platform byte, which then counts as 2.
    f.deviceSends(0xE002, hex("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02"));
    EXPECT_TRUE(cp->isDeviceInfoReady());
    EXPECT_TRUE(cp->isDeviceInfoAvailable());
    auto info = cp->pstDeviceInfo();
    EXPECT_EQ(info.productId, 0x1234);
    EXPECT_EQ(info.vendorId, 7);
    EXPECT_EQ(info.hardwareVersion, 3);
    EXPECT_EQ(info.modelNumber, 0x5678);
    EXPECT_EQ(info.deviceCapabilities, 0x0102);
    EXPECT_EQ(info.bootloaderVersion, 0x02020205u);
    EXPECT_EQ(info.platform, 2);
    EXPECT_EQ(cp->stringFromDeviceInfo(), "1234070356780102");

    f.deviceSends(0xE002, hex("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 09"));
    EXPECT_EQ(cp->pstDeviceInfo().platform, 9);

    f.world->clearWrites();
    cp->sendInitTransferRequest();
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.writes(0xE002),
              (std::vector<std::string>{"03 00 00 00 00 00 34 12 07 03 78 56 02 01"}));

    // A failed reply, or a successful one short of the record's fields: ready, not available,
    // the record keeps its content.
    for (const char* failed :
         {"01 20 03", "01 20 01", "01 20 01 99 99 08 04 11 22 03 01 06 02 02"}) {
        f.deviceSends(0xE002, hex("01 20 01 34 12 07 03 78 56 02 01 05 02 02 02"));
        ASSERT_TRUE(cp->isDeviceInfoAvailable());
        f.deviceSends(0xE002, hex(failed));
        EXPECT_TRUE(cp->isDeviceInfoReady()) << failed;
        EXPECT_FALSE(cp->isDeviceInfoAvailable()) << failed;
        EXPECT_EQ(cp->pstDeviceInfo().productId, 0x1234) << failed;
        EXPECT_EQ(cp->pstDeviceInfo().bootloaderVersion, 0x02020205u) << failed;
        EXPECT_EQ(cp->stringFromDeviceInfo(), std::nullopt) << failed;
    }
}

TEST(FirmwareControlPoint, RepliesReachTheDelegatesOnTheMainThread) {
    FirmwareFixture f;
    f.takeEvents();
    struct {
        const char* indication;
        std::vector<std::string> events;
    } cases[] = {
        {"01 10 01 02 01 00 00 05 00 00 00", {"jtag on YES 258 5"}},
        {"01 10 02", {"jtag on NO 0 0"}},
        // Success claimed, but the values are cut short: a failure, no made-up values.
        {"01 10 01", {"jtag on NO 0 0"}},
        {"01 10 01 02 01 00 00 05 00 00", {"jtag on NO 0 0"}},
        {"01 11 01", {"jtag off YES"}},
        {"01 80 00", {"dfu NO"}},
        {"01 30 01 AA BB", {"selftest YES [AA BB]"}},
        {"01 30 01", {"selftest YES []"}},
        {"01 30 02 AA", {"selftest NO [-]"}},
        {"31 01 02 03", {"selftest info [01 02 03]"}},
        {"01 21 01 1F 07 03 01 04 62", {"version 3.1.4.b vendor 7 bank - life -"}},
        {"01 21 01 0F 07 03 01 04 62", {"version 3.1.4 vendor 7 bank 98 life -"}},
        {"01 21 01 20 02 09", {"version 2 vendor - bank - life 9"}},
        {"01 21 01 0F 07 03", {"version none"}},  // cut short of its announced fields
        {"01 21 02", {"version none"}},
        {"01 0A 01", {"debug on 1"}},
        {"01 0C 04", {"debug off 4"}},
        {"01 40 01", {"debug mode 1"}},
        {"01 41 01 03 02 34 12", {"debug command 1 3 [02 34 12]"}},
        {"01 41 01 03", {"debug command 1 3 []"}},
        {"01 41 01", {"debug command 0 0 []"}},  // names no command: not a success
        // Ignored: one byte, acknowledgements without a transfer, unknown kinds and requests.
        {"02", {}},
        {"02 00", {}},
        {"77 01 02", {}},
        {"01 55 01", {}},
        {"01", {}},
    };
    auto cp = f.service->firmwareCh();
    // A reply answers its request, asked first.
    const std::map<uint8_t, std::function<bool()>> ask{
        {0x10, [&] { return cp->sendEnableJtagRequest(); }},
        {0x11, [&] { return cp->sendDisableJtagRequest(); }},
        {0x80, [&] { return cp->sendStartNordicDFURequest(); }},
        {0x30, [&] { return cp->sendSelfTestCommandWithPayloadData(std::nullopt); }},
        {0x21, [&] { return cp->sendReadFirmwareVersionRequest(); }},
        {0x0A, [&] { return cp->sendEnableDebugRequest(); }},
        {0x0C, [&] { return cp->sendDisableDebugRequest(); }},
        {0x40, [&] { return cp->sendSetDebugMode(1); }},
        {0x41, [&] { return cp->sendDebugCommand(3, {}); }},
    };
    for (const auto& c : cases) {
        const auto indication = hex(c.indication);
        if (indication.size() >= 2 && indication[0] == 0x01 && ask.count(indication[1])) {
            ASSERT_TRUE(ask.at(indication[1])()) << c.indication;
        }
        f.deviceSends(0xE002, indication);
        EXPECT_EQ(f.takeEvents(), c.events) << c.indication;
    }
    // A reply whose request ended already (or was never asked) is none.
    f.deviceSends(0xE002, hex("01 11 01"));
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{});
}

TEST(FirmwareControlPoint, BootloaderVersionQuery) {
    FirmwareFixture f;
    auto cp = f.service->firmwareCh();
    f.takeEvents();
    struct {
        const char* indication;
        std::vector<std::string> events;
        std::vector<std::string> written;
    } cases[] = {
        {"01 0B 01 05 02 02 02", {"bootloader YES [05 02 02 02]"}, {"0B"}},
        {"01 0B 01 04 09 09 09", {"bootloader NO [-]"}, {"0B"}},
        {"01 0B 01 05", {"bootloader NO [-]"}, {"0B"}},
        {"01 0B 02", {"bootloader NO [-]"}, {"0B"}},
        // Another status: an older bootloader, asked with the init request, whose reply ends
        // the query with success.
        {"01 0B 03", {}, {"0B", "03 00 00 00 00 00"}},
    };
    for (const auto& c : cases) {
        f.world->clearWrites();
        EXPECT_TRUE(cp->sendGetBootloaderVersion());
        EXPECT_TRUE(cp->isCheckingBootloaderVersion());
        f.deviceSends(0xE002, hex(c.indication));
        EXPECT_EQ(f.takeEvents(), c.events) << c.indication;
        EXPECT_EQ(f.writes(0xE002), c.written) << c.indication;
    }
    f.deviceSends(0xE002, hex("01 03 01"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"bootloader YES [-]"}));
    EXPECT_FALSE(cp->isCheckingBootloaderVersion());
    EXPECT_FALSE(cp->didReceiveInitResponse());

    // The older bootloader refuses the init request too: the query ends failed.
    ASSERT_TRUE(cp->sendGetBootloaderVersion());
    f.deviceSends(0xE002, hex("01 0B 04"));
    f.deviceSends(0xE002, hex("01 03 04"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"bootloader NO [-]"}));
    EXPECT_FALSE(cp->isCheckingBootloaderVersion());

    // An interrupted link ends a pending query with a failure, once.
    cp->sendGetBootloaderVersion();
    f.service->peripheralConnectionInterrupted();
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"bootloader NO [-]"}));
    EXPECT_FALSE(cp->cancelGetBooloaderVersion());
}

// An older bootloader's init reply ends the query that asked the init request, once: said again
// while the next query waits for its own reply, it is not that query's answer.
TEST(FirmwareControlPoint, AnInitReplySaidAgainIsNotTheNextQuerysAnswer) {
    FirmwareFixture f;
    auto cp = f.service->firmwareCh();
    f.takeEvents();
    ASSERT_TRUE(cp->sendGetBootloaderVersion());
    f.deviceSends(0xE002, hex("01 0B 03"));
    f.deviceSends(0xE002, hex("01 03 01"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"bootloader YES [-]"}));

    ASSERT_TRUE(cp->sendGetBootloaderVersion());
    f.deviceSends(0xE002, hex("01 03 01"));
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{});
    EXPECT_TRUE(cp->isCheckingBootloaderVersion());
    f.deviceSends(0xE002, hex("01 0B 01 05 02 02 02"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"bootloader YES [05 02 02 02]"}));
    EXPECT_FALSE(cp->isCheckingBootloaderVersion());
}

TEST(FirmwareControlPoint, EveryRequestAnswersNoWithoutACharacteristic) {
    platform::ManualRuntime runtime;
    auto cp = VLCharacteristicDecoder::make<VLVorlaFirmwareControlPointCh>();
    EXPECT_FALSE(cp->sendRebootRequest());
    EXPECT_FALSE(cp->sendDeviceInfoRequest());
    EXPECT_FALSE(cp->sendEnableDebugRequestWithParameter0(1));
    EXPECT_FALSE(cp->sendGetBootloaderVersion());
    EXPECT_FALSE(cp->isCheckingBootloaderVersion());
    EXPECT_FALSE(cp->sendSelfTestCommandWithPayloadData(Bytes{1}));
    EXPECT_FALSE(cp->sendInitTransferRequest());
}
