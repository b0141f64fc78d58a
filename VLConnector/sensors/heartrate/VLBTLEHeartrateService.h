#pragma once
// The Heart Rate service (0x180D): binds the measurement and body-sensor-location
// characteristics and builds heart-rate snapshots from them. On the motion strap it also binds
// the session control point (0xE011) and the motion-analysis characteristic (0xE010, older
// straps 0xE00E), passes the strap's answers, events and taps to its strap delegate (the
// heart-rate connection) on the Bluetooth queue, and answers the motion decoder's speed question.

#include <memory>
#include <mutex>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/heartrate/VLHeartrateMeasurementCh.h"
#include "VLConnector/sensors/heartrate/VLVorlaMotionAnalysisCh.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXDelegates.h"

class VLBTLEHeartrateService : public VLBTLEServiceProcessor,
                               public VLVorlaPULSRXControlPointChDelegate,
                               public VorlaMotionAnalysisDecoderSpeedProvider {
  public:
    static constexpr uint16_t kServiceNumber = 0x180D;
    // Firmware whose control-point answers are not to be trusted; its indications are dropped.
    static constexpr const char* kIgnoredControlPointFirmware = "1.4.15";

    VLBTLEHeartrateService();
    ~VLBTLEHeartrateService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override;
    void reset() override;
    void resetSensorData() override;
    void prepareForDelete() override;

    void clearRRIntervalCache();
    // Seconds since 2001-01-01 of the last motion record; -1 without a motion decoder.
    double motionAnalysisLastDataTime() const;
    std::shared_ptr<VLVorlaMotionAnalysisData> getMotionAnalysisData() const;
    bool pulsrxCpSetDeviceTimePerformed() const { return pulsrxCpSetDeviceTimePerformed_; }
    void setPulsrxCpSetDeviceTimePerformed(bool v) { pulsrxCpSetDeviceTimePerformed_ = v; }

    // Not owned: the heart-rate connection sets itself while it is connected.
    std::shared_ptr<PULSRXSensorDelegate> pulsrxSensorDelegate() const;
    void setPulsrxSensorDelegate(std::weak_ptr<PULSRXSensorDelegate> delegate);

    std::shared_ptr<VLHeartrateMeasurementCh> hrMeasurementCh() const;
    std::shared_ptr<VLBodySensorLocationCh> bodySensorLocationCh() const;
    std::shared_ptr<VLVorlaPULSRXControlPointCh> vorlaPULSRXControlPointCh() const;
    std::shared_ptr<VLVorlaMotionAnalysisCh> vorlaMotionAnalysisCh() const;

    // Strap commands: NO (nothing sent) without a bound control point.
    bool abortCurrentDownloadOperation();
    bool requestActivitySessionList();
    bool downloadSessionMatchingSummary(const VLSessionSummaryPtr& summary);
    bool eraseAllActivitySessions();
    bool getNewestSessionTimestamp();
    bool getCurrentSessionInformation();
    bool forceCloseCurrentSession();
    bool dumpAllSessionStorage();
    bool requestDeviceActivityModeSetting();
    bool changeDeviceActivityModeSetting(int64_t activityType);
    bool resetActivityCalibrationToDefaultsForActivityType(int64_t activityType);
    bool performVibrationWithPattern(const std::vector<VLVibrationPatternEntry>& pattern);
    bool sendKeepActiveWithHRActiveSimulated(double value);
    // YES whenever a control point is bound: the outcome arrives through the delegate.
    bool getMotionAnalysisCalibrationForActivityType(int64_t activityType);
    bool setMotionAnalysisCalibration(const VLCalibrationProfilePtr& profile);
    // NO without a control point or without a calibration command under way.
    bool cancelMotionAnalysisCalibrationCommand();

    // The control point's answers, passed on to the strap delegate.
    void pulsrxControlPointDidGetDeviceTime(const VLOptionalDate& date,
                                            const VLOptionalError& error) override;
    void pulsrxControlPointDidSetDeviceTimeWithError(const VLOptionalError& error) override;
    void pulsrxControlPointDidGetActivityType(uint64_t activityType,
                                              const VLOptionalError& error) override;
    void pulsrxControlPointDidSetActivityType(uint64_t activityType,
                                              const VLOptionalError& error) override;
    void pulsrxControlPointDidGetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                     const VLOptionalError& error) override;
    void pulsrxControlPointDidSetActivityCalibration(const VLCalibrationProfilePtr& profile,
                                                     const VLOptionalError& error) override;
    void pulsrxControlPointDidResetActivityCalibrationToDefaultsForActivityType(
        uint64_t activityType, const VLOptionalError& error) override;
    void pulsrxControlPointDidGetCurrentSessionInformation(const VLSessionSummaryPtr& summary,
                                                           const VLOptionalError& error) override;
    void pulsrxControlPointDidForceCloseCurrentSession(const VLSessionSummaryPtr& summary,
                                                       const VLOptionalError& error) override;
    void pulsrxControlPointDidEraseAllSessionsWithError(const VLOptionalError& error) override;
    void pulsrxControlPointDidGetNewestSessionTimestamp(const VLOptionalDate& date,
                                                        const VLOptionalError& error) override;
    void pulsrxControlPointDidBeginActivitySessionListDownloadWithError(
        const VLOptionalError& error) override;
    void pulsrxControlPointDidBeginActivitySessionDownloadWithError(
        const VLOptionalError& error) override;
    void pulsrxControlPointDidPerformVibrationWithError(const VLOptionalError& error) override;
    void pulsrxControlPointDidBeginAllSessionStorageDownloadWithError(
        const VLOptionalError& error) override;
    void pulsrxControlPointDidSendKeepActiveWithError(const VLOptionalError& error) override;
    void pulsrxControlPointDidProgressActivitySessionListDownloadToCount(uint16_t count,
                                                                         uint16_t total) override;
    void pulsrxControlPointDidCompleteActivitySessionListDownload(
        const std::optional<VLSessionSummaryList>& sessions, const VLOptionalError& error) override;
    void pulsrxControlPointDidProgressActivitySessionDownloadToPercent(double fraction) override;
    void pulsrxControlPointDidCompleteActivitySessionDownload(
        const VLSessionPtr& session, const VLOptionalError& error) override;
    void pulsrxControlPointDidProgressAllSessionStorageDownloadToPercent(double fraction) override;
    void pulsrxControlPointDidCompleteAllSessionStorageDownload(
        const VLOptionalBytes& storage, const VLOptionalError& error) override;
    void pulsrxControlPointDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLSessionSummaryPtr& summary, const VLOptionalError& error) override;
    void pulsrxControlPointDidReceiveSessionClosedEventWithEventInfo(
        const VLSessionClosedInfoPtr& info, const VLOptionalError& error) override;

    std::optional<double> vorlaMotionAnalysisDecoderSpeedForMotionAnalysisProcessing(
        VLVorlaMotionAnalysisCh& decoder, int64_t request) override;

  private:
    template <class Call>
    void toStrap(Call call) const {
        if (auto d = pulsrxSensorDelegate())
            call(*d);
    }
    template <class Call>
    bool toControlPoint(Call call) const {
        auto cp = vorlaPULSRXControlPointCh();
        return cp ? call(*cp) : false;
    }

    mutable std::mutex decodersMutex_;  // binding happens on the Bluetooth queue
    std::weak_ptr<PULSRXSensorDelegate> pulsrxSensorDelegate_;
    std::shared_ptr<VLHeartrateMeasurementCh> hrMeasurementCh_;
    std::shared_ptr<VLBodySensorLocationCh> bodySensorLocationCh_;
    std::shared_ptr<VLVorlaPULSRXControlPointCh> vorlaPULSRXControlPointCh_;
    std::shared_ptr<VLVorlaMotionAnalysisCh> vorlaMotionAnalysisCh_;
    std::atomic<bool> pulsrxCpSetDeviceTimePerformed_{false};
};
