#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/btle/tests/LogCapture.h"
#include "VLConnector/btle/tests/SimFixture.h"

using namespace btletest;

namespace {

// Decodes a one-byte level, as a battery level decoder would.
class LevelDecoder : public VLCharacteristicDecoder {
  public:
    int level = -1;
    int resets = 0;
    bool decodeCharacteristicData() override {
        if (characteristicDataLength() < 1)
            return false;
        level = dataPtr()[0];
        setHasData(true);
        return true;
    }
    void reset() override {
        VLCharacteristicDecoder::reset();
        level = 255;
        ++resets;
    }
};

// Parses with the cursor: u8, u16 and the rest.
class CursorDecoder : public VLCharacteristicDecoder {
  public:
    uint8_t a = 0;
    uint16_t b = 0;
    Bytes rest;
    bool decodeCharacteristicData() override {
        if (!characteristicDataParseBegin())
            return false;
        a = characteristicDataParseUint8();
        b = characteristicDataParseUint16();
        rest = characteristicDataParseRemaining();
        return true;
    }
};

}  // namespace

TEST(NumberReaders, FloatAndSFloatVectors) {
    struct Case {
        Bytes bytes;
        bool isFloat;
        float value;
    };
    const Case cases[] = {
        {{0x72, 0xF1}, false, 37.0f},     // mantissa 370, exponent -1
        {{0xFF, 0x0F}, false, -1.0f},     // all-ones mantissa, exponent 0
        {{0xFD, 0x07}, false, 2045.0f},   // the largest ordinary mantissa
        {{0x03, 0x08}, false, -2045.0f},  // the most negative ordinary mantissa
        {{0xFF, 0x17}, false, 20470.0f},  // special codes are special at exponent 0 only
        {{0x00, 0xF8}, false, -204.8f},
        {{0x02, 0x20}, false, 200.0f},  // exponent +2
        {{0xFF, 0xFF, 0xFF, 0x00}, true, -1.0f},
        {{0x72, 0x01, 0x00, 0xFF}, true, 37.0f},
        {{0x10, 0x00, 0x00, 0x02}, true, 1600.0f},
        {{0xFD, 0xFF, 0x7F, 0x00}, true, 8388605.0f},
        {{0x03, 0x00, 0x80, 0x00}, true, -8388605.0f},
        {{0xFF, 0xFF, 0x7F, 0x01}, true, 83886070.0f},
        {{0x00, 0x00, 0x80, 0xFE}, true, -83886.08f},
    };
    for (const auto& c : cases) {
        auto v = c.isFloat ? VLCharacteristicDecoder::bytesToFloat(c.bytes)
                           : VLCharacteristicDecoder::bytesToSFloat(c.bytes);
        ASSERT_TRUE(v);
        EXPECT_NEAR(*v, c.value, 1e-3 + std::abs(c.value) * 1e-6)
            << int(c.bytes[0]) << " " << int(c.bytes[1]);
    }
    // Not a number, +infinity, not at this resolution, reserved and -infinity are no value.
    const Bytes specials[] = {{0xFF, 0x07},
                              {0xFE, 0x07},
                              {0x00, 0x08},
                              {0x01, 0x08},
                              {0x02, 0x08},
                              {0xFF, 0xFF, 0x7F, 0x00},
                              {0xFE, 0xFF, 0x7F, 0x00},
                              {0x00, 0x00, 0x80, 0x00},
                              {0x01, 0x00, 0x80, 0x00},
                              {0x02, 0x00, 0x80, 0x00},
                              // Numbers beyond a float (1 x 10^39, +-8388605 x 10^127): no
                              // value either, never an infinity.
                              {0x01, 0x00, 0x00, 0x27},
                              {0xFD, 0xFF, 0x7F, 0x7F},
                              {0x03, 0x00, 0x80, 0x7F}};
    for (const auto& bytes : specials) {
        auto v = bytes.size() == 4 ? VLCharacteristicDecoder::bytesToFloat(bytes)
                                   : VLCharacteristicDecoder::bytesToSFloat(bytes);
        EXPECT_FALSE(v) << int(bytes[0]) << " " << int(bytes[1]) << " read as " << v.value_or(0);
    }
    // Too few bytes are refused, never read past.
    EXPECT_FALSE(VLCharacteristicDecoder::bytesToSFloat(Bytes{0x72}));
    EXPECT_FALSE(VLCharacteristicDecoder::bytesToFloat(Bytes{0x72, 0x01, 0x00}));
}

// The float a reader gives is the one nearest the decimal number (the compiler rounds a literal
// to its nearest float): worked out in single precision, 2.047 came out one float step above it.
TEST(NumberReaders, TheFloatNearestTheDecimalNumber) {
    struct Case {
        Bytes bytes;
        float value;
    };
    const Case sfloats[] = {
        {{0xFF, 0xD7}, 2.047f},   // 2047 x 10^-3
        {{0x01, 0xD8}, -2.047f},  // -2047 x 10^-3
        {{0xFC, 0xF7}, 204.4f},   // 2044 x 10^-1
        {{0x6E, 0xF1}, 36.6f},    // 366 x 10^-1
        {{0x39, 0xC3}, 0.0825f},  // 825 x 10^-4
    };
    for (const auto& c : sfloats) {
        auto v = VLCharacteristicDecoder::bytesToSFloat(c.bytes);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.value) << int(c.bytes[0]) << " " << int(c.bytes[1]);
    }
    const Case floats[] = {
        {{0x6E, 0x01, 0x00, 0xFF}, 36.6f},    // 366 x 10^-1
        {{0xCD, 0x81, 0x01, 0xFD}, 98.765f},  // 98765 x 10^-3
        {{0x7B, 0x90, 0x00, 0xFD}, 36.987f},  // 36987 x 10^-3
        {{0x87, 0xD6, 0x12, 0xFB}, 12.34567f},
        {{0x01, 0x00, 0x00, 0x80}, 0.0f},  // 1 x 10^-128, below the floats
    };
    for (const auto& c : floats) {
        auto v = VLCharacteristicDecoder::bytesToFloat(c.bytes);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.value) << int(c.bytes[0]) << " " << int(c.bytes[3]);
    }
}

TEST(NumberReaders, DateTimeInLocalTime) {
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        Bytes bytes;
        double seconds;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0}, -978307200.0},           // 1970-01-01 00:00:00
        {{0xD1, 0x07, 1, 1, 0, 0, 0}, 0.0},              // 2001-01-01
        {{0xEA, 0x07, 12, 12, 9, 30, 15}, 818760615.0},  // 2026-12-12 09:30:15
        {{0xE9, 0x07, 2, 29, 0, 0, 0}, 0.0},             // no 29 February in 2025
        {{0xEA, 0x07, 13, 1, 0, 0, 0}, 0.0},             // month 13
    };
    for (const auto& c : cases) {
        auto t = VLCharacteristicDecoder::bytesToTimestamp(c.bytes);
        ASSERT_TRUE(t);
        EXPECT_DOUBLE_EQ(*t, c.seconds);
    }
    EXPECT_FALSE(VLCharacteristicDecoder::bytesToTimestamp(Bytes{0xEA, 0x07, 12}));
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_DOUBLE_EQ(*VLCharacteristicDecoder::bytesToTimestamp(Bytes{0xD1, 0x07, 1, 1, 1, 0, 0}),
                     0.0);
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(CharacteristicDecoder, StartsResetAndBindsByUpdateType) {
    SimFixture sim;
    LogCapture log;
    auto battery = VLCharacteristicDecoder::initWithCharacteristic<LevelDecoder>(
        sim.characteristic("2A19"), sim.peripheral, VLCharacteristicUpdateTypeNotify);
    EXPECT_EQ(battery->resets, 1);
    EXPECT_EQ(battery->level, 255);
    EXPECT_TRUE(battery->shouldPerformInitalRead());
    // A notify binding on a read-only characteristic logs, and still reads once.
    auto location = VLCharacteristicDecoder::initWithCharacteristic<LevelDecoder>(
        sim.characteristic("2A38"), sim.peripheral, VLCharacteristicUpdateTypeNotify);
    EXPECT_TRUE(
        log.contains("ERROR:  notify property not available for: Body Sensor Location "
                     "Characteristic (2A38)"));
    EXPECT_TRUE(log.contains("  - properties: 0x02"));
    sim.runtime.advance(20ms);
    EXPECT_TRUE(sim.characteristic("2A19")->isNotifying());
    EXPECT_FALSE(sim.characteristic("2A38")->isNotifying());
    EXPECT_EQ(sim.characteristic("2A38")->value(), Bytes{0x01});
    EXPECT_TRUE(location->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(location->level, 1);
    EXPECT_TRUE(battery->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(battery->level, 0x5A);
    EXPECT_TRUE(battery->hasData());
    battery->resetUsingLock();
    EXPECT_FALSE(battery->hasData());
    EXPECT_TRUE(battery->readCharacteristic());

    // Reading a characteristic without the Read property is refused with a log line.
    auto cp = VLCharacteristicDecoder::make<LevelDecoder>();
    cp->reinitializeWithCharacteristic(sim.characteristic(kControlPoint), sim.peripheral, 0);
    EXPECT_FALSE(cp->readCharacteristic());
    EXPECT_TRUE(log.contains("ERROR:  failed to read: Vorla CPM Control Point Characteristic"));
}

TEST(CharacteristicDecoder, ParseCursorStopsAtTheEndWithNamedErrors) {
    SimFixture sim;
    auto c = sim.characteristic("2A19");
    auto decoder = VLCharacteristicDecoder::make<CursorDecoder>();
    decoder->reinitializeWithCharacteristic(c, sim.peripheral, 0);

    c->setValue(Bytes{0x01, 0x34, 0x12, 0xAA, 0xBB});
    EXPECT_TRUE(decoder->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(decoder->a, 0x01);
    EXPECT_EQ(decoder->b, 0x1234);
    EXPECT_EQ(decoder->rest, (Bytes{0xAA, 0xBB}));

    // Two bytes: the 16-bit read has one byte left, raises its error and moves nothing.
    c->setValue(Bytes{0x07, 0x08});
    decoder->takeCurrentValue();
    ASSERT_TRUE(decoder->characteristicDataParseBegin());
    EXPECT_EQ(decoder->characteristicDataParseUint8(), 0x07);
    try {
        decoder->characteristicDataParseUint16();
        FAIL() << "no exception";
    } catch (const VLUnpackBytesException& e) {
        EXPECT_EQ(e.name(), "characteristicDataParse - not enough bytes left to parse Uint16");
        EXPECT_TRUE(e.reason().empty());
    }
    EXPECT_EQ(decoder->characteristicDataParseUint8(), 0x08);
    EXPECT_THROW(decoder->characteristicDataParseUint32(), VLUnpackBytesException);
    EXPECT_TRUE(decoder->characteristicDataParseRemaining().empty());

    // No value at all.
    c->setValue(std::nullopt);
    decoder->takeCurrentValue();
    EXPECT_FALSE(decoder->characteristicDataParseBegin());
    try {
        decoder->characteristicDataParseUint8();
        FAIL() << "no exception";
    } catch (const VLUnpackBytesException& e) {
        EXPECT_EQ(e.name(), "characteristicDataParse - no data to parse");
    }
    // A short value inside the locked decode is caught and reported as not decoded.
    c->setValue(Bytes{0x01, 0x02});
    EXPECT_FALSE(decoder->decodeCharacteristicDataUsingLock());
}

TEST(CharacteristicDecoder, WritesAnswerWhetherTheyWentOut) {
    SimFixture sim;
    auto cp = VLCharacteristicDecoder::make<LevelDecoder>();
    uint8_t packet[] = {0x42, 0xFA, 0x00};
    EXPECT_FALSE(cp->writeToCharacteristic(packet));  // no characteristic
    cp->reinitializeWithCharacteristic(sim.characteristic(kControlPoint), sim.peripheral, 0);
    EXPECT_TRUE(cp->writeToCharacteristic(packet));
    EXPECT_TRUE(cp->write(0x41, 0x03));
    EXPECT_TRUE(cp->writeToCharacteristic(packet, true));
    auto writes = sim.world->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].value, (Bytes{0x42, 0xFA, 0x00}));
    EXPECT_EQ(writes[0].type, platform::ble::WriteType::WithResponse);
    EXPECT_EQ(writes[1].value, (Bytes{0x41, 0x03}));

    sim.central->cancelPeripheralConnection(sim.peripheral);
    sim.runtime.advance(20ms);
    EXPECT_FALSE(cp->writeToCharacteristic(packet));
    EXPECT_FALSE(cp->writeToCharacteristic(packet, true));
    // Reconnected, the old service object is gone from the peripheral: nothing is written.
    sim.connect();
    EXPECT_FALSE(cp->writeToCharacteristic(packet));
    EXPECT_EQ(sim.world->writes().size(), 3u);
    // Re-bound to the new characteristic, writes go out again.
    cp->reinitializeWithCharacteristic(sim.characteristic(kControlPoint), sim.peripheral, 0);
    EXPECT_TRUE(cp->writeToCharacteristic(packet));
}

TEST(CharacteristicDecoder, LogsThroughputEveryTenSeconds) {
    SimFixture sim;
    LogCapture log;
    auto decoder = VLCharacteristicDecoder::make<LevelDecoder>();
    decoder->reinitializeWithCharacteristic(sim.characteristic("2A19"), sim.peripheral, 0);
    sim.characteristic("2A19")->setValue(Bytes{1, 2, 3, 4, 5});
    decoder->decodeCharacteristicDataUsingLock();
    sim.runtime.advance(9s);
    decoder->decodeCharacteristicDataUsingLock();
    EXPECT_FALSE(log.contains("bps"));
    sim.runtime.advance(1s);
    decoder->decodeCharacteristicDataUsingLock();
    EXPECT_TRUE(log.contains(": 1.50bps"));  // 15 bytes in 10 s
    EXPECT_EQ(decoder->bytesReceived(), 0u);
}

// Two threads decoding the same decoder: every value that was decoded is counted once in the
// throughput window, and the window is never read or moved outside the decoder lock.
TEST(CharacteristicDecoder, TwoThreadsDecodingCountEveryDecodedValueOnce) {
    SimFixture sim;
    auto decoder = VLCharacteristicDecoder::make<LevelDecoder>();
    decoder->reinitializeWithCharacteristic(sim.characteristic("2A19"), sim.peripheral, 0);
    sim.characteristic("2A19")->setValue(Bytes{1, 2, 3});
    ASSERT_TRUE(decoder->decodeCharacteristicDataUsingLock());  // opens the window
    constexpr int kDecodes = 2000;
    std::atomic<uint64_t> decoded{0};
    auto decodeMany = [&] {
        for (int i = 0; i < kDecodes; ++i) {
            // A decode that finds the other thread holding the lock is skipped (the manual
            // clock does not wait for it): only those that ran are counted.
            if (decoder->decodeCharacteristicDataUsingLock())
                decoded += 3;
            (void)decoder->bytesReceived();
        }
    };
    std::thread other(decodeMany);
    decodeMany();
    other.join();
    EXPECT_EQ(decoder->bytesReceived(), 3 + decoded.load());
    EXPECT_GT(decoded.load(), 0u);
}

TEST(CharacteristicDecoder, ABusyLockSkipsTheDecode) {
    SimFixture sim;
    LogCapture log;
    auto decoder = VLCharacteristicDecoder::make<LevelDecoder>();
    decoder->reinitializeWithCharacteristic(sim.characteristic("2A19"), sim.peripheral, 0);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        decoder->lockBeforeTimeout(1.0);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        decoder->unlock();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    EXPECT_FALSE(decoder->decodeCharacteristicDataUsingLock());
    uint8_t b[] = {1};
    EXPECT_FALSE(decoder->writeToCharacteristic(b));
    decoder->resetUsingLock();
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_TRUE(log.contains("Failed to obtain LOCK when decodingCharacterisitcData"));
    EXPECT_TRUE(log.contains("Failed to obtain LOCK when reset"));
    EXPECT_EQ(decoder->resets, 1);  // only the one at creation
    sim.characteristic("2A19")->setValue(Bytes{7});
    EXPECT_TRUE(decoder->decodeCharacteristicDataUsingLock());
    EXPECT_EQ(decoder->level, 7);
}
