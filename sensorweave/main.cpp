// sensorweave: the sensor console. Numbered commands on standard input, one line per event on
// standard output.

#include <csignal>
#include <cstdlib>
#include <string>

#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "platform/antkey/AntNetworkKey.h"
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
            return sensorweave::ConsoleProgram::kExitConfigurationError;
        }
        platform::ble::setDefaultBackend(radio);
    }
    // ANT_NETWORK_KEY gives the ANT+ network key of real sensors, which the programs do not
    // carry; a value that is not a key stops the console the same way.
    std::string keyError;
    const auto key = platform::antkey::antPlusNetworkKey(keyError);
    if (!key) {
        sensorweave::Output::log(4, keyError, sensorweave::kLevelError);
        return sensorweave::ConsoleProgram::kExitConfigurationError;
    }
    VLAntControllerImpl::setAntPlusNetworkKey(*key);
    sensorweave::setUpSensorLibrary();
    return sensorweave::ConsoleProgram().run(0);
}
