#pragma once
// The ANT side of the explorer's world: a simulated stick with ANT+ devices that live on their
// own (three straps, power meters and power trainers, three riders' speed, cadence and
// speed-and-cadence sensors, three footpods, three fitness machines, an FE-C trainer, a
// calorimeter, a scale with several users), the
// hardware connector over it as an application holds it, and the application's side of every
// request the connector takes on ANT: sensor connections, discoveries and ANT-FS devices. It
// keeps the truth of what each request was told and of what each device really sent, so that
// every answer and every value shown can be judged against what happened.

#include <array>
#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "VLConnector/ant/antfs/VLAntFileManager.h"
#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensors/power/VLBikePowerDelegates.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/TimeZone.h"
#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/radio/VLHardwareController.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/tests/ThreadsAsleep.h"
#include "explorer/Ledger.h"
#include "explorer/Stage.h"
#include "explorer/rows/AntFSScaleTruth.h"
#include "explorer/rows/FitWatchTruth.h"
#include "explorer/rows/GeoCacheWorld.h"
#include "explorer/rows/WatchHost.h"
#include "sim/ant/SimAntAir.h"
#include "sim/ant/SimAntDevices.h"
#include "sim/ant/SimAntFSDevice.h"
#include "sim/ant/SimHeartStrap.h"
#include "sim/ant/SimAntPort.h"
#include "sim/ant/SimBikeSensor.h"
#include "sim/ant/SimFootpod.h"
#include "sim/ant/SimGlucoseMonitor.h"

class VLGeoCacheSensor;
class VLGeoCacheData;

namespace explorer {

class AntStage;
class GlucoseApplication;

// What the ANT rows share in judging values.
namespace antvalues {
// What a value's time may be off by: the step of the clocks and the threads' delivery.
inline constexpr double kTimeSlack = 0.5;
// The library's clock, in ms.
uint32_t libraryNowMs();
// A connection as a breach names it.
std::string describe(const std::shared_ptr<VLSensorConnection>& c);
}  // namespace antvalues

// The application as the connector and the ANT-FS devices see it: it records every news.
class AntApplication : public VLHardwareConnectorDelegate, public VLAntFileManagerDelegate {
  public:
    explicit AntApplication(AntStage& world) : world_(world) {}

    void hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                          const std::shared_ptr<VLSensorConnection>& c) override;
    void hardwareConnectorDisconnectedSensor(VLHardwareConnector&,
                                             const std::shared_ptr<VLSensorConnection>& c) override;
    void hardwareConnectorDidDiscoverDevices(
        VLHardwareConnector&, const std::vector<std::shared_ptr<VLConnectionParams>>& devices,
        bool searchCompleted) override;

    void antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& device,
                                    bool success) override;
    void antFileManagerDownloadFinished(VLAntFileManager& manager, bool success,
                                        const std::optional<std::string>& path) override;
    void antFileManagerReceivedResponse(VLAntFileManager& manager,
                                        VLAntFSResponse response) override;
    void antFileManagerReceivedDirectoryInfo(
        VLAntFileManager& manager, const std::shared_ptr<VLAntFSDirectory>& directory) override;
    void antFileManagerUpdatePasskey(VLAntFileManager&, const uint8_t*, uint8_t) override {}

  private:
    AntStage& world_;
};

class AntStage : public Stage {
  public:
    AntStage() = default;
    ~AntStage() override;
    AntStage(const AntStage&) = delete;
    AntStage& operator=(const AntStage&) = delete;

    void prepare(Session& session, VLHardwareConnector::Parts& parts) override;
    void build(Session& session) override;
    void check(Session&) override { check(); }
    void finish(Session&) override { finish(); }
    std::vector<Device> devices() const override;
    void disconnect(Session&, const std::string& device) override;
    void reconnect(Session&, const std::string& device) override;
    VLHardwareConnectorDelegate* connectorNews() override { return app_.get(); }
    // The fitness machine counts (its time and distance).
    bool heardNow(const std::string& device) const override;
    bool restartAfterSilence(Session&, const std::string& device,
                             platform::Duration silence) override;

    // Moves both clocks (the library's and the ANT radio's) on together, in small steps, each
    // once every thread of the ANT side has reacted to the one before.
    void pass(uint32_t ms);
    // The radio opened and the ANT side ready (the start of every script).
    bool start();

    // Requests, each asked with arguments drawn from `arg` (valid, edge or malformed).
    void askSensorConnection(uint64_t arg);
    void askDisconnect(uint64_t arg);
    void askDiscovery(uint64_t arg);
    void askResetConnections(uint64_t arg);
    void askResetAllSensorData(uint64_t arg);
    void askAntFSDevice(uint64_t arg);
    void askReleaseAntFSDevice(uint64_t arg);
    void askAntFSConnect(uint64_t arg);
    void askAntFSClientStart(uint64_t arg);
    void askAntFSFile(uint64_t arg);
    void askAntFSTime(uint64_t arg);
    void askAntFSErase(uint64_t arg);
    void askAntFSClientFile(uint64_t arg);
    void askEnableBridge(uint64_t arg);
    // A trainer command (ERG, level, grade) and a power meter's calibration, on the application's
    // power connection.
    void askTrainerCommand(uint64_t arg);
    void askTrainerCommandOf(VLBikePowerConnection& connection, uint64_t arg);
    void askPowerCalibration(uint64_t arg);
    // The other trainer commands (modes, simulation values, reads, spindowns, features, the
    // brake strength factor), and a spindown command given up, on the same connection.
    void askTrainerSetting(uint64_t arg);
    // The trainer's optical test, asked of the ANT+ trainer's decoder the connection hands out.
    void askTrainerOpticalTest(uint64_t arg);
    // The geocache's PIN, and a value for the multisport sensor this host broadcasts.
    void askGeoCachePIN(uint64_t arg);
    // The geocache decoder's own steps (a page, the authentication, the visit log, a
    // programming's next page) and a programming through the connection, held to what the
    // world's cache took.
    void askGeoCacheStep(uint64_t arg);
    // The permission key and transmitter id, and the alert levels, given to the application's
    // glucose connection: held to what the world's continuous glucose monitor heard and took.
    void askGlucoseKey(uint64_t arg);
    void askGlucoseAlerts(uint64_t arg);
    // A record the glucose connection told the application.
    void toldGlucoseRecord(const std::shared_ptr<VLSensorConnection>& c,
                           const std::shared_ptr<VLGlucoseData>& record);
    // The ANT-FS client device (the fitness-equipment watch) the application holds, asked for
    // when it holds none: started, its beacon opened and closed, its configuration, a file and
    // the settings file added; held to what the world's host finds and is given.
    void askWatch(uint64_t arg);
    // The ANT controller's own timed discovery of one sensor type, started or ended with what
    // it heard: every device it answers is one of the world's, of the type asked.
    void askTimedDiscovery(uint64_t arg);
    // The controller's advanced mode (taken with a receiver only, and left at once) and a raw
    // message to the stick: one taken reaches the stick as it was given.
    void askAdvancedMode(uint64_t arg);
    void askMultiSportValue(uint64_t arg);
    void askScaleProfile(uint64_t arg);

    // World events.
    void deviceQuiet(uint64_t arg);
    void deviceBack(uint64_t arg);
    // A device goes quiet for a few seconds (asleep, a hand over it) and sends again.
    void deviceSilence(uint64_t arg);
    void newWorkout(uint64_t arg);
    // The third device of each kind the world holds several of comes into reach (a third rider,
    // runner or user arrives), on a clock of its own that ran meanwhile.
    void thirdsArrive(uint64_t arg);
    void otherUserOnTheScale(uint64_t arg);
    // The ANT-FS scale takes a measurement: its data file grows.
    void fileGrows(uint64_t arg);
    void fileRewritten(uint64_t arg);
    // A power trainer takes up another habit of answering (never, twice, an older answer
    // again, its last answer again long after, answers that carry no number or numbers of its
    // own; a calibration confirmed and never answered), another head unit drives it too or
    // stops, or the air fails every transfer.
    void trainerHabit(uint64_t arg);
    // The trainer is power cycled with the link up: a moment of silence, then its counts (its
    // own count of answers among them) from 0.
    void trainerRestarts(uint16_t deviceNumber);
    // A trainer is power cycled with the link up (mostly one a connection hears).
    void trainerPowerCycled(uint64_t arg);
    // A connection the application holds, and has not asked to end, hears the device.
    bool hears(uint16_t number) const;
    void airFails(uint64_t arg);
    void stickQuiet(uint64_t arg);
    void stickPulled(uint64_t arg);
    void stickBack(uint64_t arg);
    void stickReset(uint64_t arg);
    // Two of the application's acts at once: one from a second thread while the main thread
    // does the other and runs its queues on.
    void twoThreads(uint64_t arg);

    // The names of the devices with a personality (in breaches and scripts).
    static constexpr const char* kMachineName = "ant-fitness";
    static constexpr const char* kScaleName = "ant-scale";
    static constexpr const char* kCalorimeterName = "ant-calorimeter";
    static constexpr uint16_t kGeoCacheNumber = 4104;
    static constexpr uint16_t kGlucoseMonitorNumber = 4106;
    static constexpr const char* kGlucoseMonitorName = "ant-glucose";
    // The kinds of which the world holds several devices side by side, each on a user of its own
    // with its own truth and clock: a first and a second, and a third once it comes into reach
    // (device.antThird).
    static constexpr size_t kOfAKind = 3;
    using OfAKind = std::array<uint16_t, kOfAKind>;
    // Which device of a kind a request drawn from `arg` names, from its bit at `bit` and the one
    // above: the first half the time; else the second, or, once the thirds are in reach, the
    // second or the third alike.
    size_t deviceIndex(uint64_t arg, unsigned bit = 24) const {
        if ((arg >> bit) % 2 == 0)
            return 0;
        return thirdsInReach_ && (arg >> (bit + 1)) % 2 ? 2 : 1;
    }
    // Where `number` stands among the devices of its kind (0 for one of none).
    static constexpr size_t indexAmong(const OfAKind& kind, uint16_t number) {
        for (size_t i = 0; i < kind.size(); ++i)
            if (kind[i] == number)
                return i;
        return 0;
    }
    // The name of a kind's device in breaches and scripts: the first's is the kind's, the
    // others' end in "-2" and "-3".
    static std::string nameOf(const std::string& kind, size_t index) {
        return index == 0 ? kind : kind + "-" + std::to_string(index + 1);
    }
    // The heart rate straps, the power meters and the power trainers.
    static constexpr OfAKind kHeartStraps = {1234, 1235, 1236};
    static constexpr OfAKind kPowerMeters = {2345, 2347, 2349};
    static constexpr OfAKind kPowerTrainers = {2346, 2348, 2350};
    // The rider's speed, cadence and speed-and-cadence sensors, each rider's own.
    static constexpr OfAKind kCombinedSensors = {3456, 3460, 3464};
    static constexpr OfAKind kSpeedSensors = {3457, 3461, 3465};
    static constexpr OfAKind kCadenceSensors = {3458, 3462, 3466};
    static constexpr uint16_t kCombinedSensor = kCombinedSensors[0], kSpeedSensor = kSpeedSensors[0],
                              kCadenceSensor = kCadenceSensors[0];
    // The runners' footpods.
    static constexpr OfAKind kFootpods = {3459, 3463, 3467};
    static constexpr uint16_t kFootpod = kFootpods[0];
    static std::string footpodName(uint16_t number) {
        return nameOf("ant-footpod", indexAmong(kFootpods, number));
    }
    // The fitness machines, each on a user of its own.
    static constexpr OfAKind kMachines = {4101, 4105, 4107};
    static constexpr uint16_t kMachine = kMachines[0];
    static std::string machineName(uint16_t number) {
        return nameOf(kMachineName, indexAmong(kMachines, number));
    }

    // The checks after every step and at the end.
    void check();
    void finish();
    // Whether the stage drives the clocks (once built).
    bool built() const { return session_ != nullptr; }

    // For the application's records.
    void told(const std::string& what, const std::shared_ptr<VLSensorConnection>& c);
    void toldDiscovery(bool completed);
    void toldAntFSDevice(const std::shared_ptr<VLAntFSDevice>& device, bool success);
    // A file manager's news: a response, a directory, a download's end.
    void toldAntFSResponse(VLAntFileManager& manager, VLAntFSResponse response);
    void toldAntFSDirectory(VLAntFileManager& manager,
                            const std::shared_ptr<VLAntFSDirectory>& directory);
    void toldAntFSDownload(VLAntFileManager& manager, bool success,
                           const std::optional<std::string>& path);
    // A trainer answer told to the application (opcode, value as asked, status); a calibration's
    // end told for a meter.
    // The answer told by the connection of trainer `deviceNumber` (0: of no known connection).
    void toldTrainerAnswer(uint16_t deviceNumber, uint8_t opcode, int value, uint8_t status);
    void toldCalibrationEnd(uint16_t deviceNumber, int32_t outcome);
    // The end of another trainer command told by the connection of device `deviceNumber` (0: of
    // no known connection): its answer's opcode, its status.
    void toldTrainerSettingEnd(uint16_t deviceNumber, uint8_t opcode, uint8_t status);
    // A spindown's result told to the application by the connection of `deviceNumber`, `c`
    // (none after its end).
    void toldSpindownResult(uint16_t deviceNumber, const std::shared_ptr<VLSensorConnection>& c);
    // The device of a power connection: its number, kept once seen, as an ended connection
    // names none (its requests asked while it lived end after it).
    uint16_t powerDeviceOf(const VLSensorConnection& c);

  private:
    struct AskedConnection {
        std::shared_ptr<VLSensorConnection> connection;
        int connectedNews = 0, disconnectedNews = 0;
        bool disconnectAsked = false;
        double disconnectAskedAt = 0;
        // The application asked its end, or was told it: nothing is carried to its device, and
        // nothing is told of it, from then on.
        bool ended() const { return disconnectAsked || disconnectedNews > 0; }
        // The device its connection last named (a connection ended names none any more).
        uint16_t deviceNumber = 0;
        // The fitness machine's totals when first seen (decoder, device).
        bool haveBaseline = false;
        double baseTime = 0, baseDistance = 0;
        simant::SimFitnessMachine::Counted baseCounted;
    };
    struct AskedDiscovery {
        double deadline;
        VLNetworkType network;
        bool answered = false;
    };

    double now() const;
    // The earliest time (platform clock) a page behind a value dated `t` may have been sent.
    // The library dates a value when its threads handle the page; when the stage had to move
    // the clocks on while those threads were still busy, a page waiting meanwhile is handled
    // (and dated) late: it may be as old as the last moment the threads were seen idle.
    double sentFrom(double t) const;
    // Notes whether the library's threads were idle at the present step.
    void noteThreads(bool idle);
    void breach(const char* rule, const std::string& subject, const std::string& detail);
    // A connection's subject in a breach: its sensor type (the kind of device it serves).
    static std::string subjectOf(const std::shared_ptr<VLSensorConnection>& c);
    AskedConnection* find(const std::shared_ptr<VLSensorConnection>& c);
    // `what`, told of connection `c` on `surface`, is a breach once the connection ended.
    void toldAfterEnd(const std::shared_ptr<VLSensorConnection>& c, const std::string& surface,
                      const std::string& what);
    // A connection of the type the application holds (asked for now when it holds none), or
    // now and then one of that type that has ended or that the application is ending; none
    // when the connector refuses.
    AskedConnection* connectionOfType(VLSensorType type,
                                      const std::shared_ptr<VLConnectionParams>& params,
                                      uint64_t arg);
    simant::SimLiveDevice* liveDevice(uint16_t deviceNumber) const;
    void plugStick(uint8_t channels);
    void joinSecondThread();
    // One act of the application, drawn from `arg` and made ready on this thread: what runs
    // then only calls the library (either thread may run it).
    std::function<void()> act(uint64_t arg);
    void checkValues(AskedConnection& asked);
    // A file manager's request asked: its YES waits for the end of what it asked.
    enum class FileRequest { Directory, File, Time, Erase };
    void askedOfManager(VLAntFileManager& manager, const char* surface, FileRequest kind,
                        bool yes);
    // The manager's request (if any) ends as `outcome` when the news ends it.
    void endManagerRequest(VLAntFileManager& manager, Outcome outcome, const std::string& what,
                           bool (*ends)(FileRequest));
    // The ANT-FS device a request drawn from `arg` asks (there is one at least).
    std::shared_ptr<VLAntFSDevice> antFSDeviceFor(uint64_t arg) const;
    // Gives a device back; what it asked ends with it (it hears nothing more).
    void releaseAntFS(const std::shared_ptr<VLAntFSDevice>& device);
    // Gives a device back just as the host writes it a command of its link, or after a while
    // when it writes none.
    void releaseAntFSAsTheHostWrites(const std::shared_ptr<VLAntFSDevice>& device);
    // Every erase the scale carried out took only what the application had received whole.
    void checkErases();
    // A FIT file the application received, read through the library's parse, against the truth
    // of the device that wrote it.
    void checkReceivedFitFile(VLAntFileManager& manager, const std::string& path,
                              const std::vector<uint8_t>& bytes);
    // Nothing is sent to a device after the application's connection to it ended (it ended
    // it, or was told it ended): the host data each stick's chip sent since the last look,
    // against the ends marked (by device number; kAntFSDevice for the ANT-FS devices).
    void checkHostData();
    // `marks`: where each stick's host data stood at the end (now, when none).
    void markEnded(uint16_t deviceNumber, const std::string& how,
                   std::optional<std::vector<uint64_t>> marks = std::nullopt);
    std::vector<uint64_t> hostDataMarks() const;
    // The device `asked` serves: the one its connection names now, or last named.
    static uint16_t deviceOf(AskedConnection& asked);
    void markStarted(uint16_t deviceNumber);
    void markStarted(const std::shared_ptr<VLSensorConnection>& c);
    static constexpr uint16_t kAntFSDevice = 0;

    Session* session_ = nullptr;
    std::unique_ptr<ThreadStates> threads_;
    // A library call on this thread that blocks until a wait on the ANT library's clock ends (a
    // link closed, joining its threads) gets that clock moved by the pump once every thread
    // sleeps (this one never sleeps otherwise); the scheduler's clock catches up at the next pass.
    std::atomic<bool> blockedCallPump_{false};
    std::atomic<uint32_t> pumpedMs_{0};  // the ANT clock moved by the pump, not yet caught up
    std::atomic<bool> pumpStop_{false};
    std::thread pump_;
    void runPump();
    std::unique_ptr<ManualDSIClock> dsi_;  // before any stick: the library's threads use it
    std::map<uint16_t, std::shared_ptr<simant::SimFitnessMachine>> machines_;  // by number
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work queued for later
    std::shared_ptr<simant::SimCalorimeter> calorimeter_;
    // The calorimeter's values against the pages it sent.
    void checkCalorimeter(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data);
    std::map<uint16_t, std::shared_ptr<simant::SimPowerMeter>> powerMeters_;  // by number
    std::map<uint16_t, std::shared_ptr<simant::SimHeartStrap>> heartStraps_;  // by number
    // The strap's rate and beats against its heart.
    void checkHeartRate(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                        const simant::SimHeartStrap& strap);
    // A total a connection shows (beats, accumulated power) against what its device counted:
    // each connection's first sight of it is its baseline, taken again when it falls (a reset of
    // the data). Returns how much more it grew than the device counted since, beyond `slack`
    // (0: not more).
    struct TotalBaseline {
        double shown = 0, counted = 0;
    };
    std::map<std::pair<const VLSensorConnection*, std::string>, TotalBaseline> totalBaselines_;
    double totalOvergrowth(const VLSensorConnection& c, const std::string& what, double shown,
                           double counted, double slack);
    // The power meter's values against what it measured.
    void checkPower(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                    const simant::SimPowerMeter& meter);
    // Its pedal power (raw power-only record) against its power pages.
    void checkPedalPower(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                         const simant::SimPowerMeter& meter);
    // The platform time up to which the meter's pages may be behind a snapshot dated `t` (the
    // pages it sent after that were not heard yet, or never: a stick pulled, a meter out of
    // reach), given when a page went out on the library's clock.
    double heardBy(double t) const;
    // The platform time of the last page of the meter's main kind after its event at `t` that
    // carried no new event (a torque meter's between revolutions, a meter's whose event count
    // stopped), up to its next event; `t` when none.
    double countStoppedUntil(const simant::SimPowerMeter& meter, double t) const;
    // The platform time of the meter's first page of its main kind sent after its event at `t`
    // (now when none was sent since).
    double beforeNextMainPage(const simant::SimPowerMeter& meter, double t) const;
    // Its torque effectiveness and pedal smoothness against its pedal pages.
    void checkPedalMetrics(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                           const simant::SimPowerMeter& meter);
    // What a meter or trainer measured, as the checks of its power values read it.
    struct PowerTruth {
        std::string name;  // its personality's name
        const char* kind;  // "meter", "trainer"
        bool withCadence;
        std::vector<simant::PowerPageSent> sent;
        double countedPower, countedCrank;
        // The page whose values the library shows (a torque meter's torque page), and a torque
        // meter's counts.
        uint8_t mainPage = 0x10;
        double countedTorque = 0, countedWheel = 0;
    };
    void checkPowerPages(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                         const PowerTruth& truth);
    // A torque meter's wheel speed, torque and totals against the revolutions a minute and the
    // torques its pages counted (`rates`, `torques`).
    void checkTorquePages(const std::shared_ptr<VLSensorConnection>& c, const VLBikePowerData& data,
                          const PowerTruth& truth, const std::vector<double>& torques,
                          const std::vector<double>& rates);
    std::shared_ptr<simant::SimWeightScale> scale_;
    // The fitness machine's values and totals, the scale's values, against what each measured.
    void checkMachine(AskedConnection& asked, const VLSensorData& data,
                      const simant::SimFitnessMachine& machine);
    void checkScale(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data);
    // The rider's sensors by device number; their speeds, cadences and totals against the rider.
    std::map<uint16_t, std::shared_ptr<simant::SimBikeSensor>> bikeSensors_;
    void buildBikeSensors(Session& session);
    void checkBike(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                   const simant::SimBikeSensor& sensor);
    std::map<uint16_t, std::shared_ptr<simant::SimFootpod>> footpods_;  // by number
    // The footpod's speed and cadence against its runner; its totals grow by no more than it
    // counted since each connection first showed them.
    struct FootpodBaseline {
        double distance = 0;
        uint32_t strides = 0;
        simant::SimFootpod::Sent counted;
    };
    std::map<const VLSensorConnection*, FootpodBaseline> footpodBaselines_;
    void checkFootpod(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                      const simant::SimFootpod& footpod);

    // The world's geocache and what the application asked of it (explorer/rows/GeoCacheRows.cpp).
    std::shared_ptr<GeoCacheSim> geoCache_;
    struct GeoProgramming {
        std::array<GeoPage, kGeoSlots> image{};
        std::array<bool, kGeoSlots> written{};
        uint32_t startedMs = 0;
        std::weak_ptr<VLGeoCacheSensor> sensor;  // the decoder that runs it
        // Its progress may say something else than how it ended: a page, the authentication
        // or the visit log was asked of its decoder outside it (an answer tells a reading's
        // progress), or the connections or the stick were reset or pulled (which may cut it,
        // and a reading starts anew).
        bool progressMayBeAnother = false;
        bool judged = false;
    };
    struct GeoPageRequest {
        uint8_t page;
        uint32_t atMs;
        uint64_t disturbances;  // geoDisturbances_ when it was asked
    };
    std::mutex geoMutex_;
    std::vector<GeoProgramming> geoProgrammings_;      // started (0), oldest first
    std::vector<GeoPageRequest> geoPageRequests_;      // told sent, not yet heard by the cache
    uint64_t geoDisturbances_ = 0;  // events that may keep a page from the cache
    // Judges a programming's code against the cache's pages before it (`held`).
    void judgeGeoProgram(const VLGeoCacheProgramData& data, int32_t code,
                         const std::array<GeoPage, kGeoSlots>& held, bool ended,
                         const std::shared_ptr<VLGeoCacheSensor>& sensor);
    // A page, the authentication or the visit log asked of `sensor`, programming or not before
    // and after the ask.
    // A page of the cache asked of its decoder, held to reaching the cache.
    void askGeoPage(VLGeoCacheSensor& sensor, uint8_t page, bool ended,
                    const std::string& connection);
    void noteGeoAsk(const VLGeoCacheSensor& sensor, bool programmingBefore, bool programmingAfter);
    void checkGeoCache();
    // The position and the hint a geocache connection shows are none or what the world's cache
    // holds now: a programming replaces them.
    void checkGeoCacheShown(const VLGeoCacheData& shown, const std::string& what,
                            const std::string& subject);
    // An event that may keep a page from the cache (a silence, a drop, the air failing).
    void geoCacheMayMissAPage();
    // An event that may reset the geocache's decoder or keep it from sending (a reset of the
    // connections or of the data, the stick pulled, an ANT-FS link taking the radio).
    void geoCacheMayBeReset();

    // The world's continuous glucose monitor and what the application gave its glucose
    // connections (explorer/rows/GlucoseRows.cpp), under glucoseMutex_.
    std::shared_ptr<simant::SimGlucoseMonitor> glucose_;
    std::shared_ptr<GlucoseApplication> glucoseApp_;
    struct GlucoseCredentials {
        simant::SimGlucoseMonitor::Key key{};
        simant::SimGlucoseMonitor::TxId txId{};
        uint32_t atMs = 0;
        bool own = false;    // the monitor's own
        bool alone = false;  // the only glucose connection living then
        uint64_t disturbances = 0;
        bool judged = false;
    };
    struct GlucoseAlertsAsked {
        simant::SimGlucoseMonitor::AlertLevels levels;
        uint32_t atMs = 0;
        bool alone = false;
        uint64_t disturbances = 0;
        bool judged = false;
    };
    struct GlucoseRecordTold {
        std::shared_ptr<VLGlucoseData> record;
        uint32_t atMs = 0;
    };
    std::mutex glucoseMutex_;
    std::vector<GlucoseCredentials> glucoseCredentials_;  // told taken (YES)
    std::vector<GlucoseAlertsAsked> glucoseAlertsAsked_;  // told set (YES)
    std::vector<GlucoseRecordTold> glucoseRecords_;
    size_t glucoseRequestsJudged_ = 0, glucoseRecordsJudged_ = 0;
    std::set<std::string> glucoseTakenJudged_;
    bool glucoseTooMany_ = false;
    // The exchanges seen under way, by when they were linked: glucoseDisturbances_ then, or
    // kJudgedExchange once judged.
    static constexpr uint64_t kJudgedExchange = ~uint64_t{0};
    std::map<uint32_t, uint64_t> glucoseExchangesSeen_;
    // Events that may keep the monitor from a link or an exchange (a silence, a drop, a reset,
    // the air failing, the stick gone).
    uint64_t glucoseDisturbances_ = 0;
    void buildGlucoseMonitor(Session& session);
    // The application's glucose connection for a request (its delegate set); none when the
    // connector refuses.
    std::shared_ptr<VLGlucoseConnection> glucoseConnectionFor(uint64_t arg,
                                                              AskedConnection*& asked);
    int livingGlucoseConnections() const;
    void glucoseMayMiss();
    void checkGlucose();

    // The world's host for the application's watch, and what the application gave the watch it
    // holds now (explorer/rows/AntFSWatchRows.cpp), under watchMutex_.
    std::unique_ptr<WatchHost> watchHost_;
    struct WatchFile {
        std::vector<uint8_t> bytes;  // empty: no FIT file (never listed)
        uint32_t atMs = 0;
    };
    struct WatchSettingsGiven {
        VLAntFSUserSettings settings;
        uint32_t atMs = 0;
    };
    struct WatchBeacon {
        uint32_t openedMs = 0;
        std::optional<uint32_t> closedMs;
        uint64_t disturbances = 0;  // geoDisturbances_ when opened
        bool judged = false;
    };
    std::mutex watchMutex_;
    std::map<std::string, WatchFile> watchFiles_;  // by name in the folder
    std::vector<WatchSettingsGiven> watchSettings_;
    std::optional<WatchBeacon> watchBeacon_;
    uint32_t watchSince_ = 0;  // when the watch held now was made
    uint32_t watchHostSince_ = 0;  // when the world's host began to search
    std::shared_ptr<VLAntFSClientBase> heldWatch() const;
    // A watch was made (its link empties the folder), given back, its beacon opened or closed.
    void watchCreated();
    void watchLetGo();
    void watchOpened(bool yes, bool ended);
    void watchClosed(bool yes);
    void checkWatch();

  public:
    // A user profile as the scale's profile page carries it.
    struct ScaleProfile {
        uint16_t userId = 0;
        uint8_t age = 0;
        uint8_t gender = 0;
        uint8_t height = 0;
        uint8_t activityLevel = 0;
        bool athlete = false;
        static ScaleProfile fromPage(const simant::Bytes& page);
        bool operator==(const ScaleProfile& o) const {
            return userId == o.userId && age == o.age && gender == o.gender &&
                   height == o.height && activityLevel == o.activityLevel && athlete == o.athlete;
        }
    };

  private:
    // The profiles the application gave the scale (YES) and was refused (NO), the scale's
    // profile pages judged so far, and the first given that the display may still send.
    std::mutex scaleProfileMutex_;
    std::vector<ScaleProfile> scaleProfilesGiven_, scaleProfilesRefused_;
    size_t scaleProfilesJudged_ = 0;
    size_t scaleProfilesCurrent_ = 0;
    // Each profile page the scale heard since the last look: one the application gave.
    void checkScaleProfiles();
    // The world's power trainers: meters of their own that take commands and calibrations, each
    // with its own habits, truth and bookkeeping.
    struct Trainer {
        std::shared_ptr<simant::SimPowerTrainer> sim;
        std::string name;
        // Its ERG limit (0: none) as the world set it (under trainerMutex_).
        uint16_t ergLimit = 0;
        // How it numbers its answers (echoes, "none", a count of its own or one in step with
        // the host's): it changes only across a restart, as a real trainer's does.
        int numbering = 0;
        int spindownResultsTold = 0;          // under trainerMutex_
        std::vector<double> spindownsDoneAt;  // when each was first seen run (main thread)
        // The events that may have lost one of its answers on its way to the host (a silence,
        // a drop, the stick gone, a reset, a change of habit), under trainerMutex_.
        uint64_t answerLosses = 0;
    };
    std::map<uint16_t, Trainer> trainers_;  // by number
    Trainer* trainerOf(uint16_t deviceNumber);
    const Trainer* trainerOf(uint16_t deviceNumber) const;
    // The trainer takes up the habits drawn from `arg` (see trainerHabit); what they are.
    std::string takeUpHabit(Trainer& trainer, uint64_t arg);
    // The trainer's values against what it measured.
    void checkTrainerPower(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& data,
                           const Trainer& trainer);
    struct AskedTrainerCommand {
        Ledger::Token token;
        uint8_t opcode;
        int value;
        bool toTrainer;  // its connection is the trainer's (others never answer)
        bool ended;
        uint16_t deviceNumber;  // of the connection it was asked of
        // The value the trainer takes for it (an ERG target above what it can hold is set to
        // the most it can): an answer may be told with either.
        int takenValue = 0;
        // Its sequence number (-1: not known), and how many commands the trainer had heard and
        // answered before it was asked: its own among those after is the trainer's record of it.
        int sequence = -1;
        size_t heardBefore = 0, answeredBefore = 0;
        // Its trainer's answerLosses when it was asked.
        uint64_t lossesBefore = 0;
        // Told not delivered: the trainer never hears it, then or later.
        bool toldNotDelivered = false;
        bool heardAfterItsEnd = false;  // judged so
    };
    // What the trainer did with a command of this host's (its record, none when it never heard
    // it or never answered it).
    std::optional<simant::SimPowerTrainer::Command> trainerHeard(const AskedTrainerCommand& c) const;
    std::optional<simant::SimPowerTrainer::Command> trainerAnswered(
        const AskedTrainerCommand& c) const;
    // Whether `value`, told as the answer to `c`, is another head unit's answer of its number
    // that the host cannot tell from its own (see AntTrainer.cpp).
    bool heldAnotherUnitsValue(const AskedTrainerCommand& c, int value) const;
    // Whether the answer to another command of the kind and values of `own` was lost on the air.
    static bool twinAnswerLost(const Trainer& trainer, const simant::SimPowerTrainer::Command& own);
    // Checks a told end other than a success against what the trainer did with the command.
    void judgeTrainerCommandEnd(const AskedTrainerCommand& c, uint8_t status);
    // An event that may lose the answers of trainer `deviceNumber` on their way to the host;
    // kEveryTrainer: of every trainer (what closes every channel, or ends a connection that
    // named no device).
    static constexpr uint16_t kEveryTrainer = 0;
    void trainerAnswerMayBeLost(uint16_t deviceNumber);
    // The trainer's answerLosses so far (0 for a device that is no trainer), under trainerMutex_.
    uint64_t answerLossesLocked(uint16_t deviceNumber) const;
    // Whether another head unit's command ever reached the trainer: until then every answer
    // is this host's, whatever its number.
    bool trainerHeardAnotherHeadUnit(const Trainer& trainer) const;
    // The spindown starts asked of the trainer, each held to a result told once the trainer
    // ran a spindown to its result after it (unless something may have lost it).
    struct AskedSpindown {
        Ledger::Token token;
        uint16_t deviceNumber;  // of the trainer asked
        int doneBefore;      // the trainer's spindowns run to their result before the ask
        int toldBefore;      // the results told before the ask
        uint64_t lossesBefore;
        bool judged = false;
    };
    std::vector<AskedSpindown> spindownsAsked_;  // under trainerMutex_
    void checkSpindownResults();
    // A command told not delivered never reaches the trainer afterwards (its burst withdrawn
    // unsent): of the commands of one kind and value, no more are told so than the trainer
    // never heard.
    void checkCommandsToldNotDelivered();
    struct AskedCalibration {
        Ledger::Token token;
        uint16_t deviceNumber;
        bool ended;
        // Recorded before it is asked: the library may tell its end from a thread of its own
        // before the asking call returns (every send failing at once, on a failing air). Such an
        // end is kept here and judged once the request is in the ledger.
        bool asking = false;
        std::optional<int32_t> toldWhileAsking;
    };
    void toldCalibrationEndLocked(uint16_t deviceNumber, int32_t outcome);
    void judgeCalibrationEndLocked(const AskedCalibration& asked, int32_t outcome);
    std::mutex trainerMutex_;  // the asked commands and calibrations: answers come on any thread
    std::vector<AskedTrainerCommand> trainerCommands_;
    std::vector<AskedCalibration> calibrations_;
    // The other commands waiting, by the device asked and the opcode of the answer they wait
    // for, and the successes told of each (at most as many as the trainer answered).
    struct AskedSetting {
        Ledger::Token token;
        bool toTrainer;
    };
    using SettingKind = std::pair<uint16_t, uint8_t>;  // device number, answer opcode
    std::map<SettingKind, std::deque<AskedSetting>> settingsWaiting_;
    // Successes told with no command of their kind waiting (the library's own), by kind.
    std::map<SettingKind, int> unaskedSuccesses_;
    std::mutex powerDevicesMutex_;
    std::map<const VLSensorConnection*, uint16_t> powerDevices_;  // under powerDevicesMutex_
    std::map<SettingKind, int> settingSuccesses_;
    // The trainer's simulation settings (the library sends them only when the application
    // asks): the YES and the last NO asked of the trainer, and the distinct commands (opcode,
    // sequence) sent to it, by opcode. More sent than YES asked, after a NO: the NO's.
    std::map<SettingKind, int> settingYes_;
    std::map<SettingKind, std::string> settingNo_;
    std::map<SettingKind, std::set<uint8_t>> settingSent_;
    // Judges a host data the chip logged (a command to the trainer among them).
    void judgeTrainerSettingSent(const simant::SimAntChip::HostData& d);
    std::shared_ptr<VLBikeTrainerDelegate> trainerApp_;
    std::optional<platform::NotificationObserver> calibrationObserver_;
    // The application's power connection for a trainer request (its answers watched); none when
    // the connector refuses.
    std::shared_ptr<VLSensorConnection> powerConnectionFor(uint64_t arg);
    // Records a trainer setting asked with `opcode` of the connection's device (its end is
    // judged as it is told).
    void askedTrainerSetting(const VLSensorConnection& connection, uint8_t opcode, bool yes);
    std::vector<simant::SimSensor> sensors_;
    // The type of the timed discovery the controller took (YES) and nothing has ended since.
    std::mutex timedDiscoveryMutex_;
    std::optional<VLSensorType> timedDiscoveryType_;
    std::set<uint16_t> quiet_;
    // The third devices of their kinds are in reach (until then out of it, and named by no request).
    bool thirdsInReach_ = false;
    // The third device of each kind the world holds several of.
    static std::vector<uint16_t> thirds();
    // How many of sensors_ the world holds now: all but the thirds (last) until they come.
    size_t sensorsThere() const;
    std::vector<std::unique_ptr<simant::SimAntPort>> sticks_;  // the one plugged in is last
    simant::SimAntPort* plugged_ = nullptr;
    bool pulled_ = false;
    // The plugged stick's transfers fail on the air (radio.antAirFails), or the stick says
    // nothing of how they went (radio.antStickQuiet), until told otherwise.
    bool airFailing_ = false;
    uint64_t passed_ = 0;  // ms the stage moved the clocks
    // The spans (platform clock) the stage moved the clocks on through while the library's
    // threads were busy: from the last moment they were seen idle to the next.
    struct BusySpan {
        double from, to;
    };
    std::vector<BusySpan> busy_;
    double lastIdle_ = 0;
    bool busyNow_ = false;

    std::shared_ptr<VLAntConnectorLink> link_;
    std::shared_ptr<VLAntControllerImpl> ant_;
    std::shared_ptr<AntApplication> app_;
    std::shared_ptr<VLHardwareConnector> connector_;
    bool checking_ = false;

    std::vector<AskedConnection> connections_;
    std::vector<AskedDiscovery> discoveries_;
    int discoveryReports_ = 0;
    std::mutex antFSMutex_;  // the ANT-FS counts: a second thread asks too
    int antFSAsked_ = 0, antFSAnswered_ = 0;
    double antFSDeadline_ = 0;
    std::optional<double> lostLinkRunningSince_;
    // Given to the application. Added to and cleared on the stage's thread only; a second
    // thread reads it (giving a device back) under antFSDevicesMutex_, taken by every change.
    std::vector<std::shared_ptr<VLAntFSDevice>> antFSDevices_;
    mutable std::mutex antFSDevicesMutex_;  // also guards heldAntFS_
    // The stretch of air the sticks share with the ANT-FS scale, and the scale.
    std::shared_ptr<simant::SimAntAir> air_;
    std::unique_ptr<simant::SimAntFSDevice> antFSScale_;
    // The ANT-FS scale's weighings and its clock.
    std::unique_ptr<AntFSScaleTruth> antFSScaleTruth_;
    // The zone the host keeps local time in (and the FIT watch too), for the stage's life.
    std::unique_ptr<platform::ScopedTimeZone> zone_;
    // The FIT watch the host reads: its rides and settings, dated by its clock.
    std::unique_ptr<FitWatchTruth> fitWatchTruth_;
    std::unique_ptr<simant::SimAntFSDevice> fitWatch_;
    uint32_t antFSScaleWeighsEveryMs_ = 0;  // 0: only when the world says
    // The requests of each file manager still waiting for their end, in the order taken, under
    // antFSMutex_. A link runs one at a time, but it ends a request before its news reaches the
    // application: one asked in between is taken while the earlier one's end is on its way
    // (`behind`), and that end is told first.
    struct OpenFileRequest {
        Ledger::Token token;
        FileRequest kind;
        const char* surface;
        bool behind = false;
        std::optional<uint16_t> wholeFile = std::nullopt;  // a file asked whole (a watch's ride)
    };
    std::multimap<const VLAntFSDevice*, OpenFileRequest> openFileRequests_;
    // Every file the application received whole (main thread).
    std::vector<std::vector<uint8_t>> receivedFiles_;
    std::thread second_;
    // Where each stick's chip log stood when a device's connection ended (by device number; a
    // stick plugged in later counts from its start), and how far each log was looked at.
    struct DeviceEnd {
        std::vector<uint64_t> sequences;  // by stick
        std::string how;
    };
    std::mutex endsMutex_;  // ends are marked on any thread
    std::map<uint16_t, DeviceEnd> ended_;
    std::vector<uint64_t> hostDataSeen_;
    // The ANT-FS devices the application holds and has not given back.
    std::set<const VLAntFSDevice*> heldAntFS_;
    // The managers whose session with the device is authenticated (told so, and no end of
    // the session told since), under antFSMutex_.
    std::set<const VLAntFileManager*> antFSAuthenticated_;
    // As an application fetches a device's data file before it erases it: connects with the
    // passkey when no session is up, waits for one, asks for the file whole and waits for its end.
    void fetchDataFileAsAnApplication(VLAntFileManager& manager);
    // As an application fetches a ride from a FIT watch: connects with the passkey when no
    // session is up, reads the directory (and with it the settings file) and then one of the
    // rides it lists, waiting for each end.
    void fetchRideAsAnApplication(VLAntFileManager& manager, uint64_t arg);
    // Waits (the world's time passing) while `more` holds, up to `ms`.
    void passWhile(uint32_t ms, const std::function<bool()>& more);
    // Draws the world's FIT watch (its truth, and the zone it shares with the host), and puts
    // it on the air.
    void buildFitWatch(Session& session);
    void bringFitWatch();
    // The times the host set the ANT-FS scale's clock to, against the time it was: the scale
    // dates its later weighings by it.
    void takeScaleTimesSet();
};

}  // namespace explorer
