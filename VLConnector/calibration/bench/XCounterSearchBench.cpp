// Cost of the repetition-counter library's parameter search over recordings of growing length,
// and of one filter pass.

#include <benchmark/benchmark.h>

#include <cmath>

#include "VLConnector/calibration/MAAlgoXCounterCalibrator.h"

namespace {
void recordSquats(int samples) {
    MAAlgo_XCounterCalibrator__reset();
    for (int i = 0; i < samples; ++i)
        MAAlgo_XCounterCalibrator__addSampleToDataVector(
            0, static_cast<int16_t>(std::lround(150 * std::sin(2 * M_PI * i / 200.0))), 128);
}

void BM_RepetitionSearch(benchmark::State& state) {
    recordSquats(static_cast<int>(state.range(0)));
    uint16_t reps = static_cast<uint16_t>(state.range(0) / 200);
    for (auto _ : state) {
        MAAlgo_CalibrationProfile in{}, out{};
        in.exerciseType = 2;
        benchmark::DoNotOptimize(
            MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&in, &out, reps, 0x01));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RepetitionSearch)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_FilterPass(benchmark::State& state) {
    recordSquats(30000);
    for (auto _ : state) {
        filterData(1, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 30000);
}
BENCHMARK(BM_FilterPass)->Unit(benchmark::kMicrosecond);
}  // namespace
