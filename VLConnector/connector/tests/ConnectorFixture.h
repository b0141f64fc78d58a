#pragma once
// A hardware connector over a simulated world built in code, on the manual clock, with a
// delegate that records what the application hears.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace connectortest {

using namespace std::chrono_literals;
using platform::ble::Uuid;

inline constexpr const char* kStrapA = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
inline constexpr const char* kStrapB = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";

inline Uuid uuid(const char* s) {
    return *Uuid::fromString(s);
}

struct StrapOptions {
    int rssi = -50;
    bool battery = true;
    std::vector<platform::Duration> linkDropsAt;
};

// A heart-rate strap with device information (and a battery service unless told otherwise).
inline sim::ble::PeripheralSpec strap(const char* identifier, const StrapOptions& options = {}) {
    using namespace platform::ble;
    sim::ble::PeripheralSpec p;
    p.identifier = identifier;
    p.name = "PULSR 1A2B";
    p.rssi = options.rssi;
    p.advertisement.localName = "PULSR 1A2B";
    p.advertisement.serviceUuids = {uuid("180D")};
    p.services = {
        {uuid("180D"),
         {{uuid("2A37"),
           kPropertyNotify,
           {},
           sim::ble::NotifyScript{1s, {{0x00, 0x48}, {0x00, 0x4A}}, {}}}}},
        {uuid("180A"),
         {{uuid("2A29"), kPropertyRead, {'A', 'c', 'm', 'e'}, std::nullopt},
          {uuid("2A26"), kPropertyRead, {'1', '.', '2', '.', '3', 0x00}, std::nullopt},
          {uuid("2A25"), kPropertyRead, {'S', 'N', '7'}, std::nullopt},
          {uuid("2A23"),
           kPropertyRead,
           {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
           std::nullopt}}},
    };
    if (options.battery)
        p.services.push_back(
            {uuid("180F"),
             {{uuid("2A19"), kPropertyRead | kPropertyNotify, {0x55}, std::nullopt},
              {uuid("2A1A"), kPropertyRead | kPropertyNotify, {0b10'01'11'01}, std::nullopt}}});
    p.linkDropsAt = options.linkDropsAt;
    return p;
}

class RecordingDelegate : public VLHardwareConnectorDelegate, public VLSensorConnectionDelegate {
  public:
    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>& c) override {
        std::lock_guard<std::mutex> lock(mutex);
        connected.push_back(c);
    }
    void hardwareConnectorDisconnectedSensor(
        VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c) override {
        std::lock_guard<std::mutex> lock(mutex);
        disconnected.push_back(c);
    }
    void hardwareConnectorStateChanged(VLHardwareConnector&, int32_t state) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
    }
    void hardwareConnectorDidDiscoverDevices(
        VLHardwareConnector&, const std::vector<std::shared_ptr<VLConnectionParams>>&,
        bool searchCompleted) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (searchCompleted)
            ++searchesCompleted;
    }
    void hardwareConnectorHasData() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++ticks;
    }
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>&,
                                VLSensorConnectionStatus status) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(status);
    }
    void connectionDidTimeout(const std::shared_ptr<VLSensorConnection>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++timeouts;
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<VLSensorConnection>> connected;
    std::vector<std::shared_ptr<VLSensorConnection>> disconnected;
    std::vector<int32_t> states;
    std::vector<VLSensorConnectionStatus> statuses;
    int ticks = 0;
    int searchesCompleted = 0;
    int timeouts = 0;
};

inline std::shared_ptr<VLConnectionParams> heartRateRequest(
    std::optional<std::string> deviceUUID = std::nullopt, uint16_t searchTimeout = 0) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_HEARTRATE);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    params->setSearchTimeout(searchTimeout);
    if (deviceUUID) {
        auto device = std::make_shared<VLDeviceParams>();
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        device->setDeviceUUIDString(deviceUUID);
        params->setDevice1(device);
    }
    return params;
}

// A request for the Bluetooth LE device `identifier`, of sensor type `type`.
inline std::shared_ptr<VLConnectionParams> btleDeviceRequest(VLSensorType type,
                                                             const std::string& identifier) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(type);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_BTLE);
    device->setDeviceUUIDString(identifier);
    params->setDevice1(device);
    return params;
}

// The service processor set up again on the link it has, as the device object does when the
// peripheral's services are discovered anew.
inline void setUpServiceAgain(VLBTLEServiceProcessor& processor, const Uuid& serviceUuid) {
    auto peripheral = processor.btlePeripheral();
    ASSERT_TRUE(peripheral);
    for (const auto& s : peripheral->services())
        if (s->uuid() == serviceUuid)
            processor.startUpdatingForService(s, peripheral);
}

struct ConnectorScenario : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<RecordingDelegate> app = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VLHardwareConnector> connector;

    void SetUp() override {
        platform::ble::setDefaultBackend(world);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        connector = VLHardwareConnector::create(parts);
        connector->setDelegate(app);
    }

    void TearDown() override {
        connector->enableBTLE(false);
        runtime.runUntilIdle();
        connector.reset();
        platform::ble::setDefaultBackend(nullptr);
    }

    void powerOn() {
        ASSERT_TRUE(connector->enableBTLE(true));
        runtime.runUntilIdle();
        ASSERT_TRUE(connector->isBTLEEnabled());
    }

    std::shared_ptr<VLSensorConnection> request(std::shared_ptr<VLConnectionParams> params,
                                                int32_t proximity = 0) {
        VLError error;
        auto connection = connector->requestSensorConnection(params, proximity, &error);
        EXPECT_TRUE(connection) << error.text;
        if (connection)
            connection->setDelegate(app);
        return connection;
    }

    void advance(double seconds) { runtime.advanceSeconds(seconds); }

    // Lets time pass, half a second at a time, until the connection is connected (20 s at most).
    void waitUntilConnected(const std::shared_ptr<VLSensorConnection>& connection) {
        ASSERT_TRUE(connection);
        for (int waited = 0;
             waited < 40 && connection->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED;
             ++waited)
            advance(0.5);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    }
};

}  // namespace connectortest
