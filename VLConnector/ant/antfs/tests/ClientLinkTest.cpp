#include <filesystem>
#include <fstream>

#include "AntFSLinkFixture.h"
#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "fit/FitCRC.h"

namespace {

namespace fs = std::filesystem;

TEST(AntFSSettingsFile, BytesOfTheWrittenFile) {
    VLAntFSUserSettings s;
    s.name = "Alexandra Longname";  // 18 characters: cut to 16
    s.weight = 72.39f;
    s.height = 1.8f;
    s.age = 41;
    s.gender = 1;
    s.hrmEnabled = 1;
    s.hrmAntId = 0x1234;
    const auto b = VLAntFSClientBase::settingsFileBytes(s);
    ASSERT_EQ(b.size(), 86u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 14),
              (std::vector<uint8_t>{0x0E, 0x10, 0xC8, 0, 70, 0, 0, 0, '.', 'F', 'I', 'T', 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 14, b.begin() + 25),
              (std::vector<uint8_t>{0x40, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2}));
    EXPECT_EQ(std::string(b.begin() + 47, b.begin() + 63), "Alexandra Longna");
    EXPECT_EQ(b[63] | b[64] << 8, 723);
    EXPECT_EQ(b[65], 0);  // gender 1 is written as 0
    EXPECT_EQ(b[66], 41);
    EXPECT_EQ(b[67], 180);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 80, b.begin() + 84),
              (std::vector<uint8_t>{0x00, 0x34, 0x12, 1}));
    EXPECT_EQ(FitCRC_Calc16(b.data(), b.size()), 0);  // the trailing CRC checks out

    s.name.clear();
    s.gender = 0;
    const auto empty = VLAntFSClientBase::settingsFileBytes(s);
    EXPECT_EQ(std::vector<uint8_t>(empty.begin() + 47, empty.begin() + 63),
              std::vector<uint8_t>(16, 0));
    EXPECT_EQ(empty[65], 1);
}

class ClientFolderTest : public ::testing::Test {
  protected:
    platform::ManualRuntime runtime;
    NoChannelDelegate channelDelegate;
    std::shared_ptr<VLAntFSClientChannel> link =
        VLAntFSClientChannel::initWithDelegate(&channelDelegate, 0);
};

TEST_F(ClientFolderTest, GeneratedDirectoryAndFiles) {
    // An empty folder: the header alone, and index 0 always answers.
    auto dir = link->fitFileDataForIndex(0);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->size(), 16u);
    EXPECT_FALSE(link->fitFileDataForIndex(1).has_value());

    // A file that is not FIT sorts first and is left out; the settings file keeps index 2.
    const std::string junk = (fs::temp_directory_path() / "AAA-not-fit.txt").string();
    std::ofstream(junk) << "hello";
    ASSERT_TRUE(link->addFITFile(junk));
    auto watch = std::make_shared<VLAntFSClientFEWatch>();
    watch->setAntFSChannel(link);
    VLAntFSUserSettings s;
    s.name = "Pat";
    ASSERT_TRUE(watch->specifySettings(s));

    dir = link->fitFileDataForIndex(0);
    ASSERT_TRUE(dir.has_value());
    VLAntFSDirectory parsed(dir->data(), static_cast<uint32_t>(dir->size()));
    ASSERT_EQ(parsed.numberOfEntries(), 1u);
    const auto e = *parsed.entryAtIndex(0);
    EXPECT_EQ(e.usFileIndex, 2);
    EXPECT_EQ(e.ucFileSubType, 2);
    EXPECT_EQ(e.usFileNumber, 0xFFFF);
    EXPECT_EQ(e.ulDate, 0xFFFFFFFFu);
    EXPECT_EQ(e.ulFileSize, 86u);
    EXPECT_EQ(e.ucGeneralFlags, 0x80);
    EXPECT_FALSE(link->fitFileDataForIndex(1).has_value());  // the text file
    auto settings = link->fitFileDataForIndex(2);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(*settings, VLAntFSClientBase::settingsFileBytes(s));
    EXPECT_FALSE(link->fitFileDataForIndex(3).has_value());
    fs::remove(junk);

    // A new link empties the folder.
    auto fresh = VLAntFSClientChannel::initWithDelegate(&channelDelegate, 0);
    EXPECT_EQ(fresh->fitFileDataForIndex(0)->size(), 16u);
}

// FIT files stored back to back: the entry comes from the first file_id, whichever file holds it.
TEST_F(ClientFolderTest, FilesStoredBackToBackAreListedByTheirFileId) {
    std::vector<uint8_t> bytes = {0x0E, 0x10, 0xC8, 0, 0, 0, 0, 0, '.', 'F', 'I', 'T', 0, 0};
    const uint16_t crc = FitCRC_Calc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<uint8_t>(crc));
    bytes.push_back(static_cast<uint8_t>(crc >> 8));  // a file with no messages
    VLAntFSUserSettings s;
    s.name = "Kim";
    const auto settings = VLAntFSClientBase::settingsFileBytes(s);
    bytes.insert(bytes.end(), settings.begin(), settings.end());
    const std::string path = (fs::temp_directory_path() / "chained-settings.fit").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(link->addFITFile(path));
    fs::remove(path);

    const auto dir = link->fitFileDataForIndex(0);
    ASSERT_TRUE(dir.has_value());
    VLAntFSDirectory parsed(dir->data(), static_cast<uint32_t>(dir->size()));
    ASSERT_EQ(parsed.numberOfEntries(), 1u);
    EXPECT_EQ(parsed.entryAtIndex(0)->ucFileSubType, 2);
    EXPECT_EQ(parsed.entryAtIndex(0)->ulFileSize, bytes.size());
}

TEST(AntFSClientWatch, BeaconConfiguration) {
    VLAntFSClientFEWatch watch;
    const auto& p = watch.clientParams();
    EXPECT_EQ(watch.deviceType(), VL_ANTFS_DEVICE_FE_WATCH);
    EXPECT_EQ(watch.linkMode(), 1);
    EXPECT_EQ(p.usBeaconDeviceType, 125);
    EXPECT_EQ(p.usBeaconDeviceManufID, VL_ANT_MANUFACTURER_ID);
    EXPECT_EQ(p.ucBeaconFrequency, 57);
    EXPECT_EQ(p.ucAuthType, 0);
    EXPECT_EQ(p.ucBeaconTimeout, 10);
    EXPECT_EQ(p.ucPairingTimeout, 255);
    EXPECT_TRUE(p.bPairingEnabled);
    EXPECT_TRUE(p.bDataAvailable);
    EXPECT_EQ(watch.getBeaconPeriod(), 8192);
    EXPECT_FALSE(watch.startAntFSClient());  // no link
}

struct WatchEvents : VLAntFSClientDelegate {
    bool connected = false;
    std::vector<VLAntFSResponse> responses;
    void antFSClientConnectedDevice(VLAntFSClientBase&, bool c) override { connected = c; }
    void antFSClientReceivedResponse(VLAntFSClientBase&, VLAntFSResponse r) override {
        if (r != VL_ANTFS_RESPONSE_NONE)
            responses.push_back(r);
    }
};

// The client link on the simulated air against a plain host engine.
TEST(AntFSClientLinkOnAir, AHostDownloadsTheGeneratedDirectory) {
    ManualDSIClock clock;
    auto air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    ClockPump pump(clock);  // before the engines: it runs until they are gone
    platform::ManualRuntime runtime;
    NoResponses responses;
    NoChannelDelegate channelDelegate;
    auto clientLib = VLANTLib::initWithResponseDelegate(&responses, &clientPort);
    ASSERT_TRUE(clientLib);
    VLANTLibWrapper hostLib;
    ANTFSHostChannel host;
    ASSERT_TRUE(hostLib.ANT_Init(&hostPort));
    ASSERT_TRUE(hostLib.ANTFS_Init(&host, 0));
    ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);

    auto link = VLAntFSClientChannel::initWithDelegate(&channelDelegate, 0);
    link->setAntLib(clientLib);
    auto watch = std::make_shared<VLAntFSClientFEWatch>();
    WatchEvents events;
    watch->setDelegate(&events);
    watch->setAntFSChannel(link);
    VLAntFSUserSettings s;
    s.name = "Pat";
    ASSERT_TRUE(watch->specifySettings(s));
    ASSERT_TRUE(watch->startAntFSClient());
    ASSERT_TRUE(watch->openBeacon());

    auto pumpMain = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            runtime.runUntilIdle();
            std::this_thread::yield();
        }
        runtime.runUntilIdle();
        return done();
    };
    ASSERT_EQ(host.SearchForDevice(57, 255, 0, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
    // The watch passes any host through.
    ASSERT_EQ(host.Authenticate(0, nullptr, 0, nullptr, nullptr, 9999), 1);
    const ANTFS_HOST_RESPONSE auth = host.WaitForResponse(30000);
    ASSERT_EQ(auth, ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
    ASSERT_TRUE(pumpMain([&] { return events.connected; }));

    ASSERT_EQ(host.Download(0, 0, 0xFFFF, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    uint32_t size = 0;
    ASSERT_TRUE(host.GetTransferData(&size, nullptr));
    std::vector<uint8_t> data(size);
    ASSERT_TRUE(host.GetTransferData(&size, data.data()));
    VLAntFSDirectory dir(data.data(), size);
    ASSERT_EQ(dir.numberOfEntries(), 1u);
    EXPECT_EQ(dir.entryAtIndex(0)->ucFileSubType, 2);

    ASSERT_EQ(host.Download(7, 0, 0xFFFF, 0), 1);  // no such file: answer 1
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_INVALID_INDEX);

    watch->close();
    host.Close();
    pump.stop();
    hostLib.ANT_Close();
    clientLib->Close();
}

}  // namespace
