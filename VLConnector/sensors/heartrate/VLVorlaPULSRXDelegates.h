#pragma once
// The two protocols through which the motion strap's answers and events travel: from its session
// control point to the heart-rate service (VLVorlaPULSRXControlPointChDelegate), and from the
// service to the heart-rate connection (PULSRXSensorDelegate). Both are called on the Bluetooth
// queue; errors are none on success.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/sensordata/VLVorlaHRActivitySession.h"

class VLVorlaMotionAnalysisCalibrationProfile;

using VLOptionalError = std::optional<VLError>;
using VLCalibrationProfilePtr = std::shared_ptr<VLVorlaMotionAnalysisCalibrationProfile>;
using VLSessionSummaryPtr = std::shared_ptr<VLVorlaHRActivitySessionSummary>;
using VLSessionSummaryList = std::vector<VLSessionSummaryPtr>;
using VLSessionPtr = std::shared_ptr<VLVorlaHRActivitySession>;
using VLSessionClosedInfoPtr = std::shared_ptr<VLVorlaPULSRXSessionClosedEventInformation>;
using VLOptionalBytes = std::optional<std::vector<uint8_t>>;
// One entry of a vibration pattern: "onDuration" and "offDuration" in seconds (a missing key is
// 0.0).
using VLVibrationPatternEntry = std::map<std::string, double>;

class VLVorlaPULSRXControlPointChDelegate {
  public:
    virtual ~VLVorlaPULSRXControlPointChDelegate() = default;

    virtual void pulsrxControlPointDidGetDeviceTime(const VLOptionalDate& date,
                                                    const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidSetDeviceTimeWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidGetActivityType(uint64_t activityType,
                                                      const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidSetActivityType(uint64_t activityType,
                                                      const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidGetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                             const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidSetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                             const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(
        uint64_t activityType, const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidGetCurrentSessionInformation(
        const VLSessionSummaryPtr& summary, const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidForceCloseCurrentSession(const VLSessionSummaryPtr& summary,
                                                               const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidEraseAllSessionsWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidGetNewestSessionTimestamp(const VLOptionalDate& date,
                                                                const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidBeginActivitySessionListDownloadWithError(
        const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidBeginActivitySessionDownloadWithError(
        const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidPerformVibrationWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidBeginAllSessionStorageDownloadWithError(
        const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidSendKeepActiveWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidProgressActivitySessionListDownloadToCount(
        uint16_t count, uint16_t total) = 0;
    virtual void pulsrxControlPointDidCompleteActivitySessionListDownload(
        const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidProgressActivitySessionDownloadToPercent(double fraction) = 0;
    virtual void pulsrxControlPointDidCompleteActivitySessionDownload(
        const VLSessionPtr& session, const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidProgressAllSessionStorageDownloadToPercent(
        double fraction) = 0;
    virtual void pulsrxControlPointDidCompleteAllSessionStorageDownload(
        const VLOptionalBytes& storage, const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLSessionSummaryPtr& summary, const VLOptionalError& error) = 0;
    virtual void pulsrxControlPointDidReceiveSessionClosedEventWithEventInfo(
        const VLSessionClosedInfoPtr& info, const VLOptionalError& error) = 0;
};

class PULSRXSensorDelegate {
  public:
    virtual ~PULSRXSensorDelegate() = default;

    virtual void pulsrxSensorDidGetDeviceTime(const VLOptionalDate& date,
                                              const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidSetDeviceTimeWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidGetActivityType(uint64_t activityType,
                                                const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidSetActivityType(uint64_t activityType,
                                                const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidGetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                       const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidSetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                       const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidResetActivityCalibrationToDefaultsForActivityType(
        uint64_t activityType, const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidGetCurrentSessionInformation(const VLSessionSummaryPtr& summary,
                                                             const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidForceCloseCurrentSession(const VLSessionSummaryPtr& summary,
                                                         const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidEraseAllSessionsWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidGetNewestSessionTimestamp(const VLOptionalDate& date,
                                                          const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidBeginActivitySessionListDownloadWithError(
        const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidBeginActivitySessionDownloadWithError(
        const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidPerformVibrationWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidBeginAllSessionStorageDownloadWithError(
        const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidSendKeepActiveWithError(const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidProgressActivitySessionListDownloadToCount(uint16_t count,
                                                                           uint16_t total) = 0;
    virtual void pulsrxSensorDidCompleteActivitySessionListDownload(
        const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidProgressActivitySessionDownloadToPercent(double fraction) = 0;
    virtual void pulsrxSensorDidCompleteActivitySessionDownload(const VLSessionPtr& session,
                                                                const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidProgressAllSessionStorageDownloadToPercent(double fraction) = 0;
    virtual void pulsrxSensorDidCompleteAllSessionStorageDownload(const VLOptionalBytes& storage,
                                                                  const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLSessionSummaryPtr& summary, const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidReceiveSessionClosedEventWithEventInfo(
        const VLSessionClosedInfoPtr& info, const VLOptionalError& error) = 0;
    virtual void pulsrxSensorDidReceiveTapEvent(uint64_t tapValue) = 0;
    // The current speed for motion analysis, or none.
    virtual std::optional<double> pulsrxSensorSpeedForMotionAnalysisProcessing(bool request) = 0;
};
