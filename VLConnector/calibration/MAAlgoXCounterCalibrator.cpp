#include "VLConnector/calibration/MAAlgoXCounterCalibrator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr uint16_t kListLength = 1024;
constexpr int kThresholdLevels = 50;
constexpr int16_t kPositionMeanLimit = 65;

struct Sample {
    int16_t v[3];
};

// One recording at a time; all storage is static.
Sample dataVector[MAAlgo_MaxSamples];
uint16_t numSamples = 0;
uint16_t calibrationStartIndex = 0;
int16_t filteredAccelVector[MAAlgo_MaxSamples];
LPF2Instance accelLpf;

struct FilterSetting {
    int32_t divisor;
    int32_t c1;
    int32_t c2;
};

// Coefficients are fractions of 2048. The third setting is placed with its poles at radius
// 0.875 and unit gain at rest, a little wider than the second, so that it stays stable.
constexpr FilterSetting kFilterType5{2167902, 3914, -1873};
constexpr FilterSetting kFilterType0{565483, 3732, -1714};
constexpr FilterSetting kFilterType6{246724, 3548, -1568};

const FilterSetting* settingForType(uint8_t filterType) {
    switch (filterType) {
        case 5:
            return &kFilterType5;
        case 0:
            return &kFilterType0;
        case 6:
            return &kFilterType6;
        default:
            return nullptr;
    }
}

uint8_t filterTypeForFrequency(uint8_t frequency) {
    if (frequency == 2)
        return 0;
    if (frequency == 3)
        return 6;
    return 5;
}

// Products are formed in 64 bits and the state saturates at the 32-bit range, so strong
// signals clip instead of wrapping around.
int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// Absolute value in 16 bits: -32768 stays -32768.
int16_t abs16(int16_t v) {
    return v == std::numeric_limits<int16_t>::min() ? v : static_cast<int16_t>(v < 0 ? -v : v);
}

bool windowIsEmpty() {
    return calibrationStartIndex >= numSamples;
}

}  // namespace

void MAAlgo_XCounterCalibrator__reset() {
    numSamples = 0;
}

bool MAAlgo_XCounterCalibrator__addSampleToDataVector(int16_t x, int16_t y, int16_t z) {
    if (numSamples >= MAAlgo_MaxSamples)
        return false;
    dataVector[numSamples] = Sample{{x, y, z}};
    ++numSamples;
    return true;
}

void MAAlgo_XCounterCalibrator__setCalibrationStartNow() {
    calibrationStartIndex = numSamples;
}

uint16_t MAAlgo_XCounterCalibrator__numSamples() {
    return numSamples;
}

const int16_t* MAAlgo_XCounterCalibrator__filteredAccelVector() {
    return filteredAccelVector;
}

void MAAlgo_XCounterCalibrator__setFilteredSignalForTesting(const int16_t* values, uint16_t count) {
    count = std::min(count, MAAlgo_MaxSamples);
    std::memcpy(filteredAccelVector, values, count * sizeof(int16_t));
    numSamples = count;
    calibrationStartIndex = 0;
}

// Filter

void resetLPF2Instance(LPF2Instance* filter) {
    *filter = LPF2Instance{};
}

void addValueToLPF2Instance(LPF2Instance* f, int32_t value, uint8_t filterType) {
    f->x2 = f->x1;
    f->x1 = f->x0;
    const FilterSetting* setting = settingForType(filterType);
    f->y2 = f->y1;
    f->y1 = f->y0;
    if (!setting)
        return;  // an unknown type only shifts the history; the output holds
    f->x0 = saturate32(int64_t{value} * 2048 / setting->divisor);
    int64_t y = int64_t{f->x0} + 2 * int64_t{f->x1} + f->x2 + int64_t{f->y2} * setting->c2 / 2048 +
                int64_t{f->y1} * setting->c1 / 2048;
    f->y0 = saturate32(y);
}

void resetLPF2AxesInstance(LPF2AxesInstance* filters) {
    for (auto& f : filters->axes)
        resetLPF2Instance(&f);
}

void addValueToLPF2Axes(LPF2AxesInstance* filters, int32_t x, int32_t y, int32_t z,
                        uint8_t filterType, const uint8_t* enable) {
    const int32_t values[3] = {x, y, z};
    for (int a = 0; a < 3; ++a)
        if (!enable || enable[a] == 1)
            addValueToLPF2Instance(&filters->axes[a], values[a], filterType);
}

// Axes

uint8_t internalAxisFromCalibrationProfileAxis(uint8_t axis) {
    switch (axis) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return 3;
    }
}

uint8_t calibrationProfileAxisFromInternalAxis(uint8_t internalAxis) {
    switch (internalAxis) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        default:
            return 0;
    }
}

// Signal analysis

void filterData(uint8_t internalAxis, uint8_t filterFrequency) {
    resetLPF2Instance(&accelLpf);
    uint8_t type = filterTypeForFrequency(filterFrequency);
    for (uint16_t i = 0; i < numSamples; ++i) {
        // An axis code that names no component gives a flat signal.
        int32_t v = internalAxis < 3 ? dataVector[i].v[internalAxis] : 0;
        addValueToLPF2Instance(&accelLpf, v * 1024, type);
        filteredAccelVector[i] = saturate16(accelLpf.y0 / 1024);
    }
}

std::pair<int16_t, int16_t> findSignalRange(bool rectify) {
    int16_t largest = std::numeric_limits<int16_t>::min();
    int16_t smallest = std::numeric_limits<int16_t>::max();
    for (uint16_t j = calibrationStartIndex; j < numSamples; ++j) {
        int16_t v = rectify ? abs16(filteredAccelVector[j]) : filteredAccelVector[j];
        largest = std::max(largest, v);
        smallest = std::min(smallest, v);
    }
    return {largest, smallest};
}

bool findNumberOfMotionsForCutoff(int16_t cutoff, bool rectify, uint16_t* count,
                                  uint16_t* intervals, uint16_t* ranges) {
    if (windowIsEmpty()) {
        *count = 0;
        return true;
    }
    auto at = [rectify](uint16_t j) {
        return rectify ? abs16(filteredAccelVector[j]) : filteredAccelVector[j];
    };
    uint32_t crossings = 0;
    uint16_t previousCrossing = 0;
    int16_t runMax = std::numeric_limits<int16_t>::min();
    int16_t runMin = std::numeric_limits<int16_t>::max();
    // The first sample of the window has nothing before it and cannot be a crossing.
    for (uint16_t j = calibrationStartIndex + 1; j < numSamples; ++j) {
        int16_t cur = at(j);
        int16_t prev = at(j - 1);
        if (ranges && crossings > 0) {
            runMax = std::max(runMax, cur);
            runMin = std::min(runMin, cur);
        }
        if (prev < cutoff && cutoff <= cur) {
            if (crossings > 0 && crossings <= kListLength) {
                if (intervals)
                    intervals[crossings - 1] = static_cast<uint16_t>(j - previousCrossing);
                if (ranges)
                    ranges[crossings - 1] = static_cast<uint16_t>(runMax - runMin);
            }
            runMax = std::numeric_limits<int16_t>::min();
            runMin = std::numeric_limits<int16_t>::max();
            ++crossings;
            previousCrossing = j;
        }
    }
    if (crossings > MAAlgo_MaxCrossings)
        return false;
    *count = static_cast<uint16_t>(crossings);
    return true;
}

int comp(const void* a, const void* b) {
    uint16_t x = *static_cast<const uint16_t*>(a);
    uint16_t y = *static_cast<const uint16_t*>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

namespace {
// The median-like entry of a measured list: index count / 2 of the count - 1 sorted entries.
bool medianOfCrossingList(const MAAlgo_CalibrationProfile* profile, bool wantRanges,
                          uint16_t* out) {
    uint16_t list[kListLength] = {};
    uint16_t count = 0;
    bool ok = wantRanges ? findNumberOfMotionsForCutoff(profile->cutoff, profile->asymmetric & 1,
                                                        &count, nullptr, list)
                         : findNumberOfMotionsForCutoff(profile->cutoff, profile->asymmetric & 1,
                                                        &count, list, nullptr);
    if (!ok || count < 4)
        return false;
    std::qsort(list, count - 1, sizeof(uint16_t), comp);
    *out = list[count / 2];
    return true;
}
}  // namespace

bool findRepetitionDuration(const MAAlgo_CalibrationProfile* profile, uint16_t* duration) {
    uint16_t interval = 0;
    if (!medianOfCrossingList(profile, false, &interval))
        return false;
    *duration = static_cast<uint16_t>(profile->crossingsPerCount * interval);
    return true;
}

bool findMotionAccelerationRange(const MAAlgo_CalibrationProfile* profile, uint16_t* range) {
    return medianOfCrossingList(profile, true, range);
}

// Search

bool findCalibrationParamsForRepetitionCounting(uint16_t repetitions, MAAlgo_CalibrationProfile* r,
                                                uint32_t mask) {
    float best = 0.0f;
    bool found = false;
    const bool rectifyOptions[2] = {false, true};
    for (int ri = 0; ri < 2; ++ri) {
        bool rectify = rectifyOptions[ri];
        if (mask & MAAlgo_FixAsymmetric) {
            if (ri > 0)
                break;
            rectify = r->asymmetric & 1;
        }
        for (uint8_t ai = 0; ai < 3; ++ai) {
            uint8_t axis = ai;
            if (mask & MAAlgo_FixAxis) {
                if (ai > 0)
                    break;
                axis = internalAxisFromCalibrationProfileAxis(r->axis);
            }
            for (uint8_t fi = 1; fi <= 3; ++fi) {
                uint8_t frequency = fi;
                if (mask & MAAlgo_FixFilterFrequency) {
                    if (fi > 1)
                        break;
                    frequency = r->filterFrequency;
                }
                filterData(axis, frequency);
                auto [largest, smallest] = findSignalRange(rectify);
                float step = static_cast<float>(largest - smallest) / kThresholdLevels;
                float base = static_cast<float>(smallest);
                uint16_t prev = 0;
                float plateau = 0.0f;
                for (int i = 0; i < kThresholdLevels; ++i) {
                    auto threshold = static_cast<int16_t>(static_cast<int32_t>(i * step + base));
                    uint16_t count = 0;
                    if (!findNumberOfMotionsForCutoff(threshold, rectify, &count, nullptr, nullptr))
                        continue;
                    if (count == prev && prev != 0) {
                        plateau += step;
                    } else {
                        float ratio = static_cast<float>(prev) / repetitions;
                        float q = std::round(ratio);
                        if (plateau > 5.0f && ratio <= 5.0f && plateau > best && q != 0.0f &&
                            ratio / q > 0.8f && ratio / q < 1.2f) {
                            if (!(mask & MAAlgo_FixCutoff))
                                r->cutoff = static_cast<int16_t>(
                                    static_cast<int32_t>(plateau * -0.5f + (threshold - step)));
                            if (!(mask & MAAlgo_FixCrossingsPerCount))
                                r->crossingsPerCount = static_cast<uint8_t>(q);
                            if (!(mask & MAAlgo_FixAxis))
                                r->axis = calibrationProfileAxisFromInternalAxis(axis);
                            if (!(mask & MAAlgo_FixFilterFrequency))
                                r->filterFrequency = frequency;
                            if (!(mask & MAAlgo_FixAsymmetric))
                                r->asymmetric = rectify ? 1 : 0;
                            best = plateau;
                            found = true;
                        }
                        plateau = 0.0f;
                    }
                    prev = count;
                }
            }
        }
    }
    filterData(internalAxisFromCalibrationProfileAxis(r->axis), r->filterFrequency);
    if (!(mask & MAAlgo_FixRepetitionDuration) && found) {
        uint16_t duration = 0;
        found = findRepetitionDuration(r, &duration);
        if (found) {
            r->minRepetitionDuration = duration >> 1;
            r->maxRepetitionDuration = static_cast<uint16_t>(duration * 2);
        }
    }
    if (!(mask & MAAlgo_FixAccelerationRange) && found) {
        uint16_t range = 0;
        bool ok = findMotionAccelerationRange(r, &range);
        if (ok) {
            r->minAccelerationRange = range >> 1;
            r->maxAccelerationRange = static_cast<uint16_t>(range * 2);
        }
        return found && ok;
    }
    return found;
}

bool findCalibrationParamsForPositionDetection(MAAlgo_CalibrationProfile* r) {
    r->filterFrequency = 1;
    int32_t bestSum = 0;
    int bestAxis = -1;
    for (uint8_t axis = 0; axis < 3; ++axis) {
        filterData(axis, 1);
        int32_t sum = 0;
        for (uint16_t j = calibrationStartIndex; j < numSamples; ++j)
            sum += filteredAccelVector[j];
        if (std::abs(sum) > std::abs(bestSum)) {
            bestSum = sum;
            bestAxis = axis;
        }
    }
    bool found = false;
    if (bestAxis >= 0 && !windowIsEmpty()) {
        auto mean = static_cast<int16_t>(static_cast<int32_t>(
            static_cast<float>(bestSum) / static_cast<float>(numSamples - calibrationStartIndex)));
        static constexpr uint8_t kPositive[3] = {4, 2, 16};
        static constexpr uint8_t kNegative[3] = {8, 1, 32};
        if (mean >= kPositionMeanLimit) {
            r->sensorOrientation = kPositive[bestAxis];
            found = true;
        } else if (mean <= -kPositionMeanLimit) {
            r->sensorOrientation = kNegative[bestAxis];
            found = true;
        }
    }
    r->axis = 0;
    r->cutoff = 0;
    r->crossingsPerCount = 0;
    r->asymmetric = 0;
    r->minRepetitionDuration = r->maxRepetitionDuration = 0;
    r->minAccelerationRange = r->maxAccelerationRange = 0;
    return found;
}

bool MAAlgo_XCounterCalibrator__findNewCalibrationProfile(const MAAlgo_CalibrationProfile* in,
                                                          MAAlgo_CalibrationProfile* r,
                                                          uint16_t repetitions, uint32_t mask) {
    if (mask & MAAlgo_FixExerciseType)
        r->exerciseType = in->exerciseType;
    if (mask & MAAlgo_FixAxis)
        r->axis = in->axis;
    if (mask & MAAlgo_FixFilterFrequency)
        r->filterFrequency = in->filterFrequency;
    if (mask & MAAlgo_FixCutoff)
        r->cutoff = in->cutoff;
    if (mask & MAAlgo_FixAccelerationRange) {
        r->minAccelerationRange = in->minAccelerationRange;
        r->maxAccelerationRange = in->maxAccelerationRange;
    }
    if (mask & MAAlgo_FixRepetitionDuration) {
        r->minRepetitionDuration = in->minRepetitionDuration;
        r->maxRepetitionDuration = in->maxRepetitionDuration;
    }
    if (mask & MAAlgo_FixAsymmetric)
        r->asymmetric = in->asymmetric & 1;

    uint8_t e = r->exerciseType;
    if ((e == 2 || e == 3) && repetitions >= 6)
        return findCalibrationParamsForRepetitionCounting(repetitions, r, mask);
    if (repetitions == 0 || e == 1 || e == 3)
        return findCalibrationParamsForPositionDetection(r);
    return false;
}
