// The cycling power control point and its legacy dialect: requests, answers, calibration data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <functional>
#include <type_traits>

#include "VLConnector/sensors/power/VLCPMControlPointCh.h"
#include "VLConnector/sensors/power/tests/PowerFixture.h"

using namespace powertest;

namespace {

template <class Decoder>
struct PowerCP : PowerFixture {
    std::shared_ptr<Decoder> cp;
    PowerCP() {
        cp = VLCharacteristicDecoder::initWithCharacteristic<Decoder>(
            characteristic(kPowerCP), peripheral, VLCharacteristicUpdateTypeIndicate);
        runtime.advance(20ms);
        start = runtime.now();
    }
    bool deliver(const std::string& value) {
        characteristic(kPowerCP)->setValue(hex(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
};

}  // namespace

TEST(PowerControlPoint, RequestsAndTheTenthsDialect) {
    PowerCP<VLCPMControlPointCh> f;
    EXPECT_TRUE(f.cp->sendManualZeroRequest());
    EXPECT_TRUE(f.cp->sendSetCrankLengthRequest(172.5f));
    EXPECT_TRUE(f.cp->sendReadCrankLengthRequest());
    ASSERT_TRUE(f.deliver("20 0C 01"));
    f.runtime.runUntilIdle();
    ASSERT_TRUE(f.deliver("20 04 01"));
    f.runtime.runUntilIdle();
    ASSERT_TRUE(f.deliver("20 05 01 00 BD 06"));
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.cp->eResponse(), 4);
    EXPECT_FLOAT_EQ(f.cp->reportedCrankLength(), 172.5f);
    EXPECT_TRUE(f.cp->useStagesLegacyCrankLength());
    EXPECT_TRUE(f.cp->sendSetCrankLengthRequest(172.5f));
    EXPECT_EQ(f.writes(kPowerCP), (std::vector<std::string>{"0C", "04 59 01", "05", "04 BD 06"}));

    PowerCP<VLVorlaCPMLegacyControlPointCh> legacy;
    EXPECT_TRUE(legacy.cp->sendManualZeroRequest());
    EXPECT_TRUE(legacy.cp->sendSetCrankLengthRequest(172.5f));
    ASSERT_TRUE(legacy.deliver("10 01 01 00"));
    legacy.runtime.runUntilIdle();
    EXPECT_EQ(legacy.writes(kPowerCP), (std::vector<std::string>{"01", "04 BD 06"}));

    auto unbound = VLCharacteristicDecoder::make<VLCPMControlPointCh>();
    EXPECT_FALSE(unbound->sendManualZeroRequest());
}

TEST(PowerControlPoint, DecodesAnswers) {
    struct Case {
        const char* value;
        std::function<void(const VLCPMCalibrationResponseObject&, const VLCPMControlPointCh&)>
            check;
    };
    const Case cases[] = {
        {"20 0C 01 F4 01",
         [](const auto& r, const auto& cp) {
             EXPECT_TRUE(r.bResponseSuccess);
             EXPECT_EQ(r.ssOffsetCompensation, 500);
             EXPECT_EQ(cp.eResponse(), 1);
         }},
        {"20 0C 01 2A 00 5D 0E 00 34 12 19",
         [](const auto& r, const auto&) {
             EXPECT_EQ(r.ssOffsetCompensation, 42);
             EXPECT_EQ(r.usOffset, 0x1234);
             EXPECT_EQ(r.scTemperature, 25);
             EXPECT_EQ(r.ucManufactureID, 0x0E5D);
             EXPECT_EQ(hex(r.manufactureData), "5D 0E 00 34 12 19");
         }},
        // The maker's own six bytes: its error parameter says whether the zero was done,
        // whatever the result byte.
        {"20 0C 01 00 34 12 19",
         [](const auto& r, const auto& cp) {
             EXPECT_TRUE(r.bResponseSuccess);
             EXPECT_EQ(r.ucResponseStatus, 1);
             EXPECT_EQ(r.usOffset, 0x1234);
             EXPECT_EQ(cp.eResponse(), 1);
         }},
        {"20 0C 01 20 34 12 19",
         [](const auto& r, const auto&) {
             EXPECT_FALSE(r.bResponseSuccess);
             EXPECT_EQ(r.ucResponseStatus, 4);
             EXPECT_EQ(r.ucResponseVorlaErrorParam, 0x20);
             EXPECT_EQ(r.ucResponseErrorParam, 1);
             EXPECT_EQ(r.usOffset, 0x1234);
             EXPECT_EQ(r.scTemperature, 25);
         }},
        {"20 0C 01 10 34 12 19",
         [](const auto& r, const auto&) {
             EXPECT_FALSE(r.bResponseSuccess);
             EXPECT_EQ(r.ucResponseStatus, 4);
             EXPECT_EQ(r.ucResponseVorlaErrorParam, 0x10);
             EXPECT_EQ(r.ucResponseErrorParam, 0);
         }},
        {"20 0C 02 01",
         [](const auto& r, const auto&) {
             EXPECT_FALSE(r.bResponseSuccess);
             EXPECT_EQ(r.ucResponseStatus, 2);
             EXPECT_EQ(r.ucResponseErrorParam, 1);
             EXPECT_EQ(r.ucResponseVorlaErrorParam, 0x20);
         }},
        {"20 0C 03 FF BA 01 00 07",
         [](const auto& r, const auto&) {
             EXPECT_EQ(r.ucResponseErrorParam, 0xFF);
             EXPECT_EQ(r.ucManufactureID, 0x01BA);
             EXPECT_EQ(r.ucResponseVorlaErrorParam, 7);
         }},
        {"20 04 01", [](const auto&, const auto& cp) { EXPECT_EQ(cp.eResponse(), 2); }},
        {"20 05 01 5A 01",
         [](const auto&, const auto& cp) {
             EXPECT_FLOAT_EQ(cp.reportedCrankLength(), 173.0f);
             EXPECT_FALSE(cp.useStagesLegacyCrankLength());
         }},
        // Short and foreign values take nothing.
        {"20 0C", [](const auto&, const auto& cp) { EXPECT_EQ(cp.eResponse(), 0); }},
        {"20 05 01 5A",
         [](const auto&, const auto& cp) { EXPECT_EQ(cp.reportedCrankLength(), 0); }},
        {"10 01 01 00 34 12 19", [](const auto&, const auto& cp) { EXPECT_EQ(cp.eResponse(), 0); }},
    };
    for (const auto& c : cases) {
        PowerCP<VLCPMControlPointCh> f;
        ASSERT_TRUE(f.deliver(c.value)) << c.value;
        SCOPED_TRACE(c.value);
        c.check(f.cp->calibrationResponse(), *f.cp);
    }
}

TEST(PowerControlPoint, LegacyAnswers) {
    PowerCP<VLVorlaCPMLegacyControlPointCh> f;
    ASSERT_TRUE(f.deliver("10 01 01 00 34 12 19"));
    auto r = f.cp->calibrationResponse();
    EXPECT_TRUE(r.bResponseSuccess);
    EXPECT_EQ(r.usOffset, 0x1234);
    EXPECT_EQ(r.scTemperature, 25);
    EXPECT_EQ(r.ucResponseStatus, 0);
    EXPECT_EQ(f.cp->eResponse(), 1);
    ASSERT_TRUE(f.deliver("10 01 02 01"));
    EXPECT_FALSE(f.cp->bResponseSuccess());
    EXPECT_EQ(f.cp->ucResponseErrorParam(), 1);
    ASSERT_TRUE(f.deliver("10 04 01 00"));
    EXPECT_EQ(f.cp->eResponse(), 2);
    // The legacy dialect has no read answer.
    ASSERT_TRUE(f.deliver("10 05 01 00 5A 01"));
    EXPECT_EQ(f.cp->eResponse(), 0);
}

TEST(PowerControlPoint, RewriteEndsWithItsOwnAnswerOnly) {
    PowerCP<VLCPMControlPointCh> f;
    ASSERT_TRUE(f.cp->sendManualZeroRequest());
    f.runtime.advance(10s);
    ASSERT_TRUE(f.deliver("20 04 01"));
    f.runtime.advance(5s);
    EXPECT_EQ(f.writeTimes(kPowerCP), (std::vector<double>{0, 5, 10, 15}));
    ASSERT_TRUE(f.deliver("20 0C 01 F4 01"));
    f.runtime.advance(20s);
    EXPECT_EQ(f.writes(kPowerCP).size(), 4u);
}

// A crank length the 16-bit field cannot carry is refused, never sent wrapped (32768 mm in
// halves would go out as 0 mm): each dialect at its smallest and largest length, and one past.
template <class Decoder>
void checkCrankLengthBounds(bool tenths, float smallest, const char* smallestBytes, float largest,
                            const char* largestBytes, float belowSmallest, float aboveLargest) {
    PowerCP<Decoder> f;
    if (tenths && !std::is_same_v<Decoder, VLVorlaCPMLegacyControlPointCh>) {
        ASSERT_TRUE(f.deliver("20 05 01 00 BD 06"));
    }
    ASSERT_TRUE(f.cp->sendSetCrankLengthRequest(smallest));
    ASSERT_TRUE(f.deliver(std::is_same_v<Decoder, VLVorlaCPMLegacyControlPointCh> ? "10 04 01 00"
                                                                                  : "20 04 01"));
    f.runtime.runUntilIdle();
    ASSERT_TRUE(f.cp->sendSetCrankLengthRequest(largest));
    auto written = f.writes(kPowerCP);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 2], smallestBytes);
    EXPECT_EQ(written.back(), largestBytes);
    for (float past : {belowSmallest, aboveLargest, NAN}) {
        SCOPED_TRACE(past);
        EXPECT_FALSE(f.cp->sendSetCrankLengthRequest(past));
        EXPECT_EQ(f.writes(kPowerCP).size(), written.size());
    }
    f.runtime.advance(5s);
    EXPECT_EQ(f.writes(kPowerCP).back(), largestBytes);
}

TEST(PowerControlPoint, RefusesACrankLengthItsFieldCannotCarry) {
    {
        SCOPED_TRACE("halves");
        checkCrankLengthBounds<VLCPMControlPointCh>(false, 0, "04 00 00", 32767.5f, "04 FF FF",
                                                    -0.5f, 32768.0f);
    }
    {
        SCOPED_TRACE("tenths");
        checkCrankLengthBounds<VLCPMControlPointCh>(true, 0, "04 00 00", 6553.5f, "04 FF FF", -0.1f,
                                                    6553.6f);
    }
    {
        SCOPED_TRACE("legacy tenths");
        checkCrankLengthBounds<VLVorlaCPMLegacyControlPointCh>(true, 0, "04 00 00", 6553.5f,
                                                               "04 FF FF", -0.1f, 6553.6f);
    }
}

namespace {

// A power control point whose answers are decoded on a queue of their own, as the Bluetooth
// queue does, and which stops there once the value has been decoded by the control point's rule
// (the read it answers has ended) until the main thread has had its turn: the moment at which
// the main thread writes what waited behind the read.
class AnsweredOnItsQueue : public VLCPMControlPointCh {
  public:
    std::mutex m;
    std::condition_variable cv;
    bool readEnded = false;
    bool mainRan = false;

    void processCPMCommandResponse() override {
        if (answersKeptRequest()) {
            std::unique_lock<std::mutex> lock(m);
            readEnded = true;
            cv.notify_all();
            cv.wait_for(lock, 10s, [this] { return mainRan; });
        }
        VLCPMControlPointCh::processCPMCommandResponse();
    }
};

}  // namespace

// A crank length asked while the read that tells the meter's unit is unanswered: the answer is
// decoded on the Bluetooth queue, and the main thread writes the length as soon as the read has
// ended. It goes out in the unit the answer told (tenths: 172.5 mm is 06BD), never in the half
// millimetres assumed before it (0159).
TEST(PowerControlPoint, ALengthWaitingBehindTheReadIsEncodedInTheUnitItsAnswerTells) {
    PowerCP<AnsweredOnItsQueue> f;
    ASSERT_TRUE(f.cp->sendReadCrankLengthRequest());
    ASSERT_TRUE(f.cp->sendSetCrankLengthRequest(172.5f));
    EXPECT_EQ(f.writes(kPowerCP), std::vector<std::string>{"05"});

    f.characteristic(kPowerCP)->setValue(hex("20 05 01 00 BD 06"));
    std::thread bluetooth([&f] { f.cp->decodeCharacteristicDataUsingLock(); });
    std::optional<Bytes> encoded;
    {
        std::unique_lock<std::mutex> lock(f.cp->m);
        EXPECT_TRUE(f.cp->cv.wait_for(lock, 10s, [&f] { return f.cp->readEnded; }));
    }
    // The main thread's turn: the length, next in line, is made for its write.
    f.runtime.runUntilIdle();
    encoded = f.cp->commandPacket();
    {
        std::lock_guard<std::mutex> lock(f.cp->m);
        f.cp->mainRan = true;
    }
    f.cp->cv.notify_all();
    bluetooth.join();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(hex(*encoded), "04 BD 06");
    EXPECT_FLOAT_EQ(f.cp->reportedCrankLength(), 172.5f);
    f.runtime.advance(6s);
    const auto written = f.writes(kPowerCP);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[1], "04 BD 06");
    EXPECT_EQ(std::count(written.begin(), written.end(), "04 59 01"), 0);
}
