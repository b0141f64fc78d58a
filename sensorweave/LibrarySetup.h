#pragma once
// Puts the sensor library together for the console: registers every profile and hands the
// shared connector the parts it is built with (REST client, firmware check, ANT side).
// Called once at start, before the connector is first used.

namespace sensorweave {

void setUpSensorLibrary();

}  // namespace sensorweave
