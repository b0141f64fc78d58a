// Standard input of the console: bytes through the command reader, as the read source hands
// them over, into the console delegate over the built-in simulated world on the manual clock.
//
// Every input finds the console as a host leaves it after "1", "2", "3" and "12 2 3": the strap,
// the speed and cadence sensor and the trainer connected as devices 0, 1 and 2, the trainer in
// standard mode at level 3. That state is made once and kept while inputs leave it as they
// found it, so that an input costs its own commands and not the connections (see
// Console::restore).
//
// Input: the first byte is the size of each read (0 stands for the reader's 1024), the rest is
// what arrives on standard input; a last byte 0x04 (a terminal's end of input) is not read but
// ends standard input, which runs the exit sequence. Each read is followed by 20 ms; after the
// reads the clock runs on to a whole second, and on while answers and retries are still due.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzLibrary.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/ble/Backend.h"
#include "platform/fuzzing/FuzzInput.h"
#include "sensorweave/CommandReader.h"
#include "sensorweave/Output.h"
#include "sensorweave/VLDelegate.h"
#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/World.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kEndOfInput = 0x04;
constexpr auto kAfterRead = 20ms;
constexpr int32_t kStartLevel = 3;
constexpr float kStartWheelMetres = 2.096f;
// Enough for the trainer's answers and a control point's rewrites; an input whose work is still
// due after that (a search, a spindown) finds a console started afresh in its place.
constexpr auto kLongestSettle = 3s;

struct Console : FuzzLibrary {
    std::shared_ptr<sim::ble::World> world;
    std::shared_ptr<sensorweave::VLDelegate> delegate;
    std::vector<std::shared_ptr<VLSensorConnection>> connected;  // devices 0, 1 and 2
    platform::PendingWork atRest;  // what the scheduler holds at a whole second, nothing due

    Console() {
        sensorweave::Output::setSink([](const std::string&) {});
        start();
    }

    // A new console process in a new world: the version line, then the host's commands.
    void start() {
        world = sim::ble::makeBuiltinWorld();
        platform::ble::setDefaultBackend(world);
        delegate = std::make_shared<sensorweave::VLDelegate>();
        delegate->start();
        runtime.advance(100ms);
        sensorweave::CommandReader host(*delegate, {});
        static constexpr char kConnectAll[] = "1\n2\n3\n";
        host.handleRead(kConnectAll, sizeof kConnectAll - 1);
        runtime.advance(1s);
        connected = delegate->connections();
        resetTrainer();
        atRest = platform::scheduler::pendingWork();
    }

    void resetTrainer() {
        delegate->setStandardMode(kStartLevel);
        toNextSecond();
        world->clearWrites();
    }

    // The periodic work (sample tick, notifications, signal readings) falls at the same point
    // of every input when each input starts at a whole second: this runs the clock on to the
    // next one.
    void toNextSecond() {
        auto now = runtime.now().time_since_epoch();
        runtime.advance(std::chrono::floor<std::chrono::seconds>(now) + 1s - now);
    }

    // Whole seconds until nothing is due beyond what the console at rest holds.
    void settle() {
        for (auto waited = 0s; waited < kLongestSettle && !resting(); waited += 1s)
            toNextSecond();
    }

    bool resting() const {
        auto now = platform::scheduler::pendingWork();
        return now.blocks <= atRest.blocks && now.timers <= atRest.timers;
    }

    bool isAsStarted() const {
        if (delegate->exitingApplication() || delegate->connections() != connected ||
            delegate->searchingForVeldr())
            return false;
        return std::all_of(connected.begin(), connected.end(), [](const auto& c) {
            return c->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
        });
    }

    // What the commands set is put back: devices the input asked for beyond the three are
    // forgotten, a Veldr search is ended and the trainer's mode is set again. After anything
    // else (one of the three dropped, the exit sequence), or with work still due, the console,
    // its connector and its world are let go with what they still had to do, as when the
    // process ends, and a new console is started.
    void restore(bool wroteToTrainer) {
        if (!delegate->exitingApplication()) {
            auto now = delegate->connections();
            if (now.size() >= connected.size() &&
                std::equal(connected.begin(), connected.end(), now.begin()))
                delegate->forgetConnectionsAfter(connected.size());
        }
        if (isAsStarted()) {
            if (wroteToTrainer)
                resetTrainer();
            settle();
            if (resting() && isAsStarted())
                return;
        }
        delegate.reset();
        VLHardwareConnector::resetSharedConnector();
        platform::scheduler::clearAll();
        start();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Console console;
    bool endOfInput = size > 1 && data[size - 1] == kEndOfInput;
    platform::fuzzing::FuzzInput input(data, endOfInput ? size - 1 : size);
    size_t readSize = input.byte();
    if (readSize == 0)
        readSize = sensorweave::CommandReader::kMaxLineLength;

    {
        bool exited = false;
        sensorweave::CommandReader reader(*console.delegate, [&] { exited = true; });
        while (!input.empty() && !exited) {
            auto chunk = input.take(readSize);
            reader.handleRead(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            console.runtime.advance(kAfterRead);
        }
        if (endOfInput && !exited)
            reader.handleEndOfInput();
    }
    console.toNextSecond();
    bool wroteToTrainer = !console.world->writes().empty();
    console.restore(wroteToTrainer);
    // What the input set that outlives the console's devices: the log level and the wheel
    // circumference.
    sensorweave::Output::setLogLevel(sensorweave::kLevelDebug);
    auto settings = VLHardwareConnector::sharedConnector()->settings();
    if (settings->bikeWheelCircumference() != kStartWheelMetres)
        settings->setBikeWheelCircumference(kStartWheelMetres);
    // Cancelled timers would wait for their due time in a later input: the input frees what
    // it allocated, so libFuzzer's leak check has no cause to run.
    platform::scheduler::dropCancelled();
    return 0;
}
