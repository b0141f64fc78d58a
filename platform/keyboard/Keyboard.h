#pragma once
// Posting key events to the desktop session. On X11 (when a display is reachable and the XTest
// extension is installed) the events are real; otherwise posting does nothing and says false.

namespace platform::keyboard {

// Presses and releases the left Shift key. Returns whether the events were posted.
bool pressLeftShift();

}  // namespace platform::keyboard
