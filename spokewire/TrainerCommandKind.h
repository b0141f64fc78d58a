#pragma once
// The kinds of command a smart trainer keeps, one of each: the newest mode command (ERG, level,
// resistance, simulation and its coefficients, grade, wind speed, wheel, spin-down) and the
// newest rider's weight. A command of one kind never replaces the other's.

namespace spokewire {

enum class TrainerCommandKind { Mode = 0, Weight = 1 };
inline constexpr int kTrainerCommandKinds = 2;

}  // namespace spokewire
