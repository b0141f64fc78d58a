#pragma once
// Runs a script in a session of its own: every step, the checks after each, the end and its
// checks; returns what breached.

#include <functional>
#include <string>
#include <vector>

#include "explorer/Ledger.h"
#include "explorer/Script.h"
#include "explorer/Stage.h"

namespace explorer {

struct RunResult {
    std::vector<Breach> breaches;
    std::string error;  // a step whose name no table holds
    bool ok() const { return breaches.empty() && error.empty(); }
};

// trace: every request, answer and link change as it happens (see Ledger::setTrace).
RunResult runScript(const Tables& tables, const Script& script,
                    std::function<void(const std::string&)> trace = {});

// "rule subject" of a breach: what a shrink must keep breaching.
std::string breachKey(const Breach& breach);

}  // namespace explorer
