#pragma once
// Medical monitors that measure a patient: a blood pressure cuff (0x2A35), a thermometer (0x2A1C)
// and the records of a glucose meter (0x2A18). Each runs from a truth of its own (the patient's
// pressures, pulse, temperature and glucose as they go) and encodes it as its profile allows. A
// personality, drawn from a number, says which of the profile's choices the device makes: its
// units, the optional fields it sends, how often a field carries a special code instead of a
// number (not a number, not at this resolution, infinities, reserved). Each keeps what it sent,
// so that a reader's values can be checked against the truth of the reading they came from.
//
//   SimBloodPressureCuff cuff(SimBloodPressureCuff::Personality::draw(seed));
//   script.generator = [&cuff] { return cuff.nextMeasurement(); };

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/Types.h"

namespace sim::ble {

using platform::ble::Bytes;

class SimBloodPressureCuff {
  public:
    struct Personality {
        bool kPa = false;
        int pressureExponent = 0;  // of the three pressures
        bool withTime = false;
        bool withPulse = true;
        bool withUser = false;
        bool withStatus = false;
        int specialEvery = 0;  // every n-th reading has one field with a special code; 0: none
        uint64_t seed = 0;
        // 0: the plain cuff (mmHg, a pulse, no special codes).
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    // One reading sent, as the patient's truth: a pressure or pulse of none was sent as a
    // special code (or not at all).
    struct Reading {
        double sentAt = 0;  // seconds since 2001 on the platform clock
        std::optional<double> systolic, diastolic, mean, pulse;  // mmHg, beats a minute
        std::string special;  // which field carried which code, if one did
    };

    explicit SimBloodPressureCuff(Personality personality);
    // The next reading of the patient, now.
    Bytes nextMeasurement();
    // The readings sent, oldest first (the latest few hundred).
    std::vector<Reading> readings() const;
    const Personality& personality() const { return personality_; }

  private:
    Personality personality_;
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    std::deque<Reading> sent_;
};

class SimThermometer {
  public:
    struct Personality {
        bool fahrenheit = false;
        int exponent = -1;
        bool withTime = false;
        bool withType = false;
        uint8_t type = 2;  // body
        int specialEvery = 0;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Reading {
        double sentAt = 0;
        std::optional<double> celsius;
        std::optional<uint8_t> type;
        std::string special;
    };

    explicit SimThermometer(Personality personality);
    Bytes nextMeasurement();
    std::vector<Reading> readings() const;
    const Personality& personality() const { return personality_; }

  private:
    Personality personality_;
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    std::deque<Reading> sent_;
};

// The records a glucose meter keeps, one per sequence number: each its own choice of optional
// fields (time offset, concentration with sample type and location, sensor status) in the
// meter's unit, sometimes a special code in place of the concentration, and for some a context
// (meal, tester and health, exercise, carbohydrate, medication, HbA1c, each there or not) that
// follows the measurement. A meter may lose a record's measurement while its context is sent,
// or the context its measurement announced, and a report may stall with its link up.
class SimGlucoseHistory {
  public:
    struct Personality {
        bool molPerLitre = false;
        int optionalEvery = 0;  // 0: every record carries a concentration and nothing else
        int specialEvery = 0;
        int contextEvery = 0;  // records whose sequence it divides carry a context; 0: none
        int lostEvery = 0;     // of those, every n-th loses its measurement or its context
        // Every n-th report of stored records stalls, its link kept, after its first record: no
        // more records, and no answer or a late "procedure not completed". 0: none.
        int stallEvery = 0;
        uint64_t seed = 0;
        static Personality draw(uint64_t seed);
        std::string describe() const;
    };
    struct Record {
        uint16_t sequence = 0;
        std::optional<int16_t> timeOffset;         // minutes
        std::optional<double> concentration;        // mg/dL; none: absent or a special code
        bool concentrationSent = false;             // the field is there (a number or a code)
        std::optional<uint8_t> sampleType, sampleLocation;
        std::optional<uint16_t> status;
        int specialCode = 0;  // the code sent in place of the concentration (Special), 0: none
        std::string special;
        // The context, as sent (the values as its short floats carry them).
        struct Context {
            std::optional<uint8_t> carbohydrateId;
            std::optional<double> carbohydrate;  // kg
            std::optional<uint8_t> meal;
            std::optional<uint8_t> tester, health;
            std::optional<uint16_t> exerciseDuration;  // s
            std::optional<uint8_t> exerciseIntensity;  // %
            std::optional<uint8_t> medicationId;
            std::optional<double> medication;  // kg, or litres
            bool medicationLitres = false;
            std::optional<double> hbA1c;  // %
        };
        std::optional<Context> context;
        bool measurementSent = true;  // false: lost, its context sent alone
        bool contextSent = false;     // the measurement announces it and it is sent
    };

    explicit SimGlucoseHistory(Personality personality);
    Record record(uint16_t sequence) const;
    Bytes measurement(uint16_t sequence) const;
    // The context notification of record `sequence` (empty when it carries none).
    Bytes context(uint16_t sequence) const;
    const Personality& personality() const { return personality_; }

  private:
    Personality personality_;
};

}  // namespace sim::ble
