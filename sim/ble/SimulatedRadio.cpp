#include "sim/ble/SimulatedRadio.h"

#include "platform/ble/Backend.h"
#include "sim/ble/BuiltinWorld.h"
#include "sim/ble/WorldFile.h"

namespace sim::ble {

void installSimulatedRadio() {
    platform::ble::setSimulatedRadioLoader(
        [](const std::string& simWorld,
           std::string* error) -> std::shared_ptr<platform::ble::Backend> {
            if (simWorld == "builtin")
                return makeBuiltinWorld();
            return loadWorldFile(simWorld, error);
        });
}

}  // namespace sim::ble
