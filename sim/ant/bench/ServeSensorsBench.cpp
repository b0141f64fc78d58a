// What the simulated stick costs while it serves the built-in world's heart-rate strap, power
// meter and speed-and-cadence sensor, as spokewire opens them: process CPU time per real second
// of serving (the chip's radio thread, the port's receive thread and, for the library run, the
// library's message thread). Nothing else runs in the process.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntPort.h"
#include "sim/ant/SimAntWorld.h"

namespace {

using simant::Bytes;

constexpr uint8_t kAntPlusKey[8] = {0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};

struct SensorChannel {
    uint8_t channel;
    uint8_t deviceType;
    uint16_t period;
};
// Heart rate, bicycle power, speed and cadence: any device number.
constexpr SensorChannel kSensors[] = {{0, 120, 8070}, {1, 11, 8182}, {2, 121, 8086}};

// Counts the broadcast frames the port delivers.
class BroadcastCounter : public DSISerialCallback {
  public:
    void ProcessByte(uint8_t byte) override {
        if (left_ > 0) {  // the rest of a frame: data and checksum
            --left_;
            return;
        }
        switch (position_) {
            case 0:
                position_ = byte == 0xA4 ? 1 : 0;
                return;
            case 1:
                length_ = byte;
                position_ = 2;
                return;
            default:
                if (byte == 0x4E)
                    broadcasts.fetch_add(1, std::memory_order_relaxed);
                left_ = length_ + 1;
                position_ = 0;
                return;
        }
    }
    void Error(uint8_t) override {}

    std::atomic<int64_t> broadcasts{0};

  private:
    int position_ = 0;
    int length_ = 0;
    int left_ = 0;
};

// Context switches of the whole process so far: about one per wake-up of a thread.
int64_t contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Serves for as many real seconds as the benchmark runs, and reports the pages delivered and
// the wake-ups per second.
template <typename PageCount>
void serve(benchmark::State& state, PageCount pages) {
    const int64_t pagesBefore = pages();
    const int64_t switchesBefore = contextSwitches();
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages() - pagesBefore), benchmark::Counter::kIsRate);
    state.counters["wakeups/s"] = benchmark::Counter(
        static_cast<double>(contextSwitches() - switchesBefore), benchmark::Counter::kIsRate);
}

void write(simant::SimAntPort& port, uint8_t id, const Bytes& data) {
    Bytes frame = simant::antFrame(id, data);
    port.WriteBytes(frame.data(), static_cast<uint16_t>(frame.size()));
}

void openSensors(simant::SimAntPort& port) {
    write(port, 0x46, {0x00, 0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B});  // network 0
    for (const SensorChannel& s : kSensors) {
        write(port, 0x42, {s.channel, 0x00, 0x00});
        write(port, 0x51, {s.channel, 0x00, 0x00, s.deviceType, 0x00});
        write(port, 0x43,
              {s.channel, static_cast<uint8_t>(s.period), static_cast<uint8_t>(s.period >> 8)});
        write(port, 0x45, {s.channel, 57});
        write(port, 0x4B, {s.channel});
    }
}

// The chip behind its port, with the host's three slave channels open: one iteration is one
// real second of serving.
void BM_SimStickServesThreeSensors(benchmark::State& state) {
    simant::SimAntPort port(simant::SimAntWorld::builtin().makeChip());
    BroadcastCounter counter;
    port.SetCallback(&counter);
    port.Open();
    openSensors(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every channel paired
    serve(state, [&] { return counter.broadcasts.load(); });
    port.Close();
}
BENCHMARK(BM_SimStickServesThreeSensors)
    ->Iterations(5)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

std::atomic<int64_t> gLibraryPages{0};
uint8_t gChannelBuffers[3][MESG_MAX_SIZE_VALUE];

uint8_t gResponseBuffer[MESG_MAX_SIZE_VALUE];

uint8_t onResponse(uint8_t, uint8_t, void*) {
    return 0;
}

uint8_t onChannelEvent(uint8_t, uint8_t code, void*) {
    if (code == CHANNEL_CODE_BROADCAST || code == CHANNEL_CODE_FLAGGED_BROADCAST)
        gLibraryPages.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The same through the library object, as spokewire's host library drives the stick: its
// message thread delivers every page to the channel's callback.
void BM_LibraryServesThreeSensors(benchmark::State& state) {
    simant::SimAntPort port(simant::SimAntWorld::builtin().makeChip());
    VLANTLibWrapper library;
    if (!library.ANT_Init(&port)) {
        state.SkipWithError("the library did not open the simulated stick");
        return;
    }
    library.ANT_AssignResponseFunction(onResponse, gResponseBuffer, nullptr);
    library.ANT_SetNetworkKey_RTO(0, kAntPlusKey, 500);
    for (const SensorChannel& s : kSensors) {
        library.ANT_AssignChannelEventFunction(s.channel, onChannelEvent,
                                               gChannelBuffers[s.channel]);
        library.ANT_AssignChannel_RTO(s.channel, 0x00, 0, 500);
        library.ANT_SetChannelId_RTO(s.channel, 0, s.deviceType, 0, 500);
        library.ANT_SetChannelPeriod_RTO(s.channel, s.period, 500);
        library.ANT_SetChannelRFFreq_RTO(s.channel, 57, 500);
        library.ANT_OpenChannel_RTO(s.channel, 500);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    serve(state, [] { return gLibraryPages.load(); });
    library.ANT_UnassignAllResponseFunctions();
    library.ANT_Close();
}
BENCHMARK(BM_LibraryServesThreeSensors)
    ->Iterations(5)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
