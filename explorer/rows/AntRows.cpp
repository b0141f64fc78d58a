// The ANT side's request surfaces and world events: ANT+ sensor connections, discoveries, resets
// and ANT-FS devices through the hardware connector, against a stick whose devices go quiet,
// start new workouts, change users, and whose stick is pulled, reset and put back.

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
    for (const char* folder :
         {"VLConnector/ant/bridge", "VLConnector/ant/connector", "VLConnector/ant/discovery",
          "VLConnector/ant/profiles", "VLConnector/ant/radio", "VLConnector/sensors/fitness",
          "VLConnector/sensors/transfer"})
        tables.claims.push_back(
            {folder, "the ANT+ profiles' own commands and the bridge are still to come"});
    tables.claims.push_back({"VLConnector/ant/antfs", ""});
    // The steps a file manager or a client device takes on its own link: the application asks
    // the device, whose rows reach them.
    const char* const kOwnSteps =
        "a step the device takes on its link by itself (connect, authentication, the settings "
        "file, the check before an erase, the client's directory): its rows reach it";
    for (const char* op :
         {"VLAntFSHostChannel::startAntFS", "VLAntFSHostChannel::stopAntFS",
          "VLAntFSHostChannel::connectToDevice", "VLAntFSHostChannel::getClientParams",
          "VLAntFSHostChannel::initAuthentication", "VLAntFSHostChannel::initPairing",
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

    tables.rows.push_back({"ant.connect", onAnt(&AntStage::askSensorConnection), {}});
    tables.rows.push_back({"ant.disconnect", onAnt(&AntStage::askDisconnect), {}});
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
                           {"VLHardwareConnector::requestAntFSDevice"}});
    tables.rows.push_back({"antfs.release",
                           onAnt(&AntStage::askReleaseAntFSDevice),
                           {"VLHardwareConnector::releaseAntFSDevice"}});
    tables.rows.push_back(
        {"antfs.host",
         onAnt(&AntStage::askAntFSConnect),
         {"VLAntFileManager::connectToDevice", "VLAntFileManager::requestDirectoryInfo",
          "VLAntFileManager::disconnectDevice", "VLAntFSHostChannel::initDirectory",
          "VLAntFSHostChannel::disconnect"}});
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
                            "VLAntFSClientChannel::closeBeacon"}});
    tables.rows.push_back({"antfs.clientFile",
                           onAnt(&AntStage::askAntFSClientFile),
                           {"VLAntFSClientChannel::addFITFile"}});
    tables.rows.push_back({"ant.bridge",
                           onAnt(&AntStage::askEnableBridge),
                           {"VLHardwareConnector::enableAntBridge"}});

    tables.events.push_back({"device.antQuiet", onAnt(&AntStage::deviceQuiet)});
    tables.events.push_back({"device.antBack", onAnt(&AntStage::deviceBack)});
    tables.events.push_back({"device.newWorkout", onAnt(&AntStage::newWorkout)});
    tables.events.push_back({"device.otherUser", onAnt(&AntStage::otherUserOnTheScale)});
    tables.events.push_back({"device.fileGrows", onAnt(&AntStage::fileGrows)});
    tables.events.push_back({"radio.stickPulled", onAnt(&AntStage::stickPulled)});
    tables.events.push_back({"radio.stickBack", onAnt(&AntStage::stickBack)});
    tables.events.push_back({"radio.stickReset", onAnt(&AntStage::stickReset)});
    tables.events.push_back({"thread.antTwoAtOnce", onAnt(&AntStage::twoThreads)});
}

}  // namespace explorer
