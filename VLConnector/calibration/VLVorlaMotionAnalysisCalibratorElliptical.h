#pragma once
// Elliptical calibration from one completed workout: the application gives the steps and the
// distance, the calibrator checks them and uploads the distance per step as the elliptical
// profile's coefficient.

#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrator.h"

class VLVorlaMotionAnalysisCalibratorElliptical : public VLVorlaMotionAnalysisCalibrator {
  public:
    // None without a connection.
    static std::shared_ptr<VLVorlaMotionAnalysisCalibratorElliptical> initWithSensorConnection(
        std::shared_ptr<VLMotionStrapLink> connection);

    // YES when a profile was computed and handed on for upload.
    bool beginCalibrationWithStepcount(int32_t steps, float distance);
    // With no steps and no distance: always refused for the step count.
    bool beginCalibration() override;
    int64_t _getActivityType() const override { return 7; }

  private:
    using VLVorlaMotionAnalysisCalibrator::VLVorlaMotionAnalysisCalibrator;
};
