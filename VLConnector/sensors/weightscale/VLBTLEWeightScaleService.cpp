#include "VLConnector/sensors/weightscale/VLBTLEWeightScaleService.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "platform/ble/Attributes.h"

namespace {
// The status a store that ended without its answer counts as: not taken.
constexpr uint8_t kStoreNotTaken = 0;
}  // namespace

VLBTLEWeightScaleService::VLBTLEWeightScaleService() {
    setSensorType(VL_SENSORTYPE_WEIGHT_SCALE);
}

std::shared_ptr<VLWeightScaleDelegate> VLBTLEWeightScaleService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLBTLEWeightScaleService::setDelegate(std::weak_ptr<VLWeightScaleDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

VLBTLEWeightScaleService::Users VLBTLEWeightScaleService::userProfiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userProfiles_;
}

void VLBTLEWeightScaleService::setUserProfiles(Users users) {
    std::lock_guard<std::mutex> lock(mutex_);
    userProfiles_ = std::move(users);
}

VLBTLEWeightScaleService::Users VLBTLEWeightScaleService::userRecordsAwaitingId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userRecordsAwaitingId_;
}

void VLBTLEWeightScaleService::setUserRecordsAwaitingId(Users users) {
    std::lock_guard<std::mutex> lock(mutex_);
    userRecordsAwaitingId_ = std::move(users);
}

bool VLBTLEWeightScaleService::userRequestingRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userRequestingRecords_;
}

void VLBTLEWeightScaleService::setUserRequestingRecords(bool requesting) {
    std::lock_guard<std::mutex> lock(mutex_);
    userRequestingRecords_ = requesting;
}

VLBTLEWeightScaleService::Users VLBTLEWeightScaleService::userRecordsStoredSinceUsersAnswer()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userRecordsStoredSinceUsersAnswer_;
}

void VLBTLEWeightScaleService::setUserRecordsStoredSinceUsersAnswer(Users users) {
    std::lock_guard<std::mutex> lock(mutex_);
    userRecordsStoredSinceUsersAnswer_ = std::move(users);
}

std::shared_ptr<VLWeightScaleMeasurementCh> VLBTLEWeightScaleService::weightMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return weightMeasurementCh_;
}

std::shared_ptr<VLVorlaWeightScaleControlPointCh>
VLBTLEWeightScaleService::vlWeightScaleControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vlWeightScaleControlPointCh_;
}

bool VLBTLEWeightScaleService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    const bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service ||
        service->uuid() != VLUUIDServices::uuidFromServiceEnum(kServiceNumber))
        return started;
    for (const auto& c : service->characteristics()) {
        if (isCharacteristic(c, VLVorlaWeightScaleControlPointCh::kCharacteristicNumber)) {
            reportUnansweredRequests(*bindDecoder(vlWeightScaleControlPointCh_, mutex_, c,
                                                  peripheral, VLCharacteristicUpdateTypeIndicate));
        } else if (isCharacteristic(c, VLWeightScaleMeasurementCh::kCharacteristicNumber)) {
            bindDecoder(weightMeasurementCh_, mutex_, c, peripheral,
                        VLCharacteristicUpdateTypeNotify);
        }
    }
    return started;
}

void VLBTLEWeightScaleService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    if (auto m = weightMeasurementCh(); owns(m, characteristic))
        setHasData(m->decodeCharacteristicDataUsingLock());
    else if (owns(vlWeightScaleControlPointCh(), characteristic))
        controlPointUpdated();
}

void VLBTLEWeightScaleService::controlPointUpdated() {
    auto cp = vlWeightScaleControlPointCh();
    if (!cp->decodeCharacteristicDataUsingLock())
        return;
    // Copies: later notifications keep filling the control point's own buffers.
    std::optional<VLWeightScaleDelegate::History> history;
    std::optional<Users> users;
    std::optional<bool> test;
    std::optional<int32_t> userId;
    std::optional<VLVorlaWeightScaleControlPointCh::Answer> answered;
    if (!cp->lockBeforeTimeout(1.0))
        return;
    answered = cp->answeredRequest();
    if (cp->isHistoryAvailable())
        history = cp->historyBuffer();
    if (cp->isUsersAvailable())
        users = cp->usersBuffer();
    if (cp->testCompleted())
        test = cp->testSuccessful();
    if (cp->hasReceivedUserIdResponse())
        userId = cp->nextUserId();
    cp->unlock();

    if (history) {
        report([h = std::move(*history)](VLWeightScaleDelegate& d) {
            d.wsConnectionDidReceiveWeightHistory(nullptr, h);
        });
    }
    if (users) {
        report([u = std::move(*users)](VLWeightScaleDelegate& d) {
            d.wsConnectionDidReceiveUserRecords(nullptr, u);
        });
    }
    if (test) {
        // Its outcome, passed or refused: a refused test is an answer too.
        report([passed = *test](VLWeightScaleDelegate& d) {
            if (d.implementsDidReceiveTestResult())
                d.wsConnectionDidReceiveTestResult(nullptr, passed);
        });
    }
    if (userId) {
        report([id = *userId](VLWeightScaleDelegate& d) {
            d.wsConnectionDidReceiveUserId(nullptr, id);
        });
    }
    if (answered)
        requestAnswered(answered->request, answered->status);
}

void VLBTLEWeightScaleService::requestAnswered(uint8_t request, uint8_t status) {
    using CP = VLVorlaWeightScaleControlPointCh;
    const bool succeeded = status == CP::kStatusSuccess;
    // A history or users request the scale refused (any status but success or "no records"):
    // its failure, as the scale's "operation failed".
    const bool refused = !succeeded && status != CP::kStatusNoRecords;
    const VLError refusal = VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(3);
    switch (request) {
        case CP::kOpHistory:
        case CP::kOpUsers:
            if (refused)
                reportRequestFailed(request, refusal);
            break;
        case CP::kOpStoreUser:
            if (auto user = takeStoredUser()) {
                report([user, succeeded](VLWeightScaleDelegate& d) {
                    if (succeeded)
                        d.wsConnectionDidAddNewUserRecord(nullptr, user);
                    else
                        d.wsConnectionUserProfileRejected(nullptr, user, nullptr);
                });
            }
            break;
        case CP::kOpClearUsers:
        case CP::kOpClearUser:
            // The users were taken off the list when the clear was asked.
            if (!succeeded)
                forgetUsers();
            break;
        default:
            break;
    }
}

void VLBTLEWeightScaleService::reportRequestFailed(uint8_t request, const VLError& error) {
    using CP = VLVorlaWeightScaleControlPointCh;
    report([request, error](VLWeightScaleDelegate& d) {
        if (request == CP::kOpHistory)
            d.wsConnectionDidFailToReceiveWeightHistory(nullptr, error);
        else if (request == CP::kOpUsers)
            d.wsConnectionDidFailToReceiveUserRecords(nullptr, error);
        else if (request == CP::kOpUserId)
            d.wsConnectionDidFailToReceiveUserId(nullptr, error);
    });
}

void VLBTLEWeightScaleService::forgetUsers() {
    std::lock_guard<std::mutex> lock(mutex_);
    userProfiles_.clear();
    userRecordsStoredSinceUsersAnswer_.clear();
}

std::shared_ptr<VLBTLEWeightScaleUser> VLBTLEWeightScaleService::takeStoredUser() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (usersBeingStored_.empty())
        return nullptr;
    auto user = usersBeingStored_.front();
    usersBeingStored_.erase(usersBeingStored_.begin());
    return user;
}

void VLBTLEWeightScaleService::reportUnansweredRequests(VLControlPointDecoder& controlPoint) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    controlPoint.setUnansweredRequestHandler([weak](VLControlPointDecoder&,
                                                    const VLControlPointDecoder::Bytes& packet,
                                                    VLControlPointRequestEnd end) {
        auto self = std::static_pointer_cast<VLBTLEWeightScaleService>(weak.lock());
        if (!self)
            return;
        self->requestEndedUnanswered(
            packet, VLDeviceControlPointErrorDomainHelper::errorFromRequestEnd(end));
    });
    // Refused at the link: the write's error, never one of the scale's own result codes.
    controlPoint.setRefusedRequestHandler([weak](VLControlPointDecoder&,
                                                 const VLControlPointDecoder::Bytes& packet,
                                                 const platform::ble::Error& error) {
        if (auto self = std::static_pointer_cast<VLBTLEWeightScaleService>(weak.lock()))
            self->requestEndedUnanswered(packet, VLControlPointDecoder::writeRefusalError(error));
    });
}

void VLBTLEWeightScaleService::requestEndedUnanswered(const VLControlPointDecoder::Bytes& packet,
                                                      const VLError& error) {
    if (packet.empty())
        return;
    switch (packet[0]) {
        case VLVorlaWeightScaleControlPointCh::kOpTestConnection:
            report([](VLWeightScaleDelegate& d) {
                if (d.implementsDidReceiveTestResult())
                    d.wsConnectionDidReceiveTestResult(nullptr, false);
            });
            break;
        case VLVorlaWeightScaleControlPointCh::kOpHistory:
        case VLVorlaWeightScaleControlPointCh::kOpUsers:
        case VLVorlaWeightScaleControlPointCh::kOpUserId:
            reportRequestFailed(packet[0], error);
            break;
        case VLVorlaWeightScaleControlPointCh::kOpStoreUser:
        case VLVorlaWeightScaleControlPointCh::kOpClearUsers:
        case VLVorlaWeightScaleControlPointCh::kOpClearUser:
            // Whether the scale took it is not known: its users are asked for anew before
            // the next new user is given an id, so that none is written over one it holds.
            forgetUsers();
            if (packet[0] == VLVorlaWeightScaleControlPointCh::kOpStoreUser)
                requestAnswered(packet[0], kStoreNotTaken);
            break;
        default:
            break;
    }
}

void VLBTLEWeightScaleService::report(std::function<void(VLWeightScaleDelegate&)> call) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, call = std::move(call)] {
        auto self = std::static_pointer_cast<VLBTLEWeightScaleService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            call(*d);
    });
}

std::shared_ptr<VLSensorData> VLBTLEWeightScaleService::getData() {
    setHasData(false);
    std::shared_ptr<VLBTLEWeightScaleData> data;
    auto m = weightMeasurementCh();
    if (m && m->lockBeforeTimeout(1.0)) {
        if (m->hasData()) {
            // The weighing's own time (a date the scale does not know reads 0), or else when
            // it arrived: never when it is asked for.
            const bool dated = m->hasTimestamp() && m->timestamp() != 0;
            data = std::make_shared<VLBTLEWeightScaleData>(dated ? m->timestamp() : m->dataTime());
            // -1 is the snapshot's "no weight", 0 its "no BMI".
            data->setBodyWeight(m->weight().value_or(-1.0f));
            data->setIsWeightStabilized(m->isWeightStabilized());
            data->setBmi(m->bmi().value_or(0.0f));
            data->setUserProfileId(m->hasUserId() ? m->ucUserId() : 0);
        }
        m->unlock();
    }
    if (!data)
        data = std::make_shared<VLBTLEWeightScaleData>();
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

void VLBTLEWeightScaleService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto m = weightMeasurementCh())
        m->resetUsingLock();
}

#define VL_WS_FORWARD(call)                  \
    auto cp = vlWeightScaleControlPointCh(); \
    return cp && cp->call;

bool VLBTLEWeightScaleService::requestAllHistory() {
    VL_WS_FORWARD(requestAllHistory())
}
bool VLBTLEWeightScaleService::requestHistorySinceTimestamp(double timestamp) {
    VL_WS_FORWARD(requestHistorySinceTimestamp(timestamp))
}
bool VLBTLEWeightScaleService::setDeviceTime() {
    VL_WS_FORWARD(setDeviceTime())
}
bool VLBTLEWeightScaleService::storeUserRecord(const std::shared_ptr<VLBTLEWeightScaleUser>& u) {
    auto cp = vlWeightScaleControlPointCh();
    if (!u || !cp)
        return false;
    // Noted before it is kept: its answer may come on another thread as soon as it is written.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        usersBeingStored_.push_back(u);
    }
    if (cp->storeUserRecord(*u))
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(usersBeingStored_.rbegin(), usersBeingStored_.rend(), u);
    if (it != usersBeingStored_.rend())
        usersBeingStored_.erase(std::next(it).base());
    return false;
}
bool VLBTLEWeightScaleService::setDisplayUnitsToMetric(bool metric) {
    VL_WS_FORWARD(setDisplayUnitsToMetric(metric))
}
bool VLBTLEWeightScaleService::testConnection(float value) {
    VL_WS_FORWARD(testConnection(value))
}
bool VLBTLEWeightScaleService::clearAllHistory() {
    VL_WS_FORWARD(clearAllHistory())
}
bool VLBTLEWeightScaleService::clearHistoryRecordWithTimestamp(double timestamp) {
    VL_WS_FORWARD(clearHistoryRecordWithTimestamp(timestamp))
}
bool VLBTLEWeightScaleService::clearAllUserRecords() {
    VL_WS_FORWARD(clearAllUserRecords())
}
bool VLBTLEWeightScaleService::requestUserId() {
    VL_WS_FORWARD(requestUserId())
}
bool VLBTLEWeightScaleService::clearUserRecordWithId(uint8_t userId) {
    VL_WS_FORWARD(clearUserRecordWithId(userId))
}
bool VLBTLEWeightScaleService::requestAllUserRecords() {
    VL_WS_FORWARD(requestAllUserRecords())
}
bool VLBTLEWeightScaleService::assignUserId(uint8_t userId, double timestamp) {
    VL_WS_FORWARD(assignUserId(userId, timestamp))
}
#undef VL_WS_FORWARD
