#pragma once
// The weight scale control point (0xE003 on the system's base): stored weighings (history),
// the scale's user records, a new user's id, the clock, display units and a connection test.
// Requests are written once (no rewrite), one at a time, each once the one before it has its
// answer or its time-out. Answers: 06, operator, request opcode, status or value; history
// records arrive as 02 notifications and user records as 0F notifications before the final
// answer. An answer is taken only while its request waits for it: one that comes after its
// request ended (its time-out) is no second answer. One request for the user records is answered
// at a time: a second one while the scale answers the first is answered with it. A history asked
// while the scale sends another waits its turn and collects only its own records. A clock or
// display-units setting replaces one of its kind still waiting its turn, and the clock is set to
// the time of its write.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"

class VLVorlaWeightScaleControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE003;
    static constexpr size_t kHistoryRecordSize = 9;  // time u32, weight u16, BMI u16, user id
    static constexpr size_t kUserRecordSize = 12;
    // The connection test's request.
    static constexpr uint8_t kOpHistory = 0x01;
    static constexpr uint8_t kOpStoreUser = 0x08;
    static constexpr uint8_t kOpUserId = 0x09;
    static constexpr uint8_t kOpTestConnection = 0x0A;
    static constexpr uint8_t kOpClearUsers = 0x0B;
    static constexpr uint8_t kOpUsers = 0x0D;
    static constexpr uint8_t kOpClearUser = 0x0E;
    static constexpr uint8_t kStatusSuccess = 1;
    static constexpr uint8_t kStatusNoRecords = 6;

    using History = std::vector<std::shared_ptr<VLBTLEWeightScaleData>>;
    using Users = std::vector<std::shared_ptr<VLBTLEWeightScaleUser>>;

    VLVorlaWeightScaleControlPointCh();
    const char* className() const override { return "VLVorlaWeightScaleControlPointCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;

    // Each: NO when the characteristic is unbound or a value cannot be sent, else YES: the
    // request goes out in its turn. Times are seconds since 2001-01-01.
    bool requestAllHistory();
    bool requestHistorySinceTimestamp(double timestamp);
    bool clearAllHistory();
    bool clearHistoryRecordWithTimestamp(double timestamp);
    bool setDeviceTime();
    bool setDisplayUnitsToMetric(bool metric);
    // NO, with nothing sent, unless the id is not 0 and the range can be stored.
    bool storeUserRecord(const VLBTLEWeightScaleUser& user);
    // Whether the user's weight range travels as 0 < minimum < maximum (in tenths).
    static bool hasStorableRange(const VLBTLEWeightScaleUser& user);
    bool requestUserId();
    bool testConnection(float value);
    bool clearAllUserRecords();
    bool assignUserId(uint8_t userId, double timestamp);
    // YES also when a request asked earlier has not ended (its answer or its time-out): that
    // answer serves this request too, and what it collected is kept.
    bool requestAllUserRecords();
    bool clearUserRecordWithId(uint8_t userId);
    // Whether the request for the user records under way (or the last one) was written to the
    // scale, on this link or on one before: ended without its answer, the scale may have
    // answered it, so it is unanswered rather than never sent.
    bool usersRequestWritten() const { return usersRequestWritten_; }

    // Answers of the last notification.
    bool isHistoryAvailable() const { return hasReceivedHistoryResponse_; }
    bool isUsersAvailable() const { return hasReceivedUsersResponse_; }
    bool hasReceivedHistoryResponse() const { return hasReceivedHistoryResponse_; }
    bool hasReceivedUsersResponse() const { return hasReceivedUsersResponse_; }
    bool hasReceivedUserIdResponse() const { return hasReceivedUserIdResponse_; }
    // The request the last notification answered (it waited for that answer): its opcode and
    // the scale's status or value; none for any other notification.
    struct Answer {
        uint8_t request = 0;
        uint8_t status = 0;
    };
    const std::optional<Answer>& answeredRequest() const { return answeredRequest_; }
    bool testCompleted() const { return testCompleted_; }
    bool testSuccessful() const { return testSuccessful_; }
    int32_t nextUserId() const { return nextUserId_; }
    uint32_t ulTimeOffset() const { return ulTimeOffset_; }
    bool bTimeSet() const { return bTimeSet_; }
    // The records of the history being answered, and of the users asked for.
    const History& historyBuffer() const { return historyBuffer_; }
    const Users& usersBuffer() const { return usersBuffer_; }

    // The 12 bytes a user record travels in (tolerance in whole kilograms).
    static std::vector<uint8_t> userRecordBytes(const VLBTLEWeightScaleUser& user);

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;
    // A request for the users the last link carries over is the one in flight here, written
    // anew: its answer starts over, and the same request asked on this link waits for it.
    void takeOverRequestState(VLControlPointDecoder& previous) override;
    void requestDidEndUnanswered(const Bytes& packet, VLControlPointRequestEnd end) override;
    // Notes a request for the user records written.
    void issueWrite(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                    std::span<const uint8_t> bytes, platform::ble::WriteType type) override;

  private:
    bool send(std::vector<uint8_t> packet);
    // Whether a request may be kept now (the link is up).
    bool canSend() const;
    void clearHistoryBuffer();
    void processResponse();
    void processHistoryRecords(const std::vector<uint8_t>& payload);
    void processUserRecords(const std::vector<uint8_t>& payload);
    // A request for the user records is being answered (decoder lock held).
    bool isCollectingUsersLocked() const;
    // A history request is kept, in flight or waiting (decoder lock held).
    bool isHistoryKeptLocked() const;

    uint32_t ulTimeOffset_ = 0;
    bool bTimeSet_ = false;
    bool hasReceivedHistoryResponse_ = false;
    // The history's records, from the first record of its answer to its final answer.
    History historyBuffer_;
    // The last notification ended a history: its records were taken with it.
    bool historyTaken_ = false;
    bool hasReceivedUserIdResponse_ = false;
    std::optional<Answer> answeredRequest_;
    bool testCompleted_ = false;
    bool testSuccessful_ = false;
    int32_t nextUserId_ = 0;
    bool hasReceivedUsersResponse_ = false;
    Users usersBuffer_;
    // The user records asked for and not yet answered: the records collected belong to it, and
    // only its final answer makes them the scale's users.
    bool usersRequestInFlight_ = false;
    // The users request under way was written (set on the radio's threads too; kept through a
    // reset, which is how a connection's end begins).
    std::atomic<bool> usersRequestWritten_{false};
};
