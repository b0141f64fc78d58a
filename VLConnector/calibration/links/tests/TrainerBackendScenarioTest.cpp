// A finished system-drag spindown of a smart trainer reaches the REST backend as it does for an
// application that uses the library as shipped: the trainer is found through the hardware
// connector on the simulated radio, the calibrator drives it through the library's own trainer
// link, the record carries the identity the trainer tells (its device-info record and its device
// information service), and a local HTTP server on 127.0.0.1 is the backend.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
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

Uuid u16(uint16_t n) {
    return Uuid::from16(n);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A smart trainer: power service (measurements once a second) with the trainer control point,
// device information (serial number, firmware revision) and, when it has one, the firmware
// service whose control point answers the device-info request with the trainer's product id
// and hardware version, `infoAfter` after the request. A firmware control point that takes no
// writes refuses the request; one that refuses its indications can never answer it.
struct TrainerSpec {
    std::string identifier = "5B1E2C3D-4A5F-4E60-8F71-92A3B4C5D6E7";
    std::string name = "Tornvale T3";
    std::string serial = "TV-0077";
    std::string firmware = "2.1.0";
    bool firmwareService = true;
    uint16_t productID = 0x0A0B;
    uint8_t hardware = 4;
    std::chrono::milliseconds infoAfter{30};
    bool firmwareTakesWrites = true;
    bool firmwareIndicates = true;
    // Its spindown's coast-down time; none: it refuses to spin down.
    std::optional<uint16_t> spindownMillis = 14200;
};

sim::ble::PeripheralSpec trainer(const TrainerSpec& t) {
    using namespace platform::ble;
    sim::ble::SimTrainer::Limits limits;
    limits.spindownMillis = t.spindownMillis;
    auto sim = std::make_shared<sim::ble::SimTrainer>(limits);
    const Uuid controlPoint = *Uuid::fromString(sim::ble::kTrainerControlPointUuid);
    sim::ble::PeripheralSpec p;
    p.identifier = t.identifier;
    p.name = t.name;
    p.advertisement.localName = p.name;
    p.advertisement.serviceUuids = {u16(0x1818)};
    p.services = {
        {u16(0x1818),
         {{u16(0x2A63),
           kPropertyNotify,
           {},
           sim::ble::NotifyScript{1s, {{0x00, 0x00, 0x64, 0x00}}, {}}},
          {u16(0x2A65), kPropertyRead, {0x08, 0x00, 0x00, 0x00}, std::nullopt},
          {u16(0x2A5D), kPropertyRead, {0x0D}, std::nullopt},
          {controlPoint, kPropertyWrite | kPropertyIndicate, {}, std::nullopt}}},
        {u16(0x180A),
         {{u16(0x2A29), kPropertyRead, text("Tornvale"), std::nullopt},
          {u16(0x2A25), kPropertyRead, text(t.serial), std::nullopt},
          {u16(0x2A26), kPropertyRead, text(t.firmware), std::nullopt}}},
    };
    sim::ble::AnswerRule trainerAnswers;
    trainerAnswers.written = controlPoint;
    trainerAnswers.notify = controlPoint;
    trainerAnswers.respond = [sim, controlPoint](const Bytes& written) {
        return sim->answer(controlPoint, written);
    };
    p.answers.push_back(trainerAnswers);
    if (t.firmwareService) {
        const Uuid firmwareControlPoint = VLUUIDServices::uuidFromCharacteristicEnum(0xE002);
        sim::ble::VirtualCharacteristic cp{
            firmwareControlPoint,
            (t.firmwareTakesWrites ? kPropertyWrite : 0u) | kPropertyIndicate,
            {},
            std::nullopt};
        cp.refusesSubscription = !t.firmwareIndicates;
        p.services.push_back({VLUUIDServices::uuidFromServiceEnum(0xEE01), {cp}});
        // 01 20 01, product id, vendor id, hardware version, model number, capabilities,
        // bootloader version, platform.
        p.answers.push_back({firmwareControlPoint,
                             {0x20},
                             firmwareControlPoint,
                             {0x01, 0x20, 0x01, static_cast<uint8_t>(t.productID & 0xFF),
                              static_cast<uint8_t>(t.productID >> 8), 0x07, t.hardware, 0x03, 0x00,
                              0x01, 0x00, 0x05, 0x02, 0x02, 0x02, 0x02},
                             t.infoAfter,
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

// The simulated radio with the given trainers, found through the hardware connector (a
// connector of its own, or the process's shared one).
class TrainerWorld {
  public:
    explicit TrainerWorld(const std::vector<TrainerSpec>& trainers, bool sharedConnector = false)
        : shared_(sharedConnector) {
        backend();
        VLDeviceInformationBTLE::install();
        VLRegisterSensorServiceProcessors();
        VLRegisterFirmwareServiceProcessor();
        for (const auto& t : trainers)
            world->addPeripheral(trainer(t));
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        if (shared_) {
            VLHardwareConnector::setSharedParts(parts);
            VLHardwareConnector::resetSharedConnector();
            connector = VLHardwareConnector::sharedConnector();
        } else {
            connector = VLHardwareConnector::create(parts);
        }
        connector->setDelegate(app);
        EXPECT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
    }
    ~TrainerWorld() {
        if (connector)
            connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        if (shared_) {
            VLHardwareConnector::resetSharedConnector();
            VLHardwareConnector::setSharedParts({});
        }
        platform::ble::setDefaultBackend(nullptr);
    }

    // The trainer with that identifier, or the first one found.
    std::shared_ptr<VLBikePowerConnection> connect(const std::optional<std::string>& id = {}) {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_BIKE_POWER);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        if (id) {
            auto device = std::make_shared<VLDeviceParams>();
            device->setNetworkType(VL_NETWORKTYPE_BTLE);
            device->setDeviceUUIDString(*id);
            params->setDevice1(device);
        }
        VLError error;
        auto connection = std::dynamic_pointer_cast<VLBikePowerConnection>(
            connector->requestSensorConnection(params, 0, &error));
        EXPECT_TRUE(connection) << error.text;
        runtime.advanceSeconds(5);
        EXPECT_TRUE(connection &&
                    connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        return connection;
    }
    // A system-drag spindown to its end: the trainer reports it 15 s after the request.
    void spindown(VLBikeTrainerSpindownCalibrator& calibrator) {
        ASSERT_TRUE(calibrator.startSystemDragSpindown());
        runtime.advanceSeconds(16);
        ASSERT_EQ(calibrator.state(), VLSpindownStateComplete);
        runtime.runUntilIdle();
    }

    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoConnectorEvents> app = std::make_shared<NoConnectorEvents>();
    std::shared_ptr<VLHardwareConnector> connector;

  private:
    bool shared_;
};

struct TrainerScenario : ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(TrainerScenario, AFinishedSystemDragSpindownReachesTheBackendWithTheTrainersIdentity) {
    const bool toldItsIdentity = GetParam();
    TrainerSpec spec;
    spec.firmwareService = toldItsIdentity;
    TrainerWorld w({spec});
    auto connection = w.connect();
    ASSERT_TRUE(connection);

    LogCapture log;
    const size_t before = backend().server.requests().size();
    auto calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
        std::make_shared<VLBikePowerConnectionTrainerLink>(connection));
    w.spindown(*calibrator);

    auto requests = backend().server.requests();
    if (!toldItsIdentity) {
        EXPECT_EQ(requests.size(), before);
        EXPECT_TRUE(
            log.says("Spindown result not sent to the backend: the trainer's product id "
                     "and hardware version are not known (the trainer did not tell them)."));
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

// The trainer tells its identity only after the spindown has finished, within the device
// time-out: the record waits for it (and the log says so), then goes out once.
TEST(TrainerIdentity, ARecordWaitsForTheIdentityTheTrainerTellsLate) {
    TrainerSpec spec;
    spec.infoAfter = 25s;  // the spindown ends 21 s after the request
    TrainerWorld w({spec});
    auto connection = w.connect();
    ASSERT_TRUE(connection);
    LogCapture log;
    const size_t before = backend().server.requests().size();
    auto calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
        std::make_shared<VLBikePowerConnectionTrainerLink>(connection));
    w.spindown(*calibrator);
    EXPECT_EQ(backend().server.requests().size(), before);
    EXPECT_TRUE(
        log.says("Spindown result held until the trainer's product id and hardware "
                 "version are known."));
    EXPECT_FALSE(log.says("not sent to the backend"));

    w.runtime.advanceSeconds(5);  // the device-info record arrives
    w.runtime.runUntilIdle();
    auto requests = backend().server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    auto record = nlohmann::json::parse(requests.back().body);
    EXPECT_EQ(record["product_id"], 0x0A0B);
    EXPECT_EQ(record["hardware_version"], 4);
    EXPECT_EQ(record["serial_number"], "TV-0077");
    w.runtime.advanceSeconds(30);
    w.runtime.runUntilIdle();
    EXPECT_EQ(backend().server.requests().size(), before + 1);
}

// One calibrator, two trainers one after the other: each record names the trainer its
// calibration ran on.
TEST(TrainerIdentity, ARecordNamesTheTrainerItsCalibrationRanOn) {
    TrainerSpec first;
    TrainerSpec second;
    second.identifier = "6C2F3D4E-5B60-4F71-9082-A3B4C5D6E7F8";
    second.name = "Tornvale T5";
    second.serial = "TV-0512";
    second.firmware = "3.0.1";
    second.productID = 0x0C0D;
    second.hardware = 6;
    TrainerWorld w({first, second});
    auto one = w.connect(first.identifier);
    auto two = w.connect(second.identifier);
    ASSERT_TRUE(one && two);
    const size_t before = backend().server.requests().size();
    auto calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
        std::make_shared<VLBikePowerConnectionTrainerLink>(one));
    w.spindown(*calibrator);
    calibrator->setBikePowerConnection(std::make_shared<VLBikePowerConnectionTrainerLink>(two));
    w.spindown(*calibrator);

    auto requests = backend().server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    auto a = nlohmann::json::parse(requests[before].body);
    auto b = nlohmann::json::parse(requests[before + 1].body);
    EXPECT_EQ(a["product_id"], 0x0A0B);
    EXPECT_EQ(a["serial_number"], "TV-0077");
    EXPECT_EQ(b["product_id"], 0x0C0D);
    EXPECT_EQ(b["hardware_version"], 6);
    EXPECT_EQ(b["serial_number"], "TV-0512");
    EXPECT_EQ(b["firmware_version"], "3.0.1");
    EXPECT_EQ(calibrator->calibrationMetaDataDeviceSerialNumber(), "TV-0512");
}

// A record whose trainer does not tell its identity in time is given up, and the log says why:
// the trainer stays silent for the device time-out, its link ends (the application disconnects,
// the radio goes off, the process's connector is torn down), or its device-info request is
// refused or can never be answered. Nothing goes out later, and the
// record no longer holds the trainer's link.
TEST(TrainerIdentity, ARecordWhoseIdentityDoesNotComeInTimeIsGivenUpAndSaysWhy) {
    using Action = std::function<void(TrainerWorld&, VLBikePowerConnection&)>;
    struct Case {
        const char* name;
        std::function<void(TrainerSpec&)> trainer;
        Action meanwhile;
        const char* why;
        bool sharedConnector = false;
    };
    auto silent = [](TrainerSpec& t) { t.infoAfter = 1h; };
    auto nothing = [](TrainerWorld&, VLBikePowerConnection&) {};
    const Case cases[] = {
        {"the trainer stays silent", silent,
         [](TrainerWorld& w, VLBikePowerConnection&) { w.runtime.advanceSeconds(10); },
         "no answer within 10 s"},
        {"the application disconnects", silent,
         [](TrainerWorld&, VLBikePowerConnection& c) { c.disconnect(); }, "its link ended"},
        {"the radio goes off", silent,
         [](TrainerWorld& w, VLBikePowerConnection&) { w.connector->enableBTLE(false); },
         "its link ended"},
        {"the connector is torn down", silent,
         [](TrainerWorld& w, VLBikePowerConnection&) {
             w.connector.reset();
             VLHardwareConnector::resetSharedConnector();
         },
         "its link ended", true},
        {"the request is refused", [](TrainerSpec& t) { t.firmwareTakesWrites = false; }, nothing,
         "the trainer did not tell them"},
        {"the reply cannot arrive", [](TrainerSpec& t) { t.firmwareIndicates = false; }, nothing,
         "the trainer did not tell them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerSpec spec;
        c.trainer(spec);
        TrainerWorld w({spec}, c.sharedConnector);
        auto connection = w.connect();
        ASSERT_TRUE(connection);
        LogCapture log;
        const size_t before = backend().server.requests().size();
        auto link = std::make_shared<VLBikePowerConnectionTrainerLink>(connection);
        std::weak_ptr<VLBikePowerConnectionTrainerLink> heldLink = link;
        auto calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(link);
        link.reset();
        w.spindown(*calibrator);
        calibrator.reset();

        c.meanwhile(w, *connection);
        w.runtime.runUntilIdle();
        EXPECT_TRUE(
            log.says("Spindown result not sent to the backend: the trainer's product id "
                     "and hardware version are not known (" +
                     std::string(c.why) + ")."));
        EXPECT_TRUE(heldLink.expired());
        w.runtime.advanceSeconds(60);
        w.runtime.runUntilIdle();
        EXPECT_EQ(backend().server.requests().size(), before);
    }
}

// Two trainers calibrated at once, each by its own calibrator: each calibration ends with its own
// trainer's result and goes to the backend under that trainer's serial number. A trainer that
// refuses its spindown fails only its own calibration.
TEST(TwoTrainers, EachCalibrationTakesOnlyItsOwnTrainersAnswers) {
    struct Recorder : VLBikeTrainerSpindownCalibratorDelegate {
        std::vector<std::string> ends;
        void bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(
            VLBikeTrainerSpindownCalibrator&, const VLError& error) override {
            ends.push_back("failed " + std::to_string(error.code));
        }
        void bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(
            VLBikeTrainerSpindownCalibrator&, const VLSpindownResultPtr& result,
            const std::optional<VLError>&) override {
            char line[32];
            std::snprintf(line, sizeof line, "finished %.1f", result->spindownTime);
            ends.push_back(line);
        }
    };
    struct Case {
        const char* name;
        std::optional<uint16_t> secondSpindown;
        std::vector<std::string> firstEnds, secondEnds;
        std::vector<std::string> serials;  // of the records sent
    };
    const Case cases[] = {
        {"both spin down", 12500, {"finished 14.2"}, {"finished 12.5"}, {"TV-0077", "TV-0512"}},
        {"the second refuses", std::nullopt, {"finished 14.2"}, {"failed 6"}, {"TV-0077"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerSpec first;
        TrainerSpec second;
        second.identifier = "6C2F3D4E-5B60-4F71-9082-A3B4C5D6E7F8";
        second.name = "Tornvale T5";
        second.serial = "TV-0512";
        second.productID = 0x0C0D;
        second.spindownMillis = c.secondSpindown;
        TrainerWorld w({first, second});
        auto one = w.connect(first.identifier);
        auto two = w.connect(second.identifier);
        ASSERT_TRUE(one && two);
        const size_t before = backend().server.requests().size();
        auto calibratorOne = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
            std::make_shared<VLBikePowerConnectionTrainerLink>(one));
        auto calibratorTwo = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
            std::make_shared<VLBikePowerConnectionTrainerLink>(two));
        auto recordOne = std::make_shared<Recorder>();
        auto recordTwo = std::make_shared<Recorder>();
        calibratorOne->setDelegate(recordOne);
        calibratorTwo->setDelegate(recordTwo);
        ASSERT_TRUE(calibratorTwo->startSystemDragSpindown());
        ASSERT_TRUE(calibratorOne->startSystemDragSpindown());
        w.runtime.advanceSeconds(16);
        w.runtime.runUntilIdle();
        EXPECT_EQ(recordOne->ends, c.firstEnds);
        EXPECT_EQ(recordTwo->ends, c.secondEnds);
        auto requests = backend().server.requests();
        std::vector<std::string> serials;
        for (size_t i = before; i < requests.size(); ++i) {
            auto record = nlohmann::json::parse(requests[i].body);
            serials.push_back(record["serial_number"]);
            EXPECT_NEAR(record["spindown_time"].get<double>(),
                        record["serial_number"] == "TV-0077" ? 14.2 : 12.5, 1e-3);
        }
        std::sort(serials.begin(), serials.end());
        EXPECT_EQ(serials, c.serials);
    }
}
