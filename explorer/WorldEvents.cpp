// The generic world events: time passing, links that drop and come back (soon, late or never),
// the radio off and on, the adapter pulled and put back, devices that answer late, never,
// twice, refuse or answer another value, go quiet, a second device of a kind, the application's
// own disconnect, release and exit, and a request asked from a second thread.

#include <iterator>
#include <map>

#include "explorer/Session.h"
#include "platform/runtime/DispatchQueue.h"

namespace explorer {

namespace {

using namespace std::chrono_literals;
using sim::ble::Conduct;

// Runs `work` on the main queue after `delay` (the world's own doing, on the manual clock).
void later(platform::Duration delay, std::function<void()> work) {
    platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
}

// A Bluetooth LE device drawn from the built stages; none while none is built.
std::optional<Session::DeviceRef> bleDevice(Session& s, uint64_t arg) {
    return s.pickDevice(arg, true);
}

void setAnswers(Session& s, uint64_t arg, Conduct::Answers answers) {
    if (auto d = bleDevice(s, arg)) {
        auto conduct = s.bleWorld().conduct(d->device.bleIdentifier);
        conduct.answers = answers;
        s.bleWorld().setConduct(d->device.bleIdentifier, conduct);
    }
}

// The device leaves range and comes back after `away` (never: stays away).
void leave(Session& s, uint64_t arg, std::optional<platform::Duration> away) {
    auto d = bleDevice(s, arg);
    if (!d)
        return;
    auto world = s.bleWorldPtr();
    const auto identifier = d->device.bleIdentifier;
    auto conduct = world->conduct(identifier);
    conduct.away = true;
    world->setConduct(identifier, conduct);
    if (away)
        later(*away, [world, identifier] {
            auto back = world->conduct(identifier);
            back.away = false;
            world->setConduct(identifier, back);
        });
}

void setRadio(Session& s, platform::ble::CentralState state,
              std::optional<platform::Duration> backAfter) {
    auto world = s.bleWorldPtr();
    auto changes = s.radioChangeCounter();
    ++*changes;
    world->setState(state);
    if (backAfter)
        later(*backAfter, [world, changes] {
            ++*changes;
            world->setState(platform::ble::CentralState::PoweredOn);
        });
}

}  // namespace

void addWorldEvents(Tables& tables) {
    auto& e = tables.events;
    // Time passes: from a blink to longer than any time-out of the library.
    e.push_back({"time.pass", [](Session& s, uint64_t arg) {
                     static const int kMillis[] = {50, 300, 1000, 2500, 5000, 12000, 31000, 65000};
                     s.advance(std::chrono::milliseconds(kMillis[arg % 8]));
                 }});

    // The devices built from now on draw their personalities from the arg (a script's first
    // step: a shrink that leaves it out runs with plain devices).
    e.push_back({"world.personality", [](Session& s, uint64_t arg) { s.setPersonality(arg); }});

    // Links.
    e.push_back({"link.drop", [](Session& s, uint64_t arg) {
                     if (auto d = bleDevice(s, arg))
                         s.bleWorld().dropLink(d->device.bleIdentifier);
                 }});
    e.push_back({"link.dropLong", [](Session& s, uint64_t arg) { leave(s, arg, 40s); }});
    e.push_back({"link.dropForGood", [](Session& s, uint64_t arg) { leave(s, arg, std::nullopt); }});

    // The radio and its adapter.
    e.push_back({"radio.offOn", [](Session& s, uint64_t arg) {
                     setRadio(s, platform::ble::CentralState::PoweredOff,
                              std::chrono::milliseconds(500 + (arg % 8) * 1000));
                 }});
    e.push_back({"radio.off", [](Session& s, uint64_t) {
                     setRadio(s, platform::ble::CentralState::PoweredOff, std::nullopt);
                 }});
    e.push_back({"radio.on", [](Session& s, uint64_t) {
                     setRadio(s, platform::ble::CentralState::PoweredOn, std::nullopt);
                 }});
    e.push_back({"radio.adapterPulled", [](Session& s, uint64_t arg) {
                     // Put back after a while, or not within the script.
                     setRadio(s, platform::ble::CentralState::Unsupported,
                              arg % 3 ? std::optional<platform::Duration>(std::chrono::seconds(
                                            3 + arg % 20))
                                      : std::nullopt);
                 }});
    e.push_back({"radio.reset", [](Session& s, uint64_t) {
                     setRadio(s, platform::ble::CentralState::Resetting, 2s);
                 }});

    // How a device answers.
    e.push_back({"device.answersLate",
                 [](Session& s, uint64_t arg) { setAnswers(s, arg, Conduct::Answers::Late); }});
    e.push_back({"device.answersNever",
                 [](Session& s, uint64_t arg) { setAnswers(s, arg, Conduct::Answers::Never); }});
    e.push_back({"device.answersTwice",
                 [](Session& s, uint64_t arg) { setAnswers(s, arg, Conduct::Answers::Twice); }});
    e.push_back({"device.refuses", [](Session& s, uint64_t arg) {
                     // Each device fails the writes it refuses with an error of its own (the
                     // plain world's devices: "not supported").
                     if (auto d = bleDevice(s, arg)) {
                         auto conduct = s.bleWorld().conduct(d->device.bleIdentifier);
                         conduct.answers = Conduct::Answers::Refused;
                         static constexpr int kRefusals[] = {
                             platform::ble::kErrorRequestNotSupported,
                             platform::ble::kErrorWriteNotPermitted,
                             platform::ble::kErrorInsufficientAuthentication,
                             platform::ble::kErrorInvalidAttributeValueLength,
                             platform::ble::kErrorOperationInProgress,
                             platform::ble::kErrorOperationFailed};
                         conduct.refusedWith =
                             s.personality() == 0
                                 ? platform::ble::kErrorRequestNotSupported
                                 : kRefusals[(s.personalityOf(d->device.name) >> 8) %
                                             std::size(kRefusals)];
                         s.bleWorld().setConduct(d->device.bleIdentifier, conduct);
                     }
                 }});
    e.push_back({"device.answersOtherValue",
                 [](Session& s, uint64_t arg) { setAnswers(s, arg, Conduct::Answers::Altered); }});
    e.push_back({"device.answersAsRuled",
                 [](Session& s, uint64_t arg) { setAnswers(s, arg, Conduct::Answers::AsRuled); }});
    e.push_back({"device.quiet", [](Session& s, uint64_t arg) {
                     if (auto d = bleDevice(s, arg)) {
                         auto conduct = s.bleWorld().conduct(d->device.bleIdentifier);
                         conduct.quiet = !conduct.quiet;
                         s.bleWorld().setConduct(d->device.bleIdentifier, conduct);
                     }
                 }});
    e.push_back({"device.second", [](Session& s, uint64_t arg) {
                     auto stages = s.builtStages();
                     for (size_t i = 0; i < stages.size(); ++i)
                         if (stages[(arg + i) % stages.size()]->addSecondDevice(s, arg))
                             return;
                 }});

    // The application's own doing.
    e.push_back({"app.disconnect", [](Session& s, uint64_t arg) {
                     auto d = s.pickDevice(arg);
                     if (!d)
                         return;
                     // Drawn after the device: one disconnect in two is the application's main
                     // thread's own (told the ends of its requests there and then), which asks
                     // its last request again as it is told it ended.
                     if ((arg >> 48) % 2 == 0) {
                         d->stage->disconnect(s, d->device.name);
                         return;
                     }
                     platform::DispatchQueue::main()->async([&s, d, arg] {
                         s.setAppDisconnectDraw(arg);
                         d->stage->disconnect(s, d->device.name);
                         s.setAppDisconnectDraw(0);
                     });
                     s.runUntilIdle();
                 }});
    e.push_back({"app.reconnect", [](Session& s, uint64_t arg) {
                     if (auto d = s.pickDevice(arg))
                         d->stage->reconnect(s, d->device.name);
                 }});
    e.push_back({"app.exit", [](Session& s, uint64_t) {
                     // Every connection let go, then the radio turned off, as a quitting
                     // application does.
                     for (auto* stage : s.builtStages())
                         for (const auto& d : stage->devices())
                             stage->disconnect(s, d.name);
                     s.connector()->enableBTLE(false);
                 }});

    // A device that counts (a speed and cadence sensor, a power meter, a strap, a footpod, a
    // fitness machine), one a connection hears, falls silent and comes back with its counters
    // from 0: from a silence shorter than the stale time to one
    // past every counter's roll-over.
    // Most silences are short enough for a rolling count (8 bits of beats, strides or events) to
    // tell a restart from a rollover; the longer ones leave the count unable to tell. A device
    // a connection hears goes first: a device no one hears (a trainer, a fitness machine) only
    // when none is heard.
    e.push_back({"device.restartsAfterSilence", [](Session& s, uint64_t arg) {
                     static constexpr int kSilenceSeconds[] = {2, 5, 9, 20, 30, 70, 130, 300};
                     const std::chrono::seconds silence(
                         kSilenceSeconds[(arg >> 8) % std::size(kSilenceSeconds)]);
                     const auto all = s.devices();
                     for (const bool heardOnly : {true, false})
                         for (size_t i = 0; i < all.size(); ++i) {
                             const auto& d = all[(arg + i) % all.size()];
                             if (heardOnly && !d.stage->heardNow(d.device.name))
                                 continue;
                             if (d.stage->restartAfterSilence(s, d.device.name, silence))
                                 return;
                         }
                 }});

    // A request from a second thread, while the main thread runs the queues: any row of a
    // family whose stage is built.
    e.push_back({"thread.ask", [](Session& s, uint64_t arg) {
                     std::vector<const Row*> ready;
                     for (const auto& row : s.tables().rows)
                         if (s.familyBuilt(row.surface.substr(0, row.surface.find('.'))))
                             ready.push_back(&row);
                     if (ready.empty())
                         return;
                     const Row* row = ready[arg % ready.size()];
                     s.setRowAsking(Session::RowAsked{row->surface, arg >> 8});
                     s.onSecondThread([&s, row, arg] { row->ask(s, arg >> 8); });
                     s.setRowAsking(std::nullopt);
                 }});

    // Where each acts. Time passes everywhere; the application's own disconnect and
    // reconnect act on every area's devices; the rest on Bluetooth LE devices (the bridge's
    // display among them), the restart on the ANT+ sensors too.
    using namespace area;
    const std::map<std::string, std::vector<std::string>> areas = {
        {"time.pass", {kBle, kDisplay, kBridge, kAnt, kAntFS, kConsole, kSpokewire}},
        {"world.personality", {kBle, kDisplay, kAnt, kAntFS}},
        {"link.drop", {kBle, kDisplay, kBridge}},
        {"link.dropLong", {kBle, kBridge}},
        {"link.dropForGood", {kBle}},
        {"radio.offOn", {kBle}},
        {"radio.off", {kBle}},
        {"radio.on", {kBle}},
        {"radio.adapterPulled", {kBle}},
        {"radio.reset", {kBle}},
        {"device.answersLate", {kBle, kBridge}},
        {"device.answersNever", {kBle, kBridge}},
        {"device.answersTwice", {kBle, kBridge}},
        {"device.refuses", {kBle, kBridge}},
        {"device.answersOtherValue", {kBle}},
        {"device.answersAsRuled", {kBle, kBridge}},
        {"device.quiet", {kBle}},
        {"device.second", {kBle}},
        {"device.restartsAfterSilence", {kBle, kAnt}},
        {"app.disconnect", {kBle, kDisplay, kBridge}},
        {"app.reconnect", {kBle, kDisplay, kBridge}},
        {"app.exit", {kBle}},
        {"thread.ask", {kBle}},
    };
    for (auto& event : e)
        if (auto it = areas.find(event.name); it != areas.end())
            event.areas = it->second;
}

}  // namespace explorer
