#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>

#include "VLConnector/core/VLCommonDigest.h"
#include "VLConnector/sensors/transfer/VLBTLEDataTransferCh.h"
#include "VLConnector/sensors/transfer/tests/SimDeviceFixture.h"

using namespace simdevice;

TEST(DataStream, CrcOfKnownTexts) {
    const std::string abc = "abc", digits = "123456789";
    EXPECT_EQ(lib_crc_compute_crc16(reinterpret_cast<const uint8_t*>(abc.data()), 3), 0x514A);
    EXPECT_EQ(lib_crc_compute_crc16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x29B1);
    EXPECT_EQ(lib_crc_compute_crc16(nullptr, 0), 0xFFFF);
}

TEST(DataStream, CutsAHundredByteBlobIntoItsPackets) {
    std::vector<uint8_t> blob(100);
    std::iota(blob.begin(), blob.end(), 0);
    VLBTLEDataStream stream(blob);
    auto digest = vl_sha256(blob);

    std::vector<uint8_t> p;
    EXPECT_EQ(stream.encodeHashCheckPacket(p), 0x0A);
    Bytes first{0x0A, 0x00};
    first.insert(first.end(), digest.begin(), digest.begin() + 16);
    EXPECT_EQ(p, first);
    p.clear();
    EXPECT_EQ(stream.encodeHashCheckPacket(p), 0x0A);
    EXPECT_EQ(p[1], 0x01);
    p.clear();
    EXPECT_EQ(stream.encodeHashCheckPacket(p), 0);
    EXPECT_TRUE(p.empty());

    stream.resetPointer();
    // seq, digest bytes, blob bytes of each data packet.
    const int expected[][3] = {{0, 18, 0}, {1, 14, 4}, {2, 0, 18}, {3, 0, 18},
                               {4, 0, 18}, {5, 0, 18}, {6, 0, 18}, {7, 0, 6}};
    size_t blobAt = 0;
    for (const auto& e : expected) {
        p.clear();
        ASSERT_EQ(stream.encodeDataPacket(p), 0x05);
        EXPECT_EQ(p[1], e[0]);
        ASSERT_EQ(p.size(), static_cast<size_t>(2 + e[1] + e[2]));
        EXPECT_TRUE(std::equal(p.end() - e[2], p.end(), blob.begin() + blobAt));
        blobAt += e[2];
    }
    p.clear();
    EXPECT_EQ(stream.encodeDataPacket(p), 0x07);
    uint16_t crc = lib_crc_compute_crc16(blob.data(), blob.size());
    EXPECT_EQ(p, (Bytes{0x07, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
}

namespace {

struct Recorder : VLBTLEDataTransferDelegate {
    std::vector<std::string> events;
    std::function<void()> onOutcome;
    void dataPacketSent(int32_t sent, int32_t total) override {
        events.push_back("sent " + std::to_string(sent) + "/" + std::to_string(total));
    }
    void dataTransferFinished(bool ok) override {
        events.push_back(ok ? "finished" : "failed");
        if (onOutcome)
            onOutcome();
    }
    void dataTransferCanceled() override {
        events.push_back("canceled");
        if (onOutcome)
            onOutcome();
    }
    void dataTransferStarted(int32_t total) override {
        events.push_back("started " + std::to_string(total));
    }
};

// A display that knows no blob (or every blob), accepts the upload and acknowledges packets.
sim::ble::AnswerRule displayAnswers(bool holdsBlob, bool silent) {
    sim::ble::AnswerRule rule;
    rule.written = characteristicUuid(0xE007);
    rule.respond = [holdsBlob, silent](const Bytes& w) -> std::vector<sim::ble::Reply> {
        auto uuid = characteristicUuid(0xE007);
        if (silent || w.empty())
            return {};
        switch (w[0]) {
            case 0x0A:
                return {{uuid, {0x01, 0x0A, static_cast<uint8_t>(holdsBlob ? 1 : 0)}}};
            case 0x03:
                return {{uuid, {0x01, 0x03, 0x01}}};
            case 0x05:
                return {{uuid, {0x02, w[1]}}};
            case 0x07:
                return {{uuid, {0x01, 0x07, 0x01}}};
            default:
                return {};
        }
    };
    return rule;
}

// Routes the characteristic's notifications to the decoder, as the display service does.
struct TransferProcessor : VLBTLEServiceProcessor {
    std::shared_ptr<VLBTLEDataTransferCh> transfer;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr&, const CharacteristicPtr& c,
                                                   const Error* e) override {
        if (!e && transfer && transfer->characteristic() == c) {
            transfer->takeCurrentValue();
            transfer->decodeCharacteristicData();
        }
    }
    void peripheralDidWriteValueForCharacteristic(const PeripheralPtr&, const CharacteristicPtr& c,
                                                  const Error* e) override {
        if (transfer && transfer->characteristic() == c)
            transfer->didWriteValue(e);
    }
};

struct Upload {
    SimDevice device;
    std::shared_ptr<TransferProcessor> processor = std::make_shared<TransferProcessor>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    Upload(bool holdsBlob, bool silent = false)
        : device(0xEE02, {{0xE007, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}},
                 {displayAnswers(holdsBlob, silent)}) {
        processor->transfer = VLCharacteristicDecoder::initWithCharacteristic<VLBTLEDataTransferCh>(
            device.characteristic(0xE007), device.peripheral, VLCharacteristicUpdateTypeNotify);
        processor->transfer->setTransferDelegate(recorder);
        device.route(processor);
        device.runtime.advance(50ms);  // notifications on
    }
};

}  // namespace

TEST(DataTransfer, UploadsABlobPacketByPacket) {
    Upload u(false);
    ASSERT_TRUE(u.processor->transfer->isTransferReady());
    std::vector<uint8_t> blob(100, 0x5A);
    ASSERT_TRUE(u.processor->transfer->performDataTransfer(blob));
    EXPECT_FALSE(u.processor->transfer->performDataTransfer(blob));  // one upload at a time
    u.device.runtime.advance(2s);

    auto writes = u.device.takeWrites(0xE007);
    uint16_t crc = lib_crc_compute_crc16(blob.data(), blob.size());
    ASSERT_EQ(writes.size(), 11u);
    EXPECT_EQ(writes[0][0], 0x0A);
    EXPECT_EQ(writes[1], (Bytes{0x03, 0x01, 100, 0, static_cast<uint8_t>(crc),
                                static_cast<uint8_t>(crc >> 8), 0x02}));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(writes[2 + i][0], 0x05);
        EXPECT_EQ(writes[2 + i][1], i);
    }
    EXPECT_EQ(writes[10], (Bytes{0x07, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
    std::vector<std::string> expected{"started 132",  "sent 18/132", "sent 36/132",  "sent 54/132",
                                      "sent 72/132",  "sent 90/132", "sent 108/132", "sent 126/132",
                                      "sent 132/132", "finished"};
    EXPECT_EQ(u.recorder->events, expected);
    EXPECT_EQ(u.processor->transfer->totalBytesSent(), 0);
    EXPECT_TRUE(u.processor->transfer->isTransferReady());
}

TEST(DataTransfer, ADeviceHoldingTheBlobFinishesAfterTheHashCheck) {
    Upload u(true);
    ASSERT_TRUE(u.processor->transfer->performDataTransfer(std::vector<uint8_t>(40, 1)));
    u.device.runtime.advance(1s);
    auto writes = u.device.takeWrites(0xE007);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0][1], 0x00);
    EXPECT_EQ(writes[1][1], 0x01);
    EXPECT_EQ(u.recorder->events, std::vector<std::string>{"finished"});
}

TEST(DataTransfer, DeleteRequestAndShortAnswers) {
    Upload u(false, true);
    EXPECT_FALSE(u.processor->transfer->performDataTransfer(std::nullopt));
    u.device.runtime.advance(100ms);
    EXPECT_EQ(u.device.takeWrites(0xE007), std::vector<Bytes>{{0x0C}});

    ASSERT_TRUE(u.processor->transfer->performDataTransfer(std::vector<uint8_t>(10, 2)));
    u.device.runtime.advance(100ms);
    u.device.takeWrites(0xE007);
    u.device.notify(0xE007, {0x02});  // an acknowledgement without its byte says nothing
    u.device.notify(0xE007, {0x01, 0x0A});
    u.device.runtime.advance(100ms);
    EXPECT_TRUE(u.device.takeWrites(0xE007).empty());
    u.device.notify(0xE007, {0x01, 0x0A, 0x00});  // not held: the upload starts
    u.device.runtime.advance(100ms);
    EXPECT_EQ(u.device.takeWrites(0xE007).at(0).at(0), 0x03);
    u.device.notify(0xE007, {0x01, 0x03, 0x00});  // refused
    u.device.runtime.advance(100ms);
    EXPECT_EQ(u.recorder->events, std::vector<std::string>{"failed"});
}

TEST(DataTransfer, ABlobLongerThanTheLengthFieldIsRefused) {
    Upload u(false, true);
    auto& transfer = *u.processor->transfer;
    EXPECT_FALSE(transfer.performDataTransfer(std::vector<uint8_t>(65536, 7)));
    EXPECT_FALSE(transfer.performDataTransfer(std::vector<uint8_t>(70000, 7)));
    u.device.runtime.advance(1s);
    EXPECT_TRUE(u.device.takeWrites(0xE007).empty());
    EXPECT_TRUE(u.recorder->events.empty());
    EXPECT_TRUE(transfer.isTransferReady());

    // The longest blob the length field holds is announced whole.
    std::vector<uint8_t> longest(65535, 7);
    ASSERT_TRUE(transfer.performDataTransfer(longest));
    u.device.runtime.advance(100ms);
    u.device.takeWrites(0xE007);
    u.device.notify(0xE007, {0x01, 0x0A, 0x00});
    u.device.runtime.advance(100ms);
    auto writes = u.device.takeWrites(0xE007);
    ASSERT_EQ(writes.size(), 1u);
    uint16_t crc = lib_crc_compute_crc16(longest.data(), longest.size());
    EXPECT_EQ(writes[0], (Bytes{0x03, 0x01, 0xFF, 0xFF, static_cast<uint8_t>(crc),
                                static_cast<uint8_t>(crc >> 8), 0x02}));
}

// Two threads ask for an upload at the same moment, round after round: one upload starts, the
// other is refused, and the cancel of the one that started ends it, told once. (The threads
// meet at a spin, so that both ask while the channel is free.)
TEST(DataTransfer, OfTwoUploadsAskedAtOnceOneStarts) {
    Upload u(false, true);
    auto& transfer = *u.processor->transfer;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(transfer.isTransferReady());
        std::atomic<int> arrived{0};
        std::atomic<int> started{0};
        auto ask = [&](uint8_t fill) {
            ++arrived;
            while (arrived.load() < 2)
                std::this_thread::yield();
            if (transfer.performDataTransfer(std::vector<uint8_t>(10, fill)))
                ++started;
        };
        std::thread first(ask, 1);
        std::thread second(ask, 2);
        first.join();
        second.join();
        ASSERT_EQ(started.load(), 1);
        u.device.runtime.advance(10ms);
        // One hash check went out: that of the upload that started.
        ASSERT_EQ(u.device.takeWrites(0xE007).size(), 1u);
        ASSERT_TRUE(transfer.cancelDataTransfer());
        u.device.runtime.advance(21s);
        ASSERT_EQ(u.recorder->events, std::vector<std::string>{"canceled"});
        u.recorder->events.clear();
    }
}

// An upload is cancelled on one thread while another takes the device's answers: whatever
// step the upload has reached, the cancel ends within a second (never at its 20 s limit for want
// of a packet left to answer) and the upload's end is told once; an upload already over when the
// cancel comes is told finished.
TEST(DataTransfer, ACancelAskedAsAnAnswerIsTakenEndsOnceAndSoon) {
    Upload u(false);
    auto& transfer = *u.processor->transfer;
    auto outcomes = [&] {
        std::vector<std::string> told;
        for (const auto& event : u.recorder->events)
            if (event == "canceled" || event == "finished" || event == "failed")
                told.push_back(event);
        return told;
    };
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(transfer.performDataTransfer(std::vector<uint8_t>(40, 3)));
        std::atomic<int> arrived{0};
        auto meet = [&] {
            ++arrived;
            while (arrived.load() < 2)
                std::this_thread::yield();
        };
        // The answers come on this thread, packet after packet, as the cancel is asked.
        std::thread answering([&] {
            meet();
            for (int i = 0; i < 20; ++i)
                u.device.runtime.advance(1ms);
        });
        meet();
        // Each round a little later into the upload, so that the cancel comes at every step.
        for (std::atomic<int> spin = 0; spin.load() < (round % 64) * 50; ++spin) {
        }
        const bool cancelled = transfer.cancelDataTransfer();
        answering.join();
        u.device.runtime.advance(1s);
        const std::vector<std::string> expected{cancelled ? "canceled" : "finished"};
        ASSERT_EQ(outcomes(), expected);
        u.device.runtime.advance(25s);
        ASSERT_EQ(outcomes(), expected);
        ASSERT_TRUE(transfer.isTransferReady());
        u.recorder->events.clear();
        u.device.takeWrites(0xE007);
    }
}

TEST(DataTransfer, ACancelIsReportedAtTheNextAnswerOrAfterTwentySeconds) {
    Upload u(false, true);
    EXPECT_FALSE(u.processor->transfer->cancelDataTransfer());
    ASSERT_TRUE(u.processor->transfer->performDataTransfer(std::vector<uint8_t>(10, 2)));
    ASSERT_TRUE(u.processor->transfer->cancelDataTransfer());
    EXPECT_FALSE(u.processor->transfer->isTransferReady());
    u.device.runtime.advance(19s);
    EXPECT_TRUE(u.recorder->events.empty());
    u.device.runtime.advance(1500ms);
    EXPECT_EQ(u.recorder->events, std::vector<std::string>{"canceled"});
    EXPECT_TRUE(u.processor->transfer->isTransferReady());

    ASSERT_TRUE(u.processor->transfer->performDataTransfer(std::vector<uint8_t>(10, 2)));
    ASSERT_TRUE(u.processor->transfer->cancelDataTransfer());
    u.device.notify(0xE007, {0x01, 0x0A, 0x00});
    u.device.runtime.advance(10ms);
    EXPECT_EQ(u.recorder->events, (std::vector<std::string>{"canceled", "canceled"}));
    u.device.runtime.advance(30s);  // the 20 s report is not made a second time
    EXPECT_EQ(u.recorder->events.size(), 2u);

    // Notifications that come before the cancel is told (acknowledgements in flight, an answer)
    // end nothing more: told "canceled" once, never "failed" after it.
    ASSERT_TRUE(u.processor->transfer->performDataTransfer(std::vector<uint8_t>(10, 2)));
    ASSERT_TRUE(u.processor->transfer->cancelDataTransfer());
    u.device.notify(0xE007, {0x02, 0x00});
    u.device.notify(0xE007, {0x02, 0x01});
    u.device.notify(0xE007, {0x01, 0x0A, 0x01});
    u.device.runtime.advance(30s);
    EXPECT_EQ(u.recorder->events,
              (std::vector<std::string>{"canceled", "canceled", "canceled"}));
    EXPECT_TRUE(u.processor->transfer->isTransferReady());
}

// The outcome of an upload reaches its delegate on the main thread, after the answer that
// ended it (here taken off the main thread): no other upload starts in between, so the outcome
// is never taken for the next upload's. From the outcome on, the next one may start.
TEST(DataTransfer, TheNextUploadStartsOnlyOnceTheLastOnesOutcomeIsTold) {
    struct Case {
        std::vector<Bytes> answers;
        const char* outcome;
    };
    const Case cases[] = {{{{0x01, 0x0A, 0x01}, {0x01, 0x0A, 0x01}}, "finished"},
                          {{{0x01, 0x0A, 0x00}, {0x01, 0x03, 0x00}}, "failed"}};
    for (const auto& c : cases) {
        Upload u(false, true);
        auto& transfer = *u.processor->transfer;
        std::optional<bool> readyWhenTold;
        u.recorder->onOutcome = [&] { readyWhenTold = transfer.isTransferReady(); };
        ASSERT_TRUE(transfer.performDataTransfer(std::vector<uint8_t>(10, 2)));
        for (const auto& answer : c.answers) {
            u.device.runtime.advance(100ms);
            u.device.notify(0xE007, answer);
        }
        EXPECT_TRUE(u.recorder->events.empty()) << c.outcome;
        EXPECT_FALSE(transfer.isTransferReady()) << c.outcome;
        EXPECT_FALSE(transfer.performDataTransfer(std::vector<uint8_t>(10, 3))) << c.outcome;
        u.device.runtime.advance(100ms);
        EXPECT_EQ(u.recorder->events, std::vector<std::string>{c.outcome});
        EXPECT_EQ(readyWhenTold, true) << c.outcome;
    }
}

TEST(DataTransfer, FramesLiveUpdatePackets) {
    Upload u(false, true);
    EXPECT_TRUE(u.processor->transfer->sendElementUpdates({{1, 2}, {3}}, 7));
    EXPECT_TRUE(u.processor->transfer->sendPageUpdates({{4, 0}, {5, 1}}));
    u.device.runtime.advance(100ms);
    EXPECT_EQ(u.device.takeWrites(0xE007),
              (std::vector<Bytes>{{0x0B, 7, 2, 1, 2, 3}, {0x0D, 2, 4, 0, 5, 1}}));
}

namespace {

// A display whose answers the test steers while the upload runs: it may hold the blob, leave
// one kind of packet unanswered (the second hash check counts as its own kind, 0x0B here), and
// answer after a delay.
struct Steered {
    bool holdsBlob = false;
    uint8_t unanswered = 0;
    uint8_t refused = 0;  // the kind of packet refused at the link (an error answers its write)
    std::chrono::milliseconds delay{0};
    int hashChecks = 0;
};

sim::ble::AnswerRule steeredAnswers(const std::shared_ptr<Steered>& steered) {
    sim::ble::AnswerRule rule;
    rule.written = characteristicUuid(0xE007);
    rule.respond = [steered](const Bytes& w) -> std::vector<sim::ble::Reply> {
        auto uuid = characteristicUuid(0xE007);
        if (w.empty())
            return {};
        uint8_t kind = w[0];
        if (kind == 0x0A && w.size() > 1 && w[1] == 0x01)
            kind = 0x0B;
        if (kind == steered->unanswered)
            return {};
        switch (w[0]) {
            case 0x0A:
                return {{uuid, {0x01, 0x0A, uint8_t(steered->holdsBlob ? 1 : 0)}, steered->delay}};
            case 0x03:
                return {{uuid, {0x01, 0x03, 0x01}, steered->delay}};
            case 0x05:
                return {{uuid, {0x02, w[1]}, steered->delay}};
            case 0x07:
                return {{uuid, {0x01, 0x07, 0x01}, steered->delay}};
            default:
                return {};
        }
    };
    rule.refuse = [steered](const Bytes& w) -> std::optional<platform::ble::Error> {
        if (w.empty() || w[0] != steered->refused)
            return std::nullopt;
        return platform::ble::Error{platform::ble::kErrorWriteNotPermitted,
                                    "Writing is not permitted."};
    };
    return rule;
}

struct SteeredUpload {
    std::shared_ptr<Steered> steered = std::make_shared<Steered>();
    SimDevice device{0xEE02,
                     {{0xE007, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}},
                     {steeredAnswers(steered)}};
    std::shared_ptr<TransferProcessor> processor = std::make_shared<TransferProcessor>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    SteeredUpload() {
        processor->transfer = VLCharacteristicDecoder::initWithCharacteristic<VLBTLEDataTransferCh>(
            device.characteristic(0xE007), device.peripheral, VLCharacteristicUpdateTypeNotify);
        processor->transfer->setTransferDelegate(recorder);
        device.route(processor);
        device.runtime.advance(50ms);
        // Writes and answers take no time on the air: each wait is measured exactly.
        device.world->setLatency(0ms);
    }
    VLBTLEDataTransferCh& transfer() { return *processor->transfer; }
    // The first byte of every packet written since the last call.
    std::vector<uint8_t> kindsWritten() {
        std::vector<uint8_t> kinds;
        for (const auto& w : device.takeWrites(0xE007))
            kinds.push_back(w.at(0));
        return kinds;
    }
};

}  // namespace

TEST(DataTransfer, EveryKindOfUploadPacketLeftUnansweredEndsTheUploadAfterTwentySeconds) {
    struct Case {
        const char* packet;
        bool holdsBlob;
        uint8_t unanswered;
        std::vector<uint8_t> written;  // the packets written up to the one left unanswered
    };
    const Case cases[] = {
        {"first hash check", false, 0x0A, {0x0A}},
        {"second hash check", true, 0x0B, {0x0A, 0x0A}},
        {"init transfer", false, 0x03, {0x0A, 0x03}},
        {"data packet", false, 0x05, {0x0A, 0x03, 0x05}},
        {"end of data", false, 0x07, {0x0A, 0x03, 0x05, 0x05, 0x05, 0x05, 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        SteeredUpload u;
        u.steered->holdsBlob = c.holdsBlob;
        u.steered->unanswered = c.unanswered;
        // The packets before it are answered at once: the one left unanswered is written at
        // once too.
        ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(40, 3)));
        u.device.runtime.advance(19999ms);
        EXPECT_EQ(u.kindsWritten(), c.written);
        EXPECT_TRUE(std::find(u.recorder->events.begin(), u.recorder->events.end(), "failed") ==
                    u.recorder->events.end());
        EXPECT_FALSE(u.transfer().isTransferReady());
        u.device.runtime.advance(2ms);
        ASSERT_FALSE(u.recorder->events.empty());
        EXPECT_EQ(u.recorder->events.back(), "failed");
        EXPECT_TRUE(u.transfer().isTransferReady());
        EXPECT_EQ(u.transfer().totalBytesSent(), 0);
        // Nothing more is written, and the failure is told once.
        u.device.runtime.advance(120s);
        EXPECT_TRUE(u.kindsWritten().empty());
        EXPECT_EQ(std::count(u.recorder->events.begin(), u.recorder->events.end(), "failed"), 1);
    }
}

// An upload packet the display refuses at the link (an error answers its write) ends the upload
// at once as failed, told once, and nothing more is written.
TEST(DataTransfer, AnUploadPacketRefusedAtTheLinkEndsTheUploadAsFailedOnce) {
    struct Case {
        const char* packet;
        uint8_t refused;
        std::vector<uint8_t> written;  // the packets written up to the one refused
    };
    const Case cases[] = {
        {"hash check", 0x0A, {0x0A}},
        {"init transfer", 0x03, {0x0A, 0x03}},
        {"data packet", 0x05, {0x0A, 0x03, 0x05}},
        {"end of data", 0x07, {0x0A, 0x03, 0x05, 0x05, 0x05, 0x05, 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packet);
        SteeredUpload u;
        u.steered->refused = c.refused;
        ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(40, 3)));
        u.device.runtime.advance(1s);
        EXPECT_EQ(u.kindsWritten(), c.written);
        ASSERT_FALSE(u.recorder->events.empty());
        EXPECT_EQ(u.recorder->events.back(), "failed");
        EXPECT_TRUE(u.transfer().isTransferReady());
        u.device.runtime.advance(60s);
        EXPECT_TRUE(u.kindsWritten().empty());
        EXPECT_EQ(std::count(u.recorder->events.begin(), u.recorder->events.end(), "failed"), 1);
    }
}

TEST(DataTransfer, EachPacketWaitsTwentySecondsOfItsOwn) {
    // Every answer comes just before the packet's wait ends: the upload, eleven packets and
    // more than three minutes long, finishes.
    SteeredUpload u;
    u.steered->delay = 19999ms;
    ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(100, 4)));
    u.device.runtime.advance(11 * 20s);
    EXPECT_EQ(u.kindsWritten().size(), 11u);
    ASSERT_FALSE(u.recorder->events.empty());
    EXPECT_EQ(u.recorder->events.back(), "finished");
    EXPECT_TRUE(std::find(u.recorder->events.begin(), u.recorder->events.end(), "failed") ==
                u.recorder->events.end());

    // Just after it, the first packet fails the upload, and its late answer moves nothing.
    u.recorder->events.clear();
    u.steered->delay = 20001ms;
    ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(100, 5)));
    u.device.runtime.advance(60s);
    EXPECT_EQ(u.kindsWritten(), std::vector<uint8_t>{0x0A});
    EXPECT_EQ(u.recorder->events, std::vector<std::string>{"failed"});
}

TEST(DataTransfer, AnAnswerToAnotherPacketThanTheOneWaitingIsNotTakenForIt) {
    // An upload that timed out may still be answered, late, while the next one runs: an answer
    // is taken only for the packet it answers, so that the late answer neither finishes the
    // next upload nor sends its data before the display accepted it.
    struct Case {
        const char* late;
        Bytes answer;
    };
    const Case cases[] = {
        {"end of data accepted", {0x01, 0x07, 0x01}},
        {"transfer accepted", {0x01, 0x03, 0x01}},
        {"data packet acknowledged", {0x02, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.late);
        SteeredUpload u;
        u.steered->unanswered = 0x0A;
        ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(40, 6)));
        u.device.runtime.advance(21s);
        ASSERT_EQ(u.recorder->events, std::vector<std::string>{"failed"});
        u.recorder->events.clear();
        u.kindsWritten();

        // The next upload asks by digest; the late answer comes before the display's own.
        ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(40, 7)));
        u.device.runtime.advance(10ms);
        EXPECT_EQ(u.kindsWritten(), std::vector<uint8_t>{0x0A});
        u.device.notify(0xE007, c.answer);
        u.device.runtime.advance(10ms);
        EXPECT_TRUE(u.recorder->events.empty());
        EXPECT_TRUE(u.kindsWritten().empty());
        EXPECT_FALSE(u.transfer().isTransferReady());

        // Its own answer carries it on to the end.
        u.steered->unanswered = 0;
        u.device.notify(0xE007, {0x01, 0x0A, 0x00});
        u.device.runtime.advance(1s);
        EXPECT_EQ(u.kindsWritten(),
                  (std::vector<uint8_t>{0x03, 0x05, 0x05, 0x05, 0x05, 0x07}));
        ASSERT_FALSE(u.recorder->events.empty());
        EXPECT_EQ(u.recorder->events.front(), "started 72");
        EXPECT_EQ(u.recorder->events.back(), "finished");
    }
}

TEST(DataTransfer, ACancelledUploadIsToldAsCancelledNotAsTimedOut) {
    // The upload waits for a data packet's answer; 15 s into the wait the application asks
    // for another screen. The cancel is told once, when its own 20 s are over, and the packet's
    // wait, which would have ended 5 s after the cancel, tells nothing.
    SteeredUpload u;
    u.steered->unanswered = 0x05;
    ASSERT_TRUE(u.transfer().performDataTransfer(std::vector<uint8_t>(40, 8)));
    u.device.runtime.advance(15s);
    ASSERT_TRUE(u.transfer().cancelDataTransfer());
    u.device.runtime.advance(19s);
    EXPECT_EQ(u.recorder->events, (std::vector<std::string>{"started 72", "sent 18/72"}));
    u.device.runtime.advance(2s);
    EXPECT_EQ(u.recorder->events,
              (std::vector<std::string>{"started 72", "sent 18/72", "canceled"}));
    u.device.runtime.advance(60s);
    EXPECT_EQ(u.recorder->events.size(), 3u);
    EXPECT_TRUE(u.transfer().isTransferReady());
}
