#pragma once
// Puts the simulated radio behind the central role: after this call, SIM_WORLD selects it
// ("builtin" for the built-in world, otherwise the path of a world file). Call once at start.

namespace sim::ble {

void installSimulatedRadio();

}  // namespace sim::ble
