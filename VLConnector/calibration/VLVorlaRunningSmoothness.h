#pragma once
// Running smoothness: a score from 50 to 150 for how smoothly a runner moves, from the strap's
// squared jerk per step on three axes and the running speed, with one score per axis and a
// red-blue-green colour for display.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "VLConnector/sensordata/VLProperty.h"

// A colour with components from 0 to 1.
class RGBColorPrivate {
  public:
    static std::shared_ptr<RGBColorPrivate> colorWithRed(double red, double green, double blue,
                                                         double alpha);
    void getRed(double* red, double* green, double* blue, double* alpha) const;

    VL_PROPERTY(double, red, setRed, 0)
    VL_PROPERTY(double, green, setGreen, 0)
    VL_PROPERTY(double, blue, setBlue, 0)
    VL_PROPERTY(double, alpha, setAlpha, 0)
};

using VLRGBColorPtr = std::shared_ptr<RGBColorPrivate>;

class VLVorlaRunningSmoothnessData {
  public:
    using OptionalDouble = std::optional<double>;
    using Series = std::vector<double>;

    // The colour of a score: red up to 60, blue at 90, green from 120, interpolated between.
    static void colorRed(double* red, double* green, double* blue, double smoothness);
    static std::vector<VLRGBColorPtr> smoothnessColorSpectrum();
    static std::vector<double> colorPositions();
    // None when either list is empty, their lengths differ or a colour is missing; positions
    // ascend.
    static VLRGBColorPtr interpolatedColorForValue(double value, double min, double max,
                                                   const std::vector<VLRGBColorPtr>& colors,
                                                   const std::vector<double>& positions);
    static std::array<Series, 3> runningSmoothnessPerAxisFromSmoothness(const Series& smoothness,
                                                                        const Series& jerkX,
                                                                        const Series& jerkY,
                                                                        const Series& jerkZ);

    VL_PROPERTY(OptionalDouble, runningSmoothness, setRunningSmoothness, std::nullopt)
    VL_PROPERTY(OptionalDouble, runningSmoothnessX, setRunningSmoothnessX, std::nullopt)
    VL_PROPERTY(OptionalDouble, runningSmoothnessY, setRunningSmoothnessY, std::nullopt)
    VL_PROPERTY(OptionalDouble, runningSmoothnessZ, setRunningSmoothnessZ, std::nullopt)
};

class VLVorlaRunningSmoothnessCalculator {
  public:
    using OptionalDouble = std::optional<double>;
    using Series = std::vector<double>;

    // None (not known) when any argument is absent, a jerk value is negative or not finite,
    // the speed lies outside 1.5 to 9 m/s or the deviation is not a number.
    static std::shared_ptr<VLVorlaRunningSmoothnessData> runningSmoothnessFromMotionJerkX(
        OptionalDouble x, OptionalDouble y, OptionalDouble z, OptionalDouble speed);
    // X, Y and Z scores; all 0 when the three jerk values are 0, or when the score is not
    // finite or a jerk value negative or not finite.
    static std::array<double, 3> axisSmoothnessFromSmoothness(double smoothness, double x, double y,
                                                              double z);
    static double clampSmoothness(double smoothness);
    // Element i of each result from element i of each input; the score list drives the loop
    // (shorter jerk lists count as 0 past their end).
    static std::array<Series, 3> runningSmoothnessPerAxisFromSmoothness(const Series& smoothness,
                                                                        const Series& jerkX,
                                                                        const Series& jerkY,
                                                                        const Series& jerkZ);
    static double normalizingRange() { return 40.0; }
};

double expectedJerkcostForSpeed(double speed);
double normalizeJerkcost(double magnitude, double speed);
double computeVectorMag(double x, double y, double z);
