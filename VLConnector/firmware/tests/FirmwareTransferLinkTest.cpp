// A firmware transfer to a strap over the library's own connection, device object and Bluetooth
// LE transport, on the simulated radio and the manual clock: the link drops, or the application
// disconnects, in the middle of a transfer or right after the device confirmed one (and reboots).

#include <gtest/gtest.h>

#include <algorithm>

#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"
#include "VLConnector/firmware/tests/TempFiles.h"

namespace {

using namespace std::chrono_literals;
using connectortest::kStrapA;

enum class Moment { MidTransfer, Confirmed };
enum class End { LinkDrops, ApplicationDisconnects };

struct LinkCase {
    const char* name;
    Moment moment;
    End end;
    const char* outcome;
};

class FirmwareOverALink : public connectortest::ConnectorScenario,
                          public ::testing::WithParamInterface<LinkCase> {
  protected:
    // The strap acknowledges transfer packets only while this holds.
    std::shared_ptr<bool> acknowledging = std::make_shared<bool>(true);
    std::shared_ptr<fwtest::Recorder> recorder = std::make_shared<fwtest::Recorder>();
    fwtest::TempDir tmp;

    void SetUp() override {
        VLRegisterFirmwareServiceProcessor();
        ConnectorScenario::SetUp();
    }

    // A heart-rate strap that also offers the firmware service.
    sim::ble::PeripheralSpec strapWithFirmwareService() {
        auto acks = acknowledging;
        auto respond = [acks](const platform::ble::Bytes& written) {
            std::vector<const char*> replies;
            switch (written.empty() ? 0 : written[0]) {
                case 0x20:
                    replies = {"01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 01"};
                    break;
                case 0x03:
                    replies = {"01 03 01 01 02"};
                    break;
                case 0x04:
                case 0x05:
                case 0x06:
                    if (*acks)
                        replies = {"02 00"};
                    break;
                case 0x07:
                    if (*acks)
                        replies = {"02 00", "01 07 01"};
                    break;
                default:
                    break;
            }
            std::vector<sim::ble::Reply> out;
            for (const char* reply : replies)
                out.push_back({fwtest::charUuid(0xE002), fwtest::hex(reply), 5ms});
            return out;
        };
        return fwtest::strapWithFirmwareService(kStrapA, respond);
    }

    std::shared_ptr<VLBTLEFirmwareUpdateService> firmwareService(
        const std::shared_ptr<VLSensorConnection>& connection) {
        auto service = std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(
            connection->vorlaFirmwareService());
        if (service)
            service->setFirmwareDelegate(recorder);
        return service;
    }

    // The strap in the world, connected, its firmware service told to the recorder.
    void connectStrap(std::shared_ptr<VLSensorConnection>& connection,
                      std::shared_ptr<VLBTLEFirmwareUpdateService>& service) {
        world->addPeripheral(strapWithFirmwareService());
        powerOn();
        connection = request(connectortest::heartRateRequest(kStrapA));
        advance(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        service = firmwareService(connection);
        ASSERT_TRUE(service);
    }

    bool rebootWritten() {
        for (const auto& w : world->writes())
            if (w.characteristic == fwtest::charUuid(0xE002) &&
                w.value == platform::ble::Bytes{0x08})
                return true;
        return false;
    }

    std::vector<std::string> finishes() {
        std::vector<std::string> out;
        for (const auto& e : recorder->events)
            if (e.rfind("finished", 0) == 0)
                out.push_back(e);
        return out;
    }
};

TEST_P(FirmwareOverALink, EveryTransferEndsOnceAndSaysHow) {
    const auto& c = GetParam();
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEFirmwareUpdateService> service;
    ASSERT_NO_FATAL_FAILURE(connectStrap(connection, service));
    auto image = tmp.write("fw.txt", fwtest::imageText(0x4400, 400));

    *acknowledging = c.moment == Moment::Confirmed;
    ASSERT_TRUE(service->updateFirmware(image, false));
    if (c.moment == Moment::MidTransfer) {
        advance(1);
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"started 400", "sent 18"}));
    } else {
        for (int i = 0; i < 500 && !rebootWritten(); ++i)
            runtime.advance(10ms);
        ASSERT_TRUE(rebootWritten());
    }
    EXPECT_TRUE(finishes().empty());

    if (c.end == End::LinkDrops)
        world->dropLink(kStrapA);
    else
        connection->disconnect();
    advance(10);
    EXPECT_EQ(finishes(), std::vector<std::string>{c.outcome});
    if (c.end == End::ApplicationDisconnects)
        return;

    // The link is back: the next update goes through.
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    service = firmwareService(connection);
    ASSERT_TRUE(service);
    recorder->events.clear();
    *acknowledging = true;
    ASSERT_TRUE(service->updateFirmware(image, false));
    advance(10);
    EXPECT_EQ(finishes(), std::vector<std::string>{"finished YES"});
}

// The strap reboots after confirming a transfer and is back, its service set up again, well
// within the 2.0 s before that transfer's end is reported: a new update waits for that end, so
// the application never takes the old transfer's end for the new one's.
TEST_F(FirmwareOverALink, ANewUpdateWaitsForTheEndOfTheConfirmedOne) {
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEFirmwareUpdateService> service;
    ASSERT_NO_FATAL_FAILURE(connectStrap(connection, service));
    auto image = tmp.write("fw.txt", fwtest::imageText(0x4400, 400));
    ASSERT_TRUE(service->updateFirmware(image, false));
    for (int i = 0; i < 500 && !rebootWritten(); ++i)
        runtime.advance(10ms);
    ASSERT_TRUE(rebootWritten());
    world->dropLink(kStrapA);

    int refused = 0;
    bool started = false;
    for (int i = 0; i < 300 && !started; ++i) {
        runtime.advance(10ms);
        auto again = connection->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED
                         ? firmwareService(connection)
                         : nullptr;
        if (!again || !again->isFirmwareCharacteristicAvailable())
            continue;
        started = again->updateFirmware(image, false);
        if (!started) {
            ++refused;
            EXPECT_TRUE(finishes().empty());
        }
    }
    ASSERT_TRUE(started);
    EXPECT_GT(refused, 0);  // the link was back before the old transfer's end
    advance(10);
    EXPECT_EQ(recorder->events.front(), "started 400");
    EXPECT_EQ(finishes(), (std::vector<std::string>{"finished YES", "finished YES"}));
    auto old = std::find(recorder->events.begin(), recorder->events.end(), "finished YES");
    auto next = std::find(old, recorder->events.end(), "started 400");
    EXPECT_NE(next, recorder->events.end()) << "the new transfer began before the old one ended";
}

// Requests asked while the link is away are answered NO: nothing of them reaches the strap,
// neither then nor once the link is back and its service set up again.
TEST_F(FirmwareOverALink, ARequestAnsweredNoWhileTheLinkIsAwayIsNeverWritten) {
    std::shared_ptr<VLSensorConnection> connection;
    std::shared_ptr<VLBTLEFirmwareUpdateService> service;
    ASSERT_NO_FATAL_FAILURE(connectStrap(connection, service));
    world->dropLink(kStrapA);
    runtime.advance(10ms);
    ASSERT_NE(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_TRUE(service->isFirmwareCharacteristicAvailable());
    world->clearWrites();
    EXPECT_FALSE(service->sendEnableJtagRequest());
    EXPECT_FALSE(service->sendSelfTestCommandWithPayloadData(platform::ble::Bytes{0x11}));
    EXPECT_FALSE(service->sendSetDebugMode(2));
    advance(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    advance(30);
    for (const auto& w : world->writes()) {
        if (w.characteristic != fwtest::charUuid(0xE002) || w.value.empty())
            continue;
        EXPECT_TRUE(w.value[0] != 0x10 && w.value[0] != 0x30 && w.value[0] != 0x40)
            << "written after its NO: " << std::hex << int(w.value[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, FirmwareOverALink,
                         ::testing::Values(LinkCase{"DropMidTransfer", Moment::MidTransfer,
                                                    End::LinkDrops, "finished NO"},
                                           LinkCase{"DisconnectMidTransfer", Moment::MidTransfer,
                                                    End::ApplicationDisconnects, "finished NO"},
                                           LinkCase{"RebootDropAfterTheConfirm", Moment::Confirmed,
                                                    End::LinkDrops, "finished YES"},
                                           LinkCase{"DisconnectAfterTheConfirm", Moment::Confirmed,
                                                    End::ApplicationDisconnects, "finished YES"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
