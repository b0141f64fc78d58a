// A handlebar display end to end, on the simulated radio and the manual clock: the display of
// sim/ble/worlds/glanx-display.json (firmware service with the connection control point,
// display service) is found through the hardware connector, connected, confirms the
// application, takes its configuration, then live values and a page change; after a link loss
// it counts as connected again only once it has confirmed the application anew.

#include <gtest/gtest.h>

#include <filesystem>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "VLConnector/display/service/VLDisplayConnection.h"
#include "VLConnector/display/service/tests/DisplayTestSupport.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/sensors/VLSensorServiceRegistration.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/WorldFile.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;

namespace {

constexpr const char* kDisplay = "7A3E5C10-4B2D-4F6A-8E91-0C2D3E4F5A60";

const char* const kRideScreen = R"({"pages": [
  {"key": "ride", "elements": [
    {"type": "string", "key": "label", "frame": [0, 4, 128, 25], "font": "System19",
     "align": "Center", "value": "SPEED", "constant": true},
    {"type": "string", "key": "speed", "frame": [0, 40, 128, 48], "font": "System48",
     "align": "Center", "value": "0"}]},
  {"key": "climb", "elements": [
    {"type": "string", "key": "grade", "frame": [0, 40, 128, 48], "font": "System48",
     "align": "Center", "value": "0"}]}]})";

// The application: hears the connector, the connection and the display.
struct Application : VLHardwareConnectorDelegate,
                     VLSensorConnectionDelegate,
                     VLDisplayConnectionDelegate {
    std::shared_ptr<sim::ble::World> world;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<VLSensorConnection>> connected;
    // Handshake requests the display had received when each "connected" status arrived.
    std::vector<size_t> confirmationsAtConnected;

    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>& c) override {
        connected.push_back(c);
    }
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>&,
                                VLSensorConnectionStatus status) override {
        log.push_back("status " + std::to_string(status));
        if (status == VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
            size_t confirmations = 0;
            for (const auto& w : world->writes())
                if (VLUUIDServices::shortUUID(w.characteristic) == 0xE009 && !w.value.empty() &&
                    w.value[0] == 0x06)
                    ++confirmations;
            confirmationsAtConnected.push_back(confirmations);
        }
    }

    bool respondsTo(VLDisplayConnectionOperation) const override { return true; }
    std::shared_ptr<VLDisplayConfiguration> configurationForDisplayConnection(
        const Connection&) override {
        log.push_back("configuration asked");
        return VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(kRideScreen));
    }
    void displayConnectionVisablePageChanged(const Connection&, const std::string& key) override {
        log.push_back("page " + key);
    }
    void displayConnectionDidStartConfigurationLoading(const Connection&) override {
        log.push_back("start");
    }
    void displayConnectionDidProgressConfigurationLoading(const Connection&, float p) override {
        if (log.back() != "progress")
            log.push_back("progress");
    }
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
        log.push_back("finish");
    }
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                               const VLError& e) override {
        log.push_back("fail " + e.domain);
    }
};

struct DisplayScenario : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world;
    std::shared_ptr<Application> app = std::make_shared<Application>();
    std::shared_ptr<VLHardwareConnector> connector;

    void SetUp() override {
        VLDeviceInformationBTLE::install();
        VLRegisterSensorServiceProcessors();
        VLRegisterFirmwareServiceProcessor();
        VLDisplayConnection::registerProfile();
        std::string error;
        world = sim::ble::loadWorldFile(DISPLAY_WORLD_FILE, &error);
        ASSERT_TRUE(world) << error;
        app->world = world;
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        connector = VLHardwareConnector::create(parts);
        connector->setDelegate(app);
        ASSERT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
    }
    void TearDown() override {
        if (connector) {
            connector->enableBTLE(false);
            runtime.runUntilIdle();
        }
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
    }

    // Requests the display with the application as its delegates, and gives it 5 s to connect.
    std::shared_ptr<VLDisplayConnection> requestDisplay() {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_DISPLAY);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        VLError error;
        auto connection = std::dynamic_pointer_cast<VLDisplayConnection>(
            connector->requestSensorConnection(params, 0, &error));
        EXPECT_TRUE(connection) << error.text;
        if (!connection)
            return nullptr;
        connection->setDelegate(app);
        connection->setDisplayConnectionDelegate(app);
        runtime.advanceSeconds(5);
        return connection;
    }

    // What the display received on a characteristic since the last call for it.
    std::vector<Bytes> received(uint16_t number) {
        std::vector<Bytes> all;
        for (const auto& w : world->writes())
            if (VLUUIDServices::shortUUID(w.characteristic) == number)
                all.push_back(w.value);
        size_t& seen = seen_[number];
        std::vector<Bytes> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return out;
    }
    std::map<uint16_t, size_t> seen_;
};

std::vector<uint8_t> opcodes(const std::vector<Bytes>& packets) {
    std::vector<uint8_t> out;
    for (const auto& p : packets)
        if (!p.empty() && (out.empty() || out.back() != p[0]))
            out.push_back(p[0]);
    return out;
}

}  // namespace

TEST_F(DisplayScenario, FoundConfirmedConfiguredThenLiveValuesAndAPageChange) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);

    // Found and connected, once the display accepted this application.
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(app->connected.size(), 1u);
    EXPECT_EQ(connection->deviceUUIDString(), kDisplay);
    EXPECT_EQ(app->confirmationsAtConnected, std::vector<size_t>{1});
    EXPECT_EQ(opcodes(received(0xE009)), (std::vector<uint8_t>{0x02, 0x03, 0x04, 0x05, 0x06}));
    auto service =
        std::dynamic_pointer_cast<VLBTLEDisplayGLANXService>(connection->displayService());
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->connectionConfirmed());
    EXPECT_EQ(service->sensorSubType(), VL_SENSOR_SUBTYPE_GLANX);
    EXPECT_TRUE(service->firmwareUpdateService());

    // Configured: the display's old image deleted at confirmation, then the application's image
    // uploaded (digest check, init, data packets, end) and confirmed by the display.
    auto upload = received(0xE007);
    EXPECT_EQ(opcodes(upload), (std::vector<uint8_t>{0x0C, 0x0A, 0x03, 0x05, 0x07}));
    size_t dataPackets =
        std::count_if(upload.begin(), upload.end(), [](const Bytes& p) { return p[0] == 0x05; });
    EXPECT_GE(dataPackets, 3u);
    EXPECT_EQ(app->log, (std::vector<std::string>{"status 1", "status 2", "configuration asked",
                                                  "start", "progress", "finish", "page ride"}));
    // The display control point: versions asked when it is bound; clock, sleep setting and
    // notification display once confirmed; the notification counts after the upload.
    EXPECT_EQ(opcodes(received(0xE006)), (std::vector<uint8_t>{0x0C, 0x07, 0x10, 0x14, 0x13}));
    EXPECT_TRUE(service->deviceConfigReady());
    EXPECT_EQ(connection->currentPageKey(), "ride");

    // Live values of the page shown go out at once.
    auto config = service->configuration();
    uint8_t speed = config->elementsForKey("speed").at(0)->binaryKey();
    EXPECT_TRUE(connection->setValueForElementWithKey("27", "speed"));
    EXPECT_TRUE(connection->setValueForElementWithKey("4", "grade"));  // not shown yet: waits
    runtime.advanceSeconds(0.5);
    EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x00, 0x01, speed, 0x0A, 27}}));

    // The page change: the display shows "climb" and its waiting value follows.
    app->log.clear();
    EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    runtime.advanceSeconds(0.5);
    EXPECT_EQ(received(0xE006), (std::vector<Bytes>{{0x03, 0x01, 0x00}}));
    EXPECT_EQ(app->log, std::vector<std::string>{"page climb"});
    uint8_t grade = config->elementsForKey("grade").at(0)->binaryKey();
    EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x01, 0x01, grade, 0x0A, 4}}));

    // A link loss: connected again only after a new confirmation; the configuration goes up
    // again and the page shown before is restored.
    app->log.clear();
    world->dropLink(kDisplay);
    runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->confirmationsAtConnected, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(opcodes(received(0xE009)), (std::vector<uint8_t>{0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(opcodes(received(0xE007)), (std::vector<uint8_t>{0x0A, 0x03, 0x05, 0x07}));
    auto restored = received(0xE006);
    EXPECT_NE(std::find(restored.begin(), restored.end(), Bytes{0x03, 0x01, 0x00}), restored.end());
    EXPECT_EQ(app->log.front(), "status 3");
    EXPECT_EQ(connection->currentPageKey(), "climb");

    connection->disconnect();
    runtime.advanceSeconds(2);
}

namespace {

// The image the display should hold: the ride screen with the given live values in it.
std::vector<uint8_t> rideScreenImage(const std::string& speed, const std::string& grade) {
    auto json = VLJson::parse(kRideScreen);
    json["pages"][0]["elements"][1]["value"] = speed;
    json["pages"][1]["elements"][0]["value"] = grade;
    return VLDisplayConfiguration::instanceFromDictionary(json)
        ->binaryRepresentationForVersion(3)
        .value();
}

// The bytes an upload carried: the payloads of its data packets (digest first, then image).
std::vector<uint8_t> uploadedBytes(const std::vector<Bytes>& packets) {
    std::vector<uint8_t> bytes;
    for (const auto& p : packets)
        if (p.size() > 2 && p[0] == 0x05)
            bytes.insert(bytes.end(), p.begin() + 2, p.end());
    return bytes;
}

bool endsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail) {
    return bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), bytes.end() - std::ptrdiff_t(tail.size()));
}

}  // namespace

// Whichever of the display's two services the device object meets first, the values the
// application set before and during a link drop are on the display after the reconnection.
class DisplayReconnection : public DisplayScenario, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DisplayScenario::SetUp();
        if (GetParam()) {
            // The display service before the firmware service.
            auto spec = world->peripheral(kDisplay).value();
            auto display = std::find_if(spec.services.begin(), spec.services.end(), [](auto& s) {
                return VLUUIDServices::shortUUID(s.uuid) == 0xEE02;
            });
            ASSERT_NE(display, spec.services.end());
            std::rotate(spec.services.begin(), display, display + 1);
            world->addPeripheral(spec);
        }
    }
};

TEST_P(DisplayReconnection, ValuesSetBeforeAndDuringALinkDropSurviveIt) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto service =
        std::dynamic_pointer_cast<VLBTLEDisplayGLANXService>(connection->displayService());
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->deviceConfigReady());
    EXPECT_TRUE(endsWith(uploadedBytes(received(0xE007)), rideScreenImage("0", "0")));

    // 27 reaches the display live; then the link drops and 6 is set while it is down.
    ASSERT_TRUE(connection->setValueForElementWithKey("27", "speed"));
    runtime.advanceSeconds(0.5);
    uint8_t speed = service->configuration()->elementsForKey("speed").at(0)->binaryKey();
    EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x00, 0x01, speed, 0x0A, 27}}));
    world->dropLink(kDisplay);
    runtime.runUntilIdle();
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    EXPECT_TRUE(connection->setValueForElementWithKey("6", "grade"));

    // Connected again: the image uploaded anew holds both values, and the page shown before
    // is restored.
    runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_TRUE(service->deviceConfigReady());
    auto again = received(0xE007);
    EXPECT_EQ(opcodes(again).front(), 0x0A);
    EXPECT_TRUE(endsWith(uploadedBytes(again), rideScreenImage("27", "6")));
    EXPECT_EQ(connection->currentPageKey(), "ride");

    // The display keeps them: a later change of the other page goes live on top of them, and
    // showing that page sends what is still waiting, never the old values.
    EXPECT_TRUE(connection->setValueForElementWithKey("7", "grade"));
    EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    runtime.advanceSeconds(0.5);
    uint8_t grade = service->configuration()->elementsForKey("grade").at(0)->binaryKey();
    EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x01, 0x01, grade, 0x0A, 7}}));
    // After a second drop the display gets the newest values once more.
    world->dropLink(kDisplay);
    runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_TRUE(endsWith(uploadedBytes(received(0xE007)), rideScreenImage("27", "7")));

    connection->disconnect();
    runtime.advanceSeconds(2);
}

INSTANTIATE_TEST_SUITE_P(ServiceOrder, DisplayReconnection, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "DisplayServiceFirst" : "FirmwareServiceFirst";
                         });
