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

}  // namespace
