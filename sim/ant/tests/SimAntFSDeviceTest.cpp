// The simulated ANT-FS device against the host engine: it lists and gives what it holds now, and
// an erase records what the device held and what it had last shown the host.

#include <gtest/gtest.h>

#include <vector>

#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/tests/ClockPump.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntFSDevice.h"
#include "sim/ant/SimFitFile.h"

namespace {

using simant::SimAntFSDevice;

const std::vector<uint8_t> kPasskey = {1, 2, 3, 4};
const std::array<uint8_t, 8> kScaleKey = {0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C};

struct SimAntFSDeviceFixture : ::testing::Test {
    ManualDSIClock clock;  // first: every library thread uses it until the end
    ClockPump pump{clock};
    std::shared_ptr<simant::SimAntAir> air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    VLANTLibWrapper hostLib;
    ANTFSHostChannel host;
    std::unique_ptr<SimAntFSDevice> device;

    virtual bool takesTime() const { return false; }
    virtual std::vector<SimAntFSDevice::File> files() const {
        return {{1, 0x80, 1, 0x80, {9, 9}}, {3, 0x80, 3, 0xA0, {1, 2, 3, 4}, 0, 6}};
    }

    void SetUp() override {
        SimAntFSDevice::Profile profile;
        profile.networkKey = kScaleKey;
        profile.passkey = kPasskey;
        profile.takesTime = takesTime();
        device = std::make_unique<SimAntFSDevice>(air, profile, files());
        ASSERT_TRUE(device->start());
        ASSERT_TRUE(hostLib.ANT_Init(&hostPort));
        ASSERT_TRUE(hostLib.ANTFS_Init(&host, 0));
        ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);
        host.SetNetworkKey(0, kScaleKey.data());
        host.SetChannelID(0, 5);
        host.SetChannelPeriod(8192);
        ASSERT_EQ(host.SearchForDevice(57, 57, 0, 0), 1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
        ASSERT_EQ(host.Authenticate(3, kPasskey.data(), 4, nullptr, nullptr, 9999), 1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
    }

    void TearDown() override {
        host.Close();
        hostLib.ANT_Close();
        device.reset();
    }

    std::vector<uint8_t> download(uint16_t index) {
        EXPECT_EQ(host.Download(index, 0, 0, 0), 1);
        EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
        uint32_t size = 0;
        host.GetTransferData(&size, nullptr);
        std::vector<uint8_t> data(size);
        host.GetTransferData(&size, data.data());
        return data;
    }
};

TEST_F(SimAntFSDeviceFixture, ListsAndGivesWhatItHoldsNow) {
    device->append(3, {5, 6});
    const auto listing = download(0);
    ASSERT_EQ(listing.size(), 16u + 2 * 16u);
    EXPECT_EQ(listing[16 + 16], 3);       // the data file's index
    EXPECT_EQ(listing[16 + 16 + 8], 6);   // its size, with what was appended
    EXPECT_EQ(download(3), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(SimAntFSDeviceFixture, AnEraseKeepsWhatTheDeviceHeldAndHadShown) {
    EXPECT_EQ(download(3).size(), 4u);
    device->append(3, {5, 6});
    ASSERT_EQ(host.EraseData(3), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_PASS);
    const auto erases = device->takeErases();
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].held, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(erases[0].lastShownSize, 4u);
    EXPECT_TRUE(device->fileData(3).empty());
    // A file it may not erase stays.
    ASSERT_EQ(host.EraseData(1), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_FAIL);
    EXPECT_EQ(device->fileData(1).size(), 2u);
}

// A file rewritten in place (by the device, or as a full file takes a new record) keeps its
// size; its listing carries a newer date, and an erase tells whether it was rewritten since
// the host last saw it.
TEST_F(SimAntFSDeviceFixture, AFileRewrittenInPlaceIsDatedAnew) {
    auto listedDate = [](const std::vector<uint8_t>& listing) {
        const uint8_t* entry = &listing[16 + 16];  // the data file's entry
        return static_cast<uint32_t>(entry[12] | entry[13] << 8 | entry[14] << 16 |
                                     static_cast<uint32_t>(entry[15]) << 24);
    };
    auto reversed = [](const std::vector<uint8_t>& held) {
        return std::vector<uint8_t>(held.rbegin(), held.rend());
    };
    const auto before = download(0);
    ASSERT_EQ(before.size(), 16u + 2 * 16u);
    device->rewrite(3, reversed, 1000);
    auto after = download(0);
    EXPECT_EQ(after[16 + 16 + 8], 4);  // the same size
    EXPECT_EQ(listedDate(after), 1000u);
    device->rewrite(3, reversed, 0);  // no date given: a second after the last one
    after = download(0);
    EXPECT_EQ(listedDate(after), 1001u);
    EXPECT_EQ(download(3), (std::vector<uint8_t>{1, 2, 3, 4}));

    struct Case {
        const char* name;
        bool rewriteBeforeErase;
    };
    for (const Case& c : {Case{"shown as held", false}, Case{"rewritten since shown", true}}) {
        SCOPED_TRACE(c.name);
        device->append(3, {7, 7});
        download(3);
        if (c.rewriteBeforeErase)
            device->rewrite(3, reversed, 0);
        ASSERT_EQ(host.EraseData(3), 1);
        EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_PASS);
        const auto erases = device->takeErases();
        ASSERT_EQ(erases.size(), 1u);
        EXPECT_EQ(erases[0].lastShownSize, erases[0].held.size());
        EXPECT_EQ(erases[0].rewrittenSinceShown, c.rewriteBeforeErase);
    }

    // Full (it holds six bytes), the newest record takes the oldest bytes' place.
    const uint32_t dateBefore = listedDate(download(0));
    device->append(3, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(device->fileData(3), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(listedDate(download(0)), dateBefore + 1);
}

}  // namespace

// A FIT file is listed and given with the format's header and CRC around the messages it holds;
// when full, a new record takes the place of the oldest after the messages that open it.
struct SimAntFSDeviceFitFixture : SimAntFSDeviceFixture {
    std::vector<SimAntFSDevice::File> files() const override {
        SimAntFSDevice::File fit{3, 0x80, 9, 0xA0, {0xAA, 0xBB}, 0, 2 + 2 * 2};
        fit.fit = true;
        fit.head = 2;
        return {fit};
    }
};

TEST_F(SimAntFSDeviceFitFixture, AFitFileIsGivenWholeAroundTheMessagesItHolds) {
    for (uint8_t r : {1, 3, 5})
        device->append(3, {r, static_cast<uint8_t>(r + 1)});
    const std::vector<uint8_t> held = {0xAA, 0xBB, 3, 4, 5, 6};
    EXPECT_EQ(device->fileData(3), held);
    const auto file = download(3);
    ASSERT_EQ(file.size(), 14u + held.size() + 2u);
    EXPECT_EQ(download(0)[16 + 8], file.size());  // listed at the size given
    EXPECT_EQ(file[0], 14);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), ".FIT");
    EXPECT_EQ(file[4], held.size());  // its messages' size
    EXPECT_EQ(simant::fit::bodyOf(file), held);
    // The header's CRC and the file's: each closes what it covers to 0.
    EXPECT_EQ(simant::fit::crc16(file.data(), 14), 0);
    EXPECT_EQ(simant::fit::crc16(file.data(), file.size()), 0);
}

TEST(SimFitFile, CrcIsTheFormatsSixteenBitOne) {
    const std::string check = "123456789";
    EXPECT_EQ(simant::fit::crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0xBB3D);
}

TEST(SimFitFile, MessagesFollowTheirKindsByteOrder) {
    using simant::fit::MessageKind;
    const MessageKind little(2, 30, false, {{253, 4, 0x86}, {250, 2, 0x0D}, {0, 2, 0x84}});
    const MessageKind big(2, 30, true, {{253, 4, 0x86}, {250, 2, 0x0D}, {0, 2, 0x84}});
    EXPECT_EQ(little.definition(),
              (std::vector<uint8_t>{0x42, 0, 0, 30, 0, 3, 253, 4, 0x86, 250, 2, 0x0D, 0, 2, 0x84}));
    EXPECT_EQ(big.definition(),
              (std::vector<uint8_t>{0x42, 0, 1, 0, 30, 3, 253, 4, 0x86, 250, 2, 0x0D, 0, 2, 0x84}));
    EXPECT_EQ(little.data({0x01020304, 0xBBAA, 7050}),
              (std::vector<uint8_t>{2, 4, 3, 2, 1, 0xAA, 0xBB, 0x8A, 0x1B}));
    // Bytes are no number: they keep their order.
    EXPECT_EQ(big.data({0x01020304, 0xBBAA, 7050}),
              (std::vector<uint8_t>{2, 1, 2, 3, 4, 0xAA, 0xBB, 0x1B, 0x8A}));
    EXPECT_EQ(little.dataSize(), 9u);
}

namespace {

// The host's "set time": a command of 16 bytes uploaded to the command file.
constexpr uint16_t kCommandFile = 0xFFFE;
std::array<uint8_t, 16> setTimeCommand(uint32_t fitTime) {
    std::array<uint8_t, 16> command{};
    command[0] = 3;
    command[3] = 7;  // the host's sequence number
    for (int i = 0; i < 4; ++i)
        command[4 + i] = static_cast<uint8_t>(fitTime >> (8 * i));
    return command;
}

struct SimAntFSDeviceTimeFixture : SimAntFSDeviceFixture {
    bool takesTime() const override { return true; }
};

TEST_F(SimAntFSDeviceTimeFixture, TakesTheTimeTheHostSetsAndGoesOn) {
    const auto command = setTimeCommand(0x3A0B0C0D);
    ASSERT_EQ(host.Upload(kCommandFile, 0, 16, command.data(), 0, 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_PASS);
    EXPECT_EQ(device->takeTimesSet(), std::vector<uint32_t>{0x3A0B0C0D});
    // The session goes on: a second time set, and a download.
    const auto again = setTimeCommand(0x3A0B0D00);
    ASSERT_EQ(host.Upload(kCommandFile, 0, 16, again.data(), 0, 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_PASS);
    EXPECT_EQ(device->takeTimesSet(), std::vector<uint32_t>{0x3A0B0D00});
    EXPECT_EQ(download(3), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(SimAntFSDeviceFixture, ADeviceThatTakesNoTimeRefusesIt) {
    const auto command = setTimeCommand(0x3A0B0C0D);
    ASSERT_EQ(host.Upload(kCommandFile, 0, 16, command.data(), 0, 0), 1);
    EXPECT_NE(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_PASS);
    EXPECT_TRUE(device->takeTimesSet().empty());
}

}  // namespace
