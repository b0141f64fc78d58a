// The connector over the simulated ANT stick on real queues and the real clock, as in the
// program: the stick's library, the adapter's receive queue and the main queue each run on a
// thread of their own while the stick is pulled and put back. Waits are bounded and end as
// soon as the awaited state is reached.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/connector/tests/MainQueueWait.h"
#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/ant/radio/tests/AntTestSupport.h"

namespace {

// The application: how many sensors it was told connected and disconnected.
class Application : public VLHardwareConnectorDelegate {
  public:
    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connected_;
    }
    void hardwareConnectorDisconnectedSensor(VLHardwareConnector&,
                                             const std::shared_ptr<VLSensorConnection>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++disconnected_;
    }
    int disconnected() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnected_;
    }

  private:
    mutable std::mutex mutex_;
    int connected_ = 0, disconnected_ = 0;
};

class StickOnRealThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& s : worldSensors())
            chip->addSensor(s);
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.antController = ant;
        parts.makeUSBHardwareController = [this](VLHardwareControllerDelegate* delegate,
                                                 std::shared_ptr<VLAntController> a) {
            auto usb = VLHardwareController::initWithDelegate(delegate, std::move(a));
            usb->setLibOpener([this](VLANTLibResponseDelegate* d, uint8_t, uint32_t) {
                return VLANTLib::initWithResponseDelegate(d, &stick);
            });
            return std::static_pointer_cast<VLHardwareControllerPrivate>(usb);
        };
        connector = VLHardwareConnector::create(parts);
        link->setConnector(connector);
        connector->setDelegate(app);
    }
    void TearDown() override {
        adapter()->closeSession();
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() +
                                                   std::chrono::milliseconds(50));
    }

    std::shared_ptr<VLHardwareController> adapter() {
        return std::dynamic_pointer_cast<VLHardwareController>(
            connector->currentAntHardwareController());
    }
    std::shared_ptr<VLSensorConnection> ask(uint16_t deviceNumber) {
        VLError error;
        auto c = connector->requestSensorConnection(
            antPlusRequest(VL_SENSORTYPE_HEARTRATE, {deviceNumber}), 0, &error);
        EXPECT_TRUE(c) << error.text;
        return c;
    }
    static int beats(const std::shared_ptr<VLSensorConnection>& c) {
        auto data = std::dynamic_pointer_cast<VLHeartrateData>(c->getData());
        return data ? static_cast<int>(data->accumBeatCount()) : -1;
    }

    std::shared_ptr<simant::SimAntChip> chip = std::make_shared<simant::SimAntChip>(8);
    simant::SimAntPort stick{chip};
    std::shared_ptr<VLAntConnectorLink> link = std::make_shared<VLAntConnectorLink>();
    std::shared_ptr<VLAntControllerImpl> ant = VLAntControllerImpl::initWithDelegate(link.get());
    std::shared_ptr<VLHardwareConnector> connector;
    std::shared_ptr<Application> app = std::make_shared<Application>();
};

// Without automatic resets, the stick is pulled right after a page reached the strap while
// another request searches, again and again. Whatever the receive queue still held when the
// stick went, the strap stays interrupted until the stick is back and goes on then; nothing is
// told disconnected.
TEST_F(StickOnRealThreads, APulledStickLeavesTheStrapInterruptedUntilItIsBack) {
    ASSERT_TRUE(connector->openUSBSession(57600));
    ASSERT_TRUE(runMainUntil([&] { return connector->isMeltraConnected(); }));
    connector->setAutoReset(false);
    auto strap = ask(1234);
    auto searching = ask(999);
    ASSERT_TRUE(strap && searching);

    for (int pull = 0; pull < 4; ++pull) {
        SCOPED_TRACE(pull);
        const int before = beats(strap);
        ASSERT_TRUE(runMainUntil([&] {
            return strap->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED &&
                   beats(strap) > before;
        })) << "the strap stays gone";
        auto usb = adapter();
        usb->closeSession();
        // What the receive queue held when the stick went has been handed on by now.
        usb->receiveQueue()->sync([] {});
        EXPECT_EQ(strap->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
        EXPECT_EQ(searching->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTING);
        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(runMainUntil([&] { return connector->isMeltraConnected(); }));
    }
    EXPECT_EQ(app->disconnected(), 0);
}

}  // namespace
