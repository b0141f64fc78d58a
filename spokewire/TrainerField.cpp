#include "spokewire/TrainerField.h"

#include <charconv>
#include <cmath>

#include "spokewire/Output.h"

namespace spokewire {

std::optional<double> TrainerField::fit(double value) const {
    if (!std::isfinite(value))
        return std::nullopt;
    const double scaled = value * scale;
    if (holds) {
        if (scaled < lowest)
            return lowest / scale;
        if (scaled > highest)
            return highest / scale;
        return value;
    }
    const double whole = std::trunc(scaled);
    if (!std::isfinite(whole) || whole < lowest || whole > highest)
        return std::nullopt;
    return value;
}

std::string TrainerField::rangeText() const {
    const std::string inUnit = *unit ? std::string(" ") + unit : std::string();
    if (std::isinf(highest))
        return "takes " + numberText(lowest / scale) + inUnit + " or more";
    return "takes " + numberText(lowest / scale) + " to " + numberText(highest / scale) + inUnit;
}

std::optional<double> fitOrRefuse(const TrainerField& field, double value,
                                  const std::string& command, int channel) {
    if (auto fitted = field.fit(value))
        return fitted;
    Output::Log(LOG_ERROR, 1, command + " refused: " + field.name + " " + field.rangeText(), 0,
                channel);
    return std::nullopt;
}

std::string numberText(double value) {
    // The shortest text that reads back as the same number: what the host wrote, as a rule.
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace spokewire
