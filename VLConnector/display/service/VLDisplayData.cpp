#include "VLConnector/display/service/VLDisplayData.h"

std::shared_ptr<VLBTLECommonData> VLDisplayData::btleCommonData() const {
    if (btleCommonData_ && btleCommonData_->batteryLevel() == 0)
        btleCommonData_->setBatteryLevel(100);
    return btleCommonData_;
}
