#include "VLConnector/calibration/QuadraticCurveFitter.h"

#include <algorithm>
#include <cmath>

void QuadraticCurveFitter::reset() {
    points_.clear();
}

void QuadraticCurveFitter::addPointWithXValue(double x, double y) {
    points_.emplace_back(x, y);
}

double QuadraticCurveFitter::getSx() const {
    double s = 0;
    for (const auto& p : points_)
        s += p.x();
    return s;
}

double QuadraticCurveFitter::getSy() const {
    double s = 0;
    for (const auto& p : points_)
        s += p.y();
    return s;
}

double QuadraticCurveFitter::getSx2() const {
    double s = 0;
    for (const auto& p : points_)
        s += p.x() * p.x();
    return s;
}

double QuadraticCurveFitter::getSx3() const {
    double s = 0;
    for (const auto& p : points_)
        s += std::pow(p.x(), 3);
    return s;
}

double QuadraticCurveFitter::getSx4() const {
    double s = 0;
    for (const auto& p : points_)
        s += std::pow(p.x(), 4);
    return s;
}

double QuadraticCurveFitter::getSxy() const {
    double s = 0;
    for (const auto& p : points_)
        s += p.x() * p.y();
    return s;
}

double QuadraticCurveFitter::getSx2y() const {
    double s = 0;
    for (const auto& p : points_)
        s += p.x() * p.x() * p.y();
    return s;
}

double QuadraticCurveFitter::getYMean() const {
    if (points_.empty())
        return 0;
    return getSy() / static_cast<double>(points_.size());
}

double QuadraticCurveFitter::getSStot() const {
    double mean = getYMean();
    double s = 0;
    for (const auto& p : points_)
        s += (p.y() - mean) * (p.y() - mean);
    return s;
}

double QuadraticCurveFitter::getSSerrWithCurveParamsA(double a, double b, double c) const {
    double s = 0;
    for (const auto& p : points_) {
        double e = p.y() - getPredictedYForX(p.x(), a, b, c);
        s += e * e;
    }
    return s;
}

double QuadraticCurveFitter::getPredictedYForX(double x, double a, double b, double c) {
    return a * x * x + b * x + c;
}

double QuadraticCurveFitter::determinant() const {
    double n = static_cast<double>(points_.size());
    double sx = getSx(), sx2 = getSx2(), sx3 = getSx3(), sx4 = getSx4();
    return sx2 * (sx * sx3 - sx2 * sx2) + sx4 * (sx2 * n - sx * sx) - sx3 * (n * sx3 - sx2 * sx);
}

bool QuadraticCurveFitter::isSolvable() const {
    if (points_.size() < 3)
        return false;
    // A parabola needs three distinct x values; with fewer the normal equations are singular.
    std::vector<double> xs;
    for (const auto& p : points_) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false;
        if (std::find(xs.begin(), xs.end(), p.x()) == xs.end())
            xs.push_back(p.x());
    }
    if (xs.size() < 3)
        return false;
    // The determinant against the size of its terms (both grow with the sixth power of x):
    // what is left after rounding alone is no determinant.
    double d = determinant();
    double scale = getSx4() * getSx2() * static_cast<double>(points_.size());
    return std::isfinite(d) && std::fabs(d) > kSingularTolerance * scale;
}

double QuadraticCurveFitter::computeCurveParameterA() const {
    if (!isSolvable())
        return 0;
    double n = static_cast<double>(points_.size());
    double sx = getSx(), sy = getSy(), sx2 = getSx2(), sx3 = getSx3();
    double sxy = getSxy(), sx2y = getSx2y();
    return (sy * (sx * sx3 - sx2 * sx2) + sx2y * (sx2 * n - sx * sx) - sxy * (n * sx3 - sx2 * sx)) /
           determinant();
}

double QuadraticCurveFitter::computeCurveParameterB() const {
    if (!isSolvable())
        return 0;
    double n = static_cast<double>(points_.size());
    double sx = getSx(), sy = getSy(), sx2 = getSx2(), sx3 = getSx3(), sx4 = getSx4();
    double sxy = getSxy(), sx2y = getSx2y();
    return ((sx2y * sx - sxy * sx2) * sx2 + (n * sxy - sx * sy) * sx4 -
            (n * sx2y - sy * sx2) * sx3) /
           determinant();
}

double QuadraticCurveFitter::computeCurveParameterC() const {
    if (!isSolvable())
        return 0;
    double sx = getSx(), sy = getSy(), sx2 = getSx2(), sx3 = getSx3(), sx4 = getSx4();
    double sxy = getSxy(), sx2y = getSx2y();
    return ((sxy * sx3 - sx2y * sx2) * sx2 + (sx2 * sy - sx * sxy) * sx4 -
            (sy * sx3 - sx * sx2y) * sx3) /
           determinant();
}

void QuadraticCurveFitter::computeCurveParameterAOut(double* a, double* b, double* c,
                                                     double* rsq) const {
    double outA = 0, outB = 0, outC = 0, outR = 0;
    if (isSolvable()) {
        double fa = computeCurveParameterA();
        double fb = computeCurveParameterB();
        double fc = computeCurveParameterC();
        if (std::isfinite(fa) && std::isfinite(fb) && std::isfinite(fc)) {
            outA = fa, outB = fb, outC = fc;
            outR = coefficientOfDetermination(outA, outB, outC);
        }
    }
    if (a)
        *a = outA;
    if (b)
        *b = outB;
    if (c)
        *c = outC;
    if (rsq)
        *rsq = outR;
}

double QuadraticCurveFitter::coefficientOfDetermination(double a, double b, double c) const {
    double total = getSStot();
    double sumY2 = 0;
    for (const auto& p : points_)
        sumY2 += p.y() * p.y();
    // Points without spread in y (up to rounding of the mean): the constant through them is an
    // exact fit, and the least-squares parabola is that constant.
    if (total <= kNoSpreadTolerance * sumY2)
        return 1.0;
    return 1.0 - getSSerrWithCurveParamsA(a, b, c) / total;
}
