#pragma once
// Seed → script: a few families of request surfaces to focus on, then runs in which the
// application works one device of a family as it would (its set-up rows in their order, asks of
// it with time to answer, the same asked again, sometimes its end), mixed with single rows and
// world events; each step with an arg drawn from the seed.

#include <cstdint>
#include <string>
#include <vector>

#include "explorer/Script.h"
#include "explorer/Stage.h"

namespace explorer {

struct GeneratorOptions {
    // The script's length is drawn between these; a family set up before it is asked draws
    // from the longer ones.
    size_t minSteps = 6;
    size_t maxSteps = 40;
    // Only rows and events whose name matches (ECMAScript regex); empty: all.
    std::string only;
};

Script generateScript(const Tables& tables, uint64_t seed, const GeneratorOptions& options = {});

}  // namespace explorer
