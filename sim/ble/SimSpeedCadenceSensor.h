#pragma once
// A speed and cadence sensor: the Cycling Speed and Cadence service with its measurement (wheel
// and crank revolutions with their event times, once a second), feature, SC control point (the
// odometer is set to the revolutions written) and the system's own speed and cadence control
// point (0xEB8B), which sets the sensor's clock, sends the 52 weekly odometer records it keeps
// as 02 notifications before its answer, and reads and writes the gear ratio. A request it does
// not know is answered "not supported".
//
//   auto sensor = std::make_shared<sim::ble::SimSpeedCadenceSensor>();
//   world->addPeripheral(sim::ble::speedCadenceSensor("…identifier…", "KADENZ 1", sensor));

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ble/World.h"

namespace sim::ble {

class SimSpeedCadenceSensor {
  public:
    static constexpr uint8_t kWeeks = 52;

    // The notifications that answer a write to the SC control point or to the vendor one.
    std::vector<Reply> answerControlPoint(const Bytes& written);
    std::vector<Reply> answerVendorControlPoint(const Bytes& written);
    // The next measurement: three wheel revolutions and one and a half crank revolutions more
    // than the last, a second later.
    Bytes nextMeasurement();

    uint32_t wheelRevolutions() const;
    uint16_t gearNumerator() const;
    uint16_t gearDenominator() const;

  private:
    mutable std::mutex mutex_;
    uint32_t wheelRevolutions_ = 0;
    uint32_t ticks_ = 0;
    uint16_t gearNumerator_ = 34;
    uint16_t gearDenominator_ = 17;
};

// The sensor's peripheral, driven by `sensor`.
PeripheralSpec speedCadenceSensor(const std::string& identifier, const std::string& name,
                                  std::shared_ptr<SimSpeedCadenceSensor> sensor);

}  // namespace sim::ble
