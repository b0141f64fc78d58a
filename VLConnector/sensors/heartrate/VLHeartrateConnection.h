#pragma once
// The application's handle on one heart-rate sensor: typed snapshots, and for the motion strap
// its commands, with the strap's answers and events passed to three application-side objects
// (and, for seven of them, posted as notifications) on the main thread.

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLHeartrateData.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnectionDelegates.h"

class VLBTLEHeartrateService;
class VLVorlaMotionAnalysisData;

class VLHeartrateConnection : public VLSensorConnection, public PULSRXSensorDelegate {
  public:
    // The error of a notification's userInfo.
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingErrorKey";
    static constexpr const char* kCalibrationProfileKey = "CalibrationProfile";
    // Present (true) in the userInfo of a calibration answer to the library's own command (a
    // calibrator's step, asked within a VLControlPointDecoder::AskedByLibrary): such an answer
    // is never told to the application's delegate.
    static constexpr const char* kAskedByLibraryKey = "askedByLibrary";

    VLHeartrateConnection();

    static const char* notificationCenterNameForPULSRXDidDidReceiveDeviceReady() {
        return "VLHeartrateConnectionPULSRXPULSRXDidDidReceiveDeviceReady";
    }
    static const char* notificationCenterNameForPULSRXDidGetActivityTypeWithError() {
        return "VLHeartrateConnectionPULSRXDidGetActivityTypeWithError";
    }
    static const char* notificationCenterNameForPULSRXDidSetActivityTypeWithError() {
        return "VLHeartrateConnectionPULSRXDidSetActivityTypeWithError";
    }
    static const char* notificationCenterNameForPULSRXDidGetCalibrationWithError() {
        return "VLHeartrateConnectionPULSRXDidGetCalibrationWithError";
    }
    static const char* notificationCenterNameForPULSRXDidSetCalibrationWithError() {
        return "VLHeartrateConnectionPULSRXDidSetCalibrationWithError";
    }
    static const char* notificationCenterNameForPULSRXDidResetCalibrationWithError() {
        return "VLHeartrateConnectionPULSRXDidResetCalibrationWithError";
    }
    static const char* notificationCenterNameForPULSRXDidReceiveTapEvent() {
        return "VLHeartrateConnectionPULSRXDidReceiveTapEvent";
    }

    // Application-side objects, not owned. Getters answer the outermost connection's values,
    // so the application sets them once, on the connection it holds.
    std::shared_ptr<VLHeartrateConnectionPULSRXDelegate> heartrateConnectionPULSRXDelegate() const;
    void setHeartrateConnectionPULSRXDelegate(
        std::weak_ptr<VLHeartrateConnectionPULSRXDelegate> delegate);
    std::shared_ptr<VLHeartrateConnectionPULSRXSpeedProvider>
    motionAnalysisProcessingSpeedProvider() const;
    void setMotionAnalysisProcessingSpeedProvider(
        std::weak_ptr<VLHeartrateConnectionPULSRXSpeedProvider> provider);
    std::shared_ptr<VLVorlaActivitySessionManagementDelegate> activitySessionManagementDelegate()
        const;
    void setActivitySessionManagementDelegate(
        std::weak_ptr<VLVorlaActivitySessionManagementDelegate> delegate);

    // The Heart Rate service processor of the connection's Bluetooth LE device, or none.
    std::shared_ptr<VLBTLEHeartrateService> heartrateService() const;
    std::shared_ptr<VLBTLEHeartrateService> btleHeartrateService() const {
        return heartrateService();
    }

    // The snapshot when it is heart-rate data; a Bluetooth LE snapshot also empties the
    // service's RR cache, so an interval is offered once.
    std::shared_ptr<VLHeartrateData> getHeartrateData() const;
    std::shared_ptr<VLHeartrateRawData> getHeartrateRawData() const;
    std::shared_ptr<VLVorlaMotionAnalysisData> getMotionAnalysisData() const;
    double motionAnalysisLastDataTime() const;
    bool pulsrxCpSetDeviceTimePerformed() const;
    bool pulsrxDeviceIsReady() const { return pulsrxCpSetDeviceTimePerformed(); }

    // Strap commands: NO without the Bluetooth LE heart-rate service or while the connection
    // is being ended, else whether the request was written. Results arrive as delegate calls.
    bool getActivityType();
    bool requestDeviceActivityModeSetting() { return getActivityType(); }
    bool setActivityType(int64_t activityType);
    bool changeDeviceActivityModeSetting(int64_t type) { return setActivityType(type); }
    bool getActivityCalibrationForActivityType(int64_t activityType);
    bool getMotionAnalysisCalibrationForActivityType(int64_t type) {
        return getActivityCalibrationForActivityType(type);
    }
    bool setActivityCalibration(const VLCalibrationProfilePtr& profile);
    bool setMotionAnalysisCalibration(const VLCalibrationProfilePtr& profile) {
        return setActivityCalibration(profile);
    }
    bool resetActivityCalibrationToDefaultsForActivityType(int64_t activityType);
    // Ends the calibration command under way (activity type, calibration read or write,
    // reset): nothing more of it is written, and it is answered with "User cancelled". NO when
    // none was under way.
    bool cancelActivityCalibrationCommand();
    bool beginActivitySessionListDownload();
    bool requestActivitySessionList() { return beginActivitySessionListDownload(); }
    bool beginActivitySessionDownloadWithSummary(const VLSessionSummaryPtr& summary);
    bool downloadSessionMatchingSummary(const VLSessionSummaryPtr& summary) {
        return beginActivitySessionDownloadWithSummary(summary);
    }
    bool beginAllSessionStorageDownload();
    bool dumpAllSessionStorage() { return beginAllSessionStorageDownload(); }
    bool eraseAllActivitySessions();
    bool getNewestSessionTimestamp();
    bool getCurrentSessionInformation();
    bool forceCloseCurrentSession();
    bool abortCurrentDownloadOperation();
    bool performVibrationWithPattern(const std::vector<VLVibrationPatternEntry>& pattern);
    bool sendKeepActiveWithHRActiveSimulated(double value);

    // Lifecycle: a connected connection receives its service's strap events.
    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    // Strap answers and events from the service (Bluetooth queue).
    void pulsrxSensorDidGetDeviceTime(const VLOptionalDate& date,
                                      const VLOptionalError& error) override;
    void pulsrxSensorDidSetDeviceTimeWithError(const VLOptionalError& error) override;
    void pulsrxSensorDidGetActivityType(uint64_t activityType,
                                        const VLOptionalError& error) override;
    void pulsrxSensorDidSetActivityType(uint64_t activityType,
                                        const VLOptionalError& error) override;
    void pulsrxSensorDidGetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                               const VLOptionalError& error) override;
    void pulsrxSensorDidSetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                               const VLOptionalError& error) override;
    void pulsrxSensorDidResetActivityCalibrationToDefaultsForActivityType(
        uint64_t activityType, const VLOptionalError& error) override;
    void pulsrxSensorDidGetCurrentSessionInformation(const VLSessionSummaryPtr& summary,
                                                     const VLOptionalError& error) override;
    void pulsrxSensorDidForceCloseCurrentSession(const VLSessionSummaryPtr& summary,
                                                 const VLOptionalError& error) override;
    void pulsrxSensorDidEraseAllSessionsWithError(const VLOptionalError& error) override;
    void pulsrxSensorDidGetNewestSessionTimestamp(const VLOptionalDate& date,
                                                  const VLOptionalError& error) override;
    void pulsrxSensorDidBeginActivitySessionListDownloadWithError(
        const VLOptionalError& error) override;
    void pulsrxSensorDidBeginActivitySessionDownloadWithError(
        const VLOptionalError& error) override;
    void pulsrxSensorDidPerformVibrationWithError(const VLOptionalError& error) override;
    void pulsrxSensorDidBeginAllSessionStorageDownloadWithError(
        const VLOptionalError& error) override;
    void pulsrxSensorDidSendKeepActiveWithError(const VLOptionalError& error) override;
    void pulsrxSensorDidProgressActivitySessionListDownloadToCount(uint16_t count,
                                                                   uint16_t total) override;
    void pulsrxSensorDidCompleteActivitySessionListDownload(
        const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) override;
    void pulsrxSensorDidProgressActivitySessionDownloadToPercent(double fraction) override;
    void pulsrxSensorDidCompleteActivitySessionDownload(const VLSessionPtr& session,
                                                        const VLOptionalError& error) override;
    void pulsrxSensorDidProgressAllSessionStorageDownloadToPercent(double fraction) override;
    void pulsrxSensorDidCompleteAllSessionStorageDownload(const VLOptionalBytes& storage,
                                                          const VLOptionalError& error) override;
    void pulsrxSensorDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLSessionSummaryPtr& summary, const VLOptionalError& error) override;
    void pulsrxSensorDidReceiveSessionClosedEventWithEventInfo(
        const VLSessionClosedInfoPtr& info, const VLOptionalError& error) override;
    void pulsrxSensorDidReceiveTapEvent(uint64_t tapValue) override;
    std::optional<double> pulsrxSensorSpeedForMotionAnalysisProcessing(bool request) override;

    // Registers the Heart Rate service processor and this connection class.
    static void registerProfile();

  private:
    using StrapCall =
        std::function<void(VLHeartrateConnectionPULSRXDelegate&, const VLHeartrateConnectionPtr&)>;
    using SessionCall = std::function<void(VLVorlaActivitySessionManagementDelegate&,
                                           const VLHeartrateConnectionPtr&)>;

    std::shared_ptr<VLHeartrateConnection> self();
    std::shared_ptr<VLHeartrateConnection> outermostHeartrateConnection() const;
    // The application-side objects are kept on the connection the application set them on and
    // read from the outermost one.
    template <class Object>
    using ObjectSlot = std::weak_ptr<Object> VLHeartrateConnection::*;
    template <class Object>
    std::shared_ptr<Object> outermostObjectIn(ObjectSlot<Object> slot) const;
    template <class Object>
    void setObjectIn(ObjectSlot<Object> slot, std::weak_ptr<Object> object);
    // Posts on the main queue with the outermost connection as the object.
    void postNotificationLater(const char* name, const VLOptionalError& error,
                               const VLCalibrationProfilePtr* profile = nullptr);
    void deliverToStrapLater(StrapCall call);
    // The strap delegate's first call, in the given order, whose selector it answers to.
    void deliverFirstAnsweredLater(std::initializer_list<std::pair<const char*, StrapCall>> calls);
    // A strap that refused the current running profile is asked again with the older, unfiltered
    // one by `retry`. What to report: the answer as it came, or the older profile with "unable to
    // send" when the retry could not be sent; none while the retry runs.
    std::optional<std::pair<VLCalibrationProfilePtr, VLOptionalError>> calibrationToReport(
        const VLCalibrationProfilePtr& profile, const VLOptionalError& error,
        const std::function<bool(const VLCalibrationProfilePtr&)>& retry);
    void deliverToSessionLater(SessionCall call);
    template <class Call>
    bool toService(Call call) const;
    // The calibration answer told now answers the library's own command (a calibrator's step):
    // its notification says so, and the application's delegate never hears it. The application's
    // own answers of the same kind reach the application.
    static bool isLibraryAnswer();

    // Each answer, once the retry rule has let it through.
    void deliverSetActivityType(int64_t activityType, const VLOptionalError& error);
    void deliverGetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                       const VLOptionalError& error);
    void deliverSetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                       const VLOptionalError& error);
    void deliverResetActivityCalibration(int64_t activityType, const VLOptionalError& error);

    mutable std::mutex delegatesMutex_;
    std::weak_ptr<VLHeartrateConnectionPULSRXDelegate> heartrateConnectionPULSRXDelegate_;
    std::weak_ptr<VLHeartrateConnectionPULSRXSpeedProvider> motionAnalysisProcessingSpeedProvider_;
    std::weak_ptr<VLVorlaActivitySessionManagementDelegate> activitySessionManagementDelegate_;
};
