#include "VLConnector/calibration/VLVorlaMotionAnalysisData.h"

#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"

double VLVorlaMotionAnalysisData::timeSinceMotion() const {
    double since = now() - motionTimestamp();
    return since < 0 ? 0 : since;
}

std::string VLVorlaMotionAnalysisData::formattedCadence() const {
    if (isDataStale())
        return settings()->staleDataString();
    return VLStringWithFormat("%.01lf", cadenceRPM());
}
