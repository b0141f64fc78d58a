#pragma once
// Events that a sensor reports only as a rate per minute (heart beats, crank revolutions,
// strides) are counted from the time that passed: the whole events since a time base are added
// and the base moves over them, so the part of an event left over counts with the next reading.

#include <cstdint>

// Counts the whole events of `perMinute` since `base` (seconds) up to `now` and moves `base` over
// them. A rate outside 1..`highest` (a pause at 0, or a value the sensor sends for "not known")
// counts nothing and moves `base` to `now`: the time it lasted is never counted later at the next
// rate. A base ahead of `now` (the clock was set back) moves to `now` as well.
uint32_t VLCountRateEvents(double now, double& base, uint32_t perMinute, uint32_t highest);
