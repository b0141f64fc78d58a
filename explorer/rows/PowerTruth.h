#pragma once
// A power meter's or trainer's snapshot held to the truth of the simulated meter behind it.

#include <string>

#include "VLConnector/sensordata/VLBikePowerData.h"
#include "explorer/Session.h"
#include "sim/ble/SimPowerMeter.h"

namespace explorer {

// The power shown is one the meter sent since the snapshot's date (the whole of a one-sided
// meter's: twice its side); a cadence or wheel speed shown is the rate of the meter's
// revolutions over the time their events cover, between two counts of one start of its counts
// (0 or stale: none); a total grows by no more than the meter counted. `family` names the
// breach ("powermeter", "trainer").
void checkPowerTruth(Session& session, const std::string& family, const std::string& device,
                     const VLBikePowerData& data, const sim::ble::SimPowerMeter& meter);

// The device `identifier` of the world sends nothing for `silence` (its link kept), then sends
// again: the start of a restart after a silence.
void quietFor(Session& session, const std::string& identifier, platform::Duration silence);

}  // namespace explorer
