#pragma once
// The motion strap's session control point (0xE011, indicated): device clock, activity mode,
// motion-analysis calibration part by part, stored sessions (list, download, storage dump,
// erase, close), vibration and keep-alive. Answers are 0xFE frames (request opcode, result code,
// body), events 0xFD frames; both reach the delegate on the Bluetooth queue.
//
// Every command is kept and written in its turn, also over a new link (see VLControlPointDecoder);
// only the answer to the command in flight is taken for its answer. A command the strap never
// answers ends with "No response (timeout)" through the delegate call its answer would have made.
//
// The calibration commands (activity type, calibration read, write and reset) asked within a
// VLControlPointDecoder::AskedByLibrary are the library's own (a calibrator's steps): each asker
// has a read and a write of its own, and its answers, its ends and its cancel are its own; the
// delegate hears the library's answers while isTellingLibraryAnswer() holds.
//
// Commands come from any thread (the application's, the main thread), answers and the take-over
// of a new link from the Bluetooth queue: the calibration state (read, write, reset, activity
// type) and the session state (list, download, storage dump) are each guarded by a lock of their
// own, which is never held while the delegate is called.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXDelegates.h"

class VLVorlaPULSRXControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE011;

    VLVorlaPULSRXControlPointCh();
    const char* className() const override { return "VLVorlaPULSRXControlPointCh"; }

    std::shared_ptr<VLVorlaPULSRXControlPointChDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLVorlaPULSRXControlPointChDelegate> delegate);

    // Commands: NO without a bound characteristic, else whether the packet was written.
    bool setDeviceTime();
    // At binding: sets the clock behind the commands taken over from the last link (a clock
    // setting among them is asked anew, with the time of now).
    bool setDeviceTimeAfterPendingRequest();
    bool requestDeviceActivityModeSetting();
    bool changeDeviceActivityModeSetting(int64_t activityType);
    bool resetActivityCalibrationToDefaultsForActivityType(int64_t activityType);
    bool getCurrentSessionInformation();
    bool forceCloseCurrentSession();
    bool eraseAllActivitySessions();
    bool getNewestSessionTimestamp();
    bool requestActivitySessionList();
    bool downloadSessionMatchingSummary(const VLSessionSummaryPtr& summary);
    bool performVibrationWithPattern(const std::vector<VLVibrationPatternEntry>& pattern);
    bool dumpAllSessionStorage();
    bool sendKeepActiveWithHRActiveSimulated(double value);
    // Tells the strap to stop sending; the list, session download or storage dump under way
    // ends as cancelled (its command, if still kept, is written no more).
    bool abortCurrentDownloadOperation();
    bool sendAbortCommandToDevice();
    // The outcome of these two always arrives through the delegate.
    void getMotionAnalysisCalibrationForActivityType(int64_t activityType);
    void setMotionAnalysisCalibration(const VLCalibrationProfilePtr& profile);
    // Ends the calibration commands under way of the one asking (the library's within an
    // AskedByLibrary, else the application's: an activity type, a calibration read or write
    // part by part, a reset to the defaults): nothing more of them is written, and each ends
    // through the delegate with "User cancelled". The other asker's go on. NO when the one
    // asking had none under way.
    bool cancelMotionAnalysisCalibrationCommand();
    // Whether the calibration answer or end the delegate is told on this thread now is that of
    // a command the library asked itself (see above), not the application's.
    static bool isTellingLibraryAnswer();

    // The connection ends: the list, session download or storage dump whose data parts were on
    // their way ends as not sent (what its command kept ends with endRequestsWithConnection()).
    void endTransfersWithConnection();
    // A transfer whose data parts stop coming for kResponseTimeout ends with its time-out.
    static constexpr double kPartTimeout = kResponseTimeout;

    bool decodeCharacteristicData() override;
    // Ends the session operations whose data parts are on their way (as cancelled); the
    // commands kept go on, and so do the operations waiting for their answers.
    void reset() override;
    // A command is kept (in flight or waiting its turn).
    bool isCommandTransmitInProgress() const { return commandPacket().has_value(); }
    // The opcode of the command in flight, 0 when none.
    uint8_t getOpCodeFromCommandPacket() const;

    // Errors of "VLDeviceControlPointErrorDomain".
    static VLOptionalError deviceControlPointErrorFromControlPointResponseCode(uint8_t code);
    static VLError makeMalformedResponseError();
    static VLError makeUnableToSendError();
    static VLError makeInvalidParamError();
    // An operation ended by the application: cancelled, or replaced by a newer one of its kind.
    static VLError makeUserCancelledError();
    static VLError makeTransferFormatNotSupportedError();
    static platform::WallTime getTimestampFromUnixTimetampSeconds(uint32_t seconds);
    // Truncated to a whole second; dates before 1970 or after 2106 are clamped.
    static uint32_t getUnixTimetampSecondsFromDate(platform::WallTime date);

    // Session records (VLVorlaPULSRXControlPointChSessions.cpp). Readers never go past the end:
    // too few bytes answer NO and leave the offset where it was.
    static uint32_t getActivitySessionSummaryInfoPackedLengthForSessionSummaryInfoVersion(
        uint8_t version);
    static bool unpackActivitySessionInfoFromData(std::span<const uint8_t> data, uint64_t* offset,
                                                  uint8_t version,
                                                  VLVorlaHRActivitySessionSummary* summary);
    static bool unpackCurrentSessionInformationFromData(std::span<const uint8_t> data,
                                                        uint64_t* offset, uint8_t version,
                                                        VLVorlaHRActivitySessionSummary* summary);
    static void updateFlagsInSessionObject(VLVorlaHRActivitySessionSummary* summary,
                                           uint16_t flags);
    static VLSessionPtr parseCompleteSessionData(std::span<const uint8_t> data,
                                                 bool* outIsMalformed, bool* outIsUnsupported);

    // Operation state, for inspection (the calibration's: of either asker).
    bool sessionListOperationInProgress() const;
    uint16_t sessionListFetchTotalToGet() const;
    uint8_t sessionListFetchTransferFormat() const;
    Bytes sessionListPendingIncomingData() const;
    VLSessionSummaryList sessionListFetchedEntries() const;
    uint8_t nextSessionListSeqNumber() const;
    bool sessionTransferOperationInProgress() const;
    uint8_t sessionTransferFormat() const;
    uint32_t sessionTransferTotalBytes() const;
    Bytes sessionTransferBuffer() const;
    uint8_t nextSessionTransferSeqNumber() const;
    bool dumpAllSessionStorageOperationInProgress() const;
    uint32_t dumpAllSessionStorageOperationTotalBytes() const;
    bool getActivityCalibrationInProgress() const;
    bool setActivityCalibrationInProgress() const;
    // The activity type of the oldest activity-type or reset command still waiting for its
    // answer.
    std::optional<int64_t> pendingSetActivityType() const;
    std::optional<int64_t> pendingResetActivityCalibrationActivityType() const;
    const VLOptionalError& currentResponseError() const { return currentResponseError_; }

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    // An answer to a calibration part names the activity type and the part, one to an activity
    // type the type set: one naming another part answers an earlier write (one ended on the
    // way), not the part waiting. An answer to a calibration read or a session download names
    // what its request asked for (the type and part, the session's start time): one naming a
    // request ended on the way answers that one.
    bool answerMatchesKeptRequest(const Bytes& kept) const override;
    bool answerCarriesValue() const override;
    // A clock setting or keep-alive asked while one still waits its turn replaces it; the clock
    // is set to the time of its write.
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;
    // A calibration read or write under way goes on over the new link from the part it had
    // reached, and a reset or an activity type waiting for its answer stays pending: the
    // request taken over is answered here, and can be ended here.
    // A session list or download waiting for its answer goes on the same way; one whose data
    // parts were on their way has lost them with the link, and ends with an error.
    void takeOverRequestState(VLControlPointDecoder& previous) override;
    // A command the strap never answered ends through the delegate call its answer would have
    // made: written and unanswered, whatever ended it (its time-out, its link lost, the
    // connection's end: the strap may have carried it out), with "No response (timeout)"; never
    // written, with "Unable to send" (VLDeviceControlPointErrorDomainHelper::
    // errorFromRequestEnd). The
    // library's calibration commands end so too, told as the library's: a calibrator hears at
    // once that its command cannot be answered (its connection ended, say). The library's other
    // commands (the clock set at binding) end untold.
    void requestDidEndUnanswered(const Bytes& packet, VLControlPointRequestEnd end) override;
    // A command whose write the strap refused at the link ends the same way, with the link's
    // error (writeRefusalError()): never one of the strap's own result codes.
    void requestDidEndRefused(const Bytes& packet, const platform::ble::Error& error) override;
    bool tellsLibraryEnds() const override { return true; }

  private:
    // The strap's command op codes.
    enum : uint8_t {
        kOpGetDeviceTime = 0x01,
        kOpSetDeviceTime = 0x02,
        kOpGetActivityMode = 0x0B,
        kOpSetActivityMode = 0x0C,
        kOpGetCalibration = 0x15,
        kOpSetCalibration = 0x16,
        kOpResetCalibration = 0x17,
        kOpGetCurrentSession = 0x1F,
        kOpCloseCurrentSession = 0x20,
        kOpEraseSessions = 0x21,
        kOpGetNewestSession = 0x22,
        kOpSessionList = 0x29,
        kOpSessionDownload = 0x2A,
        kOpVibrate = 0x3D,
        kOpDumpStorage = 0x47,
        kOpKeepActive = 0x51,
        kOpAbort = 0xFC,
    };

    // What the delegate is to hear once the state's lock is let go.
    using Report = std::function<void(VLVorlaPULSRXControlPointChDelegate&)>;
    using Reports = std::vector<Report>;
    void deliver(Reports reports);
    // A report of a calibration command, told as the library's when `byLibrary`.
    static Report toAsker(bool byLibrary, Report report);

    // The calibration's askers: the application, and the library itself.
    enum Asker : size_t { kApplication = 0, kLibrary = 1 };
    static Asker askerNow() { return isAskingForLibrary() ? kLibrary : kApplication; }
    // A calibration read or write, part by part.
    struct CalibrationTransfer {
        bool inProgress = false;
        VLCalibrationProfilePtr profile;
        uint8_t nextPart = 0;
        uint8_t partCount = 0;
    };
    // An activity type or reset waiting for its answer.
    struct PendingType {
        int64_t activityType = 0;
        bool byLibrary = false;
    };

    bool sendCommand(std::span<const uint8_t> packet);
    // A list, a download, a dump or a calibration read or write asked anew starts that
    // operation over: the request of the one it replaces is written no more (its one state
    // would take the answers of both), and the one replaced is answered as cancelled. How many
    // requests it ended.
    size_t supersede(uint8_t opCode);
    // The same for the calibration's read or write of the one asking only: the other asker's
    // goes on.
    void supersedeOwn(uint8_t opCode);
    void handleResponsePacketWithCommandOpCode(uint8_t opCode, uint8_t responseCode);
    // The same with the answer's outcome already known (none: carried out).
    void handleResponsePacketWithCommandOpCode(uint8_t opCode, VLOptionalError outcome);
    void handleEventPacketWithEventCode(uint8_t eventCode);
    // The answers and the data parts of the session list, the session download and the
    // storage dump; each takes sessionsMutex_.
    void handleSessionListResponse(const VLOptionalError& error);
    void handleSessionDownloadResponse(const VLOptionalError& error);
    void handleDumpResponse(const VLOptionalError& error);
    void handleSessionListDataPart();
    void handleSessionDataPart();
    void handleStorageDataPart();
    // Under sessionsMutex_: a data part's bytes, or the end of the list or the file.
    void addSessionListData(const Bytes& rest, Reports& reports);
    void addSessionData(const Bytes& rest, Reports& reports);
    // Under sessionsMutex_.
    void resetSessionListState();
    void resetSessionTransferState();
    void resetDumpState();
    // Under sessionsMutex_: the list, download or dump whose data parts are on their way ends
    // with `error`; one still waiting for its answer goes on.
    void endOperationsUnderWay(const VLError& error, Reports& reports);
    // Under sessionsMutex_: a transfer's answer or data part came; the next must come within
    // kPartTimeout.
    void awaitNextPart();
    void partTimedOut(uint64_t generation);
    // Under both control points' sessionsMutex_: the session state `old` held, moved here.
    void takeOverSessionState(VLVorlaPULSRXControlPointCh& old, Reports& reports);
    // Under calibrationMutex_: the asker's next part, or the end and its report.
    void processGetCalibratonActions(Asker asker, Reports& reports);
    // The command of the asker's read's part waiting (a read under way).
    Bytes getCalibrationRequestLocked(Asker asker) const;
    void processSetCalibratonActions(Asker asker, Reports& reports);
    void failGetCalibration(Asker asker, const VLError& error, Reports& reports);
    void failSetCalibration(Asker asker, const VLError& error, Reports& reports);
    // The answer just decoded, to the asker's read or write (answersLibraryRequest()).
    void handleGetCalibrationResponse();
    void handleSetCalibrationResponse();
    // The oldest waiting of the asker.
    std::optional<int64_t> takePendingSetActivityType(Asker asker);
    std::optional<int64_t> takePendingReset(Asker asker);
    // The asker's calibration command that ended unanswered, ended through its delegate call.
    void endUnansweredCalibrationCommand(uint8_t opCode, Asker asker, const VLError& error,
                                         Reports& reports);
    // A command ended without its answer, through the delegate call its answer would have made.
    void endUnanswered(const Bytes& packet, const VLError& error);
    bool hasBoundCharacteristic() const { return characteristic() != nullptr; }
    // A request of a calibration read or a session download ended on the way (replaced by a
    // newer one, or the read cancelled), which the strap may still answer.
    void noteEndedOnTheWay(Bytes packet);
    // The strap answers in the order written: once a request of this kind has its answer, no
    // answer to an earlier one is still to come.
    void forgetEndedOnTheWay(uint8_t opCode);

    mutable std::mutex delegateMutex_;  // set at binding on the Bluetooth queue
    std::weak_ptr<VLVorlaPULSRXControlPointChDelegate> delegate_;
    VLOptionalError currentResponseError_;

    // Guards the session state below: the list, the download and the storage dump.
    mutable std::mutex sessionsMutex_;
    uint8_t nextSessionListSeqNumber_ = 0;
    uint16_t sessionListFetchTotalToGet_ = 0;
    uint8_t sessionListFetchTransferFormat_ = 0;
    Bytes sessionListPendingIncomingData_;
    VLSessionSummaryList sessionListFetchedEntries_;
    bool sessionListOperationInProgress_ = false;
    bool sessionListAnswered_ = false;  // its data parts are on their way

    bool sessionTransferOperationInProgress_ = false;
    uint8_t sessionTransferFormat_ = 0;
    Bytes sessionTransferBuffer_;
    uint32_t sessionTransferTotalBytes_ = 0;
    uint8_t nextSessionTransferSeqNumber_ = 0;

    Bytes sessionTransferRequest_;  // the command of the download under way

    bool dumpInProgress_ = false;
    Bytes dumpBuffer_;
    uint32_t dumpTotalBytes_ = 0;
    uint8_t dumpNextSeqNumber_ = 0;
    uint64_t partGeneration_ = 0;  // counts the parts awaited; a time-out ends only the last

    // Guards the calibration state below, down to the pending reset.
    mutable std::mutex calibrationMutex_;
    // By asker.
    std::array<CalibrationTransfer, 2> getCalibration_;
    std::array<CalibrationTransfer, 2> setCalibration_;

    // Requests ended on the way whose answers may still come; a leaf lock, taken while the
    // base matches an answer to the request waiting.
    mutable std::mutex endedMutex_;
    std::vector<Bytes> endedOnTheWay_;

    // One per command kept, oldest first: two asked in a row by one asker are answered in turn.
    std::deque<PendingType> pendingSetActivityTypes_;
    std::deque<PendingType> pendingResetActivityCalibrationActivityTypes_;
};
