#pragma once
// Roots of the FIT message objects: every wrapped message derives from VLFitMessageObject; those
// whose record has a timestamp field derive from VLFitMessageBase.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"

class VLFitMessageObject {
  public:
    virtual ~VLFitMessageObject() = default;
};

class VLFitMessageBase : public VLFitMessageObject {
  public:
    // Date of the record's timestamp; none while the field is 0 or still counts from a
    // device's own clock (its offset from UTC unknown).
    std::optional<platform::WallTime> timestamp() const;
    // The record's raw timestamp field; 0 in the base.
    virtual uint32_t getTimestampFromStructure() const { return 0; }
    // Text of timestamp() in the display date form; empty when there is none.
    std::string stringFromTimestamp() const;
    static std::string stringFromTime(platform::WallTime time);
};

// Degrees of a FIT coordinate in semicircles.
inline double VLFitDegreesFromSemicircles(int32_t semicircles) {
    return static_cast<double>(semicircles) * 180.0 / 2147483648.0;
}
