// The console as its host meets it, on the built-in world: how long after the start the version
// line comes, how long after "1" the first heart line comes, and how much of a core the console
// takes while it waits with nothing to do. Wall-clock times of whole runs, one run per
// iteration; each beside the goal it is held to. SENSORWEAVE names another build of the console
// to measure (an older one, say), in place of the one built beside this benchmark.

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/task/testing/PipedProcess.h"

namespace {

using platform::task::testing::PipedProcess;
using Clock = std::chrono::steady_clock;

PipedProcess::Options builtinWorld() {
    PipedProcess::Options options;
    options.environment = {"SIM_WORLD=builtin",
                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket"};
    return options;
}

std::string consoleProgram() {
    const char* other = std::getenv("SENSORWEAVE");
    return other && *other ? other : SENSORWEAVE_BIN;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void finish(benchmark::State& state, PipedProcess& console) {
    console.send("13\n");
    if (console.finish() != 0)
        state.SkipWithError("the console did not exit cleanly");
}

// CPU time of every thread of a process so far, in seconds (the scheduler's own count, exact to
// the nanosecond).
double cpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
            double nanoseconds = 0;
            if (schedstat >> nanoseconds)
                total += nanoseconds / 1e9;
        }
        closedir(dir);
    }
    return total;
}

void BM_ConsoleVersionLine(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        PipedProcess console(consoleProgram(), builtinWorld());
        if (!console.waitForPrefix("version|5|")) {
            state.SkipWithError("no version line");
            break;
        }
        state.SetIterationTime(secondsSince(start));
        finish(state, console);
    }
    state.SetLabel("goal<=0.3s");
}
BENCHMARK(BM_ConsoleVersionLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConsoleFirstHeartLine(benchmark::State& state) {
    for (auto _ : state) {
        PipedProcess console(consoleProgram(), builtinWorld());
        if (!console.waitForPrefix("version|5|")) {
            state.SkipWithError("no version line");
            break;
        }
        const auto start = Clock::now();
        console.send("1\n");
        if (!console.waitForPrefix("heart|0|")) {
            state.SkipWithError("no heart line");
            break;
        }
        state.SetIterationTime(secondsSince(start));
        finish(state, console);
    }
    state.SetLabel("goal<=1.5s");
}
BENCHMARK(BM_ConsoleFirstHeartLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten seconds with nothing to do, from one second after the version line; the time reported is
// the console's CPU time per second of waiting.
void BM_ConsoleIdleCpu(benchmark::State& state) {
    constexpr auto kIdle = std::chrono::seconds(10);
    for (auto _ : state) {
        PipedProcess console(consoleProgram(), builtinWorld());
        if (!console.waitForPrefix("version|5|")) {
            state.SkipWithError("no version line");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = cpuSeconds(console.pid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdle);
        const double used = cpuSeconds(console.pid()) - before;
        state.SetIterationTime(used / secondsSince(start));
        finish(state, console);
    }
    state.SetLabel("goal<=0.0006s");
}
BENCHMARK(BM_ConsoleIdleCpu)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace
