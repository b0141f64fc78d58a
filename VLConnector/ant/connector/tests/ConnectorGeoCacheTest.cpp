// An ANT+ geocache through the connector on the simulated stick: the connection reads the cache,
// and a programming whose pages do not leave the stick ends without taking the cache from the
// application: its pages are read again, and a programming in reach runs to the end.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VLConnector/ant/connector/tests/ConnectorOnTheStick.h"
#include "VLConnector/ant/profiles/VLAntProfileRegistry.h"
#include "VLConnector/ant/profiles/VLGeoCacheSensor.h"
#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"

namespace {

constexpr uint16_t kCache = 4321;
constexpr uint32_t kPin = 1234;

simant::Bytes pageRequest(uint8_t page) {
    return {70, 0xFF, 0xFF, 0xFF, 0xFF, 1, page, 1};
}

// A cache named GC12 with PIN 1234 and three pages (identifier, PIN, visit log): it beacons its
// identifier and answers each page request, the authentication and the common pages.
simant::SimSensor geoCache() {
    simant::SimSensor cache;
    cache.deviceNumber = kCache;
    cache.deviceType = 19;
    cache.transmissionType = 1;
    cache.period = 8192;
    cache.rfFrequency = 57;
    cache.networkKey = VLAntNetworkKey1;
    const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
    cache.pages = {simant::Bytes(id.begin(), id.end())};
    cache.answers = {
        {pageRequest(1), {{1, 0xFF, 0xD2, 0x04, 0x00, 0x00, 3, 0xFF}}},
        {pageRequest(2), {{2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0}}},
        {{32}, {{32, 1, 2, 3, 4, 5, 6, 7}}},
        {pageRequest(80), {{80, 0xFF, 0xFF, 1, 0x20, 0, 5, 0}}},
        {pageRequest(81), {{81, 0xFF, 0xFF, 2, 1, 0, 0, 0}}},
        {pageRequest(82), {{82, 0xFF, 0xFF, 0, 0, 0, 0, 0x30}}},
    };
    return cache;
}

struct GeoCacheOnTheStick : ConnectorOnTheStick {
    void SetUp() override {
        VLRegisterAntRunningAndHealthDecoders();
        stack.chip->addSensor(geoCache());
        ConnectorOnTheStick::SetUp();
    }
    // The pages the stick sent to the cache as acknowledged data, oldest first.
    std::vector<simant::Bytes> sentToTheCache() const {
        std::vector<simant::Bytes> pages;
        for (const auto& m : stack.chip->hostMessages(0x4F))
            if (m.size() >= 10)
                pages.emplace_back(m.begin() + 2, m.begin() + 10);
        return pages;
    }
};

// The user taps "program" at the edge of reach, where the stick cannot send the first page: the
// answer is 3, the programming is over (no progress), and the cache is read again. Back in
// reach, a programming runs to the end.
TEST_F(GeoCacheOnTheStick, AProgrammingWhoseFirstPageIsNotSentLeavesTheCacheReadable) {
    openAndWaitReady();
    VLError error;
    auto connection =
        std::dynamic_pointer_cast<VLGeoCacheConnection>(connector->requestSensorConnection(
            antPlusRequest(VL_SENSORTYPE_GEO_CACHE, {kCache}), 0, &error));
    ASSERT_TRUE(connection) << error.text;
    ASSERT_TRUE(stack.pumpUntil([&] { return connection->dataTransferPercent() == 1.0f; }))
        << connection->dataTransferPercent();
    auto data = connection->getGeoCacheData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->geoCacheId(), "GC12     ");
    EXPECT_TRUE(data->isAuthenticated());
    // The visit log the reading ends with is acknowledged: the first page goes out at once (one
    // asked behind another goes once that one ended, and a failure then ends the programming with
    // no progress instead).
    stack.pumpFor(1000);

    auto program = std::make_shared<VLGeoCacheProgramData>();
    program->setGeoCacheId("GC99");
    program->setDevicePIN(kPin);
    program->setHint("Under the bench");
    stack.port->setFailWrites(true);
    EXPECT_EQ(connection->programDevice(program), 3);
    stack.port->setFailWrites(false);
    EXPECT_EQ(connection->dataTransferPercent(), 0.0f);

    // Asked for its PIN, the cache answers and the reading goes on to page 2, while nothing of
    // the failed programming goes out to the cache.
    const size_t sentBefore = sentToTheCache().size();
    ASSERT_TRUE(connection->requestPIN());
    ASSERT_TRUE(stack.pumpUntil([&] { return sentToTheCache().size() >= sentBefore + 2; }, 3000))
        << "the cache's PIN page was not read";
    stack.pumpFor(2000);
    const auto sent = sentToTheCache();
    ASSERT_EQ(sent.size(), sentBefore + 2);
    EXPECT_EQ(sent[sentBefore], pageRequest(1));
    EXPECT_EQ(sent[sentBefore + 1], pageRequest(2));
    EXPECT_FLOAT_EQ(connection->dataTransferPercent(), 2.0f / 7);

    ASSERT_EQ(connection->programDevice(program), 0);
    EXPECT_TRUE(stack.pumpUntil([&] { return connection->dataTransferPercent() == 1.0f; }, 30000))
        << connection->dataTransferPercent();
    EXPECT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
}

}  // namespace
