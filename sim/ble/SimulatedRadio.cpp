#include "sim/ble/SimulatedRadio.h"

#include "platform/ble/Backend.h"
#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/WorldFile.h"

namespace sim::ble {

std::shared_ptr<platform::ble::Backend> loadSimulatedRadio(const std::string& simWorld,
                                                           std::string* error) {
    if (simWorld == "builtin")
        return makeBuiltinWorld();
    return loadWorldFile(simWorld, error);
}

void installSimulatedRadio() {
    platform::ble::setSimulatedRadioLoader(loadSimulatedRadio);
}

}  // namespace sim::ble
