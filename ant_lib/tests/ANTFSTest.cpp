// The ANT-FS host and client engines talking through two library objects on two simulated chips
// that share one stretch of air, on the manual clock; and the host's lists on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "ANTFSOnAir.h"
#include "FakePort.h"
#include "ant_lib/antfs/ANTFSDir.h"
#include "ant_lib/antfs/ANTFSHost.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/antfs/ANTFSHostIntakeHarness.h"

namespace {

TEST_F(ANTFSFixture, AHostFindsLinksAndLearnsTheClient) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ANTFS_DEVICE_PARAMETERS found;
    uint8_t name[64] = {};
    uint8_t nameSize = sizeof name;
    ASSERT_TRUE(host.GetFoundDeviceParameters(&found, name, &nameSize));
    EXPECT_EQ(found.ulDeviceID, 0x12345678u);
    EXPECT_EQ(found.usDeviceType, 0x0101);
    EXPECT_EQ(found.usManufacturerID, 0x00FF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), nameSize), kName);
    EXPECT_EQ(host.GetClientSerialNumber(), 0x12345678u);
    EXPECT_EQ(client.GetStatus(), ANTFS_CLIENT_STATE_CONNECTED);

    // The link command named a transport frequency from the table and the host's serial.
    bool linked = false;
    for (const Bytes& m : hostPort.chip().hostMessages()) {
        if (m[0] == 0x4F && m[2] == 0x44 && m[3] == 0x02) {
            EXPECT_EQ(m[4], host.TransportFrequencyAt(0));
            EXPECT_EQ(m[5], 4);
            EXPECT_EQ(Bytes(m.begin() + 6, m.end()), (Bytes{0x01, 0x00, 0xFE, 0xCA}));
            linked = true;
        }
    }
    EXPECT_TRUE(linked);
}

TEST_F(ANTFSFixture, PasskeyAuthenticationThenDownloadAndErase) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());

    // A whole file in one answer.
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(5));
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);
    uint32_t done = 0, total = 0;
    EXPECT_TRUE(host.GetDownloadStatus(&done, &total));
    EXPECT_EQ(total, file.size());
    EXPECT_EQ(done, file.size());

    // In blocks of 64 bytes: the client's own limit makes the host ask again from where each
    // block ended, with the CRC of what it holds.
    ASSERT_EQ(host.Download(6, 0, 0), 1);
    for (int block = 0; block < 5; ++block)
        ASSERT_NO_FATAL_FAILURE(serve(6, 0, 64));
    ASSERT_EQ(host.WaitForResponse(60000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);
    std::vector<uint32_t> offsets;
    for (const Bytes& m : hostPort.chip().hostMessages()) {
        if (m[0] == 0x50 && (m[1] & 0x60) == 0 && m[2] == 0x44 && m[3] == 0x09 && m[4] == 6)
            offsets.push_back(m[6] | (m[7] << 8) | (m[8] << 16) | (m[9] << 24));
    }
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 64, 128, 192, 256}));

    // A refusal keeps the link.
    ASSERT_EQ(host.Download(9, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(9, 1));
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_INVALID_INDEX);
    EXPECT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_DOWNLOAD_INVALID_INDEX);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);

    ASSERT_EQ(host.EraseData(7), 1);
    ASSERT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_ERASE_REQUEST);
    uint16_t index = 0;
    ASSERT_TRUE(client.GetRequestedFileIndex(&index));
    EXPECT_EQ(index, 7);
    ASSERT_EQ(client.SendEraseResponse(0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_PASS);

    ASSERT_EQ(host.Disconnect(0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DISCONNECT_PASS);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
}

TEST_F(ANTFSFixture, AWrongPasskeyIsRejected) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string wrong = "s3creT";
    uint8_t response[8];
    uint8_t size = sizeof response;
    ASSERT_EQ(host.Authenticate(3, reinterpret_cast<const uint8_t*>(wrong.data()),
                                static_cast<uint8_t>(wrong.size()), response, &size, 9999),
              1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_REJECT);
    EXPECT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_AUTHENTICATE_REJECT);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_CONNECTED);
}

TEST_F(ANTFSFixture, PairingAsksTheClientsOwner) {
    ASSERT_NO_FATAL_FAILURE(connect(2));
    const std::string hostName = "laptop";
    uint8_t response[32] = {};
    uint8_t size = sizeof response;
    ASSERT_EQ(host.Authenticate(2, reinterpret_cast<const uint8_t*>(hostName.data()),
                                static_cast<uint8_t>(hostName.size()), response, &size, 20000),
              1);
    ASSERT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST);
    uint8_t name[16] = {};
    uint8_t nameSize = sizeof name;
    ASSERT_TRUE(client.GetHostName(name, &nameSize));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), nameSize), hostName);
    ASSERT_EQ(client.SendPairingResponse(1), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
    // The passkey comes back for the next session.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(response), size), kPasskey);
}

TEST_F(ANTFSFixture, UploadsAreRefusedByTheClient) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    ASSERT_EQ(host.Upload(3, 0, 40, file.data(), 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_REJECT);
    EXPECT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_UPLOAD_REJECT);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
}

TEST_F(ANTFSFixture, AnUnansweredPairingRequestExpires) {
    ASSERT_NO_FATAL_FAILURE(connect(2));
    const std::string hostName = "laptop";
    uint8_t response[8];
    uint8_t size = sizeof response;
    ASSERT_EQ(host.Authenticate(2, reinterpret_cast<const uint8_t*>(hostName.data()),
                                static_cast<uint8_t>(hostName.size()), response, &size, 20000),
              1);
    ASSERT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST);
    // Nobody answers within the pairing time-out (5 s).
    EXPECT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_PAIRING_TIMEOUT);
    EXPECT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_AUTHENTICATE_REJECT);
    EXPECT_EQ(client.SendPairingResponse(1), 0);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_REJECT);
}

TEST_F(ANTFSFixture, AClientThatGoesBackToItsLinkBeaconIsLost) {
    ASSERT_NO_FATAL_FAILURE(connect(3, 3));
    ASSERT_NO_FATAL_FAILURE(authenticate());
    // No command for the beacon time-out: the client drops the host and beacons for a link
    // again; its link-state beacons tell the host that the session is over.
    EXPECT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_CONNECTION_LOST);
    EXPECT_EQ(client.GetStatus(), ANTFS_CLIENT_STATE_BEACONING);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECTION_LOST);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
}

TEST_F(ANTFSFixture, PostingFollowsTheState) {
    EXPECT_EQ(host.Download(1, 0, 0), 0);  // idle, not in transport
    EXPECT_EQ(host.Authenticate(1, nullptr, 0, nullptr, nullptr, 1000), 0);
    EXPECT_EQ(host.ManualTransfer(1, 0, 0, file.data()), 0);
    EXPECT_EQ(host.ManualTransfer(1, 0, 524289, file.data()), 0);
    EXPECT_EQ(host.ManualTransfer(1, 524288, 5, file.data()), 0);
    EXPECT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
    // Pending (2) or already searching (0): never a second search.
    EXPECT_NE(host.SearchForDevice(50, 255, 0, 0), 1);
    uint32_t done = 1, total = 0;
    EXPECT_FALSE(host.GetDownloadStatus(&done, &total));
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(done, 0u);

    // Nothing beacons: cancelling ends the search with 28.
    host.Cancel();
    ANTFS_HOST_RESPONSE r = ANTFS_HOST_RESPONSE_NONE;
    for (int i = 0; i < 5 && r != ANTFS_HOST_RESPONSE_CANCEL_DONE; ++i)
        r = host.WaitForResponse(5000);
    EXPECT_EQ(r, ANTFS_HOST_RESPONSE_CANCEL_DONE);

    host.Close();
    EXPECT_EQ(host.WaitForResponse(1000), ANTFS_HOST_RESPONSE_NONE);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_OFF);
}

// The client takes beacon settings only while idle with no request waiting: asked while an open
// waits or runs, or once the beacon is open, they are refused and the beacon keeps the settings
// it was opened with (here: pairing offered).
TEST_F(ANTFSFixture, BeaconSettingsAreTakenOnlyWhileTheClientIsIdle) {
    ASSERT_TRUE(client.ConfigureClientParameters(clientParams(3, 255)));
    ASSERT_EQ(client.OpenBeacon(), 1);
    ANTFS_CLIENT_PARAMS noPairing = clientParams(3, 255);
    noPairing.bPairingEnabled = false;
    EXPECT_FALSE(client.ConfigureClientParameters(noPairing));  // the open waits or runs
    ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_BEACON_OPEN);
    EXPECT_FALSE(client.ConfigureClientParameters(noPairing));  // beaconing

    ASSERT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
    ANTFS_DEVICE_PARAMETERS found;
    ASSERT_TRUE(host.GetFoundDeviceParameters(&found, nullptr, nullptr));
    EXPECT_NE(found.ucStatusByte1 & 0x08, 0);
}

// A download answer as the client bursts it: beacon, response header, offset and file size, then
// the data in 8-byte packets.
class DownloadBurst {
  public:
    DownloadBurst(ANTFSHostChannel& host, uint32_t hostSerial) : host_(host) {
        packet({0x43, 0x24, 0x02, 0x03, static_cast<uint8_t>(hostSerial),
                static_cast<uint8_t>(hostSerial >> 8), static_cast<uint8_t>(hostSerial >> 16),
                static_cast<uint8_t>(hostSerial >> 24)},
               false);
    }
    void packet(const std::vector<uint8_t>& bytes, bool last) {
        uint8_t sequence = index_ == 0 ? 0 : static_cast<uint8_t>(((index_ - 1) % 3 + 1) << 5);
        ++index_;
        ANT_MESSAGE message{};
        message.ucMessageID = 0x50;
        message.aucData[0] = static_cast<uint8_t>(sequence | (last ? 0x80 : 0));
        std::copy(bytes.begin(), bytes.end(), message.aucData + 1);
        host_.ProcessMessage(&message, 9);
    }
    static std::vector<uint8_t> le32pair(uint32_t a, uint32_t b) {
        return {static_cast<uint8_t>(a),       static_cast<uint8_t>(a >> 8),
                static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 24),
                static_cast<uint8_t>(b),       static_cast<uint8_t>(b >> 8),
                static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 24)};
    }

  private:
    ANTFSHostChannel& host_;
    int index_ = 0;
};

TEST(ANTFSHostIntakeTest, ADownloadBlockGrowsWithTheDataNotWithTheSizeTheClientDeclares) {
    constexpr uint32_t kSerial = 0xCAFE0001;
    DSIFramerANT framer;  // no port: nothing the host writes goes anywhere
    // (A larger declaration is refused before anything is reserved: the transfer tests.)
    for (uint32_t declared : {100000u, static_cast<uint32_t>(ANTFSHostChannel::kMaxDownloadSize)}) {
        ANTFSHostChannel host;
        ANTFSHostIntakeHarness::attach(host, framer, ANTFS_HOST_STATE_DOWNLOADING, kSerial);
        ANTFSHostIntakeHarness::readyTransfer(host, ANTFS_HOST_STATE_DOWNLOADING, 0, 0);
        const uint32_t sent = declared == 100000u ? 100000u : 64u;
        DownloadBurst burst(host, kSerial);
        burst.packet({0x44, 0x89, 0x00, 0x00, 0, 0, 0, 0}, false);
        burst.packet(DownloadBurst::le32pair(0, declared), false);
        std::vector<uint8_t> file;
        for (uint32_t at = 0; at < sent; at += 8) {
            std::vector<uint8_t> bytes;
            for (uint32_t i = 0; i < 8; ++i)
                bytes.push_back(static_cast<uint8_t>((at + i) * 13 + 1));
            file.insert(file.end(), bytes.begin(), bytes.end());
            // The largest claim taken is not backed by data: the burst stops after a few packets.
            burst.packet(bytes, at + 8 >= sent);
        }
        EXPECT_TRUE(ANTFSHostIntakeHarness::responseComplete(host)) << declared;
        EXPECT_FALSE(ANTFSHostIntakeHarness::receiveError(host)) << declared;
        // The block holds what came, in blocks of at most twice that.
        EXPECT_GE(ANTFSHostIntakeHarness::blockCapacity(host), sent + 16);
        EXPECT_LE(ANTFSHostIntakeHarness::blockCapacity(host),
                  std::max<uint32_t>(2 * (sent + 16), ANTFSHostChannel::kDownloadBlockStart));
        ANTFSHostIntakeHarness::finishDownload(host);
        uint32_t size = 0;
        std::vector<uint8_t> taken(sent);
        ASSERT_TRUE(host.GetTransferData(&size, taken.data()));
        EXPECT_EQ(size, sent);
        EXPECT_EQ(taken, file);
        ANTFSHostIntakeHarness::detach(host);
    }
}

// A file in several blocks: each block lands behind the one before, and the receive block
// keeps growing with them up to the file's size.
TEST(ANTFSHostIntakeTest, ALargeFileInSeveralBlocksGrowsTheBlockWithEach) {
    constexpr uint32_t kSerial = 0xCAFE0001;
    constexpr uint32_t kFile = 200000, kBlock = 80000;
    DSIFramerANT framer;
    ANTFSHostChannel host;
    ANTFSHostIntakeHarness::attach(host, framer, ANTFS_HOST_STATE_DOWNLOADING, kSerial);
    ANTFSHostIntakeHarness::readyTransfer(host, ANTFS_HOST_STATE_DOWNLOADING, 0, 0);
    std::vector<uint8_t> file;
    for (uint32_t offset = 0; offset < kFile; offset += kBlock) {
        SCOPED_TRACE(offset);
        const uint32_t length = std::min(kBlock, kFile - offset);
        if (offset > 0)
            ANTFSHostIntakeHarness::awaitNextBlock(host, 16 + offset);
        DownloadBurst burst(host, kSerial);
        burst.packet({0x44, 0x89, 0, 0, static_cast<uint8_t>(length),
                      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16), 0},
                     false);
        burst.packet(DownloadBurst::le32pair(offset, kFile), false);
        for (uint32_t at = offset; at < offset + length; at += 8) {
            std::vector<uint8_t> bytes;
            for (uint32_t i = 0; i < 8; ++i)
                bytes.push_back(static_cast<uint8_t>((at + i) * 7 + 3));
            file.insert(file.end(), bytes.begin(), bytes.end());
            burst.packet(bytes, false);
        }
        burst.packet({0, 0, 0, 0, 0, 0, 0, 0}, true);  // the footer
        ASSERT_FALSE(ANTFSHostIntakeHarness::receiveError(host));
        ASSERT_TRUE(ANTFSHostIntakeHarness::responseComplete(host));
    }
    ANTFSHostIntakeHarness::awaitNextBlock(host, 16 + kFile);  // the footer cut off
    ANTFSHostIntakeHarness::finishDownload(host);
    uint32_t size = 0;
    std::vector<uint8_t> taken(kFile);
    ASSERT_TRUE(host.GetTransferData(&size, taken.data()));
    EXPECT_EQ(size, kFile);
    EXPECT_EQ(taken, file);
    ANTFSHostIntakeHarness::detach(host);
}

TEST(ANTFSHostIntakeTest, AnAnswerNobodyAskedForLeavesAFinishedDownloadAlone) {
    constexpr uint32_t kSerial = 0xCAFE0001;
    DSIFramerANT framer;
    using Packets = std::vector<std::vector<uint8_t>>;
    // What a client may send late, after the download was taken: the same answer again, a
    // download answer that says it goes on elsewhere or announces far too much, a legacy
    // download answer, and a manual-transfer answer that would start a block of its own.
    const std::vector<std::pair<const char*, Packets>> lateAnswers = {
        {"repeat",
         {{0x44, 0x89, 0, 0, 16, 0, 0, 0}, DownloadBurst::le32pair(0, 16), {9, 9, 9, 9, 9, 9, 9, 9},
          {9, 9, 9, 9, 9, 9, 9, 9}, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"elsewhere",
         {{0x44, 0x89, 0, 0, 8, 0, 0, 0}, DownloadBurst::le32pair(40, 48), {9, 9, 9, 9, 9, 9, 9, 9},
          {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"too large",
         {{0x44, 0x89, 0, 0, 8, 0, 0, 0}, DownloadBurst::le32pair(0, 0xFFFFFFFF),
          {9, 9, 9, 9, 9, 9, 9, 9}, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"legacy", {{0x44, 0x86, 0, 0, 0, 0, 8, 0}, {9, 9, 9, 9, 9, 9, 9, 9}}},
        {"manual", {{0x44, 0x8D, 0, 0, 1, 0, 0, 0}, {9, 9, 9, 9, 9, 9, 9, 9}}},
    };
    const std::vector<uint8_t> file = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    for (const auto& [late, packets] : lateAnswers) {
        SCOPED_TRACE(late);
        ANTFSHostChannel host;
        ANTFSHostIntakeHarness::attach(host, framer, ANTFS_HOST_STATE_DOWNLOADING, kSerial);
        ANTFSHostIntakeHarness::readyTransfer(host, ANTFS_HOST_STATE_DOWNLOADING, 0, 0);
        DownloadBurst answer(host, kSerial);
        answer.packet({0x44, 0x89, 0, 0, 16, 0, 0, 0}, false);
        answer.packet(DownloadBurst::le32pair(0, 16), false);
        answer.packet({file.begin(), file.begin() + 8}, false);
        answer.packet({file.begin() + 8, file.end()}, false);
        answer.packet({0, 0, 0, 0, 0, 0, 0, 0}, true);
        ASSERT_TRUE(ANTFSHostIntakeHarness::responseComplete(host));
        ANTFSHostIntakeHarness::finishDownload(host);

        DownloadBurst again(host, kSerial);
        for (size_t i = 0; i < packets.size(); ++i)
            again.packet(packets[i], i + 1 == packets.size());
        EXPECT_FALSE(ANTFSHostIntakeHarness::receiveError(host));
        uint32_t size = 0;
        std::vector<uint8_t> taken(file.size());
        ASSERT_TRUE(host.GetTransferData(&size, taken.data()));
        EXPECT_EQ(size, file.size());
        EXPECT_EQ(taken, file);

        // The next request's answer is taken again.
        ANTFSHostIntakeHarness::readyTransfer(host, ANTFS_HOST_STATE_DOWNLOADING, 0, 0);
        DownloadBurst next(host, kSerial);
        next.packet({0x44, 0x89, 0, 0, 8, 0, 0, 0}, false);
        next.packet(DownloadBurst::le32pair(0, 8), false);
        next.packet({21, 22, 23, 24, 25, 26, 27, 28}, false);
        next.packet({0, 0, 0, 0, 0, 0, 0, 0}, true);
        EXPECT_TRUE(ANTFSHostIntakeHarness::responseComplete(host));
        ANTFSHostIntakeHarness::finishDownload(host);
        ASSERT_TRUE(host.GetTransferData(&size, taken.data()));
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(taken[0], 21);
        ANTFSHostIntakeHarness::detach(host);
    }
}

TEST(ANTFSHostIntakeTest, ALaterPartOfAManualTransferAnswerStaysInsideTheBlockItFinds) {
    constexpr uint32_t kSerial = 0xCAFE0001;
    DSIFramerANT framer;
    // The answer with data, and the answer that is only its header (its place alone is past
    // the block).
    for (const bool headerOnly : {false, true}) {
        ANTFSHostChannel host;
        ANTFSHostIntakeHarness::attach(host, framer, ANTFS_HOST_STATE_DOWNLOADING, kSerial);
        // A legacy download answer of 8 bytes leaves a block of 32 bytes behind.
        ANTFSHostIntakeHarness::readyTransfer(host, ANTFS_HOST_STATE_DOWNLOADING, 0, 0);
        DownloadBurst legacy(host, kSerial);
        legacy.packet({0x44, 0x86, 0x00, 0x00, 0, 0, 8, 0}, false);
        legacy.packet({1, 2, 3, 4, 5, 6, 7, 8}, true);
        EXPECT_TRUE(ANTFSHostIntakeHarness::responseComplete(host));
        // A manual-transfer answer that says it goes on at byte 800 of a block it began
        // before: the block there is the small one, so the answer is refused, and nothing is
        // written or read past it.
        ANTFSHostIntakeHarness::readyTransfer(host, ANTFS_HOST_STATE_RECEIVING, 0, 0);
        DownloadBurst manual(host, kSerial);
        manual.packet({0x44, 0x8D, 100, 0, 110, 0, 0, 0}, headerOnly);
        if (!headerOnly) {
            manual.packet({9, 9, 9, 9, 9, 9, 9, 9}, false);
            manual.packet({9, 9, 9, 9, 9, 9, 9, 9}, true);
        }
        EXPECT_TRUE(ANTFSHostIntakeHarness::receiveError(host)) << headerOnly;
        EXPECT_FALSE(ANTFSHostIntakeHarness::responseComplete(host)) << headerOnly;
        // Data taken now (as after the download before) come from inside the block.
        ANTFSHostIntakeHarness::finishDownload(host);
        uint32_t size = 0;
        ASSERT_TRUE(host.GetTransferData(&size, nullptr));
        std::vector<uint8_t> taken(size);
        EXPECT_TRUE(host.GetTransferData(&size, taken.data()));
        EXPECT_LE(size, 8u) << headerOnly;
        ANTFSHostIntakeHarness::detach(host);
    }
}

TEST(ANTFSHostSerialTest, AChipThatStopsAnsweringEndsInSerialErrorThenReInit) {
    ManualDSIClock clock;
    FakePort port;  // a chip that answers nothing
    DSIFramerANT framer(&port);
    ASSERT_TRUE(framer.Init());
    port.SetCallback(&framer);
    ClockPump pump(clock);  // before the engine: it runs until the engine is gone
    ANTFSHostChannel host;
    ASSERT_TRUE(host.Init(&framer, 0));
    ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);
    ASSERT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_SERIAL_FAIL);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_INIT_PASS);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
    // It closed and unassigned its channel on the way.
    bool closed = false, unassigned = false;
    for (const Bytes& w : port.writes()) {
        closed = closed || w[2] == 0x4C;
        unassigned = unassigned || w[2] == 0x41;
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(unassigned);
    host.Close();
}

TEST(ANTFSHostSerialTest, TheLibraryOutlivesAClosedEngine) {
    ManualDSIClock clock;
    FakePort port;
    // The chip answers commands and completes every acknowledged message.
    port.answer = [](const Bytes& block) {
        if (block[2] == 0x4F)
            return frame(0x40, {block[3], 0x01, 0x05});
        return frame(0x40, {block[3], block[2], 0x00});
    };
    VLANTLibWrapper ant;
    ASSERT_TRUE(ant.ANT_Init(&port));
    {
        auto host = std::make_unique<ANTFSHostChannel>();
        ASSERT_TRUE(ant.ANTFS_Init(host.get(), 0));
        host->Close();
        // The engine's cancel flag is not left raised in the framer it shared.
        EXPECT_EQ(ant.framer()->GetCancelParameter(), nullptr);
        const uint8_t page[8] = {};
        EXPECT_EQ(ant.ANT_SendAcknowledgedData_RTO(0, page, 1000), TRANSFER_DONE);
        EXPECT_TRUE(ant.ANTFS_Close());
    }
    // Closing the library with an engine still attached closes the engine first.
    auto client = std::make_unique<ANTFSClientChannel>();
    ASSERT_TRUE(ant.ANTFS_Init(client.get(), 1));
    ant.ANT_Close();
    client.reset();
}

TEST(ANTFSHostListsTest, SearchListHandlesAndMatching) {
    ManualDSIClock clock;
    ANTFSHostChannel host;
    ANTFS_DEVICE_PARAMETERS found;
    found.ulDeviceID = 0xABCD1234;
    found.usManufacturerID = 1;
    found.usDeviceType = 2;
    EXPECT_TRUE(host.IsDeviceMatched(found, false));  // an empty list matches all

    ANTFS_DEVICE_PARAMETERS mask, wanted;
    mask.ulDeviceID = 0xFFFFFFFF;
    wanted.ulDeviceID = 0x00001234;
    EXPECT_EQ(host.AddSearchDevice(mask, wanted), 1);
    EXPECT_EQ(host.AddSearchDevice(mask, wanted), 2);
    EXPECT_EQ(host.AddSearchDevice(mask, wanted), 3);
    host.RemoveSearchDevice(2);
    EXPECT_EQ(host.AddSearchDevice(mask, wanted), 2);
    // During the search only the device number counts; afterwards the whole serial number.
    EXPECT_TRUE(host.IsDeviceMatched(found, true));
    EXPECT_FALSE(host.IsDeviceMatched(found, false));

    host.ClearSearchDeviceList();
    for (int i = 0; i < 512; ++i)
        ASSERT_NE(host.AddSearchDevice(mask, wanted), 0);
    EXPECT_EQ(host.AddSearchDevice(mask, wanted), 0);

    host.ClearSearchDeviceList();
    EXPECT_NE(host.AddSearchDevice(ANTFS_DEVICE_PARAMETERS{}, wanted), 0);  // a zero mask
    EXPECT_TRUE(host.IsDeviceMatched(found, false));

    char version[16];
    EXPECT_EQ(host.GetVersion(version, sizeof version), 10);
    EXPECT_STREQ(version, "DAV0.313");
    EXPECT_EQ(host.GetVersion(version, 4), 4);
    EXPECT_STREQ(version, "DAV");
}

TEST(ANTFSHostListsTest, BlackoutsCountDownAndTheFrequencyTableIsAPermutation) {
    ManualDSIClock clock;
    FakePort port;
    port.answer = [](const Bytes&) { return Bytes{}; };
    DSIFramerANT framer(&port);
    ANTFSHostChannel host;
    ASSERT_TRUE(host.Init(&framer, 0));
    EXPECT_FALSE(host.Blackout(1, 2, 3, 0));
    EXPECT_TRUE(host.Blackout(0x00010005, 2, 3, 3));
    EXPECT_TRUE(host.Blackout(0x00020005, 2, 3, 3));  // the same entry: only the low half counts
    EXPECT_TRUE(host.Blackout(7, 2, 3, 0xFFFF));
    EXPECT_EQ(host.GetBlackoutCount(), 2);
    for (int i = 0; i < 3; ++i)
        host.QueueTimerCallback();
    EXPECT_EQ(host.GetBlackoutCount(), 1);  // the one for ever stays
    EXPECT_TRUE(host.RemoveBlackout(7, 2, 3));
    EXPECT_FALSE(host.RemoveBlackout(7, 2, 3));

    std::multiset<uint8_t> table,
        list(std::begin(aucTransportFrequencyList), std::end(aucTransportFrequencyList));
    for (uint8_t i = 0; i < 16; ++i)
        table.insert(host.TransportFrequencyAt(i));
    EXPECT_EQ(table, list);
    host.Close();
}

TEST(ANTFSHostFacadeTest, TheFacadeOpensItsDeviceAndFindsAClient) {
    ManualDSIClock clock;
    auto air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    ClockPump pump(clock);  // before the engines: it runs until they are gone
    VLANTLibWrapper clientLib;
    ANTFSClientChannel client;
    ANTFSHost host(&hostPort);

    EXPECT_EQ(host.SearchForDevice(50, 255, 0, 0), 0);  // the device is not open yet
    EXPECT_EQ(host.GetStatus(), 0);
    ASSERT_TRUE(host.Init());
    ASSERT_EQ(host.WaitForResponse(10000), ANTFS_HOST_RESPONSE_INIT_PASS);
    EXPECT_EQ(host.GetStatus(), 2);

    ASSERT_TRUE(clientLib.ANT_Init(&clientPort));
    ASSERT_TRUE(clientLib.ANTFS_Init(&client, 0));
    ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_INIT_PASS);
    ANTFS_CLIENT_PARAMS params;
    params.ulSerialNumber = 777;
    params.ucAuthType = 1;
    params.bPairingEnabled = false;
    ASSERT_TRUE(client.ConfigureClientParameters(params));
    ASSERT_EQ(client.OpenBeacon(), 1);

    ASSERT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_CONNECTED);
    EXPECT_EQ(host.Engine().GetClientSerialNumber(), 777u);

    host.Close();
    EXPECT_EQ(host.GetStatus(), 0);
    EXPECT_EQ(host.WaitForResponse(100), ANTFS_HOST_RESPONSE_NONE);
    client.Close();
    pump.stop();
    clientLib.ANT_Close();
}

Bytes directoryOf(std::initializer_list<Bytes> entries, uint8_t entryLength = 16) {
    Bytes out{1, entryLength, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Bytes& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

Bytes entry(uint16_t index, uint8_t type, uint8_t subType, uint8_t flags, uint32_t size) {
    return {static_cast<uint8_t>(index),
            static_cast<uint8_t>(index >> 8),
            type,
            subType,
            9,
            0,
            0,
            flags,
            static_cast<uint8_t>(size),
            static_cast<uint8_t>(size >> 8),
            0,
            0,
            1,
            2,
            3,
            4};
}

TEST(ANTFSDirTest, EntriesAndNewActivities) {
    const Bytes dir = directoryOf({
        entry(1, 0x80, 4, 0x80, 1000),  // new activity
        entry(2, 0x80, 4, 0x90, 2000),  // archived
        entry(3, 0x80, 1, 0x80, 30),    // not an activity
        entry(4, 0x80, 4, 0xC0, 500),   // new activity
    });
    const auto length = static_cast<uint32_t>(dir.size());
    EXPECT_EQ(ANTFSDir_GetNumberOfFileEntries(dir.data(), length), 4u);
    EXPECT_EQ(ANTFSDir_GetNumberOfFileEntries(dir.data(), 16), 0u);
    EXPECT_EQ(ANTFSDir_GetNumberOfFileEntries(dir.data(), 40), 1u);  // a partial entry
    EXPECT_EQ(ANTFSDir_GetNumberOfFileEntries(nullptr, length), 0u);

    ANTFS_DIRECTORY_ENTRY e;
    ASSERT_TRUE(ANTFSDir_LookupFileEntry(dir.data(), length, 1, &e));
    EXPECT_EQ(e.usFileIndex, 2);
    EXPECT_EQ(e.ulFileSize, 2000u);
    EXPECT_EQ(e.usFileNumber, 9);
    EXPECT_EQ(e.ulDate, 0x04030201u);
    EXPECT_FALSE(ANTFSDir_LookupFileEntry(dir.data(), length, 4, &e));
    EXPECT_FALSE(ANTFSDir_LookupFileEntry(dir.data(), length, 0, nullptr));

    uint16_t count = 0;
    ASSERT_TRUE(ANTFSDir_GetNewFileList(dir.data(), length, nullptr, &count));
    EXPECT_EQ(count, 2);
    uint16_t list[4] = {};
    ASSERT_TRUE(ANTFSDir_GetNewFileList(dir.data(), length, list, &count));
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 4);

    ASSERT_TRUE(ANTFSDir_LookupFileIndex(dir.data(), length, 3, &e));
    EXPECT_EQ(e.ucFileSubType, 1);
    EXPECT_FALSE(ANTFSDir_LookupFileIndex(dir.data(), length, 99, &e));

    const Bytes wrongEntryLength = directoryOf({entry(1, 0x80, 4, 0x80, 1)}, 15);
    const auto wrongLength = static_cast<uint32_t>(wrongEntryLength.size());
    EXPECT_EQ(ANTFSDir_GetNumberOfFileEntries(wrongEntryLength.data(), wrongLength), 0u);
    EXPECT_FALSE(ANTFSDir_LookupFileEntry(wrongEntryLength.data(), wrongLength, 0, &e));
    EXPECT_FALSE(ANTFSDir_GetNewFileList(wrongEntryLength.data(), wrongLength, list, &count));
    EXPECT_FALSE(ANTFSDir_LookupFileIndex(wrongEntryLength.data(), wrongLength, 1, &e));
}

}  // namespace
