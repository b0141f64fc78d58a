#include <filesystem>
#include <fstream>

#include "AntFSLinkFixture.h"
#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "VLConnector/ant/antfs/VLAntFSDeviceRequests.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"

namespace {

TEST(AntFSDeviceKinds, SearchRecordsByKind) {
    struct Case {
        int32_t kind;
        uint16_t manufacturer, deviceType, period;
        uint8_t link, search, keyByte;
    } cases[] = {
        {0, 0, 119, 8192, 57, 57, 0x6C},   {1, 0, 18, 8192, 57, 57, 0x6C},
        {2, 0, 988, 8192, 60, 50, 0x6C},   {3, 0, 0, 4096, 255, 50, 0x5E},
        {4, 1, 0, 4096, 255, 50, 0x5E},    {5, 1, 988, 4096, 255, 50, 0x5E},
        {6, 1, 1018, 4096, 255, 50, 0x5E}, {7, 2, 1, 4096, 255, 50, 0x5E},
        {8, 1, 1345, 4096, 255, 50, 0x5E}, {10, 1, 1328, 4096, 255, 50, 0x5E},
    };
    for (const auto& c : cases) {
        auto device = VLCreateAntFSDevice(c.kind);
        auto manager = std::dynamic_pointer_cast<VLAntFileManager>(device);
        ASSERT_TRUE(manager) << c.kind;
        const auto& p = manager->deviceParams();
        EXPECT_EQ(manager->deviceType(), c.kind);
        EXPECT_EQ(p.eANTFSDeviceType, c.kind);
        EXPECT_EQ(p.ulDeviceID, 0u);
        EXPECT_EQ(p.usManufacturerID, c.manufacturer) << c.kind;
        EXPECT_EQ(p.usDeviceType, c.deviceType) << c.kind;
        EXPECT_EQ(p.ucTransType, 5);
        EXPECT_EQ(p.usMsgPeriod, c.period) << c.kind;
        EXPECT_EQ(p.ucLinkFrequency, c.link) << c.kind;
        EXPECT_EQ(p.ucSearchFrequency, c.search) << c.kind;
        for (uint8_t b : p.aucNetworkKey)
            EXPECT_EQ(b, c.keyByte) << c.kind;
        EXPECT_EQ(device->linkMode(), 0);
    }
    auto watch = VLCreateAntFSDevice(9);
    ASSERT_TRUE(std::dynamic_pointer_cast<VLAntFSClientFEWatch>(watch));
    EXPECT_EQ(watch->linkMode(), 1);
    EXPECT_FALSE(VLCreateAntFSDevice(11));
    EXPECT_FALSE(VLCreateAntFSDevice(-1));
}

TEST(AntFSDeviceKinds, ForerunnerModels) {
    struct Case {
        uint16_t clientType;
        int32_t kind;
        const char* name;
    } cases[] = {{988, 5, "Garmin Forerunner 60"},
                 {1018, 6, "Garmin Forerunner 310"},
                 {1328, 10, "Garmin Forerunner 910XT"},
                 {1345, 8, "Garmin Forerunner 610"},
                 {1, 4, "Unknown Type"},
                 {0, 4, "Unknown Type"}};
    for (const auto& c : cases) {
        const int32_t kind = VLGarminFitWatchManager::deviceTypeFromClientDeviceType(c.clientType);
        EXPECT_EQ(kind, c.kind) << c.clientType;
        EXPECT_EQ(VLGarminFitWatchManager::stringFromDeviceType(kind), c.name);
    }
}

TEST(AntFSDeviceKinds, PedometerFile) {
    std::vector<uint8_t> file(72, 0);
    file[0] = 0;
    file[1] = 7;
    file[2] = 1;
    file[3] = 9;
    const uint8_t record[8] = {0x1F, 0x10, 0x27, 0x02, 0x05, 0x00, 0x66, 0x77};
    std::copy(record, record + 8, file.begin() + 8);
    const std::string path =
        (std::filesystem::temp_directory_path() / "pedometer-test.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), 72);
    }
    auto data = VLPedometerManager::parsePedometerFile(path);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->headerValue1, 7);
    EXPECT_TRUE(data->headerFlag1);
    EXPECT_EQ(data->headerValue2, 9);
    EXPECT_FALSE(data->headerFlag2);
    EXPECT_EQ(data->records[0].count1, 28928);  // 160000 modulo 65536
    EXPECT_EQ(data->records[0].count2, 20005);
    EXPECT_EQ(data->records[0].byte6, 0x66);
    EXPECT_EQ(data->records[0].byte7, 0x77);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), 71);
    }
    EXPECT_FALSE(VLPedometerManager::parsePedometerFile(path).has_value());
    std::filesystem::remove(path);
}

// No data file is named, and nothing erased, unless a link took the request for it: none was
// asked, there is no link, the link (not connected) refused it, or the device was given back.
// Each refusal says why.
TEST(AntFSDeviceKinds, EraseDeviceDataSaysWhyItIsRefused) {
    platform::ManualRuntime runtime;
    NoChannelDelegate channelDelegate;
    const auto three =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    const struct {
        const char* name;
        bool link, directory, givenBack;
        VLAntFSError reason;
    } cases[] = {
        {"no directory", true, false, false, VL_ANTFS_ERROR_NOTHING_RECEIVED},
        {"no link", false, true, false, VL_ANTFS_ERROR_NO_LINK},
        {"a link that is not connected", true, true, false, VL_ANTFS_ERROR_NOTHING_RECEIVED},
        {"given back", true, true, true, VL_ANTFS_ERROR_DEVICE_RELEASED},
    };
    for (const auto& c : cases) {
        for (std::shared_ptr<VLDataFileManager> manager :
             {std::shared_ptr<VLDataFileManager>(std::make_shared<VLWeightScaleManager>()),
              std::shared_ptr<VLDataFileManager>(std::make_shared<VLBloodPressureManager>())}) {
            auto link = VLAntFSHostChannel::initWithDelegate(&channelDelegate, 0);
            if (c.link)
                manager->setAntFSChannel(link);
            if (c.directory)
                manager->antFSReceivedDirectoryInfo(
                    *link, std::make_shared<VLAntFSDirectory>(three.data(),
                                                              static_cast<uint32_t>(three.size())));
            if (c.givenBack)
                manager->markGivenBack();
            EXPECT_EQ(manager->dataFileIndex(), -1) << c.name;
            VLError error;
            EXPECT_FALSE(manager->eraseDeviceData(&error)) << c.name;
            EXPECT_EQ(error.domain, VLAntFSErrorDomain) << c.name;
            EXPECT_EQ(error.code, c.reason) << c.name;
            EXPECT_FALSE(error.text.empty()) << c.name;
            manager->close();
        }
    }
}

struct DirectoryRecorder : VLAntFileManagerDelegate {
    int directories = 0;
    void antFileManagerReceivedDirectoryInfo(VLAntFileManager&,
                                             const std::shared_ptr<VLAntFSDirectory>&) override {
        ++directories;
    }
    void antFileManagerDownloadFinished(VLAntFileManager&, bool,
                                        const std::optional<std::string>&) override {}
    void antFileManagerUpdatePasskey(VLAntFileManager&, const uint8_t*, uint8_t) override {}
};

TEST(AntFSDeviceKinds, DirectoryHandlingOfScaleAndFitManagers) {
    platform::ManualRuntime runtime;
    NoChannelDelegate channelDelegate;
    DirectoryRecorder recorder;

    auto scale = std::make_shared<VLWeightScaleManager>();
    scale->setDelegate(&recorder);
    auto scaleLink = VLAntFSHostChannel::initWithDelegate(&channelDelegate, 0);
    scale->setAntFSChannel(scaleLink);
    EXPECT_FALSE(scale->eraseDeviceData());
    auto two = directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}});
    scale->antFSReceivedDirectoryInfo(
        *scaleLink,
        std::make_shared<VLAntFSDirectory>(two.data(), static_cast<uint32_t>(two.size())));
    EXPECT_EQ(scale->dataFileIndex(), -1);
    auto three = directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    scale->antFSReceivedDirectoryInfo(
        *scaleLink,
        std::make_shared<VLAntFSDirectory>(three.data(), static_cast<uint32_t>(three.size())));
    EXPECT_EQ(scale->dataFileIndex(), -1);  // the link is not connected: it refuses the file
    EXPECT_FALSE(scale->eraseDeviceData());
    EXPECT_EQ(recorder.directories, 2);

    recorder.directories = 0;
    auto watch = std::make_shared<VLGarminFitWatchManager>();
    watch->setDelegate(&recorder);
    auto watchLink = VLAntFSHostChannel::initWithDelegate(&channelDelegate, 0);
    watch->setAntFSChannel(watchLink);
    auto bytes = directoryBytes({{3, 0x80, 2, 200, 0}, {4, 0x80, 4, 500, 0}});
    auto dir =
        std::make_shared<VLAntFSDirectory>(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The link is not connected: it refuses the settings file, and the directory goes on at
    // once (held back only while a settings file is read, on a connected link).
    watch->antFSReceivedDirectoryInfo(*watchLink, dir);
    EXPECT_FALSE(dir->settingsFileRequested());
    EXPECT_EQ(recorder.directories, 1);
    auto plain = directoryBytes({{4, 0x80, 4, 500, 0}});
    watch->antFSReceivedDirectoryInfo(
        *watchLink,
        std::make_shared<VLAntFSDirectory>(plain.data(), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(recorder.directories, 2);
    EXPECT_FALSE(watch->getFitActivityFromFile(std::nullopt, nullptr));
    EXPECT_TRUE(watch->getFitRecordsFromFile(std::nullopt, nullptr).empty());
}

struct AppDelegate : VLAntFSDeviceDelegate {
    bool takes = true;
    int calls = 0;
    std::shared_ptr<VLAntFSDevice> device;
    bool success = false;
    bool implementsInstanceCreated() const override { return takes; }
    void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& d, bool ok) override {
        ++calls;
        device = d;
        success = ok;
    }
};

struct ControllerDelegate : VLAntControllerDelegate {
    void antControllerConnectedDevice(VLAntControllerImpl&,
                                      const std::shared_ptr<VLSensorConnection>&) override {}
    void antControllerDisconnectedDevice(VLAntControllerImpl&,
                                         const std::shared_ptr<VLSensorConnection>&) override {}
    void antControllerReceivedMeltraInfo(VLAntControllerImpl&,
                                         const std::shared_ptr<VLMeltraInfo>&) override {}
    void antControllerDidSetNetworkKeys(VLAntControllerImpl&) override {}
    void antControllerDidCancelDiscovery(VLAntControllerImpl&) override {}
    bool isMeltraConnected() const override { return true; }
    bool isAntBridgeEnabled() const override { return false; }
};

TEST(AntFSDeviceRequestsTest, RequestDeliverAndRelease) {
    platform::ManualRuntime runtime;
    ControllerDelegate controllerDelegate;
    auto controller = VLAntControllerImpl::initWithDelegate(&controllerDelegate);
    bool ready = false, withController = true;
    int resets = 0, linkResets = 0, resettingMarks = 0;
    VLAntFSDeviceRequests::Hooks hooks;
    hooks.isAntReady = [&] { return ready; };
    hooks.resetConnections = [&] { ++resets; };
    hooks.resetConnectionsForLink = [&] { ++linkResets; };
    hooks.antController = [&] { return withController ? controller : nullptr; };
    hooks.markAntResetting = [&] { ++resettingMarks; };
    VLAntFSDeviceRequests requests(std::move(hooks));
    AppDelegate app;
    EXPECT_FALSE(requests.requestAntFSDevice(0, &app));  // ANT not ready
    ready = true;
    EXPECT_FALSE(requests.requestAntFSDevice(11, &app));
    EXPECT_FALSE(requests.requestAntFSDevice(-1, &app));
    app.takes = false;
    EXPECT_FALSE(requests.requestAntFSDevice(0, &app));
    app.takes = true;

    // A host kind gets a host link on channel 0, in the controller's pool.
    ASSERT_TRUE(requests.requestAntFSDevice(3, &app));
    runtime.runUntilIdle();
    ASSERT_EQ(app.calls, 1);
    ASSERT_TRUE(app.success);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntFSHostChannel>(app.device->antFSChannel()));
    EXPECT_EQ(app.device->delegate(), &app);
    EXPECT_TRUE(controller->isAntFSChannelPresent());
    // Reset before the link took channel 0, with the ANT side left resetting meanwhile.
    EXPECT_EQ(linkResets, 1);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(requests.pendingDelegate(), nullptr);

    EXPECT_TRUE(requests.releaseAntFSDevice(app.device));
    EXPECT_EQ(app.device->delegate(), nullptr);
    runtime.runUntilIdle();
    EXPECT_EQ(resettingMarks, 1);
    EXPECT_EQ(resets, 1);  // given back: reset, and the ANT side comes back
    EXPECT_EQ(app.device->antFSChannel(), nullptr);
    EXPECT_FALSE(requests.releaseAntFSDevice(nullptr));

    // The watch kind gets a client link.
    ASSERT_TRUE(requests.requestAntFSDevice(9, &app));
    runtime.runUntilIdle();
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntFSClientChannel>(app.device->antFSChannel()));
    const auto watch = app.device;

    // No controller: none and NO, and with no link to hold it the ANT side comes back.
    withController = false;
    const int resetsBefore = resets;
    ASSERT_TRUE(requests.requestAntFSDevice(0, &app));
    runtime.runUntilIdle();
    EXPECT_EQ(app.calls, 3);
    EXPECT_FALSE(app.success);
    EXPECT_EQ(app.device, nullptr);
    EXPECT_EQ(resets, resetsBefore + 1);

    // A release taken before the delivery (the watch given back) cancels the request: answered
    // NO, once, and the link made meanwhile is given back (closed, and the ANT side reset). A
    // release refused before it (no device) changes nothing.
    withController = true;
    ASSERT_TRUE(requests.requestAntFSDevice(0, &app));
    EXPECT_FALSE(requests.releaseAntFSDevice(nullptr));
    EXPECT_EQ(requests.pendingDelegate(), &app);
    EXPECT_TRUE(requests.releaseAntFSDevice(watch));
    EXPECT_EQ(requests.pendingDelegate(), nullptr);
    runtime.runUntilIdle();
    EXPECT_EQ(app.calls, 4);
    EXPECT_FALSE(app.success);
    EXPECT_EQ(app.device, nullptr);
    EXPECT_EQ(resets, resetsBefore + 3);  // the watch's link and the request's, given back
    auto link = std::dynamic_pointer_cast<VLAntFSChannel>(controller->channel(0));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isClosed());
}

TEST(AntFSDeviceRequestsTest, OneRequestAtATime) {
    platform::ManualRuntime runtime;
    ControllerDelegate controllerDelegate;
    auto controller = VLAntControllerImpl::initWithDelegate(&controllerDelegate);
    int linkResets = 0;
    VLAntFSDeviceRequests::Hooks hooks;
    hooks.isAntReady = [] { return true; };
    hooks.resetConnectionsForLink = [&] { ++linkResets; };
    hooks.antController = [&] { return controller; };
    VLAntFSDeviceRequests requests(std::move(hooks));
    AppDelegate first, second;

    // A second request while the first is still to be delivered: refused, nothing started.
    ASSERT_TRUE(requests.requestAntFSDevice(3, &first));
    EXPECT_FALSE(requests.requestAntFSDevice(9, &second));
    EXPECT_EQ(requests.pendingDelegate(), &first);
    runtime.runUntilIdle();
    EXPECT_EQ(linkResets, 1);
    ASSERT_EQ(first.calls, 1);
    EXPECT_TRUE(first.success);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntFSHostChannel>(first.device->antFSChannel()));
    EXPECT_EQ(first.device->delegate(), &first);
    EXPECT_EQ(second.calls, 0);

    // Delivered: the next request is taken.
    ASSERT_TRUE(requests.requestAntFSDevice(9, &second));
    runtime.runUntilIdle();
    ASSERT_EQ(second.calls, 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<VLAntFSClientChannel>(second.device->antFSChannel()));
    EXPECT_EQ(first.calls, 1);

    // A request given up before its delivery (by the release of the watch) still holds the
    // slot until its worker is done: its device must not reach a later requester; its own
    // requester is answered NO.
    AppDelegate third;
    ASSERT_TRUE(requests.requestAntFSDevice(3, &first));
    EXPECT_TRUE(requests.releaseAntFSDevice(second.device));
    EXPECT_FALSE(requests.requestAntFSDevice(3, &third));
    runtime.runUntilIdle();
    EXPECT_EQ(first.calls, 2);
    EXPECT_FALSE(first.success);
    EXPECT_EQ(third.calls, 0);
    ASSERT_TRUE(requests.requestAntFSDevice(3, &third));
    runtime.runUntilIdle();
    EXPECT_EQ(third.calls, 1);
    EXPECT_TRUE(third.success);
}

}  // namespace
