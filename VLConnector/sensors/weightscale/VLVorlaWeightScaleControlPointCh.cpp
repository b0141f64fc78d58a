#include "VLConnector/sensors/weightscale/VLVorlaWeightScaleControlPointCh.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <utility>

#include "VLConnector/core/VLUnpackBytes.h"
#include "platform/runtime/Clock.h"

namespace {

constexpr uint8_t kOpHistory = VLVorlaWeightScaleControlPointCh::kOpHistory;
constexpr uint8_t kOpHistoryRecords = 0x02;
constexpr uint8_t kOpClearHistory = 0x03;
constexpr uint8_t kOpSetTime = 0x04;
constexpr uint8_t kOpResponse = 0x06;
constexpr uint8_t kOpDisplayUnits = 0x07;
constexpr uint8_t kOpStoreUser = VLVorlaWeightScaleControlPointCh::kOpStoreUser;
constexpr uint8_t kOpUserId = VLVorlaWeightScaleControlPointCh::kOpUserId;
constexpr uint8_t kOpTest = VLVorlaWeightScaleControlPointCh::kOpTestConnection;
constexpr uint8_t kOpClearUsers = VLVorlaWeightScaleControlPointCh::kOpClearUsers;
constexpr uint8_t kOpAssignUserId = 0x0C;
constexpr uint8_t kOpUsers = VLVorlaWeightScaleControlPointCh::kOpUsers;
constexpr uint8_t kOpClearUser = VLVorlaWeightScaleControlPointCh::kOpClearUser;
constexpr uint8_t kOpUserRecords = 0x0F;

constexpr uint8_t kOperatorNone = 0x00;
constexpr uint8_t kOperatorAll = 0x01;
constexpr uint8_t kOperatorSince = 0x07;
constexpr uint8_t kOperatorOne = 0x08;

constexpr uint8_t kStatusSuccess = VLVorlaWeightScaleControlPointCh::kStatusSuccess;
constexpr uint8_t kStatusNoRecords = VLVorlaWeightScaleControlPointCh::kStatusNoRecords;

// Seconds truncated towards zero; none for a time no u32 holds.
std::optional<uint32_t> seconds32(double t) {
    if (!std::isfinite(t) || t < 0 || t >= 4294967296.0)
        return std::nullopt;
    return static_cast<uint32_t>(t);
}

// Tenths truncated towards zero, low 16 bits; none for a value that is not a number.
std::optional<uint16_t> tenths16(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e15)
        return std::nullopt;
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(value * 10.0)));
}

void append16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint8_t initial(uint8_t c) {
    return std::isalnum(c) ? static_cast<uint8_t>(std::toupper(c)) : 0;
}

}  // namespace

VLVorlaWeightScaleControlPointCh::VLVorlaWeightScaleControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
    historyBuffer_.reserve(128);
    usersBuffer_.reserve(16);
}

bool VLVorlaWeightScaleControlPointCh::canSend() const {
    // Asked while the link is down, NO: the connection keeps what must reach the scale and asks
    // it anew on the next link, against what the scale holds then. On a link, the request waits
    // its turn behind those asked before it and ends with its answer or its time-out.
    auto p = peripheral();
    return characteristic() && p && p->isConnected();
}

bool VLVorlaWeightScaleControlPointCh::send(std::vector<uint8_t> packet) {
    return canSend() && beginNewCommandTransmit(packet);
}

std::optional<uint8_t> VLVorlaWeightScaleControlPointCh::answeredRequestOpcode() const {
    // Operator, request opcode, status or value.
    const auto& payload = commandResponse();
    if (ucOpCode() != kOpResponse || !payload || payload->size() < 3)
        return std::nullopt;
    return (*payload)[1];
}

bool VLVorlaWeightScaleControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    // The clock and the display units are settings: the scale needs the last one of each.
    return !newer.empty() && !waiting.empty() && newer[0] == waiting[0] &&
           (newer[0] == kOpSetTime || newer[0] == kOpDisplayUnits);
}

bool VLVorlaWeightScaleControlPointCh::isHistoryKeptLocked() const {
    const auto kept = requestPackets();
    return std::any_of(kept.begin(), kept.end(),
                       [](const Bytes& p) { return !p.empty() && p[0] == kOpHistory; });
}

void VLVorlaWeightScaleControlPointCh::clearHistoryBuffer() {
    // Under the decoder lock: records may be arriving on the Bluetooth queue. The records of a
    // history still kept are that history's: the buffer starts over once its answer is taken.
    if (lockBeforeTimeout(1.0)) {
        if (!isHistoryKeptLocked()) {
            historyBuffer_.clear();
            hasReceivedHistoryResponse_ = false;
        }
        unlock();
    }
}

void VLVorlaWeightScaleControlPointCh::requestDidEndUnanswered(const Bytes& packet,
                                                               VLControlPointRequestEnd end) {
    // What a history that failed collected is no part of the next one.
    if (!packet.empty() && packet[0] == kOpHistory && lockBeforeTimeout(1.0)) {
        historyBuffer_.clear();
        historyTaken_ = false;
        unlock();
    }
    VLControlPointDecoder::requestDidEndUnanswered(packet, end);
}

void VLVorlaWeightScaleControlPointCh::issueWrite(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral,
    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
    std::span<const uint8_t> bytes, platform::ble::WriteType type) {
    if (!bytes.empty() && bytes[0] == kOpUsers)
        usersRequestWritten_ = true;
    VLControlPointDecoder::issueWrite(peripheral, characteristic, bytes, type);
}

bool VLVorlaWeightScaleControlPointCh::requestAllHistory() {
    clearHistoryBuffer();
    return send({kOpHistory, kOperatorAll});
}

bool VLVorlaWeightScaleControlPointCh::requestHistorySinceTimestamp(double timestamp) {
    auto t = seconds32(timestamp);
    if (!t)
        return false;
    clearHistoryBuffer();
    std::vector<uint8_t> packet{kOpHistory, kOperatorSince};
    append32(packet, *t);
    return send(std::move(packet));
}

bool VLVorlaWeightScaleControlPointCh::clearAllHistory() {
    return send({kOpClearHistory, kOperatorAll});
}

bool VLVorlaWeightScaleControlPointCh::clearHistoryRecordWithTimestamp(double timestamp) {
    auto t = seconds32(timestamp);
    if (!t)
        return false;
    std::vector<uint8_t> packet{kOpClearHistory, kOperatorOne};
    append32(packet, *t);
    return send(std::move(packet));
}

bool VLVorlaWeightScaleControlPointCh::setDeviceTime() {
    if (!canSend())
        return false;
    // The time of the write, not of the asking: a setting that waits its turn behind a history
    // or the users coming in would set the clock late.
    return beginNewCommandTransmit(
        [](const VLControlPointDecoder&) -> std::optional<Bytes> {
            auto t = seconds32(platform::Clock::referenceDateNow());
            if (!t)
                return std::nullopt;
            std::vector<uint8_t> packet{kOpSetTime, kOperatorNone};
            append32(packet, *t);
            return packet;
        },
        false);
}

bool VLVorlaWeightScaleControlPointCh::setDisplayUnitsToMetric(bool metric) {
    return send({kOpDisplayUnits, kOperatorNone, static_cast<uint8_t>(metric ? 0x01 : 0x02)});
}

std::vector<uint8_t> VLVorlaWeightScaleControlPointCh::userRecordBytes(
    const VLBTLEWeightScaleUser& user) {
    std::vector<uint8_t> out{static_cast<uint8_t>(user.user_id() & 0xFF),
                             initial(user.c_initial_left()), initial(user.c_initial_middle()),
                             initial(user.c_initial_right())};
    append16(out, tenths16(user.user_range_min_weight_kg()).value_or(0));
    append16(out, tenths16(user.user_range_max_weight_kg()).value_or(0));
    append16(out, tenths16(user.user_goal_weight_kg()).value_or(0));
    // The scale takes the tolerance in whole kilograms here.
    const float tolerance = user.tolerance_kg();
    out.push_back(std::isfinite(tolerance) && std::fabs(tolerance) < 1e15
                      ? static_cast<uint8_t>(static_cast<int64_t>(tolerance) & 0xFF)
                      : 0);
    out.push_back(static_cast<uint8_t>(user.height_in_cm() & 0xFF));
    return out;
}

bool VLVorlaWeightScaleControlPointCh::hasStorableRange(const VLBTLEWeightScaleUser& user) {
    auto minimum = tenths16(user.user_range_min_weight_kg());
    auto maximum = tenths16(user.user_range_max_weight_kg());
    return minimum && maximum && *minimum != 0 && *maximum != 0 && *minimum < *maximum;
}

bool VLVorlaWeightScaleControlPointCh::storeUserRecord(const VLBTLEWeightScaleUser& user) {
    if ((user.user_id() & 0xFF) == 0 || !hasStorableRange(user))
        return false;
    std::vector<uint8_t> packet{kOpStoreUser, kOperatorNone};
    auto record = userRecordBytes(user);
    packet.insert(packet.end(), record.begin(), record.end());
    return send(std::move(packet));
}

bool VLVorlaWeightScaleControlPointCh::requestUserId() {
    return send({kOpUserId, kOperatorNone});
}

bool VLVorlaWeightScaleControlPointCh::testConnection(float value) {
    auto v = tenths16(value);
    if (!v)
        return false;
    std::vector<uint8_t> packet{kOpTest, kOperatorNone};
    append16(packet, *v);
    return send(std::move(packet));
}

bool VLVorlaWeightScaleControlPointCh::clearAllUserRecords() {
    return send({kOpClearUsers, kOperatorAll});
}

bool VLVorlaWeightScaleControlPointCh::assignUserId(uint8_t userId, double timestamp) {
    auto t = seconds32(timestamp);
    if (!t)
        return false;
    std::vector<uint8_t> packet{kOpAssignUserId, kOperatorNone};
    append32(packet, *t);
    packet.push_back(userId);
    return send(std::move(packet));
}

bool VLVorlaWeightScaleControlPointCh::isCollectingUsersLocked() const {
    // Until its answer or its time-out ends it.
    if (!usersRequestInFlight_)
        return false;
    const auto kept = requestPackets();
    return std::any_of(kept.begin(), kept.end(),
                       [](const Bytes& p) { return !p.empty() && p[0] == kOpUsers; });
}

bool VLVorlaWeightScaleControlPointCh::requestAllUserRecords() {
    bool collecting = false;
    // Under the decoder lock: records may be arriving on the Bluetooth queue.
    if (lockBeforeTimeout(1.0)) {
        // Asked anew while the scale answers, the scale would start over and the records of
        // the first answer be lost: the answer under way serves this request too.
        collecting = isCollectingUsersLocked();
        if (!collecting) {
            usersBuffer_.clear();
            hasReceivedUsersResponse_ = false;
            usersRequestInFlight_ = true;
            usersRequestWritten_ = false;
        }
        unlock();
    }
    if (collecting)
        return true;
    if (send({kOpUsers, kOperatorAll}))
        return true;
    if (lockBeforeTimeout(1.0)) {
        usersRequestInFlight_ = false;
        unlock();
    }
    return false;
}

void VLVorlaWeightScaleControlPointCh::takeOverRequestState(VLControlPointDecoder& previous) {
    auto* old = dynamic_cast<VLVorlaWeightScaleControlPointCh*>(&previous);
    if (!old || old == this)
        return;
    bool usersAsked = false;
    // Written on the last link, the request carried over may have reached the scale there.
    usersRequestWritten_ = old->usersRequestWritten_.load();
    if (old->lockBeforeTimeout(1.0)) {
        usersAsked = std::exchange(old->usersRequestInFlight_, false);
        old->usersBuffer_.clear();
        old->unlock();
    }
    if (!usersAsked || !lockBeforeTimeout(1.0))
        return;
    // The records of the cut answer are not kept: the scale answers the request anew, whole.
    usersBuffer_.clear();
    hasReceivedUsersResponse_ = false;
    usersRequestInFlight_ = true;
    unlock();
}

bool VLVorlaWeightScaleControlPointCh::clearUserRecordWithId(uint8_t userId) {
    return send({kOpClearUser, kOperatorNone, userId});
}

bool VLVorlaWeightScaleControlPointCh::decodeCharacteristicData() {
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    // The history the last notification completed was taken with it: the next one starts anew.
    if (std::exchange(historyTaken_, false))
        historyBuffer_.clear();
    // Every flag tells about this notification only, so an answer is reported once.
    hasReceivedHistoryResponse_ = false;
    hasReceivedUsersResponse_ = false;
    hasReceivedUserIdResponse_ = false;
    answeredRequest_.reset();
    testCompleted_ = false;
    testSuccessful_ = false;
    processResponse();
    return true;
}

void VLVorlaWeightScaleControlPointCh::processResponse() {
    const auto& payload = commandResponse();
    if (!payload)
        return;
    const auto& p = *payload;
    switch (ucOpCode()) {
        case kOpHistoryRecords:
            processHistoryRecords(p);
            return;
        case kOpUserRecords:
            processUserRecords(p);
            return;
        case kOpResponse:
            break;
        default:
            return;
    }
    if (p.size() < 3)
        return;
    const uint8_t request = p[1];
    const uint8_t status = p[2];
    // A request that ended already (its time-out, its connection's end) was told so: an answer
    // that comes after it tells nothing more.
    if (request != kOpSetTime && !answersKeptRequest()) {
        if (request == kOpUsers)
            usersRequestInFlight_ = false;
        return;
    }
    if (answersKeptRequest())
        answeredRequest_ = Answer{request, status};
    switch (request) {
        case kOpHistory:
            if (status == kStatusSuccess || status == kStatusNoRecords)
                hasReceivedHistoryResponse_ = true;
            historyTaken_ = true;
            break;
        case kOpSetTime:
            if (p.size() >= 6) {
                ulTimeOffset_ = le32(p, 2);
                bTimeSet_ = true;
            }
            break;
        case kOpUserId:
            hasReceivedUserIdResponse_ = true;
            nextUserId_ = status;
            break;
        case kOpTest:
            testCompleted_ = true;
            testSuccessful_ = status == kStatusSuccess;
            break;
        case kOpUsers:
            // Only the answer to a request of this link completes a list of the scale's users.
            if (!usersRequestInFlight_)
                break;
            usersRequestInFlight_ = false;
            if (status == kStatusSuccess || status == kStatusNoRecords)
                hasReceivedUsersResponse_ = true;
            else
                usersBuffer_.clear();
            break;
        default:
            break;
    }
}

void VLVorlaWeightScaleControlPointCh::processHistoryRecords(const std::vector<uint8_t>& p) {
    // A byte, the count, then the records: never more than the notification holds.
    if (p.size() < 2)
        return;
    // The answer goes on: the request waits for its end anew.
    restartAnswerTimer();
    const size_t count = p[1];
    for (size_t i = 0, at = 2; i < count && at + kHistoryRecordSize <= p.size();
         ++i, at += kHistoryRecordSize) {
        auto record = std::make_shared<VLBTLEWeightScaleData>(static_cast<double>(le32(p, at)));
        record->setBodyWeight(le16(p, at + 4) / 10.0f);
        record->setBmi(le16(p, at + 6) / 10.0f);
        record->setUserProfileId(p[at + 8]);
        historyBuffer_.push_back(std::move(record));
    }
}

void VLVorlaWeightScaleControlPointCh::processUserRecords(const std::vector<uint8_t>& p) {
    // Records that answer no request of this link are no list of the scale's users.
    if (p.size() < 2 || !usersRequestInFlight_)
        return;
    restartAnswerTimer();
    const size_t count = p[1];
    for (size_t i = 0, at = 2; i < count && at + kUserRecordSize <= p.size();
         ++i, at += kUserRecordSize) {
        auto user = std::make_shared<VLBTLEWeightScaleUser>();
        user->setUser_id(p[at]);
        user->setC_initial_left(p[at + 1]);
        user->setC_initial_middle(p[at + 2]);
        user->setC_initial_right(p[at + 3]);
        user->setUser_range_min_weight_kg(le16(p, at + 4) / 10.0f);
        user->setUser_range_max_weight_kg(le16(p, at + 6) / 10.0f);
        user->setUser_goal_weight_kg(le16(p, at + 8) / 10.0f);
        user->setTolerance_kg(p[at + 10] / 10.0f);
        user->setHeight_in_cm(p[at + 11]);
        usersBuffer_.push_back(std::move(user));
    }
}

void VLVorlaWeightScaleControlPointCh::reset() {
    VLControlPointDecoder::reset();
    ulTimeOffset_ = 0;
    bTimeSet_ = false;
    testCompleted_ = false;
    testSuccessful_ = false;
    hasReceivedUserIdResponse_ = false;
    answeredRequest_.reset();
    hasReceivedHistoryResponse_ = false;
    hasReceivedUsersResponse_ = false;
    usersRequestInFlight_ = false;
    historyTaken_ = false;
    historyBuffer_.clear();
    usersBuffer_.clear();
}
