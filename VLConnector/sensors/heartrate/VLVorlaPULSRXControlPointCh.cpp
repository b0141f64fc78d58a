#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAppendByte.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint8_t kResponseFrame = 0xFE;
constexpr uint8_t kEventFrame = 0xFD;

enum : uint8_t {
    kEventNewSession = 0x02,
    kEventSessionClosed = 0x03,
    kEventListData = 0x64,
    kEventSessionData = 0x65,
    kEventStorageData = 0x66,
};

constexpr uint32_t kNoSession = 0xFFFFFFFF;
constexpr int kVibrationSteps = 10;

VLError strapError(int64_t code, const char* text) {
    return VLError{VLDeviceControlPointErrorDomainHelper::kDomain, code, text};
}

// Seconds as 1/64 s in one byte: truncated, at most 255 (and never below 0).
uint8_t vibrationTicks(double seconds) {
    double ticks = seconds * 64.0;
    if (!(ticks > 0))
        return 0;
    return ticks < 255 ? static_cast<uint8_t>(ticks) : 255;
}

double fraction(size_t received, uint32_t total) {
    return total == 0 ? 0.0 : static_cast<double>(received) / total;
}

}  // namespace

VLVorlaPULSRXControlPointCh::VLVorlaPULSRXControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
    reset();
}

std::shared_ptr<VLVorlaPULSRXControlPointChDelegate> VLVorlaPULSRXControlPointCh::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return delegate_.lock();
}

void VLVorlaPULSRXControlPointCh::setDelegate(
    std::weak_ptr<VLVorlaPULSRXControlPointChDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// ---- errors and times ----

VLOptionalError VLVorlaPULSRXControlPointCh::deviceControlPointErrorFromControlPointResponseCode(
    uint8_t code) {
    switch (code) {
        case 1:
            return std::nullopt;
        case 2:
            return strapError(1, "Command not supported");
        case 3:
            return strapError(2, "Invalid parameter");
        case 4:
            return strapError(3, "Operation failed");
        case 5:
            return strapError(4, "Device is busy");
        case 0:
            return strapError(7, "Not an error");
        default:
            return makeMalformedResponseError();
    }
}

VLError VLVorlaPULSRXControlPointCh::makeMalformedResponseError() {
    return strapError(7, "Malformed response");
}
VLError VLVorlaPULSRXControlPointCh::makeUnableToSendError() {
    return strapError(8, "Unable to send");
}
VLError VLVorlaPULSRXControlPointCh::makeUserCancelledError() {
    return strapError(6, "User cancelled");
}
VLError VLVorlaPULSRXControlPointCh::makeInvalidParamError() {
    return strapError(2, "Invalid parameter");
}
VLError VLVorlaPULSRXControlPointCh::makeTransferFormatNotSupportedError() {
    return strapError(9, "Transfer format not supported");
}

platform::WallTime VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(
    uint32_t seconds) {
    return platform::WallTime(std::chrono::seconds(seconds));
}

uint32_t VLVorlaPULSRXControlPointCh::getUnixTimetampSecondsFromDate(platform::WallTime date) {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
    if (seconds < 0)
        return 0;
    if (seconds > 0xFFFFFFFFLL)
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(seconds);
}

// ---- commands ----

bool VLVorlaPULSRXControlPointCh::sendCommand(std::span<const uint8_t> packet) {
    if (!hasBoundCharacteristic())
        return false;
    return beginNewCommandTransmit(packet, true);
}

uint8_t VLVorlaPULSRXControlPointCh::getOpCodeFromCommandPacket() const {
    auto packet = commandPacket();
    return packet && !packet->empty() ? (*packet)[0] : 0;
}

bool VLVorlaPULSRXControlPointCh::setDeviceTimeAfterPendingRequest() {
    // A clock setting taken over would set the time of when it was asked: this one sets now's.
    cancelRequests(
        [](const Bytes& packet) { return !packet.empty() && packet[0] == kOpSetDeviceTime; });
    return setDeviceTime();
}

bool VLVorlaPULSRXControlPointCh::setDeviceTime() {
    if (!hasBoundCharacteristic())
        return false;
    // The time of the write, not of the asking: a setting that waits (the link down, commands
    // before it) would set the clock late.
    return beginNewCommandTransmit(
        [](const VLControlPointDecoder&) -> std::optional<Bytes> {
            Bytes packet{kOpSetDeviceTime};
            appendUInt32(packet, getUnixTimetampSecondsFromDate(platform::Clock::wallNow()));
            return packet;
        },
        true);
}

bool VLVorlaPULSRXControlPointCh::requestDeviceActivityModeSetting() {
    const uint8_t packet[] = {kOpGetActivityMode};
    return sendCommand(packet);
}

bool VLVorlaPULSRXControlPointCh::getCurrentSessionInformation() {
    const uint8_t packet[] = {kOpGetCurrentSession};
    return sendCommand(packet);
}

bool VLVorlaPULSRXControlPointCh::forceCloseCurrentSession() {
    const uint8_t packet[] = {kOpCloseCurrentSession};
    return sendCommand(packet);
}

bool VLVorlaPULSRXControlPointCh::eraseAllActivitySessions() {
    const uint8_t packet[] = {kOpEraseSessions};
    return sendCommand(packet);
}

bool VLVorlaPULSRXControlPointCh::getNewestSessionTimestamp() {
    const uint8_t packet[] = {kOpGetNewestSession};
    return sendCommand(packet);
}

size_t VLVorlaPULSRXControlPointCh::supersede(uint8_t opCode) {
    return cancelRequests(
        [opCode](const Bytes& packet) { return !packet.empty() && packet[0] == opCode; });
}

bool VLVorlaPULSRXControlPointCh::requestActivitySessionList() {
    Reports reports;
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // The list under way ends here, answered as cancelled: its state goes with it.
        if (sessionListOperationInProgress_) {
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteActivitySessionListDownload(
                    std::nullopt, makeUserCancelledError());
            });
        }
        resetSessionListState();
        if (hasBoundCharacteristic()) {
            supersede(kOpSessionList);
            const uint8_t packet[] = {kOpSessionList};
            kept = sendCommand(packet);
            sessionListOperationInProgress_ = kept;
        }
    }
    deliver(std::move(reports));
    return kept;
}

bool VLVorlaPULSRXControlPointCh::downloadSessionMatchingSummary(
    const VLSessionSummaryPtr& summary) {
    // Refused before anything changes: the download under way goes on.
    if (!summary || !hasBoundCharacteristic())
        return false;
    Reports reports;
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // The download under way ends here, answered as cancelled: its state goes with it.
        if (sessionTransferOperationInProgress_) {
            if (sessionTransferTotalBytes_ == 0)
                noteEndedOnTheWay(sessionTransferRequest_);
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteActivitySessionDownload(nullptr,
                                                                       makeUserCancelledError());
            });
        }
        resetSessionTransferState();
        supersede(kOpSessionDownload);
        Bytes packet{kOpSessionDownload};
        appendUInt32(packet, summary->startTimestamp()
                                 ? getUnixTimetampSecondsFromDate(*summary->startTimestamp())
                                 : 0);
        kept = sendCommand(packet);
        // Under way only once its command is kept: one refused would wait for nothing.
        if (kept) {
            sessionTransferOperationInProgress_ = true;
            sessionTransferRequest_ = packet;
        }
    }
    deliver(std::move(reports));
    return kept;
}

bool VLVorlaPULSRXControlPointCh::performVibrationWithPattern(
    const std::vector<VLVibrationPatternEntry>& pattern) {
    if (pattern.empty())
        return false;
    auto duration = [&](int i, const char* key) {
        if (i >= static_cast<int>(pattern.size()))
            return 0.0;
        auto found = pattern[i].find(key);
        return found == pattern[i].end() ? 0.0 : found->second;
    };
    Bytes packet{kOpVibrate};
    for (int i = 0; i < kVibrationSteps; ++i)
        packet.push_back(vibrationTicks(duration(i, "onDuration")));
    // The tenth pause is not sent: the packet would pass 20 bytes.
    for (int i = 0; i < kVibrationSteps - 1; ++i)
        packet.push_back(vibrationTicks(duration(i, "offDuration")));
    return sendCommand(packet);
}

bool VLVorlaPULSRXControlPointCh::dumpAllSessionStorage() {
    if (!hasBoundCharacteristic())
        return false;
    Reports reports;
    bool kept;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // A dump waiting for its answer, or whose parts are on their way, ends here, answered
        // as cancelled: the parts still coming are not taken for the new one.
        if (supersede(kOpDumpStorage) > 0 || dumpInProgress_) {
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteAllSessionStorageDownload(std::nullopt,
                                                                         makeUserCancelledError());
            });
        }
        resetDumpState();
        const uint8_t packet[] = {kOpDumpStorage};
        kept = sendCommand(packet);
    }
    deliver(std::move(reports));
    return kept;
}

bool VLVorlaPULSRXControlPointCh::sendKeepActiveWithHRActiveSimulated(double value) {
    // Truncated toward zero into 0..65535 (NaN counts as 0).
    uint16_t simulated = 0;
    if (value >= 65535)
        simulated = 65535;
    else if (value > 0)
        simulated = static_cast<uint16_t>(value);
    const uint8_t packet[] = {kOpKeepActive, static_cast<uint8_t>(simulated & 0xFF),
                              static_cast<uint8_t>(simulated >> 8), 0x01};
    return sendCommand(packet);
}

bool VLVorlaPULSRXControlPointCh::abortCurrentDownloadOperation() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (!sendAbortCommandToDevice())
            return false;
        // The strap stops sending: the list, the session or the storage under way ends here,
        // told as cancelled, and a command of theirs still kept is written no more.
        const VLError cancelled = makeUserCancelledError();
        supersede(kOpSessionList);
        if (sessionListOperationInProgress_) {
            reports.push_back([cancelled](auto& d) {
                d.pulsrxControlPointDidCompleteActivitySessionListDownload(std::nullopt,
                                                                           cancelled);
            });
            resetSessionListState();
        }
        supersede(kOpSessionDownload);
        if (sessionTransferOperationInProgress_) {
            if (sessionTransferTotalBytes_ == 0)
                noteEndedOnTheWay(sessionTransferRequest_);
            reports.push_back([cancelled](auto& d) {
                d.pulsrxControlPointDidCompleteActivitySessionDownload(nullptr, cancelled);
            });
            resetSessionTransferState();
        }
        if (supersede(kOpDumpStorage) > 0 || dumpInProgress_) {
            reports.push_back([cancelled](auto& d) {
                d.pulsrxControlPointDidCompleteAllSessionStorageDownload(std::nullopt, cancelled);
            });
            resetDumpState();
        }
    }
    deliver(std::move(reports));
    return true;
}

bool VLVorlaPULSRXControlPointCh::sendAbortCommandToDevice() {
    const uint8_t packet[] = {kOpAbort};
    return sendCommand(packet);
}

// ---- state ----

void VLVorlaPULSRXControlPointCh::resetSessionListState() {
    nextSessionListSeqNumber_ = 0;
    sessionListFetchTotalToGet_ = 0;
    sessionListFetchTransferFormat_ = 0;
    sessionListPendingIncomingData_.clear();
    sessionListFetchedEntries_.clear();
    sessionListOperationInProgress_ = false;
    sessionListAnswered_ = false;
}

void VLVorlaPULSRXControlPointCh::resetSessionTransferState() {
    sessionTransferOperationInProgress_ = false;
    sessionTransferFormat_ = 0;
    sessionTransferBuffer_.clear();
    sessionTransferTotalBytes_ = 0;
    nextSessionTransferSeqNumber_ = 0;
}

void VLVorlaPULSRXControlPointCh::resetDumpState() {
    dumpInProgress_ = false;
    dumpBuffer_.clear();
    dumpTotalBytes_ = 0;
    dumpNextSeqNumber_ = 0;
}

void VLVorlaPULSRXControlPointCh::reset() {
    // Not the base's reset: the commands kept go on, and so do the operations waiting for
    // their answers. Those whose data parts were on their way end here, as cancelled: what is
    // still to come of them is not taken.
    currentResponseError_.reset();
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        endOperationsUnderWay(makeUserCancelledError(), reports);
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::endOperationsUnderWay(const VLError& error, Reports& reports) {
    if (sessionListOperationInProgress_ && sessionListAnswered_) {
        reports.push_back([error](auto& d) {
            d.pulsrxControlPointDidCompleteActivitySessionListDownload(std::nullopt, error);
        });
        resetSessionListState();
    }
    if (sessionTransferOperationInProgress_ && sessionTransferTotalBytes_ != 0) {
        reports.push_back([error](auto& d) {
            d.pulsrxControlPointDidCompleteActivitySessionDownload(nullptr, error);
        });
        resetSessionTransferState();
    }
    // A storage dump has state only once answered.
    if (dumpInProgress_) {
        reports.push_back([error](auto& d) {
            d.pulsrxControlPointDidCompleteAllSessionStorageDownload(std::nullopt, error);
        });
        resetDumpState();
    }
}

void VLVorlaPULSRXControlPointCh::endTransfersWithConnection() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // Asked and answered in part, the rest lost with the connection: no response.
        endOperationsUnderWay(VLDeviceControlPointErrorDomainHelper::errorFromRequestEnd(
                                  VLControlPointRequestEnd::Unanswered),
                              reports);
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::awaitNextPart() {
    const uint64_t generation = ++partGeneration_;
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kPartTimeout)),
        [weak, generation] {
            if (auto base = weak.lock())
                static_cast<VLVorlaPULSRXControlPointCh&>(*base).partTimedOut(generation);
        });
}

void VLVorlaPULSRXControlPointCh::partTimedOut(uint64_t generation) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (generation != partGeneration_)
            return;  // a part came since
        endOperationsUnderWay(VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(5),
                              reports);
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::takeOverSessionState(VLVorlaPULSRXControlPointCh& old,
                                                       Reports& reports) {
    // Data parts on their way were lost with the old link: those operations end.
    old.endOperationsUnderWay(makeMalformedResponseError(), reports);
    // The list or the download still waiting for its answer: its command is written again
    // over the new link, and the answer and the data parts are taken here.
    if (old.sessionListOperationInProgress_) {
        resetSessionListState();
        sessionListOperationInProgress_ = true;
    }
    old.resetSessionListState();
    if (old.sessionTransferOperationInProgress_) {
        resetSessionTransferState();
        sessionTransferOperationInProgress_ = true;
        sessionTransferRequest_ = old.sessionTransferRequest_;
    }
    old.resetSessionTransferState();
}

// ---- frames ----

std::optional<uint8_t> VLVorlaPULSRXControlPointCh::answeredRequestOpcode() const {
    // The response frame: the command's opcode, then its result.
    const auto& payload = commandResponse();
    if (ucOpCode() != kResponseFrame || !payload || payload->size() < 2)
        return std::nullopt;
    return (*payload)[0];
}

bool VLVorlaPULSRXControlPointCh::answerMatchesKeptRequest(const Bytes& kept) const {
    // Response frame: request opcode, result, then (when accepted) what was asked: the activity
    // type and part of a calibration part, the start time of a session.
    const auto& payload = commandResponse();
    if (kept[0] == kOpSetActivityMode && kept.size() >= 2 && payload && payload->size() >= 3 &&
        (*payload)[1] == 1)
        return (*payload)[2] == kept[1];  // the activity type now set
    if (kept[0] == kOpSetCalibration) {
        if (kept.size() < 3 || !payload || payload->size() < 4)
            return true;
        return (*payload)[2] == kept[1] && (*payload)[3] == kept[2];
    }
    const size_t named = kept[0] == kOpGetCalibration ? 2 : kept[0] == kOpSessionDownload ? 4 : 0;
    // A refusal names nothing: it answers the request waiting.
    if (named == 0 || !payload || payload->size() < 2 + named || (*payload)[1] != 1)
        return true;
    auto names = [&](const Bytes& request) {
        return request.size() >= 1 + named && request[0] == kept[0] &&
               std::equal(request.begin() + 1,
                          request.begin() + 1 + static_cast<std::ptrdiff_t>(named),
                          payload->begin() + 2);
    };
    if (names(kept))
        return true;
    // Naming something never asked, it is the strap's answer to this request, out of order.
    std::lock_guard<std::mutex> lock(endedMutex_);
    return std::none_of(endedOnTheWay_.begin(), endedOnTheWay_.end(), names);
}

bool VLVorlaPULSRXControlPointCh::answerCarriesValue() const {
    // An accepted activity type, calibration part or session names what it answers: that, not
    // the order of the writes, tells whose answer it is.
    const auto& payload = commandResponse();
    if (ucOpCode() != kResponseFrame || !payload || payload->size() < 3 || (*payload)[1] != 1)
        return false;
    switch ((*payload)[0]) {
        case kOpSetActivityMode:
            return true;
        case kOpSetCalibration:
        case kOpGetCalibration:
            return payload->size() >= 4;
        case kOpSessionDownload:
            return payload->size() >= 6;
        default:
            return false;
    }
}

void VLVorlaPULSRXControlPointCh::noteEndedOnTheWay(Bytes packet) {
    if (packet.empty())
        return;
    std::lock_guard<std::mutex> lock(endedMutex_);
    // Requests replaced while the strap answers none of them: the oldest are long answered.
    if (endedOnTheWay_.size() >= kMaxRequests)
        endedOnTheWay_.erase(endedOnTheWay_.begin());
    endedOnTheWay_.push_back(std::move(packet));
}

void VLVorlaPULSRXControlPointCh::forgetEndedOnTheWay(uint8_t opCode) {
    // One ended on the way that named what this answer names is kept: the same request asked
    // again at once (a read cancelled and asked anew) has two writes on the way, and the answer
    // just taken may be the ended one's. The other's answer, naming the same, is still to come,
    // and is no answer to the next part asked.
    const auto& payload = commandResponse();
    const size_t named = opCode == kOpGetCalibration ? 2 : opCode == kOpSessionDownload ? 4 : 0;
    const bool naming = named > 0 && payload && payload->size() >= 2 + named && (*payload)[1] == 1;
    bool kept = false;
    std::lock_guard<std::mutex> lock(endedMutex_);
    std::erase_if(endedOnTheWay_, [&](const Bytes& packet) {
        if (packet[0] != opCode)
            return false;
        if (naming && !kept && packet.size() >= 1 + named &&
            std::equal(packet.begin() + 1, packet.begin() + 1 + static_cast<std::ptrdiff_t>(named),
                       payload->begin() + 2)) {
            kept = true;
            return false;
        }
        return true;
    });
}

bool VLVorlaPULSRXControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    // The clock and the keep-alive's heart rate are settings: the strap needs the last one.
    return !newer.empty() && !waiting.empty() && newer[0] == waiting[0] &&
           (newer[0] == kOpSetDeviceTime || newer[0] == kOpKeepActive);
}

bool VLVorlaPULSRXControlPointCh::decodeCharacteristicData() {
    currentResponseError_.reset();
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    try {
        if (ucOpCode() == kResponseFrame) {
            uint8_t request = commandResponseParseUint8();
            uint8_t result = commandResponseParseUint8();
            // The base ended the rewrites of the command this answers; an answer to a command
            // no longer pending is dropped.
            if (!answersKeptRequest())
                return true;
            forgetEndedOnTheWay(request);
            try {
                handleResponsePacketWithCommandOpCode(request, result);
            } catch (const VLUnpackBytesException& e) {
                // The answer ended its command's rewrites: too short for what it says was done,
                // the command ends as malformed rather than waiting on for nothing.
                VL_DEBUG_LOG("%s: answer to 0x%02X too short (%s)", description().c_str(), request,
                             e.name().c_str());
                handleResponsePacketWithCommandOpCode(request, makeMalformedResponseError());
            }
        } else if (ucOpCode() == kEventFrame) {
            handleEventPacketWithEventCode(commandResponseParseUint8());
        }
    } catch (const VLUnpackBytesException& e) {
        VL_DEBUG_LOG("%s: frame 0x%02X too short (%s); dropped", description().c_str(), ucOpCode(),
                     e.name().c_str());
    }
    currentResponseError_.reset();
    return true;
}

void VLVorlaPULSRXControlPointCh::handleResponsePacketWithCommandOpCode(uint8_t opCode,
                                                                        uint8_t responseCode) {
    handleResponsePacketWithCommandOpCode(
        opCode, deviceControlPointErrorFromControlPointResponseCode(responseCode));
}

void VLVorlaPULSRXControlPointCh::handleResponsePacketWithCommandOpCode(uint8_t opCode,
                                                                        VLOptionalError outcome) {
    currentResponseError_ = std::move(outcome);
    const VLOptionalError& error = currentResponseError_;
    auto d = delegate();
    switch (opCode) {
        case kOpGetDeviceTime: {
            VLOptionalDate date;
            if (!error)
                date = getTimestampFromUnixTimetampSeconds(commandResponseParseUint32());
            if (d)
                d->pulsrxControlPointDidGetDeviceTime(date, error);
            break;
        }
        case kOpSetDeviceTime:
            if (d)
                d->pulsrxControlPointDidSetDeviceTimeWithError(error);
            break;
        case kOpGetActivityMode: {
            uint64_t type = error ? 0 : commandResponseParseUint8();
            if (d)
                d->pulsrxControlPointDidGetActivityType(type, error);
            break;
        }
        case kOpSetActivityMode: {
            // The body first: an answer too short for it leaves the pending type to its end.
            uint64_t type = error ? 0 : commandResponseParseUint8();
            const Asker asker = answersLibraryRequest() ? kLibrary : kApplication;
            auto pending = takePendingSetActivityType(asker);
            if (error)
                type = static_cast<uint64_t>(pending.value_or(0));
            if (d)
                toAsker(asker == kLibrary, [type, error](auto& d) {
                    d.pulsrxControlPointDidSetActivityType(type, error);
                })(*d);
            break;
        }
        case kOpGetCalibration:
            handleGetCalibrationResponse();
            break;
        case kOpSetCalibration:
            handleSetCalibrationResponse();
            break;
        case kOpResetCalibration: {
            uint64_t type = error ? 0 : commandResponseParseUint8();
            const Asker asker = answersLibraryRequest() ? kLibrary : kApplication;
            auto pending = takePendingReset(asker);
            if (error)
                type = static_cast<uint64_t>(pending.value_or(0));
            if (d)
                toAsker(asker == kLibrary, [type, error](auto& d) {
                    d.pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(
                        type, error);
                })(*d);
            break;
        }
        case kOpGetCurrentSession:
        case kOpCloseCurrentSession: {
            VLSessionSummaryPtr summary;
            VLOptionalError outcome = error;
            if (!error && commandResponseParsingBytesAvailableCount() > 0) {
                uint8_t version = commandResponseParseUint8();
                Bytes record = commandResponseTakeRemainingData();
                if (!record.empty()) {
                    summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
                    bool known = opCode == kOpGetCurrentSession ? version <= 1 : version == 0;
                    bool read = opCode == kOpGetCurrentSession
                                    ? unpackCurrentSessionInformationFromData(
                                          record, nullptr, version, summary.get())
                                    : unpackActivitySessionInfoFromData(record, nullptr, version,
                                                                        summary.get());
                    if (!read) {
                        summary.reset();
                        outcome = known ? makeMalformedResponseError()
                                        : makeTransferFormatNotSupportedError();
                    }
                }
            }
            if (!d)
                break;
            if (opCode == kOpGetCurrentSession)
                d->pulsrxControlPointDidGetCurrentSessionInformation(summary, outcome);
            else
                d->pulsrxControlPointDidForceCloseCurrentSession(summary, outcome);
            break;
        }
        case kOpEraseSessions:
            if (d)
                d->pulsrxControlPointDidEraseAllSessionsWithError(error);
            break;
        case kOpGetNewestSession: {
            VLOptionalDate date;
            if (!error) {
                uint32_t seconds = commandResponseParseUint32();
                if (seconds != kNoSession)
                    date = getTimestampFromUnixTimetampSeconds(seconds);
            }
            if (d)
                d->pulsrxControlPointDidGetNewestSessionTimestamp(date, error);
            break;
        }
        case kOpSessionList:
            handleSessionListResponse(error);
            break;
        case kOpSessionDownload:
            handleSessionDownloadResponse(error);
            break;
        case kOpVibrate:
            if (d)
                d->pulsrxControlPointDidPerformVibrationWithError(error);
            break;
        case kOpDumpStorage:
            handleDumpResponse(error);
            break;
        case kOpKeepActive:
            if (d)
                d->pulsrxControlPointDidSendKeepActiveWithError(error);
            break;
        default:
            break;
    }
    currentResponseError_.reset();
}

void VLVorlaPULSRXControlPointCh::handleEventPacketWithEventCode(uint8_t eventCode) {
    auto d = delegate();
    switch (eventCode) {
        case kEventNewSession: {
            uint8_t version = commandResponseParseUint8();
            Bytes record = commandResponseTakeRemainingData();
            auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
            VLOptionalError error;
            if (!unpackCurrentSessionInformationFromData(record, nullptr, version, summary.get())) {
                summary.reset();
                error = version <= 1 ? makeMalformedResponseError()
                                     : makeTransferFormatNotSupportedError();
            }
            if (d)
                d->pulsrxControlPointDidReceiveNewSessionInProgressEventWithSessionSummary(summary,
                                                                                           error);
            break;
        }
        case kEventSessionClosed: {
            uint32_t seconds = commandResponseParseUint32();
            uint8_t closure = commandResponseParseUint8();
            uint8_t discarded = commandResponseParseUint8();
            auto info = std::make_shared<VLVorlaPULSRXSessionClosedEventInformation>();
            info->setSessionTimestamp(getTimestampFromUnixTimetampSeconds(seconds));
            info->setClosureReason(closure);
            info->setDiscardedReason(discarded);
            if (d)
                d->pulsrxControlPointDidReceiveSessionClosedEventWithEventInfo(info, std::nullopt);
            break;
        }
        case kEventListData:
            handleSessionListDataPart();
            break;
        case kEventSessionData:
            handleSessionDataPart();
            break;
        case kEventStorageData:
            handleStorageDataPart();
            break;
        default:
            break;
    }
}

// ---- commands left unanswered ----

void VLVorlaPULSRXControlPointCh::requestDidEndUnanswered(const Bytes& packet,
                                                          VLControlPointRequestEnd end) {
    endUnanswered(packet, VLDeviceControlPointErrorDomainHelper::errorFromRequestEnd(end));
}

void VLVorlaPULSRXControlPointCh::requestDidEndRefused(const Bytes& packet,
                                                       const platform::ble::Error& error) {
    // The link refused the write: the strap answered nothing in its own form, so the write's
    // error is told, never one of the strap's result codes.
    endUnanswered(packet, writeRefusalError(error));
}

void VLVorlaPULSRXControlPointCh::endUnanswered(const Bytes& packet, const VLError& error) {
    if (packet.empty())
        return;
    const Asker asker = askerNow();
    const bool calibrationCommand =
        packet[0] == kOpSetActivityMode || packet[0] == kOpGetCalibration ||
        packet[0] == kOpSetCalibration || packet[0] == kOpResetCalibration;
    if (asker == kLibrary && !calibrationCommand)
        return;
    Reports reports;
    switch (packet[0]) {
        case kOpSetDeviceTime:
            reports.push_back(
                [error](auto& d) { d.pulsrxControlPointDidSetDeviceTimeWithError(error); });
            break;
        case kOpGetActivityMode:
            reports.push_back(
                [error](auto& d) { d.pulsrxControlPointDidGetActivityType(0, error); });
            break;
        case kOpSetActivityMode:
        case kOpGetCalibration:
        case kOpSetCalibration:
        case kOpResetCalibration: {
            std::lock_guard<std::mutex> lock(calibrationMutex_);
            endUnansweredCalibrationCommand(packet[0], asker, error, reports);
            break;
        }
        case kOpGetCurrentSession:
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidGetCurrentSessionInformation(nullptr, error);
            });
            break;
        case kOpCloseCurrentSession:
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidForceCloseCurrentSession(nullptr, error);
            });
            break;
        case kOpEraseSessions:
            reports.push_back(
                [error](auto& d) { d.pulsrxControlPointDidEraseAllSessionsWithError(error); });
            break;
        case kOpGetNewestSession:
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidGetNewestSessionTimestamp(std::nullopt, error);
            });
            break;
        case kOpSessionList: {
            std::lock_guard<std::mutex> lock(sessionsMutex_);
            if (!sessionListOperationInProgress_)
                break;
            resetSessionListState();
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidBeginActivitySessionListDownloadWithError(error);
            });
            break;
        }
        case kOpSessionDownload: {
            std::lock_guard<std::mutex> lock(sessionsMutex_);
            if (!sessionTransferOperationInProgress_)
                break;
            resetSessionTransferState();
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidBeginActivitySessionDownloadWithError(error);
            });
            break;
        }
        case kOpVibrate:
            reports.push_back(
                [error](auto& d) { d.pulsrxControlPointDidPerformVibrationWithError(error); });
            break;
        case kOpDumpStorage:
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidBeginAllSessionStorageDownloadWithError(error);
            });
            break;
        case kOpKeepActive:
            reports.push_back(
                [error](auto& d) { d.pulsrxControlPointDidSendKeepActiveWithError(error); });
            break;
        default:
            break;  // an abort: nothing waits for it
    }
    deliver(std::move(reports));
}

// ---- sessions ----
//
// Commands come from the application's thread, answers and data parts from the Bluetooth queue:
// the session state is read and changed under sessionsMutex_, and the delegate hears the outcome
// once the lock is let go (its answer may be a new command).

void VLVorlaPULSRXControlPointCh::handleSessionListResponse(const VLOptionalError& error) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (!sessionListOperationInProgress_)
            return;
        if (error) {
            // Refused: nothing of it will come.
            resetSessionListState();
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidBeginActivitySessionListDownloadWithError(error);
            });
        } else if (uint8_t format = commandResponseParseUint8(); format != 0) {
            resetSessionListState();
            sendAbortCommandToDevice();
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidBeginActivitySessionListDownloadWithError(
                    makeTransferFormatNotSupportedError());
            });
        } else {
            uint16_t total = commandResponseParseUint16();
            sessionListAnswered_ = true;
            sessionListFetchTransferFormat_ = format;
            sessionListFetchTotalToGet_ = total;
            awaitNextPart();
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::handleSessionDownloadResponse(const VLOptionalError& error) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (!sessionTransferOperationInProgress_)
            return;
        if (error) {
            resetSessionTransferState();
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidBeginActivitySessionDownloadWithError(error);
            });
        } else {
            commandResponseParseUint32();  // the session's start time, as asked
            uint8_t format = commandResponseParseUint8();
            VLOptionalError refusal;
            uint32_t total = 0;
            if (format != 1) {
                // Only the session file (format 1) is understood.
                refusal = makeTransferFormatNotSupportedError();
            } else {
                total = commandResponseParseUint32();
                // A session file is never empty: its header alone has 19 bytes.
                if (total == 0)
                    refusal = makeMalformedResponseError();
            }
            if (refusal) {
                resetSessionTransferState();
                sendAbortCommandToDevice();
                reports.push_back([refusal](auto& d) {
                    d.pulsrxControlPointDidBeginActivitySessionDownloadWithError(refusal);
                });
            } else {
                sessionTransferFormat_ = format;
                sessionTransferTotalBytes_ = total;
                awaitNextPart();
            }
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::handleDumpResponse(const VLOptionalError& error) {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (error) {
            reports.push_back([error](auto& d) {
                d.pulsrxControlPointDidBeginAllSessionStorageDownloadWithError(error);
            });
        } else if (uint32_t total = commandResponseParseUint32(); total == 0) {
            // Nothing stored: the dump is complete and empty.
            resetDumpState();
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteAllSessionStorageDownload(Bytes{}, std::nullopt);
            });
        } else {
            dumpInProgress_ = true;
            dumpBuffer_.clear();
            dumpTotalBytes_ = total;
            dumpNextSeqNumber_ = 0;
            awaitNextPart();
        }
    }
    deliver(std::move(reports));
}

// A data part out of sequence means a part was lost: the download cannot be completed, so it
// is ended, the strap told, and the loss reported.
void VLVorlaPULSRXControlPointCh::handleSessionListDataPart() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (!sessionListOperationInProgress_)
            return;
        uint8_t sequence = commandResponseParseUint8();
        if (sequence != nextSessionListSeqNumber_) {
            resetSessionListState();
            sendAbortCommandToDevice();
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteActivitySessionListDownload(
                    std::nullopt, makeMalformedResponseError());
            });
        } else {
            nextSessionListSeqNumber_ = static_cast<uint8_t>(sequence + 1);
            addSessionListData(commandResponseTakeRemainingData(), reports);
            if (sessionListOperationInProgress_)
                awaitNextPart();
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::addSessionListData(const Bytes& rest, Reports& reports) {
    if (rest.empty()) {
        reports.push_back([entries = sessionListFetchedEntries_](auto& d) {
            d.pulsrxControlPointDidCompleteActivitySessionListDownload(entries, std::nullopt);
        });
        resetSessionListState();
        return;
    }
    sessionListPendingIncomingData_.insert(sessionListPendingIncomingData_.end(), rest.begin(),
                                           rest.end());
    uint32_t packed = getActivitySessionSummaryInfoPackedLengthForSessionSummaryInfoVersion(
        sessionListFetchTransferFormat_);
    uint64_t consumed = 0;
    while (packed > 0 && sessionListPendingIncomingData_.size() - consumed >= packed) {
        auto summary = std::make_shared<VLVorlaHRActivitySessionSummary>();
        if (!unpackActivitySessionInfoFromData(sessionListPendingIncomingData_, &consumed,
                                               sessionListFetchTransferFormat_, summary.get())) {
            break;
        }
        sessionListFetchedEntries_.push_back(summary);
    }
    sessionListPendingIncomingData_.erase(
        sessionListPendingIncomingData_.begin(),
        sessionListPendingIncomingData_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (packed == 0) {
        reports.push_back([](auto& d) {
            d.pulsrxControlPointDidCompleteActivitySessionListDownload(
                std::nullopt, makeTransferFormatNotSupportedError());
        });
        return;
    }
    reports.push_back([count = static_cast<uint16_t>(sessionListFetchedEntries_.size()),
                       total = sessionListFetchTotalToGet_](auto& d) {
        d.pulsrxControlPointDidProgressActivitySessionListDownloadToCount(count, total);
    });
}

void VLVorlaPULSRXControlPointCh::handleSessionDataPart() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (!sessionTransferOperationInProgress_)
            return;
        uint8_t sequence = commandResponseParseUint8();
        if (sequence != nextSessionTransferSeqNumber_) {
            resetSessionTransferState();
            sendAbortCommandToDevice();
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteActivitySessionDownload(
                    nullptr, makeMalformedResponseError());
            });
        } else {
            nextSessionTransferSeqNumber_ = static_cast<uint8_t>(sequence + 1);
            addSessionData(commandResponseTakeRemainingData(), reports);
            if (sessionTransferOperationInProgress_)
                awaitNextPart();
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::addSessionData(const Bytes& rest, Reports& reports) {
    if (!rest.empty()) {
        sessionTransferBuffer_.insert(sessionTransferBuffer_.end(), rest.begin(), rest.end());
        reports.push_back(
            [done = fraction(sessionTransferBuffer_.size(), sessionTransferTotalBytes_)](auto& d) {
                d.pulsrxControlPointDidProgressActivitySessionDownloadToPercent(done);
            });
        return;
    }
    bool malformed = false;
    bool unsupported = false;
    VLSessionPtr session =
        parseCompleteSessionData(sessionTransferBuffer_, &malformed, &unsupported);
    VLOptionalError error;
    if (malformed)
        error = makeMalformedResponseError();
    else if (unsupported)
        error = makeTransferFormatNotSupportedError();
    reports.push_back([session, error](auto& d) {
        d.pulsrxControlPointDidCompleteActivitySessionDownload(session, error);
    });
    resetSessionTransferState();
}

void VLVorlaPULSRXControlPointCh::handleStorageDataPart() {
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        if (!dumpInProgress_)
            return;
        uint8_t sequence = commandResponseParseUint8();
        if (sequence != dumpNextSeqNumber_) {
            resetDumpState();
            sendAbortCommandToDevice();
            reports.push_back([](auto& d) {
                d.pulsrxControlPointDidCompleteAllSessionStorageDownload(
                    std::nullopt, makeMalformedResponseError());
            });
        } else {
            dumpNextSeqNumber_ = static_cast<uint8_t>(sequence + 1);
            Bytes rest = commandResponseTakeRemainingData();
            if (!rest.empty()) {
                dumpBuffer_.insert(dumpBuffer_.end(), rest.begin(), rest.end());
                awaitNextPart();
                reports.push_back([done = fraction(dumpBuffer_.size(), dumpTotalBytes_)](auto& d) {
                    d.pulsrxControlPointDidProgressAllSessionStorageDownloadToPercent(done);
                });
            } else {
                reports.push_back([storage = dumpBuffer_](auto& d) {
                    d.pulsrxControlPointDidCompleteAllSessionStorageDownload(storage, std::nullopt);
                });
                resetDumpState();
            }
        }
    }
    deliver(std::move(reports));
}

// ---- session state, for inspection ----

bool VLVorlaPULSRXControlPointCh::sessionListOperationInProgress() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionListOperationInProgress_;
}

uint16_t VLVorlaPULSRXControlPointCh::sessionListFetchTotalToGet() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionListFetchTotalToGet_;
}

uint8_t VLVorlaPULSRXControlPointCh::sessionListFetchTransferFormat() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionListFetchTransferFormat_;
}

VLControlPointDecoder::Bytes VLVorlaPULSRXControlPointCh::sessionListPendingIncomingData() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionListPendingIncomingData_;
}

VLSessionSummaryList VLVorlaPULSRXControlPointCh::sessionListFetchedEntries() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionListFetchedEntries_;
}

uint8_t VLVorlaPULSRXControlPointCh::nextSessionListSeqNumber() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return nextSessionListSeqNumber_;
}

bool VLVorlaPULSRXControlPointCh::sessionTransferOperationInProgress() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionTransferOperationInProgress_;
}

uint8_t VLVorlaPULSRXControlPointCh::sessionTransferFormat() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionTransferFormat_;
}

uint32_t VLVorlaPULSRXControlPointCh::sessionTransferTotalBytes() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionTransferTotalBytes_;
}

VLControlPointDecoder::Bytes VLVorlaPULSRXControlPointCh::sessionTransferBuffer() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessionTransferBuffer_;
}

uint8_t VLVorlaPULSRXControlPointCh::nextSessionTransferSeqNumber() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return nextSessionTransferSeqNumber_;
}

bool VLVorlaPULSRXControlPointCh::dumpAllSessionStorageOperationInProgress() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return dumpInProgress_;
}

uint32_t VLVorlaPULSRXControlPointCh::dumpAllSessionStorageOperationTotalBytes() const {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    return dumpTotalBytes_;
}
