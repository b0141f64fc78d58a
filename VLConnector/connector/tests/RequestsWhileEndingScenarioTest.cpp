// Requests made of a typed connection while the application's disconnect is under way, through
// the hardware connector on the simulated radio. The connection lets go of its device's answers
// as it starts to end, so each request is answered NO there and nothing reaches the device.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorConnection.h"
#include "VLConnector/sensors/running/VLFootpodConnection.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"

using namespace connectortest;

namespace {

constexpr uint32_t kEndingControlPoint =
    platform::ble::kPropertyWrite | platform::ble::kPropertyIndicate;
constexpr uint32_t kEndingNotify = platform::ble::kPropertyNotify;
constexpr uint32_t kEndingRead = platform::ble::kPropertyRead;

// One Bluetooth LE device of the world: its identifier and its services, each a number and its
// characteristics (number, properties).
struct EndingDeviceService {
    uint16_t number;
    std::vector<std::pair<uint16_t, uint32_t>> characteristics;
};

sim::ble::PeripheralSpec endingDevice(const char* identifier, const char* name,
                                      const std::vector<EndingDeviceService>& services) {
    sim::ble::PeripheralSpec spec;
    spec.identifier = identifier;
    spec.name = name;
    spec.advertisement.localName = name;
    for (const auto& s : services) {
        sim::ble::VirtualService service{VLUUIDServices::uuidFromServiceEnum(s.number), {}};
        for (const auto& [number, properties] : s.characteristics)
            service.characteristics.push_back(
                {VLUUIDServices::uuidFromCharacteristicEnum(number), properties, {}, std::nullopt});
        spec.advertisement.serviceUuids.push_back(service.uuid);
        spec.services.push_back(std::move(service));
    }
    return spec;
}

// A scale answers the clock it is given on connecting; the requests after it wait for that.
sim::ble::PeripheralSpec endingScale() {
    auto spec = endingDevice("3F1A0B52-6C7D-4E8F-9A0B-1C2D3E4F5A03", "SCALE 3",
                             {{0x1901, {{0x2B01, kEndingNotify}, {0xE003, kEndingControlPoint}}}});
    const auto cp = VLUUIDServices::uuidFromCharacteristicEnum(0xE003);
    spec.answers.push_back({cp, {0x04}, cp, {0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, {}, {}});
    return spec;
}

template <class Connection>
Connection& connectionAs(VLSensorConnection& connection) {
    return dynamic_cast<Connection&>(connection);
}

struct EndingRequest {
    const char* name;
    std::function<bool(VLSensorConnection&)> ask;
};

struct EndingConnectionCase {
    const char* kind;
    VLSensorType sensorType;
    sim::ble::PeripheralSpec device;
    // The first is asked once while the connection lives too, to show the device takes it.
    std::vector<EndingRequest> requests;
};

std::vector<EndingConnectionCase> endingConnectionCases() {
    using Power = VLBikePowerConnection;
    using Footpod = VLFootpodConnection;
    using Scale = VLWeightScaleConnection;
    using Raw = VLVorlaRawSensorConnection;
    using Glucose = VLBTLEGlucoseConnection;
    return {
        {"power meter and trainer",
         VL_SENSORTYPE_BIKE_POWER,
         endingDevice("3F1A0B52-6C7D-4E8F-9A0B-1C2D3E4F5A01", "Brisko Ride 2",
                      {{0x1818,
                        {{0x2A63, kEndingNotify},
                         {0x2A65, kEndingRead},
                         {0x2A66, kEndingControlPoint},
                         {0xE005, kEndingControlPoint}}}}),
         {
             {"erg mode", [](auto& c) { return connectionAs<Power>(c).trainerSetErgMode(200); }},
             {"grade", [](auto& c) { return connectionAs<Power>(c).trainerSetGrade(0.04f); }},
             {"simulation mode",
              [](auto& c) { return connectionAs<Power>(c).trainerSetSimMode(80, 0.004f, 0.5f); }},
             {"read mode", [](auto& c) { return connectionAs<Power>(c).trainerReadMode(); }},
             {"set crank length",
              [](auto& c) { return connectionAs<Power>(c).sendSetCrankLengthRequest(172.5f); }},
             {"read crank length",
              [](auto& c) { return connectionAs<Power>(c).sendReadCrankLengthRequest(); }},
             {"manual zero",
              [](auto& c) { return connectionAs<Power>(c).setManualZeroCalibration(); }},
             {"spindown", [](auto& c) { return connectionAs<Power>(c).trainerInitSpindown(); }},
             {"brake strength",
              [](auto& c) { return connectionAs<Power>(c).trainerSetBrakeStrengthFactor(1.1f); }},
             {"flywheel set-up",
              [](auto& c) {
                  return connectionAs<Power>(c).braskSetProFlyWheelEnabled(true, true);
              }},
             {"drive circumference",
              [](auto& c) { return connectionAs<Power>(c).braskSetDriveCircumference(2.1f, 3); }},
             {"passcode",
              [](auto& c) { return connectionAs<Power>(c).trainerSetPasscode(1234, 0); }},
         }},
        {"footpod with a treadmill",
         VL_SENSORTYPE_FOOTPOD,
         endingDevice("3F1A0B52-6C7D-4E8F-9A0B-1C2D3E4F5A02", "STRIDE 2",
                      {{0x1814,
                        {{0x2A53, kEndingNotify},
                         {0x2A54, kEndingRead},
                         {0x2A55, kEndingControlPoint},
                         {0xE008, kEndingControlPoint}}}}),
         {
             {"read incline",
              [](auto& c) { return connectionAs<Footpod>(c).treadmillReadIncline(); }},
             {"set mode", [](auto& c) { return connectionAs<Footpod>(c).treadmillSetMode(1); }},
             {"set incline",
              [](auto& c) { return connectionAs<Footpod>(c).treadmillSetIncline(2); }},
             {"set workout time",
              [](auto& c) { return connectionAs<Footpod>(c).treadmillSetWorkoutTime(600); }},
         }},
        {"weight scale",
         VL_SENSORTYPE_WEIGHT_SCALE,
         endingScale(),
         {
             {"history", [](auto& c) { return connectionAs<Scale>(c).requestAllHistory(); }},
             {"clear history", [](auto& c) { return connectionAs<Scale>(c).clearAllHistory(); }},
             {"clock", [](auto& c) { return connectionAs<Scale>(c).setDeviceTime(); }},
             {"units", [](auto& c) { return connectionAs<Scale>(c).setDisplayUnitType(1); }},
             {"assign user", [](auto& c) { return connectionAs<Scale>(c).assignUserId(2, 0); }},
             {"users", [](auto& c) { return connectionAs<Scale>(c).requestAllUserRecords(); }},
             {"store user",
              [](auto& c) {
                  auto user = std::make_shared<VLBTLEWeightScaleUser>();
                  user->setUser_range_min_weight_kg(60);
                  user->setUser_range_max_weight_kg(70);
                  return connectionAs<Scale>(c).storeUserRecord(user);
              }},
             {"clear user",
              [](auto& c) { return connectionAs<Scale>(c).clearUserRecordWithId(2); }},
         }},
        {"raw motion sensor",
         VL_SENSORTYPE_VORLA_RAW_SENSOR,
         endingDevice("3F1A0B52-6C7D-4E8F-9A0B-1C2D3E4F5A04", "Raw sensor",
                      {{0xEE04,
                        {{0xE012, platform::ble::kPropertyWrite | kEndingNotify},
                         {0xE013, kEndingNotify}}}}),
         {
             {"activate",
              [](auto& c) { return connectionAs<Raw>(c).activateMeasurements({0x01}); }},
             {"deactivate",
              [](auto& c) { return connectionAs<Raw>(c).deactivateMeasurements({0x01}); }},
         }},
        {"glucose meter",
         VL_SENSORTYPE_BTLE_GLUCOSE,
         endingDevice(
             "3F1A0B52-6C7D-4E8F-9A0B-1C2D3E4F5A05", "GLUCO 5",
             {{0x1808,
               {{0x2A18, kEndingNotify}, {0x2A51, kEndingRead}, {0x2A52, kEndingControlPoint}}}}),
         {
             {"stored records",
              [](auto& c) {
                  return connectionAs<Glucose>(c).sendRecordCommand(1, 1, std::nullopt);
              }},
         }},
    };
}

std::shared_ptr<VLConnectionParams> endingRequestFor(VLSensorType type, const std::string& id) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(type);
    params->setNetworkType(VL_NETWORKTYPE_BTLE);
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_BTLE);
    device->setDeviceUUIDString(id);
    params->setDevice1(device);
    return params;
}

}  // namespace

TEST_F(ConnectorScenario, EveryRequestWhileTheConnectionIsBeingEndedIsRefused) {
    const auto cases = endingConnectionCases();
    for (const auto& c : cases)
        world->addPeripheral(c.device);
    powerOn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto& id = c.device.identifier;
        auto writesToDevice = [&] {
            int n = 0;
            for (const auto& w : world->writes())
                n += w.identifier == id;
            return n;
        };
        auto connection = request(endingRequestFor(c.sensorType, id));
        ASSERT_TRUE(connection);
        for (int waited = 0;
             waited < 20 && connection->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED;
             ++waited)
            advance(0.5);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        advance(2);
        // While it lives the device takes it.
        world->clearWrites();
        EXPECT_TRUE(c.requests.front().ask(*connection)) << c.requests.front().name;
        advance(0.5);
        EXPECT_GT(writesToDevice(), 0);

        world->clearWrites();
        connection->disconnect();
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_DISCONNECTING);
        for (const auto& r : c.requests)
            EXPECT_FALSE(r.ask(*connection)) << r.name;
        advance(5);
        EXPECT_EQ(writesToDevice(), 0);
        EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_IDLE);
    }
}
