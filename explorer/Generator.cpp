#include "explorer/Generator.h"

#include <algorithm>
#include <map>
#include <random>
#include <regex>

namespace explorer {

namespace {

std::string familyOf(const std::string& name) {
    return name.substr(0, name.find('.'));
}

// One family's rows by their place in an application's work with its device.
struct Family {
    std::string name;
    std::vector<const Row*> setUp, asks, ends;
};

// Draws one script's steps from the seed.
class Drawing {
  public:
    Drawing(uint64_t seed, size_t length) : rng_(seed), length_(length) { script_.seed = seed; }

    uint64_t next() { return rng_(); }
    bool chance(uint64_t one, uint64_t in) { return rng_() % in < one; }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[rng_() % from.size()];
    }
    bool full() const { return script_.steps.size() >= length_; }
    void setLength(size_t length) { length_ = length; }
    void push(const std::string& name) {
        if (!full())
            script_.steps.push_back({name, rng_()});
    }
    Script take() { return std::move(script_); }

  private:
    std::mt19937_64 rng_;
    size_t length_;
    Script script_;
};

}  // namespace

Script generateScript(const Tables& tables, uint64_t seed, const GeneratorOptions& options) {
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

    // The families in the order of the tables, each with its rows by place.
    std::vector<Family> families;
    for (const auto* r : rows) {
        const auto name = familyOf(r->surface);
        auto it = std::find_if(families.begin(), families.end(),
                               [&](const Family& f) { return f.name == name; });
        if (it == families.end())
            it = families.insert(families.end(), Family{name, {}, {}, {}});
        switch (r->place) {
            case Row::Place::SetUp:
                it->setUp.push_back(r);
                break;
            case Row::Place::End:
                it->ends.push_back(r);
                break;
            case Row::Place::Ask:
                it->asks.push_back(r);
                break;
        }
    }

    const size_t span = options.maxSteps > options.minSteps ? options.maxSteps - options.minSteps : 0;
    Drawing draw(seed, 0);
    draw.setLength(options.minSteps + (span ? draw.next() % (span + 1) : 0));

    // A script works a few families, so that their requests meet each other and the events.
    std::vector<const Family*> focus;
    const size_t focusCount = families.empty() ? 0 : 1 + draw.next() % std::min<size_t>(2, families.size());
    while (focus.size() < focusCount) {
        const Family* f = &draw.pick(families);
        if (std::find(focus.begin(), focus.end(), f) == focus.end())
            focus.push_back(f);
    }
    std::vector<const Row*> focused;
    for (const auto* r : rows)
        for (const auto* f : focus)
            if (familyOf(r->surface) == f->name)
                focused.push_back(r);

    // Events of a family (the scale's other user) come with that family's rows; the generic
    // ones with any whose devices they act on (a link drop does nothing to an ANT+ sensor, a
    // stick pulled nothing to a Bluetooth LE one). Time passing is how an application waits
    // for an answer.
    static const std::vector<std::string> generic = {"time", "link", "radio", "device", "app",
                                                     "thread"};
    std::vector<std::string> focusAreas;
    for (const auto* f : focus)
        focusAreas.push_back(area::ofFamily(f->name));
    auto actsOnFocus = [&](const Event& e) {
        return e.areas.empty() ||
               std::any_of(e.areas.begin(), e.areas.end(), [&](const std::string& a) {
                   return std::find(focusAreas.begin(), focusAreas.end(), a) != focusAreas.end();
               });
    };
    std::vector<std::string> waits, happenings, usable;
    for (const auto* e : events) {
        const auto family = familyOf(e->name);
        const bool ofFocus = std::any_of(focus.begin(), focus.end(),
                                         [&](const Family* f) { return f->name == family; });
        if (!ofFocus && !focused.empty() &&
            (std::find(generic.begin(), generic.end(), family) == generic.end() ||
             !actsOnFocus(*e)))
            continue;
        usable.push_back(e->name);
        (family == "time" ? waits : happenings).push_back(e->name);
    }

    // A family whose device is set up before it is asked needs room for that and for its asks
    // after it.
    size_t setUpRows = 0;
    for (const auto* f : focus)
        setUpRows += std::min<size_t>(f->setUp.size(), 3);
    if (setUpRows > 0) {
        const size_t needed = std::min(options.maxSteps, options.minSteps + 4 * setUpRows);
        draw.setLength(std::max(needed, options.minSteps + (span ? draw.next() % (span + 1) : 0)));
    }

    // The devices' personalities come first, before any device is built.
    if (const Event* personality = tables.event("world.personality");
        personality && admitted(personality->name) && (focused.empty() || actsOnFocus(*personality)))
        draw.push(personality->name);

    auto wait = [&] {
        if (!waits.empty())
            draw.push(draw.pick(waits));
        else if (!usable.empty())
            draw.push(draw.pick(usable));
    };
    auto happen = [&] {
        if (!happenings.empty())
            draw.push(draw.pick(happenings));
        else
            wait();
    };

    // A run: the application works one device of a family as it would: sets it up (the first
    // time, or again now and then), asks of it, waits, asks again, and sometimes ends it.
    std::map<const Family*, bool> setUpOnce;
    auto run = [&](const Family& f) {
        if (!f.setUp.empty() && (!setUpOnce[&f] || draw.chance(1, 3))) {
            setUpOnce[&f] = true;
            // Most of a short set-up (now and then a step left out: asks of what is not set
            // up); a few of many ways to set up (the devices of a console, one of each kind).
            const uint64_t taken = std::min<uint64_t>(5 * f.setUp.size(), 18);
            for (const auto* r : f.setUp) {
                if (!draw.chance(taken, 6 * f.setUp.size()))
                    continue;
                draw.push(r->surface);
                if (draw.chance(1, 5))
                    draw.push(r->surface);
                if (!draw.chance(1, 4))
                    wait();
            }
        }
        std::vector<const Row*> asks = f.asks;
        if (asks.empty())
            asks = f.setUp.empty() ? f.ends : f.setUp;
        const Row* last = nullptr;
        for (uint64_t n = 1 + draw.next() % 6; n > 0 && !draw.full(); --n) {
            last = last && draw.chance(1, 4) ? last : draw.pick(asks);
            draw.push(last->surface);
            const auto roll = draw.next() % 100;
            if (roll < 40)
                wait();
            else if (roll < 65)
                happen();
        }
        if (!f.ends.empty() && draw.chance(1, 4)) {
            draw.push(draw.pick(f.ends)->surface);
            if (draw.chance(1, 2))
                wait();
        }
    };

    while (!draw.full()) {
        const auto roll = draw.next() % 100;
        if (roll < 60 && !focus.empty()) {
            run(*draw.pick(focus));
        } else if (roll < 80 && !focused.empty()) {
            draw.push(draw.pick(focused)->surface);
        } else if (!usable.empty()) {
            draw.push(draw.pick(usable));
        } else if (!rows.empty()) {
            draw.push(draw.pick(rows)->surface);
        } else {
            break;
        }
    }
    return draw.take();
}

}  // namespace explorer
