// The simulated continuous glucose monitor: its beacons, the link request it takes, its data
// exchange on a channel of its own, and a chip's channel that follows it there.

#include <gtest/gtest.h>

#include <string>

#include "sim/ant/SimAntChip.h"
#include "sim/ant/SimGlucoseMonitor.h"

namespace {

using simant::Bytes;
using simant::SimGlucoseMonitor;

SimGlucoseMonitor::Personality plainMonitor() {
    SimGlucoseMonitor::Personality p;
    p.key = {0x10, 0x20, 0x30, 0x40};
    p.txId = {1, 2, 3, 4, 5};
    p.alerts = {2, 3, 70, 180};
    p.firstConcentration = 200;
    return p;
}

Bytes linkRequest(uint8_t frequency, uint8_t periodIndex, uint32_t crc) {
    return {16,
            frequency,
            periodIndex,
            1,
            static_cast<uint8_t>(crc),
            static_cast<uint8_t>(crc >> 8),
            static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 24)};
}

const Bytes kCloseRequest{16, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(SimGlucoseMonitor, ChecksumIsTheStandardCrc32) {
    const std::string check = "123456789";
    EXPECT_EQ(simant::crc32Of(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0xCBF43926u);
    // Key and transmitter id each last byte first, then the challenge.
    const uint8_t buffer[10] = {0x40, 0x30, 0x20, 0x10, 5, 4, 3, 2, 1, 0x99};
    EXPECT_EQ(SimGlucoseMonitor::linkChecksum({0x10, 0x20, 0x30, 0x40}, {1, 2, 3, 4, 5}, 0x99),
              simant::crc32Of(buffer, sizeof buffer));
}

// Linked by a request over its own credentials and a challenge it sent lately, it moves to the
// channel named, broadcasts its measurement, answers page requests as often as asked, takes
// alert levels (and reports them from then on), and beacons on the shared channel again once
// closed; every step is kept in its session.
TEST(SimGlucoseMonitor, ADataExchangeFromLinkToClose) {
    uint32_t now = 1000;
    SimGlucoseMonitor monitor(4106, [&] { return now; }, plainMonitor());
    auto sensor = monitor.sensor({});
    EXPECT_EQ(sensor.deviceType, 23);
    EXPECT_EQ(sensor.period, 4096);
    ASSERT_TRUE(sensor.tunedTo);
    EXPECT_EQ(sensor.frequency(), 57);

    const Bytes first = sensor.pageAt(0);
    const Bytes second = sensor.pageAt(1);
    ASSERT_EQ(first[0], 0);
    EXPECT_EQ(first[7], 4);  // 8 Hz
    EXPECT_NE(first[2], second[2]) << "a new challenge in every beacon";

    const auto& p = monitor.personality();
    EXPECT_TRUE(sensor.answerTo(linkRequest(33, 4, SimGlucoseMonitor::linkChecksum(
                                                        p.key, p.txId, first[2])))
                    .empty());
    EXPECT_TRUE(monitor.linked());
    EXPECT_EQ(sensor.frequency(), 33);
    const Bytes measured = sensor.pageAt(2);
    EXPECT_EQ(measured[0], 1);
    EXPECT_EQ(measured[6] | (measured[7] & 0x0F) << 8, 200);
    EXPECT_EQ(measured[1] & 0x01, 1) << "above its high alert level";

    const auto three = sensor.answerTo({70, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 1});
    ASSERT_EQ(three.size(), 4u);
    EXPECT_EQ(three[0], (Bytes{3, 0xFF, 0xFF, 0x32, 70, 0, 180, 0}));
    EXPECT_TRUE(sensor.answerTo({3, 0xFF, 0xFF, 0x5A, 0x37, 0x00, 0x2C, 0x01}).empty());
    const SimGlucoseMonitor::AlertLevels taken{0xA, 0x5, 55, 300};
    EXPECT_EQ(monitor.alertLevels(), taken);
    EXPECT_EQ(sensor.answerTo({70, 0xFF, 0xFF, 0xFF, 0xFF, 1, 3, 1}),
              (std::vector<Bytes>{{3, 0xFF, 0xFF, 0x5A, 0x37, 0x00, 0x2C, 0x01}}));
    EXPECT_TRUE(sensor.answerTo({70, 0xFF, 0xFF, 0xFF, 0xFF, 1, 9, 1}).empty());

    now += 500;
    EXPECT_TRUE(sensor.answerTo(kCloseRequest).empty());
    EXPECT_FALSE(monitor.linked());
    EXPECT_EQ(sensor.frequency(), 57);
    // Asleep until its next measurement, then beaconing again.
    EXPECT_TRUE(sensor.pageAt(3).empty());
    now = 1000 + SimGlucoseMonitor::kMeasureEveryMs;
    EXPECT_EQ(sensor.pageAt(4)[0], 0);

    const auto sessions = monitor.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s.frequency, 33);
    EXPECT_TRUE(s.closedByHost);
    EXPECT_EQ(s.endedMs, 1500u);
    EXPECT_EQ(s.pagesAsked, (std::vector<uint8_t>{3, 3, 9}));
    EXPECT_EQ(s.alertsTaken, std::vector<SimGlucoseMonitor::AlertLevels>{taken});
    ASSERT_EQ(s.alertsReported.size(), 2u);
    EXPECT_EQ(s.alertsReported[0], p.alerts);
    EXPECT_EQ(s.alertsReported[1], taken);
    ASSERT_EQ(s.measurementsSent.size(), 1u);
    EXPECT_EQ(s.measurementsSent[0].concentration, 200);
}

// A link request it refuses leaves it beaconing on the shared channel, with why.
TEST(SimGlucoseMonitor, RefusesALinkRequestNotOverItsCredentialsOrOfAnotherChannel) {
    struct Case {
        const char* what;
        SimGlucoseMonitor::Key key;
        SimGlucoseMonitor::TxId txId;
        int challengeAge;  // beacons sent after the one answered
        bool together;     // those beacons passed on at once (a radio that runs in steps)
        uint8_t frequency, periodIndex;
        const char* refusal;  // none: accepted
    };
    const auto p = plainMonitor();
    const Case cases[] = {
        {"its own", p.key, p.txId, 0, false, 40, 4, nullptr},
        {"a challenge two beacons old", p.key, p.txId, 2, false, 40, 4, nullptr},
        {"a challenge three beacons old", p.key, p.txId, 3, false, 40, 4, "checksum"},
        {"the first of five beacons passed on at once", p.key, p.txId, 4, true, 40, 4, nullptr},
        {"the key in the order given", {0x40, 0x30, 0x20, 0x10}, p.txId, 0, false, 40, 4,
         "checksum"},
        {"another transmitter id", p.key, {1, 2, 3, 4, 6}, 0, false, 40, 4, "checksum"},
        {"the shared channel", p.key, p.txId, 0, false, 57, 4, "radio channel 57"},
        {"channel 2", p.key, p.txId, 0, false, 2, 4, "radio channel 2"},
        {"2 Hz", p.key, p.txId, 0, false, 40, 2, "period index 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t now = 0;
        SimGlucoseMonitor monitor(4106, [&] { return now; }, p);
        auto sensor = monitor.sensor({});
        const uint8_t answered = sensor.pageAt(0)[2];
        for (int i = 0; i < c.challengeAge; ++i) {
            if (!c.together)
                now += 125;
            sensor.pageAt(1 + i);
        }
        sensor.answerTo(linkRequest(c.frequency, c.periodIndex,
                                    SimGlucoseMonitor::linkChecksum(c.key, c.txId, answered)));
        const auto requests = monitor.linkRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].accepted, c.refusal == nullptr);
        EXPECT_EQ(monitor.linked(), c.refusal == nullptr);
        EXPECT_EQ(sensor.frequency(), c.refusal ? 57 : c.frequency);
        if (c.refusal) {
            EXPECT_NE(requests[0].refusal.find(c.refusal), std::string::npos)
                << requests[0].refusal;
        }
        EXPECT_EQ(monitor.sessions().size(), c.refusal ? 0u : 1u);
    }
}

// A host that goes quiet in a data exchange is given up after a while: the monitor beacons on
// the shared channel again, the session ended without a close.
TEST(SimGlucoseMonitor, GivesUpAHostThatWentQuiet) {
    uint32_t now = 0;
    SimGlucoseMonitor monitor(4106, [&] { return now; }, plainMonitor());
    auto sensor = monitor.sensor({});
    const auto& p = monitor.personality();
    sensor.answerTo(
        linkRequest(20, 4, SimGlucoseMonitor::linkChecksum(p.key, p.txId, sensor.pageAt(0)[2])));
    now = SimGlucoseMonitor::kHostGoneMs;
    EXPECT_EQ(sensor.frequency(), 20);
    now = SimGlucoseMonitor::kHostGoneMs + 1;
    EXPECT_EQ(sensor.frequency(), 57);
    const auto sessions = monitor.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].closedByHost);
    EXPECT_EQ(sessions[0].endedMs, SimGlucoseMonitor::kHostGoneMs + 1);
    // Only a link request is taken once it beacons again.
    sensor.answerTo({3, 0xFF, 0xFF, 0x11, 1, 0, 2, 0});
    EXPECT_EQ(monitor.alertLevels(), p.alerts);
}

// A chip's channel tracking the monitor hears nothing of it while they are on different radio
// channels (each message missed is a receive failure, a transfer fails), and hears it again
// once the host moves its channel there too.
TEST(SimGlucoseMonitor, AChannelHearsItOnlyOnTheRadioChannelItIsOn) {
    uint32_t now = 0;
    SimGlucoseMonitor monitor(4106, [&] { return now; }, plainMonitor());
    simant::SimAntChip chip;
    std::vector<Bytes> out;
    chip.setOutput([&](const Bytes& frame) { out.push_back(Bytes(frame.begin() + 2, frame.end() - 1)); });
    chip.addSensor(monitor.sensor({}));
    auto write = [&](uint8_t id, const Bytes& data) {
        const Bytes frame = simant::antFrame(id, data);
        chip.receive(frame.data(), frame.size());
    };
    auto heard = [&](uint8_t id, const Bytes& start) {
        for (const auto& m : out)
            if (m[0] == id && Bytes(m.begin() + 1, m.begin() + 1 + std::min(m.size() - 1, start.size())) == start)
                return true;
        return false;
    };
    write(0x42, {0, 0x00, 0});                // slave channel 0, network 0
    write(0x51, {0, 0, 0, 23, 0});            // any monitor
    write(0x43, {0, 0x00, 0x10});             // 4096
    write(0x45, {0, 57});
    write(0x4B, {0});
    out.clear();
    now = 200;
    chip.tick(now);
    ASSERT_TRUE(heard(0x4E, {0, 0})) << "a beacon on 57";
    Bytes beacon;
    for (const auto& m : out)
        if (m[0] == 0x4E)
            beacon = Bytes(m.begin() + 2, m.begin() + 10);
    const auto& p = monitor.personality();
    Bytes request = linkRequest(45, 4, SimGlucoseMonitor::linkChecksum(p.key, p.txId, beacon[2]));
    request.insert(request.begin(), 0);
    out.clear();
    write(0x4F, request);
    // A transfer takes the air in the channel's next slot, right after the monitor's page.
    EXPECT_TRUE(out.empty()) << "nothing told before its slot";
    EXPECT_FALSE(monitor.linked());
    write(0x4F, request);
    EXPECT_TRUE(heard(0x40, {0, 0x4F, 0x1F})) << "another while one waits: a transfer in progress";
    out.clear();
    now = 325;  // its next slot
    chip.tick(now);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(heard(0x4E, {0, 0})) << "the slot's beacon first";
    EXPECT_EQ(out[1], (Bytes{0x40, 0, 0x01, 0x05})) << "then the link request confirmed";
    ASSERT_TRUE(monitor.linked());

    out.clear();
    now = 500;
    chip.tick(now);
    EXPECT_FALSE(heard(0x4E, {0})) << "nothing heard on 57";
    EXPECT_TRUE(heard(0x40, {0, 0x01, 0x02})) << "a receive failure";
    write(0x4F, {0, 70, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 1});
    EXPECT_FALSE(heard(0x40, {0, 0x01, 0x06}));
    now = 625;
    chip.tick(now);
    EXPECT_TRUE(heard(0x40, {0, 0x01, 0x06})) << "a transfer to it fails in its slot";
    EXPECT_TRUE(monitor.sessions().back().pagesAsked.empty());

    write(0x45, {0, 45});
    out.clear();
    now = 800;
    chip.tick(now);
    EXPECT_TRUE(heard(0x4E, {0, 1})) << "its measurement on 45";
    EXPECT_FALSE(heard(0x40, {0, 0x01, 0x02}));

    // Its answer goes out in a slot of its own, in place of its measurement: it was heard then.
    write(0x4F, {0, 70, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 1});
    now = 825;
    chip.tick(now);
    out.clear();
    now = 950;
    chip.tick(now);
    EXPECT_TRUE(heard(0x4E, {0, 2})) << "its times, as asked";
    EXPECT_EQ(monitor.lastSentMs(), std::optional<uint32_t>(950));

    // Closed with a transfer still waiting for its slot: it never goes.
    const size_t asked = monitor.sessions().back().pagesAsked.size();
    write(0x4F, {0, 70, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 1});
    out.clear();
    write(0x4C, {0});
    EXPECT_TRUE(heard(0x40, {0, 0x01, 0x06}));
    EXPECT_EQ(monitor.sessions().back().pagesAsked.size(), asked);
}

}  // namespace
