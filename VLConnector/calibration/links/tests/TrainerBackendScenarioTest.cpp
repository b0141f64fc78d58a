// A finished system-drag spindown of a smart trainer reaches the REST backend as it does for an
// application that uses the library as shipped: the trainer is found through the hardware
// connector on the simulated radio, the calibrator drives it through the library's own trainer
// link, the record carries the identity the trainer tells (its device-info record and its device
// information service), and a local HTTP server on 127.0.0.1 is the backend.

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "VLConnector/calibration/links/VLCalibrationConnectionLinks.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/rest/VLPFClient.h"
#include "VLConnector/sensors/VLSensorServiceRegistration.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "platform/ble/Backend.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/testing/ScratchFolder.h"
#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/SimTrainer.h"
#include "sim/ble/World.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

namespace {

constexpr const char* kTrainerId = "5B1E2C3D-4A5F-4E60-8F71-92A3B4C5D6E7";

Uuid u16(uint16_t n) {
    return Uuid::from16(n);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A smart trainer "Tornvale T3": power service with the trainer control point, device
// information (serial number, firmware revision) and, when asked for, the firmware service
// whose control point answers the device-info request with product 0x0A0B, hardware 4.
sim::ble::PeripheralSpec trainer(bool firmwareService) {
    using namespace platform::ble;
    auto sim = std::make_shared<sim::ble::SimTrainer>();
    const Uuid controlPoint = *Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    sim::ble::PeripheralSpec p;
    p.identifier = kTrainerId;
    p.name = "Tornvale T3";
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {u16(0x1818)};
    p.services = {
        {u16(0x1818),
         {{u16(0x2A63), kPropertyNotify, {}, std::nullopt},
          {u16(0x2A65), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
          {u16(0x2A5D), kPropertyRead, {0x0D}, std::nullopt},
          {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
        {u16(0x180A),
         {{u16(0x2A29), kPropertyRead, text("Tornvale"), std::nullopt},
          {u16(0x2A25), kPropertyRead, text("TV-0077"), std::nullopt},
          {u16(0x2A26), kPropertyRead, text("2.1.0"), std::nullopt}}},
    };
    sim::ble::AnswerRule trainerAnswers;
    trainerAnswers.written = controlPoint;
    trainerAnswers.notify = controlPoint;
    trainerAnswers.respond = [sim, controlPoint](const Bytes& written) {
        return sim->answer(controlPoint, written);
    };
    p.answers.push_back(trainerAnswers);
    if (firmwareService) {
        const Uuid firmwareControlPoint = VLUUIDServices::uuidFromCharacteristicEnum(0xE002);
        p.services.push_back(
            {VLUUIDServices::uuidFromServiceEnum(0xEE01),
             {{firmwareControlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}});
        // 01 20 01, product id, vendor id, hardware version, model number, capabilities,
        // bootloader version, platform.
        p.answers.push_back({firmwareControlPoint,
                             {0x20},
                             firmwareControlPoint,
                             {0x01, 0x20, 0x01, 0x0B, 0x0A, 0x07, 0x04, 0x03, 0x00, 0x01, 0x00,
                              0x05, 0x02, 0x02, 0x02, 0x02},
                             30ms,
                             {}});
    }
    return p;
}

struct TestReachability : VLPFReachability {
    void setReachableBlock(std::function<void()>) override {}
    bool startNotifier() override { return true; }
};

// The shared client is made once per process: so is its backend.
struct Backend {
    platform::testing::ScratchFolder folder{"trainer-backend"};
    LocalHttpServer server{[](const ReceivedRequest&) { return Reply{201, "{}"}; }};
    Backend() {
        VLPFClient::Configuration c;
        c.baseURL = "http://127.0.0.1:" + std::to_string(server.port());
        c.applicationSupportDirectory = folder.path().string();
        c.reachability = [](const std::string&) { return std::make_shared<TestReachability>(); };
        VLPFClient::setSharedConfiguration(c);
    }
};

Backend& backend() {
    static Backend b;
    return b;
}

// Collects the library's log lines while it lives.
struct LogCapture : VLDebugLoggerDelegate {
    std::vector<std::string> lines;
    LogCapture() { VLDebugLogger::setDelegate(this); }
    ~LogCapture() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        lines.push_back(message);
    }
    bool says(const std::string& part) const {
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
};

struct NoConnectorEvents : VLHardwareConnectorDelegate {};

struct TrainerScenario : ::testing::TestWithParam<bool> {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoConnectorEvents> app = std::make_shared<NoConnectorEvents>();
    std::shared_ptr<VLHardwareConnector> connector;

    void SetUp() override {
        backend();
        VLDeviceInformationBTLE::install();
        VLRegisterSensorServiceProcessors();
        VLRegisterFirmwareServiceProcessor();
        world->addPeripheral(trainer(GetParam()));
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        connector = VLHardwareConnector::create(parts);
        connector->setDelegate(app);
        ASSERT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
    }
    void TearDown() override {
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
    }
};

}  // namespace

TEST_P(TrainerScenario, AFinishedSystemDragSpindownReachesTheBackendWithTheTrainersIdentity) {
    const bool toldItsIdentity = GetParam();
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_BIKE_POWER);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    VLError error;
    auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(
        connector->requestSensorConnection(params, 0, &error));
    ASSERT_TRUE(connection) << error.text;
    runtime.advanceSeconds(5);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);

    LogCapture log;
    const size_t before = backend().server.requests().size();
    auto calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
        std::make_shared<VLBikePowerConnectionTrainerLink>(connection));
    ASSERT_TRUE(calibrator->startSystemDragSpindown());
    runtime.advanceSeconds(16);  // the trainer reports its spindown 15 s after the request
    ASSERT_EQ(calibrator->state(), 5);
    runtime.runUntilIdle();

    auto requests = backend().server.requests();
    if (!toldItsIdentity) {
        EXPECT_EQ(requests.size(), before);
        EXPECT_TRUE(
            log.says("Spindown result not sent to the backend: the trainer's product id "
                     "and hardware version are not known."));
        return;
    }
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, "/1/classes/SpindownResults");
    auto record = nlohmann::json::parse(requests.back().body);
    EXPECT_EQ(record["product_id"], 0x0A0B);
    EXPECT_EQ(record["hardware_version"], 4);
    EXPECT_EQ(record["serial_number"], "TV-0077");
    EXPECT_EQ(record["firmware_version"], "2.1.0");
    EXPECT_EQ(record["brake_on_percent"], 0.0);
    EXPECT_NEAR(record["spindown_time"].get<double>(),
                calibrator->calibrationResult()->spindownTime, 1e-6);
    EXPECT_GT(record["spindown_time"].get<double>(), 0.0);
    EXPECT_EQ(record["offset"], 16);
    EXPECT_FALSE(log.says("not sent to the backend"));
    EXPECT_EQ(VLPFClient::sharedClient()->queuedObjectCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(DeviceInfoRecord, TrainerScenario, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? std::string("Told") : std::string("Absent");
                         });
