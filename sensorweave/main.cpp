// sensorweave: the sensor console. Numbered commands on standard input, one line per event on
// standard output.

#include <csignal>

#include "platform/ble/bluez/BluezRadio.h"
#include "platform/log/SystemLog.h"
#include "sensorweave/ConsoleProgram.h"
#include "sensorweave/LibrarySetup.h"
#include "sim/ble/SimulatedRadio.h"

int main() {
    // A host that goes away must not kill us in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    platform::setProgramName("sensorweave");
    // SIM_WORLD selects a simulated radio (a world file, or "builtin"); without it, BlueZ on the
    // system bus.
    sim::ble::installSimulatedRadio();
    platform::ble::bluez::installBluezRadio();
    sensorweave::setUpSensorLibrary();
    return sensorweave::ConsoleProgram().run(0);
}
