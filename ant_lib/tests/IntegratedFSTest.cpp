// The chip's integrated ANT-FS client: every command and request as bytes written and answered.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "FakePort.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"

namespace {

struct FSFixture : ::testing::Test {
    ManualDSIClock clock;
    FakePort port;
    DSIFramerANT framer{&port};
    Bytes chipAnswer;  // sent back for every write

    void SetUp() override {
        ASSERT_TRUE(framer.Init());
        port.SetCallback(&framer);
        port.answer = [this](const Bytes&) { return chipAnswer; };
    }
};

constexpr uint32_t kWait = 3000;

TEST_F(FSFixture, CommandsWriteTheirBytesAndTakeTheResultCode) {
    const uint8_t name[3] = {'a', 'b', 'c'};
    const uint8_t key[2] = {0x11, 0x22};
    struct Case {
        const char* name;
        std::function<int(DSIFramerANT&)> send;
        Bytes data;  // of message 0xE2
    };
    const std::vector<Case> cases = {
        {"init memory", [](auto& f) { return f.InitFSMemory(kWait); }, {0x00}},
        {"format",
         [](auto& f) { return f.FormatFSMemory(0x0102, 0x0304, kWait); },
         {0x01, 0x02, 0x01, 0x04, 0x03}},
        {"save directory", [](auto& f) { return f.SaveDirectory(kWait); }, {0x07}},
        {"rebuild", [](auto& f) { return f.DirectoryRebuild(kWait); }, {0x09}},
        {"delete", [](auto& f) { return f.FileDelete(4, kWait); }, {0x0C, 4}},
        {"close", [](auto& f) { return f.FileClose(5, kWait); }, {0x0D, 5}},
        {"flags", [](auto& f) { return f.SetFileSpecificFlags(5, 0x81, kWait); }, {0x12, 5, 0x81}},
        {"read lock", [](auto& f) { return f.DirectoryReadLock(1, kWait) == 0; }, {0x16, 1}},
        {"eeprom",
         [](auto& f) { return f.InitEEPROMDevice(0x1234, 7, kWait); },
         {0x20, 0x34, 0x12, 7}},
        {"open beacon", [](auto& f) { return f.OpenBeacon(kWait) == 0; }, {0x31}},
        {"close beacon", [](auto& f) { return f.CloseBeacon(kWait) == 0; }, {0x32}},
        {"config beacon",
         [](auto& f) { return f.ConfigBeacon(0x0201, 0x0403, 3, 0x28, kWait) == 0; },
         {0x33, 0x01, 0x02, 0x03, 0x04, 3, 0x28, 0, 0}},
        {"friendly name",
         [&](auto& f) { return f.SetFriendlyName(name, 3, kWait) == 0; },
         {0x34, 0x00, 'a', 'b', 'c'}},
        {"passkey",
         [&](auto& f) { return f.SetPasskey(key, 2, kWait) == 0; },
         {0x34, 0x01, 0x11, 0x22}},
        {"beacon state", [](auto& f) { return f.SetBeaconState(2, kWait) == 0; }, {0x35, 2}},
        {"pair", [](auto& f) { return f.PairResponse(1, kWait) == 0; }, {0x36, 1}},
        {"link frequency",
         [](auto& f) { return f.SetLinkFrequency(0, 66, kWait) == 0; },
         {0x37, 0, 66}},
        {"beacon time-out", [](auto& f) { return f.SetBeaconTimeout(60, kWait) == 0; }, {0x38, 60}},
        {"pairing time-out", [](auto& f) { return f.SetPairingTimeout(5, kWait) == 0; }, {0x39, 5}},
        {"remote create",
         [](auto& f) { return f.EnableRemoteFileCreate(1, kWait) == 0; },
         {0x3A, 1}},
        {"system time",
         [](auto& f) { return f.SetSystemTime(0x12345678, kWait); },
         {0x3D, 0x78, 0x56, 0x34, 0x12}},
        {"key index",
         [](auto& f) { return f.CryptoSetUserKeyIndex(2, kWait) == 0; },
         {0x46, 2, 0, 0, 0}},
        {"integrity", [](auto& f) { return f.FitFileIntegrityCheck(9, kWait) == 0; }, {0x50, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = port.writes().size();
        chipAnswer = frame(0xE0, {0x00, 0xE2, c.data[0], 0x00});
        EXPECT_TRUE(c.send(framer));
        EXPECT_EQ(framer.GetLastError(), 0);
        ASSERT_EQ(port.writes().size(), before + 1);
        EXPECT_EQ(port.writes().back(), written(0xE2, c.data));

        // The chip refuses: the result code comes back and stays as the last error.
        chipAnswer = frame(0xE0, {0x00, 0xE2, c.data[0], 0x07});
        EXPECT_FALSE(c.send(framer));
        EXPECT_EQ(framer.GetLastError(), 7);
    }
}

TEST_F(FSFixture, AnAnswerToAnotherSubCommandIsNotTaken) {
    chipAnswer = frame(0xE0, {0x00, 0xE2, 0x31, 0x00});
    std::thread advancer([this] {
        clock.waitForWaiters(1);
        clock.advance(3000);
    });
    EXPECT_EQ(framer.CloseBeacon(kWait), 0xFF);
    advancer.join();
    EXPECT_EQ(framer.GetLastError(), 0xFF);
}

// An exchange whose answer comes after its time-out: the chip answers in order, so the next
// such message is that late answer, and the next exchange does not take it for its own (a
// request's answer names nothing it answers). It waits for its own answer instead.
TEST_F(FSFixture, ALateAnswerIsNotTakenByTheNextExchange) {
    struct Case {
        const char* name;
        std::function<int(DSIFramerANT&)> ask;
        Bytes asked;       // the second ask's bytes
        Bytes lateAnswer;  // the first ask's answer, late
        Bytes ownAnswer;   // the second ask's
        int expected;      // what the second ask gets
        int unanswered;    // what the first ask gets
    };
    const std::vector<Case> cases = {
        {"request", [](auto& f) { return static_cast<int>(f.GetUsedSpace(kWait)); },
         written(0xE1, {0x00, 0xE2, 0x02}), frame(0xE2, {0x00, 0x00, 0x78, 0x56, 0x34, 0x12}),
         frame(0xE2, {0x00, 0x00, 0x22, 0x11, 0x00, 0x00}), 0x1122, 0},
        {"command", [](auto& f) { return static_cast<int>(f.CloseBeacon(kWait)); },
         written(0xE2, {0x32}), frame(0xE0, {0x00, 0xE2, 0x32, 0x00}),
         frame(0xE0, {0x00, 0xE2, 0x32, 0x05}), 5, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port.answer = [](const Bytes&) { return Bytes{}; };
        std::thread advancer([this] {
            clock.waitForWaiters(1);
            clock.advance(kWait);
        });
        EXPECT_EQ(c.ask(framer), c.unanswered);
        advancer.join();
        port.answer = [&c](const Bytes& block) {
            Bytes both;
            if (block == c.asked) {
                both = c.lateAnswer;
                both.insert(both.end(), c.ownAnswer.begin(), c.ownAnswer.end());
            }
            return both;
        };
        EXPECT_EQ(c.ask(framer), c.expected);
    }
}

TEST_F(FSFixture, RequestsWriteTheirBytesAndReadTheAnswer) {
    // FileOpen(7, 0x80) and its answer: the handle is data byte 2.
    chipAnswer = frame(0xE2, {0x00, 0x00, 0x03});
    EXPECT_EQ(framer.FileOpen(7, 0x80, kWait), 3);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x0B, 0x07, 0x00, 0x80}));

    chipAnswer = frame(0xE2, {0x00, 0x00, 0x78, 0x56, 0x34, 0x12});
    EXPECT_EQ(framer.GetUsedSpace(kWait), 0x12345678u);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x02}));
    EXPECT_EQ(framer.FileGetSize(4, kWait), 0x12345678u);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x13, 4}));
    EXPECT_EQ(framer.FileGetSystemTime(kWait), 0x12345678u);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x3D}));

    chipAnswer = frame(0xE2, {0x00, 0x00, 0x22, 0x11});
    EXPECT_EQ(framer.FindFileIndex(0x80, 4, 0x0102, kWait), 0x1122);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x04, 0x80, 4, 0x02, 0x01}));
    EXPECT_EQ(framer.FileCreate(0x0A0B, 0x80, 0x030201, 0xF0, 0x0F, kWait), 0x1122);
    EXPECT_EQ(port.writes().back(),
              written(0xE1, {0x00, 0xE2, 0x0A, 0x0B, 0x0A, 0x80, 1, 2, 3, 0xF0, 0x0F}));

    // Reads: the data from answer byte 3 on; the result code is byte 1.
    chipAnswer = frame(0xE2, {0x00, 0x00, 0x00, 'x', 'y', 'z'});
    uint8_t buffer[3] = {};
    EXPECT_EQ(framer.FileReadAbsolute(2, 0x100, 3, buffer, kWait), 0);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x0E, 2, 0x00, 0x01, 0, 0, 3}));
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{'x', 'y', 'z'}));

    // A refusal with a short answer leaves the buffer alone.
    chipAnswer = frame(0xE2, {0x00, 0x05});
    uint8_t untouched[3] = {9, 9, 9};
    EXPECT_EQ(framer.FileReadRelative(2, 3, untouched, kWait), 5);
    EXPECT_EQ(framer.GetLastError(), 5);
    EXPECT_EQ(Bytes(untouched, untouched + 3), (Bytes{9, 9, 9}));

    const uint8_t data[2] = {0xAA, 0xBB};
    chipAnswer = frame(0xE2, {0x00, 0x00, 0x02});
    EXPECT_EQ(framer.FileWriteRelative(1, 2, data, nullptr, kWait), 2);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x11, 1, 2, 0xAA, 0xBB}));
    EXPECT_EQ(framer.SetCmdPipe(0, 2, data, kWait), 2);
    EXPECT_EQ(port.writes().back(), written(0xE1, {0x00, 0xE2, 0x3C, 0, 2, 0xAA, 0xBB}));
}

// Two requests asked at once from two threads: a request's answer names nothing it answers, so
// each waits for the other's exchange to end, and each gets its own answer and its own last error. The chip holds the
// first answer until the second request is written (or, as it must be, for a bounded while).
TEST_F(FSFixture, RequestsFromTwoThreadsEachTakeTheirOwnAnswer) {
    std::mutex m;
    std::condition_variable firstWritten, secondWritten;
    bool first = false, second = false;
    port.answer = [&](const Bytes& block) -> Bytes {
        if (block == written(0xE1, {0x00, 0xE2, 0x02})) {  // used space, asked first
            std::unique_lock<std::mutex> lock(m);
            first = true;
            firstWritten.notify_all();
            secondWritten.wait_for(lock, std::chrono::milliseconds(300), [&] { return second; });
            return frame(0xE2, {0x00, 0x00, 0x78, 0x56, 0x34, 0x12});
        }
        if (block == written(0xE1, {0x00, 0xE2, 0x04, 0x80, 4, 0x02, 0x01})) {  // file index
            {
                std::lock_guard<std::mutex> lock(m);
                second = true;
            }
            secondWritten.notify_all();
            return frame(0xE2, {0x00, 0x05, 0x22, 0x11});
        }
        return {};
    };
    uint32_t usedSpace = 0;
    uint8_t askersError = 0xEE;
    bool secondDone = false;
    std::condition_variable secondEnded;
    std::thread asker([&] {
        usedSpace = framer.GetUsedSpace(kWait);
        // Read once the other thread's exchange, which the chip answered with an error, ended.
        std::unique_lock<std::mutex> lock(m);
        secondEnded.wait_for(lock, std::chrono::seconds(10), [&] { return secondDone; });
        askersError = framer.GetLastError();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        firstWritten.wait_for(lock, std::chrono::seconds(10), [&] { return first; });
    }
    const uint16_t index = framer.FindFileIndex(0x80, 4, 0x0102, kWait);
    const uint8_t ownError = framer.GetLastError();
    {
        std::lock_guard<std::mutex> lock(m);
        secondDone = true;
    }
    secondEnded.notify_all();
    asker.join();
    EXPECT_EQ(usedSpace, 0x12345678u);
    EXPECT_EQ(index, 0x1122);
    // Each thread's last error is its own exchange's.
    EXPECT_EQ(askersError, 0x00);
    EXPECT_EQ(ownError, 0x05);
}

TEST_F(FSFixture, OversizedTransfersAreRefusedWithoutWriting) {
    uint8_t data[40] = {};
    EXPECT_EQ(framer.FileWriteAbsolute(1, 0, 33, data, nullptr, kWait), 0xFF);
    EXPECT_EQ(framer.FileWriteRelative(1, 37, data, nullptr, kWait), 0xFF);
    EXPECT_EQ(framer.SetCmdPipe(0, 37, data, kWait), 0xFF);
    EXPECT_EQ(framer.FileReadAbsolute(1, 0, 39, data, kWait), 0xFF);
    EXPECT_EQ(framer.SetFriendlyName(data, 40, kWait), 0xFF);
    EXPECT_TRUE(port.writes().empty());

    // The largest of each still goes.
    chipAnswer = frame(0xE2, {0x00, 0x00, 32});
    EXPECT_EQ(framer.FileWriteAbsolute(1, 0, 32, data, nullptr, kWait), 32);
    EXPECT_EQ(port.writes().back().size(), 41u + 6u);
}

TEST_F(FSFixture, CryptoKeysFitOneMessage) {
    uint8_t key[33] = {};
    for (int i = 0; i < 33; ++i)
        key[i] = static_cast<uint8_t>(i);
    chipAnswer = frame(0xE0, {0x00, 0xE2, 0x45, 0x00});
    EXPECT_EQ(framer.CryptoAddUserKeyIndex(1, key, kWait), 0);
    Bytes expected{0x45, 1};
    expected.insert(expected.end(), key, key + 32);
    EXPECT_EQ(port.writes().back(), written(0xE2, expected));
    chipAnswer = frame(0xE0, {0x00, 0xE2, 0x47, 0x00});
    EXPECT_EQ(framer.CryptoSetUserKeyVal(key, kWait), 0);
    expected = {0x47};
    expected.insert(expected.end(), key, key + 33);
    EXPECT_EQ(port.writes().back(), written(0xE2, expected));
}

TEST(IntegratedFSWrapperTest, OperationsFailWithoutAFramer) {
    ManualDSIClock clock;
    VLANTLibWrapper ant;
    EXPECT_FALSE(ant.ANTFS_InitFSMemory());
    EXPECT_FALSE(ant.ANTFS_SetSystemTime(1));
    EXPECT_EQ(ant.ANTFS_OpenBeacon(), 0xFF);
    EXPECT_EQ(ant.ANTFS_GetFreeSpace(), 0u);
    EXPECT_EQ(ant.ANTFS_FileOpen(7, 0x80), 0xFF);
}

TEST(IntegratedFSWrapperTest, OperationsRunThroughTheLibraryObject) {
    ManualDSIClock clock;
    FakePort port;
    port.answer = [](const Bytes& block) {
        if (block[2] == 0xE2)
            return frame(0xE0, {0x00, 0xE2, block[3], 0x00});
        if (block[2] == 0xE1)
            return frame(0xE2, {0x00, 0x00, 0x04});
        return Bytes{};
    };
    VLANTLibWrapper ant;
    ASSERT_TRUE(ant.ANT_Init(&port));
    EXPECT_TRUE(ant.ANTFS_SetSystemTime(0x12345678));
    EXPECT_EQ(port.writes().back(), written(0xE2, {0x3D, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(ant.ANTFS_FileOpen(7, 0x80), 4);
    EXPECT_EQ(ant.ANTFS_GetLastError(), 0);
    ant.ANT_Close();
}

TEST(IntegratedFSWrapperTest, ByteOfAWord) {
    EXPECT_EQ(getByte_ulLE(1, 0x12345678), 0x78);
    EXPECT_EQ(getByte_ulLE(4, 0x12345678), 0x12);
    EXPECT_EQ(getByte_ulLE(0, 0x12345678), 0);
    EXPECT_EQ(getByte_ulLE(5, 0x12345678), 0);
}

}  // namespace

// A thread that never asked has no last error, also one started after another thread that
// asked has ended (the system may give the new thread the ended one's id).
TEST_F(FSFixture, AThreadThatNeverAskedHasNoLastError) {
    uint8_t data[40] = {};
    for (int round = 0; round < 16; ++round) {
        std::thread asker([&] { framer.SetFriendlyName(data, 40, kWait); });
        asker.join();
        uint8_t newcomersError = 0xEE;
        std::thread newcomer([&] { newcomersError = framer.GetLastError(); });
        newcomer.join();
        ASSERT_EQ(newcomersError, 0) << "round " << round;
    }
}
