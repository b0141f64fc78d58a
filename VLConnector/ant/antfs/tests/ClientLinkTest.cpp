#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include "AntFSLinkFixture.h"
#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "fit/FitCRC.h"

namespace {

namespace fs = std::filesystem;

// A FIT activity file: its file_id (type 4, created at `created`) and one record.
std::vector<uint8_t> activityFile(uint32_t created) {
    std::vector<uint8_t> b = {0x0E, 0x10, 0xC8, 0, 0, 0, 0, 0, '.', 'F', 'I', 'T', 0, 0};
    const std::vector<uint8_t> records = {
        // file_id: type (enum), time_created (uint32)
        0x40, 0, 0, 0, 0, 2, 0, 1, 0x00, 4, 4, 0x86, 0x00, 4, static_cast<uint8_t>(created),
        static_cast<uint8_t>(created >> 8), static_cast<uint8_t>(created >> 16),
        static_cast<uint8_t>(created >> 24),
        // record: heart_rate (uint8)
        0x41, 0, 0, 20, 0, 1, 3, 1, 0x02, 0x01, 142};
    b.insert(b.end(), records.begin(), records.end());
    b[4] = static_cast<uint8_t>(records.size());
    const uint16_t crc = FitCRC_Calc16(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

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

    // A weight and a height beyond what any field holds go out by their low bits.
    s.weight = 1e20f;
    s.height = 1e18f;
    const auto beyond = VLAntFSClientBase::settingsFileBytes(s);
    ASSERT_EQ(beyond.size(), 86u);
    EXPECT_EQ(FitCRC_Calc16(beyond.data(), beyond.size()), 0);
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

    // A file in the folder that is not FIT sorts first and is left out; the settings file keeps
    // index 2.
    const std::string junk = (fs::path(link->fitDirectory()) / "AAA-not-fit.txt").string();
    std::ofstream(junk) << "hello";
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

// Only a file the directory can offer is taken: one whose file_id can be read. A file refused
// leaves the folder as it was, the earlier file of its name too.
TEST_F(ClientFolderTest, AddsOnlyAFileTheDirectoryOffers) {
    const auto ride = activityFile(0x3F000010);
    const std::vector<uint8_t> headerOnly(ride.begin(), ride.begin() + 14);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool taken;
    } cases[] = {
        {"a FIT ride", ride, true},
        {"text", {'n', 'o', 't', ' ', 'F', 'I', 'T'}, false},
        {"an empty file", {}, false},
        {"a FIT header and nothing more", headerOnly, false},
    };
    const std::string path = (fs::temp_directory_path() / "added-ride.fit").string();
    auto offered = [&] {
        const auto dir = link->fitFileDataForIndex(0);
        VLAntFSDirectory parsed(dir->data(), static_cast<uint32_t>(dir->size()));
        std::vector<std::vector<uint8_t>> files;
        for (uint32_t n = 0; n < parsed.numberOfEntries(); ++n)
            files.push_back(*link->fitFileDataForIndex(parsed.entryAtIndex(n)->usFileIndex));
        return files;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(link->configureFitDirectory());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_EQ(link->addFITFile(path), c.taken);
        EXPECT_EQ(offered(), c.taken ? std::vector<std::vector<uint8_t>>{c.bytes}
                                     : std::vector<std::vector<uint8_t>>{});
        EXPECT_EQ(std::distance(fs::directory_iterator(link->fitDirectory()), {}), c.taken ? 1 : 0);

        // Over a ride of the same name taken before.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(ride.data()),
                   static_cast<std::streamsize>(ride.size()));
        ASSERT_TRUE(link->addFITFile(path));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_EQ(link->addFITFile(path), c.taken);
        EXPECT_EQ(offered(), std::vector<std::vector<uint8_t>>{ride});
    }
    fs::remove(path);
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

// The watch's client link on the simulated air against a plain host engine, linked and
// authenticated.
class WatchOnAir : public ::testing::Test {
  protected:
    ManualDSIClock clock;
    std::shared_ptr<simant::SimAntAir> air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    ClockPump pump{clock};  // before the engines: it runs until they are gone
    platform::ManualRuntime runtime;
    NoResponses responses;
    NoChannelDelegate channelDelegate;
    std::shared_ptr<VLANTLib> clientLib;
    VLANTLibWrapper hostLib;
    ANTFSHostChannel host;
    std::shared_ptr<VLAntFSClientChannel> link;
    std::shared_ptr<VLAntFSClientFEWatch> watch;
    WatchEvents events;
    VLAntFSUserSettings settings;

    void SetUp() override {
        clientLib = VLANTLib::initWithResponseDelegate(&responses, &clientPort);
        ASSERT_TRUE(clientLib);
        ASSERT_TRUE(hostLib.ANT_Init(&hostPort));
        ASSERT_TRUE(hostLib.ANTFS_Init(&host, 0));
        ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);

        link = VLAntFSClientChannel::initWithDelegate(&channelDelegate, 0);
        link->setAntLib(clientLib);
        watch = std::make_shared<VLAntFSClientFEWatch>();
        watch->setDelegate(&events);
        watch->setAntFSChannel(link);
        settings.name = "Pat";
        ASSERT_TRUE(watch->specifySettings(settings));
        ASSERT_TRUE(watch->startAntFSClient());
        ASSERT_TRUE(watch->openBeacon());

        ASSERT_EQ(host.SearchForDevice(57, 255, 0, 0), 1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
        // The watch passes any host through.
        ASSERT_EQ(host.Authenticate(0, nullptr, 0, nullptr, nullptr, 9999), 1);
        const ANTFS_HOST_RESPONSE auth = host.WaitForResponse(30000);
        ASSERT_EQ(auth, ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
        ASSERT_TRUE(pumpMain([&] { return events.connected; }));
    }

    void TearDown() override {
        if (watch)
            watch->close();
        host.Close();
        pump.stop();
        hostLib.ANT_Close();
        if (clientLib)
            clientLib->Close();
    }

    bool pumpMain(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            runtime.runUntilIdle();
            std::this_thread::yield();
        }
        runtime.runUntilIdle();
        return done();
    }

    // The host downloads a file by its index: its bytes, or none when the watch refused it.
    std::optional<std::vector<uint8_t>> download(uint16_t index) {
        EXPECT_EQ(host.Download(index, 0, 0xFFFF, 0), 1);
        const ANTFS_HOST_RESPONSE r = host.WaitForResponse(30000);
        if (r != ANTFS_HOST_RESPONSE_DOWNLOAD_PASS) {
            EXPECT_EQ(r, ANTFS_HOST_RESPONSE_DOWNLOAD_INVALID_INDEX);
            return std::nullopt;
        }
        uint32_t size = 0;
        EXPECT_TRUE(host.GetTransferData(&size, nullptr));
        std::vector<uint8_t> data(size);
        EXPECT_TRUE(host.GetTransferData(&size, data.data()));
        return data;
    }

    // The directory's entries as (index, sub type, size).
    std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> directory() {
        auto data = download(0);
        EXPECT_TRUE(data.has_value());
        std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> entries;
        if (!data)
            return entries;
        VLAntFSDirectory dir(data->data(), static_cast<uint32_t>(data->size()));
        for (uint32_t i = 0; i < dir.numberOfEntries(); ++i) {
            const auto e = *dir.entryAtIndex(i);
            entries.emplace_back(e.usFileIndex, e.ucFileSubType, e.ulFileSize);
        }
        return entries;
    }
};

TEST_F(WatchOnAir, AHostDownloadsTheGeneratedDirectory) {
    auto data = download(0);
    ASSERT_TRUE(data.has_value());
    VLAntFSDirectory dir(data->data(), static_cast<uint32_t>(data->size()));
    ASSERT_EQ(dir.numberOfEntries(), 1u);
    EXPECT_EQ(dir.entryAtIndex(0)->ucFileSubType, 2);

    EXPECT_FALSE(download(7).has_value());  // no such file: answer 1
}

// A watch given back offers nothing from that moment, though its link is closed only later, on
// a worker: a download the linked host asks then brings no file, and its beacon closes.
TEST_F(WatchOnAir, AWatchGivenBackOffersNothingMore) {
    ASSERT_TRUE(watch->markGivenBack());
    if (host.Download(0, 0, 0xFFFF, 0) == 1) {
        EXPECT_NE(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    }
    EXPECT_TRUE(pumpMain([&] {
        return std::count(events.responses.begin(), events.responses.end(),
                          VL_ANTFS_RESPONSE_BEACON_CLOSED) > 0;
    }));
}

// The library closes the client engine under the linked watch: its link ends promptly as lost,
// told once, with its threads stopped.
TEST_F(WatchOnAir, AClientLinkWhoseLibraryClosesItsEngineEndsAsLost) {
    auto lostTold = [&] {
        return std::count(events.responses.begin(), events.responses.end(),
                          VL_ANTFS_RESPONSE_CONNECTION_LOST);
    };
    clientLib->Close();
    ASSERT_TRUE(pumpMain([&] { return lostTold() > 0; }));
    EXPECT_TRUE(link->isClosed());
    EXPECT_FALSE(link->threadsRunning());
    runtime.runUntilIdle();
    EXPECT_EQ(lostTold(), 1);
}

// A ride added while a host is linked sorts before the settings file. The indexes the host was
// given stay the files they named until it reads the directory again: the settings file is still
// index 1, and the ride has no index before the next directory gives it one.
TEST_F(WatchOnAir, AFileAddedWhileLinkedLeavesTheIndexesTheHostWasGiven) {
    const auto settingsBytes = VLAntFSClientBase::settingsFileBytes(settings);
    using Entries = std::vector<std::tuple<uint16_t, uint8_t, uint32_t>>;
    ASSERT_EQ(directory(), (Entries{{1, 2, 86}}));

    const auto ride = activityFile(0x3F000000);
    const std::string path = (fs::temp_directory_path() / "2024-05-01-ride.fit").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ride.data()),
               static_cast<std::streamsize>(ride.size()));
    ASSERT_TRUE(watch->addFITFile(path));
    fs::remove(path);

    EXPECT_EQ(download(1), settingsBytes);
    EXPECT_FALSE(download(2).has_value());

    // A new directory numbers the files afresh, and its indexes hold from then on.
    ASSERT_EQ(directory(), (Entries{{1, 4, static_cast<uint32_t>(ride.size())}, {2, 2, 86}}));
    EXPECT_EQ(download(1), ride);
    EXPECT_EQ(download(2), settingsBytes);
}

struct LinkEvents : VLAntFSClientChannelDelegate {
    std::vector<VLAntFSResponse> responses;
    void antFSReceivedResponse(VLAntFSClientChannel&, VLAntFSResponse r) override {
        if (r != VL_ANTFS_RESPONSE_NONE)
            responses.push_back(r);
    }
    bool has(VLAntFSResponse r) const {
        return std::find(responses.begin(), responses.end(), r) != responses.end();
    }
};

// When a second beacon is asked for: while the first one opens, or once it beacons.
enum class SecondOpen { WhileTheFirstOpens, OnceTheFirstBeacons };

// A started client link on the simulated air, no beacon open yet, and a plain host engine that
// looks for it.
class ClientBeaconOnAir : public ::testing::TestWithParam<SecondOpen> {
  protected:
    ManualDSIClock clock;
    std::shared_ptr<simant::SimAntAir> air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    ClockPump pump{clock};  // before the engines: it runs until they are gone
    platform::ManualRuntime runtime;
    NoResponses responses;
    NoChannelDelegate channelDelegate;
    std::shared_ptr<VLANTLib> clientLib;
    VLANTLibWrapper hostLib;
    ANTFSHostChannel host;
    std::shared_ptr<VLAntFSClientChannel> link;
    LinkEvents events;

    void SetUp() override {
        clientLib = VLANTLib::initWithResponseDelegate(&responses, &clientPort);
        ASSERT_TRUE(clientLib);
        ASSERT_TRUE(hostLib.ANT_Init(&hostPort));
        ASSERT_TRUE(hostLib.ANTFS_Init(&host, 0));
        ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);
        link = VLAntFSClientChannel::initWithDelegate(&channelDelegate, 0);
        link->setAntLib(clientLib);
        link->setAntFSDelegate(&events);
        ASSERT_TRUE(link->startAntFS());
    }

    void TearDown() override {
        if (link)
            link->close();
        host.Close();
        pump.stop();
        hostLib.ANT_Close();
        if (clientLib)
            clientLib->Close();
    }

    bool pumpMain(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            runtime.runUntilIdle();
            std::this_thread::yield();
        }
        runtime.runUntilIdle();
        return done();
    }

    // A beacon on radio channel 50 whose period is the one the link is given (code 7).
    static ANTFS_CLIENT_PARAMS beacon(bool pairing) {
        ANTFS_CLIENT_PARAMS p;
        p.ulSerialNumber = 0x0C0FFEE1;
        p.usBeaconDeviceType = 0x0101;
        p.usBeaconDeviceManufID = 0x00FF;
        p.ucBeaconFrequency = 50;
        p.ucLinkPeriod = 7;
        p.bPairingEnabled = pairing;
        p.bDataAvailable = true;
        p.ucAuthType = 0;
        p.ucBeaconTimeout = 255;
        return p;
    }

    uint16_t beaconPeriod() { return clientPort.chip().channel(0).period; }
};

// A second open is refused and changes nothing: the host finds the client without pairing, at
// the first open's period, and the client beacons at that period again once the host has gone.
TEST_P(ClientBeaconOnAir, ARefusedOpenLeavesTheBeaconTheFirstOpenAskedFor) {
    ASSERT_TRUE(link->openBeacon(8192, beacon(false)));
    if (GetParam() == SecondOpen::OnceTheFirstBeacons) {
        ASSERT_TRUE(pumpMain([&] { return events.has(VL_ANTFS_RESPONSE_BEACON_OPEN); }));
    }
    EXPECT_FALSE(link->openBeacon(16384, beacon(true)));
    ASSERT_TRUE(pumpMain([&] { return events.has(VL_ANTFS_RESPONSE_BEACON_OPEN); }));
    EXPECT_EQ(beaconPeriod(), 8192);

    ASSERT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
    ANTFS_DEVICE_PARAMETERS found;
    ASSERT_TRUE(host.GetFoundDeviceParameters(&found, nullptr, nullptr));
    EXPECT_EQ(found.ulDeviceID, 0x0C0FFEE1u);
    EXPECT_EQ(found.ucStatusByte1 & 0x08, 0) << "pairing offered";
    EXPECT_EQ(found.ucStatusByte1 & 0x07, 7);

    ASSERT_EQ(host.Disconnect(0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DISCONNECT_PASS);
    ASSERT_TRUE(pumpMain([&] { return events.has(VL_ANTFS_RESPONSE_DISCONNECT_PASS); }));
    EXPECT_EQ(beaconPeriod(), 8192);
}

INSTANTIATE_TEST_SUITE_P(Moments, ClientBeaconOnAir,
                         ::testing::Values(SecondOpen::WhileTheFirstOpens,
                                           SecondOpen::OnceTheFirstBeacons));

}  // namespace
