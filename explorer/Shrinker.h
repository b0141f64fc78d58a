#pragma once
// The fewest steps that still breach: drops chunks of steps, then single steps, for as long as
// the script still shows the same breach (rule and subject), within a budget of runs and until
// `stop` says so (a campaign's end): the shortest script found by then.

#include <cstddef>
#include <functional>
#include <string>

#include "explorer/Script.h"

namespace explorer {

// stillBreaches(script) runs the script and says whether the breach is still there.
Script shrinkScript(const Script& script, const std::function<bool(const Script&)>& stillBreaches,
                    size_t maxRuns = 400, const std::function<bool()>& stop = {});

}  // namespace explorer
