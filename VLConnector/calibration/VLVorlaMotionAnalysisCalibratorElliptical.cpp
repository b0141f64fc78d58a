#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibratorElliptical.h"

std::shared_ptr<VLVorlaMotionAnalysisCalibratorElliptical>
VLVorlaMotionAnalysisCalibratorElliptical::initWithSensorConnection(
    std::shared_ptr<VLMotionStrapLink> connection) {
    if (!connection)
        return nullptr;
    std::shared_ptr<VLVorlaMotionAnalysisCalibratorElliptical> calibrator(
        new VLVorlaMotionAnalysisCalibratorElliptical(std::move(connection)));
    calibrator->finishSetUp();
    return calibrator;
}

bool VLVorlaMotionAnalysisCalibratorElliptical::beginCalibration() {
    return beginCalibrationWithStepcount(0, 0.0f);
}

bool VLVorlaMotionAnalysisCalibratorElliptical::beginCalibrationWithStepcount(int32_t steps,
                                                                              float distance) {
    if (!VLVorlaMotionAnalysisCalibrator::beginCalibration())
        return false;
    if (steps <= 99) {
        _abortCalibrationWithError(VLVorlaMotionAnalysisCalibratorError(
            2, "Calibration failed - stepcount is too low for reliable calibration"));
        return false;
    }
    if (distance < 100.0f) {
        _abortCalibrationWithError(VLVorlaMotionAnalysisCalibratorError(
            2, "Calibration failed - distance is too low for reliable calibration"));
        return false;
    }
    float a = distance / static_cast<float>(steps);
    // Written as the range a profile may carry, so that a distance that is not a number (and
    // so no distance per step) is refused with the values outside it.
    if (!(a <= 2.0f && static_cast<double>(a) >= 0.1)) {
        _abortCalibrationWithError(VLVorlaMotionAnalysisCalibratorError(
            8, "Calibration failed - calibration is outside realistic range"));
        return false;
    }
    auto profile = std::make_shared<VLVorlaMotionAnalysisCalibrationProfileElliptical>();
    profile->setEllipticalCalibrationA(a);
    _completeCalibrationWithNewCalibrationProfile(profile);
    return true;
}
