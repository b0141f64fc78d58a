// FIT decoding beside its yardstick, the reference decoder of the tests (one byte-table CRC pass
// and fixed-size field copies): the raw decode of a 10 MB activity file, and the activity parse
// of a 100 MB file from disk to records, with its peak memory per byte of file.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fit/FitDecoder.h"
#include "fit/VLFitParser.h"
#include "fit/tests/FitReferenceDecoder.h"
#include "fit/tests/FitTestWriter.h"

namespace {

// An activity: a file_id and record messages of 25 bytes each.
fittest::Bytes activityFile(uint64_t bytes) {
    fittest::Writer w;
    w.definition(15, 0, {{0, 1, 0x00}, {4, 4, 0x86}});
    w.data(15, fittest::Fields().u8(4).u32(1000));
    fittest::appendRecords(w, static_cast<uint32_t>(bytes / 25), 1000);
    return w.file();
}

const fittest::Bytes& tenMegabytes() {
    static const fittest::Bytes file = activityFile(10'000'000);
    return file;
}

// The 100 MB file on disk, written on first use and removed when the program ends.
class FileOnDisk {
  public:
    FileOnDisk()
        : path_(std::filesystem::temp_directory_path() /
                ("fit_bench_" + std::to_string(::getpid()) + ".fit")) {
        const fittest::Bytes file = activityFile(100'000'000);
        size_ = file.size();
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    ~FileOnDisk() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }
    uint64_t size() const { return size_; }

  private:
    std::filesystem::path path_;
    uint64_t size_ = 0;
};

const FileOnDisk& hundredMegabytes() {
    static const FileOnDisk file;
    return file;
}

// Resident memory from /proc/self/status ("VmRSS", "VmHWM"), in bytes.
uint64_t statusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    uint64_t kilobytes = 0;
    while (status >> name) {
        if (name == std::string(key) + ":") {
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// Starts a new high-water mark of resident memory.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void reportDecoded(benchmark::State& state, const fittest::Bytes& file, int64_t messages) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
    state.counters["messages"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}

void BM_FitDecode(benchmark::State& state) {
    const fittest::Bytes& file = tenMegabytes();
    FitDecoder decoder;
    int64_t messages = 0;
    for (auto _ : state) {
        decoder.init(true);
        FitConvertResult r;
        while ((r = decoder.read(file.data(), static_cast<uint32_t>(file.size()))) ==
               FitConvertResult::MessageAvailable) {
            benchmark::DoNotOptimize(decoder.messageData());
            ++messages;
        }
        if (r != FitConvertResult::EndOfFile)
            state.SkipWithError("file did not end cleanly");
    }
    reportDecoded(state, file, messages);
    state.SetLabel("yardstick=BM_FitReferenceDecode goal>=0.5");
}
BENCHMARK(BM_FitDecode)->Unit(benchmark::kMillisecond);

void BM_FitReferenceDecode(benchmark::State& state) {
    const fittest::Bytes& file = tenMegabytes();
    fittest::ReferenceDecoder decoder;
    int64_t messages = 0;
    for (auto _ : state) {
        const FitConvertResult r =
            decoder.decode(file, [&](uint16_t, const uint8_t* record, uint64_t) {
                benchmark::DoNotOptimize(record);
                ++messages;
            });
        if (r != FitConvertResult::EndOfFile)
            state.SkipWithError("file did not end cleanly");
    }
    reportDecoded(state, file, messages);
}
BENCHMARK(BM_FitReferenceDecode)->Unit(benchmark::kMillisecond);

// From the file on disk to the activity's records; peak_memory is the highest resident memory
// the parse added, per byte of file.
void BM_FitParseActivity(benchmark::State& state) {
    const FileOnDisk& file = hundredMegabytes();
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const uint64_t before = statusBytes("VmRSS");
        resetPeakMemory();
        state.ResumeTiming();
        auto data = VLFitParser::parseActivityFit(file.path(), nullptr, nullptr);
        state.PauseTiming();
        const double added = static_cast<double>(statusBytes("VmHWM") - before);
        peak = std::max(peak, added / static_cast<double>(file.size()));
        if (!data || data->dataRecords().size() < 4'000'000)
            state.SkipWithError("the activity did not parse");
        data.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
    state.counters["peak_memory"] = peak;
    state.SetLabel("yardstick=BM_FitReferenceDecode goal>=0.3 peak_memory<=2.5");
}
BENCHMARK(BM_FitParseActivity)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
