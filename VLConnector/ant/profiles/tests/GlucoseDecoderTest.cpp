#include <gtest/gtest.h>

#include "VLConnector/ant/profiles/VLGlucoseSensor.h"
#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "VLConnector/core/VLCRC.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

class RecordingGlucose : public VLGlucoseSensor {
  public:
    std::vector<::Page> sent;
    std::vector<std::string> radio;

    ::Page last() const { return sent.back(); }

  protected:
    bool sendAcknowledged(const VLGlucoseSensor::Page& p) override {
        sent.emplace_back(p.begin(), p.end());
        return true;
    }
    bool radioSetChannelPeriod(uint16_t period) override {
        radio.push_back("period " + std::to_string(period));
        return true;
    }
    bool radioSetRFFreq(uint8_t f) override {
        radio.push_back("freq " + std::to_string(f));
        return true;
    }
    bool radioCloseChannel() override {
        radio.push_back("close");
        return true;
    }
    bool radioUnassignChannel() override {
        radio.push_back("unassign");
        return true;
    }
};

struct Receiver : VLGlucoseDelegate {
    std::vector<std::shared_ptr<VLGlucoseData>> records;
    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>& c,
                                           const std::shared_ptr<VLGlucoseData>& r) override {
        EXPECT_EQ(c, nullptr);
        records.push_back(r);
    }
};

::Page beacon(uint8_t challenge, uint8_t periodIndex = 4) {
    return {0, 0, challenge, 0, 0, 0, 0, periodIndex};
}

const VLAntMessageBuffer kNone{};

TEST(GlucoseDecoder, ChannelPeriodsFromRates) {
    EXPECT_EQ(VLGlucoseSensor::channelPeriodForRate(0.5f), 0xFFFF);
    EXPECT_EQ(VLGlucoseSensor::channelPeriodForRate(1), 32768);
    EXPECT_EQ(VLGlucoseSensor::channelPeriodForRate(2), 16384);
    EXPECT_EQ(VLGlucoseSensor::channelPeriodForRate(8), 4096);
}

TEST(GlucoseDecoder, NoCredentialsNoLinkRequestAndTheCycleResetsEveryEightBeacons) {
    platform::ManualRuntime runtime;
    RecordingGlucose s;
    const uint8_t channel = s.dataExchangeRadioChannel();
    EXPECT_TRUE(channel >= 3 && channel <= 79 && channel != 57);
    for (int i = 0; i < 20; ++i)
        feedPage(s, beacon(static_cast<uint8_t>(i)));
    EXPECT_TRUE(s.sent.empty());
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseBeaconState);
    EXPECT_FALSE(s.setPermissionKey({1, 2, 3}, {1, 2, 3, 4, 5}));
}

TEST(GlucoseDecoder, LinkRequestCarriesTheCrcOfCredentialsAndChallenge) {
    platform::ManualRuntime runtime;
    RecordingGlucose s;
    ASSERT_TRUE(s.setPermissionKey({0x11, 0x22, 0x33, 0x44}, {1, 2, 3, 4, 5}));
    // A 2 Hz beacon while the channel runs at 8 Hz: the period changes first.
    feedPage(s, beacon(0x5A, 2));
    EXPECT_EQ(s.radio, (std::vector<std::string>{"period 16384"}));
    VLAntMessageBuffer periodAnswer{};
    periodAnswer[1] = 0x40;
    periodAnswer[3] = 0x43;
    EXPECT_TRUE(s.processResponse(&periodAnswer));
    EXPECT_FALSE(s.processResponse(&periodAnswer));

    const std::array<uint8_t, 10> buffer{0x44, 0x33, 0x22, 0x11, 5, 4, 3, 2, 1, 0x5A};
    EXPECT_EQ(s.crcBuffer(), buffer);
    const uint32_t crc = crc32(buffer);
    const ::Page link = s.last();
    EXPECT_EQ(link[0], 16);
    EXPECT_EQ(link[1], s.dataExchangeRadioChannel());
    EXPECT_EQ(link[2], 4);
    EXPECT_EQ(link[3], 1);
    EXPECT_EQ(uint32_t(link[4] | link[5] << 8 | link[6] << 16 | uint32_t(link[7]) << 24), crc);
    // Failed, it is sent again within its back-off, with the challenge of the beacon answered.
    s.processEvent(6, &kNone);
    for (int i = 0; i < 3; ++i)
        feedPage(s, beacon(0x5B, 2));
    ASSERT_EQ(s.sent.size(), 2u);
    auto next = buffer;
    next[9] = 0x5B;
    const uint32_t crc2 = crc32(next);
    const ::Page again = s.last();
    EXPECT_EQ(uint32_t(again[4] | again[5] << 8 | again[6] << 16 | uint32_t(again[7]) << 24), crc2);
    EXPECT_NE(crc2, crc);
}

TEST(GlucoseDecoder, DataExchangeRunsTheOptionalStepsThenClosesAndDelivers) {
    platform::ManualRuntime runtime;
    auto receiver = std::make_shared<Receiver>();
    RecordingGlucose s;
    s.setDelegate(receiver);
    s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    s.setAlertLevelsRising(2, 3, 250, 70);
    feedPage(s, beacon(7));
    s.processEvent(5, &kNone);  // link request acknowledged
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
    EXPECT_EQ(s.radio.front(), "freq " + std::to_string(s.dataExchangeRadioChannel()));
    feedPage(s, {1, 0x01, 0x10, 0, 0, 0x30, 0x34, 0x5C});

    // The first step went out with the link's acknowledgement; each next one with the
    // acknowledgement of the one before.
    std::vector<::Page> steps{s.last()};
    for (int i = 0; i < 6; ++i) {
        s.processEvent(5, &kNone);
        steps.push_back(s.last());
    }
    EXPECT_EQ(steps[0], (::Page{3, 0xFF, 0xFF, 0x32, 70, 0, 250, 0}));
    const uint8_t asked[] = {2, 3, 80, 81, 82};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(steps[1 + i], (::Page{70, 0xFF, 0xFF, 0xFF, 0xFF, 4, asked[i], 1}));
    EXPECT_EQ(steps[6], (::Page{16, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    // A failed page 70 would be resent; here the close goes through.
    s.processEvent(5, &kNone);
    EXPECT_EQ(s.radio.back(), "close");
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseBeaconState);
    EXPECT_TRUE(s.processEvent(7, &kNone));
    EXPECT_EQ(s.radio.back(), "unassign");
    EXPECT_FALSE(s.processEvent(7, &kNone));

    EXPECT_TRUE(receiver->records.empty());
    runtime.runUntilIdle();
    ASSERT_EQ(receiver->records.size(), 1u);
    const auto& r = receiver->records[0];
    EXPECT_EQ(r->usConcentration(), 0xC34);
    EXPECT_EQ(r->rateOfChange(), 5);
    EXPECT_TRUE(r->status().bHighAlert());
}

// Each session delivers only what the monitor sent in it: one that did not hear the measurement
// page delivers no record (never the last session's measurement again), and a page it did not
// hear leaves its fields empty.
TEST(GlucoseDecoder, ASessionDeliversOnlyWhatItHeard) {
    platform::ManualRuntime runtime;
    auto receiver = std::make_shared<Receiver>();
    RecordingGlucose s;
    s.setDelegate(receiver);
    s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    const ::Page measurement{1, 0x01, 0x10, 0, 0, 0x30, 0x34, 0x5C};  // 0xC34, rising 5
    const ::Page times{2, 0x10, 0, 0, 0x20, 0, 0, 0x30};
    const struct Session {
        const char* what;
        std::vector<::Page> heard;
        bool delivered;
        bool hasMeasurementTime, hasDeviceTime;
    } sessions[] = {
        {"measurement and times", {measurement, times}, true, true, true},
        {"neither: nothing to deliver", {}, false, false, false},
        {"the times only: no record", {times}, false, false, false},
        {"the measurement only: no device time", {measurement}, true, true, false},
    };
    uint8_t challenge = 1;
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.what);
        receiver->records.clear();
        feedPage(s, beacon(challenge++));
        s.processEvent(5, &kNone);  // link request acknowledged: the data exchange
        ASSERT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
        for (const auto& page : session.heard)
            feedPage(s, page);
        for (int i = 0; i < 6; ++i)  // the optional steps, then the close request
            s.processEvent(5, &kNone);
        ASSERT_EQ(s.radio.back(), "close");
        s.processEvent(7, &kNone);
        runtime.runUntilIdle();
        ASSERT_EQ(receiver->records.size(), session.delivered ? 1u : 0u);
        if (!session.delivered)
            continue;
        const auto& r = receiver->records[0];
        EXPECT_EQ(r->usConcentration(), 0xC34);
        EXPECT_EQ(r->timestamp().has_value(), session.hasMeasurementTime);
        EXPECT_EQ(r->currentDeviceTime().has_value(), session.hasDeviceTime);
        EXPECT_FALSE(r->isDataStale());
    }
}

TEST(GlucoseDecoder, FailedRequestsAreRetriedAtMostFourteenTimes) {
    platform::ManualRuntime runtime;
    RecordingGlucose s;
    s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    feedPage(s, beacon(7));
    s.processEvent(5, &kNone);  // linked: page 70 for page 2 goes out
    const size_t before = s.sent.size();
    for (int i = 0; i < 20; ++i)
        s.processEvent(6, &kNone);
    EXPECT_EQ(s.sent.size(), before + 14);
    EXPECT_EQ(s.last(), (::Page{70, 0xFF, 0xFF, 0xFF, 0xFF, 4, 2, 1}));

    // Four reception failures in the data exchange fall back to the beacon state.
    for (int i = 0; i < 4; ++i)
        s.processEvent(2, &kNone);
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseBeaconState);
    EXPECT_EQ(s.radio.back(), "period 4096");
}

// Every step of the exchange waits for the acknowledgement of the message before it, and the
// radio acknowledges each message once: the first step goes out as the link request is
// acknowledged (or taken as linked after four misses), or the exchange never starts.
TEST(GlucoseDecoder, TheExchangeStartsAsTheLinkIsTakenAndRunsOneStepPerAcknowledgement) {
    struct Case {
        const char* what;
        bool alertsPending;
        bool linkAcknowledged;  // else four reception failures after the link request
        ::Page first;
    };
    const Case cases[] = {
        {"alert levels to send", true, true, {3, 0xFF, 0xFF, 0x32, 70, 0, 250, 0}},
        {"nothing to send", false, true, {70, 0xFF, 0xFF, 0xFF, 0xFF, 4, 2, 1}},
        {"linked after four misses", false, false, {70, 0xFF, 0xFF, 0xFF, 0xFF, 4, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualRuntime runtime;
        auto receiver = std::make_shared<Receiver>();
        RecordingGlucose s;
        s.setDelegate(receiver);
        s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
        if (c.alertsPending)
            s.setAlertLevelsRising(2, 3, 250, 70);
        feedPage(s, beacon(7));
        ASSERT_EQ(s.sent.size(), 1u);  // the link request
        if (c.linkAcknowledged) {
            s.processEvent(5, &kNone);
        } else {
            for (int i = 0; i < 4; ++i)
                s.processEvent(2, &kNone);
        }
        ASSERT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
        ASSERT_EQ(s.sent.size(), 2u) << "the first step goes out at once";
        EXPECT_EQ(s.last(), c.first);
        // On the private channel: the switch went to the radio before the step.
        EXPECT_EQ(s.radio.front(), "freq " + std::to_string(s.dataExchangeRadioChannel()));
        feedPage(s, {1, 0x01, 0x10, 0, 0, 0x30, 0x34, 0x5C});
        // One acknowledgement per message sent, up to the close request's.
        int acknowledged = 0;
        while (s.radio.back() != "close" && acknowledged < 20) {
            const size_t sent = s.sent.size();
            s.processEvent(5, &kNone);
            ++acknowledged;
            if (s.radio.back() != "close") {
                ASSERT_EQ(s.sent.size(), sent + 1);
            }
        }
        EXPECT_EQ(acknowledged, c.alertsPending ? 7 : 6);
        runtime.runUntilIdle();
        EXPECT_EQ(receiver->records.size(), 1u);
    }
}

// The monitor's alert page carries each rate alert in four bits: a rate it cannot carry is
// refused, and the levels set before stay the ones sent.
TEST(GlucoseDecoder, ARateAlertTheAlertPageCannotCarryIsRefused) {
    const struct {
        const char* what;
        int32_t rising;
        int32_t falling;
    } refused[] = {
        {"rising above 15", 16, 3},
        {"falling above 15", 2, 300},
        {"rising below 0", -1, 3},
        {"falling below 0", 2, -2},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        platform::ManualRuntime runtime;
        RecordingGlucose s;
        s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
        ASSERT_TRUE(s.setAlertLevelsRising(2, 15, 250, 70));
        EXPECT_FALSE(s.setAlertLevelsRising(r.rising, r.falling, 180, 55));
        feedPage(s, beacon(7));
        s.processEvent(5, &kNone);  // link request acknowledged
        ASSERT_EQ(s.sent.size(), 2u);
        EXPECT_EQ(s.last(), (::Page{3, 0xFF, 0xFF, 0xF2, 70, 0, 250, 0}));
    }
    platform::ManualRuntime runtime;
    RecordingGlucose none;
    EXPECT_FALSE(none.setAlertLevelsRising(16, 0, 180, 55));
    none.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    feedPage(none, beacon(7));
    none.processEvent(5, &kNone);
    ASSERT_EQ(none.sent.size(), 2u);
    EXPECT_EQ(none.last()[0], 70) << "no alert page when nothing was set";
}

// A beacon heard while the link request's outcome is still to come sends no second one (its
// outcome would be taken for the exchange's first step); a failed one goes again once its
// back-off of at most two beacons is over.
TEST(GlucoseDecoder, ALinkRequestGoesAgainOnlyAfterItFailed) {
    platform::ManualRuntime runtime;
    RecordingGlucose s;
    s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    s.setAlertLevelsRising(2, 3, 250, 70);
    feedPage(s, beacon(7));
    feedPage(s, beacon(8));
    feedPage(s, beacon(9));
    ASSERT_EQ(s.sent.size(), 1u) << "one link request in flight";
    s.processEvent(5, &kNone);
    ASSERT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(s.last()[0], 3) << "the exchange's first step";

    RecordingGlucose f;
    f.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    feedPage(f, beacon(7));
    f.processEvent(6, &kNone);
    for (uint8_t b = 10; b < 13; ++b)
        feedPage(f, beacon(b));
    ASSERT_EQ(f.sent.size(), 2u) << "sent again within its back-off";
    EXPECT_EQ(f.last()[0], 16);
}

TEST(GlucoseDecoder, UnansweredLinkRequestSwitchesAfterFourMisses) {
    platform::ManualRuntime runtime;
    RecordingGlucose s;
    s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    feedPage(s, beacon(7));
    for (int i = 0; i < 3; ++i)
        s.processEvent(2, &kNone);
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseBeaconState);
    s.processEvent(2, &kNone);
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
}

// Every eighth beacon starts the cycle again, but a link request sent on or just before that
// beacon still awaits its outcome, which may come behind beacons the radio had already passed
// on: taken, the exchange runs on the radio channel the request named.
TEST(GlucoseDecoder, ALinkRequestSentOnTheLastBeaconOfACycleIsCarriedThrough) {
    struct Case {
        const char* what;
        uint8_t sentOn;         // the beacon of the cycle (0..7) the request answers
        uint8_t beaconsBefore;  // beacons heard between the request and its outcome
    };
    const Case cases[] = {
        {"sent on the last beacon, its outcome next", 7, 0},
        {"sent on the last beacon, its outcome behind one more", 7, 1},
        {"sent on the one before the last, its outcome behind two more", 6, 2},
        {"sent on the last beacon, its outcome behind four more", 7, 4},
    };
    auto carriedThrough = [](const Case& c) {
        platform::ManualRuntime runtime;
        RecordingGlucose s;
        s.setAlertLevelsRising(2, 3, 250, 70);
        for (uint8_t b = 0; b < c.sentOn; ++b)
            feedPage(s, beacon(b));  // no key yet: these beacons of the cycle pass unanswered
        s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
        feedPage(s, beacon(c.sentOn));
        ASSERT_EQ(s.sent.size(), 1u);
        const uint8_t named = s.last()[1];
        for (uint8_t b = 0; b < c.beaconsBefore; ++b)
            feedPage(s, beacon(static_cast<uint8_t>(0x40 + b)));
        ASSERT_EQ(s.sent.size(), 1u) << "no second request while the first awaits its outcome";
        s.processEvent(5, &kNone);
        ASSERT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
        ASSERT_EQ(s.sent.size(), 2u);
        EXPECT_EQ(s.last(), (::Page{3, 0xFF, 0xFF, 0x32, 70, 0, 250, 0}));
        EXPECT_EQ(s.radio.front(), "freq " + std::to_string(named));
        // The monitor's pages on the private channel do not end the exchange.
        feedPage(s, {1, 0x01, 0x10, 0, 0, 0x30, 0x34, 0x5C});
        s.processEvent(5, &kNone);
        EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
        EXPECT_EQ(s.last(), (::Page{70, 0xFF, 0xFF, 0xFF, 0xFF, 4, 2, 1}));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        carriedThrough(c);
    }

    // An outcome that never comes is not waited for beyond a whole cycle of beacons: the cycle
    // starts again and its request goes.
    {
        platform::ManualRuntime runtime;
        RecordingGlucose u;
        for (uint8_t b = 0; b < 7; ++b)
            feedPage(u, beacon(b));
        u.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
        feedPage(u, beacon(7));
        for (uint8_t b = 0; b < 9 && u.sent.size() == 1; ++b)
            feedPage(u, beacon(static_cast<uint8_t>(0x40 + b)));
        feedPage(u, beacon(0x50));
        ASSERT_EQ(u.sent.size(), 2u) << "a new cycle's link request";
        EXPECT_EQ(u.last()[0], 16);
        EXPECT_EQ(u.last()[3], 1);
    }

    platform::ManualRuntime runtime;
    // Failed, the request is not waited for: the cycle starts again with a new channel.
    RecordingGlucose f;
    for (uint8_t b = 0; b < 7; ++b)
        feedPage(f, beacon(b));
    f.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    feedPage(f, beacon(7));
    f.processEvent(6, &kNone);
    feedPage(f, beacon(8));
    ASSERT_EQ(f.sent.size(), 2u) << "a new cycle's link request";
    EXPECT_EQ(f.last()[0], 16);
    EXPECT_EQ(f.last()[1], f.dataExchangeRadioChannel());
}

// An acknowledgement with no message of the decoder's in flight (one sent before a reset) is
// no step of an exchange: nothing goes out for it.
TEST(GlucoseDecoder, AnAcknowledgementWithNothingInFlightTakesNoStep) {
    platform::ManualRuntime runtime;
    RecordingGlucose s;
    s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
    s.setAlertLevelsRising(2, 3, 250, 70);
    s.processEvent(5, &kNone);
    EXPECT_TRUE(s.sent.empty());
    EXPECT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseBeaconState);
    // The levels are still owed to the first exchange.
    feedPage(s, beacon(7));
    s.processEvent(5, &kNone);
    EXPECT_EQ(s.last(), (::Page{3, 0xFF, 0xFF, 0x32, 70, 0, 250, 0}));
}

// Alert levels told set stay owed until the monitor acknowledged them: an exchange that ends
// without that (the page given up after its retries, or the monitor lost while it was in
// flight) leaves them for the next exchange.
TEST(GlucoseDecoder, AlertLevelsStayOwedUntilTheMonitorAcknowledgedThem) {
    struct Case {
        const char* what;
        int failures;       // failed transfers of page 3
        bool acknowledged;  // page 3 acknowledged after them
        bool owedNext;
    };
    const Case cases[] = {
        {"acknowledged at once", 0, true, false},
        {"acknowledged after retries", 3, true, false},
        {"given up after its retries", 15, false, true},
        {"the monitor lost while in flight", 0, false, true},
    };
    const ::Page levels{3, 0xFF, 0xFF, 0x32, 70, 0, 250, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualRuntime runtime;
        RecordingGlucose s;
        s.setPermissionKey({1, 2, 3, 4}, {1, 2, 3, 4, 5});
        s.setAlertLevelsRising(2, 3, 250, 70);
        feedPage(s, beacon(7));
        s.processEvent(5, &kNone);
        ASSERT_EQ(s.last(), levels);
        for (int i = 0; i < c.failures; ++i)
            s.processEvent(6, &kNone);
        if (c.acknowledged)
            s.processEvent(5, &kNone);
        // The exchange is lost: four missed messages fall back to the beacon state.
        for (int i = 0; i < 4; ++i)
            s.processEvent(2, &kNone);
        ASSERT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseBeaconState);
        feedPage(s, beacon(8));
        ASSERT_EQ(s.last()[0], 16);
        s.processEvent(5, &kNone);
        ASSERT_EQ(s.currentState(), VLGlucoseSensor::VLGlucoseDataExchangeState);
        if (c.owedNext)
            EXPECT_EQ(s.last(), levels);
        else
            EXPECT_EQ(s.last(), (::Page{70, 0xFF, 0xFF, 0xFF, 0xFF, 4, 2, 1}));
    }
}


}  // namespace
