// The time and alert writers: bytes out on a simulated peripheral.

#include <gtest/gtest.h>

#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "VLConnector/sensors/timealert/VLTimeAlertCharacteristics.h"
#include "platform/ble/Types.h"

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
    template <class T>
    std::shared_ptr<T> bind(uint16_t number) {
        return VLCharacteristicDecoder::initWithCharacteristic<T>(
            characteristicOf(number), peripheral, VLCharacteristicUpdateTypeNone);
    }
};

}  // namespace

TEST(TimeAlertWriters, WriteTheirValues) {
    Fixture f;
    f.bind<VLCurrentTimeCh>(0x2A2B)->sendCurrentTime();
    f.bind<VLLocalTimeInformationCh>(0x2A0F)->sendLocalTimeInformation();
    f.bind<VLSupportedNewAlertCh>(0x2A47)->sendEnableNewAlertCategories(0x0102);
    auto alert = f.bind<VLNewAlertCh>(0x2A46);
    alert->sendNewAlertWithCategory(0x103, 2, "Call");
    alert->sendNewAlertWithCategory(3, 1, "A message of thirty bytes long");
    EXPECT_EQ(f.writesTo(0x2A2B),
              (std::vector<Bytes>{{0xDD, 0x07, 0x07, 0x0F, 0x0C, 0x2B, 0x1F, 0x01, 0xCD, 0x01}}));
    EXPECT_EQ(f.writesTo(0x2A0F), (std::vector<Bytes>{{0xEC, 0x04}}));
    EXPECT_EQ(f.writesTo(0x2A47), (std::vector<Bytes>{{0x02, 0x01}}));
    auto alerts = f.writesTo(0x2A46);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0], (Bytes{0x03, 0x02, 'C', 'a', 'l', 'l'}));
    EXPECT_EQ(alerts[1].size(), 20u);
    EXPECT_EQ(std::string(alerts[1].begin() + 2, alerts[1].end()), "A message of thirt");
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
