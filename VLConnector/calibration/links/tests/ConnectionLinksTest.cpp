#include <gtest/gtest.h>

#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "platform/runtime/ManualRuntime.h"

namespace {
struct BeginErrors : VLVorlaMotionAnalysisCalibratorDelegate {
    std::vector<VLError> errors;
    void vorlaMotionAnalysisCalibratorDidBeginCalibrationProcessWithError(
        Calibrator&, const VLError& e) override {
        errors.push_back(e);
    }
};
}  // namespace

TEST(ConnectionLinks, StrapWithoutServiceRefusesEverything) {
    platform::ManualRuntime runtime;
    auto connection = std::make_shared<VLHeartrateConnection>();
    auto link = std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    EXPECT_EQ(link->connectionStatus(), connection->connectionStatus());
    EXPECT_EQ(link->notificationSender(), static_cast<const void*>(connection.get()));
    EXPECT_FALSE(link->setActivityType(6));
    EXPECT_FALSE(link->getActivityCalibrationForActivityType(6));
    EXPECT_EQ(link->getMotionAnalysisData(), nullptr);
    EXPECT_EQ(link->motionAnalysisLastDataTime(), -1);
    EXPECT_EQ(link->rawMotionSensorService(), nullptr);

    auto calibrator = VLVorlaMotionAnalysisCalibratorRunning::initWithSensorConnection(link);
    auto delegate = std::make_shared<BeginErrors>();
    calibrator->setDelegate(delegate);
    EXPECT_FALSE(calibrator->beginCalibration());
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0].code, 3);
}

TEST(ConnectionLinks, TrainerWithoutDeviceHasNoRecordData) {
    platform::ManualRuntime runtime;
    auto connection = std::make_shared<VLBikePowerConnection>();
    auto link = std::make_shared<VLBikePowerConnectionTrainerLink>(connection);
    EXPECT_FALSE(link->deviceProductID());
    EXPECT_FALSE(link->trainerInitSpindown());
    link->setDeviceInfoProvider([](VLBikePowerConnection&) {
        return std::optional<std::pair<uint16_t, uint8_t>>({0x1234, 2});
    });
    EXPECT_EQ(link->deviceProductID(), 0x1234);
    EXPECT_EQ(link->deviceHardwareVersion(), 2);
    EXPECT_FALSE(VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(link)
                     ->startSystemDragSpindown());
}
