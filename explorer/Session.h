#pragma once
// One run of a script: the manual clock (the one scheduler of the process), the simulated
// Bluetooth LE world, the hardware connector as an application holds it, the ledger, and the
// areas' stages (made for every script, built on first use).
//
// One session at a time per process: the clock and the radio backend are process-wide.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "explorer/Ledger.h"
#include "explorer/Script.h"
#include "explorer/Stage.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace explorer {

class Session {
  public:
    explicit Session(const Tables& tables);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one step: the row or event of its name. False (nothing run) for an unknown name.
    bool run(const Step& step, size_t index);
    // After every step: deadlines and every built stage's checks.
    void check();
    // Every write the Bluetooth LE world received since the last look, to the ledger; those of
    // a step that has asked requests from `stepFirst` on are held to its NOs. A stage reads them
    // before the application ends a connection: time does not move between a write the library
    // makes and the end that follows it at the same instant, so only the order tells them apart.
    void noteWrites(std::optional<Ledger::Token> stepFirst = std::nullopt);
    // The end: every built stage ends what the application holds, time passes for the ends to
    // be told, then every YES still open is a breach.
    void finish();

    platform::MonoTime now() const;
    void advance(platform::Duration d);
    // A stage whose radio runs on threads of its own moves time itself (its clock and the
    // scheduler's together, in small steps, each once its threads have reacted): while a driver
    // is set, every advance goes through it.
    void setTimeDriver(std::function<void(platform::Duration)> driver);
    void runUntilIdle();

    // The devices' personality: each device built from now on draws its own from this number
    // and its name (which fields it sends, its units, special codes, ...); 0, the start of every
    // script, gives plain devices. Set by the script's "world.personality" step.
    uint64_t personality() const { return personality_; }
    void setPersonality(uint64_t personality) { personality_ = personality; }
    // The draw of the device named `device`: 0 (plain) while the personality is.
    uint64_t personalityOf(const std::string& device) const;
    // What a device drew, for the trace and the breaches that concern it.
    void notePersonality(const std::string& device, const std::string& description);
    std::string personalityText(const std::string& device) const;

    // The draw of the application's own disconnect under way ("app.disconnect"), 0 when none
    // is (the end of a script, the application quitting): what the application does while it is
    // told the ends of its requests.
    uint64_t appDisconnectDraw() const { return appDisconnectDraw_; }
    void setAppDisconnectDraw(uint64_t draw) { appDisconnectDraw_ = draw; }
    // The row a step asks through and its draw, while it asks (from the second thread too).
    struct RowAsked {
        std::string surface;
        uint64_t arg = 0;
    };
    const std::optional<RowAsked>& rowAsking() const { return rowAsking_; }
    void setRowAsking(std::optional<RowAsked> asked) { rowAsking_ = std::move(asked); }

    Ledger& ledger() { return ledger_; }
    sim::ble::World& bleWorld() { return *bleWorld_; }
    const std::shared_ptr<sim::ble::World>& bleWorldPtr() const { return bleWorld_; }
    // How often the Bluetooth LE radio changed its state (off, on, reset, pulled, back): each
    // change may end every request kept at once. Counted also when a change comes by itself
    // later (a radio back after a while).
    uint64_t radioChanges() const { return *radioChanges_; }
    const std::shared_ptr<std::atomic<uint64_t>>& radioChangeCounter() const {
        return radioChanges_;
    }
    // Made once every stage has prepared its parts; Bluetooth LE is on.
    const std::shared_ptr<VLHardwareConnector>& connector() const { return connector_; }

    // The application resets every sensor's data through the connector, and every built
    // stage hears it before and after (Stage::beforeSensorDataReset, afterSensorDataReset):
    // the connector's YES or NO.
    bool resetAllSensorData();

    // The stage of type T, built on first use.
    template <class T>
    T& stage() {
        for (auto& s : stages_)
            if (auto* t = dynamic_cast<T*>(s.get())) {
                ensureBuilt(*s);
                return *t;
            }
        throw std::logic_error("explorer: no such stage");
    }
    // Whether the stage of a family of rows is built.
    bool familyBuilt(const std::string& family) const;
    const Tables& tables() const { return tables_; }
    // The stages built so far.
    std::vector<Stage*> builtStages() const;
    // The devices of the built stages, and the stage each belongs to.
    struct DeviceRef {
        Stage* stage = nullptr;
        Stage::Device device;
    };
    std::vector<DeviceRef> devices() const;
    // One of them, drawn from `arg`; none when no stage is built.
    std::optional<DeviceRef> pickDevice(uint64_t arg, bool bleOnly = false) const;

    // Kept until the connector is gone, after every stage: what library threads made through the
    // connector (an ANT bridge's radio, say) may still use when a stage ends.
    void keepToTheEnd(std::shared_ptr<void> thing) { keptToTheEnd_.push_back(std::move(thing)); }

    // Runs `work` on a second thread while this one keeps the queues running, and waits for it.
    void onSecondThread(const std::function<void()>& work);
    // True while a step's work runs on the second thread.
    bool onSecondThreadNow() const;

  private:
    void ensureBuilt(Stage& stage);
    std::vector<std::shared_ptr<void>> keptToTheEnd_;

    platform::ManualRuntime runtime_;
    const Tables& tables_;
    Ledger ledger_;
    std::shared_ptr<sim::ble::World> bleWorld_;
    std::shared_ptr<std::atomic<uint64_t>> radioChanges_ =
        std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<std::unique_ptr<Stage>> stages_;
    std::vector<Stage*> built_;
    std::shared_ptr<VLHardwareConnector> connector_;
    std::shared_ptr<VLHardwareConnectorDelegate> news_;  // the application's, to every stage
    std::atomic<bool> secondThread_{false};
    std::function<void(platform::Duration)> timeDriver_;
    uint64_t personality_ = 0;
    uint64_t appDisconnectDraw_ = 0;
    std::optional<RowAsked> rowAsking_;
    std::map<std::string, std::string> personalities_;
};

// Draws from a step's arg: each draw takes the next bits of a generator seeded with it.
class Draw {
  public:
    explicit Draw(uint64_t arg) : rng_(arg) {}
    uint64_t next() { return rng_(); }
    // [0, n)
    size_t below(size_t n) { return n ? static_cast<size_t>(rng_() % n) : 0; }
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<size_t>(hi - lo + 1))); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    template <class T>
    T pick(const std::vector<T>& v) { return v[below(v.size())]; }

  private:
    std::mt19937_64 rng_;
};

}  // namespace explorer
