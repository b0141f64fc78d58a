#pragma once
// Puts the sensor library together for the console: registers every profile and hands the
// shared connector the parts it is built with (REST client, firmware check, ANT side).
// Called at start, before the connector is first used; the registrations are made once, and a
// later call (after VLHardwareConnector::resetSharedConnector) links the parts to the new
// connector.

namespace sensorweave {

void setUpSensorLibrary();

}  // namespace sensorweave
