#pragma once
// The ANT side of a simulated world: the stick and its virtual ANT+ sensors, read from the
// "ant" section of a world file, or the built-in world.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/ant/SimAntChip.h"

namespace simant {

struct SimAntWorld {
    uint8_t channels = 8;
    uint16_t vid = 0x0FCF;
    uint16_t pid = 0x1008;
    std::vector<SimSensor> sensors;

    // A heart-rate strap, a power meter, a speed-and-cadence sensor and an FE-C trainer on the
    // ANT+ network.
    static SimAntWorld builtin();
    // What the built-in world's devices measure, the same from their first page on: the truth
    // what is shown of them is held to.
    struct Builtin {
        static constexpr uint16_t kHeartStrap = 1234;
        static constexpr uint16_t kPowerMeter = 2345;
        static constexpr uint16_t kSpeedCadence = 3456;
        static constexpr uint16_t kTrainer = 4567;
        static constexpr uint8_t kBeatsPerMinute = 60;      // the strap's wearer
        static constexpr uint16_t kWatts = 200;             // the meter's and the trainer's rider
        static constexpr uint8_t kCadenceRpm = 90;          // every crank
        static constexpr uint64_t kWheelTurnsPerSecond = 4;  // the speed sensor's wheel
        static constexpr uint64_t kTrainerSpeedMmPerSecond = 7000;
        // A spin-down the trainer is asked: in progress with no target speed yet (0xFFFF,
        // "invalid"), then with its target speed and time, at its temperature (in 1/2 degree
        // from -25), then done.
        static constexpr uint16_t kSpindownTargetMmPerSecond = 8000;
        static constexpr uint16_t kSpindownTargetMs = 10000;
        static constexpr uint8_t kSpindownTemperature = 0x5A;
    };
    // The "ant" section of a parsed world; a world without one has a stick and no sensors.
    static std::optional<SimAntWorld> fromJson(const nlohmann::json& world, std::string& error);
    // "builtin", or the path of a world file; none with `error` naming the file and the
    // problem (unreadable, not JSON, or where in the "ant" section).
    static std::optional<SimAntWorld> load(const std::string& source, std::string& error);

    std::shared_ptr<SimAntChip> makeChip() const;
};

}  // namespace simant
