#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "VLConnector/calibration/VLLiveCalibrators.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/rest/VLPFClient.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "platform/runtime/NotificationCenter.h"

namespace {
// Seconds the trainer has to answer a command.
constexpr double kTrainerAnswerTimeout = 10.0;
constexpr double kNormalWarmup = 180.0;
constexpr double kFactoryWarmup = 35.0;
constexpr int32_t kNormalWarmupLevel = 2;
constexpr int32_t kFactoryWarmupLevel = 4;
constexpr double kWarmupStartSpeed = 1.0;
constexpr float kBrakeOnSetting = 0.3f;
constexpr double kBrakeOnPercent = 30.0;
constexpr float kResetBrakeStrengthFactor = 1.0f;
// The trainer keeps the factor in thousandths in 16 bits: 0.001 to 65.535.
constexpr double kFactorScale = 1000.0;
constexpr double kFactorLowest = 1.0;
constexpr double kFactorHighest = 65535.0;
constexpr const char* kSelectorInitSpindown =
    "cpmConnection:didReceiveTrainerInitSpindownResponseWithInfo:";
constexpr const char* kSelectorSetFactor = "cpmConnection:didSetTrainerBrakeStrengthFactor:info:";

namespace N = VLCalibrationNotifications;

std::mutex sinkMutex;
VLSpindownResultRecordSink& defaultSink() {
    static VLSpindownResultRecordSink sink;
    return sink;
}

// Without a sink of the application's, records go to the shared REST client: posted, or kept
// in its queue until the backend can be reached.
void saveToSharedClient(const VLSpindownResultRecord& r) {
    const auto offset = static_cast<int32_t>(std::clamp<int64_t>(r.offset, INT32_MIN, INT32_MAX));
    VLPFClient::sharedClient()->saveObjectEventually(VLPFObject::spindownResultWithProductID(
        r.productID, r.serialNumber, r.firmwareVersion, r.hardwareVersion, r.timestamp,
        r.brakeOnPercent, r.brakeStrength, r.spindownTime, r.temperature, offset));
}

// Whether a trainer's answer is to this library's own request: the connection marks those,
// over either radio; one without the mark is an application's, not the calibrator's.
bool isLibraryAnswer(const platform::Notification& n) {
    return n.userInfo.count(VLCalibrationNotifications::kAskedByLibraryKey) > 0;
}

// Two device identifiers name the same trainer unless both are known and differ.
bool sameTrainer(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
}

}  // namespace

struct VLSpindownRecords {
    VLSpindownResultPtr result;
    bool brakeStrength = false;
    std::optional<platform::WallTime> timestamp;
    // The trainer's link and device, and its identity as far as known.
    std::shared_ptr<VLSpindownTrainerLink> trainer;
    std::optional<std::string> device;
    std::optional<uint16_t> productID;
    std::optional<std::string> serial;
    std::optional<uint8_t> hardware;
    std::optional<std::string> firmware;
    VLSpindownResultRecordSink sink;  // the calibrator's own, or none

    bool identityComplete() const { return productID && serial && hardware && firmware; }
    // The link reaches the trainer the calibration ran on (as far as can be told).
    bool reachesItsTrainer() const {
        return trainer && sameTrainer(device, trainer->deviceIdentifier());
    }
    // Takes what is still missing from the trainer, never from another one.
    void completeIdentity() {
        if (!reachesItsTrainer())
            return;
        if (!device)
            device = trainer->deviceIdentifier();
        if (!productID)
            productID = trainer->deviceProductID();
        if (!serial)
            serial = trainer->deviceSerialNumber();
        if (!hardware)
            hardware = trainer->deviceHardwareVersion();
        if (!firmware)
            firmware = trainer->deviceFirmwareVersion();
    }
    // "product id and hardware version are", for the log.
    std::string missing() const {
        std::vector<const char*> names;
        for (const auto& [known, name] : {std::pair{productID.has_value(), "product id"},
                                          std::pair{serial.has_value(), "serial number"},
                                          std::pair{hardware.has_value(), "hardware version"},
                                          std::pair{firmware.has_value(), "firmware version"}}) {
            if (!known)
                names.push_back(name);
        }
        std::string text;
        for (size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
        return text + (names.size() == 1 ? " is" : " are");
    }
};

namespace {

void sendRecords(const VLSpindownRecords& records) {
    VLSpindownResultRecordSink sink = records.sink;
    if (!sink) {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sink = defaultSink();
    }
    if (!sink)
        sink = saveToSharedClient;
    const auto& result = *records.result;
    auto record = [&](double percent, double time, double temperature, double offset) {
        VLSpindownResultRecord r;
        r.productID = *records.productID;
        r.serialNumber = *records.serial;
        r.firmwareVersion = *records.firmware;
        r.hardwareVersion = *records.hardware;
        r.timestamp = records.timestamp;
        r.brakeOnPercent = percent;
        r.brakeStrength = result.brakeStrength;
        r.spindownTime = time;
        r.temperature = temperature;
        r.offset = static_cast<int64_t>(std::trunc(offset));
        sink(r);
    };
    if (records.brakeStrength) {
        record(0, result.brakeOffSpindownTime, result.brakeOffSpindownTemperature,
               result.brakeOffSpindownOffset);
        record(result.brakeOnBrakePercent, result.brakeOnSpindownTime,
               result.brakeOnSpindownTemperature, result.brakeOnSpindownOffset);
    } else {
        record(0, result.spindownTime, result.spindownTemperature, result.spindownOffset);
    }
}

// Why records can wait no longer for their trainer's identity; none while it may still come.
std::optional<std::string> identityWillNotCome(const VLSpindownRecords& records) {
    if (!records.reachesItsTrainer())
        return records.trainer ? "its link reaches another trainer now" : "no trainer";
    switch (records.trainer->connectionStatus()) {
        case VL_SENSOR_CONNECTION_STATUS_CONNECTED:
            break;
        // The link comes back by itself, and asks anew: within the wait's bound.
        case VL_SENSOR_CONNECTION_STATUS_INTERRUPTED:
        case VL_SENSOR_CONNECTION_STATUS_CONNECTING:
            return std::nullopt;
        default:
            return "its link ended";
    }
    if (records.trainer->isDeviceIdentityPending())
        return std::nullopt;
    return "the trainer did not tell them";
}

void logNotSent(const VLSpindownRecords& records, const std::string& why) {
    VL_DEBUG_LOG("Spindown result not sent to the backend: the trainer's %s not known (%s).",
                 records.missing().c_str(), why.c_str());
}

// Sends the records once the trainer's identity is complete. YES when they are done with: sent,
// or given up because the identity can no longer come (said in the log, so that a record that
// never reaches the backend does not go unnoticed).
bool settleRecords(VLSpindownRecords& records) {
    records.completeIdentity();
    if (records.identityComplete()) {
        sendRecords(records);
        return true;
    }
    auto why = identityWillNotCome(records);
    if (!why)
        return false;
    logNotSent(records, *why);
    return true;
}

// Records of every calibrator whose trainer has not told its identity yet: they outlive the
// calibrator that made them, and are looked at again whenever a device's request for its
// device-info record ends or a connection's status changes. Each waits at most the device
// time-out, as the calibrator waits for any answer of the trainer; then it is given up, and
// with it the trainer's link it holds. Main thread only.
class RecordsAwaitingIdentity {
  public:
    static RecordsAwaitingIdentity& shared() {
        // Never destroyed: records may still wait when the process ends.
        static auto* awaiting = new RecordsAwaitingIdentity;
        return *awaiting;
    }
    void add(std::shared_ptr<VLSpindownRecords> records) {
        Waiting waiting{records, nullptr};
        std::weak_ptr<VLSpindownRecords> weak = records;
        waiting.deadline = platform::Timer::scheduled(platform::seconds(kTrainerAnswerTimeout),
                                                      false, [this, weak] { giveUp(weak.lock()); });
        waiting_.push_back(std::move(waiting));
        if (observers_.empty()) {
            auto& center = platform::NotificationCenter::defaultCenter();
            for (const char* name : {VLCalibrationNotifications::kDeviceInfoRequestEnded,
                                     VLCalibrationNotifications::kConnectionStateChanged})
                observers_.push_back(center.addObserver(
                    name, nullptr, [this](const platform::Notification&) { lookAgain(); }));
        }
    }

  private:
    struct Waiting {
        std::shared_ptr<VLSpindownRecords> records;
        std::shared_ptr<platform::Timer> deadline;
    };

    void lookAgain() {
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& w : waiting) {
            if (settleRecords(*w.records))
                w.deadline->invalidate();
            else
                waiting_.push_back(std::move(w));
        }
        stopObservingWhenNoneWaits();
    }
    void giveUp(const std::shared_ptr<VLSpindownRecords>& records) {
        auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const Waiting& w) { return w.records == records; });
        if (!records || found == waiting_.end())
            return;
        auto w = std::move(*found);
        waiting_.erase(found);
        w.deadline->invalidate();
        // What came last may still complete it.
        w.records->completeIdentity();
        if (w.records->identityComplete()) {
            sendRecords(*w.records);
        } else {
            char why[64];
            std::snprintf(why, sizeof why, "no answer within %.0f s", kTrainerAnswerTimeout);
            logNotSent(*w.records, why);
        }
        stopObservingWhenNoneWaits();
    }
    void stopObservingWhenNoneWaits() {
        if (!waiting_.empty())
            return;
        for (auto& observer : observers_)
            observer.remove();
        observers_.clear();
    }

    std::vector<Waiting> waiting_;
    std::vector<platform::NotificationObserver> observers_;
};

// The records of a finished calibration: sent, waiting for the trainer's identity, or, when it
// can never come, said why not.
void deliverSpindownRecords(std::shared_ptr<VLSpindownRecords> records) {
    if (!records || !records->result || settleRecords(*records))
        return;
    VL_DEBUG_LOG("Spindown result held until the trainer's %s known.", records->missing().c_str());
    RecordsAwaitingIdentity::shared().add(std::move(records));
}

// Whether the trainer can hold the factor as it goes out (single precision, in thousandths).
bool trainerCanHoldFactor(float factor) {
    if (!std::isfinite(factor))
        return false;
    const double thousandths = std::trunc(static_cast<double>(factor) * kFactorScale);
    return thousandths >= kFactorLowest && thousandths <= kFactorHighest;
}

VLError spindownError(int64_t code, std::string text) {
    return VLError{VLBikeTrainerSpindownCalibratorErrorDomain, code, std::move(text)};
}

using LiveSpindownCalibrators = VLLiveCalibrators<VLBikeTrainerSpindownCalibrator>;
}  // namespace

VLError VLBikeTrainerSpindownCalibrator::errorDeviceConnectionTimedOut() {
    return spindownError(5, "Spindown failed - connection timed out");
}
VLError VLBikeTrainerSpindownCalibrator::errorUnkown() {
    return spindownError(1, "Spindown failed - an unknown error occured");
}
VLError VLBikeTrainerSpindownCalibrator::errorSpindownFailedPleaseRetry() {
    // The host application's localized text for the key; without a strings table, the key.
    return spindownError(1, "VLSpindownFailedMessageKey");
}
VLError VLBikeTrainerSpindownCalibrator::errorOpcodeNotSupported() {
    return spindownError(6, "Spindown failed - opcode not supported");
}
VLError VLBikeTrainerSpindownCalibrator::errorInvalidBrakeStrength() {
    return spindownError(3, "Spindown failed - invalid brake strength");
}
VLError VLBikeTrainerSpindownCalibrator::errorTrainerBusy() {
    return spindownError(1,
                         "Spindown failed - the trainer is being calibrated by another calibrator");
}

void VLBikeTrainerSpindownCalibrator::setDefaultResultRecordSink(VLSpindownResultRecordSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    defaultSink() = std::move(sink);
}

std::shared_ptr<VLBikeTrainerSpindownCalibrator>
VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(
    std::shared_ptr<VLSpindownTrainerLink> connection) {
    if (!connection)
        return nullptr;
    auto calibrator = std::shared_ptr<VLBikeTrainerSpindownCalibrator>(
        new VLBikeTrainerSpindownCalibrator(std::move(connection)));
    LiveSpindownCalibrators::add(calibrator);
    return calibrator;
}

bool VLBikeTrainerSpindownCalibrator::isTrainerTakenByAnother() const {
    auto trainerOf = [](const VLBikeTrainerSpindownCalibrator& c) -> const void* {
        return c.connection_ ? c.connection_->notificationSender() : nullptr;
    };
    return LiveSpindownCalibrators::isDeviceTakenByAnother(
        *this, trainerOf, [](const VLBikeTrainerSpindownCalibrator& c) {
            return c.state_ >= VLSpindownStateWarmingUp && c.state_ <= VLSpindownStateWritingFactor;
        });
}

bool VLBikeTrainerSpindownCalibrator::refuseStart(const VLError& error) {
    changeState(VLSpindownStateFailed);
    changeWorkingStatus(0);
    // Cleaned up before it is told: a start asked on hearing it is left to run.
    cleanUp();
    toDelegate([&](auto& d) {
        d.bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationWithError(*this, error);
    });
    return false;
}

VLBikeTrainerSpindownCalibrator::VLBikeTrainerSpindownCalibrator(
    std::shared_ptr<VLSpindownTrainerLink> connection)
    : connection_(std::move(connection)) {}

VLBikeTrainerSpindownCalibrator::~VLBikeTrainerSpindownCalibrator() {
    // Let go of without an abort: the command the trainer has not answered goes no further and
    // the suppressions are undone, as at an abort.
    cleanUp();
}

// Set-up and clean-up

void VLBikeTrainerSpindownCalibrator::observe(
    const char* name,
    void (VLBikeTrainerSpindownCalibrator::*handler)(const platform::Notification&)) {
    // The connector's tick comes from the connector; a trainer's answers only from this
    // calibrator's own trainer (another trainer's refusal or result is not this one's). A
    // status change may come from any of its connection's legs: each is looked into.
    const void* sender = nullptr;
    if (std::string_view(name) != N::kConnectorHasData &&
        std::string_view(name) != N::kConnectionStateChanged) {
        if (!connection_)
            return;
        sender = connection_->notificationSender();
    }
    std::weak_ptr<VLBikeTrainerSpindownCalibrator> weak = weak_from_this();
    observations_.observe(name, sender, [weak, handler](const platform::Notification& n) {
        if (auto self = weak.lock())
            ((*self).*handler)(n);
    });
}

void VLBikeTrainerSpindownCalibrator::ensureDeviceTimeoutTimer() {
    if (deviceTimeoutTimer_)
        return;
    std::weak_ptr<VLBikeTrainerSpindownCalibrator> weak = weak_from_this();
    deviceTimeoutTimer_ = VLTimer::timerWithBlock(
        [weak] {
            if (auto self = weak.lock())
                self->deviceTimeout();
        },
        kTrainerAnswerTimeout, false);
}

void VLBikeTrainerSpindownCalibrator::setUp() {
    // A procedure still running ends here: its suppressions, observations and timers go.
    cleanUp();
    resetting_ = false;
    state_ = VLSpindownStateIdle;
    workingStatus_ = 0;
    result_ = std::make_shared<VLBikeTrainerSpindownCalibratorResult>();
    if (deviceTimeoutTimer_)
        deviceTimeoutTimer_->cancel();
    deviceTimeoutTimer_.reset();
    ensureDeviceTimeoutTimer();
    observe(N::kConnectorHasData, &VLBikeTrainerSpindownCalibrator::hardwareConnectorHasData);
    observe(N::kConnectionStateChanged, &VLBikeTrainerSpindownCalibrator::connectionStateChanged);
    observe(N::kTrainerInitSpindown, &VLBikeTrainerSpindownCalibrator::didReceiveStartAnswer);
    observe(N::kTrainerSpindownResult, &VLBikeTrainerSpindownCalibrator::didReceiveSpindownResult);
    observe(N::kTrainerSetBrakeStrengthFactor,
            &VLBikeTrainerSpindownCalibrator::didReceiveFactorAnswer);
    handleNotes_.clear();
    // The trainer this procedure runs on: its records carry that trainer's identity.
    keepMetaDataOfCurrentTrainer();
    runTrainer_ = connection_;
    runDevice_ = metaDataDevice_;
}

void VLBikeTrainerSpindownCalibrator::cleanUp() {
    ++cleanUps_;
    observations_.stopObservingAll();
    if ((commandAwaitsAnswer_ || resultAwaited_) && connection_)
        connection_->cancelSpindownCommand();
    commandAwaitsAnswer_ = false;
    resultAwaited_ = false;
    if (connection_)
        for (const auto& handle : handleNotes_)
            connection_->undoSuppressNextDelegateCallbackForSelectorWithHandle(handle);
    handleNotes_.clear();
    if (warmupTimer_) {
        warmupTimer_->invalidate();
        warmupTimer_.reset();
    }
    if (silenceTimer_) {
        silenceTimer_->invalidate();
        silenceTimer_.reset();
    }
    if (deviceTimeoutTimer_)
        deviceTimeoutTimer_->cancel();
}

void VLBikeTrainerSpindownCalibrator::startSilenceWatch() {
    if (silenceTimer_)
        silenceTimer_->invalidate();
    std::weak_ptr<VLBikeTrainerSpindownCalibrator> weak = weak_from_this();
    silenceTimer_ = platform::Timer::scheduled(platform::seconds(1.0), true, [weak] {
        if (auto self = weak.lock())
            self->checkTrainerHeard();
    });
}

void VLBikeTrainerSpindownCalibrator::checkTrainerHeard() {
    auto keepAlive = shared_from_this();
    if (!connection_)
        return;
    const auto heard = connection_->lastHeardTime();
    if (heard && VLSensorData::now() - *heard > kTrainerSilenceLimit)
        deviceTimeout();
}

void VLBikeTrainerSpindownCalibrator::startDeviceTimeoutTimer() {
    ensureDeviceTimeoutTimer();
    deviceTimeoutTimer_->cancel();
    deviceTimeoutTimer_->start();
}

void VLBikeTrainerSpindownCalibrator::suppressAndNote(const char* selector) {
    handleNotes_.push_back(connection_->suppressNextDelegateCallbackForSelector(selector));
}

// Changes and reports

void VLBikeTrainerSpindownCalibrator::changeState(int64_t state) {
    if (state == state_)
        return;
    state_ = state;
    toDelegate([&](auto& d) { d.bikeTrainerSpindownCalibratorDidChangeState(*this, state); });
}

void VLBikeTrainerSpindownCalibrator::changeWorkingStatus(int64_t status) {
    if (status == workingStatus_)
        return;
    workingStatus_ = status;
    toDelegate(
        [&](auto& d) { d.bikeTrainerSpindownCalibratorDidChangeWorkingStatus(*this, status); });
}

void VLBikeTrainerSpindownCalibrator::changePhase(int64_t phase) {
    if (phase == phase_)
        return;
    int64_t old = phase_;
    toDelegate([&](auto& d) {
        d.bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationPhase(*this, old, std::nullopt);
    });
    toDelegate([&](auto& d) {
        d.bikeTrainerSpindownCalibratorDidBeginSpindownCalibrationPhase(*this, phase, std::nullopt);
    });
    phase_ = phase;
}

void VLBikeTrainerSpindownCalibrator::setWarmUpTimeRemaining(double seconds) {
    warmUpTimeRemaining_ = seconds;
    double total = warmupType_ == 2 ? kFactoryWarmup : kNormalWarmup;
    toDelegate([&](auto& d) {
        d.bikeTrainerSpindownCalibratorDidProgressToTime(*this, total - seconds, total);
    });
}

void VLBikeTrainerSpindownCalibrator::fail(const VLError& error) {
    auto keepAlive = shared_from_this();
    // The procedure is over before the application hears so: a start it asks for on hearing
    // it runs, its timers and observations left as they are.
    cleanUp();
    toDelegate([&](auto& d) {
        d.bikeTrainerSpindownCalibratorDidFailSpindownCalibrationWithError(*this, error);
    });
}

void VLBikeTrainerSpindownCalibrator::failWith(const VLError& error) {
    changeState(VLSpindownStateFailed);
    changeWorkingStatus(0);
    fail(error);
}

void VLBikeTrainerSpindownCalibrator::finish() {
    auto keepAlive = shared_from_this();
    auto result = result_;
    cleanUp();  // before it is told, as at a failure
    toDelegate([&](auto& d) {
        d.bikeTrainerSpindownCalibratorDidFinishSpindownCalibrationWithResult(*this, result,
                                                                              std::nullopt);
    });
}

// Procedures

bool VLBikeTrainerSpindownCalibrator::sendSpindownStart(bool brakeOn) {
    bool sent = brakeOn ? connection_->trainerInitBrakeOnSpindown(kBrakeOnSetting)
                        : connection_->trainerInitSpindown();
    if (sent) {
        suppressAndNote(kSelectorInitSpindown);
        commandAwaitsAnswer_ = true;
    }
    return sent;
}

bool VLBikeTrainerSpindownCalibrator::startSystemDragSpindown() {
    auto keepAlive = shared_from_this();
    setUp();
    performBrakeStrengthSpindown_ = false;
    if (isTrainerTakenByAnother())
        return refuseStart(errorTrainerBusy());
    // The time-out runs only for a start that went out: a refused start has been reported.
    if (connection_ && sendSpindownStart(false)) {
        startDeviceTimeoutTimer();
        startSilenceWatch();
        changeState(VLSpindownStateRequested);
        changeWorkingStatus(3);
        changePhase(1);
        return true;
    }
    return refuseStart(errorDeviceConnectionTimedOut());
}

bool VLBikeTrainerSpindownCalibrator::startBrakeStrengthSpindown() {
    return startBrakeStrengthSpindownWithWarmup(1, true, true, false);
}

bool VLBikeTrainerSpindownCalibrator::startFactoryBrakeStrengthSpindown() {
    return startBrakeStrengthSpindownWithWarmup(2, true, true, true);
}

bool VLBikeTrainerSpindownCalibrator::startBrakeStrengthSpindownWithWarmup(int64_t warmupType,
                                                                           bool withBrakeOff,
                                                                           bool upload,
                                                                           bool disableLogging) {
    auto keepAlive = shared_from_this();
    setUp();
    includeWarmup_ = warmupType != 0;
    warmupType_ = warmupType;
    shouldUpload_ = upload;
    performBrakeStrengthSpindown_ = true;
    includeBrakeOff_ = withBrakeOff;
    disableAutomaticResultLogging_ = disableLogging;
    // A connection that is not connected (ended, say) is none: a warm-up on it would wait for
    // a rider it can never hear.
    if (!connection_ || connection_->connectionStatus() != 2)
        return refuseStart(errorDeviceConnectionTimedOut());
    if (isTrainerTakenByAnother())
        return refuseStart(errorTrainerBusy());
    beginTimestamp_ = platform::Clock::wallNow();
    productID_.reset();
    serial_.reset();
    hardware_.reset();
    firmware_.reset();
    fillDeviceMetaData();
    pendingLogging_.reset();
    changeWorkingStatus(3);
    startSilenceWatch();
    if (includeWarmup_) {
        warmupDidBegin_ = false;
        enterPhase(0);
    } else {
        enterPhase(includeBrakeOff_ ? 1 : 2);
    }
    return true;
}

void VLBikeTrainerSpindownCalibrator::enterPhase(int64_t phase) {
    changePhase(phase);
    if (phase == 0) {
        changeState(VLSpindownStateWarmingUp);
        if (performBrakeStrengthSpindown_) {
            bool factory = warmupType_ == 2;
            // Its answer is not waited for, but until it comes the mode is written again: a
            // procedure that ends first ends that too.
            if (connection_->trainerSetStandardMode(factory ? kFactoryWarmupLevel
                                                            : kNormalWarmupLevel))
                commandAwaitsAnswer_ = true;
            setWarmUpTimeRemaining(factory ? kFactoryWarmup : kNormalWarmup);
        }
        changeWorkingStatus(3);
        return;
    }
    changeState(VLSpindownStateRequested);
    if (!sendSpindownStart(phase == 2)) {
        failWith(errorDeviceConnectionTimedOut());
        return;
    }
    startDeviceTimeoutTimer();
    changeWorkingStatus(3);
}

bool VLBikeTrainerSpindownCalibrator::resetBrakeStrengthSpindownToDefault() {
    auto keepAlive = shared_from_this();
    // A procedure still running ends here, as at a new start: its late result would otherwise
    // write its own factor over the default.
    cleanUp();
    if (isTrainerTakenByAnother()) {
        changeState(VLSpindownStateFailed);
        changeWorkingStatus(0);
        fail(errorTrainerBusy());
        return false;
    }
    resetting_ = true;
    if (connection_ && writeFactor(kResetBrakeStrengthFactor)) {
        // The reset needs its own answer and time-out, also on a calibrator never started, and
        // ends with its connection as a procedure does.
        result_ = std::make_shared<VLBikeTrainerSpindownCalibratorResult>();
        observe(N::kTrainerSetBrakeStrengthFactor,
                &VLBikeTrainerSpindownCalibrator::didReceiveFactorAnswer);
        observe(N::kConnectionStateChanged,
                &VLBikeTrainerSpindownCalibrator::connectionStateChanged);
        changeState(VLSpindownStateWritingFactor);
        startDeviceTimeoutTimer();
        startSilenceWatch();
        return true;
    }
    changeState(VLSpindownStateFailed);
    changeWorkingStatus(0);
    fail(errorDeviceConnectionTimedOut());
    return false;
}

void VLBikeTrainerSpindownCalibrator::abortSpindown() {
    changeState(VLSpindownStateIdle);
    changeWorkingStatus(0);
    cleanUp();
}

void VLBikeTrainerSpindownCalibrator::deviceTimeout() {
    auto keepAlive = shared_from_this();
    failWith(errorDeviceConnectionTimedOut());
}

// Inputs

void VLBikeTrainerSpindownCalibrator::connectionStateChanged(const platform::Notification&) {
    auto keepAlive = shared_from_this();
    if (connection_ && connection_->connectionStatus() != 2)
        deviceTimeout();
}

void VLBikeTrainerSpindownCalibrator::hardwareConnectorHasData(const platform::Notification&) {
    auto keepAlive = shared_from_this();
    if (!connection_)
        return;
    if (connection_->connectionStatus() != 2)
        deviceTimeout();
    auto data = connection_->getBikePowerData();
    if (!data)
        return;
    if (data->wheelTimestamp() != lastWheelEventTime_) {
        double speed = data->instantSpeed().value_or(0);
        if (!warmupDidBegin_ && speed > kWarmupStartSpeed && state_ == VLSpindownStateWarmingUp) {
            warmupDidBegin_ = true;
            std::weak_ptr<VLBikeTrainerSpindownCalibrator> weak = weak_from_this();
            warmupTimer_ = platform::Timer::scheduled(platform::seconds(1.0), true, [weak] {
                if (auto self = weak.lock())
                    self->warmupTick();
            });
        }
        if (speed > spindownThresholdSpeed() && state_ == VLSpindownStateRequested)
            changeState(VLSpindownStateMeasuring);
    }
    lastWheelEventTime_ = data->wheelTimestamp();
}

void VLBikeTrainerSpindownCalibrator::warmupTick() {
    auto keepAlive = shared_from_this();
    setWarmUpTimeRemaining(warmUpTimeRemaining_ - 1);
    if (warmUpTimeRemaining_ <= 0) {
        if (warmupTimer_) {
            warmupTimer_->invalidate();
            warmupTimer_.reset();
        }
        enterPhase(includeBrakeOff_ ? 1 : 2);
    }
}

void VLBikeTrainerSpindownCalibrator::didReceiveStartAnswer(const platform::Notification& n) {
    if (!isLibraryAnswer(n))
        return;
    commandAwaitsAnswer_ = false;
    if (deviceTimeoutTimer_)
        deviceTimeoutTimer_->cancel();
    auto status = static_cast<int64_t>(VLCalibrationNumber(n.userInfo, "status").value_or(-1));
    if (status == 0) {
        // The coast-down may take any time: no timer runs until the result, which the
        // connection tells this calibrator only (never the application's delegate).
        resultAwaited_ = true;
    } else if (status == 2) {
        failWith(errorOpcodeNotSupported());
    } else {
        failWith(errorUnkown());
    }
}

void VLBikeTrainerSpindownCalibrator::didReceiveSpindownResult(const platform::Notification& n) {
    // Only the result of this library's own spindown: the application's is its own.
    if (!isLibraryAnswer(n))
        return;
    auto keepAlive = shared_from_this();
    resultAwaited_ = false;
    if (phase_ == 0)
        return;
    double t = VLCalibrationNumber(n.userInfo, "spindownTime").value_or(0);
    double temperature = VLCalibrationNumber(n.userInfo, "spindownTemperature").value_or(0);
    double offset = VLCalibrationNumber(n.userInfo, "spindownOffset").value_or(0);
    // Without a coast-down time there is no result, whatever offset came with it: the factor
    // would be infinite.
    if (!(t > 0)) {
        auto error = errorSpindownFailedPleaseRetry();
        int64_t phase = phase_;
        const auto cleanUps = cleanUps_;
        toDelegate([&](auto& d) {
            d.bikeTrainerSpindownCalibratorDidFailSpindownCalibrationPhase(*this, phase, error);
        });
        // Aborted or started anew on hearing it: this procedure is over.
        if (cleanUps_ != cleanUps)
            return;
        changeState(VLSpindownStateRequested);
        // The phase's own spindown again: a brake-off start in the brake-on phase would
        // bring a brake-off result that would be stored as the brake-on one.
        if (sendSpindownStart(phase == 2))
            startDeviceTimeoutTimer();
        else
            failWith(errorDeviceConnectionTimedOut());
        return;
    }
    if (performBrakeStrengthSpindown_) {
        if (phase_ == 1) {
            result_->brakeOffSpindownTime = t;
            result_->brakeOffSpindownTemperature = temperature;
            result_->brakeOffSpindownOffset = offset;
            enterPhase(2);
        } else if (phase_ == 2) {
            result_->brakeOnSpindownTime = t;
            result_->brakeOnSpindownTemperature = temperature;
            result_->brakeOnSpindownOffset = offset;
            result_->brakeOnBrakePercent = kBrakeOnPercent;
            computeBrakeStrength();
        } else {
            failWith(errorUnkown());
        }
        return;
    }
    result_->spindownTime = t;
    result_->spindownTemperature = temperature;
    result_->spindownOffset = offset;
    logOrHoldBack();
    changeState(VLSpindownStateComplete);
    finish();
}

void VLBikeTrainerSpindownCalibrator::computeBrakeStrength() {
    double f = 1.0 / result_->brakeOnSpindownTime;
    if (includeBrakeOff_)
        f -= 1.0 / result_->brakeOffSpindownTime;
    f /= (0.0819 - 0.0006676 * result_->brakeOnSpindownTemperature);
    // A brake-on spindown no faster than the brake-off one, a temperature at which the formula
    // turns over, or a factor the trainer cannot hold (it would arrive wrapped or as 0) gives
    // no brake strength: nothing of it reaches the trainer.
    const auto sent = static_cast<float>(f);
    if (!trainerCanHoldFactor(sent)) {
        failWith(errorInvalidBrakeStrength());
        return;
    }
    if (shouldUpload_) {
        if (writeFactor(sent)) {
            suppressAndNote(kSelectorSetFactor);
            changeState(VLSpindownStateWritingFactor);
            startDeviceTimeoutTimer();
        } else {
            failWith(errorDeviceConnectionTimedOut());
        }
        return;
    }
    result_->brakeStrength = f;
    logOrHoldBack();
    changeState(VLSpindownStateComplete);
    changeWorkingStatus(0);
    finish();
}

bool VLBikeTrainerSpindownCalibrator::writeFactor(float factor) {
    factorBeingWritten_ = factor;
    askedFactorAgain_ = false;
    commandAwaitsAnswer_ = connection_->trainerSetBrakeStrengthFactor(factor);
    return commandAwaitsAnswer_;
}

void VLBikeTrainerSpindownCalibrator::askForFactorAgain() {
    if (askedFactorAgain_ || !factorBeingWritten_ || !connection_)
        return;
    askedFactorAgain_ = true;
    // The device time-out keeps running from the first write: the exchange stays bounded.
    if (connection_->trainerSetBrakeStrengthFactor(*factorBeingWritten_) && !resetting_)
        suppressAndNote(kSelectorSetFactor);
}

void VLBikeTrainerSpindownCalibrator::didReceiveFactorAnswer(const platform::Notification& n) {
    if (!isLibraryAnswer(n))
        return;
    auto keepAlive = shared_from_this();
    auto status = static_cast<int64_t>(VLCalibrationNumber(n.userInfo, "status").value_or(-1));
    auto factor = VLCalibrationNumber(n.userInfo, "brakeStrengthFactor");
    // A success that names no factor confirms none: what the trainer holds is not known from
    // it (the last factor heard, or 0 on a fresh link, is not its answer).
    if (status == 0 && (!factor || !std::isfinite(*factor))) {
        askForFactorAgain();
        return;
    }
    // A reset made while a factor was still being written may first hear the answer to that
    // write: the trainer confirms the default only with the default.
    if (resetting_ && status == 0 &&
        std::fabs(*factor - kResetBrakeStrengthFactor) >= 0.5 / kFactorScale)
        return;
    commandAwaitsAnswer_ = false;
    if (deviceTimeoutTimer_)
        deviceTimeoutTimer_->cancel();
    if (status == 2) {
        failWith(errorOpcodeNotSupported());
        return;
    }
    if (status != 0) {
        failWith(errorUnkown());
        return;
    }
    if (result_)
        result_->brakeStrength = *factor;
    // A reset measured nothing: there is no calibration to record.
    if (!resetting_)
        logOrHoldBack();
    auto trainerStatus =
        static_cast<int64_t>(VLCalibrationNumber(n.userInfo, "VLBikeTrainerStatus").value_or(0));
    if (trainerStatus == 0) {
        changeState(VLSpindownStateComplete);
        changeWorkingStatus(0);
        finish();
    } else if (trainerStatus == 4) {
        failWith(errorInvalidBrakeStrength());
    } else {
        failWith(errorUnkown());
    }
}

// Backend records

void VLBikeTrainerSpindownCalibrator::logOrHoldBack() {
    auto records = recordsOfThisRun();
    if (disableAutomaticResultLogging_)
        pendingLogging_ = std::move(records);
    else
        deliverSpindownRecords(std::move(records));
}

VLSpindownResultPtr VLBikeTrainerSpindownCalibrator::calibrationResultPendingLogging() const {
    return pendingLogging_ ? pendingLogging_->result : nullptr;
}

void VLBikeTrainerSpindownCalibrator::performDeferredResultLogging() {
    if (!pendingLogging_)
        return;
    auto records = std::move(pendingLogging_);
    pendingLogging_.reset();
    deliverSpindownRecords(std::move(records));
}

void VLBikeTrainerSpindownCalibrator::updateDeviceInformationForLoggingWithForcedForcedSerialNumber(
    const std::string& s) {
    keepMetaDataOfCurrentTrainer();
    serial_ = s;
}

void VLBikeTrainerSpindownCalibrator::keepMetaDataOfCurrentTrainer() {
    const auto device = connection_ ? connection_->deviceIdentifier() : std::nullopt;
    if (metaDataTrainer_.lock() != connection_ || !sameTrainer(metaDataDevice_, device)) {
        productID_.reset();
        serial_.reset();
        hardware_.reset();
        firmware_.reset();
        metaDataTrainer_ = connection_;
        metaDataDevice_.reset();
    }
    if (device)
        metaDataDevice_ = device;
}

void VLBikeTrainerSpindownCalibrator::fillDeviceMetaData() {
    if (!connection_)
        return;
    keepMetaDataOfCurrentTrainer();
    if (!productID_)
        productID_ = connection_->deviceProductID();
    if (!serial_)
        serial_ = connection_->deviceSerialNumber();
    if (!hardware_)
        hardware_ = connection_->deviceHardwareVersion();
    if (!firmware_)
        firmware_ = connection_->deviceFirmwareVersion();
}

std::shared_ptr<VLSpindownRecords> VLBikeTrainerSpindownCalibrator::recordsOfThisRun() {
    auto records = std::make_shared<VLSpindownRecords>();
    records->result = result_;
    records->brakeStrength = performBrakeStrengthSpindown_;
    records->timestamp = beginTimestamp_;
    records->trainer = runTrainer_;
    records->device = runDevice_;
    records->sink = sink_;
    // The meta data, when they are still those of the trainer the calibration ran on.
    if (runTrainer_ && runTrainer_ == connection_) {
        fillDeviceMetaData();
        if (sameTrainer(metaDataDevice_, runDevice_)) {
            records->productID = productID_;
            records->serial = serial_;
            records->hardware = hardware_;
            records->firmware = firmware_;
        }
    }
    return records;
}
