// sensorweave: the sensor console. Numbered commands on standard input, one line per event on
// standard output.

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/ble/Backend.h"
#include "platform/ble/bluez/BluezRadio.h"
#include "platform/log/SystemLog.h"
#include "sensorweave/ConsoleProgram.h"
#include "sensorweave/LibrarySetup.h"
#include "sensorweave/Output.h"
#include "sim/ble/SimulatedRadio.h"

int main() {
    // A host that goes away must not kill us in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    platform::setProgramName("sensorweave");
    // SIM_WORLD selects a simulated radio (a world file, or "builtin"). A world that cannot be
    // read is the caller's mistake: one line says which file and what is wrong, and nothing runs.
    // Without SIM_WORLD (or with it empty): BlueZ on the system bus.
    sim::ble::installSimulatedRadio();
    platform::ble::bluez::installBluezRadio();
    if (const char* simWorld = std::getenv("SIM_WORLD"); simWorld && *simWorld) {
        std::string error;
        auto radio = sim::ble::loadSimulatedRadio(simWorld, &error);
        if (!radio) {
            sensorweave::Output::log(4, error, sensorweave::kLevelError);
            return sensorweave::ConsoleProgram::kExitWorldUnreadable;
        }
        platform::ble::setDefaultBackend(radio);
    }
    sensorweave::setUpSensorLibrary();
    return sensorweave::ConsoleProgram().run(0);
}
