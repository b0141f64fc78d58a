#pragma once
// Runs a script in a session of its own: every step, the checks after each, the end and its
// checks; returns what breached.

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

RunResult runScript(const Tables& tables, const Script& script);

// "rule subject" of a breach: what a shrink must keep breaching.
std::string breachKey(const Breach& breach);

}  // namespace explorer
