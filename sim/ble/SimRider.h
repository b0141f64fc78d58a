#pragma once
// A rider's ride as a simulated sensor measures it: pedalling in bouts at a cadence of the bout's
// own, the wheel turning through the gear, and stops between the bouts (a stop starts and ends at
// once). Rates are constant within a bout, so a sensor can follow the ride exactly.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace sim::ble {

class SimRider {
  public:
    struct Personality {
        double cadence = 90;    // crank turns a minute, about which each bout's drifts
        double gear = 2.5;      // wheel turns per crank turn
        double rideFor = 3600;  // each bout's length, seconds
        double stopFor = 0;     // each stop's length
        static Personality draw(uint64_t seed) {
            Personality p;
            if (seed == 0)
                return p;
            std::mt19937_64 rng(seed ^ 0x5EED);
            p.cadence = 55 + static_cast<double>(rng() % 60);
            p.gear = 1.5 + static_cast<double>(rng() % 20) / 10.0;
            p.rideFor = 8 + static_cast<double>(rng() % 40);
            static const double kStops[] = {0, 4, 20, 64.3, 70, 100, 140};
            p.stopFor = kStops[rng() % 7];
            return p;
        }
        std::string describe() const {
            char text[160];
            std::snprintf(text, sizeof text,
                          "rides %.0f s bouts at about %.0f rpm, gear %.1f, stops %.1f s", rideFor,
                          cadence, gear, stopFor);
            return text;
        }
    };

    SimRider() = default;
    explicit SimRider(Personality p) : p_(p) {}

    // Crank turns a minute at `t` seconds of the ride, and when the rate next changes.
    double cadenceAt(double t) const {
        const double period = p_.rideFor + p_.stopFor;
        const double bout = std::floor(t / period);
        if (t - bout * period >= p_.rideFor)
            return 0;
        return p_.cadence + 12 * std::sin(bout * 1.3);
    }
    double wheelRpmAt(double t) const { return cadenceAt(t) * p_.gear; }
    double nextChange(double t) const {
        const double period = p_.rideFor + p_.stopFor;
        const double bout = std::floor(t / period);
        const double stopAt = bout * period + p_.rideFor;
        return t < stopAt ? stopAt : (bout + 1) * period;
    }
    const Personality& personality() const { return p_; }

  private:
    Personality p_;
};

}  // namespace sim::ble
