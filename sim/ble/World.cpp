#include "sim/ble/World.h"

#include <strings.h>

#include <algorithm>

#include "sim/ble/SimCentral.h"

namespace sim::ble {

std::shared_ptr<World> World::create(CentralState state) {
    auto world = std::shared_ptr<World>(new World());
    world->state_ = state;
    return world;
}

World::Runtime* World::find(const std::string& identifier) {
    auto it = indexByIdentifier_.find(identifier);
    return it == indexByIdentifier_.end() ? nullptr : &peripherals_[it->second];
}

const World::Runtime* World::find(const std::string& identifier) const {
    return const_cast<World*>(this)->find(identifier);
}

void World::addPeripheral(PeripheralSpec spec) {
    if (auto canonical = platform::ble::canonicalIdentifier(spec.identifier)) {
        spec.identifier = *canonical;
    }
    // In time order, a link needs to wait only for the next one.
    std::sort(spec.linkDropsAt.begin(), spec.linkDropsAt.end());
    const std::string identifier = spec.identifier;
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Runtime runtime;
        runtime.spec = std::make_shared<const PeripheralSpec>(std::move(spec));
        if (auto* existing = find(runtime.spec->identifier)) {
            // Links that are up stay up; the new description applies from now on.
            runtime.links = existing->links;
            runtime.firstConnected = existing->firstConnected;
            *existing = std::move(runtime);
            replaced = true;
        } else {
            indexByIdentifier_.emplace(runtime.spec->identifier, peripherals_.size());
            peripherals_.push_back(std::move(runtime));
        }
    }
    // A link that is up waits for the new list's next drop instead.
    if (replaced) {
        for (const auto& central : liveCentrals())
            central->worldRedescribed(identifier);
    }
}

std::vector<PeripheralSpec> World::peripherals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PeripheralSpec> out;
    for (const auto& r : peripherals_)
        out.push_back(withValues(r));
    return out;
}

std::vector<std::shared_ptr<const PeripheralSpec>> World::specs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<const PeripheralSpec>> out;
    out.reserve(peripherals_.size());
    for (const auto& r : peripherals_)
        out.push_back(r.spec);
    return out;
}

std::optional<PeripheralSpec> World::peripheral(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto* r = find(identifier))
        return withValues(*r);
    return std::nullopt;
}

PeripheralSpec World::withValues(const Runtime& r) {
    PeripheralSpec copy = *r.spec;
    for (const auto& [uuid, value] : r.values) {
        // As setValue() and value() find it: the first characteristic of that UUID.
        bool placed = false;
        for (auto& s : copy.services) {
            for (auto& c : s.characteristics) {
                if (!placed && c.uuid == uuid) {
                    c.value = value;
                    placed = true;
                }
            }
        }
    }
    return copy;
}

std::shared_ptr<const PeripheralSpec> World::spec(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    return r ? r->spec : nullptr;
}

CentralState World::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::vector<std::shared_ptr<SimCentral>> World::liveCentrals() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<SimCentral>> out;
    std::erase_if(centrals_, [](const auto& w) { return w.expired(); });
    for (const auto& w : centrals_) {
        if (auto c = w.lock())
            out.push_back(c);
    }
    return out;
}

void World::setState(CentralState state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    // Never call into a central while holding the world's lock: centrals call the world.
    for (const auto& central : liveCentrals())
        central->worldStateChanged(state);
}

void World::setConduct(const std::string& identifier, Conduct conduct) {
    bool leaves = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* r = find(identifier);
        if (!r)
            return;
        leaves = conduct.away && !r->conduct.away;
        r->conduct = conduct;
    }
    if (leaves)
        dropLink(identifier);
}

Conduct World::conduct(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    return r ? r->conduct : Conduct{};
}

std::optional<platform::MonoTime> World::lastDelivered(const std::string& identifier,
                                                       const Uuid& characteristic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    if (!r)
        return std::nullopt;
    for (const auto& [uuid, time] : r->delivered)
        if (uuid == characteristic)
            return time;
    return std::nullopt;
}

void World::noteDelivered(const std::string& identifier, const Uuid& characteristic,
                          platform::MonoTime time, const Bytes& value) {
    std::vector<DeliveryWatch> watches;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* r = find(identifier);
        if (!r)
            return;
        auto it = std::find_if(r->delivered.begin(), r->delivered.end(),
                               [&](const auto& d) { return d.first == characteristic; });
        if (it != r->delivered.end())
            it->second = time;
        else
            r->delivered.emplace_back(characteristic, time);
        watches = deliveryWatches_;
    }
    for (const auto& watch : watches)
        watch(identifier, characteristic, value);
}

void World::watchDeliveries(DeliveryWatch watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    deliveryWatches_.push_back(std::move(watch));
}

void World::dropLink(const std::string& identifier) {
    for (const auto& central : liveCentrals())
        central->worldDroppedLink(identifier);
}

std::vector<WriteRecord> World::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {writes_.begin(), writes_.end()};
}

void World::clearWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

std::vector<WriteRecord> World::takeWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WriteRecord> taken(std::make_move_iterator(writes_.begin()),
                                   std::make_move_iterator(writes_.end()));
    writes_.clear();
    return taken;
}

std::shared_ptr<platform::ble::CentralManager> World::createCentral(
    std::weak_ptr<platform::ble::CentralManagerDelegate> delegate,
    std::shared_ptr<platform::DispatchQueue> queue) {
    auto central =
        std::make_shared<SimCentral>(weak_from_this(), std::move(delegate), std::move(queue));
    CentralState current;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A central that is gone leaves its memory behind while the world still points at it.
        std::erase_if(centrals_, [](const auto& w) { return w.expired(); });
        centrals_.push_back(central);
        current = state_;
    }
    central->worldStateChanged(current);
    return central;
}

bool World::isAdvertising(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    return r && r->links == 0 && !r->conduct.away && state_ == CentralState::PoweredOn;
}

void World::linkUp(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* r = find(identifier)) {
        ++r->links;
        ++r->linkChanges;
    }
}

void World::linkDown(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* r = find(identifier)) {
        r->links = std::max(0, r->links - 1);
        ++r->linkChanges;
    }
}

uint64_t World::linkChanges(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    return r ? r->linkChanges : 0;
}

bool World::hasLink(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    return r && r->links > 0;
}

std::optional<Bytes> World::value(const std::string& identifier, const Uuid& characteristic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    if (!r)
        return std::nullopt;
    for (const auto& [uuid, value] : r->values) {
        if (uuid == characteristic)
            return value;
    }
    for (const auto& s : r->spec->services) {
        for (const auto& c : s.characteristics) {
            if (c.uuid == characteristic)
                return c.value;
        }
    }
    return std::nullopt;
}

bool World::refusesSubscription(const std::string& identifier, const Uuid& characteristic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* r = find(identifier);
    if (!r)
        return false;
    for (const auto& s : r->spec->services) {
        for (const auto& c : s.characteristics) {
            if (c.uuid == characteristic)
                return c.refusesSubscription;
        }
    }
    return false;
}

void World::setValue(const std::string& identifier, const Uuid& characteristic, Bytes value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* r = find(identifier);
    if (!r)
        return;
    for (auto& [uuid, current] : r->values) {
        if (uuid == characteristic) {
            current = std::move(value);
            return;
        }
    }
    for (const auto& s : r->spec->services) {
        for (const auto& c : s.characteristics) {
            if (c.uuid == characteristic) {
                r->values.emplace_back(characteristic, std::move(value));
                return;
            }
        }
    }
}

void World::recordWrite(WriteRecord record) {
    std::vector<WriteWatch> watches;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back(record);
        if (writes_.size() > kWriteLogLimit)
            writes_.pop_front();
        watches = writeWatches_;
    }
    for (const auto& watch : watches)
        watch(record);
}

void World::watchWrites(WriteWatch watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeWatches_.push_back(std::move(watch));
}

void World::noteRefusedWrite(const std::string& identifier, const Uuid& characteristic,
                             int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refusedWrites_[{identifier, characteristic.toString()}];
    refusals_.emplace_back(identifier, code);
}

uint64_t World::refusedWrites(const std::string& identifier, const Uuid& characteristic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = refusedWrites_.find({identifier, characteristic.toString()});
    return it == refusedWrites_.end() ? 0 : it->second;
}

std::vector<int> World::refusalCodes(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> codes;
    for (const auto& [refusedBy, code] : refusals_)
        if (strcasecmp(refusedBy.c_str(), identifier.c_str()) == 0)
            codes.push_back(code);
    return codes;
}

uint64_t World::refusedWrites(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t all = 0;
    for (const auto& [key, count] : refusedWrites_)
        if (strcasecmp(key.first.c_str(), identifier.c_str()) == 0)
            all += count;
    return all;
}

std::vector<Reply> World::answersFor(const std::string& identifier, const Uuid& characteristic,
                                     const Bytes& value) const {
    auto described = spec(identifier);
    if (!described)
        return {};
    // Rules may run code; they run outside the lock.
    std::vector<Reply> replies;
    for (const auto& rule : described->answers) {
        if (!(rule.written == characteristic))
            continue;
        if (value.size() < rule.prefix.size() ||
            !std::equal(rule.prefix.begin(), rule.prefix.end(), value.begin())) {
            continue;
        }
        if (rule.respond) {
            for (auto& reply : rule.respond(value))
                replies.push_back(std::move(reply));
        } else if (rule.refuse && rule.value.empty()) {
            // A rule that only refuses writes: a write it lets through gets no answer from it.
        } else {
            replies.push_back(Reply{rule.notify, rule.value, rule.after});
        }
    }
    const Conduct how = conduct(identifier);
    switch (how.answers) {
        case Conduct::Answers::AsRuled:
            break;
        case Conduct::Answers::Late:
            for (auto& reply : replies)
                reply.after += how.lateBy;
            break;
        case Conduct::Answers::Never:
        case Conduct::Answers::Refused:
            replies.clear();
            break;
        case Conduct::Answers::Twice: {
            const size_t count = replies.size();
            for (size_t i = 0; i < count; ++i) {
                Reply again = replies[i];
                again.after += std::chrono::milliseconds(100);
                replies.push_back(std::move(again));
            }
            break;
        }
        case Conduct::Answers::Altered:
            for (auto& reply : replies)
                if (reply.value.size() >= 3)
                    reply.value.back() ^= 0x01;
            break;
    }
    return replies;
}

Duration World::handlingDelayFor(const std::string& identifier, const Uuid& characteristic,
                                 const Bytes& value) const {
    auto described = spec(identifier);
    if (!described)
        return {};
    Duration delay{};
    for (const auto& rule : described->answers)
        if (rule.written == characteristic && rule.handledAfter &&
            value.size() >= rule.prefix.size() &&
            std::equal(rule.prefix.begin(), rule.prefix.end(), value.begin()))
            delay = std::max(delay, rule.handledAfter(value));
    return delay;
}

std::optional<platform::ble::Error> World::refusalFor(const std::string& identifier,
                                                      const Uuid& characteristic,
                                                      const Bytes& value) const {
    auto described = spec(identifier);
    if (!described)
        return std::nullopt;
    for (const auto& rule : described->answers) {
        if (!(rule.written == characteristic) || !rule.refuse ||
            value.size() < rule.prefix.size() ||
            !std::equal(rule.prefix.begin(), rule.prefix.end(), value.begin()))
            continue;
        if (auto error = rule.refuse(value))
            return error;
    }
    return std::nullopt;
}

std::optional<World::LinkDrop> World::nextLinkDrop(const std::string& identifier,
                                                   platform::MonoTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* r = find(identifier);
    if (!r)
        return std::nullopt;
    if (!r->firstConnected)
        r->firstConnected = now;
    const auto& drops = r->spec->linkDropsAt;
    // The ones that passed while the peripheral had no link are skipped.
    while (r->nextDrop < drops.size() && *r->firstConnected + drops[r->nextDrop] < now)
        ++r->nextDrop;
    if (r->nextDrop == drops.size())
        return std::nullopt;
    return LinkDrop{r->nextDrop, *r->firstConnected + drops[r->nextDrop] - now, r->spec};
}

bool World::markLinkDropDone(const std::string& identifier, const LinkDrop& drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* r = find(identifier);
    if (!r || r->spec != drop.description || drop.index >= r->spec->linkDropsAt.size())
        return false;
    r->nextDrop = std::max(r->nextDrop, drop.index + 1);
    return true;
}

}  // namespace sim::ble
