#pragma once
// Least-squares parabola y = a*x^2 + b*x + c through a list of points, with its coefficient of
// determination.

#include <vector>

class XYPoint {
  public:
    XYPoint(double x = 0, double y = 0) : x_(x), y_(y) {}
    double x() const { return x_; }
    void setX(double v) { x_ = v; }
    double y() const { return y_; }
    void setY(double v) { y_ = v; }

  private:
    double x_;
    double y_;
};

class QuadraticCurveFitter {
  public:
    QuadraticCurveFitter() { reset(); }

    void reset();
    void addPointWithXValue(double x, double y);
    // All four outputs 0 unless the points determine a parabola (isSolvable). R^2 of points
    // without spread in y is 1 (a constant fits them exactly), never NaN.
    void computeCurveParameterAOut(double* a, double* b, double* c, double* rsq) const;
    // At least three points with three distinct x values, all finite, and a determinant that
    // is more than rounding: otherwise no parabola can be fitted.
    bool isSolvable() const;
    double computeCurveParameterA() const;
    double computeCurveParameterB() const;
    double computeCurveParameterC() const;

    double getSx() const;
    double getSy() const;
    double getSx2() const;
    double getSx3() const;
    double getSx4() const;
    double getSxy() const;
    double getSx2y() const;
    double getYMean() const;
    double getSStot() const;
    double getSSerrWithCurveParamsA(double a, double b, double c) const;
    static double getPredictedYForX(double x, double a, double b, double c);

    const std::vector<XYPoint>& points() const { return points_; }
    void setPoints(std::vector<XYPoint> points) { points_ = std::move(points); }

  private:
    static constexpr double kSingularTolerance = 1e-12;
    static constexpr double kNoSpreadTolerance = 1e-24;

    double determinant() const;
    double coefficientOfDetermination(double a, double b, double c) const;

    std::vector<XYPoint> points_;
};
