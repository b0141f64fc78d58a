#include "explorer/rows/AntStage.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "VLConnector/ant/antfs/VLAntFSManagers.h"
#include "VLConnector/ant/profiles/VLAntProfileRegistry.h"
#include "VLConnector/ant/profiles/VLGeoCacheSensor.h"
#include "VLConnector/sensordata/VLFitnessEquipmentData.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"
#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "explorer/Session.h"
#include "explorer/rows/TruthCheck.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensordata/VLBikePowerRawData.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Scheduler.h"
#include "sim/ant/SimAntWorld.h"
#include "sim/ant/SimFitFile.h"

namespace explorer {

namespace {

using antvalues::describe;
using antvalues::kTimeSlack;
using antvalues::libraryNowMs;

using OfAKind = AntStage::OfAKind;
constexpr OfAKind kPowerTrainers = AntStage::kPowerTrainers;
constexpr uint16_t kPowerTrainer = kPowerTrainers[0];
constexpr uint16_t kMachine = AntStage::kMachine;
constexpr uint16_t kCalorimeter = 4102, kScale = 4103, kGeoCache = AntStage::kGeoCacheNumber;
// The power meters, each on a rider of its own.
constexpr OfAKind kPowerMeters = AntStage::kPowerMeters;
constexpr uint16_t kPowerMeter = kPowerMeters[0];
std::string powerMeterName(uint16_t number) {
    return AntStage::nameOf("ant-power", AntStage::indexAmong(kPowerMeters, number));
}
// The heart rate straps, each on a wearer of its own.
constexpr OfAKind kHeartStraps = AntStage::kHeartStraps;
constexpr uint16_t kHeartStrap = kHeartStraps[0];
std::string heartStrapName(uint16_t number) {
    return AntStage::nameOf("ant-heartrate", AntStage::indexAmong(kHeartStraps, number));
}
// How long a step of the clocks waits, at most, for the ANT side's threads to fall asleep.
constexpr std::chrono::milliseconds kThreadsGiveUp{1000};
// The step of both clocks; pages come every 250 ms.
constexpr uint32_t kStepMs = 50;
// How often the checks look while time passes (a page's time: a value between two pages is seen).
constexpr uint32_t kCheckEveryMs = 250;

// The sensor types asked for, the devices of the world each would find, and some it would not.
struct Kind {
    VLSensorType type;
    uint16_t device;  // the world's device of that type; 0: none
    const char* name;
};
constexpr Kind kKinds[] = {
    {VL_SENSORTYPE_HEARTRATE, 1234, "heartrate"},
    {VL_SENSORTYPE_BIKE_POWER, 2345, "power"},
    {VL_SENSORTYPE_BIKE_SPEED_CADENCE, 3456, "speedcadence"},
    {VL_SENSORTYPE_FITNESS_EQUIPMENT, kMachine, "fitness"},
    {VL_SENSORTYPE_CALORIMETER, kCalorimeter, "calorimeter"},
    {VL_SENSORTYPE_WEIGHT_SCALE, kScale, "scale"},
    {VL_SENSORTYPE_FOOTPOD, AntStage::kFootpod, "footpod"},
    {VL_SENSORTYPE_GLUCOSE, AntStage::kGlucoseMonitorNumber, "glucose"},
    {VL_SENSORTYPE_BIKE_POWER, kPowerTrainer, "trainer"},
};
constexpr uint16_t kWorldDevices[] = {1234,     2345,         3456,   4567,         kPowerTrainer,
                                      kMachine, kCalorimeter, kScale, kGeoCache,
                                      AntStage::kGlucoseMonitorNumber,
                                      AntStage::kSpeedSensor, AntStage::kCadenceSensor,
                                      AntStage::kFootpod};
// The kinds a connection asked of the speed-and-cadence kind above may be instead: the rider's
// speed-only and cadence-only sensors.
constexpr Kind kRiderKinds[] = {
    {VL_SENSORTYPE_BIKE_SPEED_CADENCE, AntStage::kCombinedSensor, "speedcadence"},
    {VL_SENSORTYPE_BIKE_SPEED, AntStage::kSpeedSensor, "speed"},
    {VL_SENSORTYPE_BIKE_CADENCE, AntStage::kCadenceSensor, "cadence"},
};

// The kinds of which the world holds several devices: a connection asked of the first above may
// be of another instead.
using Kinds = std::array<Kind, AntStage::kOfAKind>;
constexpr Kinds kindsOf(VLSensorType type, const OfAKind& numbers, const char* name) {
    return {Kind{type, numbers[0], name}, Kind{type, numbers[1], name}, Kind{type, numbers[2], name}};
}
constexpr Kinds kSeveralOfAKind[] = {
    kindsOf(VL_SENSORTYPE_HEARTRATE, kHeartStraps, "heartrate"),
    kindsOf(VL_SENSORTYPE_BIKE_POWER, kPowerMeters, "power"),
    // The rider's sensors above: each rider's.
    kindsOf(VL_SENSORTYPE_BIKE_SPEED_CADENCE, AntStage::kCombinedSensors, "speedcadence"),
    kindsOf(VL_SENSORTYPE_BIKE_SPEED, AntStage::kSpeedSensors, "speed"),
    kindsOf(VL_SENSORTYPE_BIKE_CADENCE, AntStage::kCadenceSensors, "cadence"),
    kindsOf(VL_SENSORTYPE_FOOTPOD, AntStage::kFootpods, "footpod"),
    kindsOf(VL_SENSORTYPE_FITNESS_EQUIPMENT, AntStage::kMachines, "fitness"),
    kindsOf(VL_SENSORTYPE_BIKE_POWER, kPowerTrainers, "trainer"),
};

// The kind a connection request drawn from `arg` asks for, of the device `index` among its kind.
const Kind& kindOf(uint64_t arg, size_t index) {
    const Kind* kind = &kKinds[arg % std::size(kKinds)];
    if (kind->type == VL_SENSORTYPE_BIKE_SPEED_CADENCE)
        kind = &kRiderKinds[(arg >> 12) % std::size(kRiderKinds)];
    for (const Kinds& several : kSeveralOfAKind)
        if (several[0].device == kind->device)
            return several[index];
    return *kind;
}

bool isAntNetwork(VLNetworkType network) {
    return network == VL_NETWORKTYPE_ANTPLUS || network == VL_NETWORKTYPE_SUUNTO;
}

// Whether a connection, or a leg of it, is on an ANT network (one whose leg never linked has no
// network of its own yet).
bool onAnAntNetwork(const std::shared_ptr<VLSensorConnection>& c) {
    if (isAntNetwork(c->networkType()))
        return true;
    for (const auto& leg : c->subConnections())
        if (leg && isAntNetwork(leg->networkType()))
            return true;
    return false;
}

// The ANT-FS scale of the world: its files (the third listed is its data file, which grows), and
// the passkey it takes.
constexpr uint16_t kScaleDataFile = 3;
constexpr int32_t kScaleKind = 0;  // the ANT-FS device kind of the world's scale
const std::vector<uint8_t> kScalePasskey = {1, 2, 3, 4};
// An erase asked this soon after the device's last answer follows that answer at once.
constexpr uint32_t kEraseRightAfterMs = 1000;

constexpr const char* kAntFSScaleName = "antfsScale";
constexpr const char* kFitWatchName = "fitWatch";
// The ANT-FS device kinds a host reads as FIT devices (the world's FIT watch answers them).
bool isFitKind(int32_t kind) {
    return kind >= VL_ANTFS_DEVICE_FIT_GENERIC && kind <= VL_ANTFS_DEVICE_FR910XT &&
           kind != VL_ANTFS_DEVICE_FE_WATCH;
}
const std::vector<uint8_t> kWatchPasskey = {0x3C, 0x71, 0x0E, 0x95, 0x22, 0xD4, 0x68, 0xB7};

// The files every download of this process writes go to a folder of its own: campaigns run
// several processes at once.
void useOwnTemporaryFolder() {
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "explore-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            setenv("TMPDIR", pattern.c_str(), 1);
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The news that ends an ANT-FS session, and with it every request of the session.
bool endsSession(VLAntFSResponse r) {
    switch (r) {
        case VL_ANTFS_RESPONSE_INIT_PASS:
        case VL_ANTFS_RESPONSE_SERIAL_FAIL:
        case VL_ANTFS_RESPONSE_CONNECT_PASS:
        case VL_ANTFS_RESPONSE_DISCONNECT_PASS:
        case VL_ANTFS_RESPONSE_CONNECTION_LOST:
        case VL_ANTFS_RESPONSE_CANCEL_DONE:
            return true;
        default:
            return false;
    }
}

std::string antFSDeviceName(const VLAntFSDevice& device) {
    return "antfs:" + std::to_string(device.deviceType());
}

}  // namespace

namespace antvalues {

uint32_t libraryNowMs() {
    return DSIClock_Current().systemTimeMs();
}

std::string describe(const std::shared_ptr<VLSensorConnection>& c) {
    std::ostringstream out;
    out << "connection type " << c->sensorType() << " device " << c->deviceNumber();
    return out.str();
}

}  // namespace antvalues

void AntApplication::hardwareConnectorConnectedSensor(
    VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c) {
    world_.told("connected", c);
}

void AntApplication::hardwareConnectorDisconnectedSensor(
    VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c) {
    world_.told("disconnected", c);
}

void AntApplication::hardwareConnectorDidDiscoverDevices(
    VLHardwareConnector&, const std::vector<std::shared_ptr<VLConnectionParams>>&,
    bool searchCompleted) {
    world_.toldDiscovery(searchCompleted);
}

void AntApplication::antFileManagerDownloadFinished(VLAntFileManager& manager, bool success,
                                                    const std::optional<std::string>& path) {
    world_.toldAntFSDownload(manager, success, path);
}

void AntApplication::antFileManagerReceivedResponse(VLAntFileManager& manager,
                                                    VLAntFSResponse response) {
    world_.toldAntFSResponse(manager, response);
}

void AntApplication::antFileManagerReceivedDirectoryInfo(
    VLAntFileManager& manager, const std::shared_ptr<VLAntFSDirectory>& directory) {
    world_.toldAntFSDirectory(manager, directory);
}

void AntApplication::antFSDeviceInstanceCreated(const std::shared_ptr<VLAntFSDevice>& device,
                                                bool success) {
    world_.toldAntFSDevice(device, success);
}

void AntStage::prepare(Session&, VLHardwareConnector::Parts& parts) {
    link_ = std::make_shared<VLAntConnectorLink>();
    ant_ = VLAntControllerImpl::initWithDelegate(link_.get());
    parts.antController = ant_;
    parts.makeUSBHardwareController = [this](VLHardwareControllerDelegate* delegate,
                                             std::shared_ptr<VLAntController> a) {
        auto usb = VLHardwareController::initWithDelegate(delegate, std::move(a));
        usb->setLibOpener([this](VLANTLibResponseDelegate* d, uint8_t, uint32_t) {
            return plugged_ ? VLANTLib::initWithResponseDelegate(d, plugged_) : nullptr;
        });
        return std::static_pointer_cast<VLHardwareControllerPrivate>(usb);
    };
}

void AntStage::build(Session& session) {
    static const bool registered = [] {
        VLRegisterAntRunningAndHealthDecoders();
        return true;
    }();
    (void)registered;
    session_ = &session;
    useOwnTemporaryFolder();
    // The threads alive before the ANT side's (a sanitizer's own among them) are not waited for.
    threads_ = std::make_unique<ThreadStates>(
        ThreadStates::IgnoringThoseAlive{static_cast<long>(syscall(SYS_gettid))});
    // Each step's move of the clock wakes the waits it ends; a wait does not come back every
    // real millisecond besides, or the threads are seldom all asleep at once and every step
    // waits for them longer.
    dsi_ = std::make_unique<ManualDSIClock>(1000, std::chrono::milliseconds(20));
    // The library's sends to the radio wait on its clock, on a queue of their own, as in a
    // program: a burst is under way while the steps go on, and the clock moves under it only as
    // time passes (or as this thread waits in a library call).
    platform::scheduler::setBlockingWorkApart(true);
    blockedCallPump_ = true;
    pump_ = std::thread([this] { runPump(); });
    for (uint16_t number : kMachines) {
        const std::string name = machineName(number);
        auto machine = std::make_shared<simant::SimFitnessMachine>(
            number, libraryNowMs,
            simant::SimFitnessMachine::Personality::draw(session.personalityOf(name)));
        session.notePersonality(name, machine->personality().describe());
        machines_.emplace(number, std::move(machine));
    }
    calorimeter_ = std::make_shared<simant::SimCalorimeter>(
        kCalorimeter, libraryNowMs,
        simant::SimCalorimeter::Personality::draw(session.personalityOf(kCalorimeterName)));
    session.notePersonality(kCalorimeterName, calorimeter_->personality().describe());
    scale_ = std::make_shared<simant::SimWeightScale>(
        kScale, libraryNowMs,
        simant::SimWeightScale::Personality::draw(session.personalityOf(AntStage::kScaleName)));
    session.notePersonality(AntStage::kScaleName, scale_->personality().describe());
    for (uint16_t number : kPowerMeters) {
        const std::string name = powerMeterName(number);
        auto meter = std::make_shared<simant::SimPowerMeter>(
            number, libraryNowMs,
            simant::SimPowerMeter::Personality::draw(session.personalityOf(name)));
        session.notePersonality(name, meter->personality().describe());
        powerMeters_.emplace(number, std::move(meter));
    }
    for (uint16_t number : kHeartStraps) {
        const std::string name = heartStrapName(number);
        auto strap = std::make_shared<simant::SimHeartStrap>(
            number, libraryNowMs,
            simant::SimHeartStrap::Personality::draw(session.personalityOf(name)));
        session.notePersonality(name, strap->personality().describe());
        heartStraps_.emplace(number, std::move(strap));
    }
    sensors_ = simant::SimAntWorld::builtin().sensors;
    std::erase_if(sensors_, [](const simant::SimSensor& s) {
        return s.deviceNumber == kPowerMeter || s.deviceNumber == kHeartStrap ||
               s.deviceNumber == kCombinedSensor;
    });
    for (const auto& [number, strap] : heartStraps_)
        sensors_.push_back(strap->sensor(VLAntNetworkKey1));
    for (auto& s : sensors_)
        s.networkKey = VLAntNetworkKey1;
    for (const auto& [number, meter] : powerMeters_)
        sensors_.push_back(meter->sensor(VLAntNetworkKey1));
    // Trainers over ANT beside the power meters: meters of their own that take trainer
    // commands. The first starts with the plainest habits; the others take up habits drawn from
    // their personalities.
    for (size_t i = 0; i < kPowerTrainers.size(); ++i) {
        Trainer& trainer = trainers_[kPowerTrainers[i]];
        trainer.name = nameOf("ant-trainer", i);
        trainer.sim = std::make_shared<simant::SimPowerTrainer>(kPowerTrainers[i], libraryNowMs);
        trainer.sim->setSpindownResults(true);  // until a habit says otherwise
        sensors_.push_back(trainer.sim->sensor(VLAntNetworkKey1));
    }
    for (size_t i = 1; i < kPowerTrainers.size(); ++i) {
        Trainer& trainer = trainers_.at(kPowerTrainers[i]);
        if (const uint64_t habits = session.personalityOf(trainer.name))
            session.notePersonality(trainer.name, takeUpHabit(trainer, habits));
    }
    for (const auto& [number, machine] : machines_)
        sensors_.push_back(machine->sensor(VLAntNetworkKey1));
    sensors_.push_back(calorimeter_->sensor(VLAntNetworkKey1));
    sensors_.push_back(scale_->sensor(VLAntNetworkKey1));
    geoCache_ = std::make_shared<GeoCacheSim>(kGeoCache, libraryNowMs,
                                              session.personalityOf("ant-geocache"));
    session.notePersonality("ant-geocache", geoCache_->describe());
    sensors_.push_back(geoCache_->sensor(VLAntNetworkKey1));
    buildGlucoseMonitor(session);
    buildBikeSensors(session);
    for (uint16_t number : kFootpods) {
        const std::string name = footpodName(number);
        auto footpod = std::make_shared<simant::SimFootpod>(
            number, libraryNowMs,
            simant::SimFootpod::Personality::draw(session.personalityOf(name)));
        session.notePersonality(name, footpod->personality().describe());
        sensors_.push_back(footpod->sensor(VLAntNetworkKey1));
        footpods_.emplace(number, std::move(footpod));
    }
    // The thirds last: the devices before them keep their places, so that a draw among those in
    // reach names the same device whether the thirds came or not.
    const auto third = [thirds = thirds()](const simant::SimSensor& s) {
        return std::find(thirds.begin(), thirds.end(), s.deviceNumber) != thirds.end();
    };
    std::stable_partition(sensors_.begin(), sensors_.end(),
                          [&](const simant::SimSensor& s) { return !third(s); });
    air_ = std::make_shared<simant::SimAntAir>();
    plugStick(8);
    {
        simant::SimAntFSDevice::Profile profile;
        profile.networkKey = kVLAntFSScaleNetworkKey;
        profile.passkey = kScalePasskey;
        // Most scales of a personality take the host's time; a plain one refuses it.
        profile.takesTime = (session.personalityOf(kAntFSScaleName) >> 17) % 3 != 0;
        // Its data file is a FIT file of weighings, dated by a clock of the scale's own.
        const uint64_t p = session.personalityOf(kAntFSScaleName);
        const auto clockAndFile = AntFSScaleTruth::Personality::draw(p);
        antFSScaleTruth_ = std::make_unique<AntFSScaleTruth>(clockAndFile, platform::Clock::wallNow());
        std::vector<simant::SimAntFSDevice::File> files = {
            {1, 0x80, 1, 0x80, {0x01, 0x10, 0x20, 0x30}},
            {2, 0x80, 2, 0xC0, {0x02, 0x11, 0x21, 0x31, 0x41, 0x51}},
            {kScaleDataFile, 0x80, 9, 0xA0, antFSScaleTruth_->head()},
        };
        files.back().fit = true;
        files.back().head = antFSScaleTruth_->head().size();
        // As scales differ: most full, with room for the records they hold only (a new
        // weighing takes the oldest one's place), some weighed now and then while a host is
        // linked.
        if (p) {
            const size_t records = (p >> 1) % 3 ? 3 : 0;
            if (records)
                files.back().capacity = files.back().head + records * antFSScaleTruth_->recordSize();
            static constexpr uint32_t kEvery[] = {0, 7000, 20000};
            antFSScaleWeighsEveryMs_ = kEvery[(p >> 2) % std::size(kEvery)];
            session.notePersonality(
                kAntFSScaleName,
                (records ? "holds " + std::to_string(records) + " records"
                         : std::string("holds every record")) +
                    (antFSScaleWeighsEveryMs_
                         ? ", weighed every " + std::to_string(antFSScaleWeighsEveryMs_ / 1000) +
                               " s"
                         : std::string()) +
                    ", " + clockAndFile.describe() +
                    (profile.takesTime ? ", takes the host's time" : ", refuses the host's time"));
        }
        for (int i = 0; i < 3; ++i) {
            const auto record = antFSScaleTruth_->weigh(platform::Clock::wallNow());
            files.back().data.insert(files.back().data.end(), record.begin(), record.end());
        }
        antFSScale_ = std::make_unique<simant::SimAntFSDevice>(air_, profile, std::move(files));
        antFSScale_->start();
    }
    buildFitWatch(session);

    connector_ = session.connector();
    link_->setConnector(connector_);
    app_ = std::make_shared<AntApplication>(*this);
    session.setTimeDriver([this](platform::Duration d) {
        pass(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    });
    start();
}

std::vector<Stage::Device> AntStage::devices() const {
    std::vector<Device> all;
    for (uint16_t number : kWorldDevices)
        all.push_back({"ant:" + std::to_string(number), ""});
    // The others of the kinds the world holds several of (the thirds once in reach).
    for (const Kinds& several : kSeveralOfAKind)
        all.push_back({"ant:" + std::to_string(several[1].device), ""});
    if (thirdsInReach_)
        for (uint16_t number : thirds())
            all.push_back({"ant:" + std::to_string(number), ""});
    return all;
}

void AntStage::disconnect(Session&, const std::string& device) {
    for (size_t i = 0; i < connections_.size(); ++i)
        if ("ant:" + std::to_string(connections_[i].connection->deviceNumber()) == device)
            askDisconnect(i);
}

void AntStage::reconnect(Session&, const std::string& device) {
    // The request by number that reaches the device: the rider's sensors are asked under the
    // speed-and-cadence kind, the others of a kind under the first's.
    for (uint64_t index : {0, 1, 3})
        for (uint64_t i = 0; i < std::size(kKinds); ++i)
            for (uint64_t r = 0; r < std::size(kRiderKinds); ++r) {
                const uint64_t arg = (index << 24) | (r << 12) | (2u << 4) | i;
                const Kind& kind = kindOf(arg, deviceIndex(arg));
                if (kind.device && "ant:" + std::to_string(kind.device) == device) {
                    askSensorConnection(arg);
                    return;
                }
            }
}

void AntStage::breach(const char* rule, const std::string& subject, const std::string& detail) {
    session_->ledger().breach(rule, subject, detail);
}

std::string AntStage::subjectOf(const std::shared_ptr<VLSensorConnection>& c) {
    for (const Kind& kind : kKinds)
        if (kind.type == c->sensorType())
            return std::string("ant-") + kind.name;
    for (const Kind& kind : kRiderKinds)
        if (kind.type == c->sensorType())
            return std::string("ant-") + kind.name;
    return "ant-" + std::to_string(c->sensorType());
}

AntStage::~AntStage() {
    if (!session_)
        return;
    session_->setTimeDriver(nullptr);
    joinSecondThread();
    for (auto& device : antFSDevices_)
        connector_->releaseAntFSDevice(device);
    {
        std::lock_guard<std::mutex> lock(antFSDevicesMutex_);
        antFSDevices_.clear();
    }
    pass(200);
    if (auto controller = connector_->currentAntHardwareController())
        controller->closeSession();
    platform::scheduler::runUntilIdle();
    connections_.clear();
    link_->setConnector(nullptr);
    platform::scheduler::runUntilIdle();
    watchHost_.reset();
    antFSScale_.reset();
    fitWatch_.reset();
    plugged_ = nullptr;
    sticks_.clear();
    pumpStop_ = true;
    if (pump_.joinable())
        pump_.join();
    platform::scheduler::setBlockingWorkApart(false);
    // The library clock outlives this stage: the connector's ANT bridge may still run a radio
    // of its own on it until the connector is gone.
    session_->keepToTheEnd(std::shared_ptr<ManualDSIClock>(std::move(dsi_)));
    zone_.reset();
}

void AntStage::takeScaleTimesSet() {
    if (!antFSScale_)
        return;
    for (uint32_t fitTime : antFSScale_->takeTimesSet()) {
        // The host sends its time as it asks: the scale takes it a transfer later, seconds at
        // most, never before.
        const auto now = platform::Clock::wallNow();
        const int64_t fitNow =
            std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count() - 631065600;
        constexpr int64_t kTransferSlack = 30;
        if (fitTime > fitNow + 1 || fitTime + kTransferSlack < fitNow)
            reportUntrue(*session_, "antfs", kAntFSScaleName,
                         "the host set the scale's clock to " + std::to_string(fitTime) +
                             " (FIT seconds), the time was " + std::to_string(fitNow));
        antFSScaleTruth_->setClock(fitTime, now);
    }
}

void AntStage::buildFitWatch(Session& session) {
    // The host's zone, which the watch keeps its local time in: the library reads a ride's
    // local time stamp in it.
    const uint64_t p = session.personalityOf(kFitWatchName);
    const auto personality = FitWatchTruth::Personality::draw(p);
    if (p) {
        zone_ = std::make_unique<platform::ScopedTimeZone>(
            platform::TimeZone::fixed(personality.zoneSeconds));
        session.notePersonality(kFitWatchName, personality.describe());
    }
    fitWatchTruth_ = std::make_unique<FitWatchTruth>(personality, platform::Clock::wallNow());
}

void AntStage::bringFitWatch() {
    // The watch comes into reach once the application looks for a FIT device: a beacon on the
    // air costs every step of the world's time, which scripts without one need not pay.
    if (fitWatch_)
        return;
    simant::SimAntFSDevice::Profile profile;
    profile.networkKey = kVLAntFSFitNetworkKey;
    profile.passkey = kWatchPasskey;
    profile.beaconFrequency = 50;  // where a host searches for FIT devices
    profile.linkPeriod = 4;        // 8 Hz
    profile.deviceType = 0x57;
    profile.manufacturer = 255;
    profile.serialNumber = 0x57A7C0DE;
    std::vector<simant::SimAntFSDevice::File> files;
    for (const auto& f : fitWatchTruth_->files()) {
        simant::SimAntFSDevice::File file;
        file.index = f.index;
        file.subType = f.subType;
        file.flags = 0x80;  // readable
        file.data = f.body;
        file.date = f.listedDate;
        file.fit = true;
        files.push_back(std::move(file));
    }
    fitWatch_ = std::make_unique<simant::SimAntFSDevice>(air_, profile, std::move(files));
    fitWatch_->start();
}

void AntStage::plugStick(uint8_t channels) {
    auto chip = std::make_shared<simant::SimAntChip>(channels);
    chip->joinAir(air_);
    for (const auto& s : sensors_)
        chip->addSensor(s);
    for (uint16_t number : quiet_)
        chip->setInReach(number, false);
    if (!thirdsInReach_)
        for (uint16_t number : thirds())
            chip->setInReach(number, false);
    sticks_.push_back(std::make_unique<simant::SimAntPort>(chip));
    plugged_ = sticks_.back().get();
    pulled_ = false;
    airFailing_ = false;
}

double AntStage::now() const {
    return platform::Clock::referenceDateNow();
}

void AntStage::noteThreads(bool idle) {
    const double t = now();
    if (idle) {
        if (busyNow_)
            busy_.push_back({lastIdle_, t});
        busyNow_ = false;
        lastIdle_ = t;
    } else {
        busyNow_ = true;
    }
}

double AntStage::sentFrom(double t) const {
    double from = t - kTimeSlack - 0.3;
    // A value dated within a busy span (or at its end, when the threads caught up) may be of
    // any page sent since the span began.
    const auto within = [&](double spanFrom, double spanTo) {
        if (t > spanFrom && t <= spanTo + kTimeSlack)
            from = std::min(from, spanFrom - kTimeSlack - 0.3);
    };
    for (const auto& span : busy_)
        within(span.from, span.to);
    if (busyNow_)
        within(lastIdle_, 1e300);
    return from;
}

void AntStage::runPump() {
    ThreadStates threads;
    const long self = syscall(SYS_gettid);
    while (!pumpStop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (blockedCallPump_ && threads.othersAsleep(self) && blockedCallPump_) {
            dsi_->advance(kStepMs);
            pumpedMs_ += kStepMs;
        }
    }
}

void AntStage::pass(uint32_t ms) {
    const long self = syscall(SYS_gettid);
    // The scheduler's clock first catches up with what the ANT clock moved meanwhile.
    for (uint32_t behind = pumpedMs_.exchange(0); behind > 0;) {
        const uint32_t step = std::min(behind, kStepMs);
        platform::scheduler::runUntilIdle();
        platform::scheduler::advance(std::chrono::milliseconds(step));
        behind -= step;
    }
    for (uint32_t t = 0; t < ms; t += kStepMs) {
        const auto giveUp = std::chrono::steady_clock::now() + kThreadsGiveUp;
        while (true) {
            platform::scheduler::runUntilIdle();
            if (threads_->othersAsleep(self)) {
                noteThreads(true);
                break;
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                noteThreads(false);
                break;
            }
            std::this_thread::yield();
        }
        platform::scheduler::runUntilIdle();
        dsi_->advance(kStepMs);
        platform::scheduler::advance(std::chrono::milliseconds(kStepMs));
        passed_ += kStepMs;
        takeScaleTimesSet();
        if (antFSScale_ && antFSScaleWeighsEveryMs_ && passed_ % antFSScaleWeighsEveryMs_ == 0)
            antFSScale_->append(kScaleDataFile, antFSScaleTruth_->weigh(platform::Clock::wallNow()));
        if (passed_ % kCheckEveryMs == 0)
            check();
    }
}

bool AntStage::start() {
    if (!connector_->openUSBSession(57600))
        return false;
    for (int i = 0; i < 400 && !connector_->isMeltraConnected(); ++i)
        pass(kStepMs);
    return connector_->isMeltraConnected();
}

simant::SimLiveDevice* AntStage::liveDevice(uint16_t deviceNumber) const {
    if (auto machine = machines_.find(deviceNumber); machine != machines_.end())
        return machine->second.get();
    if (deviceNumber == kCalorimeter)
        return calorimeter_.get();
    if (deviceNumber == kScale)
        return scale_.get();
    if (auto meter = powerMeters_.find(deviceNumber); meter != powerMeters_.end())
        return meter->second.get();
    if (auto strap = heartStraps_.find(deviceNumber); strap != heartStraps_.end())
        return strap->second.get();
    if (auto bike = bikeSensors_.find(deviceNumber); bike != bikeSensors_.end())
        return bike->second.get();
    if (auto footpod = footpods_.find(deviceNumber); footpod != footpods_.end())
        return footpod->second.get();
    if (auto trainer = trainers_.find(deviceNumber); trainer != trainers_.end())
        return trainer->second.sim.get();
    if (deviceNumber == kGlucoseMonitorNumber)
        return glucose_.get();
    return nullptr;
}

AntStage::AskedConnection* AntStage::find(const std::shared_ptr<VLSensorConnection>& c) {
    for (auto& asked : connections_)
        if (asked.connection == c)
            return &asked;
    return nullptr;
}

void AntStage::toldAfterEnd(const std::shared_ptr<VLSensorConnection>& c,
                            const std::string& surface, const std::string& what) {
    const AskedConnection* asked = c ? find(c) : nullptr;
    if (asked && asked->ended())
        breach(rule::kToldAfterEnd, surface, describe(c) + " told " + what + " after its end");
}

// ---- Requests ---------------------------------------------------------------------------

void AntStage::askSensorConnection(uint64_t arg) {
    const Kind& kind = kindOf(arg, deviceIndex(arg));
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(kind.type);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    params->setSearchTimeout(static_cast<uint16_t>((arg >> 8) % 3 == 0 ? 0 : 10));
    switch ((arg >> 4) % 8) {
        case 0:
        case 1:  // a wildcard
            break;
        case 7:  // malformed: no type
            params->setSensorType(VL_SENSORTYPE_NONE);
            break;
        default: {  // the world's device, or one that is not there
            auto d = std::make_shared<VLDeviceParams>();
            d->setDeviceNumber((arg >> 4) % 8 != 6 && kind.device ? kind.device : 991);
            d->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
            params->setDevice(1, d);
            break;
        }
    }
    VLError error;
    auto c = connector_->requestSensorConnection(params, 0, &error);
    if (!c)
        return;
    if (AskedConnection* known = find(c)) {
        // The connector hands out a connection it already holds for the same device.
        if (known->ended())
            breach(rule::kToldAfterEnd, "ant.connect",
                   describe(c) + ": a connection that ended was handed out");
        return;
    }
    AskedConnection asked;
    asked.connection = c;
    connections_.push_back(asked);
    markStarted(c);
}

void AntStage::markStarted(const std::shared_ptr<VLSensorConnection>& c) {
    // A connection by number is that device's; one of any device of its type may find each.
    if (c->deviceNumber()) {
        markStarted(c->deviceNumber());
        return;
    }
    for (const auto& kind : kKinds)
        if (kind.type == c->sensorType() && kind.device)
            markStarted(kind.device);
    for (const auto& kind : kRiderKinds)
        if (kind.type == c->sensorType())
            markStarted(kind.device);
    for (const Kinds& several : kSeveralOfAKind)
        for (const Kind& kind : several)
            if (kind.type == c->sensorType())
                markStarted(kind.device);
    if (c->sensorType() == VL_SENSORTYPE_GEO_CACHE)
        markStarted(kGeoCache);
}

void AntStage::markStarted(uint16_t deviceNumber) {
    std::lock_guard<std::mutex> lock(endsMutex_);
    ended_.erase(deviceNumber);
}

std::vector<uint64_t> AntStage::hostDataMarks() const {
    std::vector<uint64_t> marks;
    for (const auto& stick : sticks_)
        marks.push_back(stick->chip().hostDataSequence());
    return marks;
}

uint16_t AntStage::deviceOf(AskedConnection& asked) {
    if (const uint16_t now = asked.connection->deviceNumber())
        asked.deviceNumber = now;
    return asked.deviceNumber;
}

void AntStage::markEnded(uint16_t deviceNumber, const std::string& how,
                         std::optional<std::vector<uint64_t>> marks) {
    if (deviceNumber == 0 && how.rfind("ANT-FS", 0) != 0)
        return;
    // Another connection the application still holds to the device goes on.
    if (deviceNumber != kAntFSDevice)
        for (const auto& asked : connections_)
            if (asked.connection->deviceNumber() == deviceNumber && !asked.ended())
                return;
    if (!marks)
        marks = hostDataMarks();
    std::lock_guard<std::mutex> lock(endsMutex_);
    ended_.try_emplace(deviceNumber, DeviceEnd{std::move(*marks), how});
}

void AntStage::checkHostData() {
    hostDataSeen_.resize(sticks_.size(), 0);
    for (size_t i = 0; i < sticks_.size(); ++i) {
        for (const auto& d : sticks_[i]->chip().hostData()) {
            if (d.sequence < hostDataSeen_[i])
                continue;
            hostDataSeen_[i] = d.sequence + 1;
            judgeTrainerSettingSent(d);
            const uint16_t device = d.toOtherChip ? kAntFSDevice : d.deviceNumber;
            // Ending an ANT-FS session is the host's disconnect command to the device.
            if (d.toOtherChip && d.payload.size() >= 2 && d.payload[0] == 0x44 &&
                d.payload[1] == 0x03)
                continue;
            std::string how;
            {
                std::lock_guard<std::mutex> lock(endsMutex_);
                auto it = ended_.find(device);
                if (it == ended_.end() ||
                    (i < it->second.sequences.size() && d.sequence < it->second.sequences[i]))
                    continue;
                how = it->second.how;
            }
            char hex[4];
            std::string bytes;
            for (uint8_t b : d.payload) {
                std::snprintf(hex, sizeof hex, "%02X ", b);
                bytes += hex;
            }
            const std::string name =
                device == kAntFSDevice ? std::string("the ANT-FS device")
                                       : "ant:" + std::to_string(device);
            breach(rule::kWriteAfterEnd, device == kAntFSDevice ? "antfs" : "ant.connect",
                   name + " was sent " + bytes + "(message " + std::to_string(d.messageId) +
                       (d.channelOpen ? "" : ", on its channel closed since") + ") after " +
                       how);
        }
    }
}

void AntStage::askDisconnect(uint64_t arg) {
    if (connections_.empty())
        return;
    AskedConnection& asked = connections_[arg % connections_.size()];
    // An answer of its device on its way is lost with it.
    trainerAnswerMayBeLost(deviceOf(asked));
    if (asked.disconnectedNews > 0)
        return;
    // What the host sent before the application ended it is not after the end; whatever the
    // library sends from the call on is. The connection names no device once it ended.
    const uint16_t device = deviceOf(asked);
    auto marks = hostDataMarks();
    asked.connection->disconnect();
    if (!asked.disconnectAsked) {
        asked.disconnectAsked = true;
        asked.disconnectAskedAt = now();
    }
    markEnded(device, "the application disconnected", std::move(marks));
}

void AntStage::askDiscovery(uint64_t arg) {
    static constexpr double kTimeouts[] = {0, 4.9, 5, 10, 60, 61};
    const double timeout = kTimeouts[arg % std::size(kTimeouts)];
    const int32_t mask = (arg >> 8) % 2 ? 0xFFFF : (1 << 1);
    const VLNetworkType network =
        (arg >> 12) % 5 == 0 ? VL_NETWORKTYPE_SUUNTO : VL_NETWORKTYPE_ANTPLUS;
    if (!connector_->discoverDevicesOfType(mask, network, timeout))
        return;
    // A newer discovery on the network replaces one still running, which then ends untold.
    for (auto& d : discoveries_)
        if (d.network == network)
            d.answered = true;
    discoveries_.push_back({now() + std::clamp(timeout, 5.0, 60.0) + 10.0, network});
}

void AntStage::askResetConnections(uint64_t) {
    trainerAnswerMayBeLost(kEveryTrainer);
    connector_->resetConnections();
}

void AntStage::askResetAllSensorData(uint64_t) {
    trainerAnswerMayBeLost(kEveryTrainer);
    connector_->resetAllSensorData();
}

void AntStage::askAntFSDevice(uint64_t arg) {
    // Mostly the kind of the world's ANT-FS device (a scale), then others and kinds there are
    // not.
    static constexpr int32_t kKindsAsked[] = {0, 0, 0, 0, 1, 2, 3, 9, 9, -1, 11};
    const int32_t kind = kKindsAsked[arg % std::size(kKindsAsked)];
    if (isFitKind(kind))
        bringFitWatch();
    VLAntFSDeviceDelegate* delegate = (arg >> 8) % 7 == 0 ? nullptr : app_.get();
    // An ANT-FS link takes the radio: the connections are reset for it, and an answer on its
    // way is lost with them.
    trainerAnswerMayBeLost(kEveryTrainer);
    std::lock_guard<std::mutex> lock(antFSMutex_);
    if (connector_->requestAntFSDevice(kind, delegate)) {
        ++antFSAsked_;
        antFSDeadline_ = now() + 30;
    }
}

void AntStage::askReleaseAntFSDevice(uint64_t arg) {
    if (antFSDevices_.empty() || arg % 5 == 0) {
        if (connector_->releaseAntFSDevice(nullptr))
            breach(rule::kNoChanged, "antfs", "a release of no device was taken");
        return;
    }
    const auto& device = antFSDevices_[arg % antFSDevices_.size()];
    if ((arg >> 24) % 3 == 0 && plugged_)
        releaseAntFSAsTheHostWrites(device);
    else
        releaseAntFS(device);
}

namespace {

// A message the host writes to an ANT-FS device it links with: its session request (an
// acknowledged page 70 asking for the link), or one of its commands (the link, the
// authentication, a transfer, an erase, ...), the disconnect aside. `m` is the message's id
// followed by its data, the channel first.
bool isAntFSHostCommand(const simant::Bytes& m) {
    if (m.size() < 10 || m[0] != 0x4F)
        return false;
    const bool command = m[2] == 0x44 && m[3] != 0x03 && m[3] < 0x80;
    const bool sessionRequest = m[2] == 0x46 && m[8] == 0x43;
    return command || sessionRequest;
}

}  // namespace

void AntStage::releaseAntFSAsTheHostWrites(const std::shared_ptr<VLAntFSDevice>& device) {
    // An application gives a device back at any instant of the link's work, as a user's click
    // lands: here just as the host writes the device a command of its link (on the writing
    // thread, before the host goes on), or after a few seconds if it writes none.
    struct Moment {
        std::atomic<bool> came{false};
        std::promise<void> released;
    };
    auto moment = std::make_shared<Moment>();
    simant::SimAntChip& chip = plugged_->chip();
    chip.onHostMessage([this, device, moment](const simant::Bytes& m) {
        if (!isAntFSHostCommand(m) || moment->came.exchange(true))
            return;
        releaseAntFS(device);
        moment->released.set_value();
    });
    constexpr uint32_t kWaitMs = 6000;
    passWhile(kWaitMs, [&] { return !moment->came; });
    chip.onHostMessage({});
    if (!moment->came.exchange(true)) {
        releaseAntFS(device);
        return;
    }
    // The give-back runs on the host's writing thread; the world goes on once it is done.
    if (moment->released.get_future().wait_for(std::chrono::seconds(10)) !=
        std::future_status::ready)
        breach(rule::kHang, "antfs", "a give-back as the host wrote to the device never returned");
}

void AntStage::askAntFSConnect(uint64_t arg) {
    if (antFSDevices_.empty())
        return;
    auto manager =
        std::dynamic_pointer_cast<VLAntFileManager>(antFSDeviceFor(arg));
    if (!manager)
        return;
    static const uint8_t kWrongPasskey[] = {9, 9, 9, 9, 9, 9, 9, 9};
    switch ((arg >> 8) % 6) {
        case 0:
            manager->connectToDevice(nullptr, 0);
            break;
        case 1:
        case 3:
        case 4: {
            // The passkey of the world's device of the kind.
            const auto& passkey =
                std::dynamic_pointer_cast<VLFitDeviceManager>(manager) ? kWatchPasskey : kScalePasskey;
            manager->connectToDevice(passkey.data(), static_cast<uint8_t>(passkey.size()));
            break;
        }
        case 2:
            askedOfManager(*manager, "antfs.directory", FileRequest::Directory,
                           manager->requestDirectoryInfo());
            break;
        default:
            if ((arg >> 12) % 3 == 0)
                manager->connectToDevice(kWrongPasskey, sizeof kWrongPasskey);
            else
                manager->disconnectDevice();
            break;
    }
}

std::shared_ptr<VLAntFSDevice> AntStage::antFSDeviceFor(uint64_t arg) const {
    // Mostly the device the application holds now; sometimes any it was given, one given back
    // among them.
    if ((arg >> 28) % 4 != 0)
        for (auto it = antFSDevices_.rbegin(); it != antFSDevices_.rend(); ++it)
            if (!(*it)->isGivenBack())
                return *it;
    return antFSDevices_[arg % antFSDevices_.size()];
}

void AntStage::askAntFSFile(uint64_t arg) {
    if (antFSDevices_.empty())
        return;
    auto manager =
        std::dynamic_pointer_cast<VLAntFileManager>(antFSDeviceFor(arg));
    if (!manager)
        return;
    // Mostly the scale's data file whole, as an application fetches it before it erases it;
    // else files the scale lists, the directory itself, and files it has not; whole, in part,
    // or more than there is.
    static constexpr uint16_t kIndexes[] = {kScaleDataFile, kScaleDataFile, 1, 2, 0, 9, 0xFFFF};
    static constexpr uint32_t kSizes[] = {0, 0, 8, 16, 1, 0xFFFFFFFF};
    const bool dataFileWhole = (arg >> 24) % 2 == 0;
    if (dataFileWhole && std::dynamic_pointer_cast<VLFitDeviceManager>(manager)) {
        // Of a FIT device, a ride, as an application reads one.
        fetchRideAsAnApplication(*manager, arg);
        return;
    }
    if (dataFileWhole && (arg >> 32) % 2 == 0) {
        // The application fetches from a device of the scale's kind it holds, if it has one.
        for (auto it = antFSDevices_.rbegin(); it != antFSDevices_.rend(); ++it)
            if (auto scale = std::dynamic_pointer_cast<VLAntFileManager>(*it);
                scale && !scale->isGivenBack() && scale->deviceType() == kScaleKind) {
                fetchDataFileAsAnApplication(*scale);
                return;
            }
    }
    const uint16_t index = dataFileWhole ? kScaleDataFile : kIndexes[(arg >> 8) % std::size(kIndexes)];
    const uint32_t size = dataFileWhole ? 0 : kSizes[(arg >> 12) % std::size(kSizes)];
    if ((arg >> 16) % 6 == 0) {
        // The passkey kept for the device: the right one, none, or one longer than any.
        static const std::vector<uint8_t> kLong(255, 0x42);
        switch ((arg >> 20) % 3) {
            case 0:
                manager->setDevicePasskey(kScalePasskey.data(),
                                          static_cast<uint8_t>(kScalePasskey.size()));
                break;
            case 1:
                manager->setDevicePasskey(nullptr, 4);
                break;
            default:
                manager->setDevicePasskey(kLong.data(), static_cast<uint8_t>(kLong.size()));
                break;
        }
        return;
    }
    askedOfManager(*manager, "antfs.file", FileRequest::File, manager->requestFile(index, size));
}

void AntStage::fetchDataFileAsAnApplication(VLAntFileManager& manager) {
    auto authenticated = [&] {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        return antFSAuthenticated_.count(&manager) > 0;
    };
    // Bounded as an application's patience: the search and the session take seconds.
    constexpr uint32_t kSessionWaitMs = 45000, kFileWaitMs = 30000;
    if (!authenticated()) {
        manager.connectToDevice(kScalePasskey.data(), static_cast<uint8_t>(kScalePasskey.size()));
        passWhile(kSessionWaitMs, [&] { return !authenticated(); });
    }
    askedOfManager(manager, "antfs.file", FileRequest::File, manager.requestFile(kScaleDataFile, 0));
    auto fileOpen = [&] {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        return openFileRequests_.count(&manager) > 0;
    };
    passWhile(kFileWaitMs, fileOpen);
}

void AntStage::fetchRideAsAnApplication(VLAntFileManager& manager, uint64_t arg) {
    auto authenticated = [&] {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        return antFSAuthenticated_.count(&manager) > 0;
    };
    auto open = [&] {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        return openFileRequests_.count(&manager) > 0;
    };
    constexpr uint32_t kSessionWaitMs = 45000, kFileWaitMs = 30000;
    if (!authenticated()) {
        manager.connectToDevice(kWatchPasskey.data(), static_cast<uint8_t>(kWatchPasskey.size()));
        passWhile(kSessionWaitMs, [&] { return !authenticated(); });
    }
    // The listing first, as an application learns of the rides (and the device's settings
    // with it), unless a read of it is asked already.
    if (!open()) {
        askedOfManager(manager, "antfs.directory", FileRequest::Directory,
                       manager.requestDirectoryInfo());
        passWhile(kFileWaitMs, open);
    }
    std::vector<uint16_t> rides;
    for (const auto& f : fitWatchTruth_->files())
        if (f.subType == 4)
            rides.push_back(f.index);
    const uint16_t ride = rides[(arg >> 40) % rides.size()];
    askedOfManager(manager, "antfs.file", FileRequest::File, manager.requestFile(ride, 0));
    {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        // The file request just taken is the last of the manager's (they are kept in order).
        auto [first, last] = openFileRequests_.equal_range(&manager);
        for (auto it = last; it != first;)
            if ((--it)->second.kind == FileRequest::File) {
                it->second.wholeFile = ride;
                break;
            }
    }
    passWhile(kFileWaitMs, open);
}

void AntStage::passWhile(uint32_t ms, const std::function<bool()>& more) {
    constexpr uint32_t kStepMs = 250;
    for (uint32_t waited = 0; waited < ms && more(); waited += kStepMs)
        pass(kStepMs);
}

void AntStage::askAntFSTime(uint64_t arg) {
    if (antFSDevices_.empty())
        return;
    auto manager =
        std::dynamic_pointer_cast<VLAntFileManager>(antFSDeviceFor(arg));
    if (manager)
        askedOfManager(*manager, "antfs.time", FileRequest::Time, manager->setDeviceTime());
}

void AntStage::askAntFSErase(uint64_t arg) {
    if (antFSDevices_.empty())
        return;
    auto manager =
        std::dynamic_pointer_cast<VLDataFileManager>(antFSDeviceFor(arg));
    if (!manager)
        return;
    askedOfManager(*manager, "antfs.erase", FileRequest::Erase, manager->eraseDeviceData());
}

void AntStage::askAntFSClientFile(uint64_t arg) {
    // A FIT file the client offers: one that is there, one that is not, one that is no FIT file.
    static const std::string kPaths[] = {"/nonexistent/activity.fit", "/dev/null", ""};
    for (auto& device : antFSDevices_)
        if (auto client = std::dynamic_pointer_cast<VLAntFSClientBase>(device))
            client->addFITFile(kPaths[arg % std::size(kPaths)]);
}

void AntStage::askedOfManager(VLAntFileManager& manager, const char* surface, FileRequest kind,
                              bool yes) {
    // A transfer over the ANT-FS link takes seconds; a minute is plenty for any of them.
    const auto token = session_->ledger().asked(surface, antFSDeviceName(manager), yes,
                                                std::chrono::seconds(60));
    if (!yes)
        return;
    std::lock_guard<std::mutex> lock(antFSMutex_);
    const bool behind = openFileRequests_.count(&manager) > 0;
    openFileRequests_.emplace(&manager, OpenFileRequest{token, kind, surface, behind});
}

void AntStage::endManagerRequest(VLAntFileManager& manager, Outcome outcome,
                                 const std::string& what, bool (*ends)(FileRequest)) {
    std::vector<Ledger::Token> tokens;
    const char* overtook = nullptr;  // the surface of a request told ended before an earlier one
    {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        // A request's own end ends it alone; the end of the session ends every one.
        const bool endsEvery = ends(FileRequest::Directory) && ends(FileRequest::File) &&
                               ends(FileRequest::Time) && ends(FileRequest::Erase);
        bool earlierOpen = false;
        auto [it, last] = openFileRequests_.equal_range(&manager);
        while (it != last) {
            if (!ends(it->second.kind)) {
                earlierOpen = true;
                ++it;
                continue;
            }
            // One taken behind another is told after it: the link ended that one first.
            if (it->second.behind && earlierOpen)
                overtook = it->second.surface;
            tokens.push_back(it->second.token);
            it = openFileRequests_.erase(it);
            if (!endsEvery)
                break;
        }
    }
    if (overtook)
        breach(rule::kSecondAnswer, overtook,
               "a file manager took a request while another of it was running (its end was "
               "told before the earlier one's)");
    for (const auto& token : tokens)
        session_->ledger().answered(token, outcome, what);
}

void AntStage::releaseAntFS(const std::shared_ptr<VLAntFSDevice>& device) {
    // The watch the application holds lets go of its beacon (one given back before has none).
    const bool heldWatchGoes = device && device == heldWatch();
    connector_->releaseAntFSDevice(device);
    if (heldWatchGoes)
        watchLetGo();
    bool noneHeld;
    {
        std::lock_guard<std::mutex> lock(antFSDevicesMutex_);
        heldAntFS_.erase(device.get());
        noneHeld = heldAntFS_.empty();
    }
    if (noneHeld)
        markEnded(kAntFSDevice, "ANT-FS: every device the application held was given back");
    std::vector<Ledger::Token> tokens;
    {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        auto [first, last] = openFileRequests_.equal_range(device.get());
        for (auto it = first; it != last; ++it)
            tokens.push_back(it->second.token);
        openFileRequests_.erase(first, last);
    }
    for (const auto& token : tokens)
        session_->ledger().answered(token, Outcome::Cancelled, "the device was given back");
}

void AntStage::askAntFSClientStart(uint64_t arg) {
    for (auto& device : antFSDevices_) {
        auto client = std::dynamic_pointer_cast<VLAntFSClientBase>(device);
        if (!client)
            continue;
        if (arg % 3 == 2)
            watchClosed(client->closeBeacon());
        else if (client->startAntFSClient())
            watchOpened(client->openBeacon(), client->isGivenBack());
    }
}

void AntStage::askEnableBridge(uint64_t arg) {
    connector_->enableAntBridge(arg % 2 == 0);
}

AntStage::AskedConnection* AntStage::connectionOfType(
    VLSensorType type, const std::shared_ptr<VLConnectionParams>& params, uint64_t arg) {
    AskedConnection* living = nullptr;
    AskedConnection* ended = nullptr;
    for (auto& asked : connections_) {
        if (asked.connection->sensorType() != type)
            continue;
        // Ended: told so, or ended by the application and still being taken down (a request
        // asked then is one the library must not carry to the device either).
        if (asked.ended())
            ended = &asked;
        else
            living = &asked;
    }
    if (ended && (arg >> 40) % 4 == 0)
        return ended;
    if (living)
        return living;
    VLError error;
    auto c = connector_->requestSensorConnection(params, 0, &error);
    if (!c)
        return nullptr;
    if (AskedConnection* known = find(c))
        return known;
    AskedConnection asked;
    asked.connection = c;
    connections_.push_back(asked);
    markStarted(c);
    return &connections_.back();
}

void AntStage::askGeoCachePIN(uint64_t arg) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_GEO_CACHE);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    if (arg % 2) {  // the world's cache by its number, or any cache
        auto d = std::make_shared<VLDeviceParams>();
        d->setDeviceNumber(kGeoCache);
        d->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
        params->setDevice(1, d);
    }
    AskedConnection* asked = connectionOfType(VL_SENSORTYPE_GEO_CACHE, params, arg);
    if (!asked)
        return;
    auto cache = std::dynamic_pointer_cast<VLGeoCacheConnection>(asked->connection);
    if (!cache)
        return;
    if (cache->requestPIN() && asked->disconnectedNews > 0)
        breach(rule::kWrongAnswer, "ant.geocache.requestPIN",
               describe(cache) + ": a PIN asked of an ended connection answered YES");
}

void AntStage::askTimedDiscovery(uint64_t arg) {
    if (arg % 3 != 0) {
        // Mostly the type of a sensor of the world; any type (0); a type no sensor has.
        VLSensorType type = 0;
        if ((arg >> 8) % 6 == 1)
            type = VL_SENSORTYPE_BLOOD_PRESSURE;
        else if ((arg >> 8) % 6 != 0 && !sensors_.empty())
            type = VLAntDevice::sensorTypeFromDeviceType(
                sensors_[(arg >> 16) % sensorsThere()].deviceType);
        static constexpr uint16_t kSeconds[] = {0, 1, 2, 5, 30};
        const uint16_t seconds = kSeconds[(arg >> 24) % std::size(kSeconds)];
        if (ant_->discoverDevicesOfType(type, seconds)) {
            std::lock_guard<std::mutex> lock(timedDiscoveryMutex_);
            timedDiscoveryType_ = type;
        }
        return;
    }
    const auto heard = ant_->cancelDeviceDiscovery();
    std::optional<VLSensorType> asked;
    {
        std::lock_guard<std::mutex> lock(timedDiscoveryMutex_);
        asked = std::exchange(timedDiscoveryType_, std::nullopt);
    }
    if (!heard)
        return;
    for (const auto& d : *heard) {
        if (!d)
            continue;
        const auto sensor = std::find_if(sensors_.begin(), sensors_.end(), [&](const auto& s) {
            return s.deviceNumber == d->usDeviceId() && s.deviceType == d->ucDeviceType();
        });
        char what[160];
        if (sensor == sensors_.end()) {
            std::snprintf(what, sizeof what,
                          "device %u of ANT+ type %u answered as heard; the world has none such",
                          unsigned{d->usDeviceId()}, unsigned{d->ucDeviceType()});
            breach(rule::kForeignValue, "ant.timedDiscovery", what);
        } else if (asked && *asked != 0 && d->sensorType() != *asked) {
            std::snprintf(what, sizeof what,
                          "device %u (sensor type %d) answered by a discovery of sensor type %d",
                          unsigned{d->usDeviceId()}, int(d->sensorType()), int(*asked));
            breach(rule::kForeignValue, "ant.timedDiscovery", what);
        }
    }
}

void AntStage::askAdvancedMode(uint64_t arg) {
    struct Receiver : VLAntReceiverDelegate {
        void antMessageReceived(const std::array<uint8_t, 16>&) override {}
    };
    static Receiver receiver;
    if (arg % 2) {
        const bool given = (arg >> 8) % 3 != 0;
        const bool yes = ant_->initializeAdvancedMode(given ? &receiver : nullptr);
        if (yes != given)
            breach(rule::kWrongAnswer, "ant.advancedMode",
                   std::string("advanced mode ") + (yes ? "taken (YES)" : "refused (NO)") +
                       (given ? " with a receiver" : " with none"));
        // The application leaves it at once: the radio's messages go their usual ways.
        ant_->initializeAdvancedMode(nullptr);
        return;
    }
    // A request for a channel's status, whole; or none at all.
    static const uint8_t kStatusRequest[] = {2, 0x4D, 0x07, 0x52};
    const bool none = (arg >> 8) % 5 == 0;
    simant::SimAntPort* stick = pulled_ ? nullptr : plugged_;
    const simant::Bytes sent(kStatusRequest + 1, kStatusRequest + std::size(kStatusRequest));
    auto count = [&](const std::vector<simant::Bytes>& messages) {
        return std::count(messages.begin(), messages.end(), sent);
    };
    const auto before = stick ? count(stick->chip().hostMessages()) : 0;
    const bool yes = ant_->sendAntMessage(none ? nullptr : kStatusRequest);
    if (yes && none)
        breach(rule::kWrongAnswer, "ant.advancedMode", "a raw message of none taken (YES)");
    if (!yes || none || !stick)
        return;
    // The stick's own log, waited for a bounded time: the write reaches it on another thread.
    const bool arrived = stick->chip().waitForHostMessages(
        [&](const std::vector<simant::Bytes>& messages) { return count(messages) > before; },
        std::chrono::milliseconds(2000));
    if (!arrived)
        breach(rule::kWrongAnswer, "ant.advancedMode",
               "a raw message taken (YES) that never reached the stick as given");
}

void AntStage::askMultiSportValue(uint64_t arg) {
    AskedConnection* asked =
        connectionOfType(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE,
                         VLMultiSportConnection::defaultConnectionParams(), arg);
    if (!asked)
        return;
    auto sensor = std::dynamic_pointer_cast<VLMultiSportConnection>(asked->connection);
    if (!sensor)
        return;
    // Values of every sort: in range, at the edges, beyond them, and none at all.
    static constexpr double kValues[] = {0,   12.5, -1,    359.9, 360,     -90.5,
                                         1e9, 1e30, -1e30, 4e9,   1.0 / 3, 65535.9};
    const double value = (arg >> 8) % 9 == 0   ? std::numeric_limits<double>::quiet_NaN()
                         : (arg >> 8) % 9 == 1 ? std::numeric_limits<double>::infinity()
                                               : kValues[(arg >> 16) % std::size(kValues)];
    const auto f = static_cast<float>(value);
    bool yes = false;
    switch (arg % 7) {
        case 0:
            yes = sensor->setDistance(f);
            break;
        case 1:
            yes = sensor->setElevation(f);
            break;
        case 2:
            yes = sensor->setFixType(static_cast<int32_t>((arg >> 24) % 20) - 2);
            break;
        case 3:
            yes = sensor->setHeading(value);
            break;
        case 4:
            yes = sensor->setLatitude(value);
            break;
        case 5:
            yes = sensor->setLongitude(value);
            break;
        default:
            yes = sensor->setSpeed(f);
            break;
    }
    if (yes && asked->disconnectedNews > 0)
        breach(rule::kWrongAnswer, "ant.multisport",
               describe(sensor) + ": a value set on an ended connection answered YES");
}

// ---- World events -------------------------------------------------------------------------

void AntStage::deviceQuiet(uint64_t arg) {
    // Mostly a device the application is connected to: its silence is what it would see.
    std::vector<uint16_t> used;
    for (const auto& asked : connections_)
        if (asked.disconnectedNews == 0 && asked.connection->deviceNumber() != 0)
            used.push_back(asked.connection->deviceNumber());
    const uint16_t number = !used.empty() && (arg >> 8) % 4 != 0
                                ? used[arg % used.size()]
                                : kWorldDevices[arg % std::size(kWorldDevices)];
    quiet_.insert(number);
    trainerAnswerMayBeLost(number);
    if (!pulled_)
        plugged_->chip().setInReach(number, false);
}

void AntStage::deviceBack(uint64_t arg) {
    if (quiet_.empty())
        return;
    auto it = quiet_.begin();
    std::advance(it, static_cast<long>(arg % quiet_.size()));
    const uint16_t number = *it;
    quiet_.erase(it);
    plugged_->chip().setInReach(number, true);
}

void AntStage::deviceSilence(uint64_t arg) {
    const auto before = quiet_;
    deviceQuiet(arg);
    static constexpr uint32_t kSilenceMs[] = {1500, 3000, 5000, 9000, 20000};
    // Now and then one longer than a whole turn of an 8-bit count sent four times a second (a
    // device that counts on out of reach comes back with counts that cannot tell how often
    // they turned).
    constexpr uint32_t kPastAWholeTurnMs = 70000;
    pass((arg >> 40) % 8 == 7 ? kPastAWholeTurnMs : kSilenceMs[(arg >> 12) % std::size(kSilenceMs)]);
    for (auto it = quiet_.begin(); it != quiet_.end(); ++it)
        if (!before.count(*it)) {
            if (!pulled_)
                plugged_->chip().setInReach(*it, true);
            quiet_.erase(it);
            break;
        }
}

void AntStage::newWorkout(uint64_t arg) {
    machines_.at(kMachines[deviceIndex(arg)])->startNewWorkout();
}

size_t AntStage::sensorsThere() const {
    return sensors_.size() - (thirdsInReach_ ? 0 : thirds().size());
}

std::vector<uint16_t> AntStage::thirds() {
    std::vector<uint16_t> numbers;
    for (const Kinds& several : kSeveralOfAKind)
        numbers.push_back(several[2].device);
    return numbers;
}

void AntStage::thirdsArrive(uint64_t) {
    if (thirdsInReach_)
        return;
    thirdsInReach_ = true;
    if (pulled_)
        return;  // the stick put back hears them
    for (uint16_t number : thirds())
        if (!quiet_.count(number))
            plugged_->chip().setInReach(number, true);
}

bool AntStage::hears(uint16_t number) const {
    return std::any_of(connections_.begin(), connections_.end(), [&](const auto& a) {
        return !a.disconnectAsked &&
               (a.deviceNumber == number || a.connection->deviceNumber() == number);
    });
}

bool AntStage::heardNow(const std::string& device) const {
    for (const auto& d : devices())
        if (d.name == device && device.rfind("ant:", 0) == 0)
            return hears(static_cast<uint16_t>(std::stoul(device.substr(4))));
    return false;
}

bool AntStage::restartAfterSilence(Session&, const std::string& device,
                                   platform::Duration silence) {
    for (const auto& [number, trainer] : trainers_)
        if (device == "ant:" + std::to_string(number)) {
            // A trainer power cycled is back within a second, its link up, whatever the silence.
            trainerRestarts(number);
            return true;
        }
    std::shared_ptr<simant::SimLiveDevice> counting;
    std::shared_ptr<simant::SimFitnessMachine> machine;
    const auto among = [&](const auto& devices) {
        for (const auto& [number, d] : devices)
            if (device == "ant:" + std::to_string(number))
                counting = d;
    };
    for (const auto& [number, m] : machines_)
        if (device == "ant:" + std::to_string(number))
            counting = machine = m;
    among(powerMeters_);
    among(heartStraps_);
    among(bikeSensors_);
    among(footpods_);
    if (calorimeter_ && device == "ant:" + std::to_string(calorimeter_->deviceNumber()))
        counting = calorimeter_;
    if (!counting)
        return false;
    const uint16_t number = counting->deviceNumber();
    // A restart shows only to a connection that hears the device: the others' turn.
    const bool heard = hears(number);
    if (!heard && !machine)
        return false;
    quiet_.insert(number);
    if (!pulled_)
        plugged_->chip().setInReach(number, false);
    // On the scheduler's clock, which moves with the radio's; gone with the stage.
    platform::DispatchQueue::main()->asyncAfter(
        silence, [this, counting, machine, number, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired())
                return;
            if (machine)
                machine->startNewWorkout();
            else
                counting->startAgain();
            // Back, unless the world brought it back already.
            if (quiet_.erase(number) && !pulled_)
                plugged_->chip().setInReach(number, true);
        });
    return true;
}

void AntStage::otherUserOnTheScale(uint64_t) {
    scale_->nextUserStepsOn();
}

void AntStage::fileGrows(uint64_t arg) {
    for (uint64_t n = 0; n <= arg % 3; ++n)
        antFSScale_->append(kScaleDataFile, antFSScaleTruth_->weigh(platform::Clock::wallNow()));
}

void AntStage::fileRewritten(uint64_t) {
    if (!antFSScale_)
        return;
    // A full scale keeps as many records as it has room for: its newest measurement takes the
    // oldest one's place, the file keeps its size and is dated anew.
    antFSScale_->rewrite(
        kScaleDataFile,
        [&](const std::vector<uint8_t>& held) {
            const size_t head = antFSScaleTruth_->head().size();
            const size_t size = antFSScaleTruth_->recordSize();
            if (held.size() < head + size)
                return held;
            std::vector<uint8_t> kept(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(head));
            kept.insert(kept.end(), held.begin() + static_cast<std::ptrdiff_t>(head + size), held.end());
            const auto record = antFSScaleTruth_->weigh(platform::Clock::wallNow());
            kept.insert(kept.end(), record.begin(), record.end());
            return kept;
        },
        0);
}

void AntStage::stickPulled(uint64_t) {
    trainerAnswerMayBeLost(kEveryTrainer);
    if (pulled_)
        return;
    plugged_->unplug();
    pulled_ = true;
}

void AntStage::stickBack(uint64_t arg) {
    if (!pulled_)
        return;
    static constexpr uint8_t kChannels[] = {8, 4, 1, 15};
    plugStick(kChannels[arg % std::size(kChannels)]);
    connector_->openUSBSession(57600);
}

void AntStage::stickReset(uint64_t) {
    trainerAnswerMayBeLost(kEveryTrainer);
    connector_->reset();
}

void AntStage::joinSecondThread() {
    if (second_.joinable())
        second_.join();
}

std::function<void()> AntStage::act(uint64_t arg) {
    auto connector = connector_;
    std::shared_ptr<VLAntFSDevice> device;
    if (!antFSDevices_.empty())
        device = antFSDevices_[(arg >> 8) % antFSDevices_.size()];
    switch (arg % 7) {
        case 0:
            return [this, device] {
                if (device)
                    releaseAntFS(device);
            };
        // A reset of connections, of data or of the stick closes the channels: an answer still
        // on its way to the host is lost with them, as when the application asks it alone.
        case 1:
            trainerAnswerMayBeLost(kEveryTrainer);
            return [connector] { connector->resetConnections(); };
        case 2:
            trainerAnswerMayBeLost(kEveryTrainer);
            return [connector] { connector->resetAllSensorData(); };
        case 3:
            return [this, device] {
                if (auto client = std::dynamic_pointer_cast<VLAntFSClientBase>(device);
                    client && client->startAntFSClient())
                    watchOpened(client->openBeacon(), client->isGivenBack());
            };
        case 4:
            trainerAnswerMayBeLost(kEveryTrainer);
            return [connector] { connector->reset(); };
        case 5:
            return [device] {
                if (auto manager = std::dynamic_pointer_cast<VLAntFileManager>(device))
                    manager->connectToDevice(nullptr, 0);
            };
        default:
            trainerAnswerMayBeLost(kEveryTrainer);  // an ANT-FS link resets the connections, as asked alone
            return [this, connector, arg] {
                const int32_t kind = (arg >> 8) % 2 ? 9 : 0;
                {
                    std::lock_guard<std::mutex> lock(antFSMutex_);
                    ++antFSAsked_;  // before: its answer may come before this thread goes on
                }
                const bool yes = connector->requestAntFSDevice(kind, app_.get());
                std::lock_guard<std::mutex> lock(antFSMutex_);
                if (!yes)
                    --antFSAsked_;
                else
                    antFSDeadline_ = now() + 30;
            };
    }
}

void AntStage::twoThreads(uint64_t arg) {
    joinSecondThread();
    auto first = act(arg);
    auto second = act(arg >> 16);
    second_ = std::thread(first);
    second();
    pass(100);
    joinSecondThread();
}

// ---- What the application was told ----------------------------------------------------------

void AntStage::told(const std::string& what, const std::shared_ptr<VLSensorConnection>& c) {
    AskedConnection* asked = find(c);
    // The connector tells its delegate of every connection, those the Bluetooth LE areas asked
    // for among them: only one on an ANT network is this stage's to judge.
    if (!asked && !onAnAntNetwork(c))
        return;
    if (!asked) {
        breach(rule::kUnknownAnswer, "ant.connect",
               what + " told of a " + describe(c) + " never asked");
        return;
    }
    if (what == "connected") {
        if (asked->disconnectedNews > 0)
            breach(rule::kToldAfterEnd, "ant.connect",
                   describe(c) + " told connected after its end");
        ++asked->connectedNews;
        if (asked->connectedNews > 1)
            breach(rule::kSecondAnswer, "ant.connect", describe(c) + " told connected twice");
    } else {
        ++asked->disconnectedNews;
        if (asked->disconnectedNews > 1)
            breach(rule::kSecondAnswer, "ant.connect", describe(c) + " told disconnected twice");
        markEnded(deviceOf(*asked), "the application was told it disconnected");
    }
}

void AntStage::toldDiscovery(bool completed) {
    if (!completed)
        return;
    ++discoveryReports_;
    for (auto& d : discoveries_) {
        if (!d.answered) {
            d.answered = true;
            return;
        }
    }
    breach(rule::kUnknownAnswer, "ant.discover", "a discovery ended that no YES asked for");
}

void AntStage::toldAntFSDevice(const std::shared_ptr<VLAntFSDevice>& device, bool success) {
    bool more;
    {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        more = ++antFSAnswered_ > antFSAsked_;
    }
    if (more)
        breach(rule::kSecondAnswer, "antfs", "an ANT-FS device answered more often than asked");
    if (success != (device != nullptr))
        breach(rule::kWrongAnswer, "antfs", "an ANT-FS answer whose success and device disagree");
    if (device) {
        if (std::dynamic_pointer_cast<VLAntFSClientBase>(device))
            watchCreated();
        {
            std::lock_guard<std::mutex> lock(antFSDevicesMutex_);
            antFSDevices_.push_back(device);
            heldAntFS_.insert(device.get());
        }
        markStarted(kAntFSDevice);
    }
}

void AntStage::toldAntFSResponse(VLAntFileManager& manager, VLAntFSResponse r) {
    const std::string what = "response " + std::to_string(r);
    {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        if (r == VL_ANTFS_RESPONSE_AUTHENTICATE_PASS)
            antFSAuthenticated_.insert(&manager);
        else if (endsSession(r) || r == VL_ANTFS_RESPONSE_AUTHENTICATE_REJECT ||
                 r == VL_ANTFS_RESPONSE_AUTHENTICATE_FAIL)
            antFSAuthenticated_.erase(&manager);
    }
    if (endsSession(r)) {
        endManagerRequest(manager, Outcome::Cancelled, what, [](FileRequest) { return true; });
        return;
    }
    if (r >= VL_ANTFS_RESPONSE_DOWNLOAD_REJECT && r <= VL_ANTFS_RESPONSE_DOWNLOAD_FAIL)
        endManagerRequest(manager, Outcome::Failure, what, [](FileRequest k) {
            return k == FileRequest::Directory || k == FileRequest::File;
        });
    else if (r == VL_ANTFS_RESPONSE_UPLOAD_PASS)
        endManagerRequest(manager, Outcome::Success, what,
                          [](FileRequest k) { return k == FileRequest::Time; });
    else if (r > VL_ANTFS_RESPONSE_UPLOAD_PASS && r <= VL_ANTFS_RESPONSE_UPLOAD_FAIL)
        endManagerRequest(manager, Outcome::Failure, what,
                          [](FileRequest k) { return k == FileRequest::Time; });
    else if (r == VL_ANTFS_RESPONSE_ERASE_PASS)
        endManagerRequest(manager, Outcome::Success, what,
                          [](FileRequest k) { return k == FileRequest::Erase; });
    else if (r == VL_ANTFS_RESPONSE_ERASE_REJECT || r == VL_ANTFS_RESPONSE_ERASE_FAIL)
        endManagerRequest(manager, Outcome::Refused, what,
                          [](FileRequest k) { return k == FileRequest::Erase; });
}

void AntStage::toldAntFSDirectory(VLAntFileManager& manager,
                                  const std::shared_ptr<VLAntFSDirectory>& directory) {
    // The watch's rides as the library lists them: dated by what its settings tell.
    if (fitWatchTruth_ && directory && dynamic_cast<VLFitDeviceManager*>(&manager))
        for (const auto& wrong : fitWatchTruth_->judgeListing(directory->getActivityEntries(),
                                                              directory->settingsFileData() != nullptr))
            reportUntrue(*session_, "antfs", kFitWatchName, wrong);
    endManagerRequest(manager, Outcome::Success, "directory",
                      [](FileRequest k) { return k == FileRequest::Directory; });
}

void AntStage::toldAntFSDownload(VLAntFileManager& manager, bool success,
                                 const std::optional<std::string>& path) {
    if (success && path) {
        // Of a FIT file, its messages: the scale's data file grows by them, its header and CRC
        // written anew.
        auto bytes = readFile(*path);
        checkReceivedFitFile(manager, *path, bytes);
        receivedFiles_.push_back(simant::fit::bodyOf(bytes).value_or(bytes));
    }
    endManagerRequest(manager, success ? Outcome::Success : Outcome::Failure, "download",
                      [](FileRequest k) { return k == FileRequest::File; });
}

// ---- Checks -------------------------------------------------------------------------------

void AntStage::checkReceivedFitFile(VLAntFileManager& manager, const std::string& path,
                                    const std::vector<uint8_t>& bytes) {
    if (auto* fitDevice = dynamic_cast<VLFitDeviceManager*>(&manager); fitDevice && fitWatchTruth_) {
        // Only the watch answers a FIT device's search: every file read is one of its own.
        bool foreign = false;
        const auto* file = fitWatchTruth_->fileOf(bytes, foreign);
        std::optional<uint16_t> askedWhole;
        {
            std::lock_guard<std::mutex> lock(antFSMutex_);
            // The file received answers the earliest file request still open.
            auto [first, last] = openFileRequests_.equal_range(&manager);
            for (auto it = first; it != last; ++it)
                if (it->second.kind == FileRequest::File) {
                    askedWhole = it->second.wholeFile;
                    break;
                }
        }
        if (foreign)
            breach(rule::kForeignValue, "antfs",
                   "a FIT device's file of " + std::to_string(bytes.size()) +
                       " bytes received that the watch never held");
        else if (askedWhole && (!file || file->index != *askedWhole))
            breach(rule::kForeignValue, "antfs",
                   "ride " + std::to_string(*askedWhole) + " asked whole, received " +
                       (file ? "the watch's file " + std::to_string(file->index)
                             : "part of a file") +
                       " (" + std::to_string(bytes.size()) + " bytes)");
        if (!file || file->subType != 4)
            return;
        // Read as the application reads a ride: through the manager's own activity parse,
        // dated by the settings the library read with the directory, if it did.
        const auto link = manager.hostChannel();
        const auto directory = link ? link->directoryInfo() : nullptr;
        const bool settingsRead = directory && directory->settingsFileData();
        const auto ride = fitDevice->getFitActivityFromFile(path, nullptr);
        for (const auto& wrong : fitWatchTruth_->judgeRide(*file, ride.get(), settingsRead))
            reportUntrue(*session_, "antfs", kFitWatchName, wrong);
        return;
    }
    if (!antFSScaleTruth_ || !simant::fit::bodyOf(bytes))
        return;
    // Read back as the application reads it: through its manager's own parse.
    const auto parsed = manager.getFitRecordsFromFile(path, nullptr);
    for (const auto& wrong : antFSScaleTruth_->judge(bytes, parsed))
        reportUntrue(*session_, "antfs", kAntFSScaleName, wrong);
}

void AntStage::checkValues(AskedConnection& asked) {
    const auto& c = asked.connection;
    // What the application may still show: a connection not told ended.
    if (asked.disconnectedNews > 0)
        return;
    if (auto cache = std::dynamic_pointer_cast<VLGeoCacheConnection>(c)) {
        // The cache shown is none yet or one the world's cache held; authenticated only once
        // the cache answered an authentication.
        auto geo = cache->getGeoCacheData();
        if (geo && !geo->geoCacheId().empty() && !geoCache_->heldIdentifier(geo->geoCacheId()))
            breach(rule::kForeignValue, subjectOf(c),
                   describe(c) + ": cache \"" + geo->geoCacheId() +
                       "\" shown, which the world's cache never held");
        if (geo && geo->isAuthenticated() && geoCache_->tokensSent() == 0)
            breach(rule::kWrongAnswer, subjectOf(c),
                   describe(c) + ": shown authenticated by a cache that never answered one");
        if (geo)
            checkGeoCacheShown(*geo, describe(c), subjectOf(c));
        return;
    }
    auto data = c->getData();
    if (!data)
        return;
    const uint16_t number = c->deviceNumber();
    const simant::SimLiveDevice* device = liveDevice(number);
    if (!device)
        return;
    // Dated by its data: once its device has been silent for longer than the stale time, a
    // value reads stale.
    if (auto sent = device->lastSentMs()) {
        const double silence = static_cast<uint32_t>(libraryNowMs() - *sent) / 1000.0;
        const double staleTime = VLConnectorSettings::shared()->staleDataTimeout();
        if (silence > staleTime + kTimeSlack && !data->isDataStale()) {
            std::ostringstream out;
            out << describe(c) << ": a value " << now() - data->lastDataTime()
                << " s old shown live after " << silence << " s of silence";
            breach(rule::kStaleShownLive, subjectOf(c), out.str());
        }
    }
    if (auto meter = powerMeters_.find(number);
        meter != powerMeters_.end() && !data->isDataStale()) {
        checkPower(c, *data, *meter->second);
    } else if (auto strap = heartStraps_.find(number);
               strap != heartStraps_.end() && !data->isDataStale()) {
        checkHeartRate(c, *data, *strap->second);
    } else if (auto machine = machines_.find(number); machine != machines_.end()) {
        checkMachine(asked, *data, *machine->second);
    } else if (number == kScale) {
        checkScale(c, *data);
    } else if (number == kCalorimeter && !data->isDataStale()) {
        checkCalorimeter(c, *data);
    } else if (auto bike = bikeSensors_.find(number); bike != bikeSensors_.end()) {
        checkBike(c, *data, *bike->second);
    } else if (auto footpod = footpods_.find(number); footpod != footpods_.end()) {
        checkFootpod(c, *data, *footpod->second);
    } else if (auto trainer = trainers_.find(number);
               trainer != trainers_.end() && !data->isDataStale()) {
        checkTrainerPower(c, *data, trainer->second);
    }
}

void AntStage::checkErases() {
    if (!antFSScale_)
        return;
    for (const auto& erase : antFSScale_->takeErases()) {
        // Every byte the scale held, but for what it added after it last showed the file to the
        // host (in a listing or a download) when the host asked the erase right after that: no
        // host can have known of it (nor of any of it, when the scale rewrote the file since).
        size_t known = erase.held.size();
        if (erase.lastShownSize && erase.sinceLastAnswerMs <= kEraseRightAfterMs)
            known = erase.rewrittenSinceShown ? 0 : std::min<size_t>(known, *erase.lastShownSize);
        if (known == 0)
            continue;
        const bool receivedWhole =
            std::any_of(receivedFiles_.begin(), receivedFiles_.end(), [&](const auto& got) {
                return got.size() >= known &&
                       std::equal(erase.held.begin(),
                                  erase.held.begin() + static_cast<std::ptrdiff_t>(known),
                                  got.begin());
            });
        if (!receivedWhole) {
            size_t most = 0;
            for (const auto& got : receivedFiles_) {
                size_t same = 0;
                while (same < got.size() && same < known && got[same] == erase.held[same])
                    ++same;
                most = std::max(most, same);
            }
            std::ostringstream out;
            out << "file " << erase.index << " erased holding " << erase.held.size()
                << " bytes, " << known << " of them known to the host; the application received "
                << most << " of them";
            breach(rule::kDataLost, "antfs", out.str());
        }
    }
}

void AntStage::checkPower(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& d,
                          const simant::SimPowerMeter& meter) {
    using MainPage = simant::SimPowerMeter::Personality::MainPage;
    const auto& personality = meter.personality();
    PowerTruth truth{powerMeterName(meter.deviceNumber()), "meter", personality.withCadence,
                     meter.sent(), static_cast<double>(meter.countedPower()), meter.countedCrank()};
    truth.mainPage = personality.mainPage == MainPage::WheelTorque   ? 0x11
                     : personality.mainPage == MainPage::CrankTorque ? 0x12
                                                                     : 0x10;
    truth.countedTorque = meter.countedTorque();
    truth.countedWheel = static_cast<double>(meter.countedWheel());
    checkPowerPages(c, d, truth);
    checkPedalMetrics(c, d, meter);
}

double AntStage::countStoppedUntil(const simant::SimPowerMeter& meter, double t) const {
    const double offset = now() - libraryNowMs() / 1000.0;
    const uint8_t main = meter.personality().torque()
                             ? (meter.personality().mainPage ==
                                        simant::SimPowerMeter::Personality::MainPage::WheelTorque
                                    ? 0x11
                                    : 0x12)
                             : 0x10;
    double until = t;
    const simant::PowerPageSent* before = nullptr;
    for (const auto& s : meter.sent()) {
        if (s.page != main)
            continue;
        // A page after the meter's power cycle only starts its counts again: the library dates
        // nothing by it.
        const bool restarted = before && before->epoch != s.epoch;
        const bool newEvent = !before || (!restarted && before->events != s.events);
        before = &s;
        const double at = s.atMs / 1000.0 + offset;
        if (at <= t)
            continue;
        // The event the snapshot is dated by may have been handled a moment after its page.
        if (newEvent && at > t + kTimeSlack)
            break;
        if (!newEvent)
            until = at;
    }
    return until;
}

double AntStage::beforeNextMainPage(const simant::SimPowerMeter& meter, double t) const {
    const double offset = now() - libraryNowMs() / 1000.0;
    const uint8_t main = meter.personality().torque()
                             ? (meter.personality().mainPage ==
                                        simant::SimPowerMeter::Personality::MainPage::WheelTorque
                                    ? 0x11
                                    : 0x12)
                             : 0x10;
    for (const auto& s : meter.sent()) {
        const double at = s.atMs / 1000.0 + offset;
        if (s.page == main && at > t + kTimeSlack)
            return at;
    }
    return now();
}

double AntStage::heardBy(double t) const {
    // The snapshot is dated by the power page with the newest event; a pedal page comes between
    // two power pages, so one a page period after it may have been heard too; and the date may
    // lag what was heard by the step of the clocks and the threads' delivery.
    return t + simant::SimPowerMeter::kPeriod / 32768.0 + kTimeSlack;
}

void AntStage::checkPedalPower(const std::shared_ptr<VLSensorConnection>& c,
                               const VLSensorData& data, const simant::SimPowerMeter& meter) {
    auto raw = std::dynamic_pointer_cast<VLBikePowerRawData>(c->getRawData());
    auto shown = raw ? raw->powerOnlyData() : nullptr;
    if (!shown)
        return;
    // The pedal power shown is what one of the meter's last power pages the library may have
    // heard by the snapshot's date said (it may not have heard the newest yet, and none after a
    // stick pulled): none where it sent 0xFF, else the share in hundredths and whether it is the
    // right pedal's.
    auto matches = [&](uint8_t sent) {
        if (sent == 0xFF)
            return !shown->pedalPowerSupported();
        return shown->pedalPowerSupported() &&
               shown->pedalDifferentiation() == ((sent & 0x80) != 0) &&
               std::fabs(shown->pedalPowerContributionPercent() - (sent & 0x7F) / 100.0) < 0.001;
    };
    const double offset = now() - libraryNowMs() / 1000.0;
    const double by = heardBy(data.lastDataTime());
    // The snapshot keeps the date of its last event while pages without a new one come (a torque
    // meter's between its revolutions, any meter's whose event count stopped): those may have
    // been heard too.
    const double byRepeats = heardBy(countStoppedUntil(meter, data.lastDataTime()));
    std::vector<simant::PowerPageSent> sent, repeats;
    for (const auto& s : meter.sent()) {
        const double at = s.atMs / 1000.0 + offset;
        if (s.page != 0x10 || at > byRepeats)
            continue;
        (at > by ? repeats : sent).push_back(s);
    }
    if (sent.size() > 8)
        sent.erase(sent.begin(), sent.end() - 8);
    sent.insert(sent.end(), repeats.begin(), repeats.end());
    std::string said;
    bool ok = false;
    for (size_t i = 0; i < sent.size(); ++i) {
        ok = ok || matches(sent[i].pedalPower);
        char text[16];
        std::snprintf(text, sizeof text, "0x%02X", sent[i].pedalPower);
        said += (said.empty() ? "" : ", ") + std::string(text);
    }
    if (!ok && !sent.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, ": pedal power shown as %s, share %.3f%s",
                      shown->pedalPowerSupported() ? "measured" : "none",
                      static_cast<double>(shown->pedalPowerContributionPercent()),
                      shown->pedalDifferentiation() ? " of the right pedal" : "");
        reportUntrue(*session_, "ant.power.pedals", powerMeterName(meter.deviceNumber()),
                     describe(c) + text + ", the meter's last power pages said " + said);
    }
}

void AntStage::checkPedalMetrics(const std::shared_ptr<VLSensorConnection>& c,
                                 const VLSensorData& d, const simant::SimPowerMeter& meter) {
    auto data = dynamic_cast<const VLBikePowerData*>(&d);
    if (!data)
        return;
    // Each torque effectiveness and pedal smoothness shown is none (-1) or what one of the
    // meter's last pedal pages by the snapshot's date said of it (the library may not have heard
    // the newest yet); a
    // value a page said it has none of (not available, or the right pedal's field of a
    // smoothness of both pedals together) is none.
    using Field = std::optional<double> simant::SimPowerMeter::PedalSent::*;
    struct Shown {
        const char* what;
        double value;
        Field field;
    };
    const Shown fields[] = {
        {"left torque effectiveness", data->leftTorqueEffectiveness(),
         &simant::SimPowerMeter::PedalSent::leftTorque},
        {"right torque effectiveness", data->rightTorqueEffectiveness(),
         &simant::SimPowerMeter::PedalSent::rightTorque},
        {"left pedal smoothness", data->leftPedalSmoothness(),
         &simant::SimPowerMeter::PedalSent::leftSmoothness},
        {"right pedal smoothness", data->rightPedalSmoothness(),
         &simant::SimPowerMeter::PedalSent::rightSmoothness},
    };
    checkPedalPower(c, d, meter);
    // The pedal pages the library may have heard by the snapshot's date.
    const double offset = now() - libraryNowMs() / 1000.0;
    const double by = heardBy(data->lastDataTime());
    // A pedal page sent in a gap of the main pages (the meter power cycled) is heard with no
    // new event to date the snapshot by: every one sent before the next main page may be shown.
    const double byRepeats =
        std::max(heardBy(countStoppedUntil(meter, data->lastDataTime())),
                 beforeNextMainPage(meter, data->lastDataTime()));
    std::vector<simant::SimPowerMeter::PedalSent> sent, repeats;
    for (const auto& s : meter.pedalSent()) {
        const double at = s.atMs / 1000.0 + offset;
        if (at <= byRepeats)
            (at > by ? repeats : sent).push_back(s);
    }
    if (sent.size() > 3)
        sent.erase(sent.begin(), sent.end() - 3);
    sent.insert(sent.end(), repeats.begin(), repeats.end());
    const size_t from = 0;
    for (const auto& f : fields) {
        if (f.value == -1.0f)
            continue;
        bool ok = false;
        std::string said;
        for (size_t i = from; i < sent.size(); ++i) {
            const auto& truth = sent[i].*f.field;
            ok = ok || (truth && std::fabs(f.value - *truth) <= 0.25);
            said += (said.empty() ? "" : ", ") +
                    (truth ? std::to_string(*truth) + " %" : std::string("none"));
        }
        if (!ok)
            reportUntrue(*session_, "ant.power.pedals", powerMeterName(meter.deviceNumber()),
                         describe(c) + ": " + f.what + " shown as " + std::to_string(f.value) +
                             " %, the meter's last pedal pages said " +
                             (said.empty() ? std::string("nothing") : said));
    }
}

void AntStage::checkTrainerPower(const std::shared_ptr<VLSensorConnection>& c,
                                 const VLSensorData& d, const Trainer& trainer) {
    checkPowerPages(c, d,
                    {trainer.name, "trainer", true, trainer.sim->sent(),
                     static_cast<double>(trainer.sim->countedPower()), trainer.sim->countedCrank()});
}

void AntStage::checkPowerPages(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& d,
                               const PowerTruth& meter) {
    const std::string& name = meter.name;
    auto data = dynamic_cast<const VLBikePowerData*>(&d);
    if (!data)
        return;
    const bool torqueMeter = meter.mainPage != 0x10;
    const bool crankTorque = meter.mainPage == 0x12;
    // The pages the snapshot may be of: the library clock's time on the platform clock, within
    // the delivery of the radio's threads. A page may be dated before it went out by as much as
    // the ANT clock runs ahead of the platform clock (a step, or what it moved while a call
    // blocked): its radio thread hears it as soon as the ANT clock moves.
    const double offset = now() - libraryNowMs() / 1000.0;
    const double t = data->lastDataTime();
    const auto& sent = meter.sent;
    // What the library may show: none (0), or what the meter measured over the events between
    // two of its pages of one kind and one start of its counts (pages the library did not hear
    // may lie between): the average power, and of a torque page the average torque a revolution
    // and the revolutions a minute.
    std::vector<double> powers{0}, torques{0}, rates{0};
    std::string pages;
    constexpr double kPi = 3.14159265358979;
    for (size_t i = 0; i < sent.size(); ++i) {
        const double at = sent[i].atMs / 1000.0 + offset;
        if (at > t + kTimeSlack)
            break;
        if (at < sentFrom(t))
            continue;
        const auto& b = sent[i];
        for (size_t back = 1; back <= 16 && back <= i; ++back) {
            const auto& a = sent[i - back];
            if (a.page != b.page || a.epoch != b.epoch || b.events == a.events)
                continue;
            const auto events = static_cast<double>(b.events - a.events);
            if (b.page == 0x10) {
                powers.push_back(static_cast<double>(b.accumulated - a.accumulated) / events);
                continue;
            }
            const auto ticks = static_cast<double>(b.period - a.period);
            const auto torque = static_cast<double>(b.torque - a.torque);
            if (ticks <= 0)
                continue;
            // The power of torque (1/32 Nm) over the event time (1/2048 s): 128 pi Q / P, a
            // step of torque less where the torque is taken in halves (2/32 Nm).
            powers.push_back(128 * kPi * torque / ticks);
            powers.push_back(128 * kPi * (torque - 1) / ticks);
            torques.push_back(torque / 32 / events);
            rates.push_back(60 * 2048 * events / ticks);
        }
        // The meter's own power of its latest event, as its page tells it.
        powers.push_back(b.power);
        pages += (pages.empty() ? "" : ", ") + std::to_string(b.power) + " W";
    }
    auto near = [](const std::vector<double>& truths, double shown) {
        return std::any_of(truths.begin(), truths.end(),
                           [&](double p) { return std::fabs(shown - p) <= 1.0 + 0.01 * p; });
    };
    const double shown = data->instantPower();
    if (!near(powers, shown))
        reportUntrue(*session_, "ant.power", name,
                     describe(c) + ": power shown as " + std::to_string(data->instantPower()) +
                         " W, the " + std::string(meter.kind) + " measured " + (pages.empty() ? std::string("nothing yet") : pages) +
                         " in its last pages");
    // A meter whose event count stopped sends its last page again and again: once the library
    // has heard as many repeats as stop a crank or wheel since the snapshot's event, and the
    // value is not yet stale, the power is none.
    if (shown != 0) {
        // The profile takes about twelve pages with the same event count as a stop.
        constexpr int kRepeatsThatStop = 12;
        int repeats = 0;
        bool unbroken = true;
        double last = t;
        for (const auto& s : sent) {
            const double at = s.atMs / 1000.0 + offset;
            if (s.page != meter.mainPage || at <= t + kTimeSlack)
                continue;
            if (at > now() - kTimeSlack)
                break;
            unbroken = unbroken && s.repeated &&
                       at - last <= 2.5 * simant::SimPowerMeter::kPeriod / 32768.0 + kTimeSlack;
            last = at;
            ++repeats;
        }
        if (unbroken && repeats > kRepeatsThatStop) {
            std::ostringstream out;
            out << describe(c) << ": power shown as " << shown << " W after " << repeats
                << " pages of the " << meter.kind
                << " that repeated its event count (it stopped counting "
                << now() - t << " s before)";
            reportUntrue(*session_, "ant.power", name, out.str());
        }
    }
    // The cadence shown is one the meter's pages said since the snapshot's date (a page between
    // its events carries the rider's cadence of then), or a crank torque meter's revolutions a
    // minute; a cadence the meter said is invalid is none.
    if (data->cadenceSupported() && (meter.withCadence || crankTorque)) {
        std::vector<double> cadences{0};
        if (crankTorque)
            cadences.insert(cadences.end(), rates.begin(), rates.end());
        std::string said;
        for (const auto& s : sent) {
            const double at = s.atMs / 1000.0 + offset;
            if (at < sentFrom(t) || at > now() + kTimeSlack || !s.cadence)
                continue;
            cadences.push_back(*s.cadence);
            said += (said.empty() ? "" : ", ") + std::to_string(*s.cadence);
        }
        if (!std::any_of(cadences.begin(), cadences.end(), [&](double r) {
                return std::fabs(data->instantCadence() - r) <= 1.0;
            }))
            reportUntrue(*session_, "ant.power.cadence", name,
                         describe(c) + ": a cadence of " + std::to_string(data->instantCadence()) +
                             " rpm shown, the " + std::string(meter.kind) +
                             "'s pages said " + (said.empty() ? std::string("none") : said));
    }
    // A cadence the meter said is invalid is none.
    if (!meter.withCadence && !crankTorque && data->cadenceSupported())
        reportUntrue(*session_, "ant.power.cadence", name,
                     describe(c) + ": a cadence of " + std::to_string(data->instantCadence()) +
                         " rpm shown, the " + std::string(meter.kind) + " sends none");
    // Nor does it count toward crank revolutions (a crank torque meter counts them itself).
    if (!meter.withCadence && !crankTorque && data->crankRevolutions() > 0)
        reportUntrue(*session_, "ant.power.cadence", name,
                     describe(c) + ": " + std::to_string(data->crankRevolutions()) +
                         " crank revolutions counted, the meter sends no cadence");
    // Crank revolutions since the connection first showed them: no more than the rider turned at
    // the cadences the meter sent (the first sight may lag by the pages not yet heard then).
    else if (const double over = totalOvergrowth(*c, "crank", data->crankRevolutions(),
                                                 meter.countedCrank, 8 + 0.03 * meter.countedCrank))
        reportUntrue(*session_, "ant.power.cadence", name,
                     describe(c) + ": crank revolutions grew " + std::to_string(over) +
                         " more than the rider turned since the connection first showed them");
    if (torqueMeter) {
        checkTorquePages(c, *data, meter, torques, rates);
        return;
    }
    // A total grows only by what the meter counted.
    if (data->accumulatedPower() > meter.countedPower + 1)
        reportUntrue(*session_, "ant.power.total", name,
                     describe(c) + ": accumulated power " + std::to_string(data->accumulatedPower()) +
                         " shown, the meter counted " + std::to_string(meter.countedPower));
    // Since the connection first showed it, by no more than the meter counted (the first sight
    // may lag the meter by the events of the pages not yet heard then).
    else if (const double over =
                 totalOvergrowth(*c, "power", data->accumulatedPower(),
                                 meter.countedPower, 8 * 400.0))
        reportUntrue(*session_, "ant.power.total", name,
                     describe(c) + ": accumulated power grew " + std::to_string(over) +
                         " more than the meter counted since the connection first showed it");
}

void AntStage::checkTorquePages(const std::shared_ptr<VLSensorConnection>& c,
                                const VLBikePowerData& data, const PowerTruth& meter,
                                const std::vector<double>& torques,
                                const std::vector<double>& rates) {
    const std::string& name = meter.name;
    const bool wheel = meter.mainPage == 0x11;
    // A value the library keeps in whole units is cut toward 0.
    auto cutFrom = [](const std::vector<double>& truths, double shown) {
        return std::any_of(truths.begin(), truths.end(), [&](double v) {
            return shown <= v + 0.01 + 0.005 * v && shown >= v - 1.0 - 0.005 * v;
        });
    };
    // The wheel's revolutions a minute.
    if (wheel && !cutFrom(rates, data.instantWheelRPM()))
        reportUntrue(*session_, "ant.power.speed", name,
                     describe(c) + ": the wheel shown at " + std::to_string(data.instantWheelRPM()) +
                         " rpm, not what the meter's last pages counted");
    // The torque of a revolution, as the page kind's own record shows it.
    if (auto raw = std::dynamic_pointer_cast<VLBikePowerRawData>(c->getRawData())) {
        std::optional<double> torque, cadence;
        if (auto r = raw->crankTorqueData(); r && !wheel) {
            torque = r->averageTorque();
            cadence = r->averageCadence();
        }
        if (auto r = raw->wheelTorqueData(); r && wheel)
            torque = r->averageTorque();
        if (torque && !cutFrom(torques, *torque))
            reportUntrue(*session_, "ant.power.torque", name,
                         describe(c) + ": an average torque of " + std::to_string(*torque) +
                             " Nm shown, not what the meter's last pages counted");
        if (cadence && !cutFrom(rates, *cadence))
            reportUntrue(*session_, "ant.power.cadence", name,
                         describe(c) + ": an average cadence of " + std::to_string(*cadence) +
                             " rpm shown, not what the meter's last pages counted");
    }
    // Its totals grow by no more than it counted since the connection first showed them (the
    // first sight may lag by the events of the pages not yet heard then).
    if (const double over = totalOvergrowth(*c, "torque", data.accumulatedTorque(),
                                            meter.countedTorque, 8 * 60.0))
        reportUntrue(*session_, "ant.power.torque", name,
                     describe(c) + ": accumulated torque grew " + std::to_string(over) +
                         " Nm more than the meter counted since the connection first showed it");
    if (!wheel)
        return;
    if (const double over = totalOvergrowth(*c, "wheel", data.wheelRevolutions(),
                                            meter.countedWheel, 8 * 5.0))
        reportUntrue(*session_, "ant.power.speed", name,
                     describe(c) + ": wheel revolutions grew " + std::to_string(over) +
                         " more than the meter counted since the connection first showed them");
}

double AntStage::totalOvergrowth(const VLSensorConnection& c, const std::string& what,
                                 double shown, double counted, double slack) {
    auto [it, first] = totalBaselines_.try_emplace({&c, what}, TotalBaseline{shown, counted});
    TotalBaseline& base = it->second;
    if (first || shown < base.shown) {
        base = {shown, counted};
        return 0;
    }
    const double over = (shown - base.shown) - (counted - base.counted) - slack;
    return over > 0 ? over : 0;
}

void AntStage::checkHeartRate(const std::shared_ptr<VLSensorConnection>& c,
                              const VLSensorData& d, const simant::SimHeartStrap& strap) {
    const std::string name = heartStrapName(strap.deviceNumber());
    auto data = dynamic_cast<const VLHeartrateData*>(&d);
    if (!data)
        return;
    const int shown = data->computedHeartrate();
    if (shown == 0) {
        reportUntrue(*session_, "ant.heartrate", name,
                     describe(c) + ": a heart rate of 0 (the strap's \"no reading\") handed out");
        return;
    }
    const double offset = now() - libraryNowMs() / 1000.0;
    const double t = data->lastDataTime();
    const double from = sentFrom(t);
    std::string pages;
    bool ok = false, any = false;
    for (const auto& s : strap.sent()) {
        const double at = s.atMs / 1000.0 + offset;
        if (at > t + kTimeSlack)
            break;
        if (at < from || !s.rate)
            continue;
        any = true;
        ok = ok || std::abs(shown - *s.rate) <= 1;
        pages += (pages.empty() ? "" : ", ") + std::to_string(*s.rate);
    }
    if (any && !ok)
        reportUntrue(*session_, "ant.heartrate", name,
                     describe(c) + ": heart rate shown as " + std::to_string(shown) +
                         ", the strap measured " + pages + " in its last pages");
    if (data->accumBeatCount() > strap.countedBeats() + 1)
        reportUntrue(*session_, "ant.heartrate.total", name,
                     describe(c) + ": " + std::to_string(data->accumBeatCount()) +
                         " beats counted, the strap counted " +
                         std::to_string(strap.countedBeats()));
    // Since the connection first showed its count, by no more than the strap counted: the first
    // sight may lag the strap by the pages not yet heard then (a few beats).
    else if (const double over = totalOvergrowth(*c, "beats", data->accumBeatCount(),
                                                 static_cast<double>(strap.countedBeats()), 8))
        reportUntrue(*session_, "ant.heartrate.total", name,
                     describe(c) + ": the beats counted grew " + std::to_string(over) +
                         " more than the strap counted since the connection first showed them");
}

void AntStage::check() {
    const double t = now();
    checkErases();
    // A device that a connection the application holds serves now (one found by a search
    // after another connection to it ended) may be sent to again.
    for (auto& asked : connections_)
        if (!asked.ended())
            if (const uint16_t device = deviceOf(asked))
                markStarted(device);
    checkHostData();
    checkScaleProfiles();
    checkSpindownResults();
    checkCommandsToldNotDelivered();
    checkGeoCache();
    checkGlucose();
    checkWatch();
    for (auto& asked : connections_) {
        deviceOf(asked);
        // A disconnect asked ends with its news (or had one already).
        if (asked.disconnectAsked && asked.disconnectedNews == 0 &&
            t > asked.disconnectAskedAt + 30) {
            breach(rule::kNeverEnded, "ant.connect",
                   describe(asked.connection) + ": disconnect never told");
            asked.disconnectAskedAt = 1e300;
        }
        checkValues(asked);
    }
    for (auto& d : discoveries_) {
        if (!d.answered && t > d.deadline) {
            breach(rule::kNeverEnded, "ant.discover", "a discovery asked never ended");
            d.answered = true;
        }
    }
    bool unanswered;
    {
        std::lock_guard<std::mutex> lock(antFSMutex_);
        unanswered = antFSAnswered_ < antFSAsked_ && t > antFSDeadline_;
        if (unanswered)
            antFSAnswered_ = antFSAsked_;
    }
    if (unanswered)
        breach(rule::kNeverEnded, "antfs", "an ANT-FS device asked was never answered");
    // A link a reset took back is closed: nothing of it runs on, nor holds channel 0.
    // (Seen so for a second: a reset closes it right after marking it.)
    bool running = false;
    for (const auto& device : antFSDevices_) {
        auto link = device->antFSChannel();
        running = running || (link && link->isLost() && !link->isClosed());
    }
    if (!running)
        lostLinkRunningSince_.reset();
    else if (!lostLinkRunningSince_)
        lostLinkRunningSince_ = t;
    else if (t - *lostLinkRunningSince_ > 1.0)
        breach("left-running", "antfs", "an ANT-FS link taken back by a reset runs on");
}

void AntStage::finish() {
    joinSecondThread();
    // The connections end below: a page on its way to the geocache may go with them.
    geoCacheMayMissAPage();
    glucoseMayMiss();
    // The application's timed discovery, when it has one running, ends with it.
    ant_->cancelDeviceDiscovery();
    // Everything the application holds is given back; the ANT side comes back to ready.
    for (auto& device : antFSDevices_)
        releaseAntFS(device);
    for (auto& asked : connections_)
        if (asked.disconnectedNews == 0) {
            asked.connection->disconnect();
            if (!asked.disconnectAsked) {
                asked.disconnectAsked = true;
                asked.disconnectAskedAt = now();
            }
        }
    pass(35000);
    // Nothing of a link given back is left running.
    for (auto& device : antFSDevices_) {
        if (auto channel = device->antFSChannel(); channel && !channel->isClosed())
            breach("left-running", "antfs", "an ANT-FS link given back is still open");
    }
    std::lock_guard<std::mutex> lock(antFSDevicesMutex_);
    antFSDevices_.clear();
}

}  // namespace explorer
