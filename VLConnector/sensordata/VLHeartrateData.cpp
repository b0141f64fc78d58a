#include "VLConnector/sensordata/VLHeartrateData.h"

#include "VLConnector/sensordata/VLStringFormat.h"
#include "VLConnector/settings/VLConnectorSettings.h"

std::string VLHeartrateData::formattedHeartrate(bool withUnits) const {
    if (isDataStale())
        return settings()->staleDataString();
    return VLStringWithFormat("%u%s", unsigned{computedHeartrate()}, withUnits ? " BPM" : "");
}
