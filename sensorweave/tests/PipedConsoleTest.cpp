// The console program in this process on a thread of its own, held through its pipes as its
// host holds it, on the manual clock: its lines reach the descriptor it was given, its queues
// run on the thread that moves the clock, and closing its input ends it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VLConnector/core/tests/TempHome.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"
#include "sensorweave/Output.h"
#include "sensorweave/testing/PipedConsole.h"
#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/World.h"
#include "tests/ConsoleTestSupport.h"

using namespace std::chrono_literals;
using sensorweave::testing::PipedConsole;

namespace {

sim::ble::PeripheralSpec strap(const char* identifier) {
    sim::ble::PeripheralSpec p;
    p.identifier = identifier;
    p.name = "PULSR";
    p.advertisement.serviceUuids = {*platform::ble::Uuid::fromString("180D")};
    p.services = {{*platform::ble::Uuid::fromString("180D"),
                   {{*platform::ble::Uuid::fromString("2A37"),
                     platform::ble::kPropertyNotify,
                     {},
                     sim::ble::NotifyScript{1s, {{0x06, 72}}, nullptr}}}}};
    return p;
}

bool startsWith(const std::string& line, const std::string& prefix) {
    return line.rfind(prefix, 0) == 0;
}

// The manual clock, a home of its own and a world with one strap, for one console.
struct StrapWorld {
    StrapWorld() {
        world->addPeripheral(strap("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01"));
        platform::ble::setDefaultBackend(world);
        VLHeartrateConnection::registerProfile();
        sensorweave::Output::setLogLevel(sensorweave::kLevelInfo);
    }
    ~StrapWorld() { platform::ble::setDefaultBackend(nullptr); }

    platform::ManualRuntime runtime;
    TempHome home;
    sensorweave::testing::FreshLibrary library;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
};

// One run: a connect, a disconnect, a refusal and the end of input, with time passing between;
// every line the host read, in order.
std::vector<std::string> oneRun(int* exitCode) {
    StrapWorld strapWorld;
    auto& runtime = strapWorld.runtime;
    std::vector<std::string> lines;
    PipedConsole console;
    runtime.advance(100ms);
    console.runUntilIdle();
    // The command comes in two writes, the second ending the line and bringing another.
    EXPECT_TRUE(console.send("1"));
    EXPECT_TRUE(console.send("\n10 0 2000\n"));
    runtime.advance(5s);
    console.runUntilIdle();
    EXPECT_TRUE(console.send("7 0\n"));
    runtime.advance(2s);
    console.runUntilIdle();
    lines = console.newLines();
    *exitCode = console.closeInput().value_or(-1);
    EXPECT_FALSE(console.running());
    for (const auto& line : console.newLines())
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(PipedConsole, RunsOnTheManualClockThroughItsPipesTheSameEveryTime) {
    int exitCode = -1;
    const auto lines = oneRun(&exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(startsWith(lines.front(), "version|")) << lines.front();
    const auto at = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return startsWith(l, prefix); }) -
               lines.begin();
    };
    const auto searching = at("searching|hr|0|");
    const auto refused = at("log|error|1|SET_LOAD: 2000.");
    const auto heart = at("heart|0|72|");
    const auto disconnected = at("disconnected|hr|0|");
    ASSERT_LT(disconnected, static_cast<long>(lines.size()));
    EXPECT_LT(searching, refused);
    EXPECT_LT(refused, heart);
    EXPECT_LT(heart, disconnected);
    for (auto i = disconnected + 1; i < static_cast<long>(lines.size()); ++i)
        EXPECT_FALSE(startsWith(lines[static_cast<size_t>(i)], "heart|"))
            << lines[static_cast<size_t>(i)];

    // Its time is the clock's: a second run writes the same lines, stamps and all.
    int again = -1;
    EXPECT_EQ(oneRun(&again), lines);
}

// Output goes to the descriptor the program was given, and back to the one before once it ends.
TEST(PipedConsole, OutputGoesToTheDescriptorItIsBoundTo) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int before = sensorweave::Output::bindTo(ends[1]);
    sensorweave::Output::log(7, "to the pipe", sensorweave::kLevelError);
    EXPECT_EQ(sensorweave::Output::bindTo(before), ends[1]);
    close(ends[1]);
    std::string text(256, '\0');
    const ssize_t n = read(ends[0], text.data(), text.size());
    close(ends[0]);
    ASSERT_GT(n, 0);
    text.resize(static_cast<size_t>(n));
    EXPECT_NE(text.find("|log|error|7|to the pipe|\n"), std::string::npos) << text;
}

// The exit command from a host thread of its own, while the clock's thread runs the queues: the
// console ends, and is waited for once the clock's thread looks again, however soon its run
// returned.
TEST(PipedConsole, AnExitFromAHostThreadOfItsOwnEndsTheConsole) {
    StrapWorld strapWorld;
    PipedConsole console;
    strapWorld.runtime.advance(100ms);
    std::atomic<bool> sent{false}, done{false};
    std::thread host([&] {
        sent = console.sendFromAnotherThread("13\n");
        done = true;
    });
    while (!done)
        strapWorld.runtime.runUntilIdle();
    host.join();
    EXPECT_TRUE(sent);
    // Its run returns on its own thread; the clock's thread looks only after that.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (console.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    console.runUntilIdle();
    EXPECT_EQ(console.exitCode(), 0);
    EXPECT_EQ(console.closeInput(), 0);
}

// A trainer that never answers its commands, and the host ends the console while they still
// wait (long before their time is up): each command line is answered once, with its failure,
// before the console's run returns, and nothing is told twice: the load written as not answered,
// the level waiting behind it as not delivered.
TEST(PipedConsole, TrainerCommandsNeverAnsweredAreEachAnsweredOnceAtTheExit) {
    platform::ManualRuntime runtime;
    TempHome home;
    sensorweave::testing::FreshLibrary library;
    auto world = sim::ble::makeBuiltinWorld();
    platform::ble::setDefaultBackend(world);
    sensorweave::Output::setLogLevel(sensorweave::kLevelInfo);
    std::vector<std::string> lines;
    auto seen = [&](const std::string& prefix) {
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& l) { return startsWith(l, prefix); }));
    };
    {
        PipedConsole console;
        runtime.advance(100ms);
        console.runUntilIdle();
        EXPECT_TRUE(console.send(std::string("3 ") + sim::ble::kBuiltinPowerTrainerId + "\n"));
        for (int i = 0; i < 150 && seen("found|pw|") == 0; ++i) {
            runtime.advance(200ms);
            console.runUntilIdle();
            for (auto& line : console.newLines())
                lines.push_back(std::move(line));
        }
        ASSERT_EQ(seen("found|pw|"), 1u);
        runtime.advance(2s);  // the set-up's writes and reads settle
        console.runUntilIdle();
        auto conduct = world->conduct(sim::ble::kBuiltinPowerTrainerId);
        conduct.answers = sim::ble::Conduct::Answers::Never;
        world->setConduct(sim::ble::kBuiltinPowerTrainerId, conduct);
        EXPECT_TRUE(console.send("10 0 333\n12 0 2\n"));
        runtime.advance(3s);
        console.runUntilIdle();
        for (auto& line : console.newLines())
            lines.push_back(std::move(line));
        EXPECT_EQ(seen("log|error|7|Set trainer mode"), 0u);
        EXPECT_EQ(console.closeInput(), 0);
        for (auto& line : console.newLines())
            lines.push_back(std::move(line));
    }
    platform::ble::setDefaultBackend(nullptr);
    EXPECT_EQ(seen("log|error|7|Set trainer mode 2 failed, status 255."), 1u);
    EXPECT_EQ(seen("log|error|7|Set trainer mode 1 failed, status 253."), 1u);
    EXPECT_EQ(seen("trainer_mode|"), 0u);
}
