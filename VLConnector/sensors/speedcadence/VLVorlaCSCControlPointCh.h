#pragma once
// The vendor speed and cadence control point (0xEB8B on the system's base): sets the sensor's
// clock, fetches the 52 weekly odometer records the sensor keeps, and reads and writes its gear
// ratio. Requests are an opcode, an operator and operands; answers are 06, the operator, the
// request opcode and a status; history records stream as 02 notifications before the answer.
//
// Every request is kept, written in its turn and again every 5 s until its own answer arrives,
// also over a new link (see VLControlPointDecoder); a clock or gear-ratio setting replaces one of
// its kind still waiting its turn, and the clock is set to the time of its write. A history
// request's records are its answer
// coming in parts: a stream that stops before its final answer sends the history request again
// 5 s after its last record.

#include <cstdint>
#include <memory>
#include <optional>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/sensordata/VLOdometerHistory.h"

class VLVorlaCSCControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xEB8B;
    static constexpr uint8_t kOpHistory = 0x01;
    static constexpr uint8_t kOpHistoryRecords = 0x02;
    static constexpr uint8_t kOpSetDeviceTime = 0x04;
    static constexpr uint8_t kOpResponse = 0x06;
    static constexpr uint8_t kOpSetGearRatio = 0x07;
    static constexpr uint8_t kOpGetGearRatio = 0x08;
    static constexpr uint8_t kOperatorRange = 0x04;
    static constexpr uint8_t kStatusSuccess = 1;
    static constexpr uint8_t kStatusNoRecords = 6;
    static constexpr uint8_t kLastRecordIndex = VLOdometerHistory::kWeeks - 1;
    static constexpr size_t kMaxPacketSize = 20;

    // Which answer the last notification carried.
    enum Response : int32_t {
        ResponseNone = 0,
        ResponseDeviceTimeSet = 1,
        ResponseHistory = 2,
        ResponseSetGearRatio = 3,
        ResponseGetGearRatio = 4,
    };

    VLVorlaCSCControlPointCh();
    const char* className() const override { return "VLVorlaCSCControlPointCh"; }

    bool decodeCharacteristicData() override;
    // Keeps a pending request and its retry: only the answers' state is cleared.
    void reset() override;

    // Requests: NO when the characteristic is not bound, else YES: kept, they go out in turn.
    // `to` above 51 is taken as 51; `to` below `from` sends nothing and answers NO.
    bool requestHistoryFrom(uint8_t from, uint8_t to);
    bool setDeviceTime();
    // At binding: sets the clock behind the requests taken over from the last link (a clock
    // setting among them is redone by this one; a history among them goes on).
    bool setDeviceTimeAfterPendingRequest();
    bool setDeviceGearRatioWithNumerator(uint16_t numerator, uint16_t denomonator);
    bool getDeviceGearRatio();
    // NO as well when the packet would exceed 20 bytes.
    bool sendRecordCommand(uint8_t opCode, uint8_t op, const std::optional<Bytes>& operands);

    // A history request is kept (in flight or waiting its turn).
    bool historyRequestKept() const;

    void resetHistory();
    // The sensor's current cumulative wheel revolutions become the history's week 0. YES only
    // for the first reading after a complete history answer.
    bool updateCurrentOdometerRevs(uint32_t revolutions);
    bool isHistoryAvailable() const;
    void processVLCPCommandResponse();

    // Seconds from 2 January 2000, midnight local time, to now (0 before that instant).
    static uint32_t deviceTimeNow();

    const std::shared_ptr<VLOdometerHistory>& odometerHistory() const { return odometerHistory_; }
    uint32_t ulTimeOffset() const { return ulTimeOffset_; }
    bool bTimeSet() const { return bTimeSet_; }
    uint16_t usGearRatioNumerator() const { return usGearRatioNumerator_; }
    uint16_t usGearRatioDenomonator() const { return usGearRatioDenomonator_; }
    bool bSetGearRatioSuccess() const { return bSetGearRatioSuccess_; }
    bool bGetGearRatioSuccess() const { return bGetGearRatioSuccess_; }
    bool hasReceivedHistoryResponse() const { return hasReceivedHistoryResponse_; }
    // Whether the history request that ended last without its answer had gathered the records
    // the history holds (else they are an earlier request's, and it gathered none).
    bool endedHistoryGatheredRecords() const { return endedHistoryGathered_; }
    int32_t eResponse() const { return eResponse_; }

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    void requestDidEndUnanswered(const Bytes& packet, VLControlPointRequestEnd end) override;
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;

  private:
    bool sendRequest(const Bytes& packet);
    // Whether history records answer the history request in flight here.
    bool historyStreamIsOurs() const;
    // Under the decoder lock: the history request in flight starts from an empty history when
    // the one before it has ended (the history held its records until now).
    void startHistoryOfRequestInFlight();
    // A history request ended (answered, unanswered, or ended here): takes the decoder lock.
    void historyRequestEnded();
    void processResponse(const Bytes& payload);
    void processRecords(const Bytes& payload);

    uint32_t ulTimeOffset_ = 0;
    bool bTimeSet_ = false;
    uint16_t usGearRatioNumerator_ = 0;
    uint16_t usGearRatioDenomonator_ = 0;
    bool bSetGearRatioSuccess_ = false;
    bool bGetGearRatioSuccess_ = false;
    bool hasReceivedHistoryResponse_ = false;
    // The history holds what a history request that has ended brought: the next history
    // request's first record or answer clears it. A history request asked while an earlier one
    // is kept so leaves that one's records alone.
    bool historyEnded_ = false;
    bool endedHistoryGathered_ = false;
    std::shared_ptr<VLOdometerHistory> odometerHistory_ = std::make_shared<VLOdometerHistory>();
    int32_t eResponse_ = ResponseNone;
};
