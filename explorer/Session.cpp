#include "explorer/Session.h"

#include <strings.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/sensors/VLSensorServiceRegistration.h"
#include "platform/ble/Backend.h"
#include "platform/plist/UserDefaults.h"

namespace explorer {

namespace {

// What an application sets up once before it uses the library: the Bluetooth LE profiles'
// service processors, the firmware service, the device information records. (The firmware
// check, which asks a server, is left out: the explorer reaches no network.)
void setUpLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLRegisterSensorServiceProcessors();
        VLRegisterFirmwareServiceProcessor();
        VLDeviceInformationBTLE::install();
    });
}

// The application's delegate of the connector: every piece of news goes to each built stage's
// own (the ANT side judges its connections, a Bluetooth LE kind its own).
class News : public VLHardwareConnectorDelegate {
  public:
    explicit News(Session& session) : session_(session) {}
    void hardwareConnectorConnectedSensor(VLHardwareConnector& connector,
                                          const std::shared_ptr<VLSensorConnection>& c) override {
        each([&](auto& d) { d.hardwareConnectorConnectedSensor(connector, c); });
    }
    void hardwareConnectorDidDiscoverDevices(
        VLHardwareConnector& connector,
        const std::vector<std::shared_ptr<VLConnectionParams>>& devices,
        bool searchCompleted) override {
        each([&](auto& d) {
            d.hardwareConnectorDidDiscoverDevices(connector, devices, searchCompleted);
        });
    }
    void hardwareConnectorDisconnectedSensor(VLHardwareConnector& connector,
                                             const std::shared_ptr<VLSensorConnection>& c) override {
        each([&](auto& d) { d.hardwareConnectorDisconnectedSensor(connector, c); });
    }
    void hardwareConnectorStateChanged(VLHardwareConnector& connector, int32_t state) override {
        each([&](auto& d) { d.hardwareConnectorStateChanged(connector, state); });
    }
    void hardwareConnectorHasData() override {
        each([&](auto& d) { d.hardwareConnectorHasData(); });
    }
    void hardwareConnectorHasFirmwareUpdateAvailableForConnection(
        VLHardwareConnector& connector, const std::shared_ptr<VLSensorConnection>& c,
        bool required, const std::string& utilityAppURL) override {
        each([&](auto& d) {
            d.hardwareConnectorHasFirmwareUpdateAvailableForConnection(connector, c, required,
                                                                       utilityAppURL);
        });
    }
    void hardwareConnectorDidCompleteCheckingAvailibleFirmwareForConnection(
        VLHardwareConnector& connector, const std::shared_ptr<VLSensorConnection>& c,
        const VLError* error) override {
        each([&](auto& d) {
            d.hardwareConnectorDidCompleteCheckingAvailibleFirmwareForConnection(connector, c,
                                                                                error);
        });
    }
    void hardwareConnectorAntBridgeStateChanged(VLHardwareConnector& connector, int32_t state,
                                                const std::string& device) override {
        each([&](auto& d) { d.hardwareConnectorAntBridgeStateChanged(connector, state, device); });
    }

  private:
    template <class F>
    void each(F tell) {
        for (auto* stage : session_.builtStages())
            if (auto* d = stage->connectorNews())
                tell(*d);
    }
    Session& session_;
};

}  // namespace

Session::Session(const Tables& tables)
    : tables_(tables), ledger_([] { return platform::scheduler::manualNow(); }) {
    setUpLibraryOnce();
    // Preferences of this run's own, empty at its start: the same script runs the same way every
    // time, and the user's own preferences are neither read nor changed (a scale's last sync,
    // for one, is kept there).
    platform::UserDefaults::setStandardInMemory();
    bleWorld_ = sim::ble::World::create();
    platform::ble::setDefaultBackend(bleWorld_);
    for (const auto& make : tables_.stages)
        stages_.push_back(make());
    VLHardwareConnector::Parts parts;
    parts.settings = VLConnectorSettings::inMemory();
    for (auto& s : stages_)
        s->prepare(*this, parts);
    connector_ = VLHardwareConnector::create(std::move(parts));
    news_ = std::make_shared<News>(*this);
    connector_->setDelegate(news_);
    connector_->enableBTLE(true);
    runtime_.runUntilIdle();
}

Session::~Session() {
    // The application goes first: its stages let go of their connections, then the connector
    // turns the radio off and the queues run out.
    built_.clear();
    stages_.clear();
    connector_->enableBTLE(false);
    runtime_.runUntilIdle();
    connector_.reset();
    runtime_.runUntilIdle();
    keptToTheEnd_.clear();
    platform::ble::setDefaultBackend(nullptr);
}

bool Session::run(const Step& step, size_t index) {
    ledger_.beginStep(index, step.name);
    if (const auto* row = tables_.row(step.name)) {
        // What the device received while the row ran (time does not move) is its requests'.
        noteWrites();
        const auto first = ledger_.nextToken();
        rowAsking_ = RowAsked{row->surface, step.arg};
        row->ask(*this, step.arg);
        rowAsking_.reset();
        runtime_.runUntilIdle();
        noteWrites(first);
        return true;
    } else if (const auto* event = tables_.event(step.name)) {
        event->apply(*this, step.arg);
    } else {
        return false;
    }
    // What the step set going now runs (time does not move).
    runtime_.runUntilIdle();
    return true;
}

void Session::check() {
    noteWrites();
    ledger_.checkDeadlines();
    for (auto* s : built_)
        s->check(*this);
}

void Session::noteWrites(std::optional<Ledger::Token> stepFirst) {
    const auto writes = bleWorld_->takeWrites();
    if (writes.empty())
        return;
    const auto all = devices();
    for (const auto& w : writes)
        for (const auto& d : all)
            if (!d.device.bleIdentifier.empty() &&
                strcasecmp(d.device.bleIdentifier.c_str(), w.identifier.c_str()) == 0) {
                std::string hex;
                char byte[4];
                for (uint8_t b : w.value) {
                    std::snprintf(byte, sizeof byte, "%02X ", b);
                    hex += byte;
                }
                const auto what = w.characteristic.toString() + " " + hex;
                ledger_.written(d.device.name, what, w.time);
                if (stepFirst)
                    ledger_.writtenInStep(*stepFirst, d.device.name, what);
            }
}

void Session::finish() {
    // Whatever was under way gets the time to end as it would (links that return, time-outs).
    advance(std::chrono::seconds(90));
    check();
    // Every application ends what it holds; their requests must then end too.
    for (auto* s : std::vector<Stage*>(built_))
        s->finish(*this);
    runUntilIdle();
    advance(std::chrono::seconds(60));
    check();
    ledger_.finish();
}

platform::MonoTime Session::now() const {
    return runtime_.now();
}

void Session::advance(platform::Duration d) {
    // In slices, so that the checks see a value while it is shown, not only after.
    const auto slice = std::chrono::seconds(1);
    while (d > platform::Duration::zero()) {
        const auto step = std::min<platform::Duration>(d, slice);
        if (timeDriver_)
            timeDriver_(step);
        else
            runtime_.advance(step);
        d -= step;
        noteWrites();
        for (auto* s : built_)
            s->check(*this);
    }
    runtime_.runUntilIdle();
}

void Session::setTimeDriver(std::function<void(platform::Duration)> driver) {
    timeDriver_ = std::move(driver);
}

void Session::runUntilIdle() {
    runtime_.runUntilIdle();
}

bool Session::familyBuilt(const std::string& family) const {
    for (auto* s : built_)
        for (const auto& f : s->families())
            if (f == family)
                return true;
    return false;
}

bool Session::resetAllSensorData() {
    for (auto* s : builtStages())
        s->beforeSensorDataReset(*this);
    if (!connector_->resetAllSensorData())
        return false;
    const double at = platform::Clock::referenceDateNow();
    for (auto* s : builtStages())
        s->afterSensorDataReset(*this, at);
    return true;
}

std::vector<Stage*> Session::builtStages() const {
    return built_;
}

std::vector<Session::DeviceRef> Session::devices() const {
    std::vector<DeviceRef> all;
    for (auto* s : built_)
        for (auto& d : s->devices())
            all.push_back({s, d});
    return all;
}

std::optional<Session::DeviceRef> Session::pickDevice(uint64_t arg, bool bleOnly) const {
    auto all = devices();
    if (bleOnly)
        std::erase_if(all, [](const DeviceRef& d) { return d.device.bleIdentifier.empty(); });
    if (all.empty())
        return std::nullopt;
    return all[arg % all.size()];
}

void Session::onSecondThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    secondThread_ = true;
    std::thread worker([&] {
        work();
        done = true;
    });
    // Keep the queues running meanwhile, as the main thread of an application would.
    while (!done)
        runtime_.runUntilIdle();
    worker.join();
    secondThread_ = false;
    runtime_.runUntilIdle();
}

bool Session::onSecondThreadNow() const {
    return secondThread_;
}

void Session::ensureBuilt(Stage& stage) {
    for (auto* s : built_)
        if (s == &stage)
            return;
    built_.push_back(&stage);
    stage.build(*this);
    runtime_.runUntilIdle();
}

const Row* Tables::row(const std::string& surface) const {
    for (const auto& r : rows)
        if (r.surface == surface)
            return &r;
    return nullptr;
}

const Event* Tables::event(const std::string& name) const {
    for (const auto& e : events)
        if (e.name == name)
            return &e;
    return nullptr;
}

uint64_t Session::personalityOf(const std::string& device) const {
    if (personality_ == 0)
        return 0;
    uint64_t h = personality_ ^ 0x9E3779B97F4A7C15ull;
    for (unsigned char c : device)
        h = (h ^ c) * 0x100000001B3ull;
    return h | 1;  // never the plain device
}

void Session::notePersonality(const std::string& device, const std::string& description) {
    personalities_[device] = description;
}

std::string Session::personalityText(const std::string& device) const {
    auto it = personalities_.find(device);
    return it == personalities_.end() ? std::string("plain") : it->second;
}

Tables allTables() {
    Tables tables;
    addWorldEvents(tables);
    addBleRows(tables);
    addAntRows(tables);
    addSpokewireRows(tables);
    addDisplayRows(tables);
    addBridgeRows(tables);
    addConsoleRows(tables);
    addCloudRows(tables);
    addHandedOnOperations(tables);
    return tables;
}

}  // namespace explorer
