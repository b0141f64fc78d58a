#pragma once
// Puts every profile's service processor into the device objects' processor registry. Each
// profile adds its own line to VLRegisterSensorServiceProcessors(); the connector calls it once.

void VLRegisterSensorServiceProcessors();
