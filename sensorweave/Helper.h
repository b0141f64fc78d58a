#pragma once
// Small console helpers: level names and the Shift key press.

#include <cstdint>
#include <string>

namespace sensorweave {

class Helper {
  public:
    // "trace", "debug", "info", "warn", "error"; "trace" for anything above 4.
    static std::string GetDebugLevel(uint64_t level);
    // Presses and releases the left Shift key in the desktop session, where there is one.
    static void PressShift();
};

}  // namespace sensorweave
