#include <gtest/gtest.h>

#include "AntFSLinkFixture.h"
#include "VLConnector/ant/antfs/VLAntFSDirectory.h"
#include "fit/VLFitMessages.h"
#include "fit/VLFitParser.h"

namespace {

TEST(AntFSDirectory, EntriesAndActivityList) {
    auto bytes = directoryBytes({{1, 0x80, 4, 100, 0x0FFFFFFF},
                                 {2, 0x80, 2, 50, 0},
                                 {3, 0x01, 4, 10, 0},
                                 {4, 0x80, 4, 200, 0x10000000}});
    VLAntFSDirectory dir(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(dir.numberOfEntries(), 4u);
    EXPECT_EQ(dir.pstHeader()->ucElementLength, 16);
    EXPECT_EQ(dir.entryAtIndex(3)->ulFileSize, 200u);
    EXPECT_FALSE(dir.entryAtIndex(4).has_value());

    auto entries = dir.getActivityEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->usFileIndex, 1);
    EXPECT_EQ(entries[1]->usFileIndex, 4);
    EXPECT_EQ(entries[0]->timestamp, VLFitParser::getDateFromTimestamp(0x0FFFFFFF));
    // On the device's clock with no offset known: no date shown, not one in 1998.
    EXPECT_FALSE(entries[0]->dated);
    EXPECT_EQ(entries[0]->stringFromTimestamp(), "");
    EXPECT_TRUE(entries[1]->dated);

    // Settings that give no offset (all ones) leave it undated, never moved by 2^32 - 1 s.
    {
        auto none = std::make_shared<VLFitSettingsFileData>();
        FitDeviceSettingsMesg notGiven{};
        notGiven.utc_offset = 0xFFFFFFFF;
        none->setDeviceSettingsMesg(std::make_shared<VLFitMesgDeviceSettings>(notGiven));
        dir.setSettingsFileData(none);
        const auto undated = dir.getActivityEntries();
        EXPECT_FALSE(undated[0]->dated);
        EXPECT_EQ(undated[0]->timestamp, VLFitParser::getDateFromTimestamp(0x0FFFFFFF));
    }

    // With settings, device-clock dates move by the settings' offset; FIT-epoch dates do not.
    auto settings = std::make_shared<VLFitSettingsFileData>();
    FitDeviceSettingsMesg mesg{};
    mesg.utc_offset = 1;
    settings->setDeviceSettingsMesg(std::make_shared<VLFitMesgDeviceSettings>(mesg));
    dir.setSettingsFileData(settings);
    entries = dir.getActivityEntries();
    EXPECT_EQ(entries[0]->timestamp, VLFitParser::getDateFromTimestamp(0x10000000));
    EXPECT_EQ(entries[1]->timestamp, VLFitParser::getDateFromTimestamp(0x10000000));
    EXPECT_TRUE(entries[0]->dated);
    EXPECT_FALSE(entries[0]->stringFromTimestamp().empty());
}

TEST(AntFSDirectory, SizesWithoutWholeEntries) {
    struct Case {
        size_t length;
        uint32_t entries;
        bool header;
    } cases[] = {{0, 0, false}, {15, 0, false}, {16, 0, true}, {47, 1, true}, {48, 2, true}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.length, 0);
        VLAntFSDirectory dir(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(dir.numberOfEntries(), c.entries) << c.length;
        EXPECT_EQ(dir.pstHeader().has_value(), c.header) << c.length;
    }
}

}  // namespace
