#pragma once
// Puts the firmware update service (0xEE01) into the device objects' processor registry.
// `connectionControlDisabled` answers the connector's vorlaConnectionControlSystemDisabled; it
// is asked at every binding (empty: never disabled).

#include <functional>

void VLRegisterFirmwareServiceProcessor(std::function<bool()> connectionControlDisabled = {});
