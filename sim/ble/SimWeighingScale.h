#pragma once
// The weighings a Bluetooth LE scale sends on its weight measurement (0x2B01 on the system's
// base): the household's users step on it in turn, each with a weight and a BMI of their own.
// A personality, drawn from a number, says how the scale encodes them: kilograms or pounds, the
// exponent of its weight (its resolution), which optional fields it sends (its clock's time,
// which may not be set, the user id, the BMI), whether it waits for the weight to settle, and
// how often a field carries a special code instead of a number. Each weighing sent is kept, so
// that what a reader shows can be held to the weighing it came from.
//
//   SimWeighingScale scale(SimWeighingScale::Personality::draw(seed));
//   script.generator = [&scale] { return scale.nextMeasurement(); };  // every second

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Types.h"

namespace sim::ble {

class SimWeighingScale {
  public:
    struct User {
        uint8_t id = 1;
        double kilograms = 72.3;
        double heightMetres = 1.78;
    };
    struct Personality {
        bool pounds = false;
        int weightExponent = 0;  // of the weight's tenths: -1 sends hundredths, 1 whole units
        bool withTime = false;
        bool clockUnset = false;  // its time carries year, month and day 0
        bool withUser = true;
        bool withBmi = false;
        bool settles = true;      // every weighing stabilized; else every other one
        int specialEvery = 0;     // every n-th weighing has a special code in one field; 0: none
        unsigned every = 3;       // a weighing every n seconds
        std::vector<User> users{User{}};
        uint64_t seed = 0;
        // 0: the plain scale (kilograms, one user by id, nothing else).
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    // One weighing sent, as its user's truth: a field of none was sent as a special code or not
    // at all.
    struct Weighing {
        double sentAt = 0;                 // seconds since 2001 on the platform clock
        std::optional<double> ownTime;     // the time it carried (seconds since 2001), if known
        std::optional<double> kilograms;   // as sent (in the scale's resolution and unit)
        std::optional<double> bmi;
        std::optional<uint8_t> userId;
        uint8_t user = 0;                  // who stepped on the scale
        bool stabilized = false;
        std::string special;               // which field carried which code, if one did
    };

    explicit SimWeighingScale(Personality personality);
    // The measurement of this second: a weighing, or nothing (empty) between weighings.
    platform::ble::Bytes nextMeasurement();
    // The weighings sent, oldest first (the latest few hundred).
    std::vector<Weighing> weighings() const;
    const Personality& personality() const { return personality_; }

  private:
    Personality personality_;
    mutable std::mutex mutex_;
    uint64_t tick_ = 0;
    uint64_t count_ = 0;
    std::deque<Weighing> sent_;
};

}  // namespace sim::ble
