#pragma once
// The motion strap's activity sessions as its session control point reports them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/sensordata/VLProperty.h"
#include "platform/runtime/Clock.h"

class VLVorlaMotionAnalysisData;

using VLOptionalDate = std::optional<platform::WallTime>;

class VLVorlaHRActivitySessionSummary {
  public:
    virtual ~VLVorlaHRActivitySessionSummary() = default;
    virtual std::string description() const;

    VL_PROPERTY(VLOptionalDate, startTimestamp, setStartTimestamp, std::nullopt)
    VL_PROPERTY(double, sessionDuration, setSessionDuration, 0)  // seconds
    VL_PROPERTY(bool, motionAnalysisEnabled, setMotionAnalysisEnabled, false)
    VL_PROPERTY(int64_t, activityType, setActivityType, 0)
    VL_PROPERTY(double, averageBPM, setAverageBPM, 0)
    VL_PROPERTY(double, averageCadenceRPM, setAverageCadenceRPM, 0)
    VL_PROPERTY(uint32_t, totalMotionCount, setTotalMotionCount, 0)

  protected:
    std::string describeAs(const char* className) const;
};

class VLVorlaHRActivitySessionDatum {
  public:
    VL_PROPERTY(VLOptionalDate, datumTimestamp, setDatumTimestamp, std::nullopt)
    VL_PROPERTY(double, heartRateBPM, setHeartRateBPM, 0)
    VL_PROPERTY(double, cadenceRPM, setCadenceRPM, 0)
    VL_PROPERTY(std::shared_ptr<VLVorlaMotionAnalysisData>, motionAnalysisSample,
                setMotionAnalysisSample, nullptr)
};

class VLVorlaHRActivitySessionMarker {
  public:
    VL_PROPERTY(VLOptionalDate, markerTimestamp, setMarkerTimestamp, std::nullopt)
    VL_PROPERTY(int64_t, markerType, setMarkerType, 0)
};

class VLVorlaHRActivitySession : public VLVorlaHRActivitySessionSummary {
  public:
    using Datums = std::vector<std::shared_ptr<VLVorlaHRActivitySessionDatum>>;
    using Markers = std::vector<std::shared_ptr<VLVorlaHRActivitySessionMarker>>;

    std::string description() const override;

    VL_PROPERTY(Datums, datums, setDatums, {})
    VL_PROPERTY(Markers, markers, setMarkers, {})
};

class VLVorlaPULSRXStoredSessionsInformation {
  public:
    std::string description() const;

    VL_PROPERTY(uint64_t, storedSessionCount, setStoredSessionCount, 0)
    VL_PROPERTY(VLOptionalDate, sessionTimestamp, setSessionTimestamp, std::nullopt)
};

class VLVorlaPULSRXSessionClosedEventInformation {
  public:
    std::string description() const;

    VL_PROPERTY(VLOptionalDate, sessionTimestamp, setSessionTimestamp, std::nullopt)
    VL_PROPERTY(uint64_t, closureReason, setClosureReason, 0)
    VL_PROPERTY(uint64_t, discardedReason, setDiscardedReason, 0)
};
