#pragma once
// The trainer's clamped command fields, the same on both radios (the Bluetooth LE trainer control
// point and the ANT trainer commands). A finite value beyond a field's range is clamped to the
// range; a value that is not finite is no field value, and the command that would carry it is
// refused (NO, nothing written): sent as the nearest end of the range it would reach the trainer
// as an extreme setting nobody asked for.

#include <cstdint>
#include <optional>

namespace vlpower {

// Resistance (and the brake level of a brake-on spindown), 0.0 to 1.0: 0.0 is 16383, 1.0 is 0.
std::optional<uint16_t> resistanceField(float resistance);
// Grade, -1.0 to +1.0: -1.0 is 0, 0.0 is 32768, +1.0 is 65535.
std::optional<uint16_t> gradeField(float grade);
// Wind speed, -32.768 to +32.768 m/s in thousandths, offset by 32768.
std::optional<uint16_t> windSpeedField(float windSpeed);

}  // namespace vlpower
