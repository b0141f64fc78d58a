#include "explorer/Runner.h"

#include "explorer/Session.h"

namespace explorer {

RunResult runScript(const Tables& tables, const Script& script,
                    std::function<void(const std::string&)> trace) {
    RunResult result;
    Session session(tables);
    if (trace)
        session.ledger().setTrace(std::move(trace));
    for (size_t i = 0; i < script.steps.size(); ++i) {
        if (!session.run(script.steps[i], i)) {
            result.error = "step " + std::to_string(i) + ": no row or event \"" +
                           script.steps[i].name + "\"";
            return result;
        }
        session.check();
    }
    session.ledger().beginStep(script.steps.size(), "end");
    session.finish();
    result.breaches = session.ledger().breaches();
    return result;
}

std::string breachKey(const Breach& breach) {
    return breach.rule + " " + breach.subject;
}

}  // namespace explorer
