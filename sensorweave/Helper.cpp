#include "sensorweave/Helper.h"

#include "platform/keyboard/Keyboard.h"
#include "sensorweave/Output.h"

namespace sensorweave {

std::string Helper::GetDebugLevel(uint64_t level) {
    switch (level) {
        case 1:
            return "debug";
        case 2:
            return "info";
        case 3:
            return "warn";
        case 4:
            return "error";
        default:
            return "trace";
    }
}

void Helper::PressShift() {
    if (!platform::keyboard::pressLeftShift()) {
        Output::log("no desktop session to press Shift in", kLevelTrace);
    }
}

}  // namespace sensorweave
