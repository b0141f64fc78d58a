// The ANT-FS host's worker, its message thread and the application's thread at work on one
// link at once, against a client that answers twice in one burst, answers late, and answers
// while the host disconnects. Meant for ThreadSanitizer (tools/test --tsan): every field that
// two of these threads touch must be handed over under the engine's lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ANTFSOnAir.h"
#include "ant_lib/system/CRC.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes countingByFive(size_t size, uint8_t from) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(from + 5 * i);
    return b;
}

// Does what an application's other thread does with the host, over and over, until stopped. It
// rests a moment between rounds, so that the clock pump sees it asleep.
class Repeatedly {
  public:
    explicit Repeatedly(std::function<void()> round)
        : thread_([this, round = std::move(round)] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!stop_) {
                  lock.unlock();
                  round();
                  lock.lock();
                  stopped_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; });
              }
          }) {}
    ~Repeatedly() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    Repeatedly(const Repeatedly&) = delete;
    Repeatedly& operator=(const Repeatedly&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;  // last: started once the rest is made
};

// Asks the host for what it holds, as an application's progress display does.
void lookAt(ANTFSHostChannel& host) {
    uint32_t done = 0, total = 0, size = 0;
    host.GetDownloadStatus(&done, &total);
    host.GetUploadStatus(&done, &total);
    if (host.GetTransferData(&size, nullptr)) {
        Bytes data(size);
        host.GetTransferData(&size, data.data());
    }
    ANTFS_DEVICE_PARAMETERS found;
    uint8_t name[16];
    uint8_t nameSize = sizeof name;
    host.GetFoundDeviceParameters(&found, name, &nameSize);
    host.GetClientSerialNumber();
}

TEST_F(ScriptedFixture, AClientThatAnswersTwiceLateAndDuringADisconnectRacesNothing) {
    const Bytes block = countingByFive(96, 7);
    const uint16_t crc = CRC_Calc16(block.data(), block.size());
    const Bytes answer = ScriptedClient::downloadAnswer(0, 96, block, crc);
    Bytes twice = answer;  // a second answer in the same burst
    twice.insert(twice.end(), answer.begin(), answer.end());
    const Bytes erased{0x44, 0x8B, 0, 0, 0, 0, 0, 0};

    Repeatedly onlooker([this] { lookAt(host); });
    constexpr int kLinks = 3, kDownloadsPerLink = 3;
    for (int link = 0; link < kLinks; ++link) {
        SCOPED_TRACE(link);
        // The client goes back to its beacon when let go, and is found there again.
        if (link == 0)
            ASSERT_NO_FATAL_FAILURE(start());
        else
            ASSERT_NO_FATAL_FAILURE(ScriptedFixture::link());
        // The first request of each download is answered twice in one burst: more than the
        // file holds, which the host takes for a broken answer. It asks on from where the
        // file's data ends, which this client refuses as it refuses every resume, and then
        // from the start.
        auto twiceNext = std::make_shared<std::atomic<bool>>(false);
        client->setAnswer([&, twiceNext](const Bytes& c) -> Bytes {
            if (c[1] == 0x09) {
                if (c[4] != 0 || c[5] != 0 || c[6] != 0 || c[7] != 0)
                    return {0x44, 0x89, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                return twiceNext->exchange(false) ? twice : answer;
            }
            if (c[1] == 0x0B)
                return erased;
            return {};
        });
        for (int round = 0; round < kDownloadsPerLink; ++round) {
            *twiceNext = true;
            ASSERT_EQ(host.Download(5, 0, 0), 1);
            // A late answer to an earlier request, while the host waits for its own.
            client->sendUnasked(answer);
            ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
            // Once more after the download was taken, while the application reads the data.
            client->sendUnasked(answer);
            EXPECT_EQ(downloaded(), block);
            ASSERT_EQ(host.EraseData(5), 1);
            client->sendUnasked(answer);
            ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_PASS);
        }
        // And while the host lets the client go.
        ASSERT_EQ(host.Disconnect(0), 1);
        client->sendUnasked(twice);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DISCONNECT_PASS);
        EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
    }
}

// The owner posts again, from threads of its own, while the host still runs what was posted
// before: a frequency switch while one is under way (the status stays transport), a download as
// the one before is being taken up. What is posted while a step runs waits for the next turn
// and runs with its own values; the running step's are not changed under it, and every request
// posted runs once.
TEST_F(ScriptedFixture, TheOwnerPostsAgainWhileTheHostStillRunsARequest) {
    constexpr uint8_t kTransport = 22;  // switched to again and again
    client = std::make_unique<ScriptedClient>(clientPort, 1, 255);
    ASSERT_TRUE(client->open());
    ASSERT_NO_FATAL_FAILURE(link(kTransport));
    const Bytes block = countingByFive(96, 7);
    const Bytes answer =
        ScriptedClient::downloadAnswer(0, 96, block, CRC_Calc16(block.data(), block.size()));
    client->setAnswer([&](const Bytes& c) { return c[1] == 0x09 ? answer : Bytes{}; });

    std::atomic<int> switches{0}, downloads{0};
    int passed = 0;
    {
        std::vector<std::unique_ptr<Repeatedly>> owners;
        for (int i = 0; i < 2; ++i) {
            owners.push_back(std::make_unique<Repeatedly>([&] {
                if (host.SwitchFrequency(kTransport, 4) == 1)
                    ++switches;
            }));
            owners.push_back(std::make_unique<Repeatedly>([&] {
                if (host.Download(5, 0, 0) == 1)
                    ++downloads;
            }));
        }
        while (passed < 20 || switches < 10) {
            ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
            ++passed;
        }
    }
    while (passed < downloads) {
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
        ++passed;
    }
    EXPECT_EQ(downloaded(), block);
    // Nothing more: no switch lost the link, no download ran twice.
    EXPECT_EQ(host.WaitForResponse(3000), 0);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
}

// The client's owner answers every download or erase request from two threads of its own, as
// soon as it sees one: the request is answered once, by one of them; the other is told no (its
// answer would go out after the first, unasked, and a download's would change the block being
// sent).
TEST_F(ANTFSFixture, TwoOwnerThreadsAnswerEachRequestOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    std::atomic<int> downloadAnswers{0}, eraseAnswers{0};
    const ANTFS_DOWNLOAD_PARAMS params{5, 0};
    constexpr int kRounds = 20;
    {
        std::vector<std::unique_ptr<Repeatedly>> owners;
        for (int i = 0; i < 2; ++i) {
            owners.push_back(std::make_unique<Repeatedly>([&] {
                const int32_t status = client.GetStatus();
                if (status == ANTFS_CLIENT_STATE_WAIT_FOR_DOWNLOAD_RESPONSE &&
                    client.SendDownloadResponse(0, &params, static_cast<uint32_t>(file.size()),
                                                file.data()) == 1)
                    ++downloadAnswers;
                if (status == ANTFS_CLIENT_STATE_WAIT_FOR_ERASE_RESPONSE &&
                    client.SendEraseResponse(0) == 1)
                    ++eraseAnswers;
            }));
        }
        for (int i = 0; i < kRounds; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(host.Download(5, 0, 0), 1);
            ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
            EXPECT_EQ(downloaded(), file);
            ASSERT_EQ(host.EraseData(5), 1);
            ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_PASS);
        }
    }
    EXPECT_EQ(downloadAnswers, kRounds);
    EXPECT_EQ(eraseAnswers, kRounds);
    EXPECT_EQ(downloadRequests(hostPort.chip()).size(), static_cast<size_t>(kRounds));
    // Nothing more from the host's side either: no answer came that nobody asked for.
    EXPECT_EQ(host.WaitForResponse(3000), 0);
}

// The owner edits the list of clients to look for while the host's search matches what it finds
// against it.
TEST_F(ScriptedFixture, TheSearchListIsEditedWhileTheHostSearches) {
    ANTFS_DEVICE_PARAMETERS mask{}, other{};
    mask.ulDeviceID = 0xFFFF;
    other.ulDeviceID = 0x1234;  // not the client's device number
    ASSERT_EQ(host.AddSearchDevice(mask, other), 1);
    client = std::make_unique<ScriptedClient>(clientPort, 1, 255);
    ASSERT_TRUE(client->open());
    ASSERT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
    {
        Repeatedly editor([&] {
            // Never empty: an empty list matches every client.
            const uint16_t handle = host.AddSearchDevice(mask, other);
            host.RemoveSearchDevice(handle);
        });
        // The client is met with every beacon, its channel ID asked of the chip and matched
        // against the list, and passed over.
        const auto askedFourTimes = [](const std::vector<Bytes>& messages) {
            int count = 0;
            for (const Bytes& m : messages)
                count += m.size() > 2 && m[0] == 0x4D && m[2] == 0x51 ? 1 : 0;
            return count >= 4;
        };
        ASSERT_TRUE(
            hostPort.chip().waitForHostMessages(askedFourTimes, std::chrono::seconds(30)));
    }
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_SEARCHING);
    // Found once the owner looks for it.
    ANTFS_DEVICE_PARAMETERS wanted{};
    wanted.ulDeviceID = ScriptedClient::kSerialNumber;
    host.ClearSearchDeviceList();
    ASSERT_EQ(host.AddSearchDevice(mask, wanted), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
}

// The owner sets every setting of both engines (to what they are) while the engines set their
// channels up for the beacon, the search and the session, and follow the link. Each setter runs
// on a thread of its own: a setter that takes no lock, followed on the same thread by one that
// does, would be ordered before the engine's next look by that lock and so hidden.
TEST_F(ANTFSFixture, TheOwnersSettingsAreSetWhileTheEnginesLink) {
    client.SetTxPower(3, 3);
    const auto name = reinterpret_cast<const uint8_t*>(kName.data());
    const auto passkey = reinterpret_cast<const uint8_t*>(kPasskey.data());
    const std::vector<std::function<void()>> setters = {
        [this] { host.SetChannelID(1, 5); },
        [this] { host.SetChannelPeriod(4096); },
        [this] { host.SetNetworkKey(0, ANTFS_NETWORK_KEY); },
        [this] { host.SetProximitySearch(0); },
        [this] { host.SetSerialNumber(0xCAFE0001); },
        [this] { host.EnablePing(0); },
        [this] { host.SetDownloadProgressCallback(nullptr, nullptr); },
        [this] { client.SetChannelID(1, 5); },
        [this] { client.SetChannelPeriod(4096); },
        [this] { client.SetNetworkKey(0, ANTFS_NETWORK_KEY); },
        [this] { client.SetTxPower(3, 3); },
        [this] { client.SetBeaconTimeout(255); },
        [this] { client.SetPairingTimeout(5); },
        [this, name] { client.SetFriendlyName(name, static_cast<uint8_t>(kName.size())); },
        [this, passkey] { client.SetPassKey(passkey, static_cast<uint8_t>(kPasskey.size())); },
        [this] { client.SetPairingEnabled(true); },
        [this] { client.SetUploadEnabled(false); },
        [this] { client.SetDataAvailable(true); },
        [this] { client.ConfigureClientParameters(clientParams(3, 255)); },  // before beaconing
    };
    std::vector<std::unique_ptr<Repeatedly>> owners;
    for (const auto& setter : setters)
        owners.push_back(std::make_unique<Repeatedly>(setter));
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    ASSERT_EQ(host.Disconnect(0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DISCONNECT_PASS);
}

}  // namespace
