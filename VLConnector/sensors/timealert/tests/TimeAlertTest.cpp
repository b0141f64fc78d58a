// The time and alert writers: bytes out on a simulated peripheral.

#include <gtest/gtest.h>

#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "VLConnector/sensors/timealert/VLTimeAlertCharacteristics.h"
#include "platform/ble/Types.h"
#include "platform/runtime/TimeZone.h"

using namespace sim_device;
using namespace platform::ble;

namespace {

struct Fixture : SimDevice {
    Fixture()
        : SimDevice(
              deviceSpec({service(0x1805, {characteristic(0x2A2B, kPropertyWrite | kPropertyRead),
                                           characteristic(0x2A0F, kPropertyWrite | kPropertyRead)}),
                          service(0x1811, {characteristic(0x2A46, kPropertyWrite),
                                           characteristic(0x2A47, kPropertyWrite)})})) {}
    // Moves the manual clock on to `seconds` after 2025-01-01 00:00:00 UTC (its start).
    void advanceTo(double seconds) {
        const auto target = std::chrono::system_clock::from_time_t(1735689600) +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(seconds));
        ASSERT_GT(target, platform::Clock::wallNow());
        runtime.advance(target - platform::Clock::wallNow());
    }
    template <class T>
    std::shared_ptr<T> bind(uint16_t number) {
        return VLCharacteristicDecoder::initWithCharacteristic<T>(
            characteristicOf(number), peripheral, VLCharacteristicUpdateTypeNone);
    }
};

}  // namespace

TEST(TimeAlertWriters, WriteTheirValues) {
    Fixture f;
    platform::ScopedTimeZone zone(platform::TimeZone::fixed(-5 * 3600, 3600));
    auto time = f.bind<VLCurrentTimeCh>(0x2A2B);
    auto info = f.bind<VLLocalTimeInformationCh>(0x2A0F);
    f.advanceTo(1);  // 2025-01-01 00:00:01 UTC
    time->sendCurrentTime();
    info->sendLocalTimeInformation();
    f.bind<VLSupportedNewAlertCh>(0x2A47)->sendEnableNewAlertCategories(0x0102);
    auto alert = f.bind<VLNewAlertCh>(0x2A46);
    alert->sendNewAlertWithCategory(0x103, 2, "Call");
    alert->sendNewAlertWithCategory(3, 1, "A message of thirty bytes long");
    // 2024-12-31 20:00:01 local time (UTC-5 with an hour of daylight saving), Tuesday.
    EXPECT_EQ(f.writesTo(0x2A2B),
              (std::vector<Bytes>{{0xE8, 0x07, 0x0C, 0x1F, 0x14, 0x00, 0x01, 0x02, 0x00, 0x01}}));
    EXPECT_EQ(f.writesTo(0x2A0F), (std::vector<Bytes>{{0xEC, 0x04}}));
    EXPECT_EQ(f.writesTo(0x2A47), (std::vector<Bytes>{{0x02, 0x01}}));
    auto alerts = f.writesTo(0x2A46);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0], (Bytes{0x03, 0x02, 'C', 'a', 'l', 'l'}));
    EXPECT_EQ(alerts[1].size(), 20u);
    EXPECT_EQ(std::string(alerts[1].begin() + 2, alerts[1].end()), "A message of thirt");
}

TEST(TimeAlertWriters, TheTimeFollowsTheClockAndTheZone) {
    Fixture f;
    auto time = f.bind<VLCurrentTimeCh>(0x2A2B);
    auto info = f.bind<VLLocalTimeInformationCh>(0x2A0F);
    constexpr double kHour = 3600, kDay = 86400;
    struct Case {
        const char* name;
        double at;  // seconds after 2025-01-01 00:00:00 UTC, a Wednesday
        int32_t standard, daylightSaving;
        Bytes currentTime, localTimeInformation;
    } cases[] = {
        {"UTC, with fractions of a second",
         12 * kHour + 34 * 60 + 56.75,
         0,
         0,
         {0xE9, 0x07, 0x01, 0x01, 0x0C, 0x22, 0x38, 0x03, 0xC0, 0x01},
         {0x00, 0x00}},
        {"UTC+5:45",
         13 * kHour,
         5 * 3600 + 45 * 60,
         0,
         {0xE9, 0x07, 0x01, 0x01, 0x12, 0x2D, 0x00, 0x03, 0x00, 0x01},
         {0x17, 0x00}},
        {"UTC+10 with half an hour, on a Sunday",
         4 * kDay + 1 * kHour,
         10 * 3600,
         1800,
         {0xE9, 0x07, 0x01, 0x05, 0x0B, 0x1E, 0x00, 0x07, 0x00, 0x01},
         {0x28, 0x02}},
        {"an offset of 20 minutes cannot be said",
         4 * kDay + 2 * kHour,
         20 * 60,
         0,
         {0xE9, 0x07, 0x01, 0x05, 0x02, 0x14, 0x00, 0x07, 0x00, 0x01},
         {0x80, 0x00}},
        {"UTC-3 with two hours of daylight saving",
         4 * kDay + 3 * kHour,
         -3 * 3600,
         7200,
         {0xE9, 0x07, 0x01, 0x05, 0x02, 0x00, 0x00, 0x07, 0x00, 0x01},
         {0xF4, 0x08}},
        {"a daylight saving the characteristic cannot say",
         4 * kDay + 4 * kHour,
         0,
         2400,
         {0xE9, 0x07, 0x01, 0x05, 0x04, 0x28, 0x00, 0x07, 0x00, 0x01},
         {0x00, 0xFF}},
    };
    for (const auto& c : cases) {
        f.advanceTo(c.at);
        platform::ScopedTimeZone zone(platform::TimeZone::fixed(c.standard, c.daylightSaving));
        f.world->clearWrites();
        time->sendCurrentTime();
        info->sendLocalTimeInformation();
        EXPECT_EQ(f.writesTo(0x2A2B), std::vector<Bytes>{c.currentTime}) << c.name;
        EXPECT_EQ(f.writesTo(0x2A0F), std::vector<Bytes>{c.localTimeInformation}) << c.name;
    }
}

TEST(TimeAlertWriters, AlertTextIsCutWithoutSplittingACharacter) {
    EXPECT_EQ(VLNewAlertCh::alertText("short"), "short");
    EXPECT_EQ(VLNewAlertCh::alertText(std::string(18, 'x')), std::string(18, 'x'));
    // 17 ASCII bytes and a two-byte character: the character would straddle the cut.
    const std::string text = std::string(17, 'x') + "\xC3\xA9" + "yy";
    EXPECT_EQ(VLNewAlertCh::alertText(text), std::string(17, 'x'));
}

TEST(TimeAlertWriters, NothingIsWrittenWithoutALink) {
    Fixture f;
    auto time = f.bind<VLCurrentTimeCh>(0x2A2B);
    f.world->dropLink(kDeviceId);
    f.runtime.advance(100ms);
    time->sendCurrentTime();
    EXPECT_TRUE(f.writesTo(0x2A2B).empty());
}
