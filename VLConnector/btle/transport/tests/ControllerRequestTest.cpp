// Requests the Bluetooth LE controller refuses before any radio work.

#include <gtest/gtest.h>

#include "VLConnector/btle/transport/VLBTLEController.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

std::shared_ptr<VLConnectionParams> params(VLSensorType type, VLNetworkType network) {
    auto p = std::make_shared<VLConnectionParams>();
    p->setSensorType(type);
    p->setNetworkType(network);
    return p;
}

TEST(ControllerRequests, RefusalsLeaveNoCachedRequest) {
    platform::ManualRuntime runtime;
    auto controller = VLBTLEController::initWithDelegate({});

    VLError error;
    EXPECT_FALSE(controller->requestSensorConnection(nullptr, 0, &error));
    EXPECT_EQ(error.domain, "VLConnectorErrorDomain");
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.text, "Invalid connection params.");

    struct {
        VLSensorType type;
        VLNetworkType network;
    } refused[] = {
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANY},  // only Bluetooth LE sub-requests
        {VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_ANTPLUS},
        {VL_SENSORTYPE_BIKE_SPEED, VL_NETWORKTYPE_BTLE},  // no class on Bluetooth LE
    };
    for (const auto& r : refused) {
        VLError none;
        EXPECT_FALSE(controller->requestSensorConnection(params(r.type, r.network), 0, &none));
        EXPECT_TRUE(none.domain.empty());
    }
    EXPECT_EQ(controller->peripheralConnectionCount(), 0u);
    EXPECT_TRUE(controller->getSensorConnections(VL_SENSORTYPE_NONE).empty());

    // An accepted request is cached, and a wildcard is never reused.
    auto accepted = controller->requestSensorConnection(
        params(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE), 0, nullptr);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(controller->peripheralConnectionCount(), 1u);
    EXPECT_EQ(controller->getSensorConnections(VL_SENSORTYPE_HEARTRATE).size(), 1u);
    EXPECT_TRUE(controller->getSensorConnections(VL_SENSORTYPE_FOOTPOD).empty());
    EXPECT_FALSE(
        controller->getConnectionFromParams(params(VL_SENSORTYPE_HEARTRATE, VL_NETWORKTYPE_BTLE)));
    controller->perpareForDelete();
    runtime.runUntilIdle();
    EXPECT_FALSE(accepted->isValid());
}

}  // namespace
