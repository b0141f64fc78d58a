#pragma once
// BlueZ's D-Bus errors as the central role reports them: the error name (org.bluez.Error.*,
// org.freedesktop.DBus.Error.*) picks the code and our own text; BlueZ's message is kept after
// it, made safe for a log line.

#include <string>
#include <string_view>

#include "platform/ble/Types.h"

namespace platform::ble::bluez {

enum class Operation { Connect, Read, Write, Notify, Other };

Error errorFromBluez(Operation operation, const std::string& name, const std::string& message);

// What a connection attempt does after BlueZ refused it.
enum class ConnectFailure {
    Retry,          // the link did not come up this time (out of range, busy, time-out)
    WaitForDevice,  // BlueZ no longer knows the device: wait until it is seen again
    Fail,           // refused for good: reported as a failed connection
};
ConnectFailure classifyConnectError(const std::string& name);

// Printable ASCII only (anything else becomes '?'), at most `limit` characters.
std::string safeText(std::string_view text, size_t limit = 200);
// A D-Bus error for a log line or an error text: its name and, when it has one, its message,
// both made safe.
std::string describeBusError(const std::string& name, const std::string& message);

}  // namespace platform::ble::bluez
