// Reading and writing the strap's motion-analysis calibration, one device part per command, and
// ending a calibration's command under way. Commands come from the application's thread, answers
// and the take-over at binding from the Bluetooth queue: the calibration state is read and
// changed under calibrationMutex_, and the delegate hears the outcome once the lock is let go
// (its answer may be a new command).

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"

namespace {

thread_local bool tellingLibraryAnswer = false;

// While one lives, the calibration answer told on this thread is the library's.
class TellingLibraryAnswer {
  public:
    explicit TellingLibraryAnswer(bool byLibrary) : outer_(tellingLibraryAnswer) {
        tellingLibraryAnswer = byLibrary;
    }
    ~TellingLibraryAnswer() { tellingLibraryAnswer = outer_; }
    TellingLibraryAnswer(const TellingLibraryAnswer&) = delete;
    TellingLibraryAnswer& operator=(const TellingLibraryAnswer&) = delete;

  private:
    bool outer_;
};

bool isCalibrationCommand(const VLControlPointDecoder::Bytes& packet, uint8_t setActivityMode,
                          uint8_t getCalibration, uint8_t setCalibration,
                          uint8_t resetCalibration) {
    return !packet.empty() && (packet[0] == setActivityMode || packet[0] == getCalibration ||
                               packet[0] == setCalibration || packet[0] == resetCalibration);
}

}  // namespace

bool VLVorlaPULSRXControlPointCh::isTellingLibraryAnswer() {
    return tellingLibraryAnswer;
}

VLVorlaPULSRXControlPointCh::Report VLVorlaPULSRXControlPointCh::toAsker(bool byLibrary,
                                                                         Report report) {
    return [byLibrary, report = std::move(report)](VLVorlaPULSRXControlPointChDelegate& d) {
        TellingLibraryAnswer asker(byLibrary);
        report(d);
    };
}

void VLVorlaPULSRXControlPointCh::deliver(Reports reports) {
    if (reports.empty())
        return;
    if (auto d = delegate())
        for (auto& report : reports)
            report(*d);
}

void VLVorlaPULSRXControlPointCh::supersedeOwn(uint8_t opCode) {
    cancelOwnRequestsUntold(
        [opCode](const Bytes& packet) { return !packet.empty() && packet[0] == opCode; });
}

// ---- reading ----

void VLVorlaPULSRXControlPointCh::getMotionAnalysisCalibrationForActivityType(
    int64_t activityType) {
    const Asker asker = askerNow();
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        auto& read = getCalibration_[asker];
        // The asker's read under way ends here, answered as cancelled; the other asker's goes on.
        if (read.inProgress) {
            noteEndedOnTheWay(getCalibrationRequestLocked(asker));
            supersedeOwn(kOpGetCalibration);
            failGetCalibration(asker, makeUserCancelledError(), reports);
        }
        if (!hasBoundCharacteristic()) {
            failGetCalibration(asker, makeUnableToSendError(), reports);
        } else if (auto profile = VLVorlaMotionAnalysisCalibrationProfile::
                       makeCalibrationInstanceForActivityType(activityType)) {
            supersedeOwn(kOpGetCalibration);
            read.profile = profile;
            read.inProgress = true;
            read.nextPart = 0;
            read.partCount = profile->getDeviceCalibrationPartsCount();
            processGetCalibratonActions(asker, reports);
        } else {
            failGetCalibration(asker, makeInvalidParamError(), reports);
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::processGetCalibratonActions(Asker asker, Reports& reports) {
    auto& read = getCalibration_[asker];
    if (!read.inProgress)
        return;
    if (read.nextPart < read.partCount) {
        if (!hasBoundCharacteristic()) {
            failGetCalibration(asker, makeUnableToSendError(), reports);
            return;
        }
        // Each part is asked for the one who asked the read (also from an answer's thread).
        std::optional<AskedByLibrary> forLibrary;
        if (asker == kLibrary)
            forLibrary.emplace();
        sendCommand(getCalibrationRequestLocked(asker));
        return;
    }
    read.inProgress = false;
    VLCalibrationProfilePtr profile = std::move(read.profile);
    read.profile.reset();
    reports.push_back(toAsker(asker == kLibrary, [profile](auto& d) {
        d.pulsrxControlPointDidGetActivityCalibration(profile, std::nullopt);
    }));
}

VLControlPointDecoder::Bytes VLVorlaPULSRXControlPointCh::getCalibrationRequestLocked(
    Asker asker) const {
    const auto& read = getCalibration_[asker];
    return {kOpGetCalibration, static_cast<uint8_t>(read.profile->activityType()), read.nextPart};
}

void VLVorlaPULSRXControlPointCh::handleGetCalibrationResponse() {
    const Asker asker = answersLibraryRequest() ? kLibrary : kApplication;
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        auto& read = getCalibration_[asker];
        if (!read.inProgress)
            return;
        if (currentResponseError_) {
            // A strap that refuses a part the profile can do without ends the read early.
            if (read.nextPart > 0 && read.profile->isValidAfterParsing()) {
                read.nextPart = read.partCount;
                processGetCalibratonActions(asker, reports);
            } else {
                failGetCalibration(asker, *currentResponseError_, reports);
            }
        } else {
            uint8_t type = commandResponseParseUint8();
            uint8_t part = commandResponseParseUint8();
            Bytes data = commandResponseTakeRemainingData();
            if (type != static_cast<uint8_t>(read.profile->activityType()) ||
                part != read.nextPart) {
                failGetCalibration(asker, makeMalformedResponseError(), reports);
            } else {
                read.profile->parseDeviceCalibrationData(data, part);
                ++read.nextPart;
                // The next part goes next: a request asked meanwhile (a reset, a write) would
                // change the parts still to be read, and the profile would be half old, half new.
                AskedInStead nextPart;
                processGetCalibratonActions(asker, reports);
            }
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::failGetCalibration(Asker asker, const VLError& error,
                                                     Reports& reports) {
    auto& read = getCalibration_[asker];
    read.inProgress = false;
    reports.push_back(toAsker(asker == kLibrary, [profile = read.profile, error](auto& d) {
        d.pulsrxControlPointDidGetActivityCalibration(profile, error);
    }));
}

// ---- writing ----

void VLVorlaPULSRXControlPointCh::setMotionAnalysisCalibration(
    const VLCalibrationProfilePtr& profile) {
    const Asker asker = askerNow();
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        auto& write = setCalibration_[asker];
        // The asker's write under way ends here, answered as cancelled: nothing more of it is
        // written. The other asker's goes on.
        if (write.inProgress) {
            supersedeOwn(kOpSetCalibration);
            failSetCalibration(asker, makeUserCancelledError(), reports);
        }
        if (!profile || !hasBoundCharacteristic()) {
            failSetCalibration(asker, makeUnableToSendError(), reports);
        } else {
            supersedeOwn(kOpSetCalibration);
            write.inProgress = true;
            write.profile = profile;
            write.nextPart = 0;
            write.partCount = profile->getDeviceCalibrationPartsCount();
            processSetCalibratonActions(asker, reports);
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::processSetCalibratonActions(Asker asker, Reports& reports) {
    auto& write = setCalibration_[asker];
    if (!write.inProgress)
        return;
    while (write.nextPart < write.partCount) {
        auto data = write.profile->getDeviceCalibrationDataForPart(write.nextPart);
        if (!data) {
            ++write.nextPart;  // a part the profile does not write
            continue;
        }
        if (!hasBoundCharacteristic()) {
            failSetCalibration(asker, makeUnableToSendError(), reports);
            return;
        }
        Bytes packet{kOpSetCalibration, static_cast<uint8_t>(write.profile->activityType()),
                     write.nextPart};
        packet.insert(packet.end(), data->begin(), data->end());
        // Each part is written for the one who asked the write (also from an answer's thread).
        std::optional<AskedByLibrary> forLibrary;
        if (asker == kLibrary)
            forLibrary.emplace();
        sendCommand(packet);
        return;
    }
    write.inProgress = false;
    reports.push_back(toAsker(asker == kLibrary, [profile = write.profile](auto& d) {
        d.pulsrxControlPointDidSetActivityCalibration(profile, std::nullopt);
    }));
}

void VLVorlaPULSRXControlPointCh::handleSetCalibrationResponse() {
    const Asker asker = answersLibraryRequest() ? kLibrary : kApplication;
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        auto& write = setCalibration_[asker];
        if (!write.inProgress)
            return;
        if (currentResponseError_) {
            failSetCalibration(asker, *currentResponseError_, reports);
        } else {
            commandResponseParseUint8();
            commandResponseParseUint8();
            ++write.nextPart;
            // The next part goes next: a request asked meanwhile (a reset, say) would otherwise
            // land between the parts, and the strap keep a calibration half reset, half written.
            AskedInStead nextPart;
            processSetCalibratonActions(asker, reports);
        }
    }
    deliver(std::move(reports));
}

void VLVorlaPULSRXControlPointCh::failSetCalibration(Asker asker, const VLError& error,
                                                     Reports& reports) {
    auto& write = setCalibration_[asker];
    write.inProgress = false;
    reports.push_back(toAsker(asker == kLibrary, [profile = write.profile, error](auto& d) {
        d.pulsrxControlPointDidSetActivityCalibration(profile, error);
    }));
}

// ---- activity type and reset ----

namespace {

// Kept in the order asked; one asked in the stead of one just answered takes that one's turn
// (see AskedInStead).
template <class Pending>
void keepPending(Pending& pending, int64_t activityType, bool byLibrary) {
    if (VLControlPointDecoder::isAskingInStead())
        pending.push_front({activityType, byLibrary});
    else
        pending.push_back({activityType, byLibrary});
}

}  // namespace

bool VLVorlaPULSRXControlPointCh::changeDeviceActivityModeSetting(int64_t activityType) {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    const uint8_t packet[] = {kOpSetActivityMode, static_cast<uint8_t>(activityType)};
    bool kept = sendCommand(packet);
    if (kept)
        keepPending(pendingSetActivityTypes_, activityType, askerNow() == kLibrary);
    return kept;
}

bool VLVorlaPULSRXControlPointCh::resetActivityCalibrationToDefaultsForActivityType(
    int64_t activityType) {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    const uint8_t packet[] = {kOpResetCalibration, static_cast<uint8_t>(activityType)};
    bool kept = sendCommand(packet);
    if (kept)
        keepPending(pendingResetActivityCalibrationActivityTypes_, activityType,
                    askerNow() == kLibrary);
    return kept;
}

namespace {

template <class Pending>
std::optional<int64_t> front(const Pending& pending) {
    return pending.empty() ? std::nullopt
                           : std::optional<int64_t>(pending.front().activityType);
}

// The oldest of the asker's.
template <class Pending>
std::optional<int64_t> takeFirstOf(Pending& pending, bool byLibrary) {
    auto it = std::find_if(pending.begin(), pending.end(),
                           [byLibrary](const auto& p) { return p.byLibrary == byLibrary; });
    if (it == pending.end())
        return std::nullopt;
    const int64_t type = it->activityType;
    pending.erase(it);
    return type;
}

}  // namespace

std::optional<int64_t> VLVorlaPULSRXControlPointCh::pendingSetActivityType() const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return front(pendingSetActivityTypes_);
}

std::optional<int64_t> VLVorlaPULSRXControlPointCh::takePendingSetActivityType(Asker asker) {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return takeFirstOf(pendingSetActivityTypes_, asker == kLibrary);
}

std::optional<int64_t> VLVorlaPULSRXControlPointCh::takePendingReset(Asker asker) {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return takeFirstOf(pendingResetActivityCalibrationActivityTypes_, asker == kLibrary);
}

void VLVorlaPULSRXControlPointCh::endUnansweredCalibrationCommand(uint8_t opCode, Asker asker,
                                                                  const VLError& error,
                                                                  Reports& reports) {
    const bool byLibrary = asker == kLibrary;
    switch (opCode) {
        case kOpSetActivityMode: {
            auto type = static_cast<uint64_t>(
                takeFirstOf(pendingSetActivityTypes_, byLibrary).value_or(0));
            reports.push_back(toAsker(byLibrary, [type, error](auto& d) {
                d.pulsrxControlPointDidSetActivityType(type, error);
            }));
            break;
        }
        case kOpResetCalibration: {
            auto type = static_cast<uint64_t>(
                takeFirstOf(pendingResetActivityCalibrationActivityTypes_, byLibrary).value_or(0));
            reports.push_back(toAsker(byLibrary, [type, error](auto& d) {
                d.pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(type,
                                                                                         error);
            }));
            break;
        }
        case kOpGetCalibration:
            if (getCalibration_[asker].inProgress)
                failGetCalibration(asker, error, reports);
            break;
        case kOpSetCalibration:
            if (setCalibration_[asker].inProgress)
                failSetCalibration(asker, error, reports);
            break;
        default:
            break;
    }
}

// ---- ending ----

bool VLVorlaPULSRXControlPointCh::cancelMotionAnalysisCalibrationCommand() {
    const Asker asker = askerNow();
    const bool byLibrary = asker == kLibrary;
    Reports reports;
    {
        std::lock_guard<std::mutex> lock(calibrationMutex_);
        const bool reading = getCalibration_[asker].inProgress;
        const bool setting = setCalibration_[asker].inProgress;
        auto own = [byLibrary](const PendingType& p) { return p.byLibrary == byLibrary; };
        const auto resets = std::count_if(pendingResetActivityCalibrationActivityTypes_.begin(),
                                          pendingResetActivityCalibrationActivityTypes_.end(), own);
        const auto types = std::count_if(pendingSetActivityTypes_.begin(),
                                         pendingSetActivityTypes_.end(), own);
        if (!reading && !setting && resets == 0 && types == 0)
            return false;
        // The asker's commands still waiting for their answers (or their turn) are written no
        // more; the other asker's go on.
        cancelOwnRequestsUntold([](const Bytes& packet) {
            return isCalibrationCommand(packet, kOpSetActivityMode, kOpGetCalibration,
                                        kOpSetCalibration, kOpResetCalibration);
        });
        const VLError cancelled = makeUserCancelledError();
        if (reading) {
            noteEndedOnTheWay(getCalibrationRequestLocked(asker));
            failGetCalibration(asker, cancelled, reports);
        }
        if (setting)
            failSetCalibration(asker, cancelled, reports);
        for (auto i = resets; i > 0; --i)
            endUnansweredCalibrationCommand(kOpResetCalibration, asker, cancelled, reports);
        for (auto i = types; i > 0; --i)
            endUnansweredCalibrationCommand(kOpSetActivityMode, asker, cancelled, reports);
    }
    deliver(std::move(reports));
    return true;
}

// ---- a new link ----

void VLVorlaPULSRXControlPointCh::takeOverRequestState(VLControlPointDecoder& previous) {
    auto* old = dynamic_cast<VLVorlaPULSRXControlPointCh*>(&previous);
    if (!old || old == this)
        return;
    Reports reports;
    {
        std::scoped_lock lock(old->sessionsMutex_, sessionsMutex_);
        takeOverSessionState(*old, reports);
    }
    deliver(std::move(reports));
    std::scoped_lock lock(old->calibrationMutex_, calibrationMutex_);
    getCalibration_ = std::exchange(old->getCalibration_, {});
    setCalibration_ = std::exchange(old->setCalibration_, {});
    pendingSetActivityTypes_ = std::exchange(old->pendingSetActivityTypes_, {});
    pendingResetActivityCalibrationActivityTypes_ =
        std::exchange(old->pendingResetActivityCalibrationActivityTypes_, {});
}

bool VLVorlaPULSRXControlPointCh::getActivityCalibrationInProgress() const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return getCalibration_[kApplication].inProgress || getCalibration_[kLibrary].inProgress;
}

bool VLVorlaPULSRXControlPointCh::setActivityCalibrationInProgress() const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return setCalibration_[kApplication].inProgress || setCalibration_[kLibrary].inProgress;
}

std::optional<int64_t> VLVorlaPULSRXControlPointCh::pendingResetActivityCalibrationActivityType()
    const {
    std::lock_guard<std::mutex> lock(calibrationMutex_);
    return front(pendingResetActivityCalibrationActivityTypes_);
}
