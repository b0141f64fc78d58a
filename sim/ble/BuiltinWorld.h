#pragma once
// The built-in default world: a heart-rate strap, a speed-and-cadence sensor and a power meter
// that acts as a smart trainer, all sending plausible values once a second.

#include <memory>

#include "sim/ble/World.h"

namespace sim::ble {

// Identifiers of the built-in peripherals.
inline constexpr const char* kBuiltinHeartRateId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01";
inline constexpr const char* kBuiltinSpeedCadenceId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";
inline constexpr const char* kBuiltinPowerTrainerId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C03";

// The trainer control point of the power meter (the system's own base, number 0xE005).
inline constexpr const char* kTrainerControlPointUuid = "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356";

std::shared_ptr<World> makeBuiltinWorld();

}  // namespace sim::ble
