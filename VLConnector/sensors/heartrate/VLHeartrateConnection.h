#pragma once
// The application's handle on one heart-rate sensor: typed snapshots, and the motion strap's
// commands (which need the strap's session control point; without it they answer NO).

#include <memory>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLHeartrateData.h"

class VLBTLEHeartrateService;

class VLHeartrateConnection : public VLSensorConnection {
  public:
    VLHeartrateConnection();

    // The Heart Rate service processor of the connection's Bluetooth LE device, or none.
    std::shared_ptr<VLBTLEHeartrateService> heartrateService() const;
    std::shared_ptr<VLBTLEHeartrateService> btleHeartrateService() const {
        return heartrateService();
    }

    // The snapshot when it is heart-rate data; a Bluetooth LE snapshot also empties the
    // service's RR cache, so an interval is offered once.
    std::shared_ptr<VLHeartrateData> getHeartrateData() const;
    std::shared_ptr<VLHeartrateRawData> getHeartrateRawData() const;
    double motionAnalysisLastDataTime() const;
    bool pulsrxCpSetDeviceTimePerformed() const;
    bool pulsrxDeviceIsReady() const { return pulsrxCpSetDeviceTimePerformed(); }

    // Strap commands: NO when they cannot be written.
    bool getActivityType() const { return false; }
    bool requestDeviceActivityModeSetting() const { return getActivityType(); }
    bool setActivityType(int64_t) const { return false; }
    bool changeDeviceActivityModeSetting(int64_t type) const { return setActivityType(type); }
    bool getActivityCalibrationForActivityType(int64_t) const { return false; }
    bool resetActivityCalibrationToDefaultsForActivityType(int64_t) const { return false; }
    bool beginActivitySessionListDownload() const { return false; }
    bool requestActivitySessionList() const { return beginActivitySessionListDownload(); }
    bool beginAllSessionStorageDownload() const { return false; }
    bool dumpAllSessionStorage() const { return beginAllSessionStorageDownload(); }
    bool eraseAllActivitySessions() const { return false; }
    bool getNewestSessionTimestamp() const { return false; }
    bool getCurrentSessionInformation() const { return false; }
    bool forceCloseCurrentSession() const { return false; }
    bool abortCurrentDownloadOperation() const { return false; }
    bool sendKeepActiveWithHRActiveSimulated(double) const { return false; }

    // Registers the Heart Rate service processor and this connection class.
    static void registerProfile();
};
