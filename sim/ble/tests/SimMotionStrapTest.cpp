#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/ble/SimMotionStrap.h"

using namespace sim::ble;

namespace {

std::string hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

std::string answer(const std::vector<Reply>& replies) {
    return replies.size() == 1 ? hex(replies[0].value) : "(" + std::to_string(replies.size()) + ")";
}

}  // namespace

// Bytes written, bytes answered: the strap's control point and its raw sensor control point.
TEST(SimMotionStrap, AnswersItsControlPoints) {
    SimMotionStrap strap;
    struct Case {
        bool raw;
        Bytes written;
        const char* answered;
    } cases[] = {
        {false, {0x02, 0x10, 0x20, 0x30, 0x40}, "FE 02 01"},
        {false, {0x0C, 0x05}, "FE 0C 01 05"},
        {false, {0x0B}, "FE 0B 01 05"},
        {false, {0x16, 0x05, 0x00, 0xAA, 0xBB}, "FE 16 01 05 00"},
        {false, {0x17, 0x07}, "FE 17 01 07"},
        {false, {0x15, 0x05, 0x00}, "FE 15 01 05 00 AA BB"},  // the part as written
        {false, {0x3D, 0x10}, "FE 3D 01"},
        {false, {0x01}, "FE 01 02"},  // a command it does not know
        {false, {0x0C}, "(0)"},
        {true, {0x01, 0x01}, "FE 01 01 01"},
        {true, {0x02, 0x01, 0x03}, "FE 02 01 01 03"},
        {true, {0x05}, "FE 05 02"},
    };
    for (const auto& c : cases) {
        auto replies =
            c.raw ? strap.answerRawControlPoint(c.written) : strap.answerControlPoint(c.written);
        EXPECT_EQ(answer(replies), c.answered) << hex(c.written);
    }
    EXPECT_EQ(strap.activityType(), 5);
    ASSERT_EQ(strap.calibrationPartsWritten().size(), 1u);
    EXPECT_EQ(hex(strap.calibrationPartsWritten()[0]), "05 00 AA BB");
    EXPECT_FALSE(strap.isStreaming());
}

// The stored session: listed, sent as its file and dumped as the whole storage, each as an
// answer and then numbered data parts of at most 20 bytes, the last one empty.
TEST(SimMotionStrap, SendsItsStoredSessionInDataParts) {
    SimMotionStrap strap;
    const Bytes file = SimMotionStrap::storedSessionFile();
    ASSERT_EQ(file.size(), 38u);  // version, summary, seal, scheme, interval, 5 entries, ends
    struct Case {
        Bytes written;
        const char* answered;
        uint8_t event;
        size_t dataBytes;
    } cases[] = {
        {{0x29}, "FE 29 01 00 01 00", 0x64, 14},
        {{0x2A, 0x00, 0xB9, 0x55, 0x69}, "FE 2A 01 00 B9 55 69 01 26 00 00 00", 0x65, 38},
        {{0x47}, "FE 47 01 26 00 00 00", 0x66, 38},
    };
    for (const auto& c : cases) {
        auto replies = strap.answerControlPoint(c.written);
        ASSERT_GE(replies.size(), 2u) << hex(c.written);
        EXPECT_EQ(hex(replies[0].value), c.answered);
        Bytes data;
        for (size_t i = 1; i < replies.size(); ++i) {
            const Bytes& part = replies[i].value;
            ASSERT_GE(part.size(), 3u);
            EXPECT_LE(part.size(), 20u);
            EXPECT_EQ(part[0], 0xFD);
            EXPECT_EQ(part[1], c.event);
            EXPECT_EQ(part[2], i - 1);
            EXPECT_EQ(part.size() == 3, i + 1 == replies.size()) << "only the last part is empty";
            data.insert(data.end(), part.begin() + 3, part.end());
        }
        EXPECT_EQ(data.size(), c.dataBytes);
        if (c.dataBytes == file.size()) {
            EXPECT_EQ(data, file);
        }
    }
    // A session the strap does not hold.
    EXPECT_EQ(answer(strap.answerControlPoint({0x2A, 0x01, 0x00, 0x00, 0x00})), "FE 2A 03");
}

// Sessions recorded later are listed, sent and dumped after the first; an erase leaves none,
// and the newest session's start tells which is last (none: FFFFFFFF).
TEST(SimMotionStrap, HoldsSessionsUntilErased) {
    SimMotionStrap strap;
    strap.addStoredSession(SimMotionStrap::kStoredSessionStart + 3600);
    EXPECT_EQ(answer(strap.answerControlPoint({0x22})), "FE 22 01 10 C7 55 69");
    auto list = strap.answerControlPoint({0x29});
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(hex(list[0].value), "FE 29 01 00 02 00");
    EXPECT_EQ(list.size(), 4u);  // 28 bytes of summaries in two parts, and the empty one
    const Bytes second = SimMotionStrap::sessionFile(SimMotionStrap::kStoredSessionStart + 3600);
    auto file = strap.answerControlPoint({0x2A, 0x10, 0xC7, 0x55, 0x69});
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(hex(file[0].value), "FE 2A 01 10 C7 55 69 01 26 00 00 00");
    EXPECT_EQ(hex(strap.answerControlPoint({0x47})[0].value), "FE 47 01 4C 00 00 00");

    EXPECT_EQ(answer(strap.answerControlPoint({0x21})), "FE 21 01");
    EXPECT_TRUE(strap.storedSessions().empty());
    EXPECT_EQ(answer(strap.answerControlPoint({0x22})), "FE 22 01 FF FF FF FF");
    EXPECT_EQ(answer(strap.answerControlPoint({0x47})), "FE 47 01 00 00 00 00");
    EXPECT_EQ(answer(strap.answerControlPoint({0x2A, 0x00, 0xB9, 0x55, 0x69})), "FE 2A 03");
    auto empty = strap.answerControlPoint({0x29});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(hex(empty[0].value), "FE 29 01 00 00 00");
    EXPECT_EQ(hex(empty[1].value), "FD 64 00");
}

// Data parts come one after another; once the strap is told to abort, those still to come are
// not sent.
TEST(SimMotionStrap, AnAbortStopsTheDataPartsStillToCome) {
    SimMotionStrap strap;
    auto parts = strap.answerControlPoint({0x47});
    ASSERT_EQ(parts.size(), 5u);  // the answer, three parts of the file, the empty one
    for (size_t i = 1; i < parts.size(); ++i) {
        EXPECT_GT(parts[i].after, parts[i - 1].after);
        ASSERT_TRUE(parts[i].stillDue);
        EXPECT_TRUE(parts[i].stillDue());
    }
    EXPECT_EQ(answer(strap.answerControlPoint({0xFC})), "FE FC 01");
    for (size_t i = 1; i < parts.size(); ++i)
        EXPECT_FALSE(parts[i].stillDue());
    // What it sends afterwards is sent whole.
    auto again = strap.answerControlPoint({0x47});
    EXPECT_TRUE(again.back().stillDue());
}

TEST(SimMotionStrap, ReportsMovingAndHeldTimeForRepetitionCounting) {
    SimMotionStrap strap;
    EXPECT_EQ(hex(strap.nextMotionValue()), "00 06 00");  // running: an empty block
    strap.answerControlPoint({0x0C, 0x05});
    EXPECT_EQ(hex(strap.nextMotionValue()), "00 05 03 00 00 00 08");
    strap.setExercising(true);
    EXPECT_EQ(hex(strap.nextMotionValue()), "00 05 03 00 04 00 08");
}

// Four 12-bit samples of X, Y, Z a notification, with rate 100 and range 8 g, only while the
// stream is on; a wearer holding still reads (0, 0, -1 g).
TEST(SimMotionStrap, StreamsAccelerometerSamplesWhileSwitchedOn) {
    SimMotionStrap strap;
    EXPECT_TRUE(strap.nextAccelerometerValue().empty());
    strap.answerRawControlPoint({0x01, 0x01});
    EXPECT_EQ(hex(strap.nextAccelerometerValue()),
              "7D 64 08 00 00 00 F0 00 00 00 0F 00 00 00 00 F0 00 00 00 0F 00");
    strap.setExercising(true);
    for (int i = 0; i < 100; ++i)
        strap.nextAccelerometerValue();
    EXPECT_EQ(strap.repetitionsStreamed(), 2);  // 400 samples of two-second repetitions
    strap.answerRawControlPoint({0x02, 0x01});
    EXPECT_TRUE(strap.nextAccelerometerValue().empty());
}
