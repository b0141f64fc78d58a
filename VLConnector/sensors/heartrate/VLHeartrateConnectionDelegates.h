#pragma once
// The application's side of the motion strap: strap answers and events, stored-session
// answers, and the speed that motion analysis asks for. Every operation is optional (empty by
// default). Calls arrive on the main thread with the connection that received the event, except
// the speed question, which is asked on the Bluetooth queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "VLConnector/sensors/heartrate/VLVorlaPULSRXDelegates.h"

class VLHeartrateConnection;
using VLHeartrateConnectionPtr = std::shared_ptr<VLHeartrateConnection>;

class VLHeartrateConnectionPULSRXDelegate {
  public:
    virtual ~VLHeartrateConnectionPULSRXDelegate() = default;

    // Where the connection has a choice between an operation and its older form, it calls the
    // operation only when the delegate answers YES for its selector name here, else the older
    // form (for example "hrPULSRXConnection:didGetActivityType:error:" before
    // "hrPULSRXConnection:didReceiveCurrentActivityTypeSetting:").
    virtual bool respondsToSelector(std::string_view selector) const { return true; }

    virtual void hrPULSRXConnectionDidGetDeviceTime(const VLHeartrateConnectionPtr& connection,
                                                    const VLOptionalDate& date,
                                                    const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidReceiveDeviceReady(
        const VLHeartrateConnectionPtr& connection) {}
    virtual void hrPULSRXConnectionDidGetActivityType(const VLHeartrateConnectionPtr& connection,
                                                      int64_t activityType,
                                                      const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidSetActivityType(const VLHeartrateConnectionPtr& connection,
                                                      int64_t activityType,
                                                      const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidReceiveCurrentActivityTypeSetting(
        const VLHeartrateConnectionPtr& connection, int64_t activityType) {}
    virtual void hrPULSRXConnectionDidGetActivityCalibration(
        const VLHeartrateConnectionPtr& connection, const VLCalibrationProfilePtr& profile,
        const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidCompleteGetCalibrationOperation(
        const VLHeartrateConnectionPtr& connection, const VLCalibrationProfilePtr& profile) {}
    virtual void hrPULSRXConnectionDidSetActivityCalibrationWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidCompleteSetCalibrationOperation(
        const VLHeartrateConnectionPtr& connection, bool success) {}
    virtual void hrPULSRXConnectionDidResetActivityCalibrationToDefaultsWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidPerformVibrationWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidSendKeepActiveWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void hrPULSRXConnectionDidReceiveTapEvent(const VLHeartrateConnectionPtr& connection,
                                                      uint64_t tapValue) {}
};

class VLHeartrateConnectionPULSRXSpeedProvider {
  public:
    virtual ~VLHeartrateConnectionPULSRXSpeedProvider() = default;
    // The current speed, or none.
    virtual std::optional<double> hrPULSRXConnectionSpeedForMotionAnalysisProcessing(
        const VLHeartrateConnectionPtr& connection, bool request) {
        return std::nullopt;
    }
};

class VLVorlaActivitySessionManagementDelegate {
  public:
    virtual ~VLVorlaActivitySessionManagementDelegate() = default;

    virtual void sensorConnectionDidGetCurrentSessionInformation(
        const VLHeartrateConnectionPtr& connection, const VLSessionSummaryPtr& summary,
        const VLOptionalError& error) {}
    virtual void sensorConnectionDidForceCloseCurrentSession(
        const VLHeartrateConnectionPtr& connection, const VLSessionSummaryPtr& summary,
        const VLOptionalError& error) {}
    virtual void sensorConnectionDidEraseAllSessionsWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void sensorConnectionDidGetNewestSessionTimestamp(
        const VLHeartrateConnectionPtr& connection, const VLOptionalDate& date,
        const VLOptionalError& error) {}
    virtual void sensorConnectionDidBeginActivitySessionListDownloadWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void sensorConnectionDidBeginActivitySessionDownloadWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void sensorConnectionDidBeginAllSessionStorageDownloadWithError(
        const VLHeartrateConnectionPtr& connection, const VLOptionalError& error) {}
    virtual void sensorConnectionDidProgressActivitySessionListDownloadToCount(
        const VLHeartrateConnectionPtr& connection, uint16_t count, uint16_t total) {}
    virtual void sensorConnectionDidCompleteActivitySessionListDownload(
        const VLHeartrateConnectionPtr& connection,
        const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) {}
    virtual void sensorConnectionDidProgressActivitySessionDownloadToPercent(
        const VLHeartrateConnectionPtr& connection, double fraction) {}
    virtual void sensorConnectionDidCompleteActivitySessionDownload(
        const VLHeartrateConnectionPtr& connection, const VLSessionPtr& session,
        const VLOptionalError& error) {}
    virtual void sensorConnectionDidProgressAllSessionStorageDownloadToPercent(
        const VLHeartrateConnectionPtr& connection, double fraction) {}
    virtual void sensorConnectionDidCompleteAllSessionStorageDownload(
        const VLHeartrateConnectionPtr& connection, const VLOptionalBytes& storage,
        const VLOptionalError& error) {}
    virtual void sensorConnectionDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLHeartrateConnectionPtr& connection, const VLSessionSummaryPtr& summary,
        const VLOptionalError& error) {}
    virtual void sensorConnectionDidReceiveSessionClosedEventWithEventInfo(
        const VLHeartrateConnectionPtr& connection, const VLSessionClosedInfoPtr& info,
        const VLOptionalError& error) {}
};
