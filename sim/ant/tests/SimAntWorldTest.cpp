#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/ant/SimAntChip.h"
#include "sim/ant/SimAntWorld.h"

namespace {

using simant::antFrame;
using simant::Bytes;
using simant::SimAntChip;
using simant::SimAntWorld;
using simant::SimSensor;

// The network key that spokewire and the sensor library set for ANT+.
const Bytes kAntPlusKey{0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};

// Drives a chip as the host does and collects what it sends back, as id + data.
class Host {
  public:
    explicit Host(std::shared_ptr<SimAntChip> chip) : chip_(std::move(chip)) {
        chip_->setOutput(
            [this](const Bytes& frame) { out_.emplace_back(frame.begin() + 2, frame.end() - 1); });
    }
    void send(uint8_t id, Bytes data) {
        const Bytes frame = antFrame(id, data);
        chip_->receive(frame.data(), frame.size());
    }
    // By default the channel searches at high priority only (no low-priority part), so that
    // `searchTimeout` is the whole search; nullopt leaves the chip's low-priority default.
    void openSlave(uint8_t channel, uint16_t number, uint8_t type, uint8_t transmission,
                   uint16_t period, uint8_t rf = 57, uint8_t searchTimeout = 10,
                   std::optional<uint8_t> lowPrioritySearchTimeout = 0) {
        Bytes key{0};
        key.insert(key.end(), kAntPlusKey.begin(), kAntPlusKey.end());
        send(0x46, key);
        send(0x42, {channel, 0x00, 0});
        send(0x51, {channel, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), type,
                    transmission});
        send(0x43, {channel, static_cast<uint8_t>(period), static_cast<uint8_t>(period >> 8)});
        send(0x45, {channel, rf});
        send(0x44, {channel, searchTimeout});
        if (lowPrioritySearchTimeout)
            send(0x63, {channel, *lowPrioritySearchTimeout});
        send(0x4B, {channel});
        take();
    }
    std::vector<Bytes> take() { return std::exchange(out_, {}); }

  private:
    std::shared_ptr<SimAntChip> chip_;
    std::vector<Bytes> out_;
};

TEST(SimAntWorldTest, ReadsTheAntSection) {
    const auto world = nlohmann::json::parse(R"({ "ant": {
        "stick": { "channels": 4, "vid": 4047, "pid": 4105 },
        "sensors": [ {
          "deviceNumber": 1234, "deviceType": 120, "transmissionType": 1,
          "rfFrequency": 57, "period": 8070, "networkKey": "3C7E19D4A258E60B",
          "pages": ["0400000000040448", "8400000440070548"],
          "answers": [ { "acknowledged": "31", "pages": ["F0400005FF1F0001"] } ] } ] } })");
    std::string error;
    const auto ant = SimAntWorld::fromJson(world, error);
    ASSERT_TRUE(ant) << error;
    EXPECT_EQ(ant->channels, 4);
    EXPECT_EQ(ant->pid, 0x1009);
    ASSERT_EQ(ant->sensors.size(), 1u);
    const simant::SimSensor& s = ant->sensors[0];
    EXPECT_EQ(s.deviceNumber, 1234);
    EXPECT_EQ(s.period, 8070);
    EXPECT_EQ(s.networkKey[0], 0x3C);
    ASSERT_EQ(s.pages.size(), 2u);
    EXPECT_EQ(s.pages[1], (Bytes{0x84, 0, 0, 0x04, 0x40, 0x07, 0x05, 0x48}));
    ASSERT_EQ(s.answers.size(), 1u);
    EXPECT_EQ(s.answers[0].prefix, Bytes{0x31});

    EXPECT_TRUE(SimAntWorld::fromJson(nlohmann::json::parse(R"({"ble": {}})"), error));
    EXPECT_EQ(SimAntWorld::builtin().sensors.size(), 4u);
}

TEST(SimAntWorldTest, SensorsUseTheProgramsNetworkKeyUnlessTheyNameOne) {
    // The programs' key: the default, or the one the user gives them in ANT_NETWORK_KEY.
    const Bytes usersKey{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    struct PutBack {
        std::optional<std::string> value;
        ~PutBack() {
            if (value)
                setenv("ANT_NETWORK_KEY", value->c_str(), 1);
            else
                unsetenv("ANT_NETWORK_KEY");
        }
    } putBack;
    if (const char* was = std::getenv("ANT_NETWORK_KEY"))
        putBack.value = was;
    for (const Bytes& programsKey : {kAntPlusKey, usersKey}) {
        if (programsKey == usersKey)
            setenv("ANT_NETWORK_KEY", "a1b2c3d4e5f60718", 1);
        else
            unsetenv("ANT_NETWORK_KEY");
        for (const auto& s : SimAntWorld::builtin().sensors) {
            EXPECT_EQ(Bytes(s.networkKey.begin(), s.networkKey.end()), programsKey)
                << s.deviceNumber;
        }
        std::string error;
        const auto world = SimAntWorld::fromJson(
            nlohmann::json::parse(R"({"ant": {"sensors": [{"deviceNumber": 5, "period": 8070},
                {"deviceNumber": 6, "period": 8070, "networkKey": "0102030405060708"}]}})"),
            error);
        ASSERT_TRUE(world) << error;
        EXPECT_EQ(Bytes(world->sensors[0].networkKey.begin(), world->sensors[0].networkKey.end()),
                  programsKey);
        EXPECT_EQ(world->sensors[1].networkKey[7], 0x08);
    }
}

TEST(SimAntWorldTest, RejectsBadWorldsWithAClearError) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"([1])", "world: must be a JSON object"},
        {R"({"ant": []})", "ant: must be an object"},
        {R"({"ant": {"stick": {"channels": 99}}})", "ant.stick: \"channels\""},
        {R"({"ant": {"sensors": {}}})", "ant.sensors: must be a list"},
        {R"({"ant": {"sensors": [{"deviceNumber": 70000}]}})", "ant.sensors[0]: \"deviceNumber\""},
        {R"({"ant": {"sensors": [{"period": 0}]}})", "\"period\" must not be 0"},
        {R"({"ant": {"sensors": [{"networkKey": "B9A5"}]}})", "\"networkKey\""},
        {R"({"ant": {"sensors": [{"pages": ["0400"]}]}})", "8 bytes in hex"},
        {R"({"ant": {"sensors": [{"pages": ["zz00000000000000"]}]}})", "8 bytes in hex"},
        {R"({"ant": {"sensors": [{"answers": [{"pages": []}]}]}})", "\"acknowledged\""},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(SimAntWorld::fromJson(nlohmann::json::parse(text), error));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST(SimAntWorldTest, AFileThatCannotBeReadIsNamedWithItsProblem) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("sim-ant-world-" + std::to_string(getpid()) + ".json");
    const std::string file = "world file \"" + path.string() + "\"";
    struct Case {
        const char* content;  // none: no file
        std::string start;    // how the message starts
        std::string detail;   // and what else it says
    } cases[] = {
        {nullptr, "cannot read " + file, ": No such file or directory"},
        {"{\n  \"ant\": [1,\n", file + " is not valid JSON: ", "line 3"},
        {R"({"ant": {"sensors": [{"period": 1e999}]}})",
         file + " is not valid JSON: ", "number overflow"},
        {R"({"ant": {"sensors": [{"period": 0}]}})",
         file + ": ant.sensors[0]: ", "\"period\" must not be 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        std::filesystem::remove(path);
        if (c.content)
            std::ofstream(path) << c.content;
        std::string error;
        EXPECT_FALSE(SimAntWorld::load(path.string(), error));
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
        EXPECT_NE(error.find(c.detail), std::string::npos) << error;
    }
    std::filesystem::remove(path);
    std::string error;
    EXPECT_FALSE(SimAntWorld::load(path.parent_path().string(), error));
    EXPECT_NE(error.find(": Is a directory"), std::string::npos) << error;
}

TEST(SimAntSensorTest, MatchingSlaveChannelReceivesOnePagePerPeriod) {
    auto chip = SimAntWorld::builtin().makeChip();
    SimSensor listed;  // a sensor of a world file: its pages in a cycle
    listed.deviceNumber = 77;
    listed.deviceType = 11;
    listed.period = 8070;
    listed.networkKey = SimAntWorld::builtin().sensors[0].networkKey;
    listed.pages = {Bytes(8, 1), Bytes(8, 2)};
    chip->addSensor(listed);
    Host host(chip);
    chip->tick(0);
    host.openSlave(0, 0, 120, 0, 8070);  // any heart-rate strap
    host.openSlave(1, 77, 11, 0, 8070);
    chip->tick(100);
    EXPECT_TRUE(host.take().empty());  // the first page comes one period after opening
    chip->tick(246 * 5);
    std::vector<Bytes> strap, listedPages;
    for (const Bytes& m : host.take())
        (m[1] == 0 ? strap : listedPages).push_back(m);
    ASSERT_EQ(strap.size(), 5u);
    EXPECT_EQ(strap[0], (Bytes{0x4E, 0, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x3C}));
    // 1.2 s later: the same beat, the toggle bit changed after four pages.
    EXPECT_EQ(strap[4], (Bytes{0x4E, 0, 0x84, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x3C}));
    ASSERT_EQ(listedPages.size(), 5u);
    EXPECT_EQ(listedPages[2], listedPages[0]);  // the cycle of two starts again
    EXPECT_NE(listedPages[1], listedPages[0]);
    // The channel now carries the strap's id.
    host.send(0x4D, {0, 0x51});
    EXPECT_EQ(host.take(), (std::vector<Bytes>{{0x51, 0, 0xD2, 0x04, 120, 1}}));
}

// What the built-in sensors' pages say over ten minutes, through every wrap of their 8- and
// 16-bit counters: the rates their counters and event times give, page by page, are the ones
// they carry, and a counter never goes back.
TEST(SimAntSensorTest, BuiltInSensorsPagesAgreeWithTheRatesTheyCarry) {
    const auto sensors = SimAntWorld::builtin().sensors;
    auto sensorOf = [&](uint16_t number) {
        for (const SimSensor& s : sensors) {
            if (s.deviceNumber == number)
                return s;
        }
        return SimSensor{};
    };
    // Differences of wrapping counters, as a decoder takes them.
    auto d8 = [](uint8_t now, uint8_t before) { return static_cast<uint8_t>(now - before); };
    auto d16 = [](const Bytes& now, const Bytes& before, size_t at) {
        return static_cast<uint16_t>((now[at] | now[at + 1] << 8) -
                                     (before[at] | before[at + 1] << 8));
    };
    constexpr double kSeconds = 600;

    const SimSensor strap = sensorOf(1234);
    const uint64_t strapPages = static_cast<uint64_t>(kSeconds * 32768 / strap.period);
    uint64_t beats = 0;
    for (uint64_t n = 1; n < strapPages; ++n) {
        const Bytes page = strap.page(n), before = strap.page(n - 1);
        ASSERT_EQ(page[0] & 0x7F, 4);
        EXPECT_EQ(page[0] & 0x80, (n / 4) % 2 ? 0x80 : 0) << n;
        EXPECT_EQ(page[7], 60);
        const uint8_t beat = d8(page[6], before[6]);
        ASSERT_LE(beat, 1) << n;  // at most one beat between pages a quarter second apart
        EXPECT_EQ(d16(page, before, 4), beat * 1024) << n;  // a beat a second
        EXPECT_EQ(static_cast<uint16_t>((page[4] | page[5] << 8) - (page[2] | page[3] << 8)),
                  1024)
            << n;  // the beat before, a second earlier
        beats += beat;
    }
    EXPECT_NEAR(beats, kSeconds, 1);  // 60 bpm: one heart line a second

    const SimSensor meter = sensorOf(2345);
    for (uint64_t n = 1; n < 2500; ++n) {
        const Bytes page = meter.page(n), before = meter.page(n - 1);
        ASSERT_EQ(page[0], 0x10);
        EXPECT_EQ(d8(page[1], before[1]), 1) << n;
        EXPECT_EQ(d16(page, before, 4), 200) << n;  // the average power of the event: 200 W
        EXPECT_EQ(page[6] | page[7] << 8, 200);
        EXPECT_EQ(page[3], 90);
    }

    const SimSensor speedCadence = sensorOf(3456);
    const uint64_t speedCadencePages =
        static_cast<uint64_t>(kSeconds * 32768 / speedCadence.period);
    uint64_t crankTurns = 0, crankTime = 0, wheelTurns = 0, wheelTime = 0;
    for (uint64_t n = 1; n < speedCadencePages; ++n) {
        const Bytes page = speedCadence.page(n), before = speedCadence.page(n - 1);
        const uint16_t turns = d16(page, before, 2), time = d16(page, before, 0);
        ASSERT_LE(turns, 1) << n;
        EXPECT_NEAR(time, turns * 1024.0 * 60 / 90, 1) << n;  // 90 rpm, page by page
        crankTurns += turns;
        crankTime += time;
        const uint16_t wheel = d16(page, before, 6), wheelSpan = d16(page, before, 4);
        ASSERT_LE(wheel, 1) << n;
        EXPECT_EQ(wheelSpan, wheel * 256) << n;  // four turns a second
        wheelTurns += wheel;
        wheelTime += wheelSpan;
    }
    EXPECT_NEAR(crankTurns * 60.0 * 1024 / crankTime, 90, 0.1);
    EXPECT_NEAR(crankTurns, kSeconds * 1.5, 2);
    EXPECT_NEAR(wheelTurns, kSeconds * 4, 2);
    EXPECT_NEAR(wheelTurns * 1024.0 / wheelTime, 4, 0.01);

    const SimSensor trainer = sensorOf(4567);
    const uint64_t trainerPages = static_cast<uint64_t>(kSeconds * 32768 / trainer.period);
    uint64_t quarterSeconds = 0, metres = 0;
    for (uint64_t n = 2; n < trainerPages; ++n) {
        const Bytes page = trainer.page(n), before = trainer.page(n - 2);
        ASSERT_EQ(page[0], n % 2 == 0 ? 0x10 : 0x19);
        if (page[0] == 0x10) {
            quarterSeconds += d8(page[2], before[2]);
            metres += d8(page[3], before[3]);
            EXPECT_EQ(page[4] | page[5] << 8, 7000);  // mm/s
        } else {
            EXPECT_EQ(d8(page[1], before[1]), 1) << n;
            EXPECT_EQ(d16(page, before, 3), 200) << n;
            EXPECT_EQ(page[5] | (page[6] & 0x0F) << 8, 200);
        }
    }
    const double trainerSeconds = (trainerPages - 2) * trainer.period / 32768.0;
    EXPECT_NEAR(quarterSeconds / 4.0, trainerSeconds, 0.5);
    EXPECT_NEAR(metres, trainerSeconds * 7.0, 1.5);
}

TEST(SimAntSensorTest, ExtendedDataCarriesTheSensorsId) {
    auto chip = SimAntWorld::builtin().makeChip();
    Host host(chip);
    host.send(0x66, {0, 1});
    host.openSlave(1, 2345, 11, 0, 8182);
    chip->tick(250);
    const auto pages = host.take();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 15u);
    EXPECT_EQ(Bytes(pages[0].begin() + 10, pages[0].end()), (Bytes{0x80, 0x29, 0x09, 11, 1}));
}

TEST(SimAntSensorTest, NoMatchingSensorEndsTheSearch) {
    auto chip = SimAntWorld::builtin().makeChip();
    Host host(chip);
    chip->tick(0);
    host.openSlave(2, 999, 120, 0, 8070, 57, 2);  // a strap nobody has; 5 s search
    chip->tick(4999);
    EXPECT_TRUE(host.take().empty());
    chip->tick(5000);
    EXPECT_EQ(host.take(), (std::vector<Bytes>{{0x40, 2, 0x01, 0x01}, {0x40, 2, 0x01, 0x07}}));
    EXPECT_EQ(chip->channel(2).state, simant::ChannelState::Assigned);

    // A different frequency or key does not match either.
    host.openSlave(3, 0, 120, 0, 8070, 66, 1);
    chip->tick(7500);
    EXPECT_EQ(host.take().size(), 2u);
}

// A slave searches first at low priority for its low-priority time-out, then at high priority
// for its high-priority one, as a chip does, whatever its number of channels: an advanced
// channel's search (high priority 0, the real time-out at low priority) lasts its time.
TEST(SimAntSensorTest, ASearchLastsItsLowAndHighPriorityTimeOuts) {
    constexpr std::optional<uint32_t> kForEver;
    const struct {
        const char* name;
        std::optional<uint8_t> lowPriority;  // nullopt: never set, the chip's default (5 s)
        uint8_t highPriority;
        std::optional<uint32_t> lastsMs;
    } cases[] = {
        {"defaults", std::nullopt, 10, 30000},
        {"advanced channel: all at low priority", 12, 0, 30000},
        {"both parts", 4, 2, 15000},
        {"high priority only", 0, 4, 10000},
        {"neither", 0, 0, 0},
        {"low priority for ever", 255, 0, kForEver},
        {"high priority for ever", 12, 255, kForEver},
    };
    for (uint8_t channels : {4, 8}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels");
            auto chip = std::make_shared<SimAntChip>(channels);
            Host host(chip);
            chip->tick(1000);
            host.openSlave(1, 999, 120, 0, 8070, 57, c.highPriority, c.lowPriority);
            if (!c.lastsMs) {
                EXPECT_EQ(chip->nextDue(), std::nullopt);
                chip->tick(1000 + 3600 * 1000);
                EXPECT_TRUE(host.take().empty());
                EXPECT_EQ(chip->channel(1).state, simant::ChannelState::Searching);
                continue;
            }
            const uint32_t end = 1000 + *c.lastsMs;
            EXPECT_EQ(chip->nextDue(), end);
            if (*c.lastsMs > 0) {
                chip->tick(end - 1);
                EXPECT_TRUE(host.take().empty());
            }
            chip->tick(end);
            EXPECT_EQ(host.take(),
                      (std::vector<Bytes>{{0x40, 1, 0x01, 0x01}, {0x40, 1, 0x01, 0x07}}));
            EXPECT_EQ(chip->channel(1).state, simant::ChannelState::Assigned);
        }
    }
}

TEST(SimAntSensorTest, AcknowledgedCommandIsAnsweredWithItsPages) {
    auto chip = SimAntWorld::builtin().makeChip();
    Host host(chip);
    chip->tick(0);
    host.openSlave(0, 0, 17, 0, 8192);  // the FE-C trainer
    chip->tick(250);
    host.take();
    host.send(0x4F, {0, 0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x03});
    EXPECT_EQ(host.take(), (std::vector<Bytes>{{0x40, 0, 0x01, 0x05}}));
    chip->tick(500);
    EXPECT_EQ(host.take(),
              (std::vector<Bytes>{{0x4E, 0, 0x47, 0x31, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}));
    // A burst whose data starts with the prefix is answered the same way.
    host.send(0x50, {0x00, 0x31, 1, 2, 3, 4, 5, 6, 7});
    host.send(0x50, {0x20 | 0x80, 8, 9, 10, 11, 12, 13, 14, 15});
    const auto events = host.take();
    ASSERT_EQ(events, (std::vector<Bytes>{{0x40, 0, 0x01, 0x05}}));
    chip->tick(750);
    const auto answered = host.take();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0][2], 0x47);
}

// When the radio next has work: what a thread running the chip sleeps until.
TEST(SimAntSensorTest, NextDueIsTheEarliestPageSlotOrTimeOut) {
    auto chip = SimAntWorld::builtin().makeChip();
    Host host(chip);
    chip->tick(1000);
    EXPECT_EQ(chip->nextDue(), std::nullopt);     // nothing open: nothing to wake for
    host.openSlave(2, 999, 120, 0, 8070, 57, 2);  // nobody there: 5 s search
    EXPECT_EQ(chip->nextDue(), 6000u);
    host.openSlave(0, 0, 120, 0, 8070);  // the strap: a page every 246 ms
    EXPECT_EQ(chip->nextDue(), 1246u);
    chip->tick(1246);
    EXPECT_EQ(host.take().size(), 1u);
    EXPECT_EQ(chip->nextDue(), 1492u);
    chip->tick(3000);  // late: the missed pages come at once, the next one stays in step
    EXPECT_EQ(host.take().size(), 7u);
    EXPECT_EQ(chip->nextDue(), 3214u);
    host.send(0x4C, {0});
    EXPECT_EQ(chip->nextDue(), 6000u);
    chip->tick(6000);
    EXPECT_EQ(host.take().size(), 4u);  // close answered, then the search time-out and close
    EXPECT_EQ(chip->nextDue(), std::nullopt);
    host.openSlave(3, 999, 120, 0, 8070, 57, 255);  // searches for ever
    EXPECT_EQ(chip->nextDue(), std::nullopt);
}

uint32_t gNow = 0;
uint32_t testClock() {
    return gNow;
}

// A chip that follows a clock takes the host's commands at the clock's time, however long ago
// its radio last ran: a channel opened after a quiet minute starts its period then, and does
// not owe the pages of that minute.
TEST(SimAntSensorTest, FollowingAClockAChannelCountsItsPeriodFromTheOpening) {
    auto chip = SimAntWorld::builtin().makeChip();
    Host host(chip);
    gNow = 1000;
    chip->followClock(&testClock);
    chip->tick(gNow);
    gNow += 60000;
    host.openSlave(0, 0, 120, 0, 8070);
    EXPECT_EQ(chip->nextDue(), 61246u);
    chip->tick(61246);
    EXPECT_EQ(host.take().size(), 1u);
}

TEST(SimAntSensorTest, MasterChannelRecordsItsPagesAndSignalsEachPeriod) {
    auto chip = std::make_shared<SimAntChip>();
    Host host(chip);
    chip->tick(0);
    host.send(0x42, {0, 0x10, 0});
    host.send(0x43, {0, 0xF6, 0x1F});  // 8182
    host.send(0x4B, {0});
    host.send(0x4E, {0, 0x10, 1, 0xFF, 0x5A, 0, 0, 0xC8, 0});
    host.take();
    chip->tick(250);
    EXPECT_EQ(host.take(), (std::vector<Bytes>{{0x40, 0, 0x01, 0x03}}));
    EXPECT_EQ(chip->channel(0).transmitted.size(), 1u);
    EXPECT_EQ(chip->channel(0).transmitPage[0], 0x10);
}

}  // namespace

namespace {

TEST(SimAntSensorTest, ScanModeHearsEverySensorWithItsId) {
    auto chip = SimAntWorld::builtin().makeChip();
    Host host(chip);
    chip->tick(0);
    Bytes key{0};
    key.insert(key.end(), kAntPlusKey.begin(), kAntPlusKey.end());
    host.send(0x46, key);
    host.send(0x42, {0, 0x00, 0});
    host.send(0x45, {0, 57});
    host.send(0x5B, {0});
    EXPECT_EQ(host.take().back(), (Bytes{0x40, 0, 0x5B, 0}));
    chip->tick(260);
    std::vector<uint16_t> heard;
    for (const Bytes& m : host.take()) {
        ASSERT_EQ(m.size(), 15u);
        EXPECT_EQ(m[10], 0x80);
        heard.push_back(static_cast<uint16_t>(m[11] | m[12] << 8));
    }
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<uint16_t>{1234, 2345, 3456, 4567}));
    host.send(0x5B, {0});  // already open
    EXPECT_EQ(host.take(), (std::vector<Bytes>{{0x40, 0, 0x5B, 0x15}}));
}

}  // namespace
