#include <gtest/gtest.h>

#include <string>

#include "CscWorld.h"
#include "VLConnector/sensors/speedcadence/VLCSCControlPointCh.h"
#include "VLConnector/sensors/speedcadence/VLCSCFeatureCh.h"
#include "VLConnector/sensors/speedcadence/VLCSCMeasurementCh.h"
#include "VLConnector/sensors/speedcadence/VLTemperatureMeasurementCh.h"
#include "VLConnector/sensors/speedcadence/VLVorlaCSCControlPointCh.h"

using namespace csc_test;

namespace {

constexpr uint32_t kNoValue = VLOdometerHistory::kNoValue;

// The vendor control point bound to a simulated sensor that never answers by itself.
struct VendorFixture : CscWorld {
    std::shared_ptr<VLVorlaCSCControlPointCh> cp;
    VendorFixture() : CscWorld(sensorSpec({0x2A5B, kVendor})) {
        cp = VLCharacteristicDecoder::initWithCharacteristic<VLVorlaCSCControlPointCh>(
            characteristic(kVendor), peripheral, VLCharacteristicUpdateTypeIndicate);
        world->clearWrites();
    }
    bool notify(Bytes value) {
        characteristic(kVendor)->setValue(std::move(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
};

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace

TEST(VendorCSCControlPoint, WritesItsRequests) {
    struct Case {
        const char* name;
        std::function<bool(VLVorlaCSCControlPointCh&)> request;
        bool sent;
        Bytes written;
    };
    const Case cases[] = {
        {"history 0 to 60 asks for 0 to 51",
         [](auto& cp) { return cp.requestHistoryFrom(0, 60); },
         true,
         {0x01, 0x04, 0x00, 0x00, 0x33, 0x00}},
        {"history 3 to 7",
         [](auto& cp) { return cp.requestHistoryFrom(3, 7); },
         true,
         {0x01, 0x04, 0x03, 0x00, 0x07, 0x00}},
        {"history 10 to 5 is refused",
         [](auto& cp) { return cp.requestHistoryFrom(10, 5); },
         false,
         {}},
        {"set gear ratio",
         [](auto& cp) { return cp.setDeviceGearRatioWithNumerator(0x0102, 0x0304); },
         true,
         {0x07, 0x00, 0x02, 0x01, 0x04, 0x03}},
        {"get gear ratio", [](auto& cp) { return cp.getDeviceGearRatio(); }, true, {0x08, 0x00}},
        {"record command",
         [](auto& cp) {
             return cp.sendRecordCommand(0x05, 0x01, Bytes{0xAA, 0xBB});
         },
         true,
         {0x05, 0x01, 0xAA, 0xBB}},
        {"record command without operands",
         [](auto& cp) { return cp.sendRecordCommand(0x03, 0x00, std::nullopt); },
         true,
         {0x03, 0x00}},
        {"record command beyond 20 bytes is refused",
         [](auto& cp) { return cp.sendRecordCommand(0x05, 0x01, Bytes(19, 0x00)); },
         false,
         {}},
    };
    for (const Case& c : cases) {
        VendorFixture f;
        EXPECT_EQ(c.request(*f.cp), c.sent) << c.name;
        auto writes = f.writesTo(kVendor);
        if (c.sent) {
            ASSERT_EQ(writes.size(), 1u) << c.name;
            EXPECT_EQ(writes[0], c.written) << c.name;
        } else {
            EXPECT_TRUE(writes.empty()) << c.name;
        }
    }
}

TEST(VendorCSCControlPoint, SetsTheClockInSecondsSinceTheSecondOfJanuary2000) {
    VendorFixture f;
    uint32_t expected = VLVorlaCSCControlPointCh::deviceTimeNow();
    EXPECT_GT(expected, 0u);
    ASSERT_TRUE(f.cp->setDeviceTime());
    Bytes want{0x04, 0x00};
    auto seconds = le32(expected);
    want.insert(want.end(), seconds.begin(), seconds.end());
    EXPECT_EQ(f.writesTo(kVendor), std::vector<Bytes>{want});
}

TEST(VendorCSCControlPoint, UnboundRefusesEveryRequest) {
    platform::ManualRuntime runtime;
    auto cp = VLCharacteristicDecoder::make<VLVorlaCSCControlPointCh>();
    EXPECT_FALSE(cp->requestHistoryFrom(0, 51));
    EXPECT_FALSE(cp->setDeviceTime());
    EXPECT_FALSE(cp->setDeviceGearRatioWithNumerator(1, 2));
    EXPECT_FALSE(cp->getDeviceGearRatio());
    EXPECT_FALSE(cp->sendRecordCommand(1, 1, std::nullopt));
    EXPECT_FALSE(cp->commandPacket());
}

TEST(VendorCSCControlPoint, ReadsItsAnswers) {
    struct Case {
        const char* name;
        Bytes value;
        int32_t response;
        bool historyComplete;
        bool setSuccess;
        bool getSuccess;
        uint16_t numerator;
        uint16_t denominator;
    };
    const Case cases[] = {
        {"gear ratio",
         {0x06, 0x00, 0x08, 0x01, 0x34, 0x12, 0x78, 0x56},
         4,
         false,
         false,
         true,
         0x1234,
         0x5678},
        {"gear ratio refused stores 0/0", {0x06, 0x00, 0x08, 0x02}, 4, false, false, false, 0, 0},
        {"gear ratio without its values is ignored",
         {0x06, 0x00, 0x08, 0x01, 0x34, 0x12},
         0,
         false,
         false,
         false,
         9,
         7},
        {"gear ratio set", {0x06, 0x00, 0x07, 0x01}, 3, false, true, false, 9, 7},
        {"gear ratio not set", {0x06, 0x00, 0x07, 0x05}, 3, false, false, false, 9, 7},
        {"history done", {0x06, 0x00, 0x01, 0x01}, 2, true, false, false, 9, 7},
        {"history empty", {0x06, 0x00, 0x01, 0x06}, 2, true, false, false, 9, 7},
        {"history failed", {0x06, 0x00, 0x01, 0x03}, 2, false, false, false, 9, 7},
        {"answer without status", {0x06, 0x00, 0x01}, 0, false, false, false, 9, 7},
        {"unknown request", {0x06, 0x00, 0x09, 0x01}, 0, false, false, false, 9, 7},
        {"opcode alone", {0x06}, 0, false, false, false, 9, 7},
    };
    for (const Case& c : cases) {
        VendorFixture f;
        // A gear ratio from an earlier answer, to see which answers replace it.
        ASSERT_TRUE(f.notify({0x06, 0x00, 0x08, 0x01, 0x09, 0x00, 0x07, 0x00}));
        // The history's answers answer a history request in flight.
        ASSERT_TRUE(f.cp->requestHistoryFrom(0, 51));
        f.notify(c.value);
        EXPECT_EQ(f.cp->eResponse(), c.response) << c.name;
        EXPECT_EQ(f.cp->hasReceivedHistoryResponse(), c.historyComplete) << c.name;
        EXPECT_EQ(f.cp->bSetGearRatioSuccess(), c.setSuccess) << c.name;
        EXPECT_EQ(f.cp->bGetGearRatioSuccess(), c.getSuccess) << c.name;
        EXPECT_EQ(f.cp->usGearRatioNumerator(), c.numerator) << c.name;
        EXPECT_EQ(f.cp->usGearRatioDenomonator(), c.denominator) << c.name;
    }
}

TEST(VendorCSCControlPoint, FillsTheOdometerHistoryFromRecords) {
    VendorFixture f;
    ASSERT_TRUE(f.cp->requestHistoryFrom(0, 51));
    auto record = [](uint8_t index, uint32_t revs) {
        Bytes r{index};
        auto v = le32(revs);
        r.insert(r.end(), v.begin(), v.end());
        return r;
    };
    auto records = [&](uint8_t count, std::vector<Bytes> list, size_t cut = 0) {
        Bytes b{0x02, 0x00, count};
        for (auto& r : list)
            b.insert(b.end(), r.begin(), r.end());
        b.resize(b.size() - cut);
        return b;
    };
    // Slot 51 is the last; 52 and above are skipped.
    f.notify(records(3, {record(0, 16), record(51, 32), record(52, 48)}));
    // A repeated record does not overwrite; a count beyond the bytes reads only whole records.
    f.notify(records(4, {record(0, 99), record(1, 64), record(2, 80)}, 2));
    const uint32_t* slots = f.cp->odometerHistory()->historyBufferPtr();
    EXPECT_EQ(slots[0], 16u);
    EXPECT_EQ(slots[1], 64u);
    EXPECT_EQ(slots[2], kNoValue);
    EXPECT_EQ(slots[51], 32u);
    EXPECT_FALSE(f.cp->isHistoryAvailable());

    // Complete once the final answer came and the sensor's current reading is known.
    f.notify({0x06, 0x00, 0x01, 0x01});
    EXPECT_TRUE(f.cp->hasReceivedHistoryResponse());
    EXPECT_FALSE(f.cp->isHistoryAvailable());
    EXPECT_TRUE(f.cp->updateCurrentOdometerRevs(5000));
    EXPECT_TRUE(f.cp->isHistoryAvailable());
    EXPECT_FALSE(f.cp->updateCurrentOdometerRevs(5001));  // only the first reading reports
    EXPECT_EQ(f.cp->odometerHistory()->ulCurrentWheelRevolutions(), 5001u);

    // Any later answer ends the completion; a new request clears the history.
    f.notify({0x06, 0x00, 0x07, 0x01});
    EXPECT_FALSE(f.cp->isHistoryAvailable());
    ASSERT_TRUE(f.cp->requestHistoryFrom(0, 51));
    EXPECT_EQ(f.cp->odometerHistory()->historyBufferPtr()[0], kNoValue);
    EXPECT_EQ(f.cp->odometerHistory()->ulCurrentWheelRevolutions(), kNoValue);
}

TEST(VendorCSCControlPoint, TheClockAnswerStartsAFullHistoryFetch) {
    VendorFixture f;
    ASSERT_TRUE(f.cp->setDeviceTime());
    Bytes answer{0x06, 0x00, 0x04};
    auto offset = le32(0x01020304);
    answer.insert(answer.end(), offset.begin(), offset.end());
    ASSERT_TRUE(f.notify(answer));
    EXPECT_EQ(f.cp->eResponse(), 1);
    EXPECT_TRUE(f.cp->bTimeSet());
    EXPECT_EQ(f.cp->ulTimeOffset(), 0x01020304u);
    f.runtime.runUntilIdle();
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{0x01, 0x04, 0x00, 0x00, 0x33, 0x00}));
}

TEST(VendorCSCControlPoint, RetriesUntilAnsweredAndAfterAStalledRecordStream) {
    VendorFixture f;
    const Bytes request{0x08, 0x00};
    ASSERT_TRUE(f.cp->getDeviceGearRatio());
    f.runtime.advance(5s);
    f.runtime.advance(5s);
    EXPECT_EQ(f.writesTo(kVendor), (std::vector<Bytes>{request, request, request}));
    f.notify({0x06, 0x00, 0x08, 0x02});
    f.runtime.advance(20s);
    EXPECT_EQ(f.writesTo(kVendor).size(), 3u);

    // A history whose records stop before the final answer is asked for again 5 s after the
    // last record, and then every 5 s.
    f.world->clearWrites();
    const Bytes history{0x01, 0x04, 0x00, 0x00, 0x33, 0x00};
    ASSERT_TRUE(f.cp->requestHistoryFrom(0, 51));
    f.runtime.advance(3s);
    f.notify({0x02, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00});
    f.runtime.advance(3s);
    f.notify({0x02, 0x00, 0x01, 0x01, 0x20, 0x00, 0x00, 0x00});
    f.runtime.advance(4900ms);
    EXPECT_EQ(f.writesTo(kVendor).size(), 1u);
    f.runtime.advance(100ms);
    EXPECT_EQ(f.writesTo(kVendor), (std::vector<Bytes>{history, history}));
    f.runtime.advance(5s);
    EXPECT_EQ(f.writesTo(kVendor).size(), 3u);
    f.notify({0x06, 0x00, 0x01, 0x01});
    f.runtime.advance(20s);
    EXPECT_EQ(f.writesTo(kVendor).size(), 3u);
}

TEST(SCControlPoint, SetsTheCumulativeValueAndReadsTheAnswer) {
    CscWorld w(sensorSpec({0x2A5B, 0x2A55}));
    auto cp = VLCharacteristicDecoder::initWithCharacteristic<VLCSCControlPointCh>(
        w.characteristic(0x2A55), w.peripheral, VLCharacteristicUpdateTypeIndicate);
    w.world->clearWrites();
    ASSERT_TRUE(cp->requestOdometerReset(477));
    ASSERT_TRUE(cp->requestOdometerReset(0x12345678));
    // The second goes out once the first is answered.
    EXPECT_EQ(w.writesTo(0x2A55), (std::vector<Bytes>{{0x01, 0xDD, 0x01, 0x00, 0x00}}));
    w.characteristic(0x2A55)->setValue(Bytes{0x10, 0x01, 0x01});
    cp->decodeCharacteristicDataUsingLock();
    EXPECT_EQ(w.writesTo(0x2A55),
              (std::vector<Bytes>{{0x01, 0xDD, 0x01, 0x00, 0x00}, {0x01, 0x78, 0x56, 0x34, 0x12}}));
    struct Case {
        Bytes value;
        bool answered;
        bool success;
    };
    const Case cases[] = {
        {{0x10, 0x01, 0x01}, true, true},
        {{0x10, 0x01, 0x03}, true, false},
        {{0x10, 0x02, 0x01}, false, false},  // not an answer to Set Cumulative Value
        {{0x10, 0x01}, false, false},        // no result
        {{0x10}, false, false},
    };
    for (const Case& c : cases) {
        cp->resetUsingLock();
        w.characteristic(0x2A55)->setValue(c.value);
        cp->decodeCharacteristicDataUsingLock();
        EXPECT_EQ(cp->didReceiveResetResponse(), c.answered) << ::testing::PrintToString(c.value);
        EXPECT_EQ(cp->bResetSuccess(), c.success) << ::testing::PrintToString(c.value);
    }
}

// A clock or gear-ratio setting, or an odometer, asked while one of its kind waits its turn
// replaces it (told as replaced, never written); the clock is set to the time of its write, not
// of the asking.
TEST(VendorCSCControlPoint, ASettingWaitingItsTurnIsReplacedAndTheClockIsSetWhenWritten) {
    VendorFixture f;
    std::vector<std::string> ended;
    f.cp->setUnansweredRequestHandler(
        [&ended](VLControlPointDecoder&, const Bytes& packet, VLControlPointRequestEnd end) {
            ended.push_back(std::to_string(packet.at(0)) +
                            (end == VLControlPointRequestEnd::Replaced ? " replaced" : " ended"));
        });
    ASSERT_TRUE(f.cp->getDeviceGearRatio());  // in flight, never answered: 30 s
    const uint32_t asked = VLVorlaCSCControlPointCh::deviceTimeNow();
    // Asked 10 s later, they wait their turn within their own time-outs.
    f.runtime.advance(10s);
    ASSERT_TRUE(f.cp->setDeviceTime());
    ASSERT_TRUE(f.cp->setDeviceGearRatioWithNumerator(1, 2));
    ASSERT_TRUE(f.cp->setDeviceGearRatioWithNumerator(3, 4));
    f.runtime.advance(1s);
    EXPECT_EQ(ended, std::vector<std::string>{"7 replaced"});
    f.runtime.advance(20s);  // the read times out; the clock goes out
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 7u);
    const Bytes& clock = writes.back();
    ASSERT_EQ(clock.size(), 6u);
    EXPECT_EQ(clock[0], 0x04);
    const uint32_t set = static_cast<uint32_t>(clock[2]) | clock[3] << 8 | clock[4] << 16 |
                         static_cast<uint32_t>(clock[5]) << 24;
    EXPECT_GE(set, asked + 30);
    EXPECT_LE(set, VLVorlaCSCControlPointCh::deviceTimeNow());
    ASSERT_TRUE(f.notify({0x06, 0x00, 0x04, 0x04, 0x03, 0x02, 0x01}));
    f.runtime.advance(100ms);
    EXPECT_EQ(f.writesTo(kVendor).back(), (Bytes{0x07, 0x00, 0x03, 0x00, 0x04, 0x00}));
}

TEST(SCControlPoint, AnOdometerWaitingItsTurnIsReplacedByANewerOne) {
    CscWorld w(sensorSpec({0x2A5B, 0x2A55}));
    auto cp = VLCharacteristicDecoder::initWithCharacteristic<VLCSCControlPointCh>(
        w.characteristic(0x2A55), w.peripheral, VLCharacteristicUpdateTypeIndicate);
    w.world->clearWrites();
    ASSERT_TRUE(cp->requestOdometerReset(1));  // in flight
    ASSERT_TRUE(cp->requestOdometerReset(2));
    ASSERT_TRUE(cp->requestOdometerReset(3));
    EXPECT_EQ(cp->requestPackets(),
              (std::vector<Bytes>{{0x01, 0x01, 0x00, 0x00, 0x00}, {0x01, 0x03, 0x00, 0x00, 0x00}}));
}

TEST(SpeedCadenceDecoders, EveryTruncationOfAValueIsRefusedOrReadWhole) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<VLCharacteristicDecoder>()> make;
        Bytes value;
        size_t shortest;  // the first length that decodes
    };
    using D = VLCharacteristicDecoder;
    const Case cases[] = {
        {"measurement, both sides",
         [] { return D::make<VLCSCMeasurementCh>(); },
         {0x03, 0xDC, 0x00, 0x00, 0x00, 0x91, 0x14, 0x03, 0x00, 0x4E, 0x9F},
         11},
        {"feature", [] { return D::make<VLCSCFeatureCh>(); }, {0x07, 0x00}, 2},
        {"temperature with time and type",
         [] { return D::make<VLTemperatureMeasurementCh>(); },
         {0x06, 0xD7, 0x00, 0x00, 0xFF, 0xD0, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x02},
         13},
        {"vendor records",
         [] { return D::make<VLVorlaCSCControlPointCh>(); },
         {0x02, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00},
         1},
        {"vendor gear ratio",
         [] { return D::make<VLVorlaCSCControlPointCh>(); },
         {0x06, 0x00, 0x08, 0x01, 0x34, 0x12, 0x78, 0x56},
         1},
    };
    platform::ManualRuntime runtime;
    for (const Case& c : cases) {
        for (size_t length = 0; length <= c.value.size(); ++length) {
            auto decoder = c.make();
            auto characteristic = std::make_shared<platform::ble::Characteristic>(
                uuidOf(0x2A5B), platform::ble::kPropertyNotify,
                std::weak_ptr<platform::ble::Service>());
            decoder->setCharacteristic(characteristic);
            characteristic->setValue(Bytes(c.value.begin(), c.value.begin() + length));
            EXPECT_EQ(decoder->decodeCharacteristicDataUsingLock(), length >= c.shortest)
                << c.name << ", " << length << " bytes";
        }
    }
}

// Only the answer to the request waiting ends its rewrites: an answer to an earlier request is
// still taken, and history records that are no answer to a kept history request leave the
// request alone.
TEST(VendorCSCControlPoint, OnlyItsOwnAnswerEndsARequest) {
    VendorFixture f;
    const Bytes setGear{0x07, 0x00, 0x03, 0x00, 0x02, 0x00};
    ASSERT_TRUE(f.cp->getDeviceGearRatio());
    ASSERT_TRUE(f.cp->setDeviceGearRatioWithNumerator(3, 2));
    ASSERT_TRUE(f.notify({0x06, 0x00, 0x08, 0x01, 0x03, 0x00, 0x02, 0x00}));  // the read's answer
    EXPECT_EQ(f.cp->eResponse(), VLVorlaCSCControlPointCh::ResponseGetGearRatio);
    EXPECT_TRUE(f.cp->bGetGearRatioSuccess());
    ASSERT_TRUE(f.notify({0x02, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00}));  // a stray record
    ASSERT_TRUE(f.notify({0x06, 0x00, 0x07}));  // no status: no answer
    f.runtime.advance(5s);
    auto writes = f.writesTo(kVendor);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes.back(), setGear);
    f.runtime.advance(5s);
    EXPECT_EQ(f.writesTo(kVendor).size(), 4u);
    ASSERT_TRUE(f.notify({0x06, 0x00, 0x07, 0x01}));
    EXPECT_TRUE(f.cp->bSetGearRatioSuccess());
    f.runtime.advance(20s);
    EXPECT_EQ(f.writesTo(kVendor).size(), 4u);

    // A late second clock answer starts no second history fetch over the request waiting.
    ASSERT_TRUE(f.cp->getDeviceGearRatio());
    Bytes clock{0x06, 0x00, 0x04};
    auto offset = le32(7);
    clock.insert(clock.end(), offset.begin(), offset.end());
    ASSERT_TRUE(f.notify(clock));
    f.runtime.advance(5s);
    EXPECT_EQ(f.writesTo(kVendor).back(), (Bytes{0x08, 0x00}));
}

// An odometer set that the sensor does not answer is written once: written again, it would set
// the count back to the value asked, losing the revolutions the sensor counted since the first
// write took it. It ends once, with its time-out, or unanswered when the link goes first (the
// control point bound again on the new link, or made anew there, also when the link stays away
// longer than the set's time-out); what is asked after it goes out.
TEST(SCControlPoint, AnUnansweredOdometerSetIsNeverWrittenAgain) {
    enum class Then { Waits, BoundAgain, MadeAnew, AwayAMinute };
    struct Case {
        const char* name;
        Then then;
        const char* ended;
    };
    const Case cases[] = {
        {"left unanswered", Then::Waits, "1 timed out"},
        {"the link back, bound again", Then::BoundAgain, "1 unanswered"},
        {"the link back, made anew", Then::MadeAnew, "1 unanswered"},
        {"the link away a minute, then bound again", Then::AwayAMinute, "1 unanswered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CscWorld w(sensorSpec({0x2A5B, 0x2A55}));
        std::vector<std::string> ended;
        auto handler = [&ended](VLControlPointDecoder&, const Bytes& packet,
                                VLControlPointRequestEnd end) {
            ended.push_back(std::to_string(packet.at(0)) +
                            (end == VLControlPointRequestEnd::TimedOut     ? " timed out"
                             : end == VLControlPointRequestEnd::Unanswered ? " unanswered"
                                                                           : " other"));
        };
        auto cp = VLCharacteristicDecoder::initWithCharacteristic<VLCSCControlPointCh>(
            w.characteristic(0x2A55), w.peripheral, VLCharacteristicUpdateTypeIndicate);
        cp->setUnansweredRequestHandler(handler);
        w.world->clearWrites();
        const Bytes odometer{0x01, 0x10, 0x27, 0x00, 0x00};
        ASSERT_TRUE(cp->requestOdometerReset(10000));
        w.runtime.advance(1s);
        if (c.then != Then::Waits) {
            w.central->cancelPeripheralConnection(w.peripheral);
            w.runtime.advance(c.then == Then::AwayAMinute ? 60s : 1s);
            w.central->connectPeripheral(w.peripheral);
            w.runtime.advance(100ms);
            w.peripheral->discoverServices(std::nullopt);
            w.runtime.advance(20ms);
            w.service = w.peripheral->services().at(0);
            w.peripheral->discoverCharacteristics(std::nullopt, w.service);
            w.runtime.advance(20ms);
            if (c.then != Then::MadeAnew) {
                cp->reinitializeWithCharacteristic(w.characteristic(0x2A55), w.peripheral,
                                                   VLCharacteristicUpdateTypeIndicate);
            } else {
                auto previous = cp;
                cp = VLCharacteristicDecoder::initWithCharacteristic<VLCSCControlPointCh>(
                    w.characteristic(0x2A55), w.peripheral, VLCharacteristicUpdateTypeIndicate);
                cp->takeOverCommandTransmit(*previous);
            }
        }
        w.runtime.advance(60s);
        EXPECT_EQ(w.writesTo(0x2A55), std::vector<Bytes>{odometer});
        EXPECT_EQ(ended, std::vector<std::string>{c.ended});
        // Asked again, it is written again: the user asks for the count anew.
        ASSERT_TRUE(cp->requestOdometerReset(10000));
        w.runtime.advance(1s);
        EXPECT_EQ(w.writesTo(0x2A55), (std::vector<Bytes>{odometer, odometer}));
    }
}
