#pragma once
// Puts BlueZ behind the central role as the system's radio: after this call, a program without
// SIM_WORLD uses BlueZ on the system bus when org.bluez answers there (see platform/ble/Backend.h).
// Call once at start.

namespace platform::ble::bluez {

void installBluezRadio();

}  // namespace platform::ble::bluez
