#include <benchmark/benchmark.h>

#include <vector>

#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/CRC.h"

namespace {

std::vector<uint8_t> frameOf(uint8_t id, std::vector<uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 4);
    out.push_back(0xA4);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.push_back(id);
    for (uint8_t b : data)
        out.push_back(b);
    out.push_back(CheckSum_Calc8(out.data(), static_cast<uint16_t>(out.size())));
    return out;
}

// A stream as a stick sends it: mostly broadcasts, some events and responses.
std::vector<uint8_t> streamOf(int frames) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> f;
        switch (i % 4) {
            case 3:
                f = frameOf(0x40, {static_cast<uint8_t>(i & 7), 0x01, 0x03});
                break;
            default:
                f = frameOf(0x4E, {static_cast<uint8_t>(i & 7), 0x04, 0, 0, 0, 0,
                                   static_cast<uint8_t>(i), 0x04, 0x48});
        }
        stream.insert(stream.end(), f.begin(), f.end());
    }
    return stream;
}

// Parses a stream byte by byte into the ring, then drains it as the message thread does.
void BM_FramerParseAndDrain(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const std::vector<uint8_t> stream = streamOf(frames);
    DSIFramerANT framer;
    uint8_t message[1 + MESG_MAX_SIZE_VALUE];
    for (auto _ : state) {
        for (uint8_t b : stream)
            framer.ProcessByte(b);
        while (framer.GetMessage(message) != DSI_FRAMER_TIMEDOUT) {
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_FramerParseAndDrain)->Arg(1000)->Arg(60000);

// The same with four senders' waiters attached, each checked against every frame.
void BM_FramerParseWithWaiters(benchmark::State& state) {
    const std::vector<uint8_t> stream = streamOf(1000);
    DSIFramerANT framer;
    ANTMessageResponse waiters[4];
    const uint8_t pattern[3] = {0x05, 0x01, 0x05};
    for (ANTMessageResponse& w : waiters)
        w.Attach(0x40, pattern, 3, &framer);
    uint8_t message[1 + MESG_MAX_SIZE_VALUE];
    for (auto _ : state) {
        for (uint8_t b : stream)
            framer.ProcessByte(b);
        while (framer.GetMessage(message) != DSI_FRAMER_TIMEDOUT) {
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FramerParseWithWaiters);

}  // namespace
