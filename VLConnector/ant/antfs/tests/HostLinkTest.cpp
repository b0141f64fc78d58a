#include <fstream>
#include <iterator>

#include "AntFSLinkFixture.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/antfs/VLAntFileManager.h"

namespace {

// A search record that matches any client on radio channel 50.
void anyClientParams(VLAntFSDeviceParams& p, int32_t kind) {
    p = {};
    p.usMsgPeriod = 4096;
    p.ucLinkFrequency = 255;
    p.ucSearchFrequency = 50;
    p.aucNetworkKey.fill(0x5E);
    p.eANTFSDeviceType = kind;
}

class AnyClientManager : public VLAntFileManager {
  public:
    AnyClientManager() { fillDeviceParams(); }
    bool setDeviceParams(VLAntFSDeviceParams& p) override {
        anyClientParams(p, VL_ANTFS_DEVICE_FIT_GENERIC);
        return true;
    }
};

class AnyClientScale : public VLWeightScaleManager {
  public:
    AnyClientScale() { fillDeviceParams(); }
    bool setDeviceParams(VLAntFSDeviceParams& p) override {
        anyClientParams(p, VL_ANTFS_DEVICE_WEIGHT_SCALE);
        return true;
    }
};

struct Recorder : VLAntFileManagerDelegate {
    std::vector<std::string> events;
    std::string passkey;
    std::shared_ptr<VLAntFSDirectory> directory;
    std::optional<std::string> path;
    bool finished = false, success = false;
    std::vector<uint32_t> progress;

    void antFileManagerDownloadProgress(VLAntFileManager&, uint32_t bytes) override {
        progress.push_back(bytes);
    }

    void antFileManagerReceivedResponse(VLAntFileManager&, VLAntFSResponse r) override {
        events.push_back("response " + std::to_string(r));
    }
    void antFileManagerReceivedDirectoryInfo(VLAntFileManager&,
                                             const std::shared_ptr<VLAntFSDirectory>& d) override {
        events.push_back("directory");
        directory = d;
    }
    void antFileManagerDownloadFinished(VLAntFileManager&, bool ok,
                                        const std::optional<std::string>& p) override {
        events.push_back("finished");
        finished = true;
        success = ok;
        path = p;
    }
    void antFileManagerUpdatePasskey(VLAntFileManager&, const uint8_t* key,
                                     uint8_t length) override {
        passkey.assign(reinterpret_cast<const char*>(key), length);
    }
    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

// A host link on the simulated air, driven by one manager of the given kind.
template <typename Manager>
class ManagerLinkTest : public AntFSLinkFixture {
  protected:
    void SetUp() override {
        AntFSLinkFixture::SetUp();
        link = VLAntFSHostChannel::initWithDelegate(&channelDelegate, 0);
        link->setAntLib(hostLib);
        manager = std::make_shared<Manager>();
        manager->setDelegate(&recorder);
        manager->setAntFSChannel(link);
    }
    void TearDown() override {
        manager->close();
        manager.reset();
        link.reset();
        AntFSLinkFixture::TearDown();
    }

    std::shared_ptr<VLAntFSHostChannel> link;
    std::shared_ptr<Manager> manager;
    Recorder recorder;
};
using HostLinkTest = ManagerLinkTest<AnyClientManager>;
using ScaleLinkTest = ManagerLinkTest<AnyClientScale>;

TEST_F(HostLinkTest, PairsReadsTheDirectoryAndDownloadsAFile) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(true));
    ASSERT_TRUE(manager->connectToDevice(nullptr, 0));
    EXPECT_EQ(link->currentState(), VLAntChannel::kSearching);
    EXPECT_TRUE(link->isAntFSChannel());

    // The client offers pairing: the manager asks for it, the client accepts and its passkey
    // comes back to the application.
    ASSERT_TRUE(runUntil([&] { return recorder.has("response 12"); },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             if (r == ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST)
                                 client.SendPairingResponse(1);
                         }));
    EXPECT_TRUE(recorder.has("response 7"));
    EXPECT_EQ(recorder.passkey, kPasskey);
    EXPECT_EQ(manager->clientSerialNumber(), 0x12345678u);
    EXPECT_EQ(manager->clientParams().usDeviceType, 0x0101);

    const auto dir = directoryBytes({{5, 0x80, 4, 300, 0x30000000}, {6, 0x80, 2, 100, 0}});
    ASSERT_TRUE(manager->requestDirectoryInfo());
    recorder.events.clear();
    ASSERT_TRUE(runUntil([&] { return recorder.directory != nullptr; },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST)
                                 serve(dir);
                         }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"response 18", "directory"}));
    EXPECT_EQ(recorder.directory->numberOfEntries(), 2u);
    ASSERT_EQ(recorder.directory->getActivityEntries().size(), 1u);

    std::vector<uint8_t> file;
    for (int i = 0; i < 300; ++i)
        file.push_back(static_cast<uint8_t>(i * 7 + 3));
    recorder.events.clear();
    ASSERT_TRUE(manager->requestFile(5, 300));
    ASSERT_TRUE(runUntil([&] { return recorder.finished; },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST)
                                 serve(file);
                         }));
    EXPECT_TRUE(recorder.success);
    // The engine reports progress at its own pace (a short file may finish first); what
    // arrives, arrives in order.
    EXPECT_TRUE(std::is_sorted(recorder.progress.begin(), recorder.progress.end()));
    ASSERT_TRUE(recorder.path.has_value());
    EXPECT_EQ(*recorder.path, VLAntFSHostChannel::downloadPath());
    EXPECT_EQ(manager->fitFilePath(), recorder.path);
    EXPECT_FALSE(recorder.has("response 18"));  // a file download reports only its end
    std::ifstream in(*recorder.path, std::ios::binary);
    const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, file);

    // Two clock writes carry consecutive sequence numbers.
    const uint8_t before = link->commandSequence();
    link->setDate();
    EXPECT_EQ(link->commandSequence(), static_cast<uint8_t>(before + 1));
}

TEST_F(HostLinkTest, PasskeyAuthenticationAndShortDirectory) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    ASSERT_TRUE(runUntil([&] { return recorder.has("response 12"); }));
    EXPECT_EQ(recorder.passkey, kPasskey);

    ASSERT_TRUE(manager->requestDirectoryInfo());
    const std::vector<uint8_t> shortDir(15, 0);
    ASSERT_TRUE(runUntil([&] { return recorder.has("response 23"); },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST)
                                 serve(shortDir);
                         }));
    EXPECT_EQ(recorder.directory, nullptr);
}

// On a connected link the erase of the data file is taken, and the client's answer follows.
TEST_F(ScaleLinkTest, EraseOfTheDataFileIsTakenByAConnectedLink) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 32, 0}});
    const std::vector<uint8_t> data(32, 0x5A);
    // Authentication makes the manager read the directory and then fetch its data file.
    ASSERT_TRUE(runUntil([&] { return recorder.finished; },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             ANTFS_REQUEST_PARAMS request;
                             if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST &&
                                 client.GetRequestParameters(&request))
                                 serve(request.usFileIndex == 0 ? dir : data);
                         }));
    EXPECT_TRUE(recorder.success);
    EXPECT_EQ(manager->dataFileIndex(), 9);

    EXPECT_TRUE(manager->eraseDeviceData());
    const std::string erased = "response " + std::to_string(VL_ANTFS_RESPONSE_ERASE_PASS);
    ASSERT_TRUE(runUntil([&] { return recorder.has(erased); },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST)
                                 client.SendEraseResponse(0);
                         }));
}

TEST(AntFSHostLink, ResponseTablesAndUnstartedClose) {
    struct Case {
        int32_t code;
        VLAntFSResponse host, client;
    } cases[] = {
        {0, VL_ANTFS_RESPONSE_NONE, VL_ANTFS_RESPONSE_NONE},
        {4, VL_ANTFS_RESPONSE_CONNECT_PASS, VL_ANTFS_RESPONSE_BEACON_CLOSED},
        {8, VL_ANTFS_RESPONSE_AUTHENTICATE_PASS, VL_ANTFS_RESPONSE_AUTHENTICATE_NA},
        {11, VL_ANTFS_RESPONSE_DOWNLOAD_PASS, VL_ANTFS_RESPONSE_PAIRING_REQUEST},
        {28, VL_ANTFS_RESPONSE_CANCEL_DONE, VL_ANTFS_RESPONSE_ERASE_PASS},
        {29, VL_ANTFS_RESPONSE_NONE, VL_ANTFS_RESPONSE_ERASE_REJECT},
        {31, VL_ANTFS_RESPONSE_NONE, VL_ANTFS_RESPONSE_CANCEL_DONE},
        {32, VL_ANTFS_RESPONSE_NONE, VL_ANTFS_RESPONSE_NONE},
        {-1, VL_ANTFS_RESPONSE_NONE, VL_ANTFS_RESPONSE_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLAntFSHostChannel::antFSResponseFromHostResponse(c.code), c.host) << c.code;
        EXPECT_EQ(VLAntFSResponseFromClientResponse(c.code), c.client) << c.code;
    }
    platform::ManualRuntime runtime;
    NoChannelDelegate d;
    auto link = VLAntFSHostChannel::initWithDelegate(&d, 0);
    EXPECT_FALSE(link->startAntFS());  // no library face
    link->close();
    EXPECT_TRUE(link->isClosed());
}

}  // namespace
