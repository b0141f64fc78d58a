// The ANT-only connections: typed getters, and commands through their ANT+ device objects
// (answers "not available" until a connection's device is one).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensordata/VLGenericDevice.h"
#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return 1.0f; }
};

class SnapshotDevice : public VLGenericDevice {
  public:
    std::shared_ptr<VLSensorData> data;
    std::shared_ptr<VLSensorData> getData() override { return data; }
};

class FakeMultiSport : public VLGenericDevice, public VLMultiSportSensorLink {
  public:
    std::vector<std::string> calls;
    bool record(std::string s) {
        calls.push_back(std::move(s));
        return true;
    }
    bool setDistance(float v) override { return record("distance " + std::to_string(v)); }
    bool setElevation(float v) override { return record("elevation " + std::to_string(v)); }
    bool setFixType(int32_t v) override { return record("fix " + std::to_string(v)); }
    bool setHeading(double v) override { return record("heading " + std::to_string(v)); }
    bool setLatitude(double v) override { return record("latitude " + std::to_string(v)); }
    bool setLongitude(double v) override { return record("longitude " + std::to_string(v)); }
    bool setSpeed(float v) override { return record("speed " + std::to_string(v)); }
};

class FakeGeoCache : public VLGenericDevice, public VLGeoCacheSensorLink {
  public:
    std::shared_ptr<VLGeoCacheProgramData> programmed;
    int32_t programDevice(const std::shared_ptr<VLGeoCacheProgramData>& d) override {
        programmed = d;
        return 0;
    }
    bool requestPIN() override { return true; }
    float transferPercent() const override { return 42.5f; }
};

template <class Connection>
std::shared_ptr<Connection> child(VLSensorType type,
                                  const std::shared_ptr<FakeTransport>& transport) {
    VLRegisterAntOnlyConnections();
    return std::dynamic_pointer_cast<Connection>(VLSensorConnection::createConnectionWithParams(
        {type, VL_NETWORKTYPE_ANTPLUS, 0, transport}));
}

}  // namespace

TEST(AntOnlyConnections, TypedGettersAnswerOnlyTheirKind) {
    platform::ManualRuntime runtime;
    auto transport = std::make_shared<FakeTransport>();
    auto device = std::make_shared<SnapshotDevice>();
    transport->device = device;

    auto fe = child<VLFitnessEquipmentConnection>(VL_SENSORTYPE_FITNESS_EQUIPMENT, transport);
    auto calories = child<VLCalorimeterConnection>(VL_SENSORTYPE_CALORIMETER, transport);
    auto geo = child<VLGeoCacheConnection>(VL_SENSORTYPE_GEO_CACHE, transport);
    ASSERT_TRUE(fe && calories && geo);
    EXPECT_EQ(fe->sensorType(), VL_SENSORTYPE_FITNESS_EQUIPMENT);

    device->data = std::make_shared<VLFitnessEquipmentData>();
    EXPECT_TRUE(fe->getFitnessEquipmentData());
    EXPECT_FALSE(calories->getCalorieData());
    EXPECT_FALSE(geo->getGeoCacheData());
    device->data = std::make_shared<VLCalorieData>();
    EXPECT_FALSE(fe->getFitnessEquipmentData());
    EXPECT_TRUE(calories->getCalorieData());
    device->data = nullptr;
    EXPECT_FALSE(fe->getFitnessEquipmentRawData());
}

TEST(AntOnlyConnections, MultisportSettersReachTheTransmittedSensor) {
    platform::ManualRuntime runtime;
    auto transport = std::make_shared<FakeTransport>();
    auto connection =
        child<VLMultiSportConnection>(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE, transport);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->setSpeed(3.5f));  // no sensor yet
    EXPECT_FALSE(connection->setLatitude(47.0));

    auto sensor = std::make_shared<FakeMultiSport>();
    transport->device = sensor;
    EXPECT_TRUE(connection->setDistance(12.5f));
    EXPECT_TRUE(connection->setElevation(300.0f));
    EXPECT_TRUE(connection->setFixType(3));
    EXPECT_TRUE(connection->setHeading(90.0));
    EXPECT_TRUE(connection->setLatitude(47.5));
    EXPECT_TRUE(connection->setLongitude(-122.25));
    EXPECT_TRUE(connection->setSpeed(3.5f));
    EXPECT_EQ(sensor->calls.size(), 7u);
    EXPECT_EQ(sensor->calls.front(), "distance 12.500000");
}

TEST(AntOnlyConnections, MultisportDefaultRequestNamesThisHostOnAntPlus) {
    auto params = VLMultiSportConnection::defaultConnectionParams();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->sensorType(), VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE);
    auto device = params->device1();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->networkType(), VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(device->transmissionType(), 5);
    // The host's own device number: never 0 (any device), the same on every request.
    EXPECT_NE(device->deviceNumber(), 0);
    EXPECT_EQ(device->deviceNumber(), VLAPIUtilities::deviceSerialNumber() & 0xFFFF);
    EXPECT_EQ(VLMultiSportConnection::defaultConnectionParams()->device1()->deviceNumber(),
              device->deviceNumber());
}

TEST(AntOnlyConnections, GeocacheCommandsNeedTheGeocacheDecoder) {
    platform::ManualRuntime runtime;
    auto transport = std::make_shared<FakeTransport>();
    auto connection = child<VLGeoCacheConnection>(VL_SENSORTYPE_GEO_CACHE, transport);
    ASSERT_TRUE(connection);
    auto record = std::make_shared<VLGeoCacheProgramData>();
    record->setDevicePIN(1234);

    transport->device = std::make_shared<SnapshotDevice>();  // some other device
    EXPECT_EQ(connection->programDevice(record), 4);
    EXPECT_FALSE(connection->requestPIN());
    EXPECT_EQ(connection->dataTransferPercent(), 0.0f);

    auto geo = std::make_shared<FakeGeoCache>();
    transport->device = geo;
    EXPECT_EQ(connection->programDevice(record), 0);
    EXPECT_EQ(geo->programmed, record);
    EXPECT_TRUE(connection->requestPIN());
    EXPECT_FLOAT_EQ(connection->dataTransferPercent(), 42.5f);
}
