#include "platform/ble/bluez/BluezErrors.h"

#include <algorithm>
#include <cctype>

namespace platform::ble::bluez {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool mentionsNotConnected(std::string_view message) {
    std::string lower(message);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("not connected") != std::string::npos;
}

bool isObjectGone(const std::string& name) {
    return name == "org.bluez.Error.DoesNotExist" ||
           name == "org.freedesktop.DBus.Error.UnknownObject" ||
           name == "org.freedesktop.DBus.Error.UnknownMethod" ||
           name == "org.freedesktop.DBus.Error.UnknownInterface";
}

bool isServiceGone(const std::string& name) {
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           name == "org.freedesktop.DBus.Error.Disconnected";
}

bool isTimeout(const std::string& name) {
    return name == "org.freedesktop.DBus.Error.NoReply" ||
           name == "org.freedesktop.DBus.Error.Timeout" ||
           name == "org.freedesktop.DBus.Error.TimedOut";
}

Error make(int code, const char* text, const std::string& name, const std::string& message) {
    return Error{code, std::string(text) + " (" + describeBusError(name, message) + ")"};
}

}  // namespace

std::string safeText(std::string_view text, size_t limit) {
    std::string out;
    for (char c : text.substr(0, limit)) {
        auto byte = static_cast<unsigned char>(c);
        out.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return out;
}

std::string describeBusError(const std::string& name, const std::string& message) {
    return safeText(name, 80) + (message.empty() ? "" : ": " + safeText(message));
}

Error errorFromBluez(Operation operation, const std::string& name, const std::string& message) {
    if (name == "org.bluez.Error.NotPermitted") {
        if (operation == Operation::Read)
            return make(kErrorReadNotPermitted, "Reading is not permitted.", name, message);
        if (operation == Operation::Write)
            return make(kErrorWriteNotPermitted, "Writing is not permitted.", name, message);
    }
    if (name == "org.bluez.Error.NotAuthorized" ||
        startsWith(name, "org.bluez.Error.Authentication")) {
        return make(kErrorInsufficientAuthentication, "Authentication is insufficient.", name,
                    message);
    }
    if (name == "org.bluez.Error.NotSupported")
        return make(kErrorRequestNotSupported, "The request is not supported.", name, message);
    if (name == "org.bluez.Error.InvalidValueLength") {
        return make(kErrorInvalidAttributeValueLength, "The value's length is not valid.", name,
                    message);
    }
    if (name == "org.bluez.Error.InProgress")
        return make(kErrorOperationInProgress, "Another operation is in progress.", name, message);
    if (name == "org.bluez.Error.NotConnected" || isObjectGone(name) ||
        (name == "org.bluez.Error.Failed" && mentionsNotConnected(message))) {
        return make(kErrorNotConnected, "The peripheral is not connected.", name, message);
    }
    if (isTimeout(name))
        return make(kErrorConnectionTimeout, "The operation timed out.", name, message);
    if (isServiceGone(name) || name == "org.bluez.Error.NotReady") {
        return make(kErrorRadioUnavailable, "The Bluetooth service is not available.", name,
                    message);
    }
    if (operation == Operation::Connect)
        return make(kErrorConnectionFailed, "The connection failed.", name, message);
    return make(kErrorOperationFailed, "The operation failed.", name, message);
}

ConnectFailure classifyConnectError(const std::string& name) {
    if (isObjectGone(name))
        return ConnectFailure::WaitForDevice;
    if (name == "org.bluez.Error.NotSupported" || name == "org.bluez.Error.InvalidArguments" ||
        name == "org.bluez.Error.NotPermitted" || name == "org.bluez.Error.NotAuthorized" ||
        startsWith(name, "org.bluez.Error.Authentication")) {
        return ConnectFailure::Fail;
    }
    return ConnectFailure::Retry;
}

}  // namespace platform::ble::bluez
