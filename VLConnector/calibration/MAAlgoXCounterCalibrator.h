#pragma once
// The repetition-counter calibration library: stores the three-axis accelerometer samples of one
// recording and, given the number of repetitions made, searches the parameters with which the
// motion strap counts that exercise (axis, low-pass filter, rectification, threshold, crossings
// per repetition, accepted duration and acceleration ranges), or for a static position the axis
// and direction of gravity. Fixed-point arithmetic, process-wide state, one thread at a time.

#include <cstdint>
#include <utility>

struct MAAlgo_CalibrationProfile {
    uint8_t exerciseType = 0;  // 1 static position, 2 repetitions, 3 either by count
    uint8_t axis = 0;          // 1 x, 2 y, 4 z
    uint8_t sensorOrientation = 0;
    uint8_t filterFrequency = 0;  // 1, 2 or 3
    int16_t cutoff = 0;
    uint8_t crossingsPerCount = 0;
    uint8_t asymmetric = 0;  // bit 0
    uint16_t minRepetitionDuration = 0;
    uint16_t maxRepetitionDuration = 0;
    uint16_t minAccelerationRange = 0;
    uint16_t maxAccelerationRange = 0;
};

// One second-order fixed-point low-pass section: inputs and outputs, newest first.
struct LPF2Instance {
    int32_t x0 = 0, x1 = 0, x2 = 0;
    int32_t y0 = 0, y1 = 0, y2 = 0;
};

struct LPF2AxesInstance {
    LPF2Instance axes[3];
};

// Fields of the input record that the search takes over and leaves alone.
enum : uint32_t {
    MAAlgo_FixExerciseType = 0x01,
    MAAlgo_FixAxis = 0x02,
    MAAlgo_FixFilterFrequency = 0x08,
    MAAlgo_FixCutoff = 0x10,
    MAAlgo_FixAccelerationRange = 0x20,
    MAAlgo_FixRepetitionDuration = 0x40,
    MAAlgo_FixCrossingsPerCount = 0x80,
    MAAlgo_FixAsymmetric = 0x100,
};

inline constexpr uint16_t MAAlgo_MaxSamples = 30000;
inline constexpr uint16_t MAAlgo_MaxCrossings = 1023;

// Sample buffer.
void MAAlgo_XCounterCalibrator__reset();
// False once the buffer holds MAAlgo_MaxSamples samples.
bool MAAlgo_XCounterCalibrator__addSampleToDataVector(int16_t x, int16_t y, int16_t z);
void MAAlgo_XCounterCalibrator__setCalibrationStartNow();
uint16_t MAAlgo_XCounterCalibrator__numSamples();

// Search.
bool MAAlgo_XCounterCalibrator__findNewCalibrationProfile(const MAAlgo_CalibrationProfile* input,
                                                          MAAlgo_CalibrationProfile* result,
                                                          uint16_t repetitions,
                                                          uint32_t fixedFieldMask);
bool findCalibrationParamsForRepetitionCounting(uint16_t repetitions,
                                                MAAlgo_CalibrationProfile* result,
                                                uint32_t fixedFieldMask);
bool findCalibrationParamsForPositionDetection(MAAlgo_CalibrationProfile* result);
// Fills the filtered signal of one sample component (0 x, 1 y, 2 z) over the whole recording.
void filterData(uint8_t internalAxis, uint8_t filterFrequency);
// Largest and smallest filtered value of the window (absolute values with rectify).
std::pair<int16_t, int16_t> findSignalRange(bool rectify);
// Upward crossings of the threshold over the window; false beyond MAAlgo_MaxCrossings. The
// lists, when given, hold room for 1024 entries.
bool findNumberOfMotionsForCutoff(int16_t cutoff, bool rectify, uint16_t* count,
                                  uint16_t* intervals, uint16_t* ranges);
bool findRepetitionDuration(const MAAlgo_CalibrationProfile* profile, uint16_t* duration);
bool findMotionAccelerationRange(const MAAlgo_CalibrationProfile* profile, uint16_t* range);
int comp(const void* a, const void* b);
uint8_t internalAxisFromCalibrationProfileAxis(uint8_t axis);
uint8_t calibrationProfileAxisFromInternalAxis(uint8_t internalAxis);

// The filtered signal (for inspection), index for index with the samples.
const int16_t* MAAlgo_XCounterCalibrator__filteredAccelVector();
// Test hook: sets the filtered signal directly.
void MAAlgo_XCounterCalibrator__setFilteredSignalForTesting(const int16_t* values, uint16_t count);

// Filter.
void resetLPF2Instance(LPF2Instance* filter);
void addValueToLPF2Instance(LPF2Instance* filter, int32_t value, uint8_t filterType);
void resetLPF2AxesInstance(LPF2AxesInstance* filters);
void addValueToLPF2Axes(LPF2AxesInstance* filters, int32_t x, int32_t y, int32_t z,
                        uint8_t filterType, const uint8_t* enable);
