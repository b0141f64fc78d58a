// The simulated ANT+ devices as a receiver hears them, page by page.

#include <gtest/gtest.h>

#include "sim/ant/SimAntDevices.h"

namespace {

using simant::Bytes;
using simant::SimPowerTrainer;

// The trainer tells its maker like a real meter: the manufacturer page second after it is found,
// then twice in a row every 65 pages; every other page is a power page whose event count moves
// on by one (a common page counts no event).
TEST(SimPowerTrainer, TellsItsMakerSoonAndThenTwiceEvery65Pages) {
    SimPowerTrainer trainer(7788, [] { return uint32_t{0}; });
    auto sensor = trainer.sensor({});
    std::vector<uint64_t> manufacturerPages;
    uint8_t lastEvents = 0;
    for (uint64_t n = 0; n < 200; ++n) {
        const Bytes page = sensor.pageAt(n);
        ASSERT_EQ(page.size(), 8u);
        if (page[0] == 80) {
            manufacturerPages.push_back(n);
            EXPECT_EQ(page[4] | page[5] << 8, SimPowerTrainer::kManufacturer);
            continue;
        }
        ASSERT_EQ(page[0], 0x10) << n;
        EXPECT_EQ(page[1], static_cast<uint8_t>(lastEvents + 1)) << n;
        lastEvents = page[1];
    }
    EXPECT_EQ(manufacturerPages, (std::vector<uint64_t>{1, 63, 64, 128, 129, 193, 194}));
    EXPECT_EQ(trainer.manufacturerPagesSent(), 7);
}

// A scale that takes user profiles says so on page 1, keeps each profile page the display
// sends, and weighs the user it names when it knows them; one that takes none hears none.
TEST(SimWeightScale, TakesTheDisplaysUserProfileWhenItExchangesThem) {
    using simant::SimWeightScale;
    struct Case {
        bool exchanges;
        uint16_t profileUser;
        uint16_t weighedAfter;
    };
    const Case cases[] = {{true, 3, 3}, {true, 9, 1}, {false, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exchanges) + " " + std::to_string(c.profileUser));
        SimWeightScale::Personality personality;
        personality.exchangesProfiles = c.exchanges;
        SimWeightScale scale(4103, [] { return uint32_t{0}; }, personality);
        auto sensor = scale.sensor({});
        EXPECT_EQ(sensor.hearsBroadcasts, c.exchanges);
        const Bytes first = sensor.pageAt(0);
        ASSERT_EQ(first[0], 1);
        EXPECT_EQ(first[3], c.exchanges ? 0x03 : 0x01);
        const Bytes profile{58, static_cast<uint8_t>(c.profileUser), 0, 0x02, 0xFF, 0x9E, 180, 0x83};
        EXPECT_TRUE(sensor.answerTo(profile).empty());
        EXPECT_EQ(scale.profilesHeard(), c.exchanges ? std::vector<Bytes>{profile} : std::vector<Bytes>{});
        EXPECT_EQ(scale.userOnTheScale(), c.weighedAfter);
        const Bytes next = sensor.pageAt(1);
        EXPECT_EQ(next[0], c.weighedAfter == 1 ? 2 : 1);  // a new user's weighing: page 1
        EXPECT_EQ(next[1] | next[2] << 8, c.weighedAfter);
    }
}

}  // namespace
