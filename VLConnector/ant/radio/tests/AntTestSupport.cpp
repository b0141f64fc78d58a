#include "AntTestSupport.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ant_lib/tests/ThreadsAsleep.h"
#include "platform/testing/ScratchEnvironment.h"

// The ANT side writes its debug log into the temporary directory: this process's own, removed
// at the end.
[[maybe_unused]] const auto* const kScratchTmp = ::testing::AddGlobalTestEnvironment(
    new platform::testing::ScratchFolderEnvironment("ant-tests", "TMPDIR"));

namespace {
// How long a step of the manual clock waits, at most, for the other threads to fall asleep.
constexpr std::chrono::milliseconds kThreadsGiveUp{1000};
}  // namespace

void StandInConnector::hardwareController(VLHardwareControllerPrivate*,
                                          std::shared_ptr<VLMeltraInfo>) {
    ++adapterReports;
    controller->requestCapabilities();
}

void StandInConnector::hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate*) {
    ++disconnects;
    ready = false;
}

void StandInConnector::antControllerConnectedDevice(VLAntControllerImpl&,
                                                    const std::shared_ptr<VLSensorConnection>& c) {
    connected.push_back(c);
}

void StandInConnector::antControllerDisconnectedDevice(
    VLAntControllerImpl&, const std::shared_ptr<VLSensorConnection>& c) {
    closed.push_back(c);
}

void StandInConnector::antControllerReceivedMeltraInfo(VLAntControllerImpl& c,
                                                       const std::shared_ptr<VLMeltraInfo>& i) {
    info = i;
    c.reset();
    c.setNetworkKeys();
}

void StandInConnector::antControllerDidSetNetworkKeys(VLAntControllerImpl&) {
    ++keysDone;
    ready = true;
}

std::shared_ptr<VLConnectionParams> antPlusRequest(VLSensorType type, std::vector<uint16_t> devices,
                                                   uint16_t searchTimeout) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(type);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    params->setSearchTimeout(searchTimeout);
    int slot = 1;
    for (uint16_t number : devices) {
        auto d = std::make_shared<VLDeviceParams>();
        d->setDeviceNumber(number);
        d->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
        params->setDevice(slot++, d);
    }
    return params;
}

std::vector<simant::SimSensor> worldSensors() {
    auto sensors = simant::SimAntWorld::builtin().sensors;
    for (auto& s : sensors)
        s.networkKey = VLAntNetworkKey1;
    return sensors;
}

RadioStack::RadioStack(uint8_t channels) : RadioStack(channels, nullptr) {}

RadioStack::RadioStack(uint8_t channels, const std::shared_ptr<simant::SimAntAir>& air)
    : chip(air ? air->addChip(channels) : std::make_shared<simant::SimAntChip>(channels)) {
    for (const auto& s : worldSensors())
        chip->addSensor(s);
    port = std::make_unique<simant::SimAntPort>(chip);
    controller = VLAntControllerImpl::initWithDelegate(&connector);
    connector.controller = controller;
    hardware = VLHardwareController::initWithDelegate(&connector, controller);
    simant::SimAntPort* p = port.get();
    hardware->setLibOpener([p](VLANTLibResponseDelegate* d, uint8_t, uint32_t) {
        return VLANTLib::initWithResponseDelegate(d, p);
    });
}

RadioStack::~RadioStack() {
    if (hardware)
        hardware->closeSession();
    runtime.runUntilIdle();
    hardware.reset();
    controller.reset();
}

bool RadioStack::pumpUntil(const std::function<bool()>& done, uint32_t limitMs) {
    const long self = syscall(SYS_gettid);
    for (uint32_t t = 0; t <= limitMs; t += 10) {
        // Let the port's and the library's threads deliver what the last step produced.
        // Time moves on once every other thread sleeps, or after kThreadsGiveUp of real time at
        // most: a thread that waits that long for a processor has the library's times run out
        // under it (a fixed number of spins, and then 100 ms, were too few on a loaded machine).
        const auto giveUp = std::chrono::steady_clock::now() + kThreadsGiveUp;
        while (true) {
            runtime.runUntilIdle();
            if (done())
                return true;
            if (otherThreadsAsleep(self) || std::chrono::steady_clock::now() >= giveUp)
                break;
            std::this_thread::yield();
        }
        runtime.runUntilIdle();
        if (done())
            return true;
        dsi.advance(10);
        runtime.advance(std::chrono::milliseconds(10));
    }
    return done();
}

void RadioStack::pumpFor(uint32_t ms) {
    pumpUntil([] { return false; }, ms);
}

void RadioStack::radioOnlyFor(uint32_t ms) {
    const long self = syscall(SYS_gettid);
    for (uint32_t t = 0; t < ms; t += 10) {
        dsi.advance(10);
        const auto giveUp = std::chrono::steady_clock::now() + kThreadsGiveUp;
        while (!otherThreadsAsleep(self) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
    }
}

bool RadioStack::openAndWaitReady() {
    if (!hardware->openUSBSession(57600, 0))
        return false;
    return pumpUntil([this] { return connector.ready; });
}
