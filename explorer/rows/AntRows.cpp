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
    tables.claims.push_back({"VLConnector/sensors/transfer", ""});
    for (const char* folder : {"VLConnector/ant", "VLConnector/sensors/fitness"})
        tables.claims.push_back(
            {folder,
             "the ANT+ profiles' own commands, the ANT-FS managers' transfers and erase, "
             "and the bridge are still to come"});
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
          "VLAntFileManager::disconnectDevice"}});
    tables.rows.push_back({"antfs.client", onAnt(&AntStage::askAntFSClientStart), {}});
    tables.rows.push_back({"ant.bridge",
                           onAnt(&AntStage::askEnableBridge),
                           {"VLHardwareConnector::enableAntBridge"}});

    tables.events.push_back({"device.antQuiet", onAnt(&AntStage::deviceQuiet)});
    tables.events.push_back({"device.antBack", onAnt(&AntStage::deviceBack)});
    tables.events.push_back({"device.newWorkout", onAnt(&AntStage::newWorkout)});
    tables.events.push_back({"device.otherUser", onAnt(&AntStage::otherUserOnTheScale)});
    tables.events.push_back({"radio.stickPulled", onAnt(&AntStage::stickPulled)});
    tables.events.push_back({"radio.stickBack", onAnt(&AntStage::stickBack)});
    tables.events.push_back({"radio.stickReset", onAnt(&AntStage::stickReset)});
    tables.events.push_back({"thread.antTwoAtOnce", onAnt(&AntStage::twoThreads)});
}

}  // namespace explorer
