// Calibrators taking turns on one strap connection: what the strap connection still tells of
// the first one's ended command is never the next one's answer.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorRunning.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorXCounting.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/calibration/tests/FakeLinks.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/SimMotionStrap.h"

namespace {

using Running = VLVorlaMotionAnalysisCalibratorRunning;
using XCounting = VLVorlaMotionAnalysisCalibratorXCounting;
using StrapCalibratorPtr = std::shared_ptr<VLVorlaMotionAnalysisCalibrator>;

constexpr const char* kTurnsStrapId = "0C7A51E2-9D44-4B3F-A1E8-52F3D06B9C17";

class StrapCalibratorsInTurn : public ::testing::Test {
  protected:
    void SetUp() override {
        world->addPeripheral(sim::ble::motionStrap(kTurnsStrapId, strap));
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        connector = VLHardwareConnector::create(parts);
        ASSERT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_HEARTRATE);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        auto device = std::make_shared<VLDeviceParams>();
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        device->setDeviceUUIDString(std::string(kTurnsStrapId));
        params->setDevice1(device);
        VLError error;
        connection = std::dynamic_pointer_cast<VLHeartrateConnection>(
            connector->requestSensorConnection(params, 0, &error));
        ASSERT_TRUE(connection) << error.text;
        advance(5);
    }
    void TearDown() override {
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
    }
    std::shared_ptr<VLMotionStrapLink> link() {
        return std::make_shared<VLHeartrateConnectionStrapLink>(connection);
    }
    void advance(double seconds) { runtime.advanceSeconds(seconds); }

    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<sim::ble::SimMotionStrap> strap = std::make_shared<sim::ble::SimMotionStrap>();
    std::shared_ptr<VLHardwareConnector> connector;
    std::shared_ptr<VLHeartrateConnection> connection;
};

// A default upload of one calibrator kind: its first command is the kind the next one asks too.
struct DefaultUploadOfAKind {
    const char* name;
    std::function<StrapCalibratorPtr(const std::shared_ptr<VLMotionStrapLink>&)> make;
    std::function<bool(VLVorlaMotionAnalysisCalibrator&)> start;
};
void PrintTo(const DefaultUploadOfAKind& u, std::ostream* os) {
    *os << u.name;
}

class StrapCalibratorTakingOver
    : public StrapCalibratorsInTurn,
      public ::testing::WithParamInterface<std::tuple<DefaultUploadOfAKind, bool>> {};

// The first calibrator's upload is ended (aborted, or the calibrator let go of) while its
// command waits for the strap, and a second calibrator starts the same upload at once: the
// second's upload ends once, on the strap's answer to its own command.
TEST_P(StrapCalibratorTakingOver, TheNextCalibratorEndsOnItsOwnAnswer) {
    const auto& [upload, letGo] = GetParam();
    strap->setAnswerDelay(std::chrono::milliseconds(200));
    auto firstDelegate = std::make_shared<CalibratorRecorder>();
    auto first = upload.make(link());
    first->setDelegate(firstDelegate);
    ASSERT_TRUE(upload.start(*first));
    advance(0.05);
    if (letGo)
        first.reset();
    else
        first->abortCalibration();

    auto secondDelegate = std::make_shared<CalibratorRecorder>();
    auto second = upload.make(link());
    second->setDelegate(secondDelegate);
    ASSERT_TRUE(upload.start(*second));
    advance(5);

    ASSERT_EQ(secondDelegate->uploadResults.size(), 1u);
    EXPECT_FALSE(secondDelegate->uploadResults[0]) << secondDelegate->uploadResults[0]->text;
    EXPECT_TRUE(secondDelegate->beginErrors.empty()) << secondDelegate->beginErrors.at(0).text;
    EXPECT_EQ(firstDelegate->uploadResults.size(), letGo ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, StrapCalibratorTakingOver,
    ::testing::Combine(
        ::testing::Values(
            DefaultUploadOfAKind{"RunningRead",
                          [](const auto& l) { return Running::initWithSensorConnection(l); },
                          [](auto& c) {
                              return static_cast<Running&>(c)
                                  .uploadDefaultCalibrationProfileForActivity(0, 1,
                                                                              std::nullopt);
                          }},
            DefaultUploadOfAKind{"RepetitionsReset",
                          [](const auto& l) { return XCounting::initWithSensorConnection(l); },
                          [](auto& c) { return c.uploadDefaultCalibrationProfile(); }}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "LetGo" : "Aborted");
    });

// The application's own reads of the strap's calibration, as it hears them.
struct CalibrationReadsHeard : VLHeartrateConnectionPULSRXDelegate {
    std::vector<std::string> errors;
    std::vector<VLCalibrationProfilePtr> profiles;
    void hrPULSRXConnectionDidGetActivityCalibration(const VLHeartrateConnectionPtr&,
                                                     const VLCalibrationProfilePtr& profile,
                                                     const VLOptionalError& error) override {
        if (error)
            errors.push_back(error->text);
        else
            profiles.push_back(profile);
    }
};

// The application asks the same read again while the first one's request is on its way: the
// strap answers both writes, and the second read ends whole, on the strap's answers, once.
TEST_F(StrapCalibratorsInTurn, AReadAskedAgainAtOnceEndsWholeOnce) {
    strap->setAnswerDelay(std::chrono::milliseconds(200));
    auto heard = std::make_shared<CalibrationReadsHeard>();
    connection->setHeartrateConnectionPULSRXDelegate(heard);
    ASSERT_TRUE(connection->getActivityCalibrationForActivityType(7));
    advance(0.05);
    ASSERT_TRUE(connection->getActivityCalibrationForActivityType(7));
    advance(5);

    ASSERT_EQ(heard->errors.size(), 1u);  // the first, cancelled
    ASSERT_EQ(heard->profiles.size(), 1u) << heard->errors.at(0);
    ASSERT_TRUE(heard->profiles[0]);
    EXPECT_EQ(heard->profiles[0]->activityType(), 7);
}

}  // namespace
