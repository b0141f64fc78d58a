#pragma once
// Puts the simulated radio behind the central role: after this call, SIM_WORLD selects it
// ("builtin" for the built-in world, otherwise the path of a world file). Call once at start.

#include <memory>
#include <string>

namespace platform::ble {
class Backend;
}

namespace sim::ble {

void installSimulatedRadio();

// The simulated radio of a SIM_WORLD value ("builtin" or the path of a world file); none with
// `error` naming the file and its problem when the world cannot be read.
std::shared_ptr<platform::ble::Backend> loadSimulatedRadio(const std::string& simWorld,
                                                           std::string* error);

}  // namespace sim::ble
