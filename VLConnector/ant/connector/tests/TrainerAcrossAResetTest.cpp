// A trainer's command over ANT, asked through the connection the connector handed out, still
// waiting when the application resets the connections: it ends then, once, told through that
// connection, which still names the trainer.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "ant_lib/system/DSIClock.h"
#include "sim/ant/SimAntDevices.h"

namespace {

constexpr uint16_t kTrainer = 6120;

uint32_t libraryNowMs() {
    return DSIClock_Current().systemTimeMs();
}

// Each mode's end told, with the connection it came through and the device it named then.
struct ModeEnds : VLBikeTrainerDelegate {
    struct End {
        VLBikePowerConnectionPtr connection;
        uint16_t deviceNumber = 0;
        uint8_t status = 0;
    };
    std::vector<End> ends;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode,
                                        const VLTrainerModeParams&,
                                        const VLTrainerResponseInfo& info) override {
        ends.push_back({c, c ? c->deviceNumber() : uint16_t{0}, info.status});
    }
};

struct TrainerOnTheStick : ConnectorOnTheStick {
    std::optional<simant::SimPowerTrainer> trainer;
    void SetUp() override {
        trainer.emplace(kTrainer, libraryNowMs);
        trainer->setHabit(simant::SimPowerTrainer::Habit::NeverAnswers);
        stack.chip->addSensor(trainer->sensor(VLAntNetworkKey1));
        ConnectorOnTheStick::SetUp();
    }
};

TEST_F(TrainerOnTheStick, ACommandWaitingAtAResetEndsOnceThroughItsConnection) {
    openAndWaitReady();
    VLError error;
    auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(
        connector->requestSensorConnection(antPlusRequest(VL_SENSORTYPE_BIKE_POWER, {kTrainer}),
                                           0, &error));
    ASSERT_TRUE(connection) << error.text;
    auto told = std::make_shared<ModeEnds>();
    connection->setBtDelegate(told);
    ASSERT_TRUE(stack.pumpUntil([&] {
        return connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
    }));
    // The trainer takes commands once its manufacturer page has named this system's maker.
    ASSERT_TRUE(stack.pumpUntil([&] { return connection->trainerSetErgMode(180); }, 20000));
    ASSERT_TRUE(stack.pumpUntil([&] { return trainer->commandsHeard().size() == 1; }));

    connector->resetConnections();
    ASSERT_TRUE(stack.pumpUntil([&] { return !told->ends.empty(); }, 5000));
    stack.pumpFor(15000);  // past the command's own answer window: nothing more
    ASSERT_EQ(told->ends.size(), 1u);
    EXPECT_EQ(told->ends[0].connection, connection);
    EXPECT_EQ(told->ends[0].deviceNumber, kTrainer);
    EXPECT_EQ(told->ends[0].status, VLTrainerResponseStatusNoAnswer);
}

}  // namespace
