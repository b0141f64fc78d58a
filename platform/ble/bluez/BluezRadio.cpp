#include "platform/ble/bluez/BluezRadio.h"

#include "platform/ble/Backend.h"
#include "platform/ble/bluez/BluezBackend.h"

namespace platform::ble::bluez {

void installBluezRadio() {
    setSystemRadioLoader(
        [](std::string* error) -> std::shared_ptr<Backend> { return BluezBackend::open(error); });
}

}  // namespace platform::ble::bluez
