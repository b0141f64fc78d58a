#include <benchmark/benchmark.h>

#include <vector>

#include "VLConnector/core/VLCRC.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {

std::vector<uint8_t> mebibyte() {
    std::vector<uint8_t> data(1 << 20);
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return data;
}

void BM_CRC32(benchmark::State& state) {
    const auto data = mebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CRC32);

void BM_CRC32CustomPolynomial(benchmark::State& state) {
    const auto data = mebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32UsingPolynomial(data, 0x82F63B78u));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CRC32CustomPolynomial);

void BM_CRC16(benchmark::State& state) {
    const auto data = mebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_CRC16);

// Reads the whole buffer with the reader of the given width.
template <int Width>
void BM_ByteReader(benchmark::State& state) {
    const auto data = mebibyte();
    for (auto _ : state) {
        uint64_t offset = 0;
        uint64_t sum = 0;
        while (unpackBytesRemainingUsingOffsetVariable(data, offset) >= Width) {
            if constexpr (Width == 1)
                sum += unpackUInt8UsingOffsetVariable(data, offset);
            if constexpr (Width == 2)
                sum += unpackUInt16UsingOffsetVariable(data, offset);
            if constexpr (Width == 3)
                sum += unpackUInt32From24BitUsingOffsetVariable(data, offset);
            if constexpr (Width == 4)
                sum += unpackUInt32UsingOffsetVariable(data, offset);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ByteReader<1>)->Name("BM_ByteReader/UInt8");
BENCHMARK(BM_ByteReader<2>)->Name("BM_ByteReader/UInt16");
BENCHMARK(BM_ByteReader<3>)->Name("BM_ByteReader/UInt24");
BENCHMARK(BM_ByteReader<4>)->Name("BM_ByteReader/UInt32");

void BM_ByteReaderFloat(benchmark::State& state) {
    const auto data = mebibyte();
    for (auto _ : state) {
        VLByteReader reader(data);
        float sum = 0;
        while (reader.remaining() >= 4)
            sum += reader.unpackFloatAsIEEE754();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ByteReaderFloat);

}  // namespace
