// The ANT side's request surfaces and world events: ANT+ sensor connections, discoveries, resets,
// ANT-FS devices, the geocache's PIN and the multisport sensor this host broadcasts, through the
// hardware connector, against a stick whose devices go quiet, start new workouts, change users,
// and whose stick is pulled, reset and put back.

#include <initializer_list>

#include "explorer/Session.h"
#include "explorer/Stage.h"
#include "explorer/rows/AntStage.h"

namespace explorer {

namespace {

// A row or event that acts on the ANT stage (built on first use).
std::function<void(Session&, uint64_t)> onAnt(void (AntStage::*act)(uint64_t)) {
    return [act](Session& s, uint64_t arg) { (s.stage<AntStage>().*act)(arg); };
}

}  // namespace

void addAntRows(Tables& tables) {
    // One line a folder: each is judged, or still to come with its reason.
    tables.claims.push_back({"VLConnector/ant", ""});
    tables.claims.push_back({"VLConnector/ant/connector", ""});
    tables.claims.push_back({"VLConnector/ant/discovery", ""});
    tables.claims.push_back({"VLConnector/ant/radio", ""});
    tables.claims.push_back({"VLConnector/ant/profiles", ""});
    tables.claims.push_back({"VLConnector/sensors/fitness", ""});
    tables.claims.push_back({"VLConnector/ant/antfs", ""});
    tables.claims.push_back({"VLConnector/ant/bridge", ""});
    tables.claims.push_back({"VLConnector/sensors/transfer", ""});

    auto exclude = [&](std::initializer_list<const char*> operations, const char* reason) {
        for (const char* op : operations)
            tables.exclusions.push_back({op, reason});
    };
    exclude({"VLAntChannel::processEvent", "VLAntChannel::processResponse",
             "VLAntScanChannel::processEvent", "VLAntScanChannel::processResponse",
             "VLAntScanChannel::processMessage", "VLAntDevice::processEvent",
             "VLAntDevice::processMessage", "VLAntDevice::processResponse"},
            "the radio's intake of what the stick sends, run by the ANT library's message "
            "thread; every world event and row drives it");
    exclude({"VLAntChannel::configureChannel"},
            "a channel's own set-up step from a request's parameters; asked through a sensor "
            "connection (row ant.connect)");
    exclude({"VLAntChannel::closeChannel"},
            "the channel pool's own step; an application ends a channel through its "
            "connection's disconnect (row ant.disconnect) or a reset (ant.resetConnections)");
    exclude({"VLAntChannel::resetSensorData"},
            "asked through the connector's reset of every sensor's data "
            "(row ant.resetAllSensorData)");
    exclude({"VLAntChannel::holdsLentChannel", "VLAntScanChannel::bClosingChannel"},
            "reads the channel's state; asks the radio nothing");
    exclude({"VLAntScanChannel::beginSearchForDevices"},
            "the ANT controller's own step of a discovery; asked through the connector's "
            "discovery (row ant.discover)");
    exclude({"VLMultiSportSensorLink::setDistance", "VLMultiSportSensorLink::setElevation",
             "VLMultiSportSensorLink::setFixType", "VLMultiSportSensorLink::setHeading",
             "VLMultiSportSensorLink::setLatitude", "VLMultiSportSensorLink::setLongitude",
             "VLMultiSportSensorLink::setSpeed", "VLGeoCacheSensorLink::requestPIN"},
            "the device object's side of the connection's request; asked through the "
            "connection (rows ant.multisport and ant.geocache.requestPIN)");
    exclude({"VLGlucoseSensorLink::setPermissionKey", "VLGlucoseSensorLink::setAlertLevelsRising"},
            "the continuous glucose monitor's decoder's side of the connection's request; asked "
            "through the connection (rows ant.glucose.key and ant.glucose.alerts)");
    // The steps a file manager or a client device takes on its own link: the application asks
    // the device, whose rows reach them.
    const char* const kOwnSteps =
        "a step the device takes on its link by itself (connect, authentication, the settings "
        "file, the check before an erase, the client's directory): its rows reach it";
    for (const char* op :
         {"VLAntFSHostChannel::startAntFS", "VLAntFSHostChannel::stopAntFS",
          "VLAntFSHostChannel::connectToDevice", "VLAntFSHostChannel::getClientParams",
          "VLAntFSHostChannel::initAuthentication", "VLAntFSHostChannel::initPairing",
          "VLAntFSHostChannel::connectAgain",
          "VLAntFSHostChannel::requestSettingsFile", "VLAntFSHostChannel::eraseReceivedFile",
          "VLAntFSClientChannel::configureFitDirectory", "VLAntFSClientChannel::fitEntry"})
        tables.exclusions.push_back({op, kOwnSteps});
    tables.exclusions.push_back(
        {"VLAntFSHostChannel::eraseFile",
         "the link's erase as such, with no check of what was received: an application erases "
         "through its manager (antfs.erase), which checks first"});
    tables.exclusions.push_back(
        {"VLAntFileManager::setDeviceParams",
         "fills the search record of the device's kind; nothing is asked of a device"});
    tables.exclusions.push_back(
        {"VLAntFSDevice::markGivenBack",
         "the connector's record of a release: asked through antfs.release"});
    tables.exclusions.push_back(
        {"VLAntFSChannel::threadsRunning", "tells whether the link's threads run; asks nothing"});
    tables.stages.push_back([] { return std::make_unique<AntStage>(); });

    tables.rows.push_back(
        {"ant.connect", onAnt(&AntStage::askSensorConnection), {}, Row::Place::SetUp});
    tables.rows.push_back(
        {"ant.disconnect", onAnt(&AntStage::askDisconnect), {}, Row::Place::End});
    tables.rows.push_back({"ant.discover",
                           onAnt(&AntStage::askDiscovery),
                           {"VLHardwareConnector::discoverDevicesOfType"}});
    tables.rows.push_back({"ant.resetConnections",
                           onAnt(&AntStage::askResetConnections),
                           {"VLHardwareConnector::resetConnections"}});
    tables.rows.push_back({"ant.resetAllSensorData",
                           onAnt(&AntStage::askResetAllSensorData),
                           {"VLHardwareConnector::resetAllSensorData"}});
    tables.rows.push_back({"antfs.request",
                           onAnt(&AntStage::askAntFSDevice),
                           {"VLHardwareConnector::requestAntFSDevice"},
                           Row::Place::SetUp});
    tables.rows.push_back({"antfs.release",
                           onAnt(&AntStage::askReleaseAntFSDevice),
                           {"VLHardwareConnector::releaseAntFSDevice"},
                           Row::Place::End});
    tables.rows.push_back(
        {"antfs.host",
         onAnt(&AntStage::askAntFSConnect),
         {"VLAntFileManager::connectToDevice", "VLAntFileManager::requestDirectoryInfo",
          "VLAntFileManager::disconnectDevice", "VLAntFSHostChannel::initDirectory",
          "VLAntFSHostChannel::disconnect"},
         Row::Place::SetUp});
    tables.rows.push_back({"antfs.file",
                           onAnt(&AntStage::askAntFSFile),
                           {"VLAntFileManager::requestFile", "VLAntFileManager::setDevicePasskey",
                            "VLAntFSHostChannel::requestFile"}});
    tables.rows.push_back({"antfs.time",
                           onAnt(&AntStage::askAntFSTime),
                           {"VLAntFileManager::setDeviceTime", "VLAntFSHostChannel::setDate"}});
    tables.rows.push_back(
        {"antfs.erase", onAnt(&AntStage::askAntFSErase), {"VLDataFileManager::eraseDeviceData"}});
    tables.rows.push_back({"antfs.client",
                           onAnt(&AntStage::askAntFSClientStart),
                           {"VLAntFSClientChannel::startAntFS",
                            "VLAntFSClientChannel::openBeacon",
                            "VLAntFSClientChannel::closeBeacon"},
                           Row::Place::SetUp});
    tables.rows.push_back({"antfs.watch",
                           onAnt(&AntStage::askWatch),
                           {"VLAntFSClientBase::startAntFSClient", "VLAntFSClientBase::openBeacon",
                            "VLAntFSClientBase::closeBeacon", "VLAntFSClientBase::configureClient",
                            "VLAntFSClientBase::addFITFile", "VLAntFSClientBase::specifySettings"}});
    tables.rows.push_back({"antfs.clientFile",
                           onAnt(&AntStage::askAntFSClientFile),
                           {"VLAntFSClientChannel::addFITFile"}});
    tables.rows.push_back({"ant.timedDiscovery",
                           onAnt(&AntStage::askTimedDiscovery),
                           {"VLAntControllerImpl::discoverDevicesOfType",
                            "VLAntControllerImpl::cancelDeviceDiscovery"}});
    tables.rows.push_back({"ant.advancedMode",
                           onAnt(&AntStage::askAdvancedMode),
                           {"VLAntControllerImpl::initializeAdvancedMode",
                            "VLAntControllerImpl::sendAntMessage"}});
    tables.rows.push_back({"ant.geocache.requestPIN",
                           onAnt(&AntStage::askGeoCachePIN),
                           {"VLGeoCacheConnection::requestPIN"}});
    tables.rows.push_back({"ant.geocache.step",
                           onAnt(&AntStage::askGeoCacheStep),
                           {"VLGeoCacheSensor::requestPage", "VLGeoCacheSensor::sendAuthenticationRequest",
                            "VLGeoCacheSensor::updateLoggedVisits", "VLGeoCacheSensor::programNextPage",
                            "VLGeoCacheConnection::programDevice"}});
    tables.rows.push_back({"ant.glucose.key",
                           onAnt(&AntStage::askGlucoseKey),
                           {"VLGlucoseConnection::setPermissionKey"}});
    tables.rows.push_back({"ant.glucose.alerts",
                           onAnt(&AntStage::askGlucoseAlerts),
                           {"VLGlucoseConnection::setAlertLevelsRising"}});
    tables.rows.push_back(
        {"ant.multisport",
         onAnt(&AntStage::askMultiSportValue),
         {"VLMultiSportConnection::setDistance", "VLMultiSportConnection::setElevation",
          "VLMultiSportConnection::setFixType", "VLMultiSportConnection::setHeading",
          "VLMultiSportConnection::setLatitude", "VLMultiSportConnection::setLongitude",
          "VLMultiSportConnection::setSpeed"}});
    tables.rows.push_back({"ant.trainer.command",
                           onAnt(&AntStage::askTrainerCommand),
                           {"VLBikePowerConnection::trainerSetErgMode",
                            "VLBikePowerConnection::trainerSetStandardMode",
                            "VLBikePowerConnection::trainerSetGrade",
                            "VLBikePowerSensorLink::trainerSetErgMode",
                            "VLBikePowerSensorLink::trainerSetStandardMode",
                            "VLBikePowerSensorLink::trainerSetGrade"}});
    tables.rows.push_back(
        {"ant.trainer.setting",
         onAnt(&AntStage::askTrainerSetting),
         {"VLBikePowerSensorLink::trainerSetResistanceMode", "VLBikePowerSensorLink::trainerSetSimMode",
          "VLBikePowerSensorLink::trainerSetFtpMode",
          "VLBikePowerSensorLink::trainerSetRollingResistance",
          "VLBikePowerSensorLink::trainerSetWindResistance",
          "VLBikePowerSensorLink::trainerSetWindSpeed",
          "VLBikePowerSensorLink::trainerSetWheelCircumference",
          "VLBikePowerSensorLink::trainerReadMode", "VLBikePowerSensorLink::trainerInitSpindown",
          "VLBikePowerSensorLink::trainerInitBrakeOnSpindown",
          "VLBikePowerSensorLink::trainerSetFeatureEnabledState",
          "VLBikePowerSensorLink::trainerReadFeatureEnabledState",
          "VLBikePowerSensorLink::trainerSetBrakeStrengthFactor",
          "VLBikePowerSensorLink::trainerGetBrakeStrengthFactor",
          "VLBikePowerSensorLink::cancelSpindownCommand"}});
    tables.rows.push_back({"ant.trainer.optical",
                           onAnt(&AntStage::askTrainerOpticalTest),
                           {"VLBikePowerSensor::trainerTestOptical"}});
    tables.rows.push_back({"ant.power.calibrate",
                           onAnt(&AntStage::askPowerCalibration),
                           {"VLBikePowerConnection::setBikePowerCalibration",
                            "VLBikePowerSensorLink::setCalibration"}});
    tables.rows.push_back({"ant.scale.userProfile",
                           onAnt(&AntStage::askScaleProfile),
                           {"VLWeightScaleConnection::setWeightScaleUserProfile",
                            "VLWeightScaleSensorLink::setUserProfile",
                            "VLWeightScaleSensor::setUserProfile",
                            "VLWeightScaleSensor::sendUserProfile"}});
    tables.rows.push_back({"ant.bridge",
                           onAnt(&AntStage::askEnableBridge),
                           {"VLHardwareConnector::enableAntBridge"}});

    const std::vector<std::string> ant = {area::kAnt}, antFS = {area::kAntFS};
    tables.events.push_back({"device.antQuiet", onAnt(&AntStage::deviceQuiet), ant});
    tables.events.push_back({"device.antBack", onAnt(&AntStage::deviceBack), ant});
    tables.events.push_back({"device.antSilence", onAnt(&AntStage::deviceSilence), ant});
    tables.events.push_back({"device.newWorkout", onAnt(&AntStage::newWorkout), ant});
    tables.events.push_back({"device.antThird", onAnt(&AntStage::thirdsArrive), ant});
    tables.events.push_back({"device.otherUser", onAnt(&AntStage::otherUserOnTheScale), ant});
    tables.events.push_back({"device.fileGrows", onAnt(&AntStage::fileGrows), antFS});
    tables.events.push_back({"device.fileRewritten", onAnt(&AntStage::fileRewritten), antFS});
    tables.events.push_back({"device.trainerHabit", onAnt(&AntStage::trainerHabit), ant});
    tables.events.push_back(
        {"device.trainerPowerCycled", onAnt(&AntStage::trainerPowerCycled), ant});
    tables.events.push_back({"radio.antAirFails", onAnt(&AntStage::airFails), {area::kAnt, area::kAntFS}});
    tables.events.push_back({"radio.antStickQuiet", onAnt(&AntStage::stickQuiet), ant});
    tables.events.push_back({"radio.stickPulled", onAnt(&AntStage::stickPulled), ant});
    tables.events.push_back({"radio.stickBack", onAnt(&AntStage::stickBack), ant});
    tables.events.push_back({"radio.stickReset", onAnt(&AntStage::stickReset), ant});
    // Two requests at once, one from a second thread: of ANT+ connections, discoveries and
    // resets, and of ANT-FS devices.
    tables.events.push_back({"thread.antTwoAtOnce", onAnt(&AntStage::twoThreads), {area::kAnt, area::kAntFS}});
}

}  // namespace explorer
