#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VLConnector/calibration/MAAlgoXCounterCalibrator.h"

namespace {
// Fills the library with n samples of a function of the sample index.
template <typename F>
void record(int n, F sample) {
    MAAlgo_XCounterCalibrator__reset();
    for (int i = 0; i < n; ++i) {
        auto [x, y, z] = sample(i);
        ASSERT_TRUE(MAAlgo_XCounterCalibrator__addSampleToDataVector(x, y, z));
    }
}

struct Xyz {
    int16_t x, y, z;
};

// Amplitude of the filtered z signal over the second half of the recording.
int amplitude() {
    const int16_t* f = MAAlgo_XCounterCalibrator__filteredAccelVector();
    int lo = 32767, hi = -32768;
    for (int i = MAAlgo_XCounterCalibrator__numSamples() / 2;
         i < MAAlgo_XCounterCalibrator__numSamples(); ++i) {
        lo = std::min<int>(lo, f[i]);
        hi = std::max<int>(hi, f[i]);
    }
    return (hi - lo) / 2;
}
}  // namespace

TEST(XCounterLibrary, BufferHoldsThirtyThousandSamples) {
    record(MAAlgo_MaxSamples, [](int) { return Xyz{1, 2, 3}; });
    EXPECT_FALSE(MAAlgo_XCounterCalibrator__addSampleToDataVector(0, 0, 0));
    MAAlgo_XCounterCalibrator__reset();
    EXPECT_TRUE(MAAlgo_XCounterCalibrator__addSampleToDataVector(0, 0, 0));
    EXPECT_EQ(MAAlgo_XCounterCalibrator__numSamples(), 1);
}

TEST(XCounterLibrary, CountsUpwardCrossingsWithIntervalsAndRanges) {
    const int16_t signal[] = {0, 10, 0, 10, 0, 10};
    MAAlgo_XCounterCalibrator__setFilteredSignalForTesting(signal, 6);
    uint16_t count = 0, intervals[1024] = {}, ranges[1024] = {};
    ASSERT_TRUE(findNumberOfMotionsForCutoff(5, false, &count, intervals, ranges));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(intervals[0], 2);
    EXPECT_EQ(intervals[1], 2);
    EXPECT_EQ(ranges[0], 10);
    EXPECT_EQ(ranges[1], 10);

    const int16_t negative[] = {0, -10, 0, -10};
    MAAlgo_XCounterCalibrator__setFilteredSignalForTesting(negative, 4);
    ASSERT_TRUE(findNumberOfMotionsForCutoff(5, true, &count, nullptr, nullptr));
    EXPECT_EQ(count, 2);  // rectified: 0 -> 10 twice
    auto [largest, smallest] = findSignalRange(false);
    EXPECT_EQ(largest, 0);
    EXPECT_EQ(smallest, -10);
}

TEST(XCounterLibrary, TooManyCrossingsFail) {
    std::vector<int16_t> signal;
    for (int i = 0; i < 2100; ++i)
        signal.push_back(i % 2 ? 10 : 0);
    MAAlgo_XCounterCalibrator__setFilteredSignalForTesting(signal.data(),
                                                           static_cast<uint16_t>(signal.size()));
    uint16_t count = 77, intervals[1024], ranges[1024];
    EXPECT_FALSE(findNumberOfMotionsForCutoff(5, false, &count, intervals, ranges));
    EXPECT_EQ(count, 77);
}

TEST(XCounterLibrary, FilterSettingsSettleAndAttenuate) {
    struct Case {
        uint8_t frequency;
        int settled;
    } constants[] = {{1, 109}, {2, 98}};
    for (const auto& c : constants) {
        record(2000, [](int) { return Xyz{0, 0, 100}; });
        filterData(2, c.frequency);
        EXPECT_NEAR(MAAlgo_XCounterCalibrator__filteredAccelVector()[1999], c.settled, 1)
            << int(c.frequency);
    }
    struct Sine {
        uint8_t frequency;
        double hz;
        int amplitude;
    } sines[] = {{1, 1.0, 69}, {2, 1.0, 95}, {2, 2.0, 70}};
    for (const auto& s : sines) {
        record(3000, [&](int i) {
            return Xyz{
                0, 0,
                static_cast<int16_t>(std::lround(100 * std::sin(2 * M_PI * s.hz * i / 100.0)))};
        });
        filterData(2, s.frequency);
        EXPECT_NEAR(amplitude(), s.amplitude, 4) << int(s.frequency) << " " << s.hz;
    }
}

TEST(XCounterLibrary, ThirdFilterSettingIsStable) {
    record(3000, [](int) { return Xyz{0, 0, 1000}; });
    filterData(2, 3);
    EXPECT_NEAR(MAAlgo_XCounterCalibrator__filteredAccelVector()[2999], 1000, 20);
    // Full-scale input clips instead of wrapping.
    record(500, [](int i) { return Xyz{0, 0, static_cast<int16_t>(i % 2 ? 32767 : -32768)}; });
    for (uint8_t f : {1, 2, 3}) {
        filterData(2, f);
        EXPECT_LT(std::abs(MAAlgo_XCounterCalibrator__filteredAccelVector()[499]), 32768);
    }
}

TEST(XCounterLibrary, UnknownFilterTypeHoldsItsOutput) {
    LPF2Instance f;
    resetLPF2Instance(&f);
    for (int i = 0; i < 50; ++i)
        addValueToLPF2Instance(&f, 1024 * 100, 5);
    int32_t held = f.y0;
    addValueToLPF2Instance(&f, 0, 9);
    EXPECT_EQ(f.y0, held);
    EXPECT_EQ(f.y1, held);
}

TEST(XCounterLibrary, AxesWrapperStepsOnlyEnabledFilters) {
    LPF2AxesInstance filters;
    resetLPF2AxesInstance(&filters);
    const uint8_t enable[3] = {1, 0, 1};
    for (int i = 0; i < 20; ++i)
        addValueToLPF2Axes(&filters, 102400, 102400, 102400, 5, enable);
    EXPECT_GT(filters.axes[0].y0, 0);
    EXPECT_EQ(filters.axes[1].y0, 0);
    EXPECT_EQ(filters.axes[2].y0, filters.axes[0].y0);
    addValueToLPF2Axes(&filters, 102400, 102400, 102400, 5, nullptr);
    EXPECT_GT(filters.axes[1].y0, 0);
}

TEST(XCounterLibrary, StaticPositionFindsGravity) {
    record(1000, [](int) { return Xyz{0, 0, -128}; });
    MAAlgo_CalibrationProfile in{}, out{};
    in.exerciseType = 1;
    ASSERT_TRUE(MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&in, &out, 10, 0x01));
    EXPECT_EQ(out.sensorOrientation, 32);
    EXPECT_EQ(out.axis, 0);
    EXPECT_EQ(out.filterFrequency, 1);
}

TEST(XCounterLibrary, DispatchByExerciseTypeAndCount) {
    record(1000, [](int) { return Xyz{0, 128, 0}; });
    MAAlgo_CalibrationProfile in{}, out{};
    in.exerciseType = 2;
    EXPECT_FALSE(MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&in, &out, 5, 0x01));
    EXPECT_TRUE(MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&in, &out, 0, 0x01));
    EXPECT_EQ(out.sensorOrientation, 2);
    record(10, [](int) { return Xyz{0, 0, 0}; });
    EXPECT_FALSE(MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&in, &out, 0, 0x01));
}

TEST(XCounterLibrary, RepetitionSearchFindsTheCountedAxis) {
    // Ten slow repetitions on y (one per 2 s at 100 samples per second), noise-free.
    record(2200, [](int i) {
        double phase = 2 * M_PI * i / 200.0;
        return Xyz{0, static_cast<int16_t>(std::lround(150 * std::sin(phase))), 128};
    });
    MAAlgo_CalibrationProfile in{}, out{};
    in.exerciseType = 2;
    ASSERT_TRUE(MAAlgo_XCounterCalibrator__findNewCalibrationProfile(&in, &out, 11, 0x01));
    EXPECT_EQ(out.axis, 2);
    EXPECT_EQ(out.crossingsPerCount, 1);
    EXPECT_NEAR(out.minRepetitionDuration, 100, 2);
    EXPECT_NEAR(out.maxRepetitionDuration, 400, 4);
    EXPECT_GT(out.maxAccelerationRange, out.minAccelerationRange);
}

TEST(XCounterLibrary, AxisTables) {
    EXPECT_EQ(internalAxisFromCalibrationProfileAxis(1), 0);
    EXPECT_EQ(internalAxisFromCalibrationProfileAxis(2), 1);
    EXPECT_EQ(internalAxisFromCalibrationProfileAxis(4), 2);
    EXPECT_EQ(internalAxisFromCalibrationProfileAxis(3), 3);
    EXPECT_EQ(calibrationProfileAxisFromInternalAxis(2), 4);
    EXPECT_EQ(calibrationProfileAxisFromInternalAxis(7), 0);
    uint16_t a = 3, b = 5;
    EXPECT_EQ(comp(&a, &b), -1);
    EXPECT_EQ(comp(&b, &a), 1);
    EXPECT_EQ(comp(&a, &a), 0);
}
