#include "explorer/Shrinker.h"

namespace explorer {

Script shrinkScript(const Script& script, const std::function<bool(const Script&)>& stillBreaches,
                    size_t maxRuns, const std::function<bool()>& stop) {
    Script best = script;
    size_t runs = 0;
    auto attempt = [&](const Script& candidate) {
        if (runs >= maxRuns || (stop && stop())) {
            runs = maxRuns;
            return false;
        }
        ++runs;
        return stillBreaches(candidate);
    };
    // Chunks from half the script down to single steps; a chunk that can go goes, and the same
    // size is tried again from there.
    for (size_t chunk = std::max<size_t>(1, best.steps.size() / 2); chunk >= 1; chunk /= 2) {
        bool removed = true;
        while (removed && runs < maxRuns) {
            removed = false;
            for (size_t start = 0; start + chunk <= best.steps.size();) {
                Script candidate = best;
                candidate.steps.erase(candidate.steps.begin() + static_cast<std::ptrdiff_t>(start),
                                      candidate.steps.begin() +
                                          static_cast<std::ptrdiff_t>(start + chunk));
                if (attempt(candidate)) {
                    best = std::move(candidate);
                    removed = true;
                } else {
                    start += chunk;
                }
                if (runs >= maxRuns)
                    break;
            }
        }
        if (chunk == 1)
            break;
    }
    return best;
}

}  // namespace explorer
