#include <gtest/gtest.h>

#include <memory>

#include "VLConnector/settings/VLHardwareControllerPrivate.h"
#include "VLConnector/settings/VLWirelessController.h"

TEST(WirelessController, SensorTypeSupportPerNetwork) {
    struct Case {
        VLNetworkType network;
        uint32_t supportedMask;
    };
    const Case cases[] = {
        {VL_NETWORKTYPE_ANTPLUS, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 |
                                     0x400 | 0x800 | 0x1000 | 0x20000},
        {VL_NETWORKTYPE_BTLE, 0x1 | 0x8 | 0x10 | 0x20 | 0x40 | 0x2000 | 0x4000 | 0x8000 | 0x10000 |
                                  0x800000 | 0x8000000},
        {VL_NETWORKTYPE_SUUNTO, 0x20},
        {VL_NETWORKTYPE_UNSPECIFIED, 0},
        {VL_NETWORKTYPE_ANY, 0},
        {3, 0},
    };
    for (const auto& c : cases) {
        for (int bit = 0; bit < 32; ++bit) {
            const auto type = static_cast<VLSensorType>(uint32_t{1} << bit);
            EXPECT_EQ(VLWirelessController::isSensorTypeSupported(type, c.network),
                      (c.supportedMask & (uint32_t{1} << bit)) != 0)
                << "network " << c.network << " type 0x" << std::hex << type;
        }
        EXPECT_FALSE(VLWirelessController::isSensorTypeSupported(0, c.network));
        EXPECT_FALSE(VLWirelessController::isSensorTypeSupported(0x21, c.network));
    }
}

TEST(WirelessController, SubTypeSupport) {
    for (VLSensorSubType subType = -1; subType <= 13; ++subType) {
        const bool onBTLE = subType >= 0 && subType <= 12 && subType != VL_SENSOR_SUBTYPE_CASIO;
        const bool onANT = subType == 0 || subType == 1 || subType == 2 || subType == 12;
        EXPECT_EQ(VLWirelessController::isSensorSubTypeSupported(subType, VL_NETWORKTYPE_BTLE),
                  onBTLE)
            << subType;
        EXPECT_EQ(VLWirelessController::isSensorSubTypeSupported(subType, VL_NETWORKTYPE_ANTPLUS),
                  onANT)
            << subType;
        EXPECT_FALSE(
            VLWirelessController::isSensorSubTypeSupported(subType, VL_NETWORKTYPE_SUUNTO));
    }
    EXPECT_TRUE(VLWirelessController::sensorTypeHasSubTypes(VL_SENSORTYPE_BIKE_POWER));
    EXPECT_TRUE(VLWirelessController::sensorTypeHasSubTypes(VL_SENSORTYPE_HEARTRATE));
    EXPECT_FALSE(VLWirelessController::sensorTypeHasSubTypes(VL_SENSORTYPE_BIKE_SPEED_CADENCE));
}

TEST(WirelessController, BaseHasNoConnections) {
    VLWirelessController controller;
    EXPECT_TRUE(controller.getSensorConnections(0).empty());
    EXPECT_EQ(controller.getConnectionFromParams(nullptr), nullptr);
    VLError error;
    EXPECT_EQ(controller.requestSensorConnection(nullptr, 0, &error), nullptr);
}

namespace {

struct RecordingAntController : VLAntLibClient {
    int calls = 0;
    std::shared_ptr<VLANTLib> last;
    void setAntLib(std::shared_ptr<VLANTLib> antLib) override {
        ++calls;
        last = std::move(antLib);
    }
};

}  // namespace

TEST(HardwareControllerBase, HandsTheCurrentLibraryToANewAntController) {
    auto first = std::make_shared<RecordingAntController>();
    VLHardwareControllerPrivate controller(nullptr, first);
    EXPECT_EQ(controller.antController(), first);
    EXPECT_EQ(first->calls, 0);  // construction attaches no library
    EXPECT_FALSE(controller.isDeviceConnected());
    EXPECT_FALSE(controller.reset());

    auto second = std::make_shared<RecordingAntController>();
    controller.setAntController(second);
    EXPECT_EQ(controller.antController(), second);
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(second->last, nullptr);  // no session open yet
    controller.setAntController(nullptr);
    EXPECT_EQ(controller.antController(), nullptr);
}
