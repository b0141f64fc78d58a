// The checksums and byte readers at the sizes the library calls them with: values of 2 to 20
// bytes (control-point packets, measurements, firmware records), one call per iteration, so the
// time shown is the time of one call. Each sits beside the simplest code doing the same work.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "VLConnector/core/VLCRC.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {

constexpr size_t kValueBytes = 20;

std::array<uint8_t, kValueBytes> value() {
    std::array<uint8_t, kValueBytes> data{};
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

void callSizes(benchmark::internal::Benchmark* b) {
    b->Arg(2)->Arg(4)->Arg(8)->Arg(20);
}

// The plain byte-table CRC-32 over a table made once.
uint32_t referenceCrc32(std::span<const uint8_t> data, uint32_t polynomial) {
    static const auto table = [polynomial] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data)
        crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

void BM_CRC32(benchmark::State& state) {
    const auto data = value();
    const std::span<const uint8_t> bytes(data.data(), static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(crc32(bytes));
    }
    state.SetLabel("yardstick=BM_CRC32Reference");
}
BENCHMARK(BM_CRC32)->Apply(callSizes);

void BM_CRC32CustomPolynomial(benchmark::State& state) {
    const auto data = value();
    const std::span<const uint8_t> bytes(data.data(), static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(crc32UsingPolynomial(bytes, 0x82F63B78u));
    }
    state.SetLabel("yardstick=BM_CRC32Reference");
}
BENCHMARK(BM_CRC32CustomPolynomial)->Apply(callSizes);

void BM_CRC32Reference(benchmark::State& state) {
    const auto data = value();
    const std::span<const uint8_t> bytes(data.data(), static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(referenceCrc32(bytes, 0xEDB88320u));
    }
}
BENCHMARK(BM_CRC32Reference)->Apply(callSizes);

void BM_CRC16(benchmark::State& state) {
    const auto data = value();
    const std::span<const uint8_t> bytes(data.data(), static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(crc16(bytes));
    }
}
BENCHMARK(BM_CRC16)->Apply(callSizes);

// One read of the given width per call, at offsets that walk a 20-byte value.
template <int Width>
void BM_ByteReader(benchmark::State& state) {
    const auto data = value();
    const VLBytes bytes(data);
    uint64_t at = 0;
    for (auto _ : state) {
        uint64_t offset = at;
        at = at + 1 < kValueBytes - 4 ? at + 1 : 0;
        benchmark::DoNotOptimize(offset);
        if constexpr (Width == 1)
            benchmark::DoNotOptimize(unpackUInt8UsingOffsetVariable(bytes, offset));
        if constexpr (Width == 2)
            benchmark::DoNotOptimize(unpackUInt16UsingOffsetVariable(bytes, offset));
        if constexpr (Width == 3)
            benchmark::DoNotOptimize(unpackUInt32From24BitUsingOffsetVariable(bytes, offset));
        if constexpr (Width == 4)
            benchmark::DoNotOptimize(unpackUInt32UsingOffsetVariable(bytes, offset));
        benchmark::DoNotOptimize(offset);
    }
    state.SetLabel("yardstick=BM_ByteReaderReference");
}
BENCHMARK(BM_ByteReader<1>)->Name("BM_ByteReader/UInt8");
BENCHMARK(BM_ByteReader<2>)->Name("BM_ByteReader/UInt16");
BENCHMARK(BM_ByteReader<3>)->Name("BM_ByteReader/UInt24");
BENCHMARK(BM_ByteReader<4>)->Name("BM_ByteReader/UInt32");

void BM_ByteReaderFloat(benchmark::State& state) {
    const auto data = value();
    uint64_t at = 0;
    for (auto _ : state) {
        VLByteReader reader(data, at);
        at = at + 1 < kValueBytes - 4 ? at + 1 : 0;
        benchmark::DoNotOptimize(reader.unpackFloatAsIEEE754());
    }
    state.SetLabel("yardstick=BM_ByteReaderReference");
}
BENCHMARK(BM_ByteReaderFloat);

// A checked little-endian read of four bytes at an advancing offset, as plainly as it goes.
void BM_ByteReaderReference(benchmark::State& state) {
    const auto data = value();
    uint64_t at = 0;
    for (auto _ : state) {
        uint64_t offset = at;
        at = at + 1 < kValueBytes - 4 ? at + 1 : 0;
        benchmark::DoNotOptimize(offset);
        uint32_t v = 0;
        if (offset + 4 <= data.size()) {
            std::memcpy(&v, data.data() + offset, 4);
            offset += 4;
        }
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(offset);
    }
}
BENCHMARK(BM_ByteReaderReference);

}  // namespace
