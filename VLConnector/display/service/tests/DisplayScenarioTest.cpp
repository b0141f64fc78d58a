// A handlebar display end to end, on the simulated radio and the manual clock: the simulated
// display (firmware service with the connection control point, display service) is found through
// the hardware connector, connected, confirms the application, takes its configuration, then live
// values and a page change; after a link loss it counts as connected again only once it has
// confirmed the application anew. A screen it cannot take, an upload it stops answering and a
// hidden group all leave it showing what the application and the preview expect.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/display/render/VLDisplayPageView.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "VLConnector/display/service/VLDisplayConnection.h"
#include "VLConnector/display/service/tests/DisplayTestSupport.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/sensors/VLSensorServiceRegistration.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/SimDisplay.h"

using namespace std::chrono_literals;
using displaytest::lastLoading;
using platform::ble::Bytes;
using sim::ble::SimDisplay;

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
    // Whether it answers the connection's request for its configuration (an optional
    // operation); and what it does on hearing a status.
    bool answersConfigurationRequest = true;
    std::function<void(const std::shared_ptr<VLSensorConnection>&, VLSensorConnectionStatus)>
        onStatus;
    // What it does on hearing that a load failed.
    std::function<void(const Connection&, const VLError&)> onFail;

    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>& c) override {
        connected.push_back(c);
    }
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>& c,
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
        if (onStatus)
            onStatus(c, status);
    }

    void connectionRejectedByDeviceNamed(const std::shared_ptr<VLSensorConnection>&,
                                         const std::optional<std::string>& deviceName,
                                         const std::optional<std::string>& appName) override {
        log.push_back("rejected");
        rejectedBy.emplace_back(deviceName, appName);
    }
    // The device and the other application each rejection named.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rejectedBy;

    bool respondsTo(VLDisplayConnectionOperation op) const override {
        return answersConfigurationRequest ||
               op != VLDisplayConnectionOperation::configurationForDisplayConnection;
    }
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
        if (log.empty() || log.back() != "progress")
            log.push_back("progress");
    }
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
        log.push_back("finish");
    }
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection& c,
                                                               const VLError& e) override {
        log.push_back("fail " + e.domain + " " + std::to_string(e.code));
        errors.push_back(e.text);
        if (onFail)
            onFail(c, e);
    }
    std::vector<std::string> errors;
    // The page the display answered each page request with (none: no page of that key).
    std::vector<std::optional<std::string>> pageAnswers;
    void displayConnectionDidRespondPageVisableWithKey(
        const Connection&, const std::optional<std::string>& key) override {
        pageAnswers.push_back(key);
    }
    // The setting answers the display gave, in order.
    std::vector<std::string> settingAnswers;
    void displayConnectionDidRespondBacklightOn(const Connection&, bool on) override {
        settingAnswers.push_back(std::string("backlight ") + (on ? "on" : "off"));
    }
    void displayConnectionDidRespondDisplayInverted(const Connection&, bool inverted) override {
        settingAnswers.push_back(std::string("inverted ") + (inverted ? "yes" : "no"));
    }
    void displayConnectionDidRespondShouldSleepOnDisconnect(const Connection&,
                                                            bool sleep) override {
        settingAnswers.push_back(std::string("sleep ") + (sleep ? "yes" : "no"));
    }
    void displayConnectionDidRespondDate(const Connection&, std::optional<VLDisplayDate>,
                                         std::optional<VLDisplayTimeZone>) override {
        settingAnswers.push_back("date");
    }
    void displayConnectionDidRespondNotificationDisplay(const Connection&, bool on) override {
        settingAnswers.push_back(std::string("notifications ") + (on ? "on" : "off"));
    }
};

struct DisplayScenario : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world;
    std::shared_ptr<SimDisplay> display = SimDisplay::create(kDisplay);
    std::shared_ptr<Application> app = std::make_shared<Application>();
    std::shared_ptr<VLHardwareConnector> connector;

    void SetUp() override {
        VLDeviceInformationBTLE::install();
        VLRegisterSensorServiceProcessors();
        VLRegisterFirmwareServiceProcessor();
        VLDisplayConnection::registerProfile();
        world = sim::ble::World::create();
        world->addPeripheral(display->spec());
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

    // The connection's element `key` as the display shows it; none when the display holds none.
    std::optional<SimDisplay::Element> shownElement(const VLDisplayConnection& connection,
                                                    const std::string& key) {
        auto image = display->image();
        auto configuration = serviceOf(connection)->configuration();
        if (!image || !configuration)
            return std::nullopt;
        for (const auto& page : configuration->pages())
            for (const auto& element : page->elements())
                if (element->key() == key)
                    if (const auto* shown = image->page(page->binaryKey()))
                        for (const auto& e : shown->elements)
                            if (e.key == element->binaryKey())
                                return e;
        return std::nullopt;
    }
    // The text the display shows for the connection's element `key`; "" when it holds none.
    std::string displayShows(const VLDisplayConnection& connection, const std::string& key) {
        auto shown = shownElement(connection, key);
        return shown ? shown->text : "";
    }
    // The speed element as the display shows it: its text, "hidden", or "none" (not held).
    std::string speedAsShown(const VLDisplayConnection& connection) {
        auto speed = shownElement(connection, "speed");
        return !speed ? std::string("none") : speed->hidden ? std::string("hidden") : speed->text;
    }

    // Requests the display with the application as its delegates, and gives it 5 s to connect.
    std::shared_ptr<VLDisplayConnection> requestDisplay() {
        auto connection = requestDisplayNow();
        runtime.advanceSeconds(5);
        return connection;
    }
    // The same, without giving it any time.
    std::shared_ptr<VLDisplayConnection> requestDisplayNow() {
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
        return connection;
    }

    // The display connected, running the ride screen it asked the application for; none (the
    // test told of it) when that screen did not go up.
    std::shared_ptr<VLDisplayConnection> rideScreenUp() {
        auto connection = requestDisplay();
        if (connection && lastLoading(app->log) != "finish") {
            ADD_FAILURE() << "the ride screen did not go up: " << lastLoading(app->log);
            return nullptr;
        }
        return connection;
    }
    // A completion that adds whether its batch was delivered to `heard`.
    static VLDisplayBatchCompletion toldInto(std::vector<bool>& heard) {
        return [&heard](bool delivered) { heard.push_back(delivered); };
    }
    // A batch of one text of the speed element, closed at once.
    void speedBatch(VLDisplayConnection& connection, const std::string& text,
                    std::vector<bool>& heard) {
        connection.beginUpdates();
        EXPECT_TRUE(connection.setValueForElementWithKey(text, "speed"));
        connection.endUpdatesCompletion(toldInto(heard));
    }
    // A batch of one speed text whose packet is on its way to a display that takes live packets
    // 3 s late; whether the packet was written.
    bool speedBatchOnItsWay(VLDisplayConnection& connection, const std::string& text,
                            std::vector<bool>& heard) {
        display->setHandlesLivePacketsAfter(3s);
        received(0xE007);
        speedBatch(connection, text, heard);
        runtime.advanceSeconds(0.2);
        return !received(0xE007).empty();
    }
    // Two texts of `key`, each in a packet of its own on its way to a display that takes live
    // packets 3 s late: as many as the library has on their way at once. Whether both went.
    bool twoPacketsOnTheirWay(VLDisplayConnection& connection, const std::string& key,
                              const std::string& first, const std::string& second) {
        display->setHandlesLivePacketsAfter(3s);
        received(0xE007);
        for (const auto& text : {first, second}) {
            EXPECT_TRUE(connection.setValueForElementWithKey(text, key));
            runtime.advanceSeconds(0.2);
        }
        return received(0xE007).size() == 2u;
    }
    // The link drops; whether the connection then counts as interrupted (waiting for the link).
    bool linkDropped(const VLDisplayConnection& connection) {
        world->dropLink(kDisplay);
        runtime.runUntilIdle();
        return connection.connectionStatus() == VL_SENSOR_CONNECTION_STATUS_INTERRUPTED;
    }
    // The link drops and comes back with the display answering late (300 ms); whether the
    // service then sent the sleep flag it holds ("no") as its own request on the new link. The
    // display still answers late when this returns.
    bool serviceSleepFlagSentAfterADrop(const VLDisplayConnection& connection) {
        if (!linkDropped(connection))
            return false;
        display->setAnswering(SimDisplay::Answering::Late, 300ms);
        received(0xE006);
        for (int step = 0; step < 40000; ++step) {
            runtime.advanceSeconds(0.001);
            for (const auto& w : received(0xE006))
                if (w.at(0) == 0x10 && w.size() > 1 && w[1] == 0x00)
                    return true;
        }
        return false;
    }
    // The ride screen up with notifications on (the display took them), then a new link whose
    // display refuses every request, the service's question of its flags among them; none when a
    // step did not come as it should.
    std::shared_ptr<VLDisplayConnection> notificationsOnThenARefusingLink() {
        auto connection = rideScreenUp();
        if (!connection || !connection->setNotificationDisplay(true))
            return nullptr;
        runtime.advanceSeconds(2);
        if (serviceOf(*connection)->notificationDisplayEnabled() != std::optional<bool>(true) ||
            !linkDropped(*connection))
            return nullptr;
        display->setAnswering(SimDisplay::Answering::Refusing);
        runtime.advanceSeconds(15);
        if (connection->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
            return nullptr;
        return connection;
    }
    // 40 s pass: whether the display is connected again then, running a screen of the
    // application's.
    bool upAgainAfter40s(VLDisplayConnection& connection) {
        runtime.advanceSeconds(40);
        return connection.connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED &&
               serviceOf(connection)->deviceConfigReady();
    }
    // Time passes, 50 ms at a time for up to 10 s, until an upload runs: whether one does.
    bool untilUploading(VLDisplayConnection& connection) {
        for (int step = 0; step < 200; ++step) {
            auto service = serviceOf(connection);
            if (service && service->dataTransferCh() && service->dataTransferCh()->isTransferring())
                return true;
            runtime.advanceSeconds(0.05);
        }
        return false;
    }
    // The application ends its connection; the display service's goodbye goes out.
    void endConnection(VLDisplayConnection& connection) {
        connection.disconnect();
        runtime.advanceSeconds(2);
    }

    // The display changes (its firmware was updated, say); its link stays as it is.
    void changeDisplay(const std::function<void(sim::ble::PeripheralSpec&)>& change) {
        auto spec = world->peripheral(kDisplay).value();
        change(spec);
        world->addPeripheral(spec);
    }
    std::shared_ptr<VLBTLEDisplayGLANXService> serviceOf(const VLDisplayConnection& connection) {
        return std::dynamic_pointer_cast<VLBTLEDisplayGLANXService>(connection.displayService());
    }
    // Whether a value set now reaches the display at once: the display runs the ride screen,
    // shows its first page and takes live values.
    void expectSpeedGoesOutLive(VLDisplayConnection& connection, const std::string& value) {
        received(0xE007);
        ASSERT_TRUE(connection.setValueForElementWithKey(value, "speed"));
        runtime.advanceSeconds(0.5);
        auto service = serviceOf(connection);
        ASSERT_TRUE(service && service->configuration());
        auto speed = service->configuration()->elementsForKey("speed");
        ASSERT_EQ(speed.size(), 1u);
        EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x00, 0x01, speed[0]->binaryKey(),
                                                         0x0A, uint8_t(std::stoi(value))}}));
    }

    // The sleep-on-disconnect settings among what the control point received since the last call.
    std::vector<Bytes> sleepSettingsReceived() {
        std::vector<Bytes> sleeps;
        for (const auto& w : received(0xE006))
            if (w.at(0) == 0x10)
                sleeps.push_back(w);
        return sleeps;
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
    // The image the display took last, when it took one since the last call.
    std::optional<Bytes> imageTaken() {
        int taken = display->imagesTaken();
        bool took = taken != imagesSeen_;
        imagesSeen_ = taken;
        return took ? display->lastImageTaken() : std::nullopt;
    }
    int imagesSeen_ = 0;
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

    endConnection(*connection);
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
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage("0", "0"));

    // 27 reaches the display live; then the link drops and 6 is set while it is down.
    ASSERT_TRUE(connection->setValueForElementWithKey("27", "speed"));
    runtime.advanceSeconds(0.5);
    uint8_t speed = service->configuration()->elementsForKey("speed").at(0)->binaryKey();
    EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x00, 0x01, speed, 0x0A, 27}}));
    ASSERT_TRUE(linkDropped(*connection));
    EXPECT_TRUE(connection->setValueForElementWithKey("6", "grade"));

    // Connected again: the image uploaded anew holds both values, and the page shown before
    // is restored.
    runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_TRUE(service->deviceConfigReady());
    auto again = received(0xE007);
    EXPECT_EQ(opcodes(again).front(), 0x0A);
    EXPECT_EQ(imageTaken(), rideScreenImage("27", "6"));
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
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage("27", "7"));

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(ServiceOrder, DisplayReconnection, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "DisplayServiceFirst" : "FirmwareServiceFirst";
                         });

namespace {

// The ride screen with another speed: an image of its own, so that loading it uploads.
std::shared_ptr<VLDisplayConfiguration> rideScreenWith(const std::string& speed) {
    auto json = VLJson::parse(kRideScreen);
    json["pages"][0]["elements"][1]["value"] = speed;
    return VLDisplayConfiguration::instanceFromDictionary(json);
}

// The ride screen with one more element on its first page.
std::shared_ptr<VLDisplayConfiguration> rideScreenAdding(const char* element) {
    auto json = VLJson::parse(kRideScreen);
    json["pages"][0]["elements"].push_back(VLJson::parse(element));
    return VLDisplayConfiguration::instanceFromDictionary(json);
}

// Screens the display's image cannot carry, and what the refusal says.
struct RefusedScreen {
    const char* name;
    const char* element;
    const char* says;
};
const RefusedScreen kRefusedScreens[] = {
    {"TextAtY300", R"({"type": "string", "key": "deep", "frame": [0, 300, 64, 20], "value": "x"})",
     "element 'deep' on page 'ride': y 300 is beyond the frame field's 0 to 255"},
    {"FrameOfThreeNumbers", R"({"type": "rect", "key": "bar", "frame": [0, 40, 128]})",
     "element 'bar' on page 'ride': the frame [0,40,128] has 3 entries where x, y, width and "
     "height take 4"},
};

// What the display is doing when the application loads such a screen.
struct Road {
    const char* name;
    std::function<void(DisplayScenario&, VLDisplayConnection&)> before;
};
const Road kRoads[] = {
    {"ConnectedAndIdle", [](DisplayScenario&, VLDisplayConnection&) {}},
    {"WhileAnUploadRuns",
     [](DisplayScenario& t, VLDisplayConnection& connection) {
         connection.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         auto transfer = t.serviceOf(connection)->dataTransferCh();
         ASSERT_TRUE(transfer && transfer->isTransferring());
     }},
    {"WhileTheLinkIsDown",
     [](DisplayScenario& t, VLDisplayConnection& connection) {
         ASSERT_TRUE(t.linkDropped(connection));
     }},
};

size_t countOf(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}

}  // namespace

// A screen the display cannot take changes nothing on the handlebar, whatever the display is
// doing when it is loaded: the application hears at once that it failed, what runs or goes up
// goes on, and the display takes live values again as soon as it can.
class DisplayRefusal : public DisplayScenario,
                       public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(DisplayRefusal, AScreenTheImageCannotCarryIsRefusedAndTheDisplayStaysLive) {
    const auto& road = kRoads[std::get<0>(GetParam())];
    const auto& screen = kRefusedScreens[std::get<1>(GetParam())];
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(serviceOf(*connection)->deviceConfigReady());
    road.before(*this, *connection);
    if (HasFatalFailure())
        return;
    app->log.clear();

    connection->loadConfiguration(rideScreenAdding(screen.element));
    runtime.runUntilIdle();
    ASSERT_EQ(countOf(app->log, "fail com.kestivo.displayConfiguration -6"), 1u);
    EXPECT_NE(app->errors.back().find(screen.says), std::string::npos) << app->errors.back();

    runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // Nothing running was given up for it, and it is not tried again.
    EXPECT_NE(lastLoading(app->log), "start");
    EXPECT_EQ(countOf(app->log, "fail NSCocoaErrorDomain 3072"), 0u);
    EXPECT_EQ(countOf(app->log, "fail com.kestivo.displayConfiguration -6"), 1u);
    auto service = serviceOf(*connection);
    EXPECT_TRUE(service->deviceConfigReady());
    EXPECT_FALSE(service->pendingConfiguration());
    EXPECT_TRUE(service->configuration()->elementsForKey("deep").empty());
    EXPECT_TRUE(service->configuration()->elementsForKey("bar").empty());
    expectSpeedGoesOutLive(*connection, "27");

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Roads, DisplayRefusal,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kRoads)),
                                            ::testing::Range<size_t>(0,
                                                                     std::size(kRefusedScreens))),
                         [](const auto& info) {
                             return std::string(kRoads[std::get<0>(info.param)].name) + "_" +
                                    kRefusedScreens[std::get<1>(info.param)].name;
                         });

TEST_F(DisplayScenario, AScreenRefusedOnlyWhenItGoesUpPutsTheRunningScreenBack) {
    // The display takes image versions 1 and 2, which carry no global strings.
    display->setImageVersions({0x01, 0x02});
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    ASSERT_EQ(service->binaryVersion(), 2);

    // While the link is down the application loads a screen with a global string longer than
    // version 3 can carry; the display comes back taking version 3 as well.
    ASSERT_TRUE(linkDropped(*connection));
    auto json = VLJson::parse(kRideScreen);
    json["strings"] = VLJson::array({{{"key", "title"}, {"value", std::string(300, 'a')}}});
    connection->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(json));
    runtime.runUntilIdle();
    EXPECT_EQ(countOf(app->log, "fail com.kestivo.displayConfiguration -6"), 0u);
    display->setImageVersions({1, 2, 3});
    app->log.clear();
    received(0xE007);
    imageTaken();
    runtime.advanceSeconds(10);

    // Refused as it goes up; the screen the display ran goes up again, in version 3, and
    // takes live values. The application hears the refusal as the last word of its load: the
    // screen it ran before goes back up unheard.
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(countOf(app->log, "fail com.kestivo.displayConfiguration -6"), 1u);
    EXPECT_NE(app->errors.back().find("global string 'title' has a text longer than 255 bytes"),
              std::string::npos)
        << app->errors.back();
    EXPECT_EQ(lastLoading(app->log), "fail com.kestivo.displayConfiguration -6");
    EXPECT_TRUE(service->deviceConfigReady());
    EXPECT_EQ(service->binaryVersion(), 3);
    EXPECT_FALSE(service->configuration()->globalStringForKey("title"));
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage("0", "0"));
    EXPECT_EQ(connection->currentPageKey(), "ride");
    expectSpeedGoesOutLive(*connection, "27");

    endConnection(*connection);
}

TEST_F(DisplayScenario, AnUploadTheDisplayStopsAnsweringFailsAndIsTriedAgain) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    // The display takes the start of an upload, then answers no data packet; the link stays.
    auto stopAnswering = [&] { display->failUploads(SimDisplay::UploadEnd::DataUnanswered, true); };
    auto answerAgain = [&] { display->failUploads(std::nullopt); };
    const std::vector<std::string> stalled{"start", "progress"};
    const std::vector<std::string> failed{"start", "progress", "fail CBErrorDomain 0"};

    // Each packet waits 20 s for its answer; then the upload ends as failed.
    stopAnswering();
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("1"));
    runtime.advanceSeconds(19);
    EXPECT_EQ(app->log, stalled);
    runtime.advanceSeconds(300);
    EXPECT_EQ(app->log, failed);
    EXPECT_FALSE(service->deviceConfigReady());
    EXPECT_FALSE(service->dataTransferCh()->isTransferring());
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // The screen it ran did not go back up either (its data packets went unanswered as well):
    // the display shows no screen of the application's, so values are refused, not kept.
    received(0xE007);
    EXPECT_FALSE(connection->setValueForElementWithKey("33", "speed"));
    runtime.advanceSeconds(60);
    EXPECT_TRUE(received(0xE007).empty());

    // The next load tries again.
    answerAgain();
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("1"));
    runtime.advanceSeconds(5);
    EXPECT_EQ(lastLoading(app->log), "finish");
    expectSpeedGoesOutLive(*connection, "28");

    // So does the next connection.
    stopAnswering();
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("2"));
    runtime.advanceSeconds(300);
    EXPECT_EQ(app->log, failed);
    answerAgain();
    world->dropLink(kDisplay);
    runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(lastLoading(app->log), "finish");
    EXPECT_TRUE(service->deviceConfigReady());
    expectSpeedGoesOutLive(*connection, "29");

    // A screen loaded while the running one goes back up after a failure takes its place once
    // that upload is cancelled; the application hears of its own loads only.
    stopAnswering();
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("3"));
    runtime.advanceSeconds(21);
    EXPECT_EQ(app->log, failed);
    ASSERT_TRUE(service->dataTransferCh()->isTransferring());
    answerAgain();
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("4"));
    runtime.advanceSeconds(25);
    EXPECT_EQ(countOf(app->log, "start"), 1u);
    EXPECT_EQ(countOf(app->log, "fail NSCocoaErrorDomain 3072"), 0u);
    EXPECT_EQ(lastLoading(app->log), "finish");
    expectSpeedGoesOutLive(*connection, "30");

    endConnection(*connection);
}

namespace {

// A ride page with an alert over it, kept hidden in a group until the application shows it.
const char* const kAlertScreen = R"({"pages": [{"key": "ride", "elements": [
  {"type": "string", "key": "title", "frame": [0, 4, 128, 25], "font": "System19",
   "align": "Center", "value": "Ride"},
  {"type": "group", "key": "alert", "hidden": true, "elements": [
    {"type": "rect", "key": "box", "frame": [0, 40, 128, 60], "color": "Black",
     "fillColor": "Black"},
    {"type": "string", "key": "stop", "frame": [0, 46, 128, 48], "font": "System48",
     "align": "Center", "color": "White", "value": "STOP"}]}]}]})";

// The same page without the group, its two elements hidden or shown on their own.
std::shared_ptr<VLDisplayConfiguration> alertScreenWithoutGroup(bool alertHidden) {
    auto json = VLJson::parse(kAlertScreen);
    auto& elements = json["pages"][0]["elements"];
    VLJson group = elements[1];
    elements.erase(1);
    for (auto child : group["elements"]) {
        child["hidden"] = alertHidden;
        elements.push_back(child);
    }
    return VLDisplayConfiguration::instanceFromDictionary(json);
}

std::vector<uint8_t> previewOf(const VLDisplayConfiguration& configuration) {
    auto image = VLDisplayPageView::imageWithPage(*configuration.pageForKey("ride"), 5, false);
    return image ? image->pixels() : std::vector<uint8_t>{};
}

}  // namespace

TEST_F(DisplayScenario, AHiddenGroupIsHiddenOnTheDisplayAsInThePreviewAndShownByItsKey) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    received(0xE007);
    imageTaken();
    auto alertScreen = VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(kAlertScreen));
    connection->loadConfiguration(alertScreen);
    runtime.advanceSeconds(5);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    ASSERT_EQ(connection->currentPageKey(), "ride");

    // The display receives the page as it would without the group, its elements hidden, and
    // so shows what the preview shows: "Ride" alone.
    auto hidden = alertScreenWithoutGroup(true);
    received(0xE007);
    EXPECT_EQ(imageTaken(), hidden->binaryRepresentationForVersion(3).value());
    auto preview = previewOf(*alertScreen);
    ASSERT_FALSE(preview.empty());
    EXPECT_EQ(preview, previewOf(*hidden));
    EXPECT_NE(preview, previewOf(*alertScreenWithoutGroup(false)));

    // The group's key shows and hides its elements; an element of a hidden group that is
    // shown on its own stays hidden, as the preview leaves it out.
    auto config = service->configuration();
    uint8_t box = config->elementsForKey("alert.box").at(0)->binaryKey();
    uint8_t stop = config->elementsForKey("alert.stop").at(0)->binaryKey();
    EXPECT_TRUE(connection->setHiddenForElementWithKey(false, "alert"));
    runtime.advanceSeconds(0.5);
    EXPECT_EQ(received(0xE007),
              (std::vector<Bytes>{{0x0B, 0x00, 0x02, box, 0x09, 0x00, stop, 0x09, 0x00}}));
    EXPECT_TRUE(connection->setHiddenForElementWithKey(true, "alert"));
    runtime.advanceSeconds(0.5);
    EXPECT_EQ(received(0xE007),
              (std::vector<Bytes>{{0x0B, 0x00, 0x02, box, 0x09, 0x01, stop, 0x09, 0x01}}));
    EXPECT_TRUE(connection->setHiddenForElementWithKey(false, "alert.stop"));
    runtime.advanceSeconds(0.5);
    EXPECT_EQ(received(0xE007), (std::vector<Bytes>{{0x0B, 0x00, 0x01, stop, 0x09, 0x01}}));
    EXPECT_FALSE(connection->setHiddenForElementWithKey(false, "warning"));

    endConnection(*connection);
}

// A batch shows the alert group while packets to a display slow to take them are on their way,
// so its change waits in the queue; another batch, opened then, hides the group again. The
// waiting change goes out as it was asked: the display shows the alert until the later batch
// closes, and the earlier batch is told delivered once it shows it.
TEST_F(DisplayScenario, AGroupHiddenInAnOpenBatchWaitsForItsClose) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(
        VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(kAlertScreen)));
    runtime.advanceSeconds(5);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    const uint8_t stop = service->configuration()->elementsForKey("alert.stop").at(0)->binaryKey();
    auto stopShown = [&]() -> std::optional<bool> {
        auto image = display->image();
        const auto* page = image ? image->page(0) : nullptr;
        if (page)
            for (const auto& e : page->elements)
                if (e.key == stop)
                    return !e.hidden;
        return std::nullopt;
    };
    ASSERT_EQ(stopShown(), false);
    ASSERT_TRUE(twoPacketsOnTheirWay(*connection, "title", "Go", "Now"));

    std::vector<bool> heard;
    connection->beginUpdates();
    EXPECT_TRUE(connection->setHiddenForElementWithKey(false, "alert"));
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(0.2);
    ASSERT_TRUE(received(0xE007).empty());
    connection->beginUpdates();
    EXPECT_TRUE(connection->setHiddenForElementWithKey(true, "alert"));
    runtime.advanceSeconds(12);
    EXPECT_EQ(stopShown(), true);
    EXPECT_EQ(heard, std::vector<bool>{true});

    connection->endUpdates();
    runtime.advanceSeconds(5);
    EXPECT_EQ(stopShown(), false);

    endConnection(*connection);
}

TEST_F(DisplayScenario, ALinkDropWhileAPacketWaitsLeavesOneFailureAndNoStaleOne) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    // The display answers no data packet; 10 s into the wait for one, the link drops and
    // comes back at once.
    display->failUploads(SimDisplay::UploadEnd::DataUnanswered, true);
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("1"));
    runtime.advanceSeconds(10);
    world->dropLink(kDisplay);
    runtime.advanceSeconds(5);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // The upload the application heard start goes on after the drop: it starts once.
    ASSERT_EQ(countOf(app->log, "start"), 1u);

    // The upload cut by the drop tells nothing when its wait would have ended; the upload
    // after the drop fails once, 20 s after its own packet.
    runtime.advanceSeconds(10);
    EXPECT_EQ(countOf(app->log, "fail CBErrorDomain 0"), 0u);
    runtime.advanceSeconds(20);
    EXPECT_EQ(countOf(app->log, "fail CBErrorDomain 0"), 1u);
    runtime.advanceSeconds(120);
    EXPECT_EQ(countOf(app->log, "fail CBErrorDomain 0"), 1u);
    EXPECT_EQ(lastLoading(app->log), "fail CBErrorDomain 0");
    EXPECT_FALSE(service->dataTransferCh()->isTransferring());

    endConnection(*connection);
}

namespace {

// What keeps a screen waiting to go up: the link is down, or the running upload is being
// cancelled for it.
const Road kWaitingRoads[] = {
    {"WhileTheLinkIsDown",
     [](DisplayScenario& t, VLDisplayConnection& c) { EXPECT_TRUE(t.linkDropped(c)); }},
    {"WhileTheUploadItReplacesIsCancelled",
     [](DisplayScenario& t, VLDisplayConnection& connection) {
         connection.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
     }},
};

}  // namespace

// The application loads a screen that waits to go up, sets a value on it, then loads a screen
// the image cannot carry: that one is refused, and the waiting one goes up with its value.
class DisplayRefusalBehindAWaitingScreen : public DisplayScenario,
                                           public ::testing::WithParamInterface<size_t> {};

TEST_P(DisplayRefusalBehindAWaitingScreen, TheWaitingScreenGoesUpAsItWas) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    kWaitingRoads[GetParam()].before(*this, *connection);
    if (HasFatalFailure())
        return;
    connection->loadConfiguration(rideScreenWith("5"));
    ASSERT_TRUE(service->pendingConfiguration());
    EXPECT_TRUE(connection->setValueForElementWithKey("33", "speed"));
    runtime.runUntilIdle();
    app->log.clear();

    connection->loadConfiguration(rideScreenAdding(kRefusedScreens[0].element));
    runtime.runUntilIdle();
    EXPECT_EQ(app->log, (std::vector<std::string>{"start", "progress",
                                                  "fail com.kestivo.displayConfiguration -6"}));
    runtime.advanceSeconds(30);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(lastLoading(app->log), "finish");
    EXPECT_TRUE(service->deviceConfigReady());
    EXPECT_FALSE(service->pendingConfiguration());
    EXPECT_TRUE(service->configuration()->elementsForKey("deep").empty());
    auto speed = std::dynamic_pointer_cast<VLDisplayElementString>(
        service->configuration()->elementsForKey("speed").at(0));
    EXPECT_EQ(speed->value(), "33");
    expectSpeedGoesOutLive(*connection, "34");
    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Roads, DisplayRefusalBehindAWaitingScreen,
                         ::testing::Range<size_t>(0, std::size(kWaitingRoads)),
                         [](const auto& info) { return kWaitingRoads[info.param].name; });

namespace {

const char* const kLongNote = R"({"type": "string", "key": "note", "frame": [0, 90, 128, 20],
  "value": "A long note for the rider, far longer than the display has room for once the ride screen is on it, and then a little longer still, for good measure, to be sure."})";

}  // namespace

// An upload that the display does not take, while the link stays up, ends with one failure;
// the screen the display ran goes back up without a word to the application, and takes live
// values again; a value only the failed screen has is refused.
class DisplayUploadWithoutRoom : public DisplayScenario,
                                 public ::testing::WithParamInterface<SimDisplay::UploadEnd> {};

TEST_P(DisplayUploadWithoutRoom, TheRunningScreenGoesBackUpAndTakesLiveValues) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    size_t room = rideScreenImage("0", "0").size() + 40;
    display->setRoomForImages(room, GetParam());
    received(0xE007);
    imageTaken();
    app->log.clear();

    connection->loadConfiguration(rideScreenAdding(kLongNote));
    runtime.advanceSeconds(25);
    const std::vector<std::string> failed{"start", "progress", "fail CBErrorDomain 0"};
    EXPECT_EQ(app->log, failed);
    runtime.advanceSeconds(60);
    EXPECT_EQ(app->log, failed);

    EXPECT_TRUE(service->deviceConfigReady());
    EXPECT_TRUE(service->configuration()->elementsForKey("note").empty());
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage("0", "0"));
    EXPECT_EQ(connection->currentPageKey(), "ride");
    expectSpeedGoesOutLive(*connection, "33");
    EXPECT_FALSE(connection->setValueForElementWithKey("x", "note"));

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Roads, DisplayUploadWithoutRoom,
                         ::testing::Values(SimDisplay::UploadEnd::StartRefused,
                                           SimDisplay::UploadEnd::DataUnanswered,
                                           SimDisplay::UploadEnd::EndRefused),
                         [](const auto& info) { return sim::ble::nameOf(info.param); });

namespace {

// The ride page alone, with a note for the rider: a screen without the climb page.
std::shared_ptr<VLDisplayConfiguration> ridePageWithANote() {
    auto json = VLJson::parse(kRideScreen);
    json["pages"].erase(1);
    json["pages"][0]["elements"].push_back(VLJson::parse(kLongNote));
    return VLDisplayConfiguration::instanceFromDictionary(json);
}

}  // namespace

// While an upload's outcome is unknown the application changes what the display shows; the
// upload then fails, on any of its roads, and the screen the display ran goes back up. Every
// change that screen can show is on it: the application was told YES for each, and a batch of
// them hears that it was delivered. A change only the failed screen could show is refused
// from then on.
class DisplayChangeWhileAnUploadFails
    : public DisplayScenario,
      public ::testing::WithParamInterface<SimDisplay::UploadEnd> {};

TEST_P(DisplayChangeWhileAnUploadFails, ReachesTheScreenThatGoesBackUp) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    expectSpeedGoesOutLive(*connection, "27");
    display->failUploads(GetParam());
    received(0xE007);
    imageTaken();
    app->log.clear();

    connection->loadConfiguration(ridePageWithANote());
    // At once, as the upload starts: on both screens, on the running one only, on the new one
    // only; and a batch.
    EXPECT_TRUE(connection->setValueForElementWithKey("41", "speed"));
    EXPECT_TRUE(connection->setHiddenForElementWithKey(true, "label"));
    EXPECT_TRUE(connection->setValueForElementWithKey("6", "grade"));
    EXPECT_TRUE(connection->setValueForElementWithKey("fine", "note"));
    std::optional<bool> delivered;
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("42", "speed"));
    connection->endUpdatesCompletion([&delivered](bool d) { delivered = d; });
    // A batch still open as the upload fails, with a change only the new screen has.
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("kept", "note"));

    runtime.advanceSeconds(90);
    std::optional<bool> openDelivered;
    connection->endUpdatesCompletion([&openDelivered](bool d) { openDelivered = d; });
    runtime.advanceSeconds(1);
    EXPECT_EQ(openDelivered, std::optional<bool>(false));
    EXPECT_FALSE(display->failsUploads());
    EXPECT_EQ(app->log, (std::vector<std::string>{"start", "progress", "fail CBErrorDomain 0"}));
    ASSERT_TRUE(service->deviceConfigReady());
    EXPECT_TRUE(service->configuration()->elementsForKey("note").empty());
    auto json = VLJson::parse(kRideScreen);
    json["pages"][0]["elements"][0]["hidden"] = true;
    json["pages"][0]["elements"][1]["value"] = "42";
    json["pages"][1]["elements"][0]["value"] = "6";
    received(0xE007);
    EXPECT_EQ(imageTaken(), VLDisplayConfiguration::instanceFromDictionary(json)
                                ->binaryRepresentationForVersion(3)
                                .value());
    EXPECT_EQ(delivered, std::optional<bool>(true));
    EXPECT_EQ(connection->currentPageKey(), "ride");
    EXPECT_FALSE(connection->setValueForElementWithKey("late", "note"));
    expectSpeedGoesOutLive(*connection, "43");

    endConnection(*connection);
}

TEST_F(DisplayScenario, ABatchHeldWhileAnotherScreenGoesUpIsNotWrittenIntoIt) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service->deviceConfigReady());
    // The new screen has a power page where the running one has its climb page: the same
    // page and element numbers, another element.
    auto json = VLJson::parse(kRideScreen);
    json["pages"][1] = VLJson::parse(R"({"key": "watts", "elements": [
        {"type": "string", "key": "power", "frame": [0, 40, 128, 48], "value": "0"}]})");
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("6", "grade"));
    connection->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(json));
    runtime.advanceSeconds(5);
    ASSERT_EQ(lastLoading(app->log), "finish");
    std::optional<bool> delivered;
    connection->endUpdatesCompletion([&delivered](bool d) { delivered = d; });
    received(0xE007);
    EXPECT_TRUE(connection->setPageVisibleWithKey("watts", 0));
    runtime.advanceSeconds(1);
    EXPECT_EQ(connection->currentPageKey(), "watts");
    EXPECT_TRUE(received(0xE007).empty());
    EXPECT_EQ(delivered, std::optional<bool>(false));

    endConnection(*connection);
}

TEST_F(DisplayScenario, PagesHiddenOnAScreenThatWentAreNotHiddenOnTheNextOne) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(
        VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(displaytest::emptyPages(20))));
    runtime.advanceSeconds(5);
    ASSERT_EQ(lastLoading(app->log), "finish");
    // Twenty pages hidden at once: two packets go, the rest waits for a free slot; meanwhile
    // another screen of as many pages is loaded.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(connection->setPageHiddenForPageWithKey(true, "p" + std::to_string(i)));
    runtime.runUntilIdle();
    received(0xE007);
    connection->loadConfiguration(
        VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(displaytest::emptyPages(21))));
    runtime.advanceSeconds(30);
    ASSERT_EQ(lastLoading(app->log), "finish");
    auto sent = received(0xE007);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Bytes& p) { return p[0] == 0x0D; }),
              0);

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Roads, DisplayChangeWhileAnUploadFails,
                         ::testing::Values(SimDisplay::UploadEnd::StartRefused,
                                           SimDisplay::UploadEnd::EndRefused,
                                           SimDisplay::UploadEnd::DigestUnanswered,
                                           SimDisplay::UploadEnd::StartUnanswered,
                                           SimDisplay::UploadEnd::DataUnanswered,
                                           SimDisplay::UploadEnd::EndUnanswered),
                         [](const auto& info) { return sim::ble::nameOf(info.param); });

// Inside a batch, while another screen is loaded, the application sets a text only the running
// screen has. The request is taken (that screen goes back up if the new one fails), and the
// batch waits for the screen that ends up on the display: delivered when the running screen
// goes back up showing the text, not delivered when the new screen goes up without it, nor
// when the connection ends first.
enum class ScreenEnd { NewScreenGoesUp, UploadFails, ConnectionEnds };

class DisplayBatchOfTheRunningScreenOnly : public DisplayScenario,
                                           public ::testing::WithParamInterface<ScreenEnd> {};

TEST_P(DisplayBatchOfTheRunningScreenOnly, IsToldWhetherTheScreenThatGoesUpShowsIt) {
    const ScreenEnd end = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    if (end == ScreenEnd::UploadFails)
        display->failUploads(SimDisplay::UploadEnd::EndRefused);

    std::vector<bool> heard;
    connection->beginUpdates();
    connection->loadConfiguration(ridePageWithANote());
    EXPECT_TRUE(connection->setValueForElementWithKey("6", "grade"));
    connection->endUpdatesCompletion(toldInto(heard));
    EXPECT_TRUE(heard.empty());
    if (end == ScreenEnd::ConnectionEnds) {
        connection->disconnect();
        runtime.advanceSeconds(2);
        EXPECT_EQ(heard, std::vector<bool>{false});
        return;
    }
    runtime.advanceSeconds(20);
    ASSERT_TRUE(serviceOf(*connection)->deviceConfigReady());
    const bool fails = end == ScreenEnd::UploadFails;
    EXPECT_EQ(lastLoading(app->log), fails ? "fail CBErrorDomain 0" : "finish");
    EXPECT_EQ(displayShows(*connection, "grade"), fails ? "6" : "");
    EXPECT_EQ(heard, std::vector<bool>{fails});

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Ends, DisplayBatchOfTheRunningScreenOnly,
                         ::testing::Values(ScreenEnd::NewScreenGoesUp, ScreenEnd::UploadFails,
                                           ScreenEnd::ConnectionEnds),
                         [](const auto& info) {
                             switch (info.param) {
                             case ScreenEnd::NewScreenGoesUp: return "TheNewScreenGoesUp";
                             case ScreenEnd::UploadFails: return "TheUploadFails";
                             case ScreenEnd::ConnectionEnds: return "TheConnectionEnds";
                             }
                             return "";
                         });

// A batch's packet is on its way to a display slow to take it when the screen it went to is
// put up anew: the running screen again after a link drop, or after another screen failed to
// go up. The batch is delivered when the screen that goes up shows its text, and not when a
// later text of the element replaced it in that screen first.
struct PacketWithTheScreen {
    const char* name;
    bool anotherScreenFails;  // else: the link drops
    const char* later;        // a later text of the element, set before the screen goes up
    bool delivered;
    const char* shown;
};

void PrintTo(const PacketWithTheScreen& road, std::ostream* out) { *out << road.name; }

class DisplayBatchWhosePacketGoesWithTheScreen
    : public DisplayScenario,
      public ::testing::WithParamInterface<PacketWithTheScreen> {};

TEST_P(DisplayBatchWhosePacketGoesWithTheScreen, IsDeliveredWhenTheScreenThatGoesUpShowsIt) {
    const auto& road = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);

    std::vector<bool> heard;
    ASSERT_TRUE(speedBatchOnItsWay(*connection, "30", heard));
    if (road.anotherScreenFails) {
        display->failUploads(SimDisplay::UploadEnd::StartRefused);
        connection->loadConfiguration(ridePageWithANote());
    } else {
        world->dropLink(kDisplay);
    }
    runtime.advanceSeconds(0.05);
    if (road.later) {
        EXPECT_TRUE(connection->setValueForElementWithKey(road.later, "speed"));
    }
    ASSERT_TRUE(upAgainAfter40s(*connection));
    EXPECT_EQ(countOf(app->log, "fail CBErrorDomain 0"), road.anotherScreenFails ? 1u : 0u);
    EXPECT_EQ(displayShows(*connection, "speed"), road.shown);
    EXPECT_EQ(heard, std::vector<bool>{road.delivered});

    endConnection(*connection);
}

const PacketWithTheScreen kPacketsWithTheScreen[] = {
    {"LinkDrops", false, nullptr, true, "30"},
    {"LinkDropsThenAnotherText", false, "31", false, "31"},
    {"LinkDropsThenTheSameText", false, "30", true, "30"},
    {"AnotherScreenFails", true, nullptr, true, "30"},
    {"AnotherScreenFailsThenAnotherText", true, "31", false, "31"},
};

INSTANTIATE_TEST_SUITE_P(Roads, DisplayBatchWhosePacketGoesWithTheScreen,
                         ::testing::ValuesIn(kPacketsWithTheScreen),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch hides or moves the speed element while two packets to a display slow to take them
// are on their way, so its change waits in the queue; another batch opened then changes the
// same element. The waiting change goes out as it was asked, and its packet goes with a link
// drop. When the running screen goes up again, the earlier batch is delivered only if the
// image shows what it asked: not when the later batch closed first with another state.
struct HeldBackLayoutChange {
    const char* name;
    std::function<bool(VLDisplayConnection&)> first;
    std::function<bool(VLDisplayConnection&)> later;
    bool laterClosedFirst;  // else: still open as the screen goes up
    bool firstDelivered;
    bool hidden;  // the speed element as the display shows it once the screen is up
    uint8_t x;
};
void PrintTo(const HeldBackLayoutChange& change, std::ostream* out) { *out << change.name; }

class DisplayHeldBackLayoutChangeAcrossALinkDrop
    : public DisplayScenario,
      public ::testing::WithParamInterface<HeldBackLayoutChange> {};

TEST_P(DisplayHeldBackLayoutChangeAcrossALinkDrop, IsDeliveredOnlyWhenTheScreenThatGoesUpShowsIt) {
    const auto& change = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(twoPacketsOnTheirWay(*connection, "speed", "31", "32"));

    std::vector<bool> heard;
    connection->beginUpdates();
    EXPECT_TRUE(change.first(*connection));
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(0.2);
    ASSERT_TRUE(received(0xE007).empty());
    connection->beginUpdates();
    EXPECT_TRUE(change.later(*connection));
    // The first packet is taken; the waiting change goes out as it was asked.
    for (int i = 0; i < 100 && received(0xE007).empty(); ++i)
        runtime.advanceSeconds(0.1);
    world->dropLink(kDisplay);
    runtime.advanceSeconds(0.05);
    if (change.laterClosedFirst)
        connection->endUpdates();
    ASSERT_TRUE(upAgainAfter40s(*connection));
    EXPECT_EQ(heard, std::vector<bool>{change.firstDelivered});
    const auto shown = shownElement(*connection, "speed");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->hidden, change.hidden);
    EXPECT_EQ(shown->frame[0], change.x);
    if (!change.laterClosedFirst)
        connection->endUpdates();

    endConnection(*connection);
}

namespace {

bool speedHidden(VLDisplayConnection& c, bool hidden) {
    return c.setHiddenForElementWithKey(hidden, "speed");
}
bool speedAt(VLDisplayConnection& c, double x) {
    return c.setFrameForElementWithKey({x, 40, 100, 48}, "speed");
}

const HeldBackLayoutChange kHeldBackLayoutChanges[] = {
    {"ShownByTheLaterBatch", [](auto& c) { return speedHidden(c, true); },
     [](auto& c) { return speedHidden(c, false); }, true, false, false, 0},
    {"ShownByTheLaterBatchStillOpen", [](auto& c) { return speedHidden(c, true); },
     [](auto& c) { return speedHidden(c, false); }, false, true, true, 0},
    {"MovedElsewhereByTheLaterBatch", [](auto& c) { return speedAt(c, 10); },
     [](auto& c) { return speedAt(c, 20); }, true, false, false, 20},
    {"MovedElsewhereByTheLaterBatchStillOpen", [](auto& c) { return speedAt(c, 10); },
     [](auto& c) { return speedAt(c, 20); }, false, true, false, 10},
    {"MovedToTheSamePlaceByTheLaterBatch", [](auto& c) { return speedAt(c, 10); },
     [](auto& c) { return speedAt(c, 10); }, true, true, false, 10},
    // The later batch shows it and hides it again: it ends as the first asked.
    {"ShownAndHiddenAgainByTheLaterBatch", [](auto& c) { return speedHidden(c, true); },
     [](auto& c) { return speedHidden(c, false) && speedHidden(c, true); }, true, true, true, 0},
    {"ShownAndHiddenAgainByTheLaterBatchStillOpen",
     [](auto& c) { return speedHidden(c, true); },
     [](auto& c) { return speedHidden(c, false) && speedHidden(c, true); }, false, true, true, 0},
    {"MovedAndMovedBackByTheLaterBatchStillOpen", [](auto& c) { return speedAt(c, 10); },
     [](auto& c) { return speedAt(c, 20) && speedAt(c, 10); }, false, true, false, 10},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Changes, DisplayHeldBackLayoutChangeAcrossALinkDrop,
                         ::testing::ValuesIn(kHeldBackLayoutChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The same batch, with the link dropping on the way: while the new screen goes up (which then
// fails), or while the running screen goes back up. The running screen ends up on the display
// with the batch's text, and the batch hears it was delivered, once.
class DisplayBatchOfTheRunningScreenAcrossALinkDrop : public DisplayScenario,
                                                      public ::testing::WithParamInterface<bool> {};

TEST_P(DisplayBatchOfTheRunningScreenAcrossALinkDrop, IsDeliveredWhenTheRunningScreenComesBack) {
    const bool whileTheRunningScreenGoesBack = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    display->failUploads(SimDisplay::UploadEnd::EndRefused);

    std::vector<bool> heard;
    connection->beginUpdates();
    connection->loadConfiguration(ridePageWithANote());
    EXPECT_TRUE(connection->setValueForElementWithKey("6", "grade"));
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(0.05);
    if (whileTheRunningScreenGoesBack) {
        for (int i = 0; i < 400 && lastLoading(app->log) != "fail CBErrorDomain 0"; ++i)
            runtime.advanceSeconds(0.05);
        ASSERT_EQ(lastLoading(app->log), "fail CBErrorDomain 0");
        runtime.advanceSeconds(0.05);
    }
    ASSERT_TRUE(display->uploading());
    world->dropLink(kDisplay);
    ASSERT_TRUE(upAgainAfter40s(*connection));
    // The new screen failed once (a screen going up again after the link follows, heard as
    // after any link drop).
    EXPECT_EQ(countOf(app->log, "fail CBErrorDomain 0"), 1u);
    EXPECT_EQ(displayShows(*connection, "grade"), "6");
    EXPECT_EQ(heard, std::vector<bool>{true});

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayBatchOfTheRunningScreenAcrossALinkDrop,
                         ::testing::Bool(), [](const auto& info) {
                             return info.param ? "WhileTheRunningScreenGoesBack"
                                               : "WhileTheNewScreenGoesUp";
                         });

// The same batch, then a later change of the same element made while the new screen still
// goes up, which also only the running screen takes. The new upload fails and the running
// screen goes back up: the batch is delivered only when the display shows what it asked, not
// when the later change replaced it; a later change still held in an open batch as the screen
// goes up is not on the display, and the earlier batch's is.
struct LaterRunningScreenChange {
    const char* name;
    std::function<bool(VLDisplayConnection&)> first;
    std::function<bool(VLDisplayConnection&)> later;
    // The later change is made in a batch of its own, closed at once (or left open until the
    // running screen is up again).
    enum class In { NoBatch, ClosedBatch, OpenBatch } in;
    bool firstDelivered;
    // The grade element as the display shows it in the end.
    std::string text;
    bool hidden;
    uint8_t x;
};
void PrintTo(const LaterRunningScreenChange& change, std::ostream* out) { *out << change.name; }

class DisplayBatchOfTheRunningScreenThenALaterChange
    : public DisplayScenario,
      public ::testing::WithParamInterface<LaterRunningScreenChange> {};

TEST_P(DisplayBatchOfTheRunningScreenThenALaterChange, IsDeliveredOnlyWhenTheDisplayShowsIt) {
    const auto& change = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    display->failUploads(SimDisplay::UploadEnd::EndRefused);

    std::vector<bool> heard;
    connection->beginUpdates();
    connection->loadConfiguration(ridePageWithANote());
    EXPECT_TRUE(change.first(*connection));
    connection->endUpdatesCompletion(toldInto(heard));
    std::vector<bool> laterHeard;
    if (change.in != LaterRunningScreenChange::In::NoBatch)
        connection->beginUpdates();
    EXPECT_TRUE(change.later(*connection));
    if (change.in == LaterRunningScreenChange::In::ClosedBatch)
        connection->endUpdatesCompletion(
            [&laterHeard](bool delivered) { laterHeard.push_back(delivered); });
    runtime.advanceSeconds(20);
    ASSERT_EQ(lastLoading(app->log), "fail CBErrorDomain 0");
    ASSERT_TRUE(serviceOf(*connection)->deviceConfigReady());
    runtime.advanceSeconds(1);

    EXPECT_EQ(heard, std::vector<bool>{change.firstDelivered});
    const auto shown = shownElement(*connection, "grade");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, change.text);
    EXPECT_EQ(shown->hidden, change.hidden);
    EXPECT_EQ(shown->frame[0], change.x);
    if (change.in == LaterRunningScreenChange::In::ClosedBatch) {
        EXPECT_EQ(laterHeard, std::vector<bool>{true});
    }
    if (change.in == LaterRunningScreenChange::In::OpenBatch)
        connection->endUpdates();

    endConnection(*connection);
}

namespace {

bool gradeText(VLDisplayConnection& c, const char* text) {
    return c.setValueForElementWithKey(text, "grade");
}
bool gradeHidden(VLDisplayConnection& c, bool hidden) {
    return c.setHiddenForElementWithKey(hidden, "grade");
}
bool gradeAt(VLDisplayConnection& c, double x) {
    return c.setFrameForElementWithKey({x, 40, 100, 48}, "grade");
}

using In = LaterRunningScreenChange::In;
const LaterRunningScreenChange kLaterRunningScreenChanges[] = {
    {"AnotherText", [](auto& c) { return gradeText(c, "6"); },
     [](auto& c) { return gradeText(c, "7"); }, In::NoBatch, false, "7", false, 0},
    {"AnotherTextInABatch", [](auto& c) { return gradeText(c, "6"); },
     [](auto& c) { return gradeText(c, "7"); }, In::ClosedBatch, false, "7", false, 0},
    // The batch also changes an element both screens have: it waits for that change too.
    {"AnotherTextBesideAChangeOfBothScreens",
     [](auto& c) { return c.setValueForElementWithKey("30", "speed") && gradeText(c, "6"); },
     [](auto& c) { return gradeText(c, "7"); }, In::NoBatch, false, "7", false, 0},
    {"TheSameTextBesideAChangeOfBothScreens",
     [](auto& c) { return c.setValueForElementWithKey("30", "speed") && gradeText(c, "6"); },
     [](auto& c) { return gradeText(c, "6"); }, In::NoBatch, true, "6", false, 0},
    {"TheSameText", [](auto& c) { return gradeText(c, "6"); },
     [](auto& c) { return gradeText(c, "6"); }, In::NoBatch, true, "6", false, 0},
    {"AnotherTextStillInAnOpenBatch", [](auto& c) { return gradeText(c, "6"); },
     [](auto& c) { return gradeText(c, "7"); }, In::OpenBatch, true, "6", false, 0},
    {"ShownAgain", [](auto& c) { return gradeHidden(c, true); },
     [](auto& c) { return gradeHidden(c, false); }, In::NoBatch, false, "0", false, 0},
    {"HiddenAgain", [](auto& c) { return gradeHidden(c, true); },
     [](auto& c) { return gradeHidden(c, true); }, In::ClosedBatch, true, "0", true, 0},
    {"MovedElsewhere", [](auto& c) { return gradeAt(c, 10); },
     [](auto& c) { return gradeAt(c, 20); }, In::NoBatch, false, "0", false, 20},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Changes, DisplayBatchOfTheRunningScreenThenALaterChange,
                         ::testing::ValuesIn(kLaterRunningScreenChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The application loads its screen before the display is connected, and does not answer the
// connection's request for a configuration: the screen is checked at once, and goes up once
// the display is connected, or the application hears at once that the display cannot take it.
// (Parameter: loaded right after the request, or once the application hears "connecting".)
class DisplayEarlyLoad : public DisplayScenario, public ::testing::WithParamInterface<bool> {
  protected:
    std::shared_ptr<VLDisplayConnection> requestLoading(
        const std::function<void(VLDisplayConnection&)>& load) {
        app->answersConfigurationRequest = false;
        if (GetParam()) {
            app->onStatus = [load](const std::shared_ptr<VLSensorConnection>& c,
                                   VLSensorConnectionStatus status) {
                auto display = std::dynamic_pointer_cast<VLDisplayConnection>(c);
                if (display && status == VL_SENSOR_CONNECTION_STATUS_CONNECTING)
                    load(*display);
            };
            return requestDisplayNow();
        }
        auto connection = requestDisplayNow();
        if (connection)
            load(*connection);
        return connection;
    }
};

TEST_P(DisplayEarlyLoad, TheNewestScreenGoesUpOnceConnected) {
    auto connection = requestLoading([](VLDisplayConnection& c) {
        c.loadConfiguration(rideScreenWith("1"));
        c.loadConfiguration(rideScreenWith("5"));
    });
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    // The first hears at once that the second replaced it.
    EXPECT_EQ(app->log,
              (std::vector<std::string>{"status 1", "start", "progress",
                                        "fail com.kestivo.displayConfiguration -9", "status 2",
                                        "start", "progress", "finish", "page ride"}));
    auto upload = received(0xE007);
    EXPECT_EQ(opcodes(upload), (std::vector<uint8_t>{0x0C, 0x0A, 0x03, 0x05, 0x07}));
    EXPECT_EQ(imageTaken(), rideScreenImage("5", "0"));
    expectSpeedGoesOutLive(*connection, "27");

    endConnection(*connection);
}

TEST_P(DisplayEarlyLoad, AScreenTheImageCannotCarryIsRefusedAtOnce) {
    auto connection = requestLoading([](VLDisplayConnection& c) {
        c.loadConfiguration(rideScreenAdding(kRefusedScreens[0].element));
    });
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->log,
              (std::vector<std::string>{"status 1", "start", "progress",
                                        "fail com.kestivo.displayConfiguration -6", "status 2"}));
    EXPECT_NE(app->errors.back().find(kRefusedScreens[0].says), std::string::npos)
        << app->errors.back();
    // Nothing went up for it: the display's old screen was deleted, and holds no values.
    EXPECT_EQ(opcodes(received(0xE007)), std::vector<uint8_t>{0x0C});
    EXPECT_FALSE(connection->setValueForElementWithKey("27", "speed"));

    endConnection(*connection);
}

TEST_P(DisplayEarlyLoad, AScreenItsModelCanCarryIsTakenBeforeTheModelIsKnown) {
    // A text of 150 accented letters: 300 bytes as written, beyond the image's 255, but the
    // display's model receives it folded to 150.
    std::string accented;
    for (int i = 0; i < 150; ++i)
        accented += "\u00e9";
    auto connection = requestLoading(
        [&accented](VLDisplayConnection& c) { c.loadConfiguration(rideScreenWith(accented)); });
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->log, (std::vector<std::string>{"status 1", "status 2", "start", "progress",
                                                  "finish", "page ride"}));
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage(std::string(150, 'e'), "0"));

    endConnection(*connection);
}

TEST_P(DisplayEarlyLoad, AScreenKeptWhenTheConnectionEndsUnconnectedIsRefused) {
    // The radio switched off for a while leaves the connection waiting: the screen is kept.
    auto connection =
        requestLoading([](VLDisplayConnection& c) { c.loadConfiguration(rideScreenWith("1")); });
    ASSERT_TRUE(connection);
    world->setState(platform::ble::CentralState::PoweredOff);
    runtime.advanceSeconds(30);
    EXPECT_EQ(app->log, std::vector<std::string>{"status 1"});

    // Bluetooth turned off in the application ends the connection before it ever connected:
    // with the end the application hears that the screen did not go up, and nothing follows.
    connector->enableBTLE(false);
    runtime.advanceSeconds(30);
    const std::vector<std::string> refused{"start", "progress",
                                           "fail com.kestivo.displayConfiguration -8"};
    std::vector<std::string> heard{"status 1", "status 0"};
    heard.insert(heard.end(), refused.begin(), refused.end());
    EXPECT_EQ(app->log, heard);

    // A screen loaded on the ended connection is refused alike.
    connection->loadConfiguration(rideScreenWith("2"));
    runtime.advanceSeconds(1);
    heard.insert(heard.end(), refused.begin(), refused.end());
    EXPECT_EQ(app->log, heard);
    EXPECT_TRUE(received(0xE007).empty());
}

// The display turns the application away as it asks to be confirmed (result 2: refused; result
// 3: another application holds it). The application hears why, and the screen it kept for that
// display is refused at once, not left waiting for a display that will never take it. The
// connection searches on: a screen loaded then is kept for the display it finds, and is
// answered when the application ends the connection.
TEST_P(DisplayEarlyLoad, AScreenKeptWhenTheDisplayTurnsTheApplicationAwayIsRefused) {
    // Result 2 for one moment of the load, result 3 (naming the other application) for the
    // other.
    if (GetParam())
        display->setHeldByAnotherApplication("Velox");
    else
        display->setTurnsApplicationAway(true);
    auto connection =
        requestLoading([](VLDisplayConnection& c) { c.loadConfiguration(rideScreenWith("1")); });
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(15);
    EXPECT_NE(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    const std::string failed = "fail com.kestivo.displayConfiguration -8";
    EXPECT_EQ(app->log,
              (std::vector<std::string>{"status 1", "rejected", "start", "progress", failed}));
    // The application hears which display turned it away, and for result 3 for which
    // application.
    ASSERT_EQ(app->rejectedBy.size(), 1u);
    EXPECT_EQ(app->rejectedBy[0].first, world->peripheral(kDisplay)->name);
    EXPECT_EQ(app->rejectedBy[0].second,
              GetParam() ? std::optional<std::string>("Velox") : std::nullopt);
    // Nothing went up.
    EXPECT_TRUE(received(0xE007).empty());

    // The search goes on: a screen loaded now waits for the display found next, and ends with
    // the connection.
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("2"));
    runtime.advanceSeconds(5);
    EXPECT_EQ(std::count(app->log.begin(), app->log.end(), failed), 0);
    endConnection(*connection);
    EXPECT_EQ(std::count(app->log.begin(), app->log.end(), failed), 1);
    EXPECT_TRUE(received(0xE007).empty());
}

namespace {

// A display delegate written the plain way: it hears the four loading events and keeps every
// other operation as the base class has it.
struct LoadingListener : VLDisplayConnectionDelegate {
    std::vector<std::string> log;
    void displayConnectionDidStartConfigurationLoading(const Connection&) override {
        log.push_back("start");
    }
    void displayConnectionDidProgressConfigurationLoading(const Connection&, float) override {
        if (log.empty() || log.back() != "progress")
            log.push_back("progress");
    }
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
        log.push_back("finish");
    }
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                               const VLError& e) override {
        log.push_back("fail " + e.domain + " " + std::to_string(e.code));
    }
};

}  // namespace

TEST_P(DisplayEarlyLoad, TheScreenGoesUpWithADelegateThatKeepsTheDefaults) {
    auto listener = std::make_shared<LoadingListener>();
    auto connection =
        requestLoading([](VLDisplayConnection& c) { c.loadConfiguration(rideScreenWith("1")); });
    ASSERT_TRUE(connection);
    connection->setDisplayConnectionDelegate(listener);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(listener->log, (std::vector<std::string>{"start", "progress", "finish"}));
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage("1", "0"));
    expectSpeedGoesOutLive(*connection, "27");

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayEarlyLoad, ::testing::Bool(), [](const auto& info) {
    return info.param ? "OnHearingConnecting" : "RightAfterTheRequest";
});

TEST_F(DisplayScenario, AScreenLoadedWhileTheLinkIsDownIsRefusedWhenTheConnectionEnds) {
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    runtime.advanceSeconds(5);
    app->log.clear();
    received(0xE007);
    ASSERT_TRUE(linkDropped(*connection));
    connection->loadConfiguration(rideScreenWith("3"));
    // Bluetooth turned off in the application ends the connection before the link is back:
    // the screen is refused as the display goes, and nothing follows the end.
    connector->enableBTLE(false);
    runtime.advanceSeconds(30);
    EXPECT_EQ(app->log,
              (std::vector<std::string>{"status 3", "start", "progress",
                                        "fail com.kestivo.displayConfiguration -8", "status 0"}));
    EXPECT_TRUE(received(0xE007).empty());
}

namespace {

// How a display connection ends: the application's own disconnect, or Bluetooth turned off in
// the application.
struct DisplayEnding {
    const char* name;
    std::function<void(DisplayScenario&, VLDisplayConnection&)> end;
};
const DisplayEnding kDisplayEndings[] = {
    {"Disconnected", [](DisplayScenario&, VLDisplayConnection& c) { c.disconnect(); }},
    {"BluetoothOff",
     [](DisplayScenario& t, VLDisplayConnection&) { t.connector->enableBTLE(false); }},
};

// What the application's loads are doing when the connection ends.
struct LoadMomentAtTheEnd {
    const char* name;
    bool connected;  // the display is connected first
    size_t loads;    // the loads it makes
    std::function<void(DisplayScenario&, VLDisplayConnection&)> before;
};
const LoadMomentAtTheEnd kLoadMomentsAtTheEnd[] = {
    {"NoneRuns", true, 0, [](DisplayScenario&, VLDisplayConnection&) {}},
    {"AnUploadRuns", true, 1,
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         ASSERT_TRUE(t.serviceOf(c)->dataTransferCh()->isTransferring());
     }},
    {"OneWaitsBehindACancel", true, 2,
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         c.loadConfiguration(rideScreenWith("2"));
         ASSERT_TRUE(t.serviceOf(c)->pendingConfiguration());
     }},
    {"OneWaitsForTheLink", true, 1,
     [](DisplayScenario& t, VLDisplayConnection& c) {
         EXPECT_TRUE(t.linkDropped(c));
         c.loadConfiguration(rideScreenWith("3"));
     }},
    {"OneIsKeptUntilConnected", false, 1,
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("4"));
         t.runtime.advanceSeconds(0.01);
     }},
};

size_t countLoadEndsIn(const std::vector<std::string>& log) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line == "finish" || line.starts_with("fail ");
    }));
}

}  // namespace

// Whatever the application's loads are doing when its display connection ends, each ends once
// with its outcome, or as failed because the connection ended; a load on the ended connection
// is refused the same way, and no value is taken.
class DisplayConnectionEnd : public DisplayScenario,
                             public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(DisplayConnectionEnd, EveryLoadEndsOnceAndALoadAfterTheEndIsRefused) {
    const auto& moment = kLoadMomentsAtTheEnd[std::get<0>(GetParam())];
    const auto& ending = kDisplayEndings[std::get<1>(GetParam())];
    app->answersConfigurationRequest = moment.connected;
    auto connection = moment.connected ? requestDisplay() : requestDisplayNow();
    ASSERT_TRUE(connection);
    if (moment.connected) {
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        ASSERT_EQ(lastLoading(app->log), "finish");
    }
    app->log.clear();
    moment.before(*this, *connection);
    if (HasFatalFailure())
        return;
    ending.end(*this, *connection);
    runtime.advanceSeconds(60);
    EXPECT_EQ(countOf(app->log, "start"), moment.loads) << ::testing::PrintToString(app->log);
    EXPECT_EQ(countLoadEndsIn(app->log), moment.loads) << ::testing::PrintToString(app->log);
    for (const auto& line : app->log) {
        if (line.starts_with("fail ")) {
            EXPECT_TRUE(line == "fail com.kestivo.displayConfiguration -8" ||
                        line == "fail NSCocoaErrorDomain 3072")
                << line;
        }
    }

    app->log.clear();
    connection->loadConfiguration(rideScreenWith("9"));
    EXPECT_FALSE(connection->setValueForElementWithKey("27", "speed"));
    runtime.advanceSeconds(5);
    EXPECT_EQ(app->log, (std::vector<std::string>{"start", "progress",
                                                  "fail com.kestivo.displayConfiguration -8"}));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DisplayConnectionEnd,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kLoadMomentsAtTheEnd)),
                       ::testing::Range<size_t>(0, std::size(kDisplayEndings))),
    [](const auto& info) {
        return std::string(kLoadMomentsAtTheEnd[std::get<0>(info.param)].name) + "_" +
               kDisplayEndings[std::get<1>(info.param)].name;
    });

// Every value and setting the application asks of a display whose connection it is ending is
// answered NO: the display's answers are let go of on the way out, and nothing more reaches it.
TEST_F(DisplayScenario, EveryRequestWhileTheConnectionIsBeingEndedIsRefused) {
    struct Request {
        const char* name;
        std::function<bool(VLDisplayConnection&)> ask;
    };
    const Request requests[] = {
        {"value", [](auto& c) { return c.setValueForElementWithKey("27", "speed"); }},
        {"frame",
         [](auto& c) {
             return c.setFrameForElementWithKey({0, 0, 10, 10}, "speed");
         }},
        {"hidden", [](auto& c) { return c.setHiddenForElementWithKey(true, "speed"); }},
        {"page hidden", [](auto& c) { return c.setPageHiddenForPageWithKey(true, "climb"); }},
        {"page shown", [](auto& c) { return c.setPageVisibleWithKey("climb", 0); }},
        {"backlight", [](auto& c) { return c.setBacklightOn(1); }},
        {"backlight for a while", [](auto& c) { return c.setBacklightOn(1, 5); }},
        {"inverted", [](auto& c) { return c.setDisplayInverted(true); }},
        {"read inverted", [](auto& c) { return c.getDisplayInverted(); }},
        {"date", [](auto& c) { return c.setDeviceDate(60.7, {3600}); }},
        {"page scroll", [](auto& c) { return c.setAutoPageScrollWithDelay(4); }},
        {"date format", [](auto& c) { return c.setDateFormat(1, 1, 1, 0); }},
        {"read date format", [](auto& c) { return c.getDateTimeFormats(); }},
        {"sleep", [](auto& c) { return c.setShouldSleepOnDisconnect(true); }},
        {"pressure", [](auto& c) { return c.setAltimeterStandardPressure(101325); }},
        {"elevation", [](auto& c) { return c.setAltimeterCurrentElevation(120); }},
        {"notifications", [](auto& c) { return c.setNotificationDisplay(true); }},
        {"read notifications", [](auto& c) { return c.getNotificationDisplay(); }},
    };
    app->answersConfigurationRequest = true;
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    // While it lives the display takes them.
    expectSpeedGoesOutLive(*connection, "27");
    EXPECT_TRUE(connection->setBacklightOn(1));
    runtime.advanceSeconds(1);
    received(0xE006);
    received(0xE007);

    connection->disconnect();
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
    for (const auto& r : requests)
        EXPECT_FALSE(r.ask(*connection)) << r.name;
    runtime.advanceSeconds(5);
    EXPECT_TRUE(received(0xE006).empty());
    EXPECT_TRUE(received(0xE007).empty());

    // A batch closed once the connection has ended is told, once, that nothing was delivered.
    std::vector<bool> delivered;
    connection->endUpdatesCompletion(
        VLDisplayBatchCompletion([&delivered](bool done) { delivered.push_back(done); }));
    int plainCalls = 0;
    connection->endUpdatesCompletion(std::function<void()>([&plainCalls] { ++plainCalls; }));
    runtime.runUntilIdle();
    EXPECT_EQ(delivered, std::vector<bool>{false});
    EXPECT_EQ(plainCalls, 1);
}

// Times beyond what the clock counts and dates beyond what the display's clock field holds: a
// date that names no second is refused and nothing is written; a time-out or a scroll delay
// beyond a century is a century (nothing switches off or scrolls meanwhile), one that is not a
// number switches off at once or leaves scrolling off.
TEST_F(DisplayScenario, TimesAndDatesBeyondWhatTheClockCountsAreTakenSafely) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Ask {
        const char* name;
        std::function<bool(VLDisplayConnection&)> ask;
        bool yes;
        std::vector<Bytes> writtenNow;    // on the control point, within a second
        std::vector<Bytes> writtenLater;  // within the next hour
    };
    const Ask asks[] = {
        {"date far ahead", [](auto& c) { return c.setDeviceDate(1e300, {0}); }, false, {}, {}},
        {"date far back", [=](auto& c) { return c.setDeviceDate(-inf, {0}); }, false, {}, {}},
        {"date not a number", [=](auto& c) { return c.setDeviceDate(nan, {0}); }, false, {}, {}},
        {"backlight for ever",
         [](auto& c) { return c.setBacklightOn(1, 1e12); },
         true,
         {{0x02, 0x01}},
         {}},
        {"backlight for no time",
         [=](auto& c) { return c.setBacklightOn(1, nan); },
         true,
         {{0x02, 0x01}, {0x02, 0x00}},
         {}},
        {"backlight for less than none",
         [](auto& c) { return c.setBacklightOn(1, -1e300); },
         true,
         {{0x02, 0x01}, {0x02, 0x00}},
         {}},
        {"scroll once a lifetime",
         [](auto& c) { return c.setAutoPageScrollWithDelay(1e12); },
         true,
         {},
         {}},
        {"scroll at a negative lifetime",
         [=](auto& c) { return c.setAutoPageScrollWithDelay(-inf); },
         true,
         {},
         {}},
    };
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    for (const auto& a : asks) {
        received(0xE006);
        EXPECT_EQ(a.ask(*connection), a.yes) << a.name;
        runtime.advanceSeconds(1);
        EXPECT_EQ(received(0xE006), a.writtenNow) << a.name;
        runtime.advanceSeconds(3600);
        EXPECT_EQ(received(0xE006), a.writtenLater) << a.name;
        EXPECT_EQ(connection->currentPageKey(), "ride") << a.name;
        connection->setAutoPageScrollDisabled();
    }

    endConnection(*connection);
}

// The display, connected once, turns the application away as the link comes back. A screen
// loaded while the link was down is refused then, as one kept before the first connection is,
// not left waiting until the application ends the connection.
TEST_F(DisplayScenario, AScreenLoadedWhileTheLinkIsDownEndsOnceWhenTheDisplayTurnsAway) {
    app->answersConfigurationRequest = true;
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    display->setTurnsApplicationAway(true);
    ASSERT_TRUE(linkDropped(*connection));
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("1"));
    runtime.advanceSeconds(15);
    // The application hears why, and then that its screen did not go up.
    EXPECT_EQ(app->log, (std::vector<std::string>{"rejected", "start", "progress",
                                                  "fail com.kestivo.displayConfiguration -8"}));
    // Nothing more is heard of it as the connection ends.
    connection->disconnect();
    runtime.advanceSeconds(5);
    EXPECT_EQ(countOf(app->log, "start"), 1u) << ::testing::PrintToString(app->log);
    EXPECT_EQ(countLoadEndsIn(app->log), 1u) << ::testing::PrintToString(app->log);
}

// A batch is open with a speed in it as the link drops; the display comes back, at once or after
// turning the application away once. The screen that goes up again does not show the open
// batch's change. Back at once, the display shows it once the batch closes, and the batch hears
// it delivered; turned away, the connection's queues ended with the batch's changes, and the
// batch hears at its close that they were lost, the display showing the speed from before.
TEST_F(DisplayScenario, AScreenThatGoesUpAgainWhileABatchIsOpenLeavesOutItsChanges) {
    for (const bool turnsAway : {false, true}) {
        SCOPED_TRACE(turnsAway ? "turned away once" : "back at once");
        const std::string afterClose = turnsAway ? "25" : "73";
        auto connection = rideScreenUp();
        ASSERT_TRUE(connection);
        EXPECT_TRUE(connection->setValueForElementWithKey("25", "speed"));
        runtime.advanceSeconds(1);
        ASSERT_EQ(displayShows(*connection, "speed"), "25");

        std::vector<bool> heard;
        connection->beginUpdates();
        EXPECT_TRUE(connection->setValueForElementWithKey("73", "speed"));
        display->setTurnsApplicationAway(turnsAway);
        world->dropLink(kDisplay);
        runtime.advanceSeconds(5);
        display->setTurnsApplicationAway(false);
        for (int step = 0; step < 240 && !serviceOf(*connection)->deviceConfigReady(); ++step)
            runtime.advanceSeconds(1);
        ASSERT_TRUE(serviceOf(*connection)->deviceConfigReady());
        runtime.advanceSeconds(2);
        EXPECT_EQ(displayShows(*connection, "speed"), "25");

        connection->endUpdatesCompletion(toldInto(heard));
        runtime.advanceSeconds(2);
        EXPECT_EQ(displayShows(*connection, "speed"), afterClose);
        EXPECT_EQ(heard, std::vector<bool>{!turnsAway});
        endConnection(*connection);
    }
}

namespace {

// Loads the application makes one after the other, where a waiting one is replaced by a newer
// one before it goes up.
struct LoadReplacement {
    const char* name;
    bool connected;        // the display is connected before the loads
    bool delegateAnswers;  // the application answers the request for its configuration
    size_t loads;          // loads the application makes (an answer to that request counts)
    size_t replaced;       // loads replaced while they waited
    std::string newest;    // the speed of the screen that goes up
    std::function<void(DisplayScenario&, VLDisplayConnection&)> load;
};
const LoadReplacement kLoadReplacements[] = {
    {"KeptUntilConnected", false, false, 2, 1, "2",
     [](DisplayScenario&, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         c.loadConfiguration(rideScreenWith("2"));
     }},
    {"KeptUntilConnectedThenTheDelegateAnswers", false, true, 2, 1, "0",
     [](DisplayScenario&, VLDisplayConnection& c) { c.loadConfiguration(rideScreenWith("1")); }},
    {"WhileTheLinkIsDown", true, true, 2, 1, "3",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         EXPECT_TRUE(t.linkDropped(c));
         c.loadConfiguration(rideScreenWith("2"));
         c.loadConfiguration(rideScreenWith("3"));
     }},
    {"BehindACancel", true, true, 3, 1, "3",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         c.loadConfiguration(rideScreenWith("2"));
         c.loadConfiguration(rideScreenWith("3"));
     }},
    {"BehindACancelByTheScreenCancelled", true, true, 3, 1, "1",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         c.loadConfiguration(rideScreenWith("2"));
         c.loadConfiguration(rideScreenWith("1"));
     }},
    // The upload running is cut by a link drop and replaced before the link is back: it ends
    // as cancelled for the newer one.
    {"WhileALinkDropCutsTheUpload", true, true, 2, 0, "2",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         EXPECT_TRUE(t.linkDropped(c));
         c.loadConfiguration(rideScreenWith("2"));
     }},
    {"BehindACancelALinkDropCuts", true, true, 3, 1, "3",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         c.loadConfiguration(rideScreenWith("2"));
         EXPECT_TRUE(t.linkDropped(c));
         c.loadConfiguration(rideScreenWith("3"));
     }},
    {"AsTheCancelIsHeard", true, true, 3, 1, "3",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         t.app->onFail = [&c](const auto&, const VLError& e) {
             if (e.domain == "NSCocoaErrorDomain")
                 c.loadConfiguration(rideScreenWith("3"));
         };
         c.loadConfiguration(rideScreenWith("1"));
         t.runtime.advanceSeconds(0.05);
         c.loadConfiguration(rideScreenWith("2"));
     }},
};

}  // namespace

// A load that waits to go up and is replaced by a newer one hears so, once; every load the
// application makes ends, and the newest goes up.
class DisplayReplacedLoad : public DisplayScenario, public ::testing::WithParamInterface<size_t> {};

TEST_P(DisplayReplacedLoad, IsAnsweredAndTheNewestGoesUp) {
    const auto& row = kLoadReplacements[GetParam()];
    app->answersConfigurationRequest = row.delegateAnswers;
    auto connection = row.connected ? requestDisplay() : requestDisplayNow();
    ASSERT_TRUE(connection);
    if (row.connected) {
        ASSERT_EQ(lastLoading(app->log), "finish");
    }
    app->log.clear();
    row.load(*this, *connection);
    runtime.advanceSeconds(60);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(countOf(app->log, "start"), row.loads) << ::testing::PrintToString(app->log);
    EXPECT_EQ(countLoadEndsIn(app->log), row.loads) << ::testing::PrintToString(app->log);
    EXPECT_EQ(countOf(app->log, "fail com.kestivo.displayConfiguration -9"), row.replaced)
        << ::testing::PrintToString(app->log);
    EXPECT_EQ(lastLoading(app->log), "finish");
    auto speed = std::dynamic_pointer_cast<VLDisplayElementString>(
        serviceOf(*connection)->configuration()->elementsForKey("speed").at(0));
    EXPECT_EQ(speed->value(), row.newest);
    expectSpeedGoesOutLive(*connection, "27");
    app->onFail = nullptr;

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayReplacedLoad,
                         ::testing::Range<size_t>(0, std::size(kLoadReplacements)),
                         [](const auto& info) { return kLoadReplacements[info.param].name; });

// An Echo watch (both models) draws "ơ", "ê" and "ă" but not those letters with a tone mark
// on them: they reach it as the nearest letter it draws, in its screen and in live values.
class DisplayEchoLetters : public DisplayScenario,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(DisplayEchoLetters, ALetterTheFontsLackReachesTheWatchAsTheNearestOneTheyHave) {
    changeDisplay([](sim::ble::PeripheralSpec& spec) {
        spec.name = GetParam();
        spec.advertisement.localName = GetParam();
    });
    app->answersConfigurationRequest = false;
    auto connection = requestDisplayNow();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(rideScreenWith("Ph\u01b0\u1edbc"));
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto service = serviceOf(*connection);
    ASSERT_TRUE(service);
    ASSERT_NE(service->sensorSubType(), VL_SENSOR_SUBTYPE_GLANX);
    ASSERT_EQ(lastLoading(app->log), "finish");
    received(0xE007);
    EXPECT_EQ(imageTaken(), rideScreenImage("Ph\u01b0\u01a1c", "0"));

    EXPECT_TRUE(connection->setValueForElementWithKey("N\u1eb5ng Tu\u1ec7", "speed"));
    runtime.advanceSeconds(0.5);
    auto live = received(0xE007);
    ASSERT_EQ(live.size(), 1u);
    const std::string shown = "N\u0103ng Tu\u00ea";
    EXPECT_TRUE(endsWith(live[0], std::vector<uint8_t>(shown.begin(), shown.end())));

    // Cyrillic letters beyond the Russian alphabet: "Київ" reaches the watch as "Киïв".
    EXPECT_TRUE(connection->setValueForElementWithKey("\u041A\u0438\u0457\u0432", "speed"));
    runtime.advanceSeconds(0.5);
    live = received(0xE007);
    ASSERT_EQ(live.size(), 1u);
    const std::string kyiv = "\u041A\u0438\u00EF\u0432";
    EXPECT_TRUE(endsWith(live[0], std::vector<uint8_t>(kyiv.begin(), kyiv.end())));

    // Tatar "Җир" and Azerbaijani "Gəncə": the letters with a descender, and the schwa, as the
    // nearest letters the fonts draw.
    for (const auto& [sent, shown] :
         {std::pair<std::string, std::string>{"\u0496\u0438\u0440", "\u0416\u0438\u0440"},
          {"G\u0259nc\u0259", "Gence"}}) {
        EXPECT_TRUE(connection->setValueForElementWithKey(sent, "speed"));
        runtime.advanceSeconds(0.5);
        EXPECT_EQ(displayShows(*connection, "speed"), shown);
    }

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Models, DisplayEchoLetters, ::testing::Values("Echo", "Boise"),
                         [](const auto& info) { return std::string(info.param); });

namespace {

// The screen the display runs, and the one the application loads next: their pages in other
// orders, so that a page number of one names another page, or none, on the other.
const char* const kRunningScreen = R"({"id": "running", "pages": [{"key": "ride"},
  {"key": "climb"}]})";
const char* const kNextScreen = R"({"id": "next", "pages": [{"key": "summary"}, {"key": "ride"},
  {"key": "climb"}]})";

std::shared_ptr<VLDisplayConfiguration> screenOf(const char* json) {
    return VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(json));
}

size_t pageNumberOf(const char* screen, const std::string& key) {
    auto pages = screenOf(screen)->pages();
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i]->key() == key)
            return i;
    return pages.size();
}

// When the application asks for a page while another screen goes up: as the upload starts, or
// as it hears that the upload failed (the screen it replaced then goes back up).
enum class AskMoment { AsTheUploadStarts, AsTheRunningScreenGoesBackUp };

struct PageAsk {
    AskMoment moment;
    std::optional<SimDisplay::UploadEnd> fails;  // none: the display takes the new screen
};

std::vector<PageAsk> pageAsks() {
    using UploadEnd = SimDisplay::UploadEnd;
    std::vector<PageAsk> asks{{AskMoment::AsTheUploadStarts, std::nullopt}};
    for (auto end :
         {UploadEnd::StartRefused, UploadEnd::EndRefused, UploadEnd::DigestUnanswered,
          UploadEnd::StartUnanswered, UploadEnd::DataUnanswered, UploadEnd::EndUnanswered}) {
        asks.push_back({AskMoment::AsTheUploadStarts, end});
        asks.push_back({AskMoment::AsTheRunningScreenGoesBackUp, end});
    }
    return asks;
}

}  // namespace

// A page the application shows or hides while the display's screen is being replaced reaches
// the screen that ends up on the display, whether the new one goes up or the one before comes
// back; a page only the screen that may not go up has is answered NO.
class DisplayPageWhileAScreenGoesUp : public DisplayScenario,
                                      public ::testing::WithParamInterface<PageAsk> {};

TEST_P(DisplayPageWhileAScreenGoesUp, ReachesTheScreenThatEndsUpOnTheDisplay) {
    const auto ask = GetParam();
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(screenOf(kRunningScreen));
    runtime.advanceSeconds(5);
    ASSERT_EQ(lastLoading(app->log), "finish");
    auto before = display->image();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->id, "running");

    std::vector<bool> answers;
    auto askForPages = [&answers, connection] {
        answers.push_back(connection->setPageVisibleWithKey("climb", 0));
        answers.push_back(connection->setPageVisibleWithKey("summary", 0));
        answers.push_back(connection->setPageHiddenForPageWithKey(true, "ride"));
    };
    if (ask.moment == AskMoment::AsTheRunningScreenGoesBackUp)
        app->onFail = [&askForPages](const auto&, const auto&) { askForPages(); };
    if (ask.fails)
        display->failUploads(*ask.fails);
    app->log.clear();
    connection->loadConfiguration(screenOf(kNextScreen));
    if (ask.moment == AskMoment::AsTheUploadStarts)
        askForPages();
    runtime.advanceSeconds(90);

    EXPECT_EQ(answers, (std::vector<bool>{true, false, true}));
    const char* live = ask.fails ? kRunningScreen : kNextScreen;
    auto screen = display->image();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->id, ask.fails ? "running" : "next");
    EXPECT_EQ(display->shownPage(), pageNumberOf(live, "climb"));
    ASSERT_EQ(screen->pages.size(), screenOf(live)->pages().size());
    auto ride = screen->page(uint8_t(pageNumberOf(live, "ride")));
    ASSERT_TRUE(ride);
    EXPECT_TRUE(ride->hidden);

    app->onFail = nullptr;
    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(MomentsAndRoads, DisplayPageWhileAScreenGoesUp,
                         ::testing::ValuesIn(pageAsks()), [](const auto& info) {
                             const auto& ask = info.param;
                             return std::string(ask.moment == AskMoment::AsTheUploadStarts
                                                    ? "AsTheUploadStarts"
                                                    : "AsTheRunningScreenGoesBackUp") +
                                    "_" + (ask.fails ? sim::ble::nameOf(*ask.fails) : "Taken");
                         });

namespace {

// Where a batch's changes are when the connection ends.
struct BatchMoment {
    const char* name;
    const char* key;      // the element the batch changes
    double runFor;        // seconds the batch is given before the end
    bool delivered;       // what its completion hears
    bool duringAnUpload;  // the screen goes up again, with other values, as the batch closes
};
const BatchMoment kBatchMoments[] = {
    // A change of a page not shown: it waits for its page.
    {"WaitsForItsPage", "grade", 1, false, false},
    // A change of the page shown while another upload of the screen runs: it waits for the
    // upload's end.
    {"WaitsForAnUpload", "speed", 0, false, true},
    // Written before the end: delivered, told once.
    {"Written", "speed", 0.01, true, false},
};

// How the connection ends: as in kDisplayEndings, or the link drops and then the application
// disconnects.
const DisplayEnding kBatchEndings[] = {
    {"Disconnected", [](DisplayScenario&, VLDisplayConnection& c) { c.disconnect(); }},
    {"BluetoothOff",
     [](DisplayScenario& t, VLDisplayConnection&) { t.connector->enableBTLE(false); }},
    {"DroppedThenDisconnected",
     [](DisplayScenario& t, VLDisplayConnection& c) {
         EXPECT_TRUE(t.linkDropped(c));
         c.disconnect();
     }},
};

}  // namespace

// A batch closed just before the connection ends has its completion called once, told whether
// its changes reached the display; a batch closed after the end hears at once that they did not.
class DisplayBatchAtTheEnd : public DisplayScenario,
                             public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(DisplayBatchAtTheEnd, EndsOnceToldWhetherItWasDelivered) {
    const auto& moment = kBatchMoments[std::get<0>(GetParam())];
    const auto& ending = kBatchEndings[std::get<1>(GetParam())];
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->currentPageKey(), "ride");

    if (moment.duringAnUpload) {
        connection->loadConfiguration(rideScreenWith("5"));
        runtime.advanceSeconds(0.05);
        ASSERT_TRUE(serviceOf(*connection)->dataTransferCh()->isTransferring());
    }
    std::vector<bool> heard;
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("31", moment.key));
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(moment.runFor);
    ending.end(*this, *connection);
    runtime.advanceSeconds(60);
    EXPECT_EQ(heard, std::vector<bool>{moment.delivered});

    std::vector<bool> after;
    connection->beginUpdates();
    connection->endUpdatesCompletion(toldInto(after));
    runtime.advanceSeconds(1);
    EXPECT_EQ(after, std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(MomentsAndEndings, DisplayBatchAtTheEnd,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kBatchMoments)),
                                            ::testing::Range<size_t>(0, std::size(kBatchEndings))),
                         [](const auto& info) {
                             return std::string(kBatchMoments[std::get<0>(info.param)].name) + "_" +
                                    kBatchEndings[std::get<1>(info.param)].name;
                         });

namespace {

// What becomes of a batch's change once the batch is closed, the ride page shown.
struct BatchFate {
    const char* name;
    const char* key;  // the element the batch changes
    // What happens right after the batch closes.
    std::function<void(DisplayScenario&)> meanwhile;
    double quietFor;  // seconds after the close in which the completion is not called yet
    bool delivered;   // what it hears then
    bool shown;       // whether the display shows the change (a change it refused it does not)
};
const BatchFate kBatchFates[] = {
    // The display takes the packet and answers its write.
    {"AnsweredByTheDisplay", "speed", [](DisplayScenario&) {}, 0, true, true},
    // The packet is on its way as the display goes out of reach: it never arrives, and the
    // screen that goes up again on the link's return carries the change.
    {"LinkDropsOnTheWay", "speed",
     [](DisplayScenario& t) {
         t.runtime.advanceSeconds(0.005);
         t.world->dropLink(kDisplay);
         t.runtime.advanceSeconds(20);
     },
     0, true, true},
    // The display answers the packet's write with an error: it did not take it.
    {"WriteRefused", "speed",
     [](DisplayScenario& t) {
         sim::ble::Conduct refusing;
         refusing.answers = sim::ble::Conduct::Answers::Refused;
         t.world->setConduct(kDisplay, refusing);
     },
     0, false, false},
    // The display refuses what it is asked: its live packets too.
    {"DisplayRefusing", "speed",
     [](DisplayScenario& t) { t.display->setAnswering(SimDisplay::Answering::Refusing); }, 0, false,
     false},
    // Its page is not shown: the change waits for it, and the batch no longer than 30 s.
    {"ItsPageNotShown", "grade", [](DisplayScenario&) {}, 29, false, false},
};

}  // namespace

// A batch is told delivered only once the display has answered the packet that carried its
// change; a packet that never arrives or that the display refuses, and a change still waiting
// after 30 s, make it not delivered. Either way it is told once.
class DisplayBatchFate : public DisplayScenario, public ::testing::WithParamInterface<size_t> {};

TEST_P(DisplayBatchFate, IsToldOnceWhetherTheDisplayTookIt) {
    const auto& fate = kBatchFates[GetParam()];
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->currentPageKey(), "ride");

    std::vector<bool> heard;
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("31", fate.key));
    connection->endUpdatesCompletion(toldInto(heard));
    fate.meanwhile(*this);
    if (fate.quietFor > 0) {
        runtime.advanceSeconds(fate.quietFor);
        EXPECT_TRUE(heard.empty());
    }
    runtime.advanceSeconds(2);
    EXPECT_EQ(heard, std::vector<bool>{fate.delivered});
    EXPECT_EQ(displayShows(*connection, fate.key) == "31", fate.shown);
    world->setConduct(kDisplay, {});
    display->setAnswering(SimDisplay::Answering::Normally);
    runtime.advanceSeconds(60);
    EXPECT_EQ(heard, std::vector<bool>{fate.delivered});

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Fates, DisplayBatchFate,
                         ::testing::Range<size_t>(0, std::size(kBatchFates)), [](const auto& info) {
                             return std::string(kBatchFates[info.param].name);
                         });

// An upload whose link drops on the way goes up again once the link is back: the application
// hears it start once and end once.
TEST_F(DisplayScenario, AnUploadCutByALinkDropStartsOnceAndEndsOnce) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    app->log.clear();
    connection->loadConfiguration(rideScreenWith("5"));
    runtime.advanceSeconds(0.05);
    ASSERT_TRUE(serviceOf(*connection)->dataTransferCh()->isTransferring());
    world->dropLink(kDisplay);
    runtime.advanceSeconds(20);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(countOf(app->log, "start"), 1u) << ::testing::PrintToString(app->log);
    EXPECT_EQ(countLoadEndsIn(app->log), 1u) << ::testing::PrintToString(app->log);
    EXPECT_EQ(lastLoading(app->log), "finish");

    endConnection(*connection);
}

namespace {

const char* const kScreenWithoutClimb = R"({"id": "other", "pages": [{"key": "summary"},
  {"key": "ride"}]})";

// Where a page asked while a screen goes up cannot be shown.
enum class PageLost {
    AnotherScreenWithoutIt,
    TheFirstUploadFails,
    TheLinkDrops,
    Disconnected,
    ANewerPageAsked
};

}  // namespace

// A page the application shows while a screen goes up that then can never be shown (the
// application loads yet another screen without it, the display is left empty, the application
// disconnects, a newer page is asked for) is answered: the application hears that no page of
// that key is shown. A link drop only delays it.
class DisplayPageAskedThatCannotBeShown : public DisplayScenario,
                                          public ::testing::WithParamInterface<PageLost> {};

TEST_P(DisplayPageAskedThatCannotBeShown, IsAnsweredWithNoPage) {
    const auto lost = GetParam();
    if (lost == PageLost::TheFirstUploadFails)
        display->failUploads(SimDisplay::UploadEnd::EndRefused);
    auto connection = requestDisplayNow();
    ASSERT_TRUE(connection);
    if (lost != PageLost::TheFirstUploadFails) {
        runtime.advanceSeconds(5);
        ASSERT_EQ(lastLoading(app->log), "finish");
        connection->loadConfiguration(screenOf(kNextScreen));
    }
    // Asked as the screen goes up.
    ASSERT_TRUE(untilUploading(*connection));
    app->pageAnswers.clear();
    EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    if (lost == PageLost::AnotherScreenWithoutIt)
        connection->loadConfiguration(screenOf(kScreenWithoutClimb));
    if (lost == PageLost::TheLinkDrops)
        world->dropLink(kDisplay);
    if (lost == PageLost::Disconnected)
        connection->disconnect();
    if (lost == PageLost::ANewerPageAsked) {
        EXPECT_TRUE(connection->setPageVisibleWithKey("ride", 0));
    }
    runtime.advanceSeconds(60);

    auto screen = display->image();
    if (lost == PageLost::ANewerPageAsked) {
        // Only the newest page goes to the display.
        ASSERT_TRUE(screen);
        EXPECT_EQ(display->shownPage(), pageNumberOf(kNextScreen, "ride"));
        EXPECT_EQ(app->pageAnswers,
                  (std::vector<std::optional<std::string>>{std::nullopt, "ride"}));
    } else if (lost == PageLost::TheLinkDrops) {
        // The screen goes up again over the new link, and the page with it: the display
        // answers that it shows it.
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->id, "next");
        EXPECT_EQ(display->shownPage(), pageNumberOf(kNextScreen, "climb"));
        EXPECT_EQ(app->pageAnswers, (std::vector<std::optional<std::string>>{"climb"}));
    } else {
        EXPECT_EQ(app->pageAnswers, (std::vector<std::optional<std::string>>{std::nullopt}));
        if (lost == PageLost::TheFirstUploadFails) {
            EXPECT_FALSE(screen);
        } else if (lost == PageLost::AnotherScreenWithoutIt) {
            ASSERT_TRUE(screen);
            EXPECT_EQ(screen->id, "other");
            EXPECT_EQ(display->shownPage(), 0u);
        }
    }

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Roads, DisplayPageAskedThatCannotBeShown,
                         ::testing::Values(PageLost::AnotherScreenWithoutIt,
                                           PageLost::TheFirstUploadFails, PageLost::TheLinkDrops,
                                           PageLost::Disconnected, PageLost::ANewerPageAsked),
                         [](const auto& info) {
                             switch (info.param) {
                                 case PageLost::AnotherScreenWithoutIt:
                                     return "AnotherScreenWithoutIt";
                                 case PageLost::TheFirstUploadFails:
                                     return "TheFirstUploadFails";
                                 case PageLost::TheLinkDrops:
                                     return "TheLinkDrops";
                                 case PageLost::Disconnected:
                                     return "Disconnected";
                                 case PageLost::ANewerPageAsked:
                                     return "ANewerPageAsked";
                             }
                             return "";
                         });

// A page asked again while a screen goes up, before the first ask of it was shown: each ask is
// answered, once the screen is up, or as the page can no longer be shown.
TEST_F(DisplayScenario, APageAskedTwiceWhileAScreenGoesUpIsAnsweredForEachAsk) {
    struct Case {
        const char* name;
        std::function<void(VLDisplayConnection&)> then;
        std::vector<std::optional<std::string>> answers;
    };
    const Case cases[] = {
        {"the screen goes up", nullptr, {"climb", "climb"}},
        {"another page asked",
         [](VLDisplayConnection& c) { EXPECT_TRUE(c.setPageVisibleWithKey("ride", 0)); },
         {std::nullopt, std::nullopt, "ride"}},
        {"the application lets the display go", [](VLDisplayConnection& c) { c.disconnect(); },
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = requestDisplayNow();
        ASSERT_TRUE(connection);
        runtime.advanceSeconds(5);
        ASSERT_EQ(lastLoading(app->log), "finish");
        connection->loadConfiguration(screenOf(kNextScreen));
        ASSERT_TRUE(untilUploading(*connection));
        app->pageAnswers.clear();
        EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
        EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 10));
        if (c.then)
            c.then(*connection);
        runtime.advanceSeconds(60);
        EXPECT_EQ(app->pageAnswers, c.answers);
        endConnection(*connection);
    }
}

// A sound of the screen the application loaded is refused while that screen goes up (its
// number names another sound, or none, on the screen the display still runs) and plays once it
// is up; nothing reaches the display for the refused one.
TEST_F(DisplayScenario, AConfiguredSoundIsRefusedWhileItsScreenGoesUp) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(screenOf(R"({"id": "sounds", "sounds": [
      {"key": "lap", "value": "A4 100"}, {"key": "go", "value": "C4 200"}],
      "pages": [{"key": "ride"}]})"));
    runtime.advanceSeconds(0.05);
    ASSERT_TRUE(serviceOf(*connection)->dataTransferCh()->isTransferring());
    received(0xE006);
    auto soundRequests = [this] {
        std::vector<Bytes> out;
        for (const auto& packet : received(0xE006))
            if (!packet.empty() && packet[0] == 0x12)
                out.push_back(packet);
        return out;
    };

    EXPECT_FALSE(connection->playSoundWithKey("go"));
    runtime.advanceSeconds(0.01);
    EXPECT_TRUE(soundRequests().empty());

    runtime.advanceSeconds(10);
    ASSERT_EQ(lastLoading(app->log), "finish");
    ASSERT_TRUE(serviceOf(*connection)->deviceConfigReady());
    EXPECT_TRUE(connection->playSoundWithKey("go"));
    runtime.advanceSeconds(0.01);
    uint8_t go = 0;
    for (const auto& sound : serviceOf(*connection)->configuration()->sounds())
        if (sound->key() == std::optional<std::string>("go"))
            go = uint8_t(sound->binaryKey());
    ASSERT_NE(go, 0);
    EXPECT_EQ(soundRequests(), (std::vector<Bytes>{{0x12, go, 0x02, 0x00}}));

    endConnection(*connection);
}

// Times and dates beyond what a timer or a field holds: a time-out that long is as good as never,
// a page scroll that slow never scrolls, and a date goes out by the low bits its field carries.
TEST_F(DisplayScenario, TimesAndDatesBeyondWhatAFieldHoldsAreTakenAsItHoldsThem) {
    app->answersConfigurationRequest = true;
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(1);
    received(0xE006);
    EXPECT_TRUE(connection->setBacklightOn(1, 1e300));
    EXPECT_TRUE(connection->setAutoPageScrollWithDelay(1e21));
    EXPECT_TRUE(connection->setDeviceDate(1099511627781.5, {0}));  // 2^40 + 5
    runtime.advanceSeconds(600);
    const auto written = received(0xE006);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (Bytes{0x02, 0x01}));
    EXPECT_EQ(written[1], (Bytes{0x07, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}));
}

namespace {

// A text the display did not take, set again: alone, in a batch, or in a batch while the packet
// of an earlier batch with the same text is on its way.
struct RepeatedText {
    const char* name;
    bool inBatches;
    // The second batch closes while the first one's packet is on its way, to be refused.
    bool secondBeforeTheRefusal;
};
const RepeatedText kRepeatedTexts[] = {
    {"Alone", false, false},
    {"InABatch", true, false},
    {"InABatchWhileTheFirstIsOnItsWay", true, true},
};

}  // namespace

// The display refuses the packet of a text: the text set again goes out again, and a batch is
// told delivered only once the display shows what it asked.
class DisplayRepeatedText : public DisplayScenario, public ::testing::WithParamInterface<size_t> {};

TEST_P(DisplayRepeatedText, GoesOutAgainAfterTheDisplayRefusedIt) {
    const auto& repeat = kRepeatedTexts[GetParam()];
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->currentPageKey(), "ride");

    // What each batch heard, with what the display showed as it heard it.
    std::vector<std::pair<bool, std::string>> heard;
    auto set = [&] {
        if (repeat.inBatches)
            connection->beginUpdates();
        EXPECT_TRUE(connection->setValueForElementWithKey("GO", "speed"));
        if (repeat.inBatches)
            connection->endUpdatesCompletion([&](bool delivered) {
                heard.emplace_back(delivered, displayShows(*connection, "speed"));
            });
    };
    display->setAnswering(SimDisplay::Answering::Refusing);
    set();
    if (repeat.secondBeforeTheRefusal) {
        // The first packet is on its way (the radio takes 10 ms); the second follows at once,
        // and the display takes it, having refused the first.
        runtime.advanceSeconds(0.005);
        set();
        runtime.advanceSeconds(0.007);
        display->setAnswering(SimDisplay::Answering::Normally);
        runtime.advanceSeconds(0.5);
    } else {
        runtime.advanceSeconds(1);
        EXPECT_EQ(displayShows(*connection, "speed"), "0");
        display->setAnswering(SimDisplay::Answering::Normally);
        set();
    }
    runtime.advanceSeconds(40);
    EXPECT_EQ(displayShows(*connection, "speed"), "GO");
    if (repeat.inBatches) {
        // The first batch's packet was refused; the second is told once the display shows it.
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_FALSE(heard[0].first);
        EXPECT_EQ(heard[1], (std::pair<bool, std::string>{true, "GO"}));
    }

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Ways, DisplayRepeatedText,
                         ::testing::Range<size_t>(0, std::size(kRepeatedTexts)),
                         [](const auto& info) {
                             return std::string(kRepeatedTexts[info.param].name);
                         });

namespace {

// A batch's change waits for its page; a newer change of the same element takes its place in
// the queue before the page is shown.
struct ReplacedChange {
    const char* name;
    const char* newer;   // the text of the newer change
    bool newerInBatch;   // made in a batch of its own, or alone
    bool firstDelivered; // what the earlier batch hears
};
const ReplacedChange kReplacedChanges[] = {
    {"ByAnotherTextInABatch", "8", true, false},
    {"ByAnotherTextAlone", "8", false, false},
    {"ByTheSameTextInABatch", "7", true, true},
    {"ByTheSameTextAlone", "7", false, true},
};

}  // namespace

// A batch whose change is replaced before the display took it is told delivered only when the
// display ends up showing the text it asked.
class DisplayReplacedChange : public DisplayScenario,
                              public ::testing::WithParamInterface<size_t> {};

TEST_P(DisplayReplacedChange, TellsTheEarlierBatchWhatTheDisplayShows) {
    const auto& change = kReplacedChanges[GetParam()];
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->currentPageKey(), "ride");

    std::vector<std::pair<int, bool>> heard;  // batch, delivered
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("7", "grade"));
    connection->endUpdatesCompletion([&heard](bool delivered) { heard.emplace_back(1, delivered); });
    runtime.advanceSeconds(1);
    if (change.newerInBatch)
        connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey(change.newer, "grade"));
    if (change.newerInBatch)
        connection->endUpdatesCompletion(
            [&heard](bool delivered) { heard.emplace_back(2, delivered); });
    runtime.advanceSeconds(1);
    EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    runtime.advanceSeconds(2);
    EXPECT_EQ(displayShows(*connection, "grade"), change.newer);
    std::vector<std::pair<int, bool>> expected{{1, change.firstDelivered}};
    if (change.newerInBatch)
        expected.emplace_back(2, true);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, expected);
    runtime.advanceSeconds(60);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, expected);

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Ways, DisplayReplacedChange,
                         ::testing::Range<size_t>(0, std::size(kReplacedChanges)),
                         [](const auto& info) {
                             return std::string(kReplacedChanges[info.param].name);
                         });

// A batch that sets the text a screen going up already carries is told delivered once the
// display shows it, not while the image is still on its way.
TEST_F(DisplayScenario, ABatchOfTheTextAnUploadCarriesIsToldOnceTheDisplayShowsIt) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(rideScreenWith("5"));
    runtime.advanceSeconds(0.05);
    ASSERT_TRUE(serviceOf(*connection)->dataTransferCh()->isTransferring());

    std::vector<std::pair<bool, std::string>> heard;
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("5", "speed"));
    connection->endUpdatesCompletion(
        [&](bool delivered) { heard.emplace_back(delivered, displayShows(*connection, "speed")); });
    runtime.advanceSeconds(40);
    ASSERT_EQ(lastLoading(app->log), "finish");
    EXPECT_EQ(heard, (std::vector<std::pair<bool, std::string>>{{true, "5"}}));

    endConnection(*connection);
}

// A display that tells its page only when asked: asked once the screen has gone up, so that the
// values of the page it shows go out.
TEST_F(DisplayScenario, ADisplayThatTellsItsPageOnlyWhenAskedGetsItsLiveValues) {
    display->setReportsShownPage(false);
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(2);
    EXPECT_EQ(connection->currentPageKey(), "ride");
    EXPECT_TRUE(connection->setValueForElementWithKey("27", "speed"));
    runtime.advanceSeconds(1);
    EXPECT_EQ(displayShows(*connection, "speed"), "27");

    endConnection(*connection);
}

// A display that tells its page only when asked, whose answer to the question asked once the
// screen is up is lost or refused: asked again until it tells its page, so that the values of
// the page it shows go out all the same.
class DisplayPageQuestionUnanswered : public DisplayScenario,
                                      public ::testing::WithParamInterface<SimDisplay::Answering> {
};

TEST_P(DisplayPageQuestionUnanswered, IsAskedAgainUntilThePageIsKnown) {
    display->setReportsShownPage(false);
    auto connection = requestDisplayNow();
    ASSERT_TRUE(connection);
    for (int step = 0; step < 20000 && lastLoading(app->log) != "finish"; ++step)
        runtime.advanceSeconds(0.001);
    ASSERT_EQ(lastLoading(app->log), "finish");
    received(0xE006);
    display->setAnswering(GetParam());
    runtime.advanceSeconds(3);
    display->setAnswering(SimDisplay::Answering::Normally);
    runtime.advanceSeconds(40);
    EXPECT_EQ(connection->currentPageKey(), "ride");
    EXPECT_TRUE(connection->setValueForElementWithKey("27", "speed"));
    runtime.advanceSeconds(2);
    EXPECT_EQ(displayShows(*connection, "speed"), "27");

    // Once the page is known, it is not asked again.
    received(0xE006);
    runtime.advanceSeconds(120);
    for (const auto& w : received(0xE006))
        EXPECT_NE(w.at(0), 0x06);

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Ways, DisplayPageQuestionUnanswered,
                         ::testing::Values(SimDisplay::Answering::Never,
                                           SimDisplay::Answering::Refusing),
                         [](const auto& info) {
                             return info.param == SimDisplay::Answering::Never ? "Lost"
                                                                               : "Refused";
                         });

// A display that answers every request twice: the application hears each answer once.
TEST_F(DisplayScenario, EachRequestIsAnsweredOnceByADisplayThatAnswersTwice) {
    display->setAnswersTwice(true);
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    app->settingAnswers.clear();
    app->pageAnswers.clear();
    EXPECT_TRUE(connection->setBacklightOn(1));
    EXPECT_TRUE(connection->setDisplayInverted(true));
    EXPECT_TRUE(connection->setShouldSleepOnDisconnect(true));
    EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    runtime.advanceSeconds(2);
    EXPECT_EQ(app->settingAnswers,
              (std::vector<std::string>{"backlight on", "inverted yes", "sleep yes"}));
    EXPECT_EQ(app->pageAnswers, (std::vector<std::optional<std::string>>{"climb"}));

    endConnection(*connection);
}

// The display refuses the write of a request (its write is answered with an error), and then
// answers each request twice: the refused request waits for no answer (the application hears it
// refused at once: the backlight as it was), so the application hears each later request
// answered once.
TEST_F(DisplayScenario, ARequestWhoseWriteTheDisplayRefusedTakesNoLaterAnswer) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    auto conduct = world->conduct(kDisplay);
    conduct.answers = sim::ble::Conduct::Answers::Refused;
    world->setConduct(kDisplay, conduct);
    app->settingAnswers.clear();
    connection->setBacklightOn(1);
    runtime.advanceSeconds(2);
    EXPECT_EQ(app->settingAnswers, std::vector<std::string>{"backlight off"});
    app->settingAnswers.clear();

    conduct.answers = sim::ble::Conduct::Answers::AsRuled;
    world->setConduct(kDisplay, conduct);
    display->setAnswersTwice(true);
    EXPECT_TRUE(connection->setBacklightOn(0));
    runtime.advanceSeconds(2);
    EXPECT_EQ(app->settingAnswers, std::vector<std::string>{"backlight off"});

    endConnection(*connection);
}

// A setting the display could not be asked for (its link is down) is refused and changes
// nothing: the next link brings the one set before.
TEST_F(DisplayScenario, ASettingRefusedWhileTheLinkIsDownChangesNothing) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(linkDropped(*connection));
    received(0xE006);
    EXPECT_FALSE(connection->setShouldSleepOnDisconnect(true));
    EXPECT_FALSE(connection->setNotificationDisplay(true));
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    for (const auto& w : received(0xE006)) {
        if (w.at(0) == 0x10) {
            EXPECT_EQ(w, (Bytes{0x10, 0x00}));
        } else if (w.at(0) == 0x13) {
            EXPECT_EQ(w.at(1), 0x00);
        }
    }

    endConnection(*connection);
}

// A sleep setting goes again with every link once the display was asked: after its answer, and
// when the link went before its answer came. One the display or its link refused changes
// nothing: the next link brings the one set before.
TEST_F(DisplayScenario, ASleepSettingTheDisplayOrItsLinkRefusedChangesNothing) {
    using Answering = SimDisplay::Answering;
    auto answering = [](Answering how) {
        return [how](DisplayScenario& t, bool on) {
            t.display->setAnswering(on ? how : Answering::Normally);
        };
    };
    struct Case {
        const char* name;
        // Makes the display or its link answer requests as the case has it, or as usual again.
        std::function<void(DisplayScenario&, bool)> answer;
        std::vector<std::string> heard;
        Bytes nextLink;
    };
    const Case cases[] = {
        {"taken", nullptr, {"sleep yes"}, {0x10, 0x01}},
        // Told as the link goes, as not taken; still the setting, it goes with the next link.
        {"unanswered as the link goes", answering(Answering::Never), {"sleep no"}, {0x10, 0x01}},
        {"refused by the display", answering(Answering::Refusing), {"sleep no"}, {0x10, 0x00}},
        {"refused at the link",
         [](DisplayScenario& t, bool on) {
             auto conduct = t.world->conduct(kDisplay);
             conduct.answers =
                 on ? sim::ble::Conduct::Answers::Refused : sim::ble::Conduct::Answers::AsRuled;
             t.world->setConduct(kDisplay, conduct);
         },
         {"sleep no"},
         {0x10, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = rideScreenUp();
        ASSERT_TRUE(connection);
        app->settingAnswers.clear();
        if (c.answer)
            c.answer(*this, true);
        EXPECT_TRUE(connection->setShouldSleepOnDisconnect(true));
        runtime.advanceSeconds(2);
        if (c.answer)
            c.answer(*this, false);

        received(0xE006);
        ASSERT_TRUE(linkDropped(*connection));
        EXPECT_EQ(app->settingAnswers, c.heard);
        runtime.advanceSeconds(15);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(sleepSettingsReceived(), std::vector<Bytes>{c.nextLink});

        endConnection(*connection);
    }
}

// Requests of the application the display never answers: each ends once, told as not taken (what
// the display held), when the link goes, when the connection ends, or when the display has not
// answered within its time. The sleep and notification settings asked stay the settings.
TEST_F(DisplayScenario, ARequestTheDisplayNeverAnswersEndsOnce) {
    struct Case {
        const char* name;
        std::function<void(DisplayScenario&, VLDisplayConnection&)> end;
    };
    const Case cases[] = {
        {"the link goes", [](auto& t, auto& c) { EXPECT_TRUE(t.linkDropped(c)); }},
        {"the connection ends", [](auto& t, auto& c) { t.endConnection(c); }},
        {"the display stays silent", [](auto& t, auto&) { t.runtime.advanceSeconds(31); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = rideScreenUp();
        ASSERT_TRUE(connection);
        auto service = serviceOf(*connection);
        ASSERT_TRUE(service);
        EXPECT_TRUE(connection->setShouldSleepOnDisconnect(false));
        EXPECT_TRUE(connection->setNotificationDisplay(false));
        runtime.advanceSeconds(2);
        app->settingAnswers.clear();
        app->pageAnswers.clear();
        display->setAnswering(SimDisplay::Answering::Never);
        EXPECT_TRUE(connection->setBacklightOn(1));
        EXPECT_TRUE(connection->setShouldSleepOnDisconnect(true));
        EXPECT_TRUE(connection->setNotificationDisplay(true));
        EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
        runtime.advanceSeconds(20);
        EXPECT_TRUE(app->settingAnswers.empty());
        c.end(*this, *connection);
        runtime.advanceSeconds(1);
        EXPECT_EQ(app->settingAnswers,
                  (std::vector<std::string>{"backlight off", "sleep no", "notifications off"}));
        EXPECT_EQ(app->pageAnswers, (std::vector<std::optional<std::string>>{"ride"}));
        display->setAnswering(SimDisplay::Answering::Normally);
        EXPECT_TRUE(service->sleepOnDisconnect());
        EXPECT_EQ(service->notificationDisplayEnabled(), std::optional<bool>(true));
        if (std::string(c.name) != "the connection ends")
            endConnection(*connection);
    }
}

// The application asks a setting again after the display left its first request unanswered (told
// as not taken at its time-out): the display's answer to the new request is that request's, told
// at once with what the display took, not swallowed as the late answer of the first.
TEST_F(DisplayScenario, ASettingAskedAgainAfterItsTimeOutHearsItsOwnAnswer) {
    struct Case {
        const char* name;
        std::function<bool(VLDisplayConnection&)> first, again;
        std::vector<std::string> settings;
        std::vector<std::optional<std::string>> pages;
    };
    const Case cases[] = {
        {"the same backlight", [](auto& c) { return c.setBacklightOn(1); },
         [](auto& c) { return c.setBacklightOn(1); }, {"backlight off", "backlight on"}, {}},
        {"the other sleep flag", [](auto& c) { return c.setShouldSleepOnDisconnect(true); },
         [](auto& c) { return c.setShouldSleepOnDisconnect(false); }, {"sleep no", "sleep no"},
         {}},
        {"the same page", [](auto& c) { return c.setPageVisibleWithKey("climb", 0); },
         [](auto& c) { return c.setPageVisibleWithKey("climb", 0); }, {}, {"ride", "climb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = rideScreenUp();
        ASSERT_TRUE(connection);
        runtime.advanceSeconds(2);
        app->settingAnswers.clear();
        app->pageAnswers.clear();
        display->setAnswering(SimDisplay::Answering::Never);
        EXPECT_TRUE(c.first(*connection));
        runtime.advanceSeconds(31);
        display->setAnswering(SimDisplay::Answering::Normally);
        EXPECT_TRUE(c.again(*connection));
        runtime.advanceSeconds(2);
        EXPECT_EQ(app->settingAnswers, c.settings);
        EXPECT_EQ(app->pageAnswers, c.pages);
        // Nothing more is told of either request later.
        runtime.advanceSeconds(70);
        EXPECT_EQ(app->settingAnswers, c.settings);
        EXPECT_EQ(app->pageAnswers, c.pages);
        endConnection(*connection);
    }
}

// A sleep setting asked as a connection completes, while the flag the service sends again with
// every link is on its way: the display's answer to the service's flag is no answer to the
// application's (the application does not hear it), and the application's flag stays the setting
// when its own answer is lost with the link.
TEST_F(DisplayScenario, ASleepSettingAskedAsTheLinkComesStaysTheSettingWhenItsAnswerIsLost) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(serviceSleepFlagSentAfterADrop(*connection));
    runtime.advanceSeconds(0.1);
    app->settingAnswers.clear();
    ASSERT_TRUE(connection->setShouldSleepOnDisconnect(true));
    // The service's flag is answered; the link goes before the application's answer comes.
    auto cp = serviceOf(*connection)->displayControlPointCh();
    ASSERT_TRUE(cp);
    for (int step = 0; step < 1000 && !cp->sleepOnDisconnectTaken(); ++step)
        runtime.advanceSeconds(0.001);
    ASSERT_EQ(cp->sleepOnDisconnectTaken(), std::optional<bool>(false));
    EXPECT_TRUE(app->settingAnswers.empty());
    ASSERT_TRUE(linkDropped(*connection));
    display->setAnswering(SimDisplay::Answering::Normally);
    received(0xE006);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(sleepSettingsReceived(), (std::vector<Bytes>{{0x10, 0x01}}));
    endConnection(*connection);
}

// What the service asks of the display on its own (the date, the sleep flag and the notification
// setting as a link comes up, the page it shows after a screen went up, the page it showed before
// a screen went up again) is not the application's to hear: the application hears the answer to
// each request of its own, once, also when it asks just as the link comes up.
TEST_F(DisplayScenario, TheApplicationHearsTheAnswersToItsOwnRequestsOnly) {
    for (const bool reportsPage : {true, false}) {
        SCOPED_TRACE(reportsPage ? "the display reports its page" : "it tells its page when asked");
        display->setReportsShownPage(reportsPage);
        app->settingAnswers.clear();
        app->pageAnswers.clear();
        auto connection = rideScreenUp();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->setPageVisibleWithKey("climb", 0));
        runtime.advanceSeconds(3);
        EXPECT_EQ(app->pageAnswers, (std::vector<std::optional<std::string>>{"climb"}));
        app->pageAnswers.clear();

        // The link comes again; the application asks as the service's own requests go out.
        ASSERT_TRUE(linkDropped(*connection));
        display->setAnswering(SimDisplay::Answering::Late, 300ms);
        received(0xE006);
        bool linkUp = false;
        for (int step = 0; step < 40000 && !linkUp; ++step) {
            runtime.advanceSeconds(0.001);
            for (const auto& w : received(0xE006))
                linkUp = linkUp || w.at(0) == 0x10;
        }
        ASSERT_TRUE(linkUp);
        EXPECT_TRUE(connection->setShouldSleepOnDisconnect(true));
        EXPECT_TRUE(connection->getNotificationDisplay());
        EXPECT_TRUE(connection->setDeviceDate(1000, {0}));
        display->setAnswering(SimDisplay::Answering::Normally);
        EXPECT_TRUE(upAgainAfter40s(*connection));
        EXPECT_EQ(app->settingAnswers,
                  (std::vector<std::string>{"sleep yes", "notifications off", "date"}));
        EXPECT_TRUE(app->pageAnswers.empty());
        endConnection(*connection);
    }
}

// A display that answers every request twice, asked for a sleep setting just as the service gives
// it the flag it holds as the link comes up: the second copy of the answer to the service's flag is
// no answer to the application's request. The application hears the display's own answer to it,
// once, and its flag goes again with the next link.
TEST_F(DisplayScenario, ARepeatedAnswerToTheServicesSleepFlagIsNoAnswerToTheApplications) {
    display->setAnswersTwice(true);
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(serviceSleepFlagSentAfterADrop(*connection));
    runtime.advanceSeconds(0.1);
    app->settingAnswers.clear();
    ASSERT_TRUE(connection->setShouldSleepOnDisconnect(true));
    runtime.advanceSeconds(2);
    display->setAnswering(SimDisplay::Answering::Normally);
    EXPECT_EQ(app->settingAnswers, std::vector<std::string>{"sleep yes"});
    EXPECT_TRUE(display->sleepsOnDisconnect());
    auto cp = serviceOf(*connection)->displayControlPointCh();
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->sleepOnDisconnectTaken(), std::optional<bool>(true));

    ASSERT_TRUE(linkDropped(*connection));
    received(0xE006);
    EXPECT_TRUE(upAgainAfter40s(*connection));
    EXPECT_EQ(sleepSettingsReceived(), (std::vector<Bytes>{{0x10, 0x01}}));
    endConnection(*connection);
}

// An application whose delegate throws as it hears the display (answers, page changes, a screen
// going up): each call is made once, nothing it throws escapes into the library's queues, and
// everything after it is still told.
TEST_F(DisplayScenario, AnApplicationThatThrowsAsItHearsTheDisplayHearsAllOfItOnce) {
    struct Throwing : VLDisplayConnectionDelegate {
        std::vector<std::string> heard;
        void hear(const std::string& what) {
            heard.push_back(what);
            throw std::runtime_error("the application's own fault: " + what);
        }
        bool respondsTo(VLDisplayConnectionOperation) const override { return true; }
        std::shared_ptr<VLDisplayConfiguration> configurationForDisplayConnection(
            const Connection&) override {
            hear("configuration asked");
            return nullptr;
        }
        void displayConnectionVisablePageChanged(const Connection&, const std::string& key) override {
            hear("page " + key);
        }
        void displayConnectionDidStartConfigurationLoading(const Connection&) override {
            hear("start");
        }
        void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
            hear("finish");
        }
        void displayConnectionDidRespondShouldSleepOnDisconnect(const Connection&,
                                                                bool sleep) override {
            hear(std::string("sleep ") + (sleep ? "yes" : "no"));
        }
        void displayConnectionDidRespondBacklightOn(const Connection&, bool on) override {
            hear(std::string("backlight ") + (on ? "on" : "off"));
        }
    };
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    auto throwing = std::make_shared<Throwing>();
    connection->setDisplayConnectionDelegate(throwing);
    EXPECT_TRUE(connection->setShouldSleepOnDisconnect(true));
    EXPECT_TRUE(connection->setBacklightOn(1));
    EXPECT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    EXPECT_NO_THROW(runtime.advanceSeconds(2));
    auto screen = VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(kRideScreen));
    connection->loadConfiguration(screen);
    EXPECT_NO_THROW(runtime.advanceSeconds(10));
    // The pages the display reports as the screen goes up follow.
    ASSERT_GE(throwing->heard.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(throwing->heard.begin(), throwing->heard.begin() + 5),
              (std::vector<std::string>{"sleep yes", "backlight on", "page climb", "start",
                                        "finish"}));
    EXPECT_TRUE(display->sleepsOnDisconnect());
    endConnection(*connection);
}

// Several notification requests on their way: the setting is the newest one asked until its own
// answer comes, whatever becomes of the ones before (refused before the display told its flags on
// the link) or of the link (it goes before the answer, and the next link's question is refused).
TEST_F(DisplayScenario, TheNewestNotificationRequestStaysTheSettingUntilItsAnswer) {
    struct Case {
        const char* name;
        bool dropBeforeTheAnswer;
    };
    const Case cases[] = {{"a request before it refused", false},
                          {"the link goes before its answer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new link, whose display refused the service's question: its flags are not known.
        auto connection = notificationsOnThenARefusingLink();
        ASSERT_TRUE(connection);
        auto cp = serviceOf(*connection)->displayControlPointCh();
        ASSERT_TRUE(cp && !cp->notificationFlagsKnown());

        // Its answers come a second late: the first request is refused, the second never
        // answered (the display carries it out all the same).
        auto conduct = world->conduct(kDisplay);
        conduct.answers = sim::ble::Conduct::Answers::Late;
        conduct.lateBy = 1s;
        world->setConduct(kDisplay, conduct);
        ASSERT_TRUE(connection->setNotificationDisplay(true));
        runtime.advanceSeconds(0.2);
        display->setAnswering(SimDisplay::Answering::Never);
        ASSERT_TRUE(connection->setNotificationDisplay(false));
        runtime.advanceSeconds(2);
        EXPECT_EQ(serviceOf(*connection)->notificationDisplayEnabled(), std::optional<bool>(false))
            << "the refusal of the first took back the second";
        conduct.answers = sim::ble::Conduct::Answers::AsRuled;
        world->setConduct(kDisplay, conduct);
        if (c.dropBeforeTheAnswer) {
            ASSERT_TRUE(linkDropped(*connection));
            display->setAnswering(SimDisplay::Answering::Refusing);
            runtime.advanceSeconds(15);
            ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
            EXPECT_EQ(serviceOf(*connection)->notificationDisplayEnabled(),
                      std::optional<bool>(false));
        }
        display->setAnswering(SimDisplay::Answering::Normally);
        endConnection(*connection);
    }
}

// A notification request the display refuses before it told its flags on the link (its own
// question as the link came, or the application's setting) changes nothing: the display that
// shows notifications is never told afterwards to stop showing them.
TEST_F(DisplayScenario, ANotificationRequestRefusedBeforeTheFlagsAreKnownChangesNothing) {
    const std::function<void(VLDisplayConnection&)> asks[] = {
        nullptr,  // only the service's own question as the link comes
        [](VLDisplayConnection& c) { EXPECT_TRUE(c.setNotificationDisplay(false)); },
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask ? "the application asks" : "the service asks");
        auto connection = notificationsOnThenARefusingLink();
        ASSERT_TRUE(connection);
        if (ask)
            ask(*connection);
        runtime.advanceSeconds(2);
        EXPECT_EQ(serviceOf(*connection)->notificationDisplayEnabled(), std::optional<bool>(true));

        display->setAnswering(SimDisplay::Answering::Normally);
        received(0xE006);
        ASSERT_TRUE(linkDropped(*connection));
        EXPECT_TRUE(upAgainAfter40s(*connection));
        for (const auto& w : received(0xE006)) {
            if (w.at(0) == 0x13) {
                EXPECT_EQ(w.at(1) & 0x01, 0x01) << "notifications turned off";
            }
        }
        endConnection(*connection);
    }
}

// A live text longer than the live record holds is refused: the display keeps what it shows,
// and the next upload carries the same; a text the record holds whole goes out. A global
// string's text alike, beyond its own room.
TEST_F(DisplayScenario, ALiveTextLongerThanItsRecordHoldsIsRefusedRatherThanShownCut) {
    // A watch whose fonts draw Greek letters.
    changeDisplay([](sim::ble::PeripheralSpec& spec) {
        spec.name = "Echo";
        spec.advertisement.localName = "Echo";
    });
    app->answersConfigurationRequest = false;
    auto connection = requestDisplay();
    ASSERT_TRUE(connection);
    auto screen = VLJson::parse(kRideScreen);
    screen["strings"] = VLJson::array({{{"key", "title"}, {"value", "Ride"}, {"maxLength", 5}}});
    connection->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(screen));
    runtime.advanceSeconds(10);
    ASSERT_EQ(lastLoading(app->log), "finish");
    ASSERT_EQ(displayShows(*connection, "speed"), "0");

    // Seven Greek letters are fourteen bytes; the eighth is beyond the record.
    const std::string seven = "\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7";
    EXPECT_FALSE(connection->setValueForElementWithKey(seven + "\u03B8", "speed"));
    runtime.advanceSeconds(1);
    EXPECT_EQ(displayShows(*connection, "speed"), "0");
    EXPECT_TRUE(connection->setValueForElementWithKey(seven, "speed"));
    runtime.advanceSeconds(1);
    EXPECT_EQ(displayShows(*connection, "speed"), seven);

    // The link drops: the screen goes up again with the text the display showed.
    world->dropLink(kDisplay);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(displayShows(*connection, "speed"), seven);

    EXPECT_TRUE(connection->setValueForElementWithKey("Tempo", "title"));
    EXPECT_FALSE(connection->setValueForElementWithKey("Tempo!", "title"));

    endConnection(*connection);
}

// A change made in a batch that is still open when the link drops is not on the screen that goes
// up again: it waits for the batch's close, and goes out then.
class DisplayOpenBatchAcrossALinkDrop : public DisplayScenario,
                                        public ::testing::WithParamInterface<bool> {};

TEST_P(DisplayOpenBatchAcrossALinkDrop, ItsChangesWaitForItsClose) {
    const bool hides = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(speedAsShown(*connection), "0");

    connection->beginUpdates();
    if (hides)
        EXPECT_TRUE(connection->setHiddenForElementWithKey(true, "speed"));
    else
        EXPECT_TRUE(connection->setValueForElementWithKey("31", "speed"));
    world->dropLink(kDisplay);
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    EXPECT_EQ(speedAsShown(*connection), "0");

    std::vector<bool> heard;
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(2);
    EXPECT_EQ(speedAsShown(*connection), hides ? "hidden" : "31");
    EXPECT_EQ(heard, std::vector<bool>{true});

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Changes, DisplayOpenBatchAcrossALinkDrop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hidden" : "Text"; });

// A change made in a batch that is still open, to a screen loaded while the link is down, is not
// in that screen's image when it goes up: it waits for the batch's close, and goes out then.
class DisplayOpenBatchIntoAWaitingScreen : public DisplayScenario,
                                           public ::testing::WithParamInterface<bool> {};

TEST_P(DisplayOpenBatchIntoAWaitingScreen, ItsChangesWaitForItsClose) {
    const bool hides = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);

    ASSERT_TRUE(linkDropped(*connection));
    connection->loadConfiguration(rideScreenWith("4"));
    connection->beginUpdates();
    if (hides)
        EXPECT_TRUE(connection->setHiddenForElementWithKey(true, "speed"));
    else
        EXPECT_TRUE(connection->setValueForElementWithKey("31", "speed"));
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    EXPECT_EQ(speedAsShown(*connection), "4");

    std::vector<bool> heard;
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(2);
    EXPECT_EQ(speedAsShown(*connection), hides ? "hidden" : "31");
    EXPECT_EQ(heard, std::vector<bool>{true});
}

// The link drops while the packet of a closed batch is on its way: the batch is told what the
// display shows once the screen has gone up again, whichever became of the packet.
TEST_F(DisplayScenario, ABatchWhosePacketALinkDropCutsIsToldWhatTheDisplayShows) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(displayShows(*connection, "speed"), "0");

    std::vector<bool> heard;
    speedBatch(*connection, "31", heard);
    // The packet is on its way (the radio takes 10 ms) when the link drops.
    runtime.advanceSeconds(0.005);
    world->dropLink(kDisplay);
    runtime.advanceSeconds(40);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    const bool shows = displayShows(*connection, "speed") == "31";
    EXPECT_EQ(heard, std::vector<bool>{shows});

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Changes, DisplayOpenBatchIntoAWaitingScreen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hidden" : "Text"; });

// A display busy drawing takes each live packet, and answers its write, only 12 s after it
// arrived: the library gives each packet up before its answer comes. An answer that comes then
// is the given-up packet's own, not the answer of the packet written after it: each batch is
// told delivered only once the display shows what it asked.
TEST_F(DisplayScenario, ALateAnswerOfAGivenUpPacketIsNotTakenForTheNextOne) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->currentPageKey(), "ride");
    display->setHandlesLivePacketsAfter(12s);

    // What each batch heard, with what the display showed as it heard it.
    std::vector<std::pair<bool, std::string>> heard;
    const std::vector<std::string> values{"31", "42", "53", "64"};
    for (size_t i = 0; i < values.size(); ++i) {
        connection->beginUpdates();
        EXPECT_TRUE(connection->setValueForElementWithKey(values[i], "speed"));
        connection->endUpdatesCompletion([&](bool delivered) {
            heard.emplace_back(delivered, displayShows(*connection, "speed"));
        });
        for (int step = 0; step < 400 && heard.size() == i; ++step)
            runtime.advanceSeconds(0.1);
        ASSERT_EQ(heard.size(), i + 1) << values[i];
        if (heard[i].first) {
            EXPECT_EQ(heard[i].second, values[i]) << "told delivered before the display showed it";
        }
    }
    display->setHandlesLivePacketsAfter({});
    runtime.advanceSeconds(60);
    EXPECT_EQ(heard.size(), values.size());
    EXPECT_EQ(displayShows(*connection, "speed"), values.back());

    endConnection(*connection);
}

// A display busy drawing takes each live packet 3 s after it arrived, within what the library
// waits for a packet. The packets on their way as the library's periodic check of its packets
// comes are not given up then: each batch is told delivered, as the display shows it.
TEST_F(DisplayScenario, APacketOnItsWayAsTheLibraryChecksItsPacketsIsNotGivenUp) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    display->setHandlesLivePacketsAfter(3s);

    std::vector<bool> heard;
    const std::vector<std::string> speeds{"31", "42", "53", "64", "75", "86", "97"};
    for (const auto& speed : speeds) {
        speedBatch(*connection, speed, heard);
        runtime.advanceSeconds(3.2);
        EXPECT_EQ(displayShows(*connection, "speed"), speed);
    }
    EXPECT_EQ(heard, std::vector<bool>(speeds.size(), true));

    endConnection(*connection);
}

// A display busy drawing answers each live packet within what the library waits for one, up to
// its very edge; one or two batches at a time, their packets sent at every moment of the
// library's periodic check of its packets. Each batch is told delivered, once the display shows it.
TEST_F(DisplayScenario, APacketAnsweredWithinItsWaitIsNeverGivenUpWhateverTheCheckFindsIt) {
    struct Case {
        const char* name;
        platform::Duration handling;  // how long the display takes each live packet
        size_t together;              // batches sent at once
    };
    const Case cases[] = {
        {"answered at once", 300ms, 1},
        {"answered just within the wait", 4900ms, 1},
        {"two on their way, the second just within the wait", 2400ms, 2},
        {"three asked at once, the third waiting its turn", 1600ms, 3},
    };
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    int speed = 20;
    std::vector<std::pair<bool, std::string>> heard;  // each batch's fate, with what was shown
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display->setHandlesLivePacketsAfter(c.handling);
        const size_t before = heard.size();
        // 14 rounds of a period that is no divisor of the check's: each phase of it is met.
        for (int round = 0; round < 14; ++round) {
            for (size_t i = 0; i < c.together; ++i) {
                connection->beginUpdates();
                EXPECT_TRUE(connection->setValueForElementWithKey(std::to_string(++speed), "speed"));
                connection->endUpdatesCompletion([&](bool delivered) {
                    heard.emplace_back(delivered, displayShows(*connection, "speed"));
                });
                runtime.advanceSeconds(0.05);
            }
            const size_t told = before + static_cast<size_t>(round + 1) * c.together;
            for (int step = 0; step < 300 && heard.size() < told; ++step)
                runtime.advanceSeconds(0.1);
            if (heard.size() != told) {
                ADD_FAILURE() << "a batch of round " << round << " was never told";
                break;
            }
            runtime.advanceSeconds(0.7);
        }
        for (size_t i = before; i < heard.size(); ++i)
            EXPECT_TRUE(heard[i].first) << "batch " << i - before << " told undelivered";
        EXPECT_EQ(displayShows(*connection, "speed"), std::to_string(speed));
    }
    endConnection(*connection);
}

// A text set while a screen goes up waits in the queue for it; a batch opened after it changes
// the same element. The queued change goes out as it was asked once the screen is up, and the
// batch's own only at its close.
TEST_F(DisplayScenario, AChangeQueuedBeforeABatchOpensDoesNotCarryTheBatchsChange) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    connection->loadConfiguration(rideScreenWith("5"));
    runtime.advanceSeconds(0.05);
    ASSERT_TRUE(serviceOf(*connection)->dataTransferCh()->isTransferring());

    EXPECT_TRUE(connection->setValueForElementWithKey("12", "speed"));
    connection->beginUpdates();
    EXPECT_TRUE(connection->setValueForElementWithKey("34", "speed"));
    runtime.advanceSeconds(15);
    ASSERT_EQ(lastLoading(app->log), "finish");
    EXPECT_EQ(displayShows(*connection, "speed"), "12");

    std::vector<bool> heard;
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(2);
    EXPECT_EQ(displayShows(*connection, "speed"), "34");
    EXPECT_EQ(heard, std::vector<bool>{true});

    endConnection(*connection);
}

// A batch's packet to a display slow to take it goes with a link drop; while the link is down
// the application changes the same element in another batch. The link comes back and the
// running screen goes up again with the later text: the later batch is delivered (the display
// shows what it asked), and the earlier one only when that is its own text too.
struct BatchWhileTheLinkIsDown {
    const char* name;
    const char* later;
    bool earlierDelivered;
};
void PrintTo(const BatchWhileTheLinkIsDown& road, std::ostream* out) { *out << road.name; }

class DisplayBatchWhileTheLinkIsDown
    : public DisplayScenario,
      public ::testing::WithParamInterface<BatchWhileTheLinkIsDown> {};

TEST_P(DisplayBatchWhileTheLinkIsDown, IsDeliveredWhenTheScreenThatGoesUpShowsIt) {
    const auto& road = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);

    std::vector<bool> earlier;
    ASSERT_TRUE(speedBatchOnItsWay(*connection, "31", earlier));
    world->dropLink(kDisplay);
    runtime.advanceSeconds(0.05);
    std::vector<bool> later;
    speedBatch(*connection, road.later, later);
    ASSERT_TRUE(upAgainAfter40s(*connection));
    EXPECT_EQ(displayShows(*connection, "speed"), road.later);
    EXPECT_EQ(later, std::vector<bool>{true});
    EXPECT_EQ(earlier, std::vector<bool>{road.earlierDelivered});

    endConnection(*connection);
}

INSTANTIATE_TEST_SUITE_P(Texts, DisplayBatchWhileTheLinkIsDown,
                         ::testing::Values(BatchWhileTheLinkIsDown{"TheSameText", "31", true},
                                           BatchWhileTheLinkIsDown{"AnotherText", "32", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The display is out of reach for a long while and the application sets the same text in a
// batch every second. Each batch waits for the display no longer than it is told it waits:
// the queued change keeps only the batches still waiting on it, not every one it replaced.
TEST_F(DisplayScenario, TheSameTextBatchedDuringALongOutageKeepsOnlyTheBatchesStillWaiting) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    auto conduct = world->conduct(kDisplay);
    conduct.away = true;
    world->setConduct(kDisplay, conduct);
    runtime.advanceSeconds(1);

    std::vector<bool> heard;
    for (int second = 0; second < 300; ++second) {
        speedBatch(*connection, "30", heard);
        runtime.advanceSeconds(1);
    }
    const auto queue = serviceOf(*connection)->pendingElementUpdateQueue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_LE(queue[0]->waitingBatches().size(), 32u);
    EXPECT_GE(heard.size(), 268u);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), true), 0);

    conduct.away = false;
    world->setConduct(kDisplay, conduct);
    runtime.advanceSeconds(40);
    ASSERT_TRUE(serviceOf(*connection)->deviceConfigReady());
    EXPECT_EQ(displayShows(*connection, "speed"), "30");
    EXPECT_EQ(heard.size(), 300u);

    endConnection(*connection);
}

// While the link is down the application loads a screen and closes a batch that changes it;
// before the link comes back a later change of the same element (outside any batch, or in a
// batch still open as the screen goes up) is made. The screen goes up with what its objects
// hold: the batch is delivered only when that image shows what the batch asked.
struct WaitingScreenChange {
    const char* name;
    std::function<bool(VLDisplayConnection&)> first;
    std::function<bool(VLDisplayConnection&)> later;
    // The later change is made outside any batch, in a batch of its own closed at once, or in
    // one still open as the screen goes up.
    LaterRunningScreenChange::In in;
    bool firstDelivered;
    // The speed element as the display shows it once the screen is up.
    std::string text;
    bool hidden;
    uint8_t x;
};
void PrintTo(const WaitingScreenChange& change, std::ostream* out) { *out << change.name; }

class DisplayBatchOfAWaitingScreenThenALaterChange
    : public DisplayScenario,
      public ::testing::WithParamInterface<WaitingScreenChange> {};

TEST_P(DisplayBatchOfAWaitingScreenThenALaterChange, IsDeliveredOnlyWhenTheDisplayShowsIt) {
    const auto& change = GetParam();
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(linkDropped(*connection));
    connection->loadConfiguration(rideScreenWith("4"));

    std::vector<bool> heard;
    connection->beginUpdates();
    EXPECT_TRUE(change.first(*connection));
    connection->endUpdatesCompletion(toldInto(heard));
    std::vector<bool> laterHeard;
    if (change.in != In::NoBatch)
        connection->beginUpdates();
    EXPECT_TRUE(change.later(*connection));
    if (change.in == In::ClosedBatch)
        connection->endUpdatesCompletion(toldInto(laterHeard));
    runtime.advanceSeconds(15);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_EQ(lastLoading(app->log), "finish");
    runtime.advanceSeconds(1);

    EXPECT_EQ(heard, std::vector<bool>{change.firstDelivered});
    const auto shown = shownElement(*connection, "speed");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, change.text);
    EXPECT_EQ(shown->hidden, change.hidden);
    EXPECT_EQ(shown->frame[0], change.x);
    if (change.in == In::ClosedBatch) {
        EXPECT_EQ(laterHeard, std::vector<bool>{true});
    }
    if (change.in == In::OpenBatch)
        connection->endUpdates();

    endConnection(*connection);
}

namespace {

bool speedText(VLDisplayConnection& c, const char* text) {
    return c.setValueForElementWithKey(text, "speed");
}

const WaitingScreenChange kWaitingScreenChanges[] = {
    {"AnotherText", [](auto& c) { return speedText(c, "31"); },
     [](auto& c) { return speedText(c, "32"); }, In::NoBatch, false, "32", false, 0},
    {"AnotherTextInABatch", [](auto& c) { return speedText(c, "31"); },
     [](auto& c) { return speedText(c, "32"); }, In::ClosedBatch, false, "32", false, 0},
    {"TheSameText", [](auto& c) { return speedText(c, "31"); },
     [](auto& c) { return speedText(c, "31"); }, In::NoBatch, true, "31", false, 0},
    {"TheSameTextInABatch", [](auto& c) { return speedText(c, "31"); },
     [](auto& c) { return speedText(c, "31"); }, In::ClosedBatch, true, "31", false, 0},
    {"AnotherTextStillInAnOpenBatch", [](auto& c) { return speedText(c, "31"); },
     [](auto& c) { return speedText(c, "32"); }, In::OpenBatch, true, "31", false, 0},
    {"ShownAgain", [](auto& c) { return speedHidden(c, true); },
     [](auto& c) { return speedHidden(c, false); }, In::NoBatch, false, "4", false, 0},
    {"HiddenAgain", [](auto& c) { return speedHidden(c, true); },
     [](auto& c) { return speedHidden(c, true); }, In::NoBatch, true, "4", true, 0},
    {"MovedElsewhere", [](auto& c) { return speedAt(c, 10); },
     [](auto& c) { return speedAt(c, 20); }, In::NoBatch, false, "4", false, 20},
    // A later change of another element leaves the batch's in the image.
    {"AnotherElement", [](auto& c) { return speedText(c, "31"); },
     [](auto& c) { return c.setValueForElementWithKey("5", "grade"); }, In::NoBatch, true, "31",
     false, 0},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Changes, DisplayBatchOfAWaitingScreenThenALaterChange,
                         ::testing::ValuesIn(kWaitingScreenChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The same batch; the link comes back and the screen's upload begins, a later text of the
// element is set, and the link drops before the upload ends. The screen that goes up on the next
// link carries the later text: the batch is not delivered.
TEST_F(DisplayScenario, ABatchOfAWaitingScreenReplacedWhileItsUploadIsCutIsNotDelivered) {
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(linkDropped(*connection));
    connection->loadConfiguration(rideScreenWith("4"));
    std::vector<bool> heard;
    speedBatch(*connection, "31", heard);
    for (int i = 0; i < 400 && !display->uploading(); ++i)
        runtime.advanceSeconds(0.05);
    ASSERT_TRUE(display->uploading());
    EXPECT_TRUE(connection->setValueForElementWithKey("32", "speed"));
    world->dropLink(kDisplay);
    ASSERT_TRUE(upAgainAfter40s(*connection));
    EXPECT_EQ(displayShows(*connection, "speed"), "32");
    EXPECT_EQ(heard, std::vector<bool>{false});

    endConnection(*connection);
}

// The display goes out of reach while a screen goes up, and the application loads another one
// while it is away, changing it in a batch; the upload cut by the display's going is given up
// (unanswered) while the display is still away. The screen loaded waits on with its changes: a
// batch closed on it is delivered once it is up, and one still open when it goes up is not in its
// image, until the batch closes.
TEST_F(DisplayScenario, AScreenLoadedWhileAnUploadCutByTheDisplaysGoingIsGivenUpKeepsItsBatches) {
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        auto connection = rideScreenUp();
        ASSERT_TRUE(connection);
        connection->loadConfiguration(rideScreenWith("1"));
        runtime.advanceSeconds(0.05);
        ASSERT_TRUE(display->uploading());
        auto conduct = world->conduct(kDisplay);
        conduct.away = true;
        world->setConduct(kDisplay, conduct);
        runtime.advanceSeconds(1);
        connection->loadConfiguration(rideScreenWith("4"));
        std::vector<bool> heard;
        connection->beginUpdates();
        EXPECT_TRUE(connection->setValueForElementWithKey("31", "speed"));
        if (closed)
            connection->endUpdatesCompletion(toldInto(heard));
        runtime.advanceSeconds(22);
        conduct.away = false;
        world->setConduct(kDisplay, conduct);
        runtime.advanceSeconds(5);
        ASSERT_EQ(lastLoading(app->log), "finish");
        EXPECT_EQ(speedAsShown(*connection), closed ? "31" : "4");
        if (!closed) {
            EXPECT_TRUE(heard.empty());
            connection->endUpdatesCompletion(toldInto(heard));
            runtime.advanceSeconds(2);
            EXPECT_EQ(speedAsShown(*connection), "31");
        }
        EXPECT_EQ(heard, std::vector<bool>{true});
        endConnection(*connection);
    }
}

// A display that tells its page only when asked answers a page request after the library gave
// up waiting (the application heard the page shown before): the late answer says the display
// shows the page asked, and the service follows it from then on (live values go to that page),
// telling the application nothing more.
TEST_F(DisplayScenario, APageAnsweredAfterItsTimeOutIsThePageTheServiceFollows) {
    display->setReportsShownPage(false);
    auto connection = rideScreenUp();
    ASSERT_TRUE(connection);
    runtime.advanceSeconds(3);
    auto shown = [&] {
        auto page = serviceOf(*connection)->currentPage();
        return page ? page->key() : std::nullopt;
    };
    ASSERT_EQ(shown(), std::optional<std::string>("ride"));
    app->pageAnswers.clear();
    display->setAnswering(SimDisplay::Answering::Late, std::chrono::seconds(35));
    ASSERT_TRUE(connection->setPageVisibleWithKey("climb", 0));
    runtime.advanceSeconds(31);
    EXPECT_EQ(app->pageAnswers, (std::vector<std::optional<std::string>>{"ride"}));
    runtime.advanceSeconds(6);
    EXPECT_EQ(shown(), std::optional<std::string>("climb"));
    EXPECT_EQ(app->pageAnswers.size(), 1u);
    endConnection(*connection);
}

// A batch opened as soon as the display is asked for, before it was even found, holds the
// changes made once its screen is up until the batch is closed.
TEST_F(DisplayScenario, ABatchOpenedBeforeTheDisplayIsFoundHoldsItsChangesUntilItsClose) {
    auto connection = requestDisplayNow();
    ASSERT_TRUE(connection);
    connection->beginUpdates();
    runtime.advanceSeconds(5);
    ASSERT_EQ(lastLoading(app->log), "finish");
    EXPECT_TRUE(connection->setValueForElementWithKey("31", "speed"));
    runtime.advanceSeconds(2);
    EXPECT_EQ(displayShows(*connection, "speed"), "0");

    std::vector<bool> heard;
    connection->endUpdatesCompletion(toldInto(heard));
    runtime.advanceSeconds(2);
    EXPECT_EQ(displayShows(*connection, "speed"), "31");
    EXPECT_EQ(heard, std::vector<bool>{true});

    endConnection(*connection);
}
