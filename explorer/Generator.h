#pragma once
// Seed → script: a few families of request surfaces to focus on, then a sequence of their rows
// mixed with world events and time passing, each step with an arg drawn from the seed.

#include <cstdint>
#include <string>
#include <vector>

#include "explorer/Script.h"
#include "explorer/Stage.h"

namespace explorer {

struct GeneratorOptions {
    size_t minSteps = 6;
    size_t maxSteps = 40;
    // Only rows and events whose name matches (ECMAScript regex); empty: all.
    std::string only;
};

Script generateScript(const Tables& tables, uint64_t seed, const GeneratorOptions& options = {});

}  // namespace explorer
