#include "VLConnector/sensors/power/VLBikePowerConnection.h"

#include <any>
#include <algorithm>
#include <cmath>
#include <map>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLHeldConnection.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensordata/VLBikePowerRawData.h"
#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

// Selectors under which a calibration may suppress the next delegate call.
constexpr const char* kInitSpindownWithInfoSelector =
    "cpmConnection:didReceiveTrainerInitSpindownResponseWithInfo:";
constexpr const char* kSpindownResultSelector =
    "cpmConnection:didReceiveTrainerSpindownResult:temperature:offset:";
constexpr const char* kSetBrakeStrengthSelector =
    "cpmConnection:didSetTrainerBrakeStrengthFactor:info:";
constexpr const char* kGetBrakeStrengthSelector =
    "cpmConnection:didGetTrainerBrakeStrengthFactor:info:";

// An answer that names no factor (NaN) carries no "brakeStrengthFactor" entry.
std::map<std::string, std::any> brakeStrengthInfo(float factor, const VLTrainerResponseInfo& info) {
    std::map<std::string, std::any> userInfo{
        {"status", info.status},
        {"responseOrigin", static_cast<uint32_t>(info.responseOrigin)},
        {"VLBikeTrainerStatus", static_cast<uint32_t>(info.trainerStatus)}};
    if (!std::isnan(factor))
        userInfo.emplace("brakeStrengthFactor", factor);
    // The answer to the library's own request (a calibration's), for the library to tell apart
    // from the application's.
    if (info.askedByLibrary)
        userInfo.emplace("askedByLibrary", true);
    return userInfo;
}

}  // namespace

// Whether an answer is the library's own and not the application's: the Bluetooth LE service
// and the ANT+ decoder each say whose request it ends.
bool VLBikePowerConnectionPrivate::isLibraryAnswer(const VLTrainerResponseInfo& info,
                                                   const char*) {
    // The library's answers never reach the application's delegate, so the library keeps no
    // suppression here: one the application registered waits for the application's own answer.
    return info.askedByLibrary;
}

// ---- spindown results ----
//
// The trainer's spindown result names no request: it is the result of the oldest spindown
// whose start the trainer accepted and whose result has not come, told to its asker only (the
// library, marked askedByLibrary, or the application), once. A result nobody awaits, or one
// said again, is told to nobody.

namespace {
// More spindowns awaited at once than any asker keeps: the oldest go first.
constexpr size_t kAwaitedSpindownsKept = 8;
}  // namespace

std::shared_ptr<VLBikePowerConnectionPrivate> VLBikePowerConnectionPrivate::spindownKeeper() {
    auto held = std::dynamic_pointer_cast<VLBikePowerConnectionPrivate>(heldConnection());
    return held ? held
                : std::static_pointer_cast<VLBikePowerConnectionPrivate>(shared_from_this());
}

platform::MonoTime VLBikePowerConnectionPrivate::noteSpindownStartAsked() {
    auto keeper = spindownKeeper();
    std::lock_guard<std::mutex> lock(keeper->spindownMutex_);
    auto& asked = keeper->spindownStartsAsked_[VLControlPointDecoder::isAskingForLibrary() ? 1 : 0];
    const auto now = platform::Clock::now();
    asked.push_back(now);
    // An ask never answered (given up) leaves an older time here: a bound that ends sooner,
    // never one that holds a result back longer than its own coast-down.
    if (asked.size() > kAwaitedSpindownsKept)
        asked.pop_front();
    return now;
}

void VLBikePowerConnectionPrivate::forgetSpindownStartAsked(platform::MonoTime askedAt) {
    auto keeper = spindownKeeper();
    std::lock_guard<std::mutex> lock(keeper->spindownMutex_);
    auto& asked = keeper->spindownStartsAsked_[VLControlPointDecoder::isAskingForLibrary() ? 1 : 0];
    auto it = std::find(asked.rbegin(), asked.rend(), askedAt);
    if (it != asked.rend())
        asked.erase(std::next(it).base());
}

bool VLBikePowerConnectionPrivate::askSpindownStart(const std::function<bool()>& ask) {
    // Noted before it goes out: its answer may come on another thread before `ask` returns.
    const auto askedAt = noteSpindownStartAsked();
    const bool kept = ask();
    if (!kept)
        forgetSpindownStartAsked(askedAt);
    return kept;
}

void VLBikePowerConnectionPrivate::noteSpindownStartAnswer(const VLTrainerResponseInfo& info) {
    auto keeper = spindownKeeper();
    std::lock_guard<std::mutex> lock(keeper->spindownMutex_);
    const size_t asker = info.askedByLibrary ? 1 : 0;
    auto& asks = keeper->spindownStartsAsked_[asker];
    if (!asks.empty()) {
        keeper->lastAnsweredStartAsk_[asker] = asks.front();
        asks.pop_front();
    }
    if (info.status != 0)
        return;  // refused or ended unanswered: no result is coming for it
    auto& awaited = keeper->awaitedSpindowns_;
    // The trainer runs one spindown at a time: an asker's new start takes the place of its own
    // spindown given up, whose result may never come.
    awaited.erase(std::remove_if(awaited.begin(), awaited.end(),
                                 [&](const AwaitedSpindown& a) {
                                     return a.givenUp && a.byLibrary == info.askedByLibrary;
                                 }),
                  awaited.end());
    awaited.push_back({info.askedByLibrary, false, keeper->lastAnsweredStartAsk_[asker],
                       platform::Clock::now()});
    keeper->startAcceptedSinceResult_ = true;
    if (awaited.size() > kAwaitedSpindownsKept)
        awaited.pop_front();
}

std::optional<VLBikePowerConnectionPrivate::AwaitedSpindown>
VLBikePowerConnectionPrivate::takeAwaitedSpindown(const SpindownResult& result) {
    auto keeper = spindownKeeper();
    std::lock_guard<std::mutex> lock(keeper->spindownMutex_);
    auto& awaited = keeper->awaitedSpindowns_;
    const auto now = platform::Clock::now();
    // The same result again is the last one said again while the coast-down it reports could
    // not have been measured since the oldest awaited spindown's start was asked. With no start
    // accepted since the last result, the spindowns still awaited were accepted with the last
    // result's own: two that measure the same end as far apart as they were accepted, while a
    // trainer that says a result twice says it again at once. A repeat may come a little
    // sooner or later than that: half the spacing of the acceptances tells the two apart.
    if (keeper->lastSpindownResult_ == result) {
        if (awaited.empty())
            return std::nullopt;
        if (!keeper->startAcceptedSinceResult_) {
            const auto& acceptedBefore = keeper->lastResultStartAcceptedAt_;
            if (!acceptedBefore ||
                (now - keeper->lastSpindownResultAt_) * 2 <
                    awaited.front().acceptedAt - *acceptedBefore)
                return std::nullopt;
        }
        const auto& askedAt = awaited.front().askedAt;
        if (askedAt && std::isfinite(result.time) && result.time > 0 &&
            now - *askedAt < platform::seconds(result.time))
            return std::nullopt;
    }
    keeper->lastSpindownResult_ = result;
    keeper->lastSpindownResultAt_ = now;
    keeper->startAcceptedSinceResult_ = false;
    keeper->lastResultStartAcceptedAt_.reset();
    if (awaited.empty())
        return std::nullopt;
    const AwaitedSpindown oldest = awaited.front();
    keeper->lastResultStartAcceptedAt_ = oldest.acceptedAt;
    awaited.pop_front();
    if (oldest.givenUp)
        return std::nullopt;
    return oldest;
}

void VLBikePowerConnectionPrivate::giveUpAwaitedSpindowns(bool byLibrary) {
    auto keeper = spindownKeeper();
    std::lock_guard<std::mutex> lock(keeper->spindownMutex_);
    for (auto& a : keeper->awaitedSpindowns_)
        if (a.byLibrary == byLibrary)
            a.givenUp = true;
}

void VLBikePowerConnectionPrivate::forgetAwaitedSpindowns() {
    std::lock_guard<std::mutex> lock(spindownMutex_);
    awaitedSpindowns_.clear();
    lastSpindownResult_.reset();
    lastResultStartAcceptedAt_.reset();
    startAcceptedSinceResult_ = false;
    for (auto& asks : spindownStartsAsked_)
        asks.clear();
}

void VLBikePowerConnectionPrivate::trainerStartedAgain() {
    // A result heard after the restart is never that of a spindown it accepted before: that
    // one was lost with it, and would have every later result told to the asker before.
    if (speaksForHeldConnection(*this))
        spindownKeeper()->forgetAwaitedSpindowns();
}

VLBikePowerConnectionPrivate::VLBikePowerConnectionPrivate()
    : VLSensorConnection(VL_SENSORTYPE_BIKE_POWER) {}

// ---- transports ----

std::shared_ptr<VLBTLEBikePowerService> VLBikePowerConnectionPrivate::cpmService() const {
    auto device = btleDevice();
    if (!device)
        return nullptr;
    auto service = std::dynamic_pointer_cast<VLBTLEBikePowerService>(
        device->serviceProcessorForServiceNumber(VLBTLEBikePowerService::kCyclingPowerService));
    if (!service) {
        service = std::dynamic_pointer_cast<VLBTLEBikePowerService>(
            device->serviceProcessorForServiceNumber(VLBTLEBikePowerService::kVorlaPowerService));
    }
    return service;
}

std::shared_ptr<VLBikePowerSensorLink> VLBikePowerConnectionPrivate::bikePowerSensor() const {
    return std::dynamic_pointer_cast<VLBikePowerSensorLink>(getDevice());
}

template <class ServiceCall, class SensorCall>
bool VLBikePowerConnectionPrivate::routeBoth(ServiceCall serviceCall, SensorCall sensorCall) const {
    if (auto service = requestTarget(cpmService())) {
        if (serviceCall(*service))
            return true;
    }
    if (auto sensor = requestTarget(bikePowerSensor()))
        return sensorCall(*sensor);
    return false;
}

template <class ServiceCall>
bool VLBikePowerConnectionPrivate::routeLE(ServiceCall serviceCall) const {
    auto service = requestTarget(cpmService());
    return service ? serviceCall(*service) : false;
}

// ---- delegates ----

std::shared_ptr<VLBikePowerConnectionPrivate> VLBikePowerConnectionPrivate::childPowerConnection()
    const {
    return std::dynamic_pointer_cast<VLBikePowerConnectionPrivate>(childConnection());
}

// A delegate set on the outermost connection before its winning child was known stays there;
// answers arriving at the child fall back to it instead of being dropped, also those told after
// the child's link to it was cut at its end.
template <class Delegate>
std::shared_ptr<Delegate> VLBikePowerConnectionPrivate::ownDelegate(
    DelegateSlot<Delegate> slot) const {
    {
        std::lock_guard<std::mutex> lock(delegateMutex_);
        if (auto d = (this->*slot).lock())
            return d;
    }
    auto self = std::const_pointer_cast<VLBikePowerConnectionPrivate>(
        std::static_pointer_cast<const VLBikePowerConnectionPrivate>(shared_from_this()));
    auto outer =
        std::dynamic_pointer_cast<VLBikePowerConnectionPrivate>(self->heldConnection());
    if (!outer || outer == self)
        return nullptr;
    std::lock_guard<std::mutex> lock(outer->delegateMutex_);
    return ((*outer).*slot).lock();
}

template <class Delegate>
std::shared_ptr<Delegate> VLBikePowerConnectionPrivate::delegateIn(
    DelegateSlot<Delegate> slot) const {
    if (auto child = childPowerConnection())
        return child->delegateIn(slot);
    return ownDelegate(slot);
}

template <class Delegate>
void VLBikePowerConnectionPrivate::setDelegateIn(DelegateSlot<Delegate> slot,
                                                 std::weak_ptr<Delegate> delegate) {
    if (auto child = childPowerConnection())
        child->setDelegateIn(slot, delegate);
    std::lock_guard<std::mutex> lock(delegateMutex_);
    this->*slot = std::move(delegate);
}

std::shared_ptr<VLBikePowerDelegate> VLBikePowerConnectionPrivate::ownCpmDelegate() const {
    return ownDelegate(&VLBikePowerConnectionPrivate::cpmDelegate_);
}

std::shared_ptr<VLBikeTrainerDelegate> VLBikePowerConnectionPrivate::ownBtDelegate() const {
    return ownDelegate(&VLBikePowerConnectionPrivate::btDelegate_);
}

std::shared_ptr<VLBikePowerDelegate> VLBikePowerConnectionPrivate::cpmDelegate() const {
    return delegateIn(&VLBikePowerConnectionPrivate::cpmDelegate_);
}

void VLBikePowerConnectionPrivate::setCpmDelegate(std::weak_ptr<VLBikePowerDelegate> delegate) {
    setDelegateIn(&VLBikePowerConnectionPrivate::cpmDelegate_, std::move(delegate));
}

std::shared_ptr<VLBikeTrainerDelegate> VLBikePowerConnectionPrivate::btDelegate() const {
    return delegateIn(&VLBikePowerConnectionPrivate::btDelegate_);
}

void VLBikePowerConnectionPrivate::setBtDelegate(std::weak_ptr<VLBikeTrainerDelegate> delegate) {
    setDelegateIn(&VLBikePowerConnectionPrivate::btDelegate_, std::move(delegate));
}

VLBikePowerConnectionPtr VLBikePowerConnectionPrivate::outermostPowerConnection() {
    return std::dynamic_pointer_cast<VLBikePowerConnection>(heldConnection());
}

void VLBikePowerConnectionPrivate::postLater(const char* name,
                                             std::map<std::string, std::any> userInfo) {
    // Posted by the connection the application holds (the outermost one), as the object it
    // is: an observer of one trainer's answers names that connection as the sender.
    std::shared_ptr<VLSensorConnection> sender = heldConnection();
    if (!sender)
        sender = shared_from_this();
    std::string notificationName = name;
    platform::DispatchQueue::main()->async([sender, notificationName,
                                            userInfo = std::move(userInfo)] {
        platform::NotificationCenter::defaultCenter().post(
            notificationName, dynamic_cast<const void*>(sender.get()), userInfo);
    });
}

// ---- lifecycle ----

void VLBikePowerConnectionPrivate::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    // A result heard on a new link is never that of a spindown the trainer accepted on the
    // link that dropped: one lost with it would have every later result told to the asker
    // before.
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED && speaksForHeldConnection(*this))
        spindownKeeper()->forgetAwaitedSpindowns();
    // Only the connection that the transport drives receives the answers.
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED || childConnection())
        return;
    auto self = std::static_pointer_cast<VLBikePowerConnectionPrivate>(shared_from_this());
    if (auto service = cpmService()) {
        service->setDelegate(self);
        service->setBtDelegate(self);
    }
    if (auto sensor = bikePowerSensor())
        sensor->setBtDelegate(self);
}

void VLBikePowerConnectionPrivate::disconnect() {
    if (!childConnection()) {
        if (auto service = cpmService()) {
            // Nothing more is taken from here on: an application that asks again on hearing
            // one of the ends below is refused, not left with a request nothing would end.
            service->refuseControlPointRequests();
            // What the trainer was still asked to set up ends here, told while the answers
            // still have somewhere to go.
            service->braskEndSetUps();
            // So do the requests its control points still keep: each is told as not sent
            // (on the main thread), and the delegates are let go of there after them.
            service->endControlPointRequests();
            VLRunOnMainThread([service] {
                service->setDelegate(nullptr);
                service->setBtDelegate(nullptr);
            });
        }
        if (auto sensor = bikePowerSensor()) {
            sensor->endRequests();
            sensor->setBtDelegate(nullptr);
        }
    }
    // No result is awaited past the connection's end.
    forgetAwaitedSpindowns();
    VLSensorConnection::disconnect();
}

// ---- commands of the hidden base ----

#define VL_BOTH(call)                                            \
    routeBoth([&](VLBTLEBikePowerService& s) { return s.call; }, \
              [&](VLBikePowerSensorLink& a) { return a.call; })
#define VL_LE(call) routeLE([&](VLBTLEBikePowerService& s) { return s.call; })

bool VLBikePowerConnectionPrivate::trainerInitSpindown() {
    return askSpindownStart([&] { return VL_BOTH(trainerInitSpindown()); });
}
bool VLBikePowerConnectionPrivate::trainerInitBrakeOnSpindown(float brakeLevel) {
    return askSpindownStart([&] { return VL_BOTH(trainerInitBrakeOnSpindown(brakeLevel)); });
}
bool VLBikePowerConnectionPrivate::trainerSetBrakeStrengthFactor(float factor) {
    return VL_BOTH(trainerSetBrakeStrengthFactor(factor));
}
bool VLBikePowerConnectionPrivate::cancelSpindownCommand() {
    // A cancel asks for nothing to be answered, only for writing to stop: it is taken while the
    // connection is being ended too. Over ANT the commands went out already; their answers are
    // given up.
    giveUpAwaitedSpindowns(VLControlPointDecoder::isAskingForLibrary());
    bool cancelled = false;
    if (auto service = cpmService())
        cancelled = service->cancelSpindownCommand();
    if (auto sensor = bikePowerSensor())
        cancelled = sensor->cancelSpindownCommand() || cancelled;
    return cancelled;
}
bool VLBikePowerConnectionPrivate::trainerGetBrakeStrengthFactor() {
    return VL_BOTH(trainerGetBrakeStrengthFactor());
}
bool VLBikePowerConnectionPrivate::trainerTestOptical() {
    return VL_LE(trainerTestOptical());
}
bool VLBikePowerConnectionPrivate::trainerSetPasscode(uint32_t newPasscode,
                                                      uint32_t currentPasscode) {
    return VL_LE(trainerSetPasscode(newPasscode, currentPasscode));
}
bool VLBikePowerConnectionPrivate::trainerResetPasscode() {
    return VL_LE(trainerResetPasscode());
}
bool VLBikePowerConnectionPrivate::trainerEnableControl(bool enable, uint32_t passcode) {
    return VL_LE(trainerEnableControl(enable, passcode));
}
bool VLBikePowerConnectionPrivate::sendAssignDeviceInfo(uint16_t deviceNumber,
                                                        uint32_t serialNumber) {
    return VL_LE(sendAssignDeviceInfo(deviceNumber, serialNumber));
}
bool VLBikePowerConnectionPrivate::sendEnableAntRadio(bool enable) {
    return VL_LE(sendEnableAntRadio(enable));
}
bool VLBikePowerConnectionPrivate::sendFactoryCalibrateRequest(uint8_t value) {
    return VL_LE(sendFactoryCalibrateRequest(value));
}
bool VLBikePowerConnectionPrivate::sendReadAccelerometerRequest() {
    return VL_LE(sendReadAccelerometerRequest());
}
bool VLBikePowerConnectionPrivate::sendReadTemperatureRequest() {
    return VL_LE(sendReadTemperatureRequest());
}
bool VLBikePowerConnectionPrivate::sendReadCrankLengthRequest() {
    return VL_LE(sendReadCrankLengthRequest());
}
bool VLBikePowerConnectionPrivate::sendReadCalibrationRequest() {
    return VL_LE(sendReadCalibrationRequest());
}
bool VLBikePowerConnectionPrivate::sendReadDeviceInfoRequest() {
    return VL_LE(sendReadDeviceInfoRequest());
}
bool VLBikePowerConnectionPrivate::sendReadDeviceCapabilitiesRequest() {
    return VL_LE(sendReadDeviceCapabilitiesRequest());
}
bool VLBikePowerConnectionPrivate::sendSetSlopeRequest(uint16_t slope) {
    return VL_LE(sendSetSlopeRequest(slope));
}
bool VLBikePowerConnectionPrivate::sendSetTemperatureSlopeRequest(float slope) {
    return VL_LE(sendSetTemperatureSlopeRequest(slope));
}
bool VLBikePowerConnectionPrivate::sendSetCrankLengthRequest(float millimetres) {
    return VL_LE(sendSetCrankLengthRequest(millimetres));
}
bool VLBikePowerConnectionPrivate::sendSetDeviceCapabilitiesRequest(uint16_t capabilities) {
    return VL_LE(sendSetDeviceCapabilitiesRequest(capabilities));
}
bool VLBikePowerConnectionPrivate::sendReadPairedAntDeviceId(int32_t channelType) {
    return VL_LE(sendReadPairedAntDeviceId(channelType));
}
bool VLBikePowerConnectionPrivate::sendSetPairedAntDeviceId(int32_t channelType,
                                                            uint16_t deviceId) {
    return VL_LE(sendSetPairedAntDeviceId(channelType, deviceId));
}
bool VLBikePowerConnectionPrivate::sendRequestPairedAntDeviceState(int32_t channelType,
                                                                   uint16_t deviceId) {
    return VL_LE(sendRequestPairedAntDeviceState(channelType, deviceId));
}
bool VLBikePowerConnectionPrivate::braskSetDriveCircumference(float circumference,
                                                              uint8_t driveRatio) {
    return VL_LE(braskSetDriveCircumference(circumference, driveRatio));
}
bool VLBikePowerConnectionPrivate::braskSetSpindownParams(uint16_t first, uint16_t startPeriod,
                                                          uint16_t endPeriod,
                                                          uint16_t debounceThreshold) {
    return VL_LE(braskSetSpindownParams(first, startPeriod, endPeriod, debounceThreshold));
}
bool VLBikePowerConnectionPrivate::braskSetDragParams(float drag, float offsetYIntercept) {
    return VL_LE(braskSetDragParams(drag, offsetYIntercept));
}
bool VLBikePowerConnectionPrivate::braskSetMomentOfInertia(float moment) {
    return VL_LE(braskSetMomentOfInertia(moment));
}
bool VLBikePowerConnectionPrivate::braskSetProFlyWheelEnabled(bool proFlywheel,
                                                              bool spindownEnabled) {
    return VL_LE(braskSetProFlyWheelEnabled(proFlywheel, spindownEnabled));
}

// ---- answers of the hidden base ----

// What a child let go of hears reaches nobody (see speaksForHeldConnection).
#define VL_TO_CPM(call)                                                    \
    do {                                                                   \
        if (auto d = speaksForHeldConnection(*this) ? ownCpmDelegate() : nullptr) \
            d->call;                                                       \
    } while (0)
#define VL_TO_BT(call)                                                   \
    do {                                                                 \
        if (auto d = speaksForHeldConnection(*this) ? ownBtDelegate() : nullptr) \
            d->call;                                                     \
    } while (0)

void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveCalibrationResponse(
    const VLBikePowerConnectionPtr&, const VLCPMCalibrationResponseObject& response) {
    VL_TO_CPM(cpmConnectionDidReceiveCalibrationResponse(outermostPowerConnection(), response));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveSetCrankLengthResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_CPM(cpmConnectionDidReceiveSetCrankLengthResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadCrankLengthResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, float crankLength) {
    VL_TO_CPM(cpmConnectionDidReceiveReadCrankLengthResponse(outermostPowerConnection(), status,
                                                             crankLength));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveAntIdResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_CPM(cpmConnectionDidReceiveAntIdResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveFactoryCalibrateResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, uint16_t strainTicks) {
    VL_TO_CPM(cpmConnectionDidReceiveFactoryCalibrateResponse(outermostPowerConnection(), status,
                                                              strainTicks));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadAccelerometerResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, float xAxis, float yAxis, float zAxis) {
    VL_TO_CPM(cpmConnectionDidReceiveReadAccelerometerResponse(outermostPowerConnection(), status,
                                                               xAxis, yAxis, zAxis));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadTemperatureResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, int8_t temperature) {
    VL_TO_CPM(cpmConnectionDidReceiveReadTemperatureResponse(outermostPowerConnection(), status,
                                                             temperature));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveSetSlopeResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_CPM(cpmConnectionDidReceiveSetSlopeResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveSetTemperatureSlopeResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_CPM(
        cpmConnectionDidReceiveSetTemperatureSlopeResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadCalibrationResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, float slope, float temperatureSlope,
    uint8_t dpotValue) {
    VL_TO_CPM(cpmConnectionDidReceiveReadCalibrationResponse(outermostPowerConnection(), status,
                                                             slope, temperatureSlope, dpotValue));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadDeviceInfoResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, uint32_t serialNumber, uint16_t antId) {
    VL_TO_CPM(cpmConnectionDidReceiveReadDeviceInfoResponse(outermostPowerConnection(), status,
                                                            serialNumber, antId));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_CPM(
        cpmConnectionDidReceiveSetDeviceCapabilitiesResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, uint16_t deviceCapabilities) {
    VL_TO_CPM(cpmConnectionDidReceiveReadDeviceCapabilitiesResponse(outermostPowerConnection(),
                                                                    status, deviceCapabilities));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, int32_t channelType) {
    VL_TO_CPM(cpmConnectionDidReceiveSetPairedAntDeviceIdResponse(outermostPowerConnection(),
                                                                  status, channelType));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(
    const VLBikePowerConnectionPtr&, uint8_t status, int32_t channelType, uint16_t deviceId) {
    VL_TO_CPM(cpmConnectionDidReceiveReadPairedAntDeviceIdResponse(outermostPowerConnection(),
                                                                   status, channelType, deviceId));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceivePairedAntDeviceState(
    const VLBikePowerConnectionPtr&, int32_t state, int32_t channelType, uint16_t deviceId) {
    VL_TO_CPM(cpmConnectionDidReceivePairedAntDeviceState(outermostPowerConnection(), state,
                                                          channelType, deviceId));
}

void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(
    const VLBikePowerConnectionPtr&, const VLTrainerResponseInfo& info) {
    if (!speaksForHeldConnection(*this))
        return;
    std::map<std::string, std::any> userInfo{
        {"status", info.status}, {"responseOrigin", static_cast<uint32_t>(info.responseOrigin)}};
    if (info.askedByLibrary)
        userInfo.emplace("askedByLibrary", true);
    postLater(notificationCenterNameForDidReceiveTrainerInitSpindownResponse(),
              std::move(userInfo));
    noteSpindownStartAnswer(info);
    if (isLibraryAnswer(info, kInitSpindownWithInfoSelector))
        return;
    VL_TO_BT(cpmConnectionDidReceiveTrainerInitSpindownResponseWithInfo(outermostPowerConnection(),
                                                                        info));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerInitSpindownResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(
        cpmConnectionDidReceiveTrainerInitSpindownResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerSpindownResult(
    const VLBikePowerConnectionPtr&, float spindownTime, float temperature, uint16_t offset) {
    if (!speaksForHeldConnection(*this))
        return;
    const auto asked = takeAwaitedSpindown({spindownTime, temperature, offset});
    if (!asked)
        return;  // nobody's: no spindown of anyone who still waits
    std::map<std::string, std::any> userInfo{{"spindownTime", spindownTime},
                                             {"spindownTemperature", temperature},
                                             {"spindownOffset", offset}};
    if (asked->byLibrary)
        userInfo.emplace("askedByLibrary", true);
    postLater(notificationCenterNameForDidReceiveTrainerSpindownResultResponse(),
              std::move(userInfo));
    if (asked->byLibrary || checkShouldSuppressDelegateCallbackWithSelector(kSpindownResultSelector))
        return;
    VL_TO_BT(cpmConnectionDidReceiveTrainerSpindownResult(outermostPowerConnection(), spindownTime,
                                                          temperature, offset));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveBraskSpindownResult(
    const VLBikePowerConnectionPtr&, uint32_t period) {
    VL_TO_BT(cpmConnectionDidReceiveBraskSpindownResult(outermostPowerConnection(), period));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveBraskSetProFlywheelEnabled(
    const VLBikePowerConnectionPtr&, bool proFlywheel, bool spindownEnabled, bool response) {
    VL_TO_BT(cpmConnectionDidReceiveBraskSetProFlywheelEnabled(
        outermostPowerConnection(), proFlywheel, spindownEnabled, response));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerTestOpticalResult(
    const VLBikePowerConnectionPtr&, bool success) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerTestOpticalResult(outermostPowerConnection(), success));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerSetControlPasscodeResponse(outermostPowerConnection(),
                                                                      status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerResetControlPasscodeResponse(outermostPowerConnection(),
                                                                        status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidReceiveTrainerEnableControlResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(
        cpmConnectionDidReceiveTrainerEnableControlResponse(outermostPowerConnection(), status));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidSetTrainerBrakeStrengthFactor(
    const VLBikePowerConnectionPtr&, float factor, const VLTrainerResponseInfo& info) {
    if (!speaksForHeldConnection(*this))
        return;
    postLater(notificationCenterNameForDidReceiveTrainerSetBrakeStrengthFactorResponse(),
              brakeStrengthInfo(factor, info));
    if (isLibraryAnswer(info, kSetBrakeStrengthSelector))
        return;
    VL_TO_BT(
        cpmConnectionDidSetTrainerBrakeStrengthFactor(outermostPowerConnection(), factor, info));
}
void VLBikePowerConnectionPrivate::cpmConnectionDidGetTrainerBrakeStrengthFactor(
    const VLBikePowerConnectionPtr&, float factor, const VLTrainerResponseInfo& info) {
    if (!speaksForHeldConnection(*this))
        return;
    postLater(notificationCenterNameForDidReceiveTrainerGetBrakeStrengthFactorResponse(),
              brakeStrengthInfo(factor, info));
    if (checkShouldSuppressDelegateCallbackWithSelector(kGetBrakeStrengthSelector))
        return;
    VL_TO_BT(
        cpmConnectionDidGetTrainerBrakeStrengthFactor(outermostPowerConnection(), factor, info));
}

// ---- the public class ----

std::shared_ptr<VLBikePowerData> VLBikePowerConnection::getBikePowerData() const {
    return std::dynamic_pointer_cast<VLBikePowerData>(getData());
}

std::shared_ptr<VLBikePowerRawData> VLBikePowerConnection::getBikePowerRawData() const {
    return std::dynamic_pointer_cast<VLBikePowerRawData>(getRawData());
}

bool VLBikePowerConnection::setManualZeroCalibration() {
    return VL_LE(sendManualZeroRequest());
}

bool VLBikePowerConnection::setBikePowerCalibration(const std::array<uint8_t, 7>& calibration) {
    auto sensor = requestTarget(bikePowerSensor());
    return sensor ? sensor->setCalibration(calibration) : false;
}

bool VLBikePowerConnection::setBikePowerCalibrationOffset(uint16_t offset) {
    auto sensor = requestTarget(bikePowerSensor());
    return sensor ? sensor->setCalibrationOffset(offset) : false;
}

bool VLBikePowerConnection::autoCalibrate() const {
    auto sensor = bikePowerSensor();
    return sensor ? sensor->autoCalibrate() : true;
}

void VLBikePowerConnection::setAutoCalibrate(bool enabled) {
    if (auto sensor = bikePowerSensor())
        sensor->setAutoCalibrate(enabled);
}

bool VLBikePowerConnection::trainerSetErgMode(uint16_t watts) {
    return VL_BOTH(trainerSetErgMode(watts));
}
bool VLBikePowerConnection::trainerSetFtpMode(uint16_t ftp, uint16_t percent) {
    return VL_BOTH(trainerSetFtpMode(ftp, percent));
}
bool VLBikePowerConnection::trainerSetResistanceMode(float resistance) {
    return VL_BOTH(trainerSetResistanceMode(resistance));
}
bool VLBikePowerConnection::trainerSetStandardMode(int32_t level) {
    return VL_BOTH(trainerSetStandardMode(level));
}
bool VLBikePowerConnection::trainerSetSimMode(float weight, float rollingResistance,
                                              float windResistance) {
    return VL_BOTH(trainerSetSimMode(weight, rollingResistance, windResistance));
}
bool VLBikePowerConnection::trainerSetRollingResistance(double rollingResistance) {
    return routeBoth(
        [&](VLBTLEBikePowerService& s) { return s.trainerSetRollingResistance(rollingResistance); },
        [&](VLBikePowerSensorLink& a) {
            return a.trainerSetRollingResistance(static_cast<float>(rollingResistance));
        });
}
bool VLBikePowerConnection::trainerSetWindResistance(float windResistance) {
    return VL_BOTH(trainerSetWindResistance(windResistance));
}
bool VLBikePowerConnection::trainerSetGrade(float grade) {
    return VL_BOTH(trainerSetGrade(grade));
}
bool VLBikePowerConnection::trainerSetWindSpeed(float windSpeed) {
    return VL_BOTH(trainerSetWindSpeed(windSpeed));
}
bool VLBikePowerConnection::trainerSetWheelCircumference(float circumference) {
    return VL_BOTH(trainerSetWheelCircumference(circumference));
}
bool VLBikePowerConnection::trainerReadMode() {
    return VL_BOTH(trainerReadMode());
}
bool VLBikePowerConnection::trainerRequestAntConnection(VLSensorType sensorType, uint16_t deviceId,
                                                        bool useForPower) {
    return VL_LE(trainerRequestAntConnection(sensorType, deviceId, useForPower));
}
bool VLBikePowerConnection::trainerSetFeatureEnabledState(int32_t feature, bool enable) {
    return VL_BOTH(trainerSetFeatureEnabledState(feature, enable));
}
bool VLBikePowerConnection::trainerReadFeatureEnabledState(int32_t feature) {
    return VL_BOTH(trainerReadFeatureEnabledState(feature));
}

void VLBikePowerConnection::cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&,
                                                           VLTrainerMode mode, uint8_t status) {
    VL_TO_BT(cpmConnectionDidSetTrainerMode(outermostPowerConnection(), mode, status));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&,
                                                           VLTrainerMode mode,
                                                           const VLTrainerModeParams& params,
                                                           const VLTrainerResponseInfo& info) {
    // The library's own warm-up mode: it waits for no answer, and the application asked none.
    if (info.askedByLibrary)
        return;
    VL_TO_BT(cpmConnectionDidSetTrainerMode(outermostPowerConnection(), mode, params, info));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&,
                                                            uint8_t status) {
    VL_TO_BT(cpmConnectionDidSetTrainerGrade(outermostPowerConnection(), status));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&,
                                                            float grade,
                                                            const VLTrainerResponseInfo& info) {
    VL_TO_BT(cpmConnectionDidSetTrainerGrade(outermostPowerConnection(), grade, info));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerRollingResistance(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(cpmConnectionDidSetTrainerRollingResistance(outermostPowerConnection(), status));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerRollingResistance(
    const VLBikePowerConnectionPtr&, float value, const VLTrainerResponseInfo& info) {
    VL_TO_BT(cpmConnectionDidSetTrainerRollingResistance(outermostPowerConnection(), value, info));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerWindResistance(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(cpmConnectionDidSetTrainerWindResistance(outermostPowerConnection(), status));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerWindResistance(
    const VLBikePowerConnectionPtr&, float value, const VLTrainerResponseInfo& info) {
    VL_TO_BT(cpmConnectionDidSetTrainerWindResistance(outermostPowerConnection(), value, info));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr&,
                                                                uint8_t status) {
    VL_TO_BT(cpmConnectionDidSetTrainerWindSpeed(outermostPowerConnection(), status));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerWindSpeed(const VLBikePowerConnectionPtr&,
                                                                float value,
                                                                const VLTrainerResponseInfo& info) {
    VL_TO_BT(cpmConnectionDidSetTrainerWindSpeed(outermostPowerConnection(), value, info));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerWheelCircumference(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(cpmConnectionDidSetTrainerWheelCircumference(outermostPowerConnection(), status));
}
void VLBikePowerConnection::cpmConnectionDidSetTrainerWheelCircumference(
    const VLBikePowerConnectionPtr&, uint16_t value, const VLTrainerResponseInfo& info) {
    VL_TO_BT(cpmConnectionDidSetTrainerWheelCircumference(outermostPowerConnection(), value, info));
}
void VLBikePowerConnection::cpmConnectionDidReceiveTrainerReadModeResponse(
    const VLBikePowerConnectionPtr&, VLTrainerMode mode, const VLTrainerModeParams& params,
    const VLTrainerResponseInfo& info) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerReadModeResponse(outermostPowerConnection(), mode,
                                                            params, info));
}
void VLBikePowerConnection::cpmConnectionDidReceiveTrainerReadModeResponseWithParams(
    const VLBikePowerConnectionPtr&, uint8_t status, VLTrainerMode mode,
    const VLTrainerModeParams& params) {
    auto d = ownBtDelegate();
    if (!d)
        return;
    auto outer = outermostPowerConnection();
    d->cpmConnectionDidReceiveTrainerReadModeResponseWithParams(outer, status, mode, params);
    d->cpmConnectionDidReceiveTrainerReadModeResponse(outer, status, mode);
}
void VLBikePowerConnection::cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(
    const VLBikePowerConnectionPtr&, uint8_t status) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerRequestAntConnectionResponse(outermostPowerConnection(),
                                                                        status));
}
void VLBikePowerConnection::cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
    const VLBikePowerConnectionPtr&, int32_t status, int32_t feature, bool enabled) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerSetFeatureEnabledStateResponse(
        outermostPowerConnection(), status, feature, enabled));
}
void VLBikePowerConnection::cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
    const VLBikePowerConnectionPtr&, int32_t status, int32_t feature, bool enabled) {
    VL_TO_BT(cpmConnectionDidReceiveTrainerReadFeatureEnabledStateResponse(
        outermostPowerConnection(), status, feature, enabled));
}

#undef VL_BOTH
#undef VL_LE
#undef VL_TO_CPM
#undef VL_TO_BT

void VLRegisterBikePowerProfile() {
    VLSensorConnection::registerConnectionClass(
        VL_SENSORTYPE_BIKE_POWER, [] { return std::make_shared<VLBikePowerConnection>(); });
    auto makeService = [] { return std::make_shared<VLBTLEBikePowerService>(); };
    VLBTLEServiceProcessorRegistry::registerProcessor(VLBTLEBikePowerService::kCyclingPowerService,
                                                      makeService);
    VLBTLEServiceProcessorRegistry::registerProcessor(VLBTLEBikePowerService::kVorlaPowerService,
                                                      makeService);
}
