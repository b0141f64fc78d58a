// sensorweave: the sensor console. Numbered commands on standard input, one line per event on
// standard output.

#include <csignal>

#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "platform/log/SystemLog.h"
#include "sensorweave/ConsoleProgram.h"
#include "sim/ble/SimulatedRadio.h"

int main() {
    // A host that goes away must not kill us in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    platform::setProgramName("sensorweave");
    // SIM_WORLD selects a simulated radio (a world file, or "builtin").
    sim::ble::installSimulatedRadio();
    VLHeartrateConnection::registerProfile();
    VLRegisterBikePowerProfile();
    VLBikeSpeedCadenceConnection::registerProfile();
    return sensorweave::ConsoleProgram().run(0);
}
