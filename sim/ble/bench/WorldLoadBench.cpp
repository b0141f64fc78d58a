// Loading a world of many peripherals: building the world from a parsed document, beside the
// reference of parsing the document's text. Both take time in proportion to the peripherals: the
// rate (peripherals a second) of either stays within a small factor from 1,000 to 100,000, what
// the caches and the allocator lose once a world no longer fits the caches. (A lookup among all
// earlier peripherals made the rate fall with the count: 100,000 took over two minutes.)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/ble/WorldFile.h"

namespace {

// A document of `count` heart-rate straps, each with its own identifier.
std::string worldText(int64_t count) {
    std::string text = R"({"ble": {"peripherals": [)";
    char identifier[48];
    for (int64_t i = 0; i < count; ++i) {
        std::snprintf(identifier, sizeof identifier, "0C3C1A52-7E21-4B0E-9D4A-%012llX",
                      static_cast<unsigned long long>(i));
        if (i > 0)
            text += ',';
        text += R"({"identifier": ")";
        text += identifier;
        text += R"(", "name": "PULSR", "services": [{"uuid": "180D", "characteristics": [)"
                R"({"uuid": "2A37", "properties": ["notify"]}]}]})";
    }
    return text + "]}}";
}

void ParseDocument(benchmark::State& state) {
    const std::string text = worldText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BuildWorld(benchmark::State& state) {
    const auto document = nlohmann::json::parse(worldText(state.range(0)));
    for (auto _ : state) {
        std::string error;
        auto world = sim::ble::worldFromJson(document, &error);
        if (!world)
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(world);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(ParseDocument)->RangeMultiplier(10)->Range(1000, 100000);
BENCHMARK(BuildWorld)->RangeMultiplier(10)->Range(1000, 100000);
