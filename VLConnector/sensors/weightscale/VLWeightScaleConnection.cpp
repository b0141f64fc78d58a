#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensors/weightscale/VLBTLEWeightScaleService.h"
#include "platform/plist/UserDefaults.h"

namespace {

constexpr int32_t kMaxUserId = 16;
constexpr int32_t kDisplayUnitImperial = 1;
constexpr int32_t kComparisonGreater = 5;

bool rangesOverlap(const VLBTLEWeightScaleUser& a, const VLBTLEWeightScaleUser& b) {
    // Closed ranges: touching bounds overlap too.
    return a.user_range_min_weight_kg() <= b.user_range_max_weight_kg() &&
           b.user_range_min_weight_kg() <= a.user_range_max_weight_kg();
}

// Puts `record` in place of the user of its id in `users`, or adds it.
void replaceOrAdd(VLWeightScaleDelegate::Users& users,
                  const std::shared_ptr<VLBTLEWeightScaleUser>& record) {
    auto it = std::find_if(users.begin(), users.end(),
                           [&](const auto& u) { return u && u->user_id() == record->user_id(); });
    if (it != users.end())
        *it = record;
    else
        users.push_back(record);
}

void eraseId(VLWeightScaleDelegate::Users& users, int32_t id) {
    std::erase_if(users, [id](const auto& u) { return !u || u->user_id() == id; });
}

}  // namespace

std::shared_ptr<VLWeightScaleData> VLWeightScaleConnection::getWeightScaleData() const {
    return std::dynamic_pointer_cast<VLWeightScaleData>(getData());
}

std::shared_ptr<VLBTLEWeightScaleService> VLWeightScaleConnection::weightScaleService() const {
    auto device = btleDevice();
    if (!device)
        return nullptr;
    return std::dynamic_pointer_cast<VLBTLEWeightScaleService>(
        device->serviceProcessorForServiceNumber(VLBTLEWeightScaleService::kServiceNumber));
}

#define VL_WS_FORWARD(call)                             \
    auto service = requestTarget(weightScaleService()); \
    return service && service->call;

bool VLWeightScaleConnection::requestAllHistory() const {
    VL_WS_FORWARD(requestAllHistory())
}
bool VLWeightScaleConnection::requestHistorySinceTimestamp(double timestamp) const {
    VL_WS_FORWARD(requestHistorySinceTimestamp(timestamp))
}
bool VLWeightScaleConnection::requestHistorySinceLastSync() const {
    VL_WS_FORWARD(requestHistorySinceTimestamp(getLastSyncTime()))
}
bool VLWeightScaleConnection::clearAllHistory() const {
    VL_WS_FORWARD(clearAllHistory())
}
bool VLWeightScaleConnection::clearHistoryRecordWithTimestamp(double timestamp) const {
    VL_WS_FORWARD(clearHistoryRecordWithTimestamp(timestamp))
}
bool VLWeightScaleConnection::setDeviceTime() const {
    VL_WS_FORWARD(setDeviceTime())
}
bool VLWeightScaleConnection::setDisplayUnitType(int32_t unitType) const {
    VL_WS_FORWARD(setDisplayUnitsToMetric(unitType != kDisplayUnitImperial))
}
bool VLWeightScaleConnection::requestUserId() const {
    VL_WS_FORWARD(requestUserId())
}
#undef VL_WS_FORWARD

bool VLWeightScaleConnection::assignUserId(int32_t userId, double timestamp) const {
    auto service = requestTarget(weightScaleService());
    if (!service || userId < 0 || userId > 0xFF)
        return false;
    return service->assignUserId(static_cast<uint8_t>(userId), timestamp);
}

bool VLWeightScaleConnection::requestAllUserRecords() const {
    auto service = requestTarget(weightScaleService());
    if (!service)
        return false;
    const bool askedAlready = service->userRequestingRecords();
    service->setUserRequestingRecords(true);
    if (service->requestAllUserRecords())
        return true;
    // Not written: this request is not answered later (one asked before still is).
    if (!askedAlready)
        service->setUserRequestingRecords(false);
    return false;
}

bool VLWeightScaleConnection::storeUserRecord(const std::shared_ptr<VLBTLEWeightScaleUser>& user) {
    auto service = requestTarget(weightScaleService());
    // A record the scale could never take would wait for ever: refused at once.
    if (!service || !user || !VLVorlaWeightScaleControlPointCh::hasStorableRange(*user) ||
        (user->user_id() > 0 && (user->user_id() & 0xFF) == 0))
        return false;
    auto waiting = service->userRecordsAwaitingId();
    waiting.insert(waiting.begin(), user);
    service->setUserRecordsAwaitingId(std::move(waiting));
    if (!service->userProfiles().empty()) {
        processUserRecordsAwaitingId(service);
        return true;
    }
    // The scale's users are needed first; the waiting record is placed when they arrive, on
    // this link or, when it is down now, on the next one (which asks for them).
    service->requestAllUserRecords();
    return true;
}

bool VLWeightScaleConnection::clearAllUserRecords() const {
    auto service = requestTarget(weightScaleService());
    if (!service || !service->clearAllUserRecords())
        return false;
    service->setUserProfiles({});
    service->setUserRecordsStoredSinceUsersAnswer({});
    return true;
}

bool VLWeightScaleConnection::clearUserRecordWithId(int32_t userId) const {
    auto service = requestTarget(weightScaleService());
    if (!service || userId < 0 || userId > 0xFF)
        return false;
    if (!service->clearUserRecordWithId(static_cast<uint8_t>(userId)))
        return false;
    auto profiles = service->userProfiles();
    auto it = std::find_if(profiles.begin(), profiles.end(),
                           [userId](const auto& u) { return u && u->user_id() == userId; });
    if (it != profiles.end()) {
        profiles.erase(it);
        service->setUserProfiles(std::move(profiles));
    }
    auto stored = service->userRecordsStoredSinceUsersAnswer();
    eraseId(stored, userId);
    service->setUserRecordsStoredSinceUsersAnswer(std::move(stored));
    return true;
}

bool VLWeightScaleConnection::setWeightScaleUserProfile(
    const VLANTWeightScaleData::UserProfile& profile) const {
    auto sensor = requestTarget(std::dynamic_pointer_cast<VLWeightScaleSensorLink>(getDevice()));
    return sensor && sensor->setUserProfile(profile);
}

double VLWeightScaleConnection::getLastSyncTime() {
    auto value = platform::UserDefaults::standard().object(kVLBTLEScaleLastSyncTimeKey);
    if (!value.isNumber())
        return 0;
    return static_cast<double>(value.asInteger());
}

std::shared_ptr<VLWeightScaleDelegate> VLWeightScaleConnection::wsDelegate() const {
    if (auto child = std::dynamic_pointer_cast<VLWeightScaleConnection>(childConnection())) {
        if (auto d = child->wsDelegate())
            return d;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return wsDelegate_.lock();
}

void VLWeightScaleConnection::setWsDelegate(std::weak_ptr<VLWeightScaleDelegate> d) {
    if (auto child = std::dynamic_pointer_cast<VLWeightScaleConnection>(childConnection())) {
        child->setWsDelegate(std::move(d));
        return;
    }
    std::lock_guard<std::mutex> lock(delegateMutex_);
    wsDelegate_ = std::move(d);
}

bool VLWeightScaleConnection::configureConditionalConnection(
    const std::shared_ptr<VLConnectionParams>& params, platform::WallTime lastSyncDate) {
    if (!params || params->sensorType() != VL_SENSORTYPE_WEIGHT_SCALE || params->isWildcard())
        return false;
    const double seconds = std::chrono::duration<double>(lastSyncDate.time_since_epoch()).count() -
                           platform::kReferenceDateOffset;
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 4294967296.0)
        return false;
    const auto value = static_cast<uint32_t>(seconds);
    params->setConditionalComparisonType(kComparisonGreater);
    params->setConditionalData(
        std::vector<uint8_t>{static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                             static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    return true;
}

void VLWeightScaleConnection::setConnectionStatus(VLSensorConnectionStatus status) {
    VLSensorConnection::setConnectionStatus(status);
    if (childConnection())
        return;
    if (status == VL_SENSOR_CONNECTION_STATUS_IDLE) {
        endUserRecordsAwaitingId();
        return;
    }
    if (status != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
        return;
    if (auto service = weightScaleService()) {
        {
            std::lock_guard<std::mutex> lock(delegateMutex_);
            scaleService_ = service;
            outerConnection_ = outermostConnection();
        }
        auto self = std::static_pointer_cast<VLWeightScaleConnection>(shared_from_this());
        service->setDelegate(std::weak_ptr<VLWeightScaleDelegate>(self));
        service->setDeviceTime();
        // What waited for the scale while its link was down goes out on this link: its users
        // are asked for anew (they may have changed meanwhile), the waiting records are placed
        // on the answer, and an application's request the last link left unanswered is
        // answered with it.
        if (!service->userRecordsAwaitingId().empty() || service->userRequestingRecords())
            service->requestAllUserRecords();
    }
}

void VLWeightScaleConnection::endUserRecordsAwaitingId() {
    std::shared_ptr<VLBTLEWeightScaleService> service;
    std::shared_ptr<VLSensorConnection> outer;
    {
        std::lock_guard<std::mutex> lock(delegateMutex_);
        service = scaleService_.lock();
        outer = outerConnection_.lock();
    }
    if (!service)
        return;
    auto waiting = service->userRecordsAwaitingId();
    service->setUserRecordsAwaitingId({});
    // An application's request for the users is not carried past the end either: it fails here,
    // once, unless its failure was told already (its control point's request ended first).
    const bool usersAsked = service->userRequestingRecords();
    service->setUserRequestingRecords(false);
    if (waiting.empty() && !usersAsked)
        return;
    // The link to the connection the application holds may be cut already: the answer goes
    // to the one this connection answered for while connected.
    if (!outer)
        outer = heldConnection();
    auto held = std::dynamic_pointer_cast<VLWeightScaleConnection>(outer);
    auto delegate = held ? held->wsDelegate() : nullptr;
    if (!delegate)
        delegate = answerDelegate();
    if (!delegate)
        return;
    // Written to the scale, the request may have been answered there: unanswered, not unsent.
    const auto controlPoint = service->vlWeightScaleControlPointCh();
    const VLError usersEnd = VLDeviceControlPointErrorDomainHelper::errorFromRequestEnd(
        controlPoint && controlPoint->usersRequestWritten() ? VLControlPointRequestEnd::Unanswered
                                                            : VLControlPointRequestEnd::NotSent);
    VLRunOnMainThread([delegate, outer, usersAsked, usersEnd, waiting = std::move(waiting)] {
        if (usersAsked)
            delegate->wsConnectionDidFailToReceiveUserRecords(outer, usersEnd);
        for (const auto& record : waiting)
            if (record)
                delegate->wsConnectionUserProfileRejected(outer, record, nullptr);
    });
}

void VLWeightScaleConnection::disconnect() {
    if (!childConnection()) {
        if (auto service = weightScaleService()) {
            // The requests its control point still keeps end here, each told as not sent (on
            // the main thread), and the delegate is let go of there after them.
            service->endControlPointRequests();
            VLRunOnMainThread([service] { service->setDelegate({}); });
        }
    }
    VLSensorConnection::disconnect();
}

std::shared_ptr<VLWeightScaleDelegate> VLWeightScaleConnection::answerDelegate() {
    auto outer = std::dynamic_pointer_cast<VLWeightScaleConnection>(heldConnection());
    // The delegate set on the connection the application holds, else one set on this one
    // while it was that connection's link.
    if (outer && outer.get() != this) {
        if (auto d = outer->wsDelegate())
            return d;
    }
    return wsDelegate();
}

void VLWeightScaleConnection::wsConnectionDidReceiveWeightHistory(
    const std::shared_ptr<VLSensorConnection>&, const History& history) {
    if (auto d = answerDelegate())
        d->wsConnectionDidReceiveWeightHistory(heldConnection(), history);
    const auto now = static_cast<int64_t>(std::trunc(VLSensorData::now()));
    platform::UserDefaults::standard().setObject(kVLBTLEScaleLastSyncTimeKey, now);
}

void VLWeightScaleConnection::wsConnectionDidReceiveUserRecords(
    const std::shared_ptr<VLSensorConnection>&, const VLWeightScaleDelegate::Users& users) {
    auto service = weightScaleService();
    if (!service)
        return;
    // Records written since the last answer may be missing from this one, which the scale may
    // have put together before it took them: they are the scale's users all the same (their
    // ids taken), or the next new user would be written over one of them.
    VLWeightScaleDelegate::Users profiles = users;
    for (const auto& stored : service->userRecordsStoredSinceUsersAnswer())
        replaceOrAdd(profiles, stored);
    service->setUserRecordsStoredSinceUsersAnswer({});
    service->setUserProfiles(std::move(profiles));
    if (service->userRequestingRecords()) {
        service->setUserRequestingRecords(false);
        if (auto d = answerDelegate())
            d->wsConnectionDidReceiveUserRecords(heldConnection(), users);
    }
    if (!service->userRecordsAwaitingId().empty())
        processUserRecordsAwaitingId(service);
}

void VLWeightScaleConnection::wsConnectionUserProfileRejected(
    const std::shared_ptr<VLSensorConnection>&,
    const std::shared_ptr<VLBTLEWeightScaleUser>& rejected,
    const std::shared_ptr<VLBTLEWeightScaleUser>& overlappingWith) {
    // A user whose store did not reach the scale is none of its users: its id is free again.
    if (auto service = weightScaleService(); service && rejected) {
        auto profiles = service->userProfiles();
        if (std::erase(profiles, rejected))
            service->setUserProfiles(std::move(profiles));
        auto stored = service->userRecordsStoredSinceUsersAnswer();
        if (std::erase(stored, rejected))
            service->setUserRecordsStoredSinceUsersAnswer(std::move(stored));
    }
    if (auto d = answerDelegate())
        d->wsConnectionUserProfileRejected(heldConnection(), rejected, overlappingWith);
}

void VLWeightScaleConnection::wsConnectionDidAddNewUserRecord(
    const std::shared_ptr<VLSensorConnection>&,
    const std::shared_ptr<VLBTLEWeightScaleUser>& user) {
    if (auto d = answerDelegate())
        d->wsConnectionDidAddNewUserRecord(heldConnection(), user);
}

void VLWeightScaleConnection::wsConnectionDidReceiveUserId(
    const std::shared_ptr<VLSensorConnection>&, int32_t userId) {
    if (auto d = answerDelegate())
        d->wsConnectionDidReceiveUserId(heldConnection(), userId);
}

void VLWeightScaleConnection::wsConnectionDidReceiveTestResult(
    const std::shared_ptr<VLSensorConnection>&, bool success) {
    if (auto d = answerDelegate(); d && d->implementsDidReceiveTestResult())
        d->wsConnectionDidReceiveTestResult(heldConnection(), success);
}

void VLWeightScaleConnection::wsConnectionDidFailToReceiveWeightHistory(
    const std::shared_ptr<VLSensorConnection>&, const VLError& error) {
    if (auto d = answerDelegate())
        d->wsConnectionDidFailToReceiveWeightHistory(heldConnection(), error);
}

void VLWeightScaleConnection::wsConnectionDidFailToReceiveUserRecords(
    const std::shared_ptr<VLSensorConnection>&, const VLError& error) {
    auto service = weightScaleService();
    if (!service)
        return;
    if (service->userRequestingRecords()) {
        service->setUserRequestingRecords(false);
        if (auto d = answerDelegate())
            d->wsConnectionDidFailToReceiveUserRecords(heldConnection(), error);
    }
    // The users waiting to be placed needed this answer: without it none can be checked or given
    // an id.
    auto waiting = service->userRecordsAwaitingId();
    service->setUserRecordsAwaitingId({});
    for (const auto& record : waiting)
        if (record)
            wsConnectionUserProfileRejected(nullptr, record, nullptr);
}

void VLWeightScaleConnection::wsConnectionDidFailToReceiveUserId(
    const std::shared_ptr<VLSensorConnection>&, const VLError& error) {
    if (auto d = answerDelegate())
        d->wsConnectionDidFailToReceiveUserId(heldConnection(), error);
}

void VLWeightScaleConnection::processUserRecordsAwaitingId(
    const std::shared_ptr<VLBTLEWeightScaleService>& service) {
    auto profiles = service->userProfiles();
    auto stored = service->userRecordsStoredSinceUsersAnswer();
    VLWeightScaleDelegate::Users stillWaiting;
    std::vector<
        std::pair<std::shared_ptr<VLBTLEWeightScaleUser>, std::shared_ptr<VLBTLEWeightScaleUser>>>
        rejected;
    VLWeightScaleDelegate::Users full;
    for (const auto& record : service->userRecordsAwaitingId()) {
        if (!record)
            continue;
        const int32_t id = record->user_id();
        // A record with an id replaces the stored record of that id, so that one is not
        // checked against; it is dropped only once the new record is accepted.
        std::shared_ptr<VLBTLEWeightScaleUser> overlapping;
        for (const auto& user : profiles) {
            if (id > 0 && user->user_id() == id)
                continue;
            if (rangesOverlap(*record, *user)) {
                overlapping = user;
                break;
            }
        }
        if (overlapping) {
            rejected.emplace_back(record, overlapping);
            continue;
        }
        int32_t placedId = id;
        if (id <= 0) {
            placedId = 0;
            for (int32_t candidate = 1; candidate <= kMaxUserId && !placedId; ++candidate) {
                if (std::none_of(profiles.begin(), profiles.end(),
                                 [candidate](const auto& u) { return u->user_id() == candidate; }))
                    placedId = candidate;
            }
            if (!placedId) {
                // The scale is full: the store ends here, not stored, rather than wait for a
                // free id that only the application can make (by deleting a user).
                full.push_back(record);
                continue;
            }
        }
        record->setUser_id(placedId);
        if (!service->storeUserRecord(record)) {
            // Not written (the link is down): nothing reached the scale, so nothing is added.
            // The record waits as it came and is placed on the next link, against the users
            // the scale has then.
            record->setUser_id(id);
            stillWaiting.push_back(record);
            continue;
        }
        // Its id is taken from now on, so that the next new user gets another; the application
        // hears it added once the scale confirms the store (or rejected when it does not).
        if (id > 0)
            eraseId(profiles, id);
        profiles.push_back(record);
        replaceOrAdd(stored, record);
    }
    service->setUserProfiles(std::move(profiles));
    service->setUserRecordsStoredSinceUsersAnswer(std::move(stored));
    service->setUserRecordsAwaitingId(std::move(stillWaiting));
    if (rejected.empty() && full.empty())
        return;
    // Told on the main thread's next turn, never from inside the call that asked to store the
    // record: the application has its YES before it hears the store's end.
    auto self = std::static_pointer_cast<VLWeightScaleConnection>(shared_from_this());
    platform::DispatchQueue::main()->async(
        [self, rejected = std::move(rejected), full = std::move(full)] {
            for (const auto& [record, overlapping] : rejected)
                self->wsConnectionUserProfileRejected(nullptr, record, overlapping);
            const VLError scaleFull{VLWeightScaleErrorDomain, VLWeightScaleErrorScaleFull,
                                    "The scale holds 16 users already"};
            for (const auto& record : full)
                self->wsConnectionUserProfileNotStored(nullptr, record, scaleFull);
        });
}

void VLWeightScaleConnection::wsConnectionUserProfileNotStored(
    const std::shared_ptr<VLSensorConnection>&,
    const std::shared_ptr<VLBTLEWeightScaleUser>& rejected, const VLError& error) {
    if (auto d = answerDelegate())
        d->wsConnectionUserProfileNotStored(heldConnection(), rejected, error);
}

void VLWeightScaleConnection::registerProfile() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            VLBTLEWeightScaleService::kServiceNumber,
            [] { return std::make_shared<VLBTLEWeightScaleService>(); });
        VLSensorConnection::registerConnectionClass(
            VL_SENSORTYPE_WEIGHT_SCALE, [] { return std::make_shared<VLWeightScaleConnection>(); });
    });
}
