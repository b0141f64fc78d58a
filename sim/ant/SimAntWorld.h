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
    // The "ant" section of a parsed world; a world without one has a stick and no sensors.
    static std::optional<SimAntWorld> fromJson(const nlohmann::json& world, std::string& error);
    // "builtin", or the path of a world file; none with `error` naming the file and the
    // problem (unreadable, not JSON, or where in the "ant" section).
    static std::optional<SimAntWorld> load(const std::string& source, std::string& error);

    std::shared_ptr<SimAntChip> makeChip() const;
};

}  // namespace simant
