#pragma once
// What one field of a trainer command carries, and the one rule every command of the console
// follows for a value beyond it: the command is refused (an error line, nothing sent, nothing
// remembered), or, for a field whose protocol holds such values at its ends, the value is held
// at the nearer end. A value is never wrapped into a field.

#include <optional>
#include <string>

namespace spokewire {

struct TrainerField {
    const char* name;  // as the error line names it: "target power"
    const char* unit;  // of the command's value ("W"); empty for none
    // The field carries the command's value times `scale`, truncated toward zero, within
    // [lowest, highest] (in the field's own units).
    double scale;
    double lowest;
    double highest;
    bool holds = false;  // the protocol holds a value beyond an end at that end

    // The value that goes to the trainer: the value itself when the field carries it, the
    // nearer end (in the command's units) for a holding field, none when it is refused. A value
    // that is not finite is always refused.
    std::optional<double> fit(double value) const;
    // "takes 0 to 16383 W"
    std::string rangeText() const;
};

// The rule as the console applies it: the value that goes to the trainer, or none after the
// error line "<command> refused: <field> takes <range>" (level error, code 1), `command` being
// the command word with its numbers as the host gave them.
std::optional<double> fitOrRefuse(const TrainerField& field, double value,
                                  const std::string& command, int channel);

// A number as the console writes it back: "16384", "1.5", "-0.1".
std::string numberText(double value);

}  // namespace spokewire
