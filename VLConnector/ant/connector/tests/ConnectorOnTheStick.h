#pragma once
// The connector over the simulated ANT stick through its own USB adapter controller, on the
// manual clock, with an application that records what the connector tells it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/radio/tests/AntTestSupport.h"
#include "VLConnector/connections/VLMainQueue.h"

// The application's delegate: the states reported and the sensors told connected and
// disconnected, in order (each list, and both in one), and how many were told off the main
// queue.
class StateRecorder : public VLHardwareConnectorDelegate {
  public:
    void hardwareConnectorStateChanged(VLHardwareConnector&, int32_t s) override {
        states.push_back(s);
        if (onState)
            onState(s);
    }
    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>& c) override {
        connected.push_back(c);
        told.emplace_back("connected", c);
        if (!VLIsMainThread())
            ++connectedOffTheMainQueue;
    }
    void hardwareConnectorDisconnectedSensor(
        VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c) override {
        disconnected.push_back(c);
        told.emplace_back("disconnected", c);
        if (!VLIsMainThread())
            ++disconnectedOffTheMainQueue;
        if (onDisconnected)
            onDisconnected(c);
    }
    // How often the connector told that `c` is disconnected.
    int toldDisconnected(const std::shared_ptr<VLSensorConnection>& c) const {
        int times = 0;
        for (const auto& d : disconnected)
            times += d == c ? 1 : 0;
        return times;
    }
    std::vector<int32_t> states;
    std::function<void(int32_t)> onState;
    std::function<void(const std::shared_ptr<VLSensorConnection>&)> onDisconnected;
    int connectedOffTheMainQueue = 0, disconnectedOffTheMainQueue = 0;
    std::vector<std::shared_ptr<VLSensorConnection>> connected, disconnected;
    std::vector<std::pair<std::string, std::shared_ptr<VLSensorConnection>>> told;
};

struct ConnectorOnTheStick : ::testing::Test {
    // The stick alone, or on a stretch of air that other radios share.
    explicit ConnectorOnTheStick(std::shared_ptr<simant::SimAntAir> onAir = nullptr)
        : air(std::move(onAir)), stack(8, air) {}

    std::shared_ptr<simant::SimAntAir> air;
    RadioStack stack;  // chip, port and clocks; its own controllers stay unused
    // The stick the adapter opens: the stack's, unless a test plugs in another.
    simant::SimAntPort* pluggedStick = stack.port.get();
    std::unique_ptr<simant::SimAntPort> otherStick;
    std::shared_ptr<VLAntConnectorLink> link = std::make_shared<VLAntConnectorLink>();
    std::shared_ptr<VLAntControllerImpl> ant = VLAntControllerImpl::initWithDelegate(link.get());
    std::shared_ptr<StateRecorder> app = std::make_shared<StateRecorder>();
    std::shared_ptr<VLHardwareConnector> connector;
    int openedStick = -1;

    void SetUp() override {
        connector = VLHardwareConnector::create(parts());
        link->setConnector(connector);
        connector->setDelegate(app);
    }

    VLHardwareConnector::Parts parts() {
        VLHardwareConnector::Parts parts;
        parts.settings = VLConnectorSettings::inMemory();
        parts.antController = ant;
        parts.makeUSBHardwareController = [this](VLHardwareControllerDelegate* delegate,
                                                 std::shared_ptr<VLAntController> a) {
            auto usb = VLHardwareController::initWithDelegate(delegate, std::move(a));
            usb->setLibOpener([this](VLANTLibResponseDelegate* d, uint8_t stick, uint32_t) {
                openedStick = stick;
                return VLANTLib::initWithResponseDelegate(d, pluggedStick);
            });
            return std::static_pointer_cast<VLHardwareControllerPrivate>(usb);
        };
        return parts;
    }

    void TearDown() override {
        connector->currentAntHardwareController()->closeSession();
        stack.runtime.runUntilIdle();
        // The shared connector goes too: the one a test made has parts that point into this
        // fixture, and one may have been made for a device object given up with its link
        // attached (a test that failed halfway), which the next test would find in its place.
        VLHardwareConnector::resetSharedConnector();
        VLHardwareConnector::setSharedParts({});
        stack.runtime.runUntilIdle();
    }

    void openAndWaitReady() {
        ASSERT_TRUE(connector->openUSBSession(57600));
        ASSERT_TRUE(stack.pumpUntil([&] { return connector->isMeltraConnected(); }));
        stack.runtime.runUntilIdle();
    }
};
