#include "sim/ble/SimPeripheral.h"

#include <algorithm>

#include "sim/ble/SimCentral.h"

namespace sim::ble {

using platform::ble::Characteristic;
using platform::ble::Descriptor;
using platform::ble::Error;
using platform::ble::PeripheralState;
using platform::ble::Service;

namespace {

// The text the radio gives with a write error of `code`.
std::string refusalText(int code) {
    switch (code) {
        case platform::ble::kErrorWriteNotPermitted: return "Writing is not permitted.";
        case platform::ble::kErrorInsufficientAuthentication:
            return "Authentication is insufficient.";
        case platform::ble::kErrorInvalidAttributeValueLength:
            return "The value's length is not valid.";
        case platform::ble::kErrorOperationInProgress: return "Another operation is in progress.";
        case platform::ble::kErrorOperationFailed: return "The operation failed.";
        default: return "The request is not supported.";
    }
}

std::string characteristicKey(const Uuid& service, const Uuid& characteristic) {
    return service.toString() + "/" + characteristic.toString();
}

bool wanted(const std::optional<std::vector<Uuid>>& filter, const Uuid& uuid) {
    return !filter || filter->empty() ||
           std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

}  // namespace

SimPeripheral::SimPeripheral(std::string identifier, std::weak_ptr<SimCentral> central,
                             std::shared_ptr<platform::DispatchQueue> queue)
    : Peripheral(std::move(identifier)), central_(std::move(central)), queue_(std::move(queue)) {
    if (auto w = world()) {
        if (auto spec = w->spec(this->identifier()))
            setName(spec->name);
    }
}

SimPeripheral::~SimPeripheral() = default;

std::shared_ptr<World> SimPeripheral::world() const {
    auto central = central_.lock();
    return central ? central->world() : nullptr;
}

bool SimPeripheral::linkedLocked() const {
    return linked_;
}

std::optional<uint64_t> SimPeripheral::linkGeneration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linked_ ? std::optional<uint64_t>(generation_) : std::nullopt;
}

bool SimPeripheral::isLinkPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connecting_;
}

void SimPeripheral::post(uint64_t generation, Duration delay,
                         std::function<void(const std::shared_ptr<SimPeripheral>&)> action) {
    std::weak_ptr<SimPeripheral> weakSelf =
        std::static_pointer_cast<SimPeripheral>(shared_from_this());
    queue_->asyncAfter(delay, [weakSelf, generation, action = std::move(action)] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // Answers of an earlier link are lost with it.
            if (self->generation_ != generation)
                return;
        }
        action(self);
    });
}

void SimPeripheral::beginConnect() {
    auto w = world();
    if (!w)
        return;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing while the radio is off, also before the central's queue has reported it so:
        // the power-off already ended the attempts, so one begun now would wait forever. Read
        // under the lock that endLink() takes, so that the attempt is refused or ended.
        if (w->state() != CentralState::PoweredOn)
            return;
        if (connecting_)
            return;
        if (linked_) {
            // Already up: the connect is reported again.
            if (auto central = central_.lock()) {
                central->reportConnect(std::static_pointer_cast<SimPeripheral>(shared_from_this()));
            }
            return;
        }
        generation = ++generation_;
        connecting_ = true;
    }
    setState(PeripheralState::Connecting);
    scheduleConnect(generation, w->connectLatency());
}

void SimPeripheral::scheduleConnect(uint64_t generation, Duration delay) {
    std::weak_ptr<SimPeripheral> weakSelf =
        std::static_pointer_cast<SimPeripheral>(shared_from_this());
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != generation)
        return;
    // An attempt made again replaces the one before.
    connectTimer_.cancel();
    connectTimer_ = queue_->asyncAfter(delay, [weakSelf, generation] {
        if (auto self = weakSelf.lock())
            self->completeConnect(generation);
    });
}

void SimPeripheral::scheduleNextDrop(uint64_t generation) {
    auto w = world();
    if (!w)
        return;
    auto drop = w->nextLinkDrop(identifier(), platform::Clock::now());
    std::weak_ptr<SimPeripheral> weakSelf =
        std::static_pointer_cast<SimPeripheral>(shared_from_this());
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != generation)
        return;
    dropTimer_.cancel();
    dropTimer_ = {};
    if (!drop)
        return;
    dropTimer_ = queue_->asyncAfter(drop->delay, [weakSelf, generation, drop = *drop] {
        if (auto self = weakSelf.lock())
            self->scheduledDrop(generation, drop);
    });
}

void SimPeripheral::redescribed() {
    if (auto generation = linkGeneration())
        scheduleNextDrop(*generation);
}

bool SimPeripheral::dropLink() {
    auto w = world();
    if (!w)
        return false;
    std::optional<uint64_t> retry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The attempt under way is void; the next one starts after the pause.
        if (connecting_)
            retry = ++generation_;
    }
    if (!retry)
        return endLink(w);
    scheduleConnect(*retry, w->connectRetryPause() + w->connectLatency());
    return false;
}

void SimPeripheral::completeConnect(uint64_t generation) {
    auto w = world();
    auto central = central_.lock();
    if (!w || !central)
        return;
    // An attempt waits (without limit) while the radio is off or the peripheral is gone.
    if (w->state() != CentralState::PoweredOn || !w->spec(identifier()))
        return;
    // Out of range: the attempt goes on until the peripheral is back.
    if (w->conduct(identifier()).away) {
        scheduleConnect(generation, w->connectRetryPause());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation || !connecting_)
            return;
        connecting_ = false;
        linked_ = true;
        allServices_.clear();
        characteristics_.clear();
        scriptIndex_.clear();
    }
    setServices({});
    setState(PeripheralState::Connected);
    w->linkUp(identifier());
    scheduleNextDrop(generation);
    central->reportConnect(std::static_pointer_cast<SimPeripheral>(shared_from_this()));
}

bool SimPeripheral::endLink(const std::shared_ptr<World>& givenWorld) {
    bool wasLinked;
    std::map<std::string, Repeater> timers;
    std::vector<std::shared_ptr<Characteristic>> characteristics;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!linked_ && !connecting_)
            return false;
        wasLinked = linked_;
        ++generation_;
        linked_ = false;
        connecting_ = false;
        timers.swap(scriptTimers_);
        connectTimer_.cancel();
        dropTimer_.cancel();
        for (const auto& [key, c] : characteristics_)
            characteristics.push_back(c);
    }
    for (auto& [key, t] : timers)
        t.stop();
    for (auto& c : characteristics)
        c->setNotifying(false);
    setState(PeripheralState::Disconnected);
    if (wasLinked) {
        auto w = givenWorld ? givenWorld : world();
        if (w)
            w->linkDown(identifier());
    }
    return wasLinked;
}

void SimPeripheral::scheduledDrop(uint64_t generation, const World::LinkDrop& drop) {
    auto w = world();
    if (!w)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation)
            return;
    }
    // A drop of a list the peripheral no longer has: redescribed() armed the new list's.
    if (!w->markLinkDropDone(identifier(), drop))
        return;
    if (!endLink())
        return;
    if (auto central = central_.lock()) {
        central->reportDisconnect(std::static_pointer_cast<SimPeripheral>(shared_from_this()),
                                  Error{platform::ble::kErrorConnectionTimeout,
                                        "The connection has timed out unexpectedly."});
    }
}

void SimPeripheral::runScript(uint64_t generation, const Uuid& characteristic, bool enabled) {
    auto w = world();
    if (!w)
        return;
    auto spec = w->spec(identifier());
    if (!spec)
        return;
    Duration period{};
    for (const auto& s : spec->services) {
        for (const auto& c : s.characteristics) {
            if (c.uuid == characteristic && c.notify)
                period = c.notify->period;
        }
    }
    if (period <= Duration::zero())
        return;
    const std::string key = characteristic.toString();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation)
            return;
        if (!enabled) {
            scriptTimers_.erase(key);
            return;
        }
        if (scriptTimers_.count(key))
            return;  // already running
    }
    // A sensor sends its first value as soon as it is asked to, then keeps its rhythm.
    scriptFired(generation, characteristic);
    std::weak_ptr<SimPeripheral> weakSelf =
        std::static_pointer_cast<SimPeripheral>(shared_from_this());
    Repeater timer(queue_, period, [weakSelf, generation, characteristic] {
        if (auto self = weakSelf.lock())
            self->scriptFired(generation, characteristic);
    });
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != generation || scriptTimers_.count(key))
        return;  // the link ended meanwhile: the timer stops as it goes
    scriptTimers_.emplace(key, std::move(timer));
}

void SimPeripheral::scriptFired(uint64_t generation, const Uuid& characteristic) {
    auto w = world();
    if (!w)
        return;
    auto spec = w->spec(identifier());
    if (!spec)
        return;
    const NotifyScript* script = nullptr;
    for (const auto& s : spec->services) {
        for (const auto& c : s.characteristics) {
            if (c.uuid == characteristic && c.notify)
                script = &*c.notify;
        }
    }
    if (!script || w->conduct(identifier()).quiet)
        return;
    Bytes value;
    if (script->generator) {
        value = script->generator();
        if (value.empty())
            return;  // nothing to send this period
    } else if (!script->values.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation)
            return;
        size_t& index = scriptIndex_[characteristic.toString()];
        value = script->values[index % script->values.size()];
        ++index;
    } else {
        return;
    }
    notifyValue(generation, characteristic, value);
}

void SimPeripheral::notifyValue(uint64_t generation, const Uuid& characteristic,
                                const Bytes& value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation)
            return;
    }
    if (auto w = world())
        w->setValue(identifier(), characteristic, value);
    auto c = discoveredCharacteristic(characteristic);
    if (!c || !c->isNotifying())
        return;
    c->setValue(value);
    if (auto w = world())
        w->noteDelivered(identifier(), characteristic, platform::Clock::now(), value);
    if (auto d = delegate())
        d->peripheralDidUpdateValueForCharacteristic(shared_from_this(), c, nullptr);
}

void SimPeripheral::notifyOnLink(const Uuid& characteristic, const Bytes& value) {
    const auto link = linkGeneration();
    if (!link)
        return;
    post(*link, Duration{}, [characteristic, value, generation = *link](
                                const std::shared_ptr<SimPeripheral>& self) {
        self->notifyValue(generation, characteristic, value);
    });
}

std::shared_ptr<Characteristic> SimPeripheral::discoveredCharacteristic(const Uuid& uuid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, c] : characteristics_) {
        if (c->uuid() == uuid)
            return c;
    }
    return nullptr;
}

bool SimPeripheral::ownsCharacteristic(const std::shared_ptr<Characteristic>& c) const {
    if (!c)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(characteristics_.begin(), characteristics_.end(),
                       [&](const auto& entry) { return entry.second == c; });
}

void SimPeripheral::discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) {
    auto w = world();
    if (!w)
        return;
    auto spec = w->spec(identifier());
    if (!spec)
        return;
    std::vector<std::shared_ptr<Service>> found;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!linked_)
            return;
        generation = generation_;
        if (allServices_.empty()) {
            for (const auto& s : spec->services) {
                allServices_.push_back(std::make_shared<Service>(s.uuid, true, weak_from_this()));
            }
        }
        for (const auto& s : allServices_) {
            if (wanted(serviceUuids, s->uuid()))
                found.push_back(s);
        }
    }
    post(generation, w->latency(), [found](const std::shared_ptr<SimPeripheral>& self) {
        // A filtered discovery adds to what earlier discoveries found.
        auto services = self->services();
        for (const auto& s : found) {
            if (std::find(services.begin(), services.end(), s) == services.end()) {
                services.push_back(s);
            }
        }
        self->setServices(services);
        if (auto d = self->delegate())
            d->peripheralDidDiscoverServices(self, nullptr);
    });
}

void SimPeripheral::discoverCharacteristics(const std::optional<std::vector<Uuid>>& uuids,
                                            const std::shared_ptr<Service>& service) {
    auto w = world();
    if (!w || !service)
        return;
    auto spec = w->spec(identifier());
    if (!spec)
        return;
    std::vector<std::shared_ptr<Characteristic>> found;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!linked_)
            return;
        if (std::find(allServices_.begin(), allServices_.end(), service) == allServices_.end()) {
            return;
        }
        generation = generation_;
        for (const auto& vs : spec->services) {
            if (!(vs.uuid == service->uuid()))
                continue;
            for (const auto& vc : vs.characteristics) {
                auto key = characteristicKey(vs.uuid, vc.uuid);
                auto& object = characteristics_[key];
                if (!object) {
                    object = std::make_shared<Characteristic>(vc.uuid, vc.properties, service);
                }
                if (wanted(uuids, vc.uuid))
                    found.push_back(object);
            }
            break;
        }
    }
    post(generation, w->latency(), [found, service](const std::shared_ptr<SimPeripheral>& self) {
        auto characteristics = service->characteristics();
        for (const auto& c : found) {
            if (std::find(characteristics.begin(), characteristics.end(), c) ==
                characteristics.end()) {
                characteristics.push_back(c);
            }
        }
        service->setCharacteristics(characteristics);
        if (auto d = self->delegate())
            d->peripheralDidDiscoverCharacteristics(self, service, nullptr);
    });
}

void SimPeripheral::discoverDescriptors(const std::shared_ptr<Characteristic>& characteristic) {
    auto w = world();
    if (!w || !ownsCharacteristic(characteristic))
        return;
    const auto link = linkGeneration();
    if (!link)
        return;
    const uint64_t generation = *link;
    post(generation, w->latency(), [characteristic](const std::shared_ptr<SimPeripheral>& self) {
        if (characteristic->descriptors().empty() &&
            (characteristic->properties() &
             (platform::ble::kPropertyNotify | platform::ble::kPropertyIndicate))) {
            // The client characteristic configuration descriptor.
            characteristic->setDescriptors(
                {std::make_shared<Descriptor>(Uuid::from16(0x2902), characteristic)});
        }
        if (auto d = self->delegate()) {
            d->peripheralDidDiscoverDescriptors(self, characteristic, nullptr);
        }
    });
}

void SimPeripheral::readValue(const std::shared_ptr<Characteristic>& characteristic) {
    auto w = world();
    if (!w || !ownsCharacteristic(characteristic))
        return;
    const auto link = linkGeneration();
    if (!link)
        return;
    const uint64_t generation = *link;
    bool readable = characteristic->properties() & platform::ble::kPropertyRead;
    post(generation, w->latency(),
         [characteristic, readable, w](const std::shared_ptr<SimPeripheral>& self) {
             auto d = self->delegate();
             if (!readable) {
                 Error error{platform::ble::kErrorReadNotPermitted, "Reading is not permitted."};
                 if (d)
                     d->peripheralDidUpdateValueForCharacteristic(self, characteristic, &error);
                 return;
             }
             characteristic->setValue(w->value(self->identifier(), characteristic->uuid()));
             if (d)
                 d->peripheralDidUpdateValueForCharacteristic(self, characteristic, nullptr);
         });
}

void SimPeripheral::writeValue(const Bytes& value,
                               const std::shared_ptr<Characteristic>& characteristic,
                               WriteType type) {
    auto w = world();
    if (!w || !ownsCharacteristic(characteristic))
        return;
    const auto link = linkGeneration();
    if (!link)
        return;
    const uint64_t generation = *link;
    uint32_t props = characteristic->properties();
    if (type == WriteType::WithResponse) {
        if (!(props & platform::ble::kPropertyWrite)) {
            post(generation, w->latency(),
                 [characteristic](const std::shared_ptr<SimPeripheral>& self) {
                     Error error{platform::ble::kErrorWriteNotPermitted,
                                 "Writing is not permitted."};
                     if (auto d = self->delegate()) {
                         d->peripheralDidWriteValueForCharacteristic(self, characteristic, &error);
                     }
                 });
            return;
        }
    } else if (!(props & platform::ble::kPropertyWriteWithoutResponse)) {
        return;  // the radio drops a write the characteristic does not take
    }
    w->recordWrite(
        WriteRecord{identifier(), characteristic->uuid(), value, type, platform::Clock::now()});
    // The write reaches the peripheral one radio latency later, unless the link drops first;
    // only then does the peripheral act on it and answer (a busy one a while after it arrived).
    auto handle = [value, characteristic, type,
                   generation](const std::shared_ptr<SimPeripheral>& self) {
        auto w = self->world();
        if (!w)
            return;
        if (auto refused = w->refusalFor(self->identifier(), characteristic->uuid(), value)) {
            // Refused as it arrives: the peripheral does not act on it.
            if (type == WriteType::WithResponse) {
                w->noteRefusedWrite(self->identifier(), characteristic->uuid(), refused->code);
                if (auto d = self->delegate())
                    d->peripheralDidWriteValueForCharacteristic(self, characteristic, &*refused);
            }
            return;
        }
        if (type == WriteType::WithResponse) {
            const Conduct conduct = w->conduct(self->identifier());
            const bool refused = conduct.answers == Conduct::Answers::Refused;
            Error error{conduct.refusedWith, refusalText(conduct.refusedWith)};
            if (refused)
                w->noteRefusedWrite(self->identifier(), characteristic->uuid(), error.code);
            if (auto d = self->delegate())
                d->peripheralDidWriteValueForCharacteristic(self, characteristic,
                                                            refused ? &error : nullptr);
            // A write it answered with an error it does not act on either.
            if (refused)
                return;
        }
        const bool atOnce = w->writesArriveAtOnce();
        const auto spec = w->spec(self->identifier());
        const bool toEveryCentral = spec && spec->answersEveryCentral;
        for (const auto& reply : w->answersFor(self->identifier(), characteristic->uuid(), value)) {
            auto answer = [reply, generation,
                           toEveryCentral](const std::shared_ptr<SimPeripheral>& self) {
                if (reply.stillDue && !reply.stillDue())
                    return;
                self->notifyValue(generation, reply.characteristic, reply.value);
                auto w = self->world();
                if (!toEveryCentral || !w)
                    return;
                for (const auto& central : w->liveCentrals()) {
                    auto other = central->knownPeripheral(self->identifier());
                    if (other && other != self)
                        other->notifyOnLink(reply.characteristic, reply.value);
                }
            };
            // A radio that reports at once brings an immediate answer within the write call too.
            if (atOnce && reply.after <= Duration{})
                answer(self);
            else
                self->post(generation, reply.after, std::move(answer));
        }
    };
    auto arrive = [value, characteristic, generation,
                   handle](const std::shared_ptr<SimPeripheral>& self) {
        auto w = self->world();
        if (!w)
            return;
        auto delay = w->handlingDelayFor(self->identifier(), characteristic->uuid(), value);
        if (delay <= Duration{})
            handle(self);
        else
            self->post(generation, delay, handle);
    };
    if (w->writesArriveAtOnce())
        arrive(std::static_pointer_cast<SimPeripheral>(shared_from_this()));
    else
        post(generation, w->latency(), std::move(arrive));
}

void SimPeripheral::setNotifyValue(bool enabled,
                                   const std::shared_ptr<Characteristic>& characteristic) {
    auto w = world();
    if (!w || !ownsCharacteristic(characteristic))
        return;
    const auto link = linkGeneration();
    if (!link)
        return;
    const uint64_t generation = *link;
    bool supported = characteristic->properties() &
                     (platform::ble::kPropertyNotify | platform::ble::kPropertyIndicate);
    bool refused = enabled && w->refusesSubscription(identifier(), characteristic->uuid());
    post(generation, w->latency(),
         [characteristic, supported, refused, enabled](const std::shared_ptr<SimPeripheral>& self) {
             auto d = self->delegate();
             if (!supported) {
                 Error error{platform::ble::kErrorRequestNotSupported,
                             "The request is not supported."};
                 if (d)
                     d->peripheralDidUpdateNotificationState(self, characteristic, &error);
                 return;
             }
             if (refused) {
                 Error error{platform::ble::kErrorWriteNotPermitted, "Writing is not permitted."};
                 if (d)
                     d->peripheralDidUpdateNotificationState(self, characteristic, &error);
                 return;
             }
             characteristic->setNotifying(enabled);
             if (d)
                 d->peripheralDidUpdateNotificationState(self, characteristic, nullptr);
             if (auto link = self->linkGeneration())
                 self->runScript(*link, characteristic->uuid(), enabled);
         });
}

void SimPeripheral::readRSSI() {
    auto w = world();
    if (!w)
        return;
    const auto link = linkGeneration();
    if (!link)
        return;
    const uint64_t generation = *link;
    post(generation, w->latency(), [w](const std::shared_ptr<SimPeripheral>& self) {
        if (auto spec = w->spec(self->identifier()))
            self->setRssi(spec->rssi);
        if (auto d = self->delegate())
            d->peripheralDidUpdateRSSI(self, nullptr);
    });
}

}  // namespace sim::ble
