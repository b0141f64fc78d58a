// The ANT+ decoders on the simulated chip, through their connections: a snapshot is as old as the
// last page it shows, so a device that stops sending (switched off, out of reach, a self-powered
// machine whose rider stops) reads stale after the stale time, and fresh again once it is back.

#include <gtest/gtest.h>

#include "AntTestSupport.h"
#include "VLConnector/ant/profiles/VLAntProfileRegistry.h"

namespace {

// A device of the profile, besides the built-in world's, sending its pages in turn.
simant::SimSensor addedDevice(uint16_t number, uint8_t deviceType,
                              std::vector<simant::Bytes> pages) {
    simant::SimSensor s;
    s.deviceNumber = number;
    s.deviceType = deviceType;
    s.transmissionType = 1;
    s.period = 8192;
    s.networkKey = VLAntNetworkKey1;
    s.pages = std::move(pages);
    return s;
}

}  // namespace

TEST(AntProfileSnapshots, ADeviceThatStopsSendingReadsStale) {
    VLRegisterAntRunningAndHealthDecoders();
    struct Case {
        const char* profile;
        VLSensorType type;
        uint16_t device;
        std::optional<simant::SimSensor> added;  // none: one of the built-in world's
    };
    const Case cases[] = {
        {"heart rate", VL_SENSORTYPE_HEARTRATE, 1234, std::nullopt},
        {"fitness equipment", VL_SENSORTYPE_FITNESS_EQUIPMENT, 4567, std::nullopt},
        {"calorimeter", VL_SENSORTYPE_CALORIMETER, 2121,
         addedDevice(2121, 21,
                     {{0x01, 0xFF, 0x10, 0x00, 0x20, 0x01, 0x30, 0x00},
                      {0x02, 0x01, 0x05, 0x00, 0x06, 0x00, 0xFF, 0xFF}})},
        {"weight scale", VL_SENSORTYPE_WEIGHT_SCALE, 1919,
         addedDevice(1919, 119, {{0x01, 0x03, 0x00, 0x01, 0xFF, 0xFF, 0x70, 0x17}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        RadioStack stack(4);
        if (c.added)
            stack.chip->addSensor(*c.added);
        ASSERT_TRUE(stack.openAndWaitReady());
        auto connection = stack.controller->requestSensorConnection(
            antPlusRequest(c.type, {c.device}), 0, nullptr);
        ASSERT_TRUE(connection);
        auto shows = [&](bool stale) {
            auto data = connection->getData();
            return data && data->isDataStale() == stale;
        };
        // Sending: fresh, a moment after pairing and for as long as the pages come.
        ASSERT_TRUE(stack.pumpUntil([&] { return !stack.connector.connected.empty(); }));
        stack.pumpFor(2000);
        EXPECT_TRUE(shows(false));
        stack.pumpFor(8000);
        EXPECT_TRUE(shows(false));
        // Out of reach: stale once the stale time has passed, the connection still kept.
        stack.chip->setInReach(c.device, false);
        stack.pumpFor(10000);
        EXPECT_TRUE(shows(true));
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        // Back: fresh again.
        stack.chip->setInReach(c.device, true);
        EXPECT_TRUE(stack.pumpUntil([&] { return shows(false); }, 30000));
        connection->disconnect();
        stack.pumpUntil([&] { return !stack.connector.closed.empty(); });
    }
}
