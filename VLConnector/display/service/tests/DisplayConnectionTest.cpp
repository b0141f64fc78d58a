#include <gtest/gtest.h>

#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/display/service/VLDisplayConnection.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "platform/runtime/ManualRuntime.h"

using namespace std::chrono_literals;

namespace {

// A display service that records what the connection forwards.
struct RecordingService : VLBTLEDisplayService {
    std::vector<std::string> log;
    std::shared_ptr<VLDisplayConfiguration> loaded;
    bool setBacklightOn(bool on) override {
        log.push_back(on ? "backlight on" : "backlight off");
        return true;
    }
    bool setStandardPressure(double p) override {
        log.push_back("pressure " + std::to_string(static_cast<int>(p)));
        return true;
    }
    void loadConfiguration(std::shared_ptr<VLDisplayConfiguration> c) override {
        log.push_back("load");
        loaded = std::move(c);
    }
    void prepareForDisconnect() override { log.push_back("prepare"); }
};

struct LinkedDevice : VLGenericDevice, VLBTLEDeviceLink {
    std::shared_ptr<VLBTLEServiceProcessor> service;
    std::shared_ptr<VLSensorData> getData() override { return nullptr; }
    std::shared_ptr<VLSensorData> getRawData() override { return nullptr; }
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(uint16_t n) override {
        return n == 0xEE02 ? service : nullptr;
    }
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override {
        return nullptr;
    }
    void fillCommonData(VLBTLECommonData&) override {}
};

struct Transport : VLSensorConnectionDelegatePrivate {
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -60; }
};

struct ConnectionApp : VLDisplayConnectionDelegate {
    std::vector<std::string> log;
    bool answersButtons = true;
    int configurationRequests = 0;
    bool respondsTo(VLDisplayConnectionOperation op) const override {
        if (op == VLDisplayConnectionOperation::didButtonDown)
            return answersButtons;
        return true;
    }
    std::shared_ptr<VLDisplayConfiguration> configurationForDisplayConnection(
        const Connection&) override {
        ++configurationRequests;
        return std::make_shared<VLDisplayConfiguration>();
    }
    void displayConnectionDidButtonDown(const Connection& c, int32_t b) override {
        log.push_back("down " + std::to_string(b) + (c ? "" : " without connection"));
    }
    void displayConnectionDidStartConfigurationLoading(const Connection&) override {
        log.push_back("start");
    }
    void displayConnectionDidProgressConfigurationLoading(const Connection&, float p) override {
        log.push_back("progress " + std::to_string(p).substr(0, 4));
    }
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
        log.push_back("finish");
    }
};

struct Fixture {
    platform::ManualRuntime runtime;
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<LinkedDevice> device = std::make_shared<LinkedDevice>();
    std::shared_ptr<Transport> transport = std::make_shared<Transport>();
    std::shared_ptr<VLDisplayConnection> connection;
    std::shared_ptr<ConnectionApp> app = std::make_shared<ConnectionApp>();

    explicit Fixture(int32_t subtype = 5) {
        VLDisplayConnection::registerProfile();
        device->service = service;
        device->setSensorSubType(subtype);
        transport->device = device;
        VLConnectionCreationRecord record;
        record.sensorType = VL_SENSORTYPE_DISPLAY;
        record.networkType = VL_NETWORKTYPE_BTLE;
        record.transport = transport;
        connection = std::dynamic_pointer_cast<VLDisplayConnection>(
            VLSensorConnection::createConnectionWithParams(record));
        connection->setDisplayConnectionDelegate(app);
    }
};

}  // namespace

TEST(DisplayConnection, ProgressReachesTheApplicationFiltered) {
    Fixture f;
    ASSERT_TRUE(f.connection);
    VLDisplayConnectionDelegate& events = *f.connection;
    events.displayConnectionDidStartConfigurationLoading(nullptr);
    for (float p : {0.25f, 0.25f, 0.5f, 0.97f})
        events.displayConnectionDidProgressConfigurationLoading(nullptr, p);
    events.displayConnectionDidFinishConfigurationLoading(nullptr);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->log,
              (std::vector<std::string>{"start", "progress 0.00", "progress 0.25", "progress 0.50",
                                        "progress 0.97", "progress 1.00", "finish"}));
    f.app->log.clear();
    events.displayConnectionDidProgressConfigurationLoading(nullptr, 1.0f);
    events.displayConnectionDidFinishConfigurationLoading(nullptr);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->log, (std::vector<std::string>{"progress 1.00", "finish"}));

    f.app->log.clear();
    events.displayConnectionDidButtonDown(nullptr, 2);
    f.runtime.runUntilIdle();
    f.app->answersButtons = false;
    events.displayConnectionDidButtonDown(nullptr, 3);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.app->log, std::vector<std::string>{"down 2"});  // with the connection
}

TEST(DisplayConnection, ConnectingAsksForTheConfigurationOnce) {
    Fixture f;
    // The connection machinery reports the status on the main thread.
    auto onMain = [&f](VLSensorConnectionStatus status) {
        platform::DispatchQueue::main()->async(
            [&f, status] { f.connection->setConnectionStatus(status); });
        f.runtime.runUntilIdle();
    };
    EXPECT_THROW(f.connection->loadConfigationWithDisplayConnectionDelegate(), std::logic_error);
    onMain(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(f.app->configurationRequests, 1);
    EXPECT_EQ(f.service->log, std::vector<std::string>{"load"});
    EXPECT_EQ(f.service->delegate(), f.connection);
    EXPECT_EQ(f.service->sensorSubType(), 5);
    onMain(VL_SENSOR_CONNECTION_STATUS_IDLE);
    onMain(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(f.app->configurationRequests, 1);
    EXPECT_TRUE(f.connection->didSendConfigWithDelegate());
}

TEST(DisplayConnection, ForwardsCommands) {
    Fixture f;
    EXPECT_TRUE(f.connection->setAltimeterStandardPressure(0));
    EXPECT_TRUE(f.connection->setAltimeterStandardPressure(-5));
    EXPECT_TRUE(f.connection->setAltimeterStandardPressure(100000));
    EXPECT_EQ(f.service->log,
              (std::vector<std::string>{"pressure 101325", "pressure 101325", "pressure 100000"}));
    f.service->log.clear();
    EXPECT_TRUE(f.connection->setBacklightOn(1, 5.0));
    f.runtime.advance(3s);
    EXPECT_TRUE(f.connection->setBacklightOn(1, 5.0));
    f.runtime.advance(4s);
    EXPECT_EQ(f.service->log, (std::vector<std::string>{"backlight on", "backlight on"}));
    f.runtime.advance(2s);
    EXPECT_EQ(f.service->log.back(), "backlight off");
    EXPECT_EQ(f.service->log.size(), 3u);

    f.connection->disconnect();
    EXPECT_EQ(f.service->log.back(), "prepare");
    EXPECT_FALSE(f.service->delegate());
}

TEST(DisplayConnection, ACasioDisplayHasNoService) {
    Fixture f(VL_SENSOR_SUBTYPE_CASIO);
    EXPECT_FALSE(f.connection->displayService());
    EXPECT_FALSE(f.connection->setBacklightOn(1));
    EXPECT_FALSE(f.connection->currentPageKey());
    EXPECT_TRUE(f.service->log.empty());
}

TEST(DisplayData, BatteryLevelZeroReadsAsFull) {
    VLDisplayData data;
    data.btleCommonData()->setBatteryLevel(0);
    EXPECT_EQ(data.btleCommonData()->batteryLevel(), 100);
    EXPECT_EQ(data.visablePageIndex(), 255);
}
