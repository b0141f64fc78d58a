#pragma once
// A power meter's or trainer's snapshot held to the truth of the simulated meter behind it.

#include <map>
#include <memory>
#include <string>

#include "VLConnector/sensordata/VLBikePowerData.h"
#include "explorer/Session.h"
#include "explorer/rows/BleStage.h"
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

// The simulated meters of a stage's units, by unit name: each unit's snapshot held to its own
// meter, and a meter started again after a silence.
class PowerMeters {
  public:
    explicit PowerMeters(std::string family) : family_(std::move(family)) {}

    void add(const std::string& unitName, std::shared_ptr<sim::ble::SimPowerMeter> meter) {
        meters_[unitName] = std::move(meter);
    }

    // The unit's snapshot against its meter (nothing for a unit without one).
    void checkValues(Session& session, BleStage::Unit& unit) const;

    // The meter of `device` silent for `silence`, then back with its counts, times and torque
    // from 0; false when `device` has no meter among `units`.
    bool restartAfterSilence(Session& session, const std::string& device,
                             const std::vector<std::unique_ptr<BleStage::Unit>>& units,
                             platform::Duration silence);

  private:
    std::string family_;
    std::map<std::string, std::shared_ptr<sim::ble::SimPowerMeter>> meters_;
};

}  // namespace explorer
