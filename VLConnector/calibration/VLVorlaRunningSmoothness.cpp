#include "VLConnector/calibration/VLVorlaRunningSmoothness.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMinSpeed = 1.5;
constexpr double kMaxSpeed = 9.0;
constexpr double kDeviationOffset = 20.0;
constexpr double kSqrt1000 = 31.622776601683793;
constexpr double kSqrt3000 = 54.772255750516614;
constexpr double kColorMin = 60.0;
constexpr double kColorMax = 120.0;

double at(const std::vector<double>& v, size_t i) {
    return i < v.size() ? v[i] : 0.0;
}

// A squared jerk is a finite value of 0 or more; anything else measured nothing that can be
// scored (an infinite one would make every score infinite or not a number).
bool isSquaredJerk(double value) {
    return std::isfinite(value) && value >= 0.0;
}
}  // namespace

double expectedJerkcostForSpeed(double speed) {
    return 7.5 * speed + 24.4;
}

double normalizeJerkcost(double magnitude, double speed) {
    return magnitude - expectedJerkcostForSpeed(speed);
}

double computeVectorMag(double x, double y, double z) {
    return std::sqrt(x + y + z);
}

std::shared_ptr<RGBColorPrivate> RGBColorPrivate::colorWithRed(double red, double green,
                                                               double blue, double alpha) {
    auto color = std::make_shared<RGBColorPrivate>();
    color->setRed(red);
    color->setGreen(green);
    color->setBlue(blue);
    color->setAlpha(alpha);
    return color;
}

void RGBColorPrivate::getRed(double* r, double* g, double* b, double* a) const {
    if (r)
        *r = red();
    if (g)
        *g = green();
    if (b)
        *b = blue();
    if (a)
        *a = alpha();
}

std::shared_ptr<VLVorlaRunningSmoothnessData>
VLVorlaRunningSmoothnessCalculator::runningSmoothnessFromMotionJerkX(OptionalDouble x,
                                                                     OptionalDouble y,
                                                                     OptionalDouble z,
                                                                     OptionalDouble speed) {
    if (!x || !y || !z || !speed)
        return nullptr;
    if (!isSquaredJerk(*x) || !isSquaredJerk(*y) || !isSquaredJerk(*z))
        return nullptr;
    double v = *speed;
    if (v < kMinSpeed || v > kMaxSpeed)
        return nullptr;
    double deviation = normalizeJerkcost(computeVectorMag(*x, *y, *z), v);
    if (std::isnan(deviation))
        return nullptr;
    double s = std::max(0.0, 1.0 - (deviation + kDeviationOffset) / normalizingRange());
    double score = s > 1.0 ? 150.0 : s * 100.0 + 50.0;
    auto axes = axisSmoothnessFromSmoothness(score, *x, *y, *z);
    auto data = std::make_shared<VLVorlaRunningSmoothnessData>();
    data->setRunningSmoothness(score);
    data->setRunningSmoothnessX(axes[0]);
    data->setRunningSmoothnessY(axes[1]);
    data->setRunningSmoothnessZ(axes[2]);
    return data;
}

std::array<double, 3> VLVorlaRunningSmoothnessCalculator::axisSmoothnessFromSmoothness(
    double smoothness, double x, double y, double z) {
    // No axis scores (as for no jerk at all) where the input scores nothing.
    if (!std::isfinite(smoothness) || !isSquaredJerk(x) || !isSquaredJerk(y) || !isSquaredJerk(z))
        return {0.0, 0.0, 0.0};
    if (x + y + z == 0.0)
        return {0.0, 0.0, 0.0};
    const double jerks[3] = {x, y, z};
    const double weights[3] = {std::sqrt(x) / kSqrt1000, std::sqrt(y) / kSqrt3000,
                               std::sqrt(z) / kSqrt1000};
    const double total = weights[0] + weights[1] + weights[2];
    std::array<double, 3> out{};
    for (int a = 0; a < 3; ++a) {
        double k = jerks[a] != 0.0 ? total / (3.0 * weights[a]) : 0.0;
        out[a] = clampSmoothness(k * smoothness);
    }
    return out;
}

double VLVorlaRunningSmoothnessCalculator::clampSmoothness(double smoothness) {
    return std::clamp(smoothness, 50.0, 150.0);
}

std::array<std::vector<double>, 3>
VLVorlaRunningSmoothnessCalculator::runningSmoothnessPerAxisFromSmoothness(const Series& smoothness,
                                                                           const Series& jerkX,
                                                                           const Series& jerkY,
                                                                           const Series& jerkZ) {
    std::array<Series, 3> out;
    for (size_t i = 0; i < smoothness.size(); ++i) {
        auto axes =
            axisSmoothnessFromSmoothness(smoothness[i], at(jerkX, i), at(jerkY, i), at(jerkZ, i));
        for (int a = 0; a < 3; ++a)
            out[a].push_back(axes[a]);
    }
    return out;
}

void VLVorlaRunningSmoothnessData::colorRed(double* red, double* green, double* blue,
                                            double smoothness) {
    auto color = interpolatedColorForValue(smoothness, kColorMin, kColorMax,
                                           smoothnessColorSpectrum(), colorPositions());
    color->getRed(red, green, blue, nullptr);
}

std::vector<VLRGBColorPtr> VLVorlaRunningSmoothnessData::smoothnessColorSpectrum() {
    return {RGBColorPrivate::colorWithRed(1.0, 0.0, 0.0, 1.0),
            RGBColorPrivate::colorWithRed(0.0, 191.0 / 255.0, 243.0 / 255.0, 1.0),
            RGBColorPrivate::colorWithRed(0.0, 140.0 / 255.0, 42.0 / 255.0, 1.0)};
}

std::vector<double> VLVorlaRunningSmoothnessData::colorPositions() {
    return {0.0, 0.5, 1.0};
}

VLRGBColorPtr VLVorlaRunningSmoothnessData::interpolatedColorForValue(
    double value, double min, double max, const std::vector<VLRGBColorPtr>& colors,
    const std::vector<double>& positions) {
    if (colors.empty() || colors.size() != positions.size())
        return nullptr;
    for (const auto& color : colors)
        if (!color)
            return nullptr;
    if (colors.size() == 1)
        return colors[0];
    double t = std::clamp((value - min) / (max - min), 0.0, 1.0);
    size_t i = 0;
    while (i < positions.size() && positions[i] < t)
        ++i;
    if (i == 0)
        return colors.front();
    if (i == positions.size())
        return colors.back();
    const auto& lo = *colors[i - 1];
    const auto& hi = *colors[i];
    double f = (t - positions[i - 1]) / (positions[i] - positions[i - 1]);
    return RGBColorPrivate::colorWithRed(lo.red() + (hi.red() - lo.red()) * f,
                                         lo.green() + (hi.green() - lo.green()) * f,
                                         lo.blue() + (hi.blue() - lo.blue()) * f, 1.0);
}

std::array<std::vector<double>, 3>
VLVorlaRunningSmoothnessData::runningSmoothnessPerAxisFromSmoothness(const Series& smoothness,
                                                                     const Series& jerkX,
                                                                     const Series& jerkY,
                                                                     const Series& jerkZ) {
    return VLVorlaRunningSmoothnessCalculator::runningSmoothnessPerAxisFromSmoothness(
        smoothness, jerkX, jerkY, jerkZ);
}
