// Decoding speed over a 10 MB activity file that the benchmark builds itself.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fit/FitDecoder.h"
#include "fit/VLFitParser.h"
#include "fit/tests/FitTestWriter.h"

namespace {

const fittest::Bytes& activityFile() {
    static const fittest::Bytes file = [] {
        fittest::Writer w;
        w.definition(15, 0, {{0, 1, 0x00}, {4, 4, 0x86}});
        w.data(15, fittest::Fields().u8(4).u32(1000));
        // Each record message is 25 bytes: about 420,000 records make 10 MB.
        fittest::appendRecords(w, 10'000'000 / 25, 1000);
        return w.file();
    }();
    return file;
}

void BM_DecodeActivity(benchmark::State& state) {
    const fittest::Bytes& file = activityFile();
    FitDecoder decoder;
    int64_t messages = 0;
    for (auto _ : state) {
        decoder.init(true);
        FitConvertResult r;
        while ((r = decoder.read(file.data(), static_cast<uint32_t>(file.size()))) ==
               FitConvertResult::MessageAvailable)
            ++messages;
        if (r != FitConvertResult::EndOfFile)
            state.SkipWithError("file did not end cleanly");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DecodeActivity)->Unit(benchmark::kMillisecond);

void BM_ParseActivityFile(benchmark::State& state) {
    const fittest::Bytes& file = activityFile();
    const auto path = std::filesystem::temp_directory_path() /
                      ("fit_bench_" + std::to_string(::getpid()) + ".fit");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    for (auto _ : state) {
        auto data = VLFitParser::parseActivityFit(path.string(), nullptr, nullptr);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_ParseActivityFile)->Unit(benchmark::kMillisecond);

}  // namespace
