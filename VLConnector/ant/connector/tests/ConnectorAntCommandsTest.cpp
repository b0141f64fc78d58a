// Commands of connections served by an ANT+ decoder, through the connector on the simulated
// stick: each reaches the decoder the channel made, and what it sets goes out on the channel.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/ant/profiles/VLAntProfileRegistry.h"
#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"

namespace {

constexpr uint16_t kScale = 3456;

// A weight scale that takes user profiles (capabilities bit 1) and has no user selected.
simant::SimSensor weightScale() {
    simant::SimSensor scale;
    scale.deviceNumber = kScale;
    scale.deviceType = 119;
    scale.transmissionType = 1;
    scale.period = 8192;
    scale.rfFrequency = 57;
    scale.networkKey = VLAntNetworkKey1;
    scale.pages = {{1, 0, 0, 0x02, 0xFF, 0xFF, 0x70, 0x17}};  // 60 kg
    return scale;
}

struct AntCommandsOnTheStick : ConnectorOnTheStick {
    void SetUp() override {
        VLRegisterAntRunningAndHealthDecoders();
        stack.chip->addSensor(weightScale());
        ConnectorOnTheStick::SetUp();
    }
    // Whether the host gave a channel a page to send that `matches`.
    bool sent(const std::function<bool(const simant::Bytes&)>& matches) const {
        for (uint8_t channel = 0; channel < 8; ++channel)
            for (const auto& p : stack.chip->channel(channel).transmitted)
                if (matches(p))
                    return true;
        return false;
    }
    bool sent(const simant::Bytes& page) const {
        return sent([&](const simant::Bytes& p) { return p == page; });
    }
    std::shared_ptr<VLSensorConnection> connect(const std::shared_ptr<VLConnectionParams>& params) {
        VLError error;
        auto connection = connector->requestSensorConnection(params, 0, &error);
        EXPECT_TRUE(connection) << error.text;
        if (connection) {
            EXPECT_TRUE(stack.pumpUntil([&] {
                return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
            }));
        }
        return connection;
    }
};

// The multisport sensor this system transmits: the application's values go out in its pages.
TEST_F(AntCommandsOnTheStick, TheMultisportSettersReachThePagesOnAir) {
    openAndWaitReady();
    auto connection = std::dynamic_pointer_cast<VLMultiSportConnection>(
        connect(VLMultiSportConnection::defaultConnectionParams()));
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->setSpeed(5.0f));
    EXPECT_TRUE(connection->setDistance(123.4f));
    EXPECT_TRUE(connection->setElevation(100.0f));
    EXPECT_TRUE(connection->setFixType(3));
    EXPECT_TRUE(connection->setHeading(90.0));
    EXPECT_TRUE(connection->setLatitude(0.0));
    EXPECT_TRUE(connection->setLongitude(0.0));
    // Page 1 carries distance (x 10) and speed (x 1000), page 3 fix type, heading (x 10) and
    // elevation ((m + 500) x 5).
    EXPECT_TRUE(stack.pumpUntil(
        [&] {
            return sent([](const simant::Bytes& p) {
                return p.size() == 8 && p[0] == 1 && p[4] == 0xD2 && p[5] == 0x04 && p[6] == 0x88 &&
                       p[7] == 0x13;
            });
        },
        3000));
    EXPECT_TRUE(stack.pumpUntil(
        [&] {
            return sent({3, 0xFF, 0xFF, 0xFF, 0x34, 0x38, 0xB8, 0x0B});
        },
        3000));
}

// A weight scale that exchanges profiles gets the application's user profile.
TEST_F(AntCommandsOnTheStick, TheWeightScaleProfileGoesToTheScale) {
    openAndWaitReady();
    auto connection = std::dynamic_pointer_cast<VLWeightScaleConnection>(
        connect(antPlusRequest(VL_SENSORTYPE_WEIGHT_SCALE, {kScale})));
    ASSERT_TRUE(connection);
    VLANTWeightScaleData::UserProfile profile;
    profile.userProfileId = 5;
    profile.gender = 1;
    profile.age = 40;
    profile.height = 180;
    profile.athelete = true;
    profile.activityLevel = 3;
    EXPECT_TRUE(connection->setWeightScaleUserProfile(profile));
    EXPECT_TRUE(stack.pumpUntil(
        [&] {
            return sent({0x3A, 0x05, 0x00, 0x02, 0xFF, 0xA8, 0xB4, 0x83});
        },
        3000));
}

}  // namespace
