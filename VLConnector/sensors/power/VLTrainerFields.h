#pragma once
// The trainer's 16-bit command fields, the same on both radios (the Bluetooth LE trainer control
// point and the ANT trainer commands), so that a value reaches the trainer the same way whichever
// radio carries it, or is refused on both.
//
// Clamped fields (resistance, brake level, grade, wind speed): a finite value beyond the field's
// range is clamped to the range. Scaled fields (weight, rolling and wind resistance, wheel
// circumference, brake strength factor): the value times the field's unit, truncated toward zero;
// one the field's range cannot carry is no field value. A value that is not finite is no field
// value in either kind. The command that would carry no field value is refused (NO, nothing
// written): sent anyway it would reach the trainer as a setting nobody asked for.

#include <cstdint>
#include <optional>

namespace vlpower {

// Resistance (and the brake level of a brake-on spindown), 0.0 to 1.0: 0.0 is 16383, 1.0 is 0.
std::optional<uint16_t> resistanceField(float resistance);
// Grade, -1.0 to +1.0: -1.0 is 0, 0.0 is 32768, +1.0 is 65535.
std::optional<uint16_t> gradeField(float grade);
// Wind speed, -32.768 to +32.768 m/s in thousandths, offset by 32768.
std::optional<uint16_t> windSpeedField(float windSpeed);

// Simulation weight in hundredths (0 to 655.35).
std::optional<uint16_t> weightField(float weight);
// Rolling resistance in ten-thousandths (0 to 6.5535).
std::optional<uint16_t> rollingResistanceField(double rollingResistance);
// Wind resistance in thousandths (0 to 65.535).
std::optional<uint16_t> windResistanceField(float windResistance);
// Wheel circumference in tenths of the unit it is given in (0 to 6553.5).
std::optional<uint16_t> wheelCircumferenceField(float circumference);
// Brake strength factor in thousandths; 0 is no factor, so the field holds 0.001 to 65.535.
std::optional<uint16_t> brakeStrengthFactorField(float factor);

}  // namespace vlpower
