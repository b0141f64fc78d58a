// Every transfer path of the ANT-FS host over the simulated air: against the client engine, and
// against a client written out in the test where the engine never answers (uploads, manual
// transfers, the legacy download) or where the client misbehaves.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "ANTFSOnAir.h"
#include "LargestAllocation.h"
#include "ant_lib/antfs/ANTFSDir.h"
#include "ant_lib/system/CRC.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting(size_t size, uint8_t from = 1) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(from + 3 * i);
    return b;
}

void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Changes or loses one packet of the n-th answer burst the client sends (counted from 1);
// packet 0 is the client's beacon.
struct AnswerPacket {
    int answer;
    uint8_t packet;
    bool lose;
};
simant::SimAntAir::InFlight onAnswerPacket(AnswerPacket target) {
    auto answers = std::make_shared<int>(0);
    auto packet = std::make_shared<uint8_t>(0);
    return [=](uint8_t id, uint8_t channelByte, Bytes& payload) {
        if (id != 0x50)
            return true;
        if ((channelByte & 0x60) == 0) {
            *packet = 0;
            if (payload[0] == 0x43)  // a client's answer starts with its beacon
                ++*answers;
        } else {
            ++*packet;
        }
        if (*answers != target.answer || *packet != target.packet)
            return true;
        payload[5] ^= 0x5A;
        return !target.lose;
    };
}

// Against the client engine.

TEST_F(ANTFSFixture, SerialNumberAuthenticationTellsTheClientsName) {
    ASSERT_NO_FATAL_FAILURE(connect());
    uint8_t name[32] = {};
    uint8_t size = sizeof name;
    ASSERT_EQ(host.Authenticate(1, nullptr, 0, name, &size, 9999), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_NA);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), size), kName);
    EXPECT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_AUTHENTICATE_NA);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_CONNECTED);
}

TEST_F(ANTFSFixture, ACorruptedByteFailsTheCrcAndTheDownloadStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    air->setInFlight(onAnswerPacket({1, 5, false}));  // a data packet of the first answer
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(5));
    ASSERT_NO_FATAL_FAILURE(serve(5));  // asked again from the start
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);
    EXPECT_EQ(downloadRequests(hostPort.chip()),
              (std::vector<DownloadRequest>{{5, 0, 1, 0}, {5, 0, 1, 0}}));
}

TEST_F(ANTFSFixture, ALostPacketIsAskedForFromWhereTheDataEnds) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    air->setInFlight(onAnswerPacket({3, 6, true}));  // in the third block
    ASSERT_EQ(host.Download(6, 0, 0), 1);
    // The client serves the repeated request itself, checking the host's CRC seed.
    for (int block = 0; block < 5; ++block)
        ASSERT_NO_FATAL_FAILURE(serve(6, 0, 64));
    ASSERT_EQ(host.WaitForResponse(60000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);
    // The third block broke off after three of its packets: on from there, with the CRC of
    // all the host holds.
    const auto requests = downloadRequests(hostPort.chip());
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2], (DownloadRequest{6, 128, 0, CRC_Calc16(file.data(), 128)}));
    EXPECT_EQ(requests[3], (DownloadRequest{6, 152, 0, CRC_Calc16(file.data(), 152)}));
    EXPECT_EQ(requests[5].offset, 280u);
}

// A broken answer holds more than its block's data: the padding of its last data packet and its
// footer. Only the data its header announced is held; the host asks on from where that ends,
// never from past the end of the file. The file's 300 bytes end 4 bytes into packet 40 of the
// answer; packet 41 is the footer.
struct LostPacket {
    uint8_t packet;
    uint32_t resumeAt;
};
void PrintTo(const LostPacket& p, std::ostream* out) {
    *out << "packet " << int{p.packet} << ", resumed at " << p.resumeAt;
}
struct ABrokenAnswer : ANTFSFixture, ::testing::WithParamInterface<LostPacket> {};

TEST_P(ABrokenAnswer, IsResumedFromTheEndOfItsDataNotOfItsPackets) {
    const auto [lost, resumeAt] = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    air->setInFlight(onAnswerPacket({1, lost, true}));
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(5));
    // The client serves the resumed request itself, from its CRC seed.
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);
    const auto requests = downloadRequests(hostPort.chip());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (DownloadRequest{5, resumeAt, 0, CRC_Calc16(file.data(), resumeAt)}));
}

INSTANTIATE_TEST_SUITE_P(LosingAPacket, ABrokenAnswer,
                         ::testing::Values(LostPacket{41, 300},  // the footer
                                           LostPacket{40, 296}),  // the last data
                         [](const auto& info) {
                             return "Packet" + std::to_string(info.param.packet);
                         });

TEST_F(ANTFSFixture, AResumeTheClientRefusesForItsSeedStartsTheDownloadOver) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    // The first answer brings a corrupted byte, then breaks off: the host asks to go on from
    // where its data ends, with the CRC of what it holds, which is not the client's.
    auto corrupted = onAnswerPacket({1, 4, false});
    auto lost = onAnswerPacket({1, 8, true});
    air->setInFlight([=](uint8_t id, uint8_t channelByte, Bytes& payload) {
        const bool kept = corrupted(id, channelByte, payload);
        return lost(id, channelByte, payload) && kept;
    });
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(5));
    // The client refuses that with "seed wrong" itself; the host starts over.
    EXPECT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_DOWNLOAD_REJECT);
    ASSERT_NO_FATAL_FAILURE(serve(5));
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);
    const auto requests = downloadRequests(hostPort.chip());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (DownloadRequest{5, 0, 1, 0}));
    EXPECT_EQ(requests[1].offset, 40u);
    EXPECT_NE(requests[1].crcSeed, CRC_Calc16(file.data(), 40));
    EXPECT_EQ(requests[2], (DownloadRequest{5, 0, 1, 0}));
}

TEST_F(ANTFSFixture, TheDirectoryIsDownloadedAndRead) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    Bytes directory{1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint16_t index : {1, 2}) {
        const Bytes entry{
            static_cast<uint8_t>(index), 0, 0x80, 4, 1, 0, 0, 0x80, 44, 1, 0, 0, 0, 0, 0, 0};
        directory.insert(directory.end(), entry.begin(), entry.end());
    }
    ASSERT_EQ(host.Download(0, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(0, 0, 0, &directory));
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    const Bytes got = downloaded();
    ASSERT_EQ(got, directory);
    EXPECT_EQ(ANTFSDir_GetNumberOfFileEntries(got.data(), static_cast<uint32_t>(got.size())), 2u);
    uint16_t list[2] = {};
    uint16_t count = 0;
    ASSERT_TRUE(
        ANTFSDir_GetNewFileList(got.data(), static_cast<uint32_t>(got.size()), list, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[1], 2);
}

TEST_F(ANTFSFixture, AnOwnerThatAnswersLateIsWaitedForUpToTheLimit) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST);
    clock.advance(5000);  // the client beacons "busy" meanwhile
    const ANTFS_DOWNLOAD_PARAMS params{5, 0};
    ASSERT_EQ(
        client.SendDownloadResponse(0, &params, static_cast<uint32_t>(file.size()), file.data()),
        1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), file);

    // Past ten seconds without a byte the host gives up and drops the link. Time jumps once the
    // host's request is on the air: the host then waits in its download. (The client's report
    // of a request is no sign of it: a repeat of the first request, sent before the answer
    // came, may be reported after it, before the host took the new request. A jump then found
    // the host still in transport, where the silence is a lost connection.)
    ASSERT_EQ(host.Download(6, 0, 0), 1);
    const auto requestedSix = [](const std::vector<simant::Bytes>& messages) {
        for (const DownloadRequest& request : downloadRequests(messages))
            if (request.index == 6)
                return true;
        return false;
    };
    ASSERT_TRUE(hostPort.chip().waitForHostMessages(requestedSix, std::chrono::seconds(30)));
    clock.advance(12000);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_FAIL);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
}

TEST_F(ANTFSFixture, AClientThatVanishesMidDownloadEndsIt) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    ASSERT_EQ(host.Download(6, 0, 0), 1);
    ASSERT_NO_FATAL_FAILURE(serve(6, 0, 64));
    ASSERT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_DOWNLOAD_PASS);
    air->setInReach(clientPort.chip(), false);
    EXPECT_EQ(host.WaitForResponse(60000), ANTFS_HOST_RESPONSE_DOWNLOAD_FAIL);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
    uint32_t size = 0;
    EXPECT_FALSE(host.GetTransferData(&size, nullptr));
}

TEST_F(ANTFSFixture, AnEraseTheClientRefusesKeepsTheLink) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(authenticate());
    ASSERT_EQ(host.EraseData(7), 1);
    ASSERT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_ERASE_REQUEST);
    ASSERT_EQ(client.SendEraseResponse(1), 1);
    EXPECT_EQ(client.WaitForResponse(30000), ANTFS_CLIENT_RESPONSE_ERASE_REJECT);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_ERASE_FAIL);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
}

// Against a client written out here.

Bytes uploadAnswer(uint8_t code, uint32_t lastOffset, uint32_t maxSize, uint16_t crc) {
    Bytes out{0x44, 0x8A, code, 0};
    put32(out, lastOffset);
    put32(out, maxSize);
    put32(out, 0);  // no block limit
    out.insert(out.end(),
               {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    return out;
}

TEST_F(ScriptedFixture, UploadsResumeWhereTheClientStoppedOrStartOver) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes data = counting(40);
    struct Holding {
        uint32_t offset;
        uint16_t crc;
    };
    // What the client holds, as it tells each upload request in turn.
    std::vector<Holding> holds = {{16, CRC_Calc16(data.data(), 16)},
                                  {16, 0xBEEF},  // a CRC that does not match the host's data
                                  {0, 0}};
    auto asked = std::make_shared<size_t>(0);
    client->setAnswer([&, asked](const Bytes& c) -> Bytes {
        if (c[1] == 0x0A) {
            const Holding h = holds[std::min(*asked, holds.size() - 1)];
            ++*asked;
            return uploadAnswer(0, h.offset, 1000, h.crc);
        }
        if (c[1] == 0x0C)
            return {0x44, 0x8C, 0, 0, 0, 0, 0, 0};
        return {};
    });

    ASSERT_EQ(host.Upload(3, 0, 40, data.data(), 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_PASS);
    auto commands = client->commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 8),
              (Bytes{0x44, 0x0A, 3, 0, 40, 0, 0, 0}));
    EXPECT_EQ(get32(commands[0], 12), 0xFFFFFFFFu);  // the client says where to go on
    // From byte 16 on, seeded with the client's CRC, closed with the CRC of all 40 bytes.
    const Bytes& resumed = commands[1];
    EXPECT_EQ(Bytes(resumed.begin(), resumed.begin() + 8),
              (Bytes{0x44, 0x0C, static_cast<uint8_t>(holds[0].crc),
                     static_cast<uint8_t>(holds[0].crc >> 8), 16, 0, 0, 0}));
    EXPECT_EQ(Bytes(resumed.begin() + 8, resumed.begin() + 32),
              Bytes(data.begin() + 16, data.end()));
    const uint16_t whole = CRC_Calc16(data.data(), 40);
    EXPECT_EQ(resumed[resumed.size() - 2] | resumed.back() << 8, whole);
    uint32_t done = 0, total = 0;
    EXPECT_TRUE(host.GetUploadStatus(&done, &total));
    EXPECT_EQ(total, 40u);
    EXPECT_EQ(done, 40u);

    // A client whose CRC does not match the host's data gets the whole file, from its offset.
    ASSERT_EQ(host.Upload(3, 0, 40, data.data(), 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_PASS);
    commands = client->commands();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(get32(commands[3], 12), 0u);  // asked again with the offset forced
    EXPECT_EQ(Bytes(commands[4].begin(), commands[4].begin() + 8),
              (Bytes{0x44, 0x0C, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(commands[4].begin() + 8, commands[4].begin() + 48), data);
}

// The application asks how far an upload has come while the engine's thread sends it.
TEST_F(ScriptedFixture, TheUploadStatusCanBeAskedWhileTheUploadGoesOut) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes data = counting(2000);
    client->setAnswer([](const Bytes& c) -> Bytes {
        if (c[1] == 0x0A)
            return uploadAnswer(0, 0, 100000, 0);
        if (c[1] == 0x0C)
            return {0x44, 0x8C, 0, 0, 0, 0, 0, 0};
        return {};
    });
    ASSERT_EQ(host.Upload(3, 0, 2000, data.data(), 0), 1);
    uint32_t done = 0, total = 0;
    ANTFS_HOST_RESPONSE response = ANTFS_HOST_RESPONSE_NONE;
    while ((response = host.WaitForResponse(1)) == ANTFS_HOST_RESPONSE_NONE) {
        if (host.GetUploadStatus(&done, &total)) {
            EXPECT_EQ(total, 2000u);
            EXPECT_LE(done, total);
        }
    }
    EXPECT_EQ(response, ANTFS_HOST_RESPONSE_UPLOAD_PASS);
    EXPECT_TRUE(host.GetUploadStatus(&done, &total));
    EXPECT_EQ(done, 2000u);
}

TEST_F(ScriptedFixture, AnUploadBeyondTheClientsRoomIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes data = counting(40);
    client->setAnswer(
        [](const Bytes& c) { return c[1] == 0x0A ? uploadAnswer(0, 0, 32, 0) : Bytes{}; });
    ASSERT_EQ(host.Upload(3, 0, 40, data.data(), 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_UPLOAD_INSUFFICIENT_SPACE);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
    EXPECT_EQ(client->commands().size(), 1u);  // no data went out
}

TEST_F(ScriptedFixture, AManualTransferCarriesItsBlocksExactly) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes sent = counting(16);
    const Bytes reply = counting(16, 100);
    // What the command's fields cannot carry exactly is refused before anything is sent.
    EXPECT_EQ(host.ManualTransfer(2, 65536, 16, sent.data()), 0);  // past the 13-bit field
    EXPECT_EQ(host.ManualTransfer(2, 68, 16, sent.data()), 0);     // not on a block
    EXPECT_EQ(host.ManualTransfer(2, 64, 13, sent.data()), 0);     // not whole blocks
    EXPECT_EQ(host.ManualTransfer(2, 0, 524296, sent.data()), 0);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);

    bool answer = true;
    client->setAnswer([&](const Bytes& c) -> Bytes {
        if (c[1] != 0x0D)
            return {};
        if (!answer)
            return {0x44, 0x8D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        Bytes out{0x44, 0x8D, 0, 0, 2, 0, 0, 0};  // blocks 0 and 1
        out.insert(out.end(), reply.begin(), reply.end());
        return out;
    });
    ASSERT_EQ(host.ManualTransfer(2, 65528, 16, sent.data()), 1);  // the last block it carries
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_PASS);
    EXPECT_EQ(downloaded(), reply);
    const auto commands = client->commands();
    ASSERT_EQ(commands.size(), 1u);
    Bytes expected{0x44, 0x0D, 2, 0, 0xFF, 0x1F, 1, 0};
    expected.insert(expected.end(), sent.begin(), sent.end());
    EXPECT_EQ(commands[0], expected);

    answer = false;
    ASSERT_EQ(host.ManualTransfer(2, 0, 8, sent.data()), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_NO_ANSWER);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
}

TEST_F(ScriptedFixture, TheOldWatchGetsTheLegacyDownload) {
    ASSERT_NO_FATAL_FAILURE(start(782, 1));
    const Bytes data = counting(100);
    client->setAnswer([&](const Bytes& c) -> Bytes {
        if (c[1] != 0x06)
            return {};
        Bytes out{0x44, 0x86, 0, 0, 0, 0, static_cast<uint8_t>(data.size()), 0};
        out.insert(out.end(), data.begin(), data.end());
        return out;
    });
    // Its offset and size fields have 16 bits: more is refused, not cut.
    EXPECT_EQ(host.Download(4, 0x10000, 0), 0);
    EXPECT_EQ(host.Download(4, 0, 0x10000), 0);
    ASSERT_EQ(host.Download(4, 0, 100), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), data);
    EXPECT_EQ(client->commands(), (std::vector<Bytes>{{0x44, 0x06, 4, 0, 0, 0, 100, 0}}));
}

TEST_F(ScriptedFixture, AnAnnouncedFileTooLargeIsRefusedWithoutRoomBeingMadeForIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes block = counting(64);
    const uint16_t crc = CRC_Calc16(block.data(), 64);
    for (const uint32_t announced : {512u << 20, 0xFFFFFFFFu}) {
        SCOPED_TRACE(announced);
        client->setAnswer([block, crc, announced](const Bytes& c) {
            return c[1] == 0x09 ? ScriptedClient::downloadAnswer(0, announced, block, crc)
                                : Bytes{};
        });
        LargestAllocation::watch();
        ASSERT_EQ(host.Download(5, 0, 0), 1);
        EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_REJECT);
        const size_t largest = LargestAllocation::stop();
        if (LargestAllocation::available()) {
            EXPECT_LT(largest, 1u << 20);
        }
        EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
        uint32_t done = 0, total = 0;
        EXPECT_FALSE(host.GetDownloadStatus(&done, &total));
    }

    // Asked for at most 64 bytes of it, the host takes them.
    ASSERT_EQ(host.Download(5, 0, 64), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), block);

    // A block whose length its header overstates is asked for again, not read past its end.
    auto answers = std::make_shared<int>(0);
    client->setAnswer([&, answers](const Bytes& c) {
        if (c[1] != 0x09)
            return Bytes{};
        Bytes out = ScriptedClient::downloadAnswer(0, 64, block, crc);
        if (++*answers == 1)
            out[4] = out[5] = out[6] = out[7] = 0xFF;
        return out;
    });
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), block);
    // Asked for again (more than once when the host's wait for the answer ran out first, as it
    // may on a starved machine; such a late repeat is let pass).
    EXPECT_GE(*answers, 2);
}

TEST_F(ScriptedFixture, AWrongAnswerIsAskedForAgainOrEndsTheDownload) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Bytes block = counting(64);
    const uint16_t crc = CRC_Calc16(block.data(), 64);
    auto answers = std::make_shared<int>(0);
    client->setAnswer([&, answers](const Bytes& c) {
        if (c[1] != 0x09)
            return Bytes{};
        // First with data for another place in the file.
        return ScriptedClient::downloadAnswer(++*answers == 1 ? 8 : 0, 64, block, crc);
    });
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_PASS);
    EXPECT_EQ(downloaded(), block);
    EXPECT_EQ(downloadRequests(hostPort.chip()),
              (std::vector<DownloadRequest>{{5, 0, 1, 0}, {5, 0, 1, 0}}));

    // An answer of another kind ends the download, and the link with it.
    client->setAnswer([](const Bytes& c) {
        return c[1] == 0x09 ? Bytes{0x44, 0x8B, 0, 0, 0, 0, 0, 0} : Bytes{};
    });
    ASSERT_EQ(host.Download(5, 0, 0), 1);
    EXPECT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_DOWNLOAD_FAIL);
    EXPECT_EQ(host.GetStatus(), ANTFS_HOST_STATE_IDLE);
}

}  // namespace
