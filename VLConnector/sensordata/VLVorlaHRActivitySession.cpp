#include "VLConnector/sensordata/VLVorlaHRActivitySession.h"

#include "VLConnector/core/VLDateFormatter.h"
#include "VLConnector/sensordata/VLStringFormat.h"

namespace {

std::string dateText(const VLOptionalDate& date, const char* missing) {
    if (!date)
        return missing;
    static const VLDateFormatter formatter("yyyy-MM-dd HH:mm:ss");
    return formatter.stringFromDate(*date);
}

// The counts and codes are printed as 32-bit values.
unsigned asU32(uint64_t value) {
    return static_cast<uint32_t>(value);
}

}  // namespace

std::string VLVorlaHRActivitySessionSummary::describeAs(const char* className) const {
    return VLRootDescription(className, this) +
           VLStringWithFormat(
               " start: %s; duration: %6.1lf; activityType: %3u; motionAnalysisEnabled: %5s; BPM: "
               "%6.2lf; RPM: %6.2lf; totalMotionCount: %5u",
               dateText(startTimestamp(), "(null)").c_str(), sessionDuration(),
               asU32(static_cast<uint64_t>(activityType())),
               motionAnalysisEnabled() ? "true" : "false", averageBPM(), averageCadenceRPM(),
               totalMotionCount());
}

std::string VLVorlaHRActivitySessionSummary::description() const {
    return describeAs("VLVorlaHRActivitySessionSummary");
}

std::string VLVorlaHRActivitySession::description() const {
    return describeAs("VLVorlaHRActivitySession");
}

std::string VLVorlaPULSRXStoredSessionsInformation::description() const {
    return VLRootDescription("VLVorlaPULSRXStoredSessionsInformation", this) +
           VLStringWithFormat(" storedSessionCount: %u; newestSession: %s;",
                              asU32(storedSessionCount()),
                              dateText(sessionTimestamp(), "(null)").c_str());
}

std::string VLVorlaPULSRXSessionClosedEventInformation::description() const {
    return VLRootDescription("VLVorlaPULSRXSessionClosedEventInformation", this) +
           VLStringWithFormat(" sessionTimestamp: %s; closureReason: %u; discardedReason: %u",
                              dateText(sessionTimestamp(), "null").c_str(), asU32(closureReason()),
                              asU32(discardedReason()));
}
