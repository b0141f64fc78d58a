#include "explorer/Generator.h"

#include <algorithm>
#include <random>
#include <regex>
#include <set>

namespace explorer {

namespace {

std::string familyOf(const std::string& name) {
    return name.substr(0, name.find('.'));
}

}  // namespace

Script generateScript(const Tables& tables, uint64_t seed, const GeneratorOptions& options) {
    std::mt19937_64 rng(seed);
    std::optional<std::regex> only;
    if (!options.only.empty())
        only.emplace(options.only);
    auto admitted = [&](const std::string& name) { return !only || std::regex_search(name, *only); };

    std::vector<const Row*> rows;
    for (const auto& r : tables.rows)
        if (admitted(r.surface))
            rows.push_back(&r);
    std::vector<const Event*> events;
    for (const auto& e : tables.events)
        if (admitted(e.name))
            events.push_back(&e);

    // A script asks a few families, so that their requests meet each other and the events.
    std::vector<std::string> families;
    for (const auto* r : rows)
        if (std::find(families.begin(), families.end(), familyOf(r->surface)) == families.end())
            families.push_back(familyOf(r->surface));
    std::set<std::string> focus;
    const size_t focusCount = families.empty() ? 0 : 1 + rng() % std::min<size_t>(2, families.size());
    while (focus.size() < focusCount)
        focus.insert(families[rng() % families.size()]);
    std::vector<const Row*> focused;
    for (const auto* r : rows)
        if (focus.count(familyOf(r->surface)))
            focused.push_back(r);
    // Events of a family (the scale's other user) come with that family's rows; the generic
    // ones with any.
    static const std::set<std::string> generic = {"time", "link", "radio", "device", "app",
                                                  "thread"};
    std::vector<const Event*> usable;
    for (const auto* e : events)
        if (generic.count(familyOf(e->name)) || focus.count(familyOf(e->name)) || focused.empty())
            usable.push_back(e);

    Script script;
    script.seed = seed;
    const size_t span = options.maxSteps > options.minSteps ? options.maxSteps - options.minSteps : 0;
    const size_t length = options.minSteps + (span ? rng() % (span + 1) : 0);
    for (size_t i = 0; i < length; ++i) {
        const auto roll = rng() % 100;
        const uint64_t arg = rng();
        if (roll < 55 && !focused.empty())
            script.steps.push_back({focused[rng() % focused.size()]->surface, arg});
        else if (!usable.empty())
            script.steps.push_back({usable[rng() % usable.size()]->name, arg});
        else if (!rows.empty())
            script.steps.push_back({rows[rng() % rows.size()]->surface, arg});
    }
    return script;
}

}  // namespace explorer
