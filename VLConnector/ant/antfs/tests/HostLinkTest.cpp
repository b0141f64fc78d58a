#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <thread>
#include <tuple>
#include <utility>

#include "AntFSLinkFixture.h"
#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/antfs/VLAntFileManager.h"
#include "fit/VLFitParser.h"
#include "fit/tests/FitTestWriter.h"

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

class AnyClientFitDevice : public VLFitDeviceManager {
  public:
    AnyClientFitDevice() { fillDeviceParams(); }
    bool setDeviceParams(VLAntFSDeviceParams& p) override {
        anyClientParams(p, VL_ANTFS_DEVICE_FIT_GENERIC);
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
    // What the application does on hearing a response (after it is recorded).
    std::function<void(VLAntFSResponse)> onResponse;
    // What the application does on hearing a download's end (after it is recorded).
    std::function<void()> onFinished;

    void antFileManagerDownloadProgress(VLAntFileManager&, uint32_t bytes) override {
        progress.push_back(bytes);
    }

    void antFileManagerReceivedResponse(VLAntFileManager&, VLAntFSResponse r) override {
        events.push_back("response " + std::to_string(r));
        if (onResponse)
            onResponse(r);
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
        if (onFinished)
            onFinished();
    }
    void antFileManagerUpdatePasskey(VLAntFileManager&, const uint8_t* key,
                                     uint8_t length) override {
        passkey.assign(reinterpret_cast<const char*>(key), length);
    }
    bool has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    int count(const std::string& e) const {
        return static_cast<int>(std::count(events.begin(), events.end(), e));
    }
};

std::string responseEvent(VLAntFSResponse r) {
    return "response " + std::to_string(r);
}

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

    // Connects to the client with the passkey it knows and waits for the transport.
    void authenticate() {
        ASSERT_NO_FATAL_FAILURE(openBeacon(false));
        ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                             static_cast<uint8_t>(kPasskey.size())));
        ASSERT_TRUE(runUntil(
            [&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)); }));
    }

    std::shared_ptr<VLAntFSHostChannel> link;
    std::shared_ptr<Manager> manager;
    Recorder recorder;
};
using HostLinkTest = ManagerLinkTest<AnyClientManager>;
using ScaleLinkTest = ManagerLinkTest<AnyClientScale>;
using FitLinkTest = ManagerLinkTest<AnyClientFitDevice>;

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

// The requests of a host link, as an application asks them.
enum class LinkRequest { Directory, File, SettingsFile, Clock, Erase };

const char* linkRequestName(LinkRequest r) {
    switch (r) {
        case LinkRequest::Directory:
            return "directory";
        case LinkRequest::File:
            return "file";
        case LinkRequest::SettingsFile:
            return "settings file";
        case LinkRequest::Clock:
            return "clock";
        case LinkRequest::Erase:
            return "erase";
    }
    return "?";
}

// Whether the events so far are the expected ones, or already went another way.
bool settled(const std::vector<std::string>& events, const std::vector<std::string>& expected) {
    if (events.size() > expected.size())
        return true;
    return !std::equal(events.begin(), events.end(), expected.begin()) ||
           events.size() == expected.size();
}

// A request the link refuses while another of its requests runs changes nothing: the running
// one ends as what it is, once, and the refused one leaves nothing behind (no download kind, no
// progress reports, no command number) for what the link does next. Asked while the client holds
// the running request, and right after it was posted; each case runs on the session the one
// before it left, so what a refused request left behind shows in the next.
TEST_F(HostLinkTest, ARequestRefusedWhileAnotherRunsChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(authenticate());
    const auto dir = directoryBytes({{5, 0x80, 4, 300, 0x30000000}, {6, 0x80, 2, 100, 0}});
    std::vector<uint8_t> file;
    for (int i = 0; i < 300; ++i)
        file.push_back(static_cast<uint8_t>(i * 7 + 3));
    const std::vector<uint8_t> settings(100, 0x11);

    auto ask = [&](LinkRequest r) {
        switch (r) {
            case LinkRequest::Directory:
                return manager->requestDirectoryInfo();
            case LinkRequest::File:
                return manager->requestFile(5, 300);
            case LinkRequest::SettingsFile:
                return link->requestSettingsFile(6, 100);
            case LinkRequest::Clock:
                return manager->setDeviceTime();
            case LinkRequest::Erase:
                return link->eraseFile(5);
        }
        return false;
    };
    // What the application hears of a request that runs to its end (the client takes no
    // uploads, so the clock write ends refused by the client).
    auto outcome = [&](LinkRequest r) -> std::vector<std::string> {
        switch (r) {
            case LinkRequest::Directory:
                return {responseEvent(VL_ANTFS_RESPONSE_DOWNLOAD_PASS), "directory"};
            case LinkRequest::File:
                return {"finished"};
            case LinkRequest::Clock:
                return {responseEvent(VL_ANTFS_RESPONSE_UPLOAD_REJECT)};
            case LinkRequest::Erase:
                return {responseEvent(VL_ANTFS_RESPONSE_ERASE_PASS)};
            case LinkRequest::SettingsFile:
                break;
        }
        return {};
    };
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST)
            client.SendEraseResponse(0);
        else if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST &&
                 client.GetRequestParameters(&request))
            serve(request.usFileIndex == 0 ? dir : request.usFileIndex == 5 ? file : settings);
    };

    using R = LinkRequest;
    const struct {
        R running, asked;
        bool held;  // asked while the client holds the running request, or right after it
    } cases[] = {
        {R::File, R::Directory, true},  {R::File, R::SettingsFile, true},
        {R::Directory, R::File, true},  {R::Directory, R::SettingsFile, true},
        {R::Erase, R::File, true},      {R::Directory, R::Clock, true},
        {R::File, R::Directory, false}, {R::Clock, R::Clock, false},
        {R::Clock, R::File, false},     {R::Directory, R::File, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(linkRequestName(c.asked)) + " asked while the " +
                     linkRequestName(c.running) + (c.held ? " is held" : " was just posted"));
        recorder.events.clear();
        recorder.progress.clear();
        recorder.finished = false;
        recorder.path.reset();
        std::filesystem::remove(VLAntFSHostChannel::downloadPath());
        const uint8_t sequence = link->commandSequence();

        ASSERT_TRUE(ask(c.running));
        std::optional<ANTFS_CLIENT_RESPONSE> held;
        if (c.held) {
            ASSERT_TRUE(runUntil([&] { return held.has_value(); },
                                 [&](ANTFS_CLIENT_RESPONSE r) {
                                     if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST ||
                                         r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST)
                                         held = r;
                                 }));
        }
        EXPECT_FALSE(ask(c.asked));
        if (held)
            answer(*held);
        const auto expected = outcome(c.running);
        ASSERT_TRUE(runUntil([&] { return settled(recorder.events, expected); }, answer));
        EXPECT_EQ(recorder.events, expected);
        if (c.running == R::File) {
            EXPECT_TRUE(recorder.success);
            ASSERT_TRUE(recorder.path.has_value());
            std::ifstream in(*recorder.path, std::ios::binary);
            EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), file);
        } else {
            EXPECT_TRUE(recorder.progress.empty());  // reported for a file download only
        }
        EXPECT_EQ(link->commandSequence(),
                  static_cast<uint8_t>(sequence + (c.running == R::Clock ? 1 : 0)));
    }
}

// A link started whose search is then refused must not stay started: its engine would stay
// attached, and every start asked again (every connect) would be refused. Undone while no request
// runs, the link stays lent and starts again, and the connect asked again links and
// authenticates; while the search it took runs, nothing is undone.
TEST_F(HostLinkTest, AStartUndoneLetsTheLinkStartAgain) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(link->startAntFS());
    EXPECT_FALSE(link->startAntFS());  // attached already
    EXPECT_TRUE(link->stopAntFS());
    EXPECT_FALSE(link->stopAntFS());  // nothing started
    EXPECT_FALSE(link->isClosed());
    EXPECT_TRUE(link->holdsLentChannel());
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    EXPECT_FALSE(link->stopAntFS());  // the search runs
    // The search found the device; its owner has yet to hear so and ask for authentication (the
    // main queue is not run): the link is a session under way all the same.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!link->isLinkedWithoutSession() && std::chrono::steady_clock::now() < deadline)
        client.WaitForResponse(50);
    ASSERT_TRUE(link->isLinkedWithoutSession());
    EXPECT_FALSE(link->stopAntFS());
    ASSERT_TRUE(
        runUntil([&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)); }));
    EXPECT_EQ(recorder.passkey, kPasskey);
}

// A reset takes the link back from another thread while a connect starts it, round after round
// with a fresh link: a connect the link could not take is refused as a link that cannot start (a
// reset took it back), never as a session to disconnect first, and so is every connect after it;
// nothing of the link runs, and its owner is told once that the connection was lost.
TEST_F(HostLinkTest, AConnectWhoseLinkAResetTakesBackWhileItStartsSaysSo) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    auto connect = [&](VLError* error) {
        return manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                        static_cast<uint8_t>(kPasskey.size()), error);
    };
    const std::string lost = responseEvent(VL_ANTFS_RESPONSE_CONNECTION_LOST);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            link = VLAntFSHostChannel::initWithDelegate(&channelDelegate, 0);
            link->setAntLib(hostLib);
            manager->setAntFSChannel(link);
        }
        recorder.events.clear();
        std::thread reset([&, lent = link] {
            // The threads are raised under the start's lock: the close waits for the start to
            // let go of it, and mostly comes while the start waits for its engine.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!lent->threadsRunning() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            lent->closeLost();
        });
        VLError error;
        const bool connected = connect(&error);
        reset.join();
        ASSERT_TRUE(link->isLost());
        if (!connected) {
            EXPECT_EQ(error.code, VL_ANTFS_ERROR_LINK_NOT_STARTED);
        }
        error = VLError{};
        EXPECT_FALSE(connect(&error));
        EXPECT_EQ(error.code, VL_ANTFS_ERROR_LINK_NOT_STARTED);
        ASSERT_TRUE(runUntil([&] { return recorder.has(lost); }));
        EXPECT_EQ(recorder.count(lost), 1);
        EXPECT_TRUE(link->isClosed());
        EXPECT_FALSE(link->threadsRunning());
    }
}

// Starts and undone starts asked from two threads at once: a start is taken only while no other
// stands, an undone start ends its own threads only, and the link afterwards starts, links and
// authenticates as a fresh one does.
TEST_F(HostLinkTest, StartsAndUndoneStartsFromTwoThreadsLeaveALinkThatStarts) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    auto startAndUndo = [&](std::atomic<int>& undone) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (undone < 3 && std::chrono::steady_clock::now() < deadline) {
            if (link->startAntFS() && link->stopAntFS())
                ++undone;
        }
    };
    std::atomic<int> undoneHere{0}, undoneThere{0};
    std::thread other([&] { startAndUndo(undoneThere); });
    startAndUndo(undoneHere);
    other.join();
    EXPECT_EQ(undoneHere, 3);
    EXPECT_EQ(undoneThere, 3);
    EXPECT_FALSE(link->stopAntFS());  // nothing stands started
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    ASSERT_TRUE(
        runUntil([&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)); }));
}

// Requests asked from two threads: at the same moment, exactly one is taken; asked over and
// over from a worker while the directory is read, the file is taken once the directory's end is
// handled. Each request taken ends as what it is, once; the file downloaded is the file.
TEST_F(HostLinkTest, RequestsFromTwoThreadsEachEndAsWhatTheyAre) {
    ASSERT_NO_FATAL_FAILURE(authenticate());
    const auto dir = directoryBytes({{5, 0x80, 4, 200, 0x30000000}});
    std::vector<uint8_t> file;
    for (int i = 0; i < 200; ++i)
        file.push_back(static_cast<uint8_t>(i * 5 + 1));
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST && client.GetRequestParameters(&request))
            serve(request.usFileIndex == 0 ? dir : file);
    };
    const std::vector<std::string> directoryEnd{responseEvent(VL_ANTFS_RESPONSE_DOWNLOAD_PASS),
                                                "directory"};
    for (const bool untilTaken : {false, true}) {
        SCOPED_TRACE(untilTaken ? "the file asked until taken" : "both asked at once");
        recorder.events.clear();
        recorder.finished = false;
        recorder.path.reset();
        std::atomic<bool> go{false};
        std::atomic<bool> fileTaken{false};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::thread worker([&] {
            while (!go)
                std::this_thread::yield();
            do {
                fileTaken = manager->requestFile(5, 200);
            } while (untilTaken && !fileTaken && std::chrono::steady_clock::now() < deadline);
        });
        // Until taken: asked from the moment the directory is taken.
        if (!untilTaken)
            go = true;
        const bool directoryTaken = manager->requestDirectoryInfo();
        go = true;
        if (!untilTaken) {
            worker.join();
            EXPECT_NE(directoryTaken, fileTaken.load());
        } else {
            EXPECT_TRUE(directoryTaken);
        }
        std::vector<std::string> expected;
        if (directoryTaken)
            expected = directoryEnd;
        if (fileTaken || untilTaken)
            expected.push_back("finished");
        ASSERT_TRUE(runUntil([&] { return settled(recorder.events, expected); }, answer));
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(recorder.events, expected);
        if (fileTaken) {
            EXPECT_TRUE(recorder.success);
            ASSERT_TRUE(recorder.path);
            std::ifstream in(*recorder.path, std::ios::binary);
            EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), file);
        }
    }
}

// A file asked from another thread while the news of the download before it still waits for
// the main thread: the link takes it (the first one has ended), and it may finish before that
// news is told. Every download goes to the link's one download file, yet each news finds there,
// as it is told, the bytes of its own download; the file keeps the last one's.
TEST_F(HostLinkTest, EachDownloadsNewsFindsItsOwnBytesAtThePathItNames) {
    ASSERT_NO_FATAL_FAILURE(authenticate());
    const std::vector<uint8_t> first(300, 0x11), second(200, 0x22);
    const auto stored = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    const auto whose = [&](const std::vector<uint8_t>& bytes) {
        return bytes == first    ? std::string("the first file")
               : bytes == second ? std::string("the second file")
                                 : std::to_string(bytes.size()) + " other bytes";
    };
    std::vector<std::string> heard;  // what each news's path holds as it is told
    recorder.onFinished = [&] {
        ASSERT_TRUE(recorder.success);
        ASSERT_TRUE(recorder.path);
        heard.push_back(whose(stored(*recorder.path)));
    };
    // The client's part, without running the main queue: no news is told meanwhile.
    const auto serveUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            ANTFS_REQUEST_PARAMS request;
            if (client.WaitForResponse(50) == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST &&
                client.GetRequestParameters(&request))
                serve(request.usFileIndex == 5 ? first : second);
        }
        return false;
    };

    ASSERT_TRUE(manager->requestFile(5, 300));
    // Asked again and again from this thread (not the main one) until the link takes it.
    ASSERT_TRUE(serveUntil([&] { return manager->requestFile(6, 200); }));
    ASSERT_TRUE(serveUntil([&] { return stored(VLAntFSHostChannel::downloadPath()) == second; }));
    EXPECT_TRUE(heard.empty());

    runtime.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"the first file", "the second file"}));
    EXPECT_EQ(whose(stored(VLAntFSHostChannel::downloadPath())), "the second file");
    EXPECT_EQ(manager->fitFilePath(), VLAntFSHostChannel::downloadPath());
}

// On a connected link the erase of the data file is taken: the directory is read again, as the
// check that the device holds no more than was received, and the client's answer to the erase
// follows. Nothing received is left to erase then.
TEST_F(ScaleLinkTest, EraseOfTheDataFileIsTakenByAConnectedLink) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 32, 0}});
    const std::vector<uint8_t> data(32, 0x5A);
    int listings = 0;
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST)
            client.SendEraseResponse(0);
        if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST || !client.GetRequestParameters(&request))
            return;
        listings += request.usFileIndex == 0 ? 1 : 0;
        serve(request.usFileIndex == 0 ? dir : data);
    };
    // Authentication makes the manager read the directory and then fetch its data file.
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, answer));
    EXPECT_TRUE(recorder.success);
    EXPECT_EQ(manager->dataFileIndex(), 9);

    recorder.events.clear();
    EXPECT_TRUE(manager->eraseDeviceData());
    const std::string erased = responseEvent(VL_ANTFS_RESPONSE_ERASE_PASS);
    ASSERT_TRUE(runUntil([&] { return recorder.has(erased); }, answer));
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(recorder.events, std::vector<std::string>{erased});  // the check is not a listing
    EXPECT_EQ(manager->dataFileIndex(), -1);
    VLError error;
    EXPECT_FALSE(manager->eraseDeviceData(&error));
    EXPECT_EQ(error.domain, VLAntFSErrorDomain);
    EXPECT_EQ(error.code, VL_ANTFS_ERROR_NOTHING_RECEIVED);
}

// A device given back while the check of its erase is read is asked nothing more: the check
// that passes erases nothing (the application was told its erase was cancelled), and the link
// takes no request of its own either.
TEST_F(ScaleLinkTest, AnEraseCheckEndingAfterTheDeviceIsGivenBackErasesNothing) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 32, 0}});
    const std::vector<uint8_t> data(32, 0x5A);
    int listings = 0, erases = 0;
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST) {
            ++erases;
            client.SendEraseResponse(0);
        }
        if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST || !client.GetRequestParameters(&request))
            return;
        // The second listing is the erase's check: the device is given back before it is served.
        if (request.usFileIndex == 0 && ++listings == 2) {
            EXPECT_TRUE(manager->markGivenBack());
        }
        serve(request.usFileIndex == 0 ? dir : data);
    };
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, answer));
    ASSERT_TRUE(recorder.success);

    EXPECT_TRUE(manager->eraseDeviceData());
    const std::string failed = responseEvent(VL_ANTFS_RESPONSE_ERASE_FAIL);
    const std::string erased = responseEvent(VL_ANTFS_RESPONSE_ERASE_PASS);
    ASSERT_TRUE(runUntil([&] { return recorder.has(failed) || recorder.has(erased); }, answer));
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(erases, 0);
    EXPECT_TRUE(recorder.has(failed));

    // Nothing else is asked of the device by the link either.
    EXPECT_FALSE(link->initDirectory());
    EXPECT_FALSE(link->requestFile(9, 32));
    EXPECT_FALSE(link->eraseFile(9));
    EXPECT_FALSE(link->setDate());
    EXPECT_FALSE(manager->markGivenBack());
}

// A weight scale reads its data file by itself after its directory; a directory asked meanwhile
// is refused, and the data file arrives as what it is, once, under the index the directory gave.
TEST_F(ScaleLinkTest, ADirectoryAskedWhileTheDataFileIsReadIsRefused) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(3 + i);
    bool dataAsked = false;
    ASSERT_TRUE(runUntil([&] { return dataAsked; },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             ANTFS_REQUEST_PARAMS request;
                             if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST ||
                                 !client.GetRequestParameters(&request))
                                 return;
                             if (request.usFileIndex == 0)
                                 serve(dir);
                             else
                                 dataAsked = true;  // held
                         }));
    EXPECT_FALSE(manager->requestDirectoryInfo());
    serve(data);
    ASSERT_TRUE(runUntil([&] { return recorder.finished || recorder.count("directory") > 1; }));
    EXPECT_TRUE(recorder.success);
    EXPECT_EQ(recorder.count("directory"), 1);
    EXPECT_EQ(recorder.count("finished"), 1);
    EXPECT_EQ(manager->dataFileIndex(), 9);
    ASSERT_TRUE(recorder.path.has_value());
    std::ifstream in(*recorder.path, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), data);
}

// Only a data file the application received can be erased: a read of it that the device
// refuses, or that ends without the file, names none (also after an earlier read brought it,
// as the device may have added measurements since), and an erase is then refused without
// anything reaching the device. Each read runs on the session the one before it left.
TEST_F(ScaleLinkTest, OnlyTheDataFileTheApplicationReceivedIsErased) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    const std::vector<uint8_t> data(64, 0x3C);
    const std::string erased = responseEvent(VL_ANTFS_RESPONSE_ERASE_PASS);
    const struct {
        const char* read;
        uint8_t refusal;  // the device's answer to the data file's request, 0 serves it
        VLAntFSResponse end;
    } cases[] = {
        {"refused as not readable", 2, VL_ANTFS_RESPONSE_DOWNLOAD_FILE_NOT_READABLE},
        {"served", 0, VL_ANTFS_RESPONSE_NONE},
        {"refused as not there", 1, VL_ANTFS_RESPONSE_DOWNLOAD_INVALID_INDEX},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        recorder.events.clear();
        recorder.finished = false;
        // Authentication makes the manager read the directory, and the directory its data file.
        if (first) {
            ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                                 static_cast<uint8_t>(kPasskey.size())));
        } else {
            ASSERT_TRUE(manager->requestDirectoryInfo());
        }
        first = false;
        int erases = 0;
        auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
            ANTFS_REQUEST_PARAMS request;
            if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST) {
                ++erases;
                client.SendEraseResponse(0);
            }
            if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST ||
                !client.GetRequestParameters(&request))
                return;
            if (request.usFileIndex == 0)
                serve(dir);
            else if (c.refusal == 0)
                serve(data);
            else
                client.SendDownloadResponse(c.refusal, nullptr, 0, nullptr);
        };
        ASSERT_TRUE(runUntil(
            [&] { return recorder.finished || recorder.has(responseEvent(c.end)); }, answer));
        if (c.refusal == 0) {
            EXPECT_TRUE(recorder.success);
            EXPECT_EQ(manager->dataFileIndex(), 9);
            continue;
        }
        EXPECT_FALSE(recorder.finished);
        EXPECT_EQ(manager->dataFileIndex(), -1);
        EXPECT_FALSE(manager->eraseDeviceData());
        // The link stays free: a clock write is taken, and no erase reached the device.
        recorder.events.clear();
        ASSERT_TRUE(manager->setDeviceTime());
        ASSERT_TRUE(runUntil(
            [&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_UPLOAD_REJECT)); }, answer));
        EXPECT_EQ(erases, 0);
        EXPECT_FALSE(recorder.has(erased));
    }
}

// The data file is named by the listing it was read from. Erased from the news of its arrival,
// the erase is taken and reaches the device. A directory read again names nothing from the news
// of its download on, until the data file it lists has been read: a listing without one (the
// device's measurements erased, or another scale on the same search) leaves nothing to erase, and
// no erase reaches the device.
TEST_F(ScaleLinkTest, TheDataFileIsNamedByTheLastListingOnly) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    const auto listed =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    const auto unlisted = directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}});
    const std::vector<uint8_t> data(64, 0x42);
    const auto* dir = &listed;
    std::vector<uint16_t> erases;
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (!client.GetRequestParameters(&request))
            return;
        if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST) {
            erases.push_back(request.usFileIndex);
            client.SendEraseResponse(0);
        } else if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST) {
            serve(request.usFileIndex == 0 ? *dir : data);
        }
    };
    bool erasedFromItsNews = false;
    recorder.onFinished = [&] {
        recorder.onFinished = nullptr;
        EXPECT_EQ(manager->dataFileIndex(), 9);
        erasedFromItsNews = manager->eraseDeviceData();
    };
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const std::string erased = responseEvent(VL_ANTFS_RESPONSE_ERASE_PASS);
    ASSERT_TRUE(runUntil([&] { return recorder.has(erased); }, answer));
    EXPECT_TRUE(recorder.success);
    EXPECT_TRUE(erasedFromItsNews);
    EXPECT_EQ(erases, std::vector<uint16_t>{9});

    // Erased as the new listing's download is told passed, before the listing itself arrives:
    // the file received earlier may have gained measurements since.
    recorder.events.clear();
    dir = &unlisted;
    bool erasedOnTheListingsNews = true;
    recorder.onResponse = [&](VLAntFSResponse r) {
        if (r == VL_ANTFS_RESPONSE_DOWNLOAD_PASS)
            erasedOnTheListingsNews = manager->eraseDeviceData();
    };
    ASSERT_TRUE(manager->requestDirectoryInfo());
    ASSERT_TRUE(runUntil([&] { return recorder.has("directory"); }, answer));
    recorder.onResponse = nullptr;
    EXPECT_FALSE(erasedOnTheListingsNews);
    EXPECT_EQ(manager->dataFileIndex(), -1);
    EXPECT_FALSE(manager->eraseDeviceData());
    // The link stays free: a clock write is taken and ends, and no erase reached the device.
    ASSERT_TRUE(manager->setDeviceTime());
    ASSERT_TRUE(runUntil(
        [&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_UPLOAD_REJECT)); }, answer));
    EXPECT_EQ(erases, std::vector<uint16_t>{9});
    EXPECT_FALSE(recorder.has(erased));
}

// The scale's own request for its data file, refused by the link because the application wrote
// the clock as it heard the directory arrive: no data file was asked for, so none is named, and
// none can be erased unread.
TEST_F(ScaleLinkTest, ADataFileRequestTheLinkRefusedNamesNoDataFile) {
    recorder.onResponse = [&](VLAntFSResponse r) {
        if (r == VL_ANTFS_RESPONSE_DOWNLOAD_PASS) {
            EXPECT_TRUE(manager->setDeviceTime());
        }
    };
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    ASSERT_TRUE(
        runUntil([&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_UPLOAD_REJECT)); },
                 [&](ANTFS_CLIENT_RESPONSE r) {
                     if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST)
                         serve(dir);
                 }));
    EXPECT_EQ(recorder.count("directory"), 1);
    EXPECT_EQ(manager->dataFileIndex(), -1);
    EXPECT_FALSE(manager->eraseDeviceData());
}

// A scale whose data file gains a measurement while the application reads it and erases it: the
// application receives what the device holds, and an erase removes exactly what the application
// received. A file that changed after it was read (grown, or its oldest measurement written
// over in place, same size) is not erased: the erase is refused, the data file is read again,
// and erased once its new measurements have been received. Each case runs on the session the
// one before it left.
TEST_F(ScaleLinkTest, AnEraseRemovesOnlyWhatTheApplicationReceived) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    std::vector<uint8_t> held;  // the scale's data file
    uint32_t heldDate = 1000;   // when it last changed
    uint8_t nextByte = 1;
    auto measure = [&] {
        for (int i = 0; i < 32; ++i)
            held.push_back(nextByte++);
        ++heldDate;
    };
    // A full memory writes its newest measurement over its oldest: same size, new content.
    auto measureOverTheOldest = [&] {
        held.erase(held.begin(), held.begin() + 32);
        measure();
    };
    bool growAfterListing = false, growBeforeErase = false, replaceBeforeErase = false;
    std::vector<std::vector<uint8_t>> received, erased;
    // What the scale served stays where it is while the engine sends it.
    std::list<std::vector<uint8_t>> served;
    auto serveCopy = [&](std::vector<uint8_t> bytes) {
        served.push_back(std::move(bytes));
        serve(served.back());
    };
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (!client.GetRequestParameters(&request))
            return;
        if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST) {
            erased.push_back(held);
            held.clear();
            client.SendEraseResponse(0);
        } else if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST && request.usFileIndex == 0) {
            serveCopy(directoryBytes({{1, 0x80, 4, 10, 0},
                                      {2, 0x80, 4, 10, 0},
                                      {9, 0x80, 4, static_cast<uint32_t>(held.size()), heldDate}}));
            if (std::exchange(growAfterListing, false))
                measure();
        } else if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST) {
            serveCopy(held);
        }
    };
    // The application erases what it received as soon as it has it.
    recorder.onFinished = [&] {
        ASSERT_TRUE(recorder.success);
        std::ifstream in(*recorder.path, std::ios::binary);
        received.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (std::exchange(growBeforeErase, false))
            measure();
        if (std::exchange(replaceBeforeErase, false))
            measureOverTheOldest();
        EXPECT_TRUE(manager->eraseDeviceData());
    };
    const std::string erasedEvent = responseEvent(VL_ANTFS_RESPONSE_ERASE_PASS);
    const std::string refusedEvent = responseEvent(VL_ANTFS_RESPONSE_ERASE_REJECT);
    const struct {
        const char* moment;
        bool afterListing, beforeErase, replacedBeforeErase;
        int refusals;  // erases refused before the one that erases
    } cases[] = {
        {"nothing added", false, false, false, 0},
        // What was read is newer than its listing: its date is not known, so the erase waits
        // for a listing that names what was read.
        {"a measurement added between the listing and the read", true, false, false, 1},
        {"a measurement added between the read and the erase", false, true, false, 1},
        {"the oldest measurement replaced between the read and the erase", false, false, true, 1},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        recorder.events.clear();
        received.clear();
        erased.clear();
        held.clear();
        measure();
        measure();
        growAfterListing = c.afterListing;
        growBeforeErase = c.beforeErase;
        replaceBeforeErase = c.replacedBeforeErase;
        if (std::exchange(first, false)) {
            ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                                 static_cast<uint8_t>(kPasskey.size())));
        } else {
            ASSERT_TRUE(manager->requestDirectoryInfo());
        }
        ASSERT_TRUE(runUntil([&] { return recorder.has(erasedEvent); }, answer))
            << ::testing::PrintToString(recorder.events);
        EXPECT_EQ(recorder.count(refusedEvent), c.refusals);
        ASSERT_EQ(received.size(), static_cast<size_t>(c.refusals + 1));
        ASSERT_EQ(erased.size(), 1u);
        EXPECT_EQ(erased.front(), received.back());
        EXPECT_EQ(received.back().size(), c.afterListing || c.beforeErase ? 96u : 64u);
        EXPECT_TRUE(held.empty());
    }
}

// What was received belongs to the session it came in: once the device is disconnected, a
// device found by the next connect (another scale on the same search, or the same one with other
// measurements of the same size) has received nothing yet, and an erase asked as soon as it is
// authenticated is refused without reaching it. Its directory is then read, and its data file,
// as on any connect.
TEST_F(ScaleLinkTest, WhatAnEarlierSessionReceivedIsNotErasedOnTheNext) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    const auto dir =
        directoryBytes({{1, 0x80, 4, 10, 0}, {2, 0x80, 4, 10, 0}, {9, 0x80, 4, 64, 0}});
    std::vector<uint8_t> data(64, 0x11);
    int erases = 0;
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (!client.GetRequestParameters(&request))
            return;
        if (r == ANTFS_CLIENT_RESPONSE_ERASE_REQUEST) {
            ++erases;
            client.SendEraseResponse(0);
        } else if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST) {
            serve(request.usFileIndex == 0 ? dir : data);
        }
    };
    auto connect = [&] {
        return manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                        static_cast<uint8_t>(kPasskey.size()));
    };
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, answer));
    ASSERT_TRUE(recorder.success);
    EXPECT_EQ(manager->dataFileIndex(), 9);
    ASSERT_TRUE(manager->disconnectDevice());
    ASSERT_TRUE(runUntil(
        [&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_DISCONNECT_PASS)); }, answer));
    EXPECT_EQ(manager->dataFileIndex(), -1);

    data.assign(64, 0x22);
    recorder.events.clear();
    recorder.finished = false;
    bool erasedOnConnect = true;
    VLError error;
    recorder.onResponse = [&](VLAntFSResponse r) {
        if (r == VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)
            erasedOnConnect = manager->eraseDeviceData(&error);
    };
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, answer))
        << ::testing::PrintToString(recorder.events);
    recorder.onResponse = nullptr;
    EXPECT_FALSE(erasedOnConnect);
    EXPECT_EQ(error.code, VL_ANTFS_ERROR_NOTHING_RECEIVED);
    EXPECT_EQ(erases, 0);
    EXPECT_EQ(recorder.count("directory"), 1);
    EXPECT_TRUE(recorder.success);
    EXPECT_EQ(manager->dataFileIndex(), 9);
}

// A device that refused the first connect (a passkey it does not know) stays linked and beacons
// for the host again: a connect asked then authenticates there with its own passkey, as one
// asked once the device was let go connects afresh. A connect asked while that session runs is
// refused and says why, and leaves the session as it was.
TEST_F(HostLinkTest, AConnectRefusedByTheDeviceMayBeAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    const std::string wrong = "guess";
    const std::string rejected = responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_REJECT);
    const std::string passed = responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_PASS);
    const std::string disconnected = responseEvent(VL_ANTFS_RESPONSE_DISCONNECT_PASS);
    auto connect = [&](const std::string& passkey, VLError* error) {
        return manager->connectToDevice(reinterpret_cast<const uint8_t*>(passkey.data()),
                                        static_cast<uint8_t>(passkey.size()), error);
    };
    // The passkey rejected, the device beacons for the host again: the right passkey is asked
    // at once, once the host saw the device beacon again, or after the application let it go.
    const std::string lost = responseEvent(VL_ANTFS_RESPONSE_CONNECTION_LOST);
    enum class Then { AtOnce, OnceLost, AfterDisconnect };
    const struct {
        const char* then;
        Then when;
    } cases[] = {{"asked at once", Then::AtOnce},
                 {"asked once the host saw the device beacon again", Then::OnceLost},
                 {"asked after a disconnect", Then::AfterDisconnect}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        ++round;
        if (round > 1) {  // the session the case before left
            const int before = recorder.count(disconnected);
            ASSERT_TRUE(manager->disconnectDevice());
            ASSERT_TRUE(runUntil([&] { return recorder.count(disconnected) > before; }));
        }
        const int losses = recorder.count(lost);
        ASSERT_TRUE(connect(wrong, nullptr));
        ASSERT_TRUE(runUntil([&] { return recorder.count(rejected) == round; }));
        const int disconnects = recorder.count(disconnected);
        if (c.when == Then::OnceLost) {
            ASSERT_TRUE(runUntil([&] { return recorder.count(lost) > losses; }))
                << ::testing::PrintToString(recorder.events);
        } else if (c.when == Then::AfterDisconnect) {
            ASSERT_TRUE(manager->disconnectDevice());
            ASSERT_TRUE(runUntil([&] { return recorder.count(disconnected) > disconnects; }));
        }
        ASSERT_TRUE(connect(kPasskey, nullptr));
        ASSERT_TRUE(runUntil([&] { return recorder.count(passed) == round; }))
            << ::testing::PrintToString(recorder.events);
        EXPECT_EQ(recorder.passkey, kPasskey);

        // A session under way refuses another connect.
        VLError error;
        EXPECT_FALSE(connect(kPasskey, &error));
        EXPECT_EQ(error.domain, VLAntFSErrorDomain);
        EXPECT_EQ(error.code, VL_ANTFS_ERROR_SESSION_UNDER_WAY);
    }
    const auto dir = directoryBytes({{5, 0x80, 4, 300, 0}});
    ASSERT_TRUE(manager->requestDirectoryInfo());
    ASSERT_TRUE(runUntil([&] { return recorder.directory != nullptr; },
                         [&](ANTFS_CLIENT_RESPONSE r) {
                             if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST)
                                 serve(dir);
                         }));
}

// The moments of a link's start at which the application gives the device back, from another
// thread: the host's message that marks it, and whether the device confirms the host's
// transfers (a link command unconfirmed is tried again).
struct GiveBackMoment {
    const char* name;
    uint8_t messageId;
    simant::Bytes startsWith;  // the message's bytes after its channel
    simant::TransferOutcome transfers;
};

void PrintTo(const GiveBackMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class GivenBackAsTheLinkStarts : public ManagerLinkTest<AnyClientManager>,
                                 public ::testing::WithParamInterface<GiveBackMoment> {};

// Once the device is given back, the host sends it nothing but the command that lets it go:
// not the link command (nor one more try of it), not the authentication that would follow.
// The connect ends cancelled, told once, and the link is idle again (it can be undone).
TEST_P(GivenBackAsTheLinkStarts, SendsTheDeviceNothingMoreAndEndsCancelled) {
    const GiveBackMoment& moment = GetParam();
    ASSERT_NO_FATAL_FAILURE(openBeacon(false));
    simant::SimAntChip& chip = hostPort.chip();
    chip.setTransferOutcome(moment.transfers);
    std::atomic<bool> givenBack{false};
    std::atomic<uint64_t> endMark{0};
    chip.onHostMessage([&](const simant::Bytes& m) {
        if (givenBack || m.size() < 2 + moment.startsWith.size() || m[0] != moment.messageId ||
            !std::equal(moment.startsWith.begin(), moment.startsWith.end(), m.begin() + 2))
            return;
        givenBack = true;
        EXPECT_TRUE(manager->markGivenBack());
        endMark = hostPort.chip().hostDataSequence();
    });
    struct Unhook {
        simant::SimAntChip& chip;
        ~Unhook() { chip.onHostMessage({}); }
    } unhook{chip};

    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    const std::string cancelled = responseEvent(VL_ANTFS_RESPONSE_CANCEL_DONE);
    ASSERT_TRUE(runUntil([&] { return recorder.has(cancelled); }))
        << ::testing::PrintToString(recorder.events);
    ASSERT_TRUE(givenBack);
    EXPECT_TRUE(runUntil([&] { return link->stopAntFS(); }));  // idle, nothing under way
    EXPECT_EQ(recorder.count(cancelled), 1) << ::testing::PrintToString(recorder.events);
    EXPECT_FALSE(recorder.has(responseEvent(VL_ANTFS_RESPONSE_CONNECT_PASS)));

    for (const auto& d : chip.hostData()) {
        if (d.sequence < endMark ||
            (d.payload.size() >= 2 && d.payload[0] == 0x44 && d.payload[1] == 0x03))
            continue;
        ADD_FAILURE() << "sent after the device was given back: "
                      << ::testing::PrintToString(d.payload);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, GivenBackAsTheLinkStarts,
                         ::testing::Values(GiveBackMoment{"AsTheHostAsksWhichDeviceItFound",
                                                          0x4D,
                                                          {0x51},
                                                          simant::TransferOutcome::Completed},
                                           GiveBackMoment{"AsAnUnconfirmedLinkCommandGoesOut",
                                                          0x4F,
                                                          {0x44, 0x02},
                                                          simant::TransferOutcome::Failed},
                                           GiveBackMoment{"AsAConfirmedLinkCommandGoesOut",
                                                          0x4F,
                                                          {0x44, 0x02},
                                                          simant::TransferOutcome::Completed}),
                         [](const ::testing::TestParamInfo<GiveBackMoment>& info) {
                             return info.param.name;
                         });

// A FIT device's directory reaches the application once: with its settings once they are read,
// and without them when the settings file cannot be read, because the link refuses the request
// (the application is writing the clock) or the device refuses the download.
TEST_F(FitLinkTest, ADirectoryReachesTheApplicationOnceWhateverBecomesOfItsSettings) {
    ASSERT_NO_FATAL_FAILURE(authenticate());
    const auto dir = directoryBytes({{4, 0x80, 4, 500, 0}, {6, 0x80, 2, 86, 0}});
    VLAntFSUserSettings user;
    user.name = "Rowan Pell";
    user.weight = 70;
    const auto settings = VLAntFSClientBase::settingsFileBytes(user);
    const struct {
        const char* moment;
        bool clockFirst, deviceGives;
        VLAntFSResponse end;
    } cases[] = {
        {"the device gives it", false, true, VL_ANTFS_RESPONSE_DOWNLOAD_PASS},
        {"the link refuses it", true, false, VL_ANTFS_RESPONSE_UPLOAD_REJECT},
        {"the device refuses it", false, false, VL_ANTFS_RESPONSE_DOWNLOAD_INVALID_INDEX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        recorder.events.clear();
        recorder.directory.reset();
        recorder.onResponse = [&](VLAntFSResponse r) {
            if (c.clockFirst && r == VL_ANTFS_RESPONSE_DOWNLOAD_PASS) {
                EXPECT_TRUE(manager->setDeviceTime());
            }
        };
        ASSERT_TRUE(manager->requestDirectoryInfo());
        ASSERT_TRUE(runUntil(
            [&] { return recorder.has("directory") && recorder.has(responseEvent(c.end)); },
            [&](ANTFS_CLIENT_RESPONSE r) {
                ANTFS_REQUEST_PARAMS request;
                if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST ||
                    !client.GetRequestParameters(&request))
                    return;
                if (request.usFileIndex == 0)
                    serve(dir);
                else if (c.deviceGives)
                    serve(settings);
                else
                    client.SendDownloadResponse(1, nullptr, 0, nullptr);  // no such file
            }));
        EXPECT_EQ(recorder.count("directory"), 1);
        ASSERT_TRUE(recorder.directory);
        EXPECT_EQ(recorder.directory->numberOfEntries(), 2u);
        EXPECT_EQ(recorder.directory->settingsFileData() != nullptr, c.deviceGives);
    }
}

// The passkey the link keeps for the client is the application's until a pairing passes: a
// pairing refused (asked before the link is up, or refused by the device, which then drops the
// link) leaves it as it was for the next authentication, and a passkey given while an
// authentication runs does not pass for the one that was sent.
enum class PasskeyMoment {
    PairingAskedBeforeTheLinkIsUp,
    PairingRefusedByTheDevice,
    PasskeyGivenWhileAuthenticating
};

struct PasskeyStoreTest : HostLinkTest, ::testing::WithParamInterface<PasskeyMoment> {};

TEST_P(PasskeyStoreTest, HoldsThePasskeyTheClientKnows) {
    const PasskeyMoment moment = GetParam();
    ASSERT_NO_FATAL_FAILURE(openBeacon(moment == PasskeyMoment::PairingRefusedByTheDevice));
    recorder.onResponse = [&](VLAntFSResponse r) {
        if (moment == PasskeyMoment::PasskeyGivenWhileAuthenticating &&
            r == VL_ANTFS_RESPONSE_CONNECT_PASS) {
            const std::string other = "another";
            manager->setDevicePasskey(reinterpret_cast<const uint8_t*>(other.data()),
                                      static_cast<uint8_t>(other.size()));
        }
    };
    ASSERT_TRUE(manager->connectToDevice(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                         static_cast<uint8_t>(kPasskey.size())));
    if (moment == PasskeyMoment::PairingAskedBeforeTheLinkIsUp) {
        EXPECT_FALSE(link->initPairing());
    }
    if (moment == PasskeyMoment::PairingRefusedByTheDevice) {
        ASSERT_TRUE(
            runUntil([&] { return recorder.has(responseEvent(VL_ANTFS_RESPONSE_CONNECTION_LOST)); },
                     [&](ANTFS_CLIENT_RESPONSE r) {
                         if (r == ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST)
                             client.SendPairingResponse(0);
                     }));
        EXPECT_TRUE(recorder.has(responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_REJECT)));
        EXPECT_TRUE(recorder.passkey.empty());
        // The device let the link go; it beacons again without pairing, and the application
        // links again to authenticate with its passkey.
        ASSERT_EQ(client.CloseBeacon(), 1);
        bool closed = false;
        ASSERT_TRUE(runUntil([&] { return closed; },
                             [&](ANTFS_CLIENT_RESPONSE r) {
                                 closed = closed || r == ANTFS_CLIENT_RESPONSE_BEACON_CLOSED;
                             }));
        ASSERT_NO_FATAL_FAILURE(openBeacon(false));
        ASSERT_TRUE(link->connectToDevice(manager->deviceParams()));
    }
    const std::string passed = responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_PASS);
    const std::string rejected = responseEvent(VL_ANTFS_RESPONSE_AUTHENTICATE_REJECT);
    const int refusals = moment == PasskeyMoment::PairingRefusedByTheDevice ? 2 : 1;
    ASSERT_TRUE(
        runUntil([&] { return recorder.has(passed) || recorder.count(rejected) >= refusals; }));
    EXPECT_TRUE(recorder.has(passed)) << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(recorder.passkey, kPasskey);
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, PasskeyStoreTest,
                         ::testing::Values(PasskeyMoment::PairingAskedBeforeTheLinkIsUp,
                                           PasskeyMoment::PairingRefusedByTheDevice,
                                           PasskeyMoment::PasskeyGivenWhileAuthenticating),
                         [](const ::testing::TestParamInfo<PasskeyMoment>& info) -> std::string {
                             switch (info.param) {
                                 case PasskeyMoment::PairingAskedBeforeTheLinkIsUp:
                                     return "PairingAskedBeforeTheLinkIsUp";
                                 case PasskeyMoment::PairingRefusedByTheDevice:
                                     return "PairingRefusedByTheDevice";
                                 case PasskeyMoment::PasskeyGivenWhileAuthenticating:
                                     return "PasskeyGivenWhileAuthenticating";
                             }
                             return "Unknown";
                         });

// The library closes its engines under a linked link (the stick went, the library was shut):
// the link ends promptly as lost, told once, its threads stopped (the response thread does not
// go on turning on the closed engine), and nothing is asked of it afterwards.
TEST_F(HostLinkTest, ALinkWhoseLibraryClosesItsEngineEndsAsLost) {
    ASSERT_NO_FATAL_FAILURE(authenticate());
    const std::string lost = responseEvent(VL_ANTFS_RESPONSE_CONNECTION_LOST);
    hostLib->Close();
    ASSERT_TRUE(runUntil([&] { return recorder.has(lost); }));
    EXPECT_EQ(recorder.count(lost), 1);
    EXPECT_TRUE(link->isClosed());
    EXPECT_TRUE(link->isLost());
    EXPECT_FALSE(link->threadsRunning());
    EXPECT_FALSE(link->startAntFS());
    runtime.runUntilIdle();
    EXPECT_EQ(recorder.count(lost), 1);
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

// The settings file a FIT device's manager reads for the directory by itself is not a download
// of the application's: the file the application downloaded last stays at the path it was
// given, with what the device sent for it.
TEST_F(FitLinkTest, TheSettingsReadForADirectoryLeaveTheLastDownloadedFileAsItWas) {
    ASSERT_NO_FATAL_FAILURE(authenticate());
    const auto dir = directoryBytes({{4, 0x80, 4, 500, 0}, {6, 0x80, 2, 86, 0}});
    VLAntFSUserSettings user;
    user.name = "Rowan Pell";
    const auto settings = VLAntFSClientBase::settingsFileBytes(user);
    const std::vector<uint8_t> activity(500, 0x42);
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST && client.GetRequestParameters(&request))
            serve(request.usFileIndex == 0 ? dir : request.usFileIndex == 4 ? activity : settings);
    };
    ASSERT_TRUE(manager->requestFile(4, 500));
    ASSERT_TRUE(runUntil([&] { return recorder.finished; }, answer));
    ASSERT_TRUE(recorder.success);
    ASSERT_TRUE(recorder.path);
    ASSERT_TRUE(manager->requestDirectoryInfo());
    ASSERT_TRUE(runUntil([&] { return recorder.directory != nullptr; }, answer));
    EXPECT_TRUE(recorder.directory->settingsFileData());
    EXPECT_EQ(manager->fitFilePath(), recorder.path);
    EXPECT_EQ(link->fitFilePath(), recorder.path);
    std::ifstream in(*recorder.path, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), activity);
}

// A device that dates by its own clock: its measurements and activities read through the
// manager show no date while its offset from UTC is unknown, and the UTC date once its settings
// file (read with the directory) gives the offset.
TEST_F(FitLinkTest, FilesOnTheDeviceClockAreDatedByTheSettingsFileOffset) {
    using fittest::Fields, fittest::kEnum, fittest::kU16, fittest::kU32;
    ASSERT_NO_FATAL_FAILURE(authenticate());
    constexpr uint32_t kClock = 86400;        // a day after the device's clock began
    constexpr uint32_t kOffset = 1000000000;  // what its clock lags UTC by
    const auto fitFile = [](uint8_t type, auto&& body) {
        fittest::Writer w;
        w.definition(0, 0, {{0, 1, kEnum}});
        w.data(0, Fields().u8(type));
        body(w);
        return w.file();
    };
    const auto measurements = fitFile(9, [&](fittest::Writer& w) {
        w.definition(1, 30, {{253, 4, kU32}, {0, 2, kU16}});
        w.data(1, Fields().u32(kClock).u16(8125));
    });
    const auto ride = fitFile(4, [&](fittest::Writer& w) {
        w.definition(1, 18, {{253, 4, kU32}, {2, 4, kU32}});  // a session
        w.data(1, Fields().u32(kClock + 600).u32(kClock));
    });
    const auto settings = fitFile(2, [&](fittest::Writer& w) {
        w.definition(1, 2, {{1, 4, kU32}});
        w.data(1, Fields().u32(kOffset));
    });
    const auto size = [](const std::vector<uint8_t>& b) { return static_cast<uint32_t>(b.size()); };
    const auto dir = directoryBytes({{4, 0x80, 9, size(measurements), 0},
                                     {5, 0x80, 4, size(ride), 0},
                                     {6, 0x80, 2, size(settings), 0}});
    auto answer = [&](ANTFS_CLIENT_RESPONSE r) {
        ANTFS_REQUEST_PARAMS request;
        if (r != ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST || !client.GetRequestParameters(&request))
            return;
        switch (request.usFileIndex) {
            case 0:
                serve(dir);
                break;
            case 4:
                serve(measurements);
                break;
            case 5:
                serve(ride);
                break;
            default:
                serve(settings);
                break;
        }
    };
    std::optional<std::string> measurementsPath, ridePath;
    for (auto [index, bytes, path] :
         {std::tuple{4, &measurements, &measurementsPath}, std::tuple{5, &ride, &ridePath}}) {
        recorder.finished = false;
        ASSERT_TRUE(manager->requestFile(static_cast<uint16_t>(index), size(*bytes)));
        ASSERT_TRUE(runUntil([&] { return recorder.finished; }, answer));
        ASSERT_TRUE(recorder.success);
        ASSERT_TRUE(recorder.path);
        // The link writes every download to one file: each is copied aside here.
        *path = *recorder.path + "." + std::to_string(index);
        std::filesystem::copy_file(*recorder.path, **path,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const auto measurementTime = [&]() -> std::optional<platform::WallTime> {
        const auto messages = manager->getFitRecordsFromFile(measurementsPath, nullptr);
        if (messages.size() != 2u)
            return std::nullopt;
        const auto weight = std::dynamic_pointer_cast<VLFitMessageWeightScale>(messages[1]);
        EXPECT_TRUE(weight);
        EXPECT_DOUBLE_EQ(weight ? weight->weight() : 0, 81.25);
        return weight ? weight->timestamp() : std::nullopt;
    };
    const auto sessionTime = [&]() -> std::optional<platform::WallTime> {
        const auto activity = manager->getFitActivityFromFile(ridePath, nullptr);
        if (!activity || activity->sessionRecords().size() != 1u)
            return std::nullopt;
        EXPECT_EQ(activity->sessionRecords()[0]->pstSession().start_time,
                  activity->sessionRecords()[0]->pstSession().timestamp - 600);
        return activity->sessionRecords()[0]->timestamp();
    };
    // The offset unknown: no date, not one of 1990.
    EXPECT_EQ(measurementTime(), std::nullopt);
    EXPECT_EQ(sessionTime(), std::nullopt);

    ASSERT_TRUE(manager->requestDirectoryInfo());
    ASSERT_TRUE(runUntil([&] { return recorder.directory != nullptr; }, answer));
    ASSERT_TRUE(recorder.directory->settingsFileData());
    EXPECT_EQ(measurementTime(), VLFitParser::getDateFromTimestamp(kClock + kOffset));
    EXPECT_EQ(sessionTime(), VLFitParser::getDateFromTimestamp(kClock + 600 + kOffset));
    std::filesystem::remove(*measurementsPath);
    std::filesystem::remove(*ridePath);
}

}  // namespace
