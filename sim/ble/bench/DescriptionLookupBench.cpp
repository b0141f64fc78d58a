// What each operation of the simulated radio (a read, a notification, a signal reading) costs to
// find its peripheral's description in the built-in world: the shared description, beside the
// reference of a copy of it, which each operation made before.

#include <benchmark/benchmark.h>

#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/World.h"

namespace {

void SharedDescription(benchmark::State& state) {
    auto world = sim::ble::makeBuiltinWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(world->spec(sim::ble::kBuiltinPowerTrainerId));
}

void CopiedDescription(benchmark::State& state) {
    auto world = sim::ble::makeBuiltinWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(world->peripheral(sim::ble::kBuiltinPowerTrainerId));
}

}  // namespace

BENCHMARK(SharedDescription);
BENCHMARK(CopiedDescription);
